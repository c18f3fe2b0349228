// TClientModel: what the server must make of one fuzzed client's bytes, worked out beside it:
// the password collected, the rights it earns, the commands it gives. No sockets, no window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/WireProtocol.h"

namespace fuzz {

enum class TRights { Pending, None, Read, ReadWrite };

struct TPasswords {
  std::string Read;  // the server's passwords as a client sends them (Windows-1252)
  std::string ReadWrite;
};

class TClientModel {
 public:
  // Takes bytes as the server will read them, in order, and yields how many of them the
  // fuzzer may send: a read/write client's commands stop when `commandBudget` is used up.
  std::size_t Feed(const std::uint8_t* bytes, std::size_t count, const TPasswords& passwords,
                   int& commandBudget) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t byte = bytes[i];
      switch (Rights) {
        case TRights::ReadWrite:
          if (commandBudget == 0) return i;
          --commandBudget;
          ++Commands;
          (protocol::CommandSwitchesOn(byte) ? SwitchedOn : SwitchedOff) |=
              static_cast<std::uint8_t>(1u << protocol::CommandLine(byte));
          Outputs = Apply(Outputs, byte);
          break;
        case TRights::Pending:
          if (byte == protocol::kPasswordEnd) {
            Rights = Password == passwords.ReadWrite ? TRights::ReadWrite
                     : Password == passwords.Read    ? TRights::Read
                                                     : TRights::None;
          } else if (Password.size() >= protocol::kPasswordLimit) {
            Rights = TRights::None;  // one byte beyond the cap ends the login, refused
          } else {
            Password += static_cast<char>(byte);
          }
          break;
        default:
          break;  // read or refused: the server discards what it sends
      }
    }
    return count;
  }

  // The outputs byte after command on outputs.
  static std::uint8_t Apply(std::uint8_t outputs, std::uint8_t command) {
    const auto line = static_cast<std::uint8_t>(1u << protocol::CommandLine(command));
    return protocol::CommandSwitchesOn(command) ? static_cast<std::uint8_t>(outputs | line)
                                                : static_cast<std::uint8_t>(outputs & ~line);
  }

  bool IsReader() const { return Rights == TRights::Read || Rights == TRights::ReadWrite; }
  // The server's TClient::Rights for this state, and the rights byte it answers with.
  std::uint8_t ServerRights() const { return static_cast<std::uint8_t>(Rights); }
  std::uint8_t RightsByte() const { return static_cast<std::uint8_t>(ServerRights() - 1); }

  TRights Rights = TRights::Pending;
  std::string Password;          // bytes before the zero byte, as far as they came
  int Commands = 0;              // command bytes sent after a read/write login
  std::uint8_t SwitchedOn = 0;   // lines some command of this client switched on
  std::uint8_t SwitchedOff = 0;  // ... and off
  std::uint8_t Outputs = 0;      // the outputs after its commands alone, from a given start
};

}  // namespace fuzz
