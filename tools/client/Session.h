// One session of kestrion-client with the server: login, printing the records, sending the
// switch commands, and the rules for when it ends.
#pragma once

#include <chrono>
#include <string>

#include "client/ClientOptions.h"

namespace client {

inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kReplyTimeout{5000};   // rights byte, first record
inline constexpr std::chrono::milliseconds kSendTimeout{5000};    // room in the socket
inline constexpr std::chrono::milliseconds kFinishTimeout{2000};  // server closing after us

// password: the Windows-1252 bytes, without the zero byte. Prints the rights line and one
// line per record to standard output; commands are read from standard input when
// CommandsFromStdin(options). Returns kExitSuccess; every failure is an EClientError.
int RunSession(const TClientOptions& options, const std::string& password);

}  // namespace client
