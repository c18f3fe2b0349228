// The TCP wire protocol between the server and its clients, as deployed clients speak it:
// the password and its end, the rights byte, the switch command and the state record.
// Header only and free of everything else, so the server, kestrion-client, the benchmarks
// and the tests share one copy of every number.
#pragma once

#include <array>
#include <cstdint>

namespace protocol {

inline constexpr std::uint16_t kDefaultPort = 24505;

// A client sends its password in Windows-1252 and ends it with a zero byte.
inline constexpr std::uint8_t kPasswordEnd = 0x00;
inline constexpr std::uint32_t kPasswordLimit = 1024;  // bytes before the zero byte, at most

// The one byte the server answers a password with.
inline constexpr std::uint8_t kRightsNone = 0;
inline constexpr std::uint8_t kRightsRead = 1;
inline constexpr std::uint8_t kRightsReadWrite = 2;

// A switch command of a read/write client: the line in the low three bits, bit 3 on or off;
// the other bits carry nothing.
inline constexpr std::uint8_t kCommandLineMask = 0x07;
inline constexpr std::uint8_t kCommandSwitchOnBit = 0x08;

inline constexpr std::uint8_t SwitchCommand(int line, bool on) {
  return static_cast<std::uint8_t>((line & kCommandLineMask) | (on ? kCommandSwitchOnBit : 0));
}
inline constexpr int CommandLine(std::uint8_t command) { return command & kCommandLineMask; }
inline constexpr bool CommandSwitchesOn(std::uint8_t command) {
  return (command & kCommandSwitchOnBit) != 0;
}

// The state record every reader gets after its login and after each change.
inline constexpr std::size_t kRecordSize = 4;
inline constexpr std::size_t kRecordInputs = 0;
inline constexpr std::size_t kRecordOutputs = 1;
inline constexpr std::size_t kRecordAnalogA = 2;
inline constexpr std::size_t kRecordAnalogB = 3;
using TStateRecord = std::array<std::uint8_t, kRecordSize>;

inline constexpr TStateRecord MakeStateRecord(std::uint8_t inputs, std::uint8_t outputs,
                                              std::uint8_t analogA, std::uint8_t analogB) {
  return {inputs, outputs, analogA, analogB};
}

}  // namespace protocol
