// The commands that kestrion-sim reads from standard input, one per line, applied to a
// TDeviceSimulator. A line that does not parse changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/DeviceSimulator.h"

namespace sim {

struct TCommandResult {
  bool Ok = true;
  bool Quit = false;
  std::string Message;  // one line or more for the user; for an error one line starting "Fehler: "
};

TCommandResult ExecuteCommand(TDeviceSimulator& simulator, std::string_view line);

// A number written in decimal, as 0x.. (hexadecimal) or as 0b.. (binary); nothing when the
// text is anything else or lies outside 0 to max.
std::optional<long> ParseNumber(std::string_view text, long max);

std::string StatusText(const TDeviceSimulator& simulator);
std::string HelpText();

}  // namespace sim
