// The log oracle of the protocol fuzzer: the lines the server may write while it serves TCP
// clients and polls its device, each a fixed text with only its fields filled in.
#pragma once

#include <string>

namespace fuzz {

// True when line is one of those texts, and every field holds only what that field may:
// an IPv4 address, a port number, an output line number (0-7) or a WinSock code's name.
// So no byte that a client sent, a password least of all, can stand in a log line.
bool IsProgramText(const std::string& line);

// The line the server writes for a failure that should never happen.
inline constexpr const char* kInternalError = "Es ist ein interner Fehler aufgetreten.";

}  // namespace fuzz
