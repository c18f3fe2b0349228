// The face's own records of clients, log lines and samples, and their JSON. Touches only the
// records themselves.
#include "bridges/web/WebRecords.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

#include "app/KestrionInterface.h"

namespace web {

namespace {

// Keeps the clients, log lines and samples in memory and writes them as JSON by joining strings.
// The builders nest: an event wraps an object that a smaller function has built, and HelloJson
// gathers the state, the clients, the log and the samples into one message. Client fields and log
// texts pass through JsonString, while numbers and names from fixed sets go in as they are. The
// Add methods return a reference to the stored entry, which a later Add may overwrite or drop, so
// it is meant for use at once.
const char* Bool(bool value) { return value ? "true" : "false"; }

std::string Optional(const std::optional<std::uint8_t>& value) {
  return value ? std::to_string(*value) : "null";
}

}  // namespace

void TClientBook::Hear(const TClientChange& change) {
  const auto key = std::make_pair(change.Address, change.Port);
  // Erasing an unknown key does nothing. Any other kind writes through operator[], so a client
  // whose Connected event was never heard still gets its entry.
  if (change.Kind == TClientChange::TKind::Gone) {
    clients_.erase(key);
  } else {
    // A Connected change counts as pending whatever its Rights field holds. EntryOf applies the
    // same rule, so a single event and a later list agree.
    clients_[key] = change.Kind == TClientChange::TKind::Connected ? kRightsPending : change.Rights;
  }
}

std::vector<TClientEntry> TClientBook::Entries() const {
  std::vector<TClientEntry> entries;
  entries.reserve(clients_.size());
  for (const auto& [key, rights] : clients_) {
    entries.push_back({"tcp", DottedAddress(key.first), key.second, rights});
  }
  return entries;
}

TClientEntry TClientBook::EntryOf(const TClientChange& change) {
  return {"tcp", DottedAddress(change.Address), change.Port,
          change.Kind == TClientChange::TKind::Connected ? kRightsPending : change.Rights};
}

const TLogEntry& TLogBook::Add(std::int64_t timeMs, const TLogLine& line) {
  // Dropping the oldest line before the append keeps at most 101: with 101 held, one goes and one
  // comes.
  if (entries_.size() >= kLines) entries_.pop_front();
  entries_.push_back({timeMs, line.Severity, line.Text});
  return entries_.back();
}

const TSample& TSampleBook::Add(const TSample& sample) {
  if (count_ > 0) {
    // next_ is the slot to write next, so the newest sample lies one before it. Adding kSamples
    // first keeps the unsigned value from wrapping: next_ 0 gives 3599 % 3600 = 3599.
    TSample& last = ring_[(next_ + kSamples - 1) % kSamples];
    // Only the newest sample is compared. An equal or earlier second overwrites it in place and
    // leaves next_ and count_ alone.
    if (last.Second >= sample.Second) {
      last = sample;
      return last;
    }
  }
  ring_[next_] = sample;
  const TSample& added = ring_[next_];
  next_ = (next_ + 1) % kSamples;
  // Once count_ has reached 3600 it stays there, and each further sample takes the slot of the
  // oldest.
  if (count_ < kSamples) ++count_;
  return added;
}

std::vector<TSample> TSampleBook::Entries() const {
  std::vector<TSample> entries;
  entries.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    // Starts count_ slots before next_. With three samples in a fresh ring the indexes run 0, 1,
    // 2; in a full ring with next_ at 5 they run from 5 round to 4.
    entries.push_back(ring_[(next_ + kSamples - count_ + i) % kSamples]);
  }
  return entries;
}

const char* RightsName(std::uint8_t rights) {
  switch (rights) {
    case kRightsNone:
      return "none";
    case kRightsRead:
      return "read";
    case kRightsReadWrite:
      return "readwrite";
    default:
      return "pending";
  }
}

const char* LinkName(TDeviceLink link) {
  switch (link) {
    case TDeviceLink::Connected:
      return "connected";
    case TDeviceLink::Away:
      return "away";
    // Leaves for the shared return, which also covers a value outside the enumeration. Without a
    // default label a compiler can warn of a new enumerator that has no case here.
    case TDeviceLink::Disconnected:
      break;
  }
  return "disconnected";
}

