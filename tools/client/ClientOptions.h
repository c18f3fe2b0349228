// The command line of kestrion-client: its options, the switch commands and the help text.
// Fills TClientOptions; nothing here touches the network or the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/WireProtocol.h"

namespace client {

inline constexpr const char* kDefaultHost = "127.0.0.1";

enum class TPasswordSource { Terminal, File, Stdin, Argument };

struct TClientOptions {
  std::string Host = kDefaultHost;
  std::uint16_t Port = protocol::kDefaultPort;
  TPasswordSource PasswordSource = TPasswordSource::Terminal;
  std::string PasswordArgument;        // the file name (File) or the password itself (Argument)
  std::optional<std::uint32_t> Count;  // records to print before ending; --once is 1
  std::optional<std::chrono::milliseconds> Wait;  // how long to go on after sending the commands
  std::vector<std::uint8_t> Commands;             // the command arguments, as the bytes to send
  bool Help = false;
};

// arguments: the command line without the program name. Throws EUsageError.
TClientOptions ParseArguments(const std::vector<std::string>& arguments);

// "N on" / "N off" (N 0..7, blanks around and between the words allowed) as the switch
// command the server takes (protocol::SwitchCommand). Nothing for any other text.
std::optional<std::uint8_t> ParseCommand(std::string_view text);

// Commands come from standard input when none were given as arguments and standard input does
// not carry the password.
bool CommandsFromStdin(const TClientOptions& options);

std::string HelpText();

}  // namespace client
