// Where kestrion-client gets its password (terminal without echo, file, standard input,
// argument) and how it becomes the Windows-1252 bytes the server compares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/ClientOptions.h"

namespace client {

// The bytes to send for a UTF-8 password, without the closing zero byte. Throws
// EPasswordError for a zero byte, a character outside Windows-1252 or more than
// protocol::kPasswordLimit bytes.
std::string PasswordBytes(std::string_view utf8);

// Reads the password from the source the options name and returns PasswordBytes of it.
// Throws EPasswordError when it cannot be read.
std::string ReadPassword(const TClientOptions& options);

}  // namespace client
