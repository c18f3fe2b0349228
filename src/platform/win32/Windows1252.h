// Windows-1252 text: the single-byte code page in which clients send their passwords.
// Inside the program all text is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win32 {

// The Windows-1252 bytes of a UTF-8 text; nothing when a character has no Windows-1252 byte
// (or the text is not valid UTF-8). Never substitutes a replacement character.
std::optional<std::string> ToWindows1252(std::string_view utf8);

// The UTF-8 text of Windows-1252 bytes; the five unassigned bytes map to U+FFFD.
std::string FromWindows1252(std::string_view bytes);

}  // namespace win32
