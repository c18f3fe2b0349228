// The forms in which the faces over the network ask to switch outputs, one parser for all of
// them (MQTT's command topics, the web face's API): one line's "1", "0", "ON", "OFF", "true",
// "false" or "TOGGLE" in any case; several lines at once as a byte ("129"), as
// {"outputs": 129} or as {"0": true, "7": false}. Blanks around a payload and one final line
// break count for nothing. Knows nothing of topics, requests or the device.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class TLineSwitch { On, Off, Toggle };

// The lines in Mask take the bits of Values; the others keep theirs.
struct TOutputWish {
  std::uint8_t Mask = 0;
  std::uint8_t Values = 0;

  bool operator==(const TOutputWish&) const = default;
};

// Nothing for a payload in no form of its kind (an empty one included).
std::optional<TLineSwitch> ParseLineSwitch(std::string_view payload);
std::optional<TOutputWish> ParseOutputWish(std::string_view payload);

// The payload without its surrounding blanks and final line break.
std::string_view TrimmedPayload(std::string_view payload);
