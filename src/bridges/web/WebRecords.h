// What the web face keeps and says of the server: the clients it heard of, the last 101 log
// lines, one sample of both analog channels a second for the last hour, and the JSON of all
// of it for the API and the live view. No sockets, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Bridge.h"
#include "app/ServerEvents.h"

namespace web {

// A client's rights, as TClient gives them, whose header the web face does not include: it
// brings the socket stand-in, which must not meet Qt Network's system headers.
inline constexpr std::uint8_t kRightsPending = 0;
inline constexpr std::uint8_t kRightsNone = 1;
inline constexpr std::uint8_t kRightsRead = 2;
inline constexpr std::uint8_t kRightsReadWrite = 3;
static_assert(kRightsNone == TBridgeHost::kRefused);

// One client of any protocol, as the page lists it.
struct TClientEntry {
  std::string Protocol;  // "tcp", "web"
  std::string Address;   // dotted
  std::uint16_t Port = 0;
  std::uint8_t Rights = 0;  // TClient's kRights... (0 pending)
};

// The clients of the TCP server as its events told them, by address and port.
class TClientBook {
 public:
  void Hear(const TClientChange& change);
  void Clear() { clients_.clear(); }
  std::vector<TClientEntry> Entries() const;
  static TClientEntry EntryOf(const TClientChange& change);

 private:
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint8_t> clients_;  // -> rights
};

struct TLogEntry {
  std::int64_t TimeMs = 0;  // since the epoch
  TSeverity Severity = TSeverity::Info;
  std::string Text;
};

// The last lines of the log, as the window's memo keeps them.
class TLogBook {
 public:
  static constexpr std::size_t kLines = 101;
  const TLogEntry& Add(std::int64_t timeMs, const TLogLine& line);
  const std::deque<TLogEntry>& Entries() const { return entries_; }

 private:
  std::deque<TLogEntry> entries_;
};

// One sample of both channels a second; a channel without a valid value has none.
struct TSample {
  std::int64_t Second = 0;  // since the epoch
  std::optional<std::uint8_t> A;
  std::optional<std::uint8_t> B;
};

class TSampleBook {
 public:
  static constexpr std::size_t kSamples = 3600;  // an hour
  // The sample of second; a second already taken is replaced (the clock went back).
  const TSample& Add(const TSample& sample);
  // Oldest first.
  std::vector<TSample> Entries() const;

 private:
  std::vector<TSample> ring_ = std::vector<TSample>(kSamples);
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

// "pending", "none", "read" or "readwrite".
const char* RightsName(std::uint8_t rights);
// "192.0.2.7" of an IPv4 address in network byte order.
std::string DottedAddress(std::uint32_t networkOrder);
// "connected", "away" or "disconnected".
const char* LinkName(TDeviceLink link);
// Whether the inputs, or the analog values, were read from the device connected now.
bool InputsValid(const TDeviceState& state);
bool AnalogValid(const TDeviceState& state);
// A JSON string literal of UTF-8 text, quotes included.
std::string JsonString(const std::string& text);

// The API's state: the MQTT bridge's state JSON with "available".
// {"inputs":5,"outputs":8,"analog_a":128,"analog_b":255,"available":true}
std::string StateJson(const TDeviceState& state);
// The API's state with the link and what is valid:
// {...,"available":true,"link":"connected","inputs_valid":true,"analog_valid":true}
std::string StateObject(const TDeviceState& state);
// The live view's state event: {"type":"state","state":StateObject}
std::string StateEventJson(const TDeviceState& state);
std::string ClientJson(const TClientEntry& client);
std::string ClientsJson(const std::vector<TClientEntry>& clients);
// {"type":"client","change":"connected","client":{...}}
std::string ClientEventJson(const char* change, const TClientEntry& client);
std::string LogJson(const TLogEntry& entry);
std::string LogEventJson(const TLogEntry& entry);
std::string SampleJson(const TSample& sample);
std::string SampleEventJson(const TSample& sample);
// The first message of a live view: its rights, the state, the clients, the log and the
// samples of the last hour.
std::string HelloJson(std::uint8_t rights, const TDeviceState& state,
                      const std::vector<TClientEntry>& clients, const TLogBook& log,
                      const TSampleBook& samples);

}  // namespace web