std::string DottedAddress(std::uint32_t networkOrder) {
  in_addr address{};
  address.s_addr = networkOrder;
  // Zero-filled, so a failed conversion would give an empty text rather than stray bytes.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

bool InputsValid(const TDeviceState& state) {
  // The valid bit alone is not enough: while the link is away or disconnected the inputs count as
  // invalid, whatever ValidValues still says.
  return state.Link == TDeviceLink::Connected &&
         (state.ValidValues & TKestrionInterface::kInputsValid) != 0;
}

bool AnalogValid(const TDeviceState& state) {
  return state.Link == TDeviceLink::Connected &&
         (state.ValidValues & TKestrionInterface::kAnalogValid) != 0;
}

std::string JsonString(const std::string& text) {
  std::string json;
  json.reserve(text.size() + 2);
  json += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        // The cast matters where char is signed: the bytes of UTF-8 letters would be negative,
        // pass as less than 0x20 and be escaped wrongly.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          json += escaped;
        } else {
          json += c;
        }
    }
  }
  json += '"';
  return json;
}

std::string StateJson(const TDeviceState& state) {
  return "{\"inputs\":" + std::to_string(state.Inputs) +
         ",\"outputs\":" + std::to_string(state.Outputs) +
         ",\"analog_a\":" + std::to_string(state.AnalogA) +
         ",\"analog_b\":" + std::to_string(state.AnalogB) +
         ",\"available\":" + Bool(state.Available) + "}";
}

// The state with the link and what is valid, as the live view shows it.
std::string StateObject(const TDeviceState& state) {
  std::string json = StateJson(state);
  // Takes off the closing brace of StateJson so that more members can follow; StateJson must
  // therefore go on ending with it.
  json.pop_back();
  return json + ",\"link\":\"" + LinkName(state.Link) +
         "\",\"inputs_valid\":" + Bool(InputsValid(state)) +
         ",\"analog_valid\":" + Bool(AnalogValid(state)) + "}";
}

std::string StateEventJson(const TDeviceState& state) {
  return "{\"type\":\"state\",\"state\":" + StateObject(state) + "}";
}

std::string ClientJson(const TClientEntry& client) {
  return "{\"protocol\":" + JsonString(client.Protocol) +
         ",\"address\":" + JsonString(client.Address) + ",\"port\":" + std::to_string(client.Port) +
         ",\"rights\":\"" + RightsName(client.Rights) + "\"}";
}

std::string ClientsJson(const std::vector<TClientEntry>& clients) {
  std::string json = "[";
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (i > 0) json += ',';
    json += ClientJson(clients[i]);
  }
  return json + "]";
}

// change goes in unescaped, so it must be a plain word without quotes or backslashes.
std::string ClientEventJson(const char* change, const TClientEntry& client) {
  return std::string("{\"type\":\"client\",\"change\":\"") + change +
         "\",\"client\":" + ClientJson(client) + "}";
}

std::string LogJson(const TLogEntry& entry) {
  return "{\"time\":" + std::to_string(entry.TimeMs) +
         ",\"severity\":" + std::to_string(static_cast<int>(entry.Severity)) +
         ",\"text\":" + JsonString(entry.Text) + "}";
}

std::string LogEventJson(const TLogEntry& entry) {
  return "{\"type\":\"log\",\"line\":" + LogJson(entry) + "}";
}

std::string SampleJson(const TSample& sample) {
  return "{\"t\":" + std::to_string(sample.Second) + ",\"a\":" + Optional(sample.A) +
         ",\"b\":" + Optional(sample.B) + "}";
}

std::string SampleEventJson(const TSample& sample) {
  return "{\"type\":\"sample\",\"sample\":" + SampleJson(sample) + "}";
}

std::string HelloJson(std::uint8_t rights, const TDeviceState& state,
                      const std::vector<TClientEntry>& clients, const TLogBook& log,
                      const TSampleBook& samples) {
  std::string json = std::string("{\"type\":\"hello\",\"rights\":\"") + RightsName(rights) + "\"";
  json +=
      ",\"state\":" + StateObject(state) + ",\"clients\":" + ClientsJson(clients) + ",\"log\":[";
  bool first = true;
  for (const TLogEntry& entry : log.Entries()) {
    // exchange hands back the old value, so only the first entry goes without a comma.
    if (!std::exchange(first, false)) json += ',';
    json += LogJson(entry);
  }
  // The samples as three columns, the form the plot takes.
  std::string times, a, b;
  for (const TSample& sample : samples.Entries()) {
    // times also marks the first row, as each row adds at least one digit to it. Optional writes
    // null for a missing value, so the three columns keep the same length.
    if (!times.empty()) {
      times += ',';
      a += ',';
      b += ',';
    }
    times += std::to_string(sample.Second);
    a += Optional(sample.A);
    b += Optional(sample.B);
  }
  json += "],\"samples\":{\"t\":[" + times + "],\"a\":[" + a + "],\"b\":[" + b + "]}}";
  return json;
}

}  // namespace web
