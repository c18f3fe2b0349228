// The option table and what reads it: the command line, the configuration file (the same
// settings as "key = value" lines), and the checks across options. Touches TProgramOptions.
#include "service/ProgramOptions.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "app/Server.h"
#include "bridges/mqtt/MqttAddress.h"
#include "service/ConfigFile.h"
#include "service/Ipv4Text.h"
#include "service/ServiceTexts.h"
#include "service/StartError.h"

namespace service {

namespace {

// A value the option does not take. detail follows the value ("--com: 0 (erlaubt ...)");
// a whole message stands alone (the window's own port message).
struct EBadValue {
  // May be empty: the message then ends after the rejected value.
  std::string Detail;
  bool Whole = false;
};

// On the command line a Switch may stand bare and then means "true", while a Value takes the next
// argument. In the configuration file both need their text after the "=".
enum class TKind { Switch, Value };

// One row describes an option for both sources. The parsers look at the flags and the kind; what a
// value may be is known to Apply alone.
struct TOptionSpec {
  const char* Name;  // without the leading "--"; the configuration file's key
  TKind Kind;
  bool ServiceOnly;  // refused in the window
  bool InConfig;     // may stand in the configuration file
  // Converts the text and stores the result, or throws EBadValue. A plain function pointer, so the
  // lambdas in the table cannot capture anything.
  void (*Apply)(TProgramOptions& options, const std::string& value);
};

// Takes plain decimal digits and nothing around them: std::from_chars accepts no leading blank or
// "+", and no "-" for an unsigned type. Both bounds are inclusive.
std::optional<std::uint32_t> Number(const std::string& text, std::uint32_t minimum,
                                    std::uint32_t maximum) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "80x" parses as 80 but stops before the "x". A value
  // beyond 32 bits, such as 4294967296, comes back as an error instead of wrapping round.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (value < minimum || value > maximum) return std::nullopt;
  return value;
}

// A number of minimum to maximum, else the option's detail as the error.
std::uint32_t RangedNumber(const std::string& value, std::uint32_t minimum, std::uint32_t maximum,
                           const char* detail) {
  const auto number = Number(value, minimum, maximum);
  if (!number) throw EBadValue{detail};
  return *number;
}

// Port 0 is refused because a port of 0 in the options means that the bridge is off. The upper
// bound keeps the cast from losing bits.
std::uint16_t NetworkPort(const std::string& value) {
  return static_cast<std::uint16_t>(RangedNumber(value, 1, 65535, texts::kPortRange));
}

// The result is in network byte order, as ParseIpv4 gives it; HostOrder has to turn it before
// masks or shifts are applied.
std::uint32_t Ipv4Address(const std::string& value) {
  const std::optional<std::uint32_t> address = ParseIpv4(value);
  if (!address) throw EBadValue{texts::kNotIpv4};
  return *address;
}

// Exact, lower-case words: "1", "yes" and "True" are refused, and so is an empty value.
bool SwitchValue(const std::string& value) {
  if (value == "true") return true;
  if (value == "false") return false;
  throw EBadValue{texts::kNotSwitch};
}

std::string NonEmpty(const std::string& value) {
  if (value.empty()) throw EBadValue{};
  return value;
}

// MQTT topics: the wildcards only ever stand in subscriptions, never in a topic published to.
std::string TopicText(const std::string& value) {
  if (value.empty()) throw EBadValue{};
  if (value.find_first_of("+#") != std::string::npos) throw EBadValue{texts::kNoWildcards};
  return value;
}

// The parser's exception already carries a complete message, so it is passed on as a whole one.
// Host and port are set after parsing has succeeded, so a refused value leaves both as they were.
void ApplyBroker(TMqttOptions& mqtt, const std::string& value) {
  try {
    const TMqttBrokerAddress address = ParseMqttBroker(value);
    mqtt.BrokerHost = address.Host;
    mqtt.BrokerPort = address.Port;
  } catch (const vcl::Exception& e) {
    throw EBadValue{e.Message(), true};
  }
}

// ParseIpv4's network byte order, as the blocks compare addresses.
std::uint32_t HostOrder(std::uint32_t network) {
  unsigned char bytes[4];
  std::memcpy(bytes, &network, sizeof bytes);
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// "192.168.1.10,10.0.0.0/8": addresses and CIDR blocks, separated by commas. A block's
// address must be its network's (no host bits beyond its prefix), so that a typo in the
// prefix does not quietly allow another network.
std::vector<TIpv4Block> Ipv4Blocks(const std::string& value) {
  std::vector<TIpv4Block> blocks;
  std::size_t start = 0;
  for (;;) {
    // No comma found means that this is the last item; the same npos then serves as the length for
    // substr, which takes the rest of the text.
    const std::size_t comma = value.find(',', start);
    const std::string item =
        value.substr(start, comma == std::string::npos ? comma : comma - start);
    const std::size_t slash = item.find('/');
    const std::optional<std::uint32_t> address = ParseIpv4(item.substr(0, slash));
    // An address without a slash is a block of one: prefix 32, mask 0xFFFFFFFF.
    std::optional<std::uint32_t> prefix = 32;
    if (slash != std::string::npos) prefix = Number(item.substr(slash + 1), 0, 32);
    if (!address || !prefix) throw EBadValue{texts::kNotIpv4Blocks};
    TIpv4Block block;
    // Prefix 0 needs its own case, because shifting a 32-bit value by 32 is undefined. For /8 the
    // shift is 24 and the mask 0xFF000000.
    block.Mask = *prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - *prefix);
    block.Network = HostOrder(*address);
    if ((block.Network & ~block.Mask) != 0) throw EBadValue{texts::kNotIpv4Blocks};
    blocks.push_back(block);
    if (comma == std::string::npos) return blocks;
    start = comma + 1;
  }
}

bool IsLoopback(const std::string& dotted) {
  const std::optional<std::uint32_t> address = ParseIpv4(dotted);
  return address && (HostOrder(*address) >> 24) == 127;
}

using O = TProgramOptions;
constexpr TKind S = TKind::Switch;
constexpr TKind V = TKind::Value;

// The columns are name, kind, service only, allowed in the file, and the setter. Names must be
// unique, since FindOption returns the first match. "config" is barred from the file, so one
// configuration file cannot name another.
const TOptionSpec kOptions[] = {
    {"help", S, false, false, [](O& o, const std::string& v) { o.Help = SwitchValue(v); }},
    {"version", S, false, false, [](O& o, const std::string& v) { o.Version = SwitchValue(v); }},
    {"service", S, true, false, [](O& o, const std::string& v) { o.Service = SwitchValue(v); }},
    {"config", V, true, false,
     [](O& o, const std::string& v) { o.ServiceOptions.ConfigFile = NonEmpty(v); }},
    {"com", V, true, true,
     [](O& o, const std::string& v) {
       // Starts at 1, since CheckAcrossOptions reads a ComNumber of 0 as no port given.
       o.ServiceOptions.ComNumber = static_cast<int>(RangedNumber(v, 1, 255, texts::kComRange));
     }},
    {"device", V, true, true,
     [](O& o, const std::string& v) { o.ServiceOptions.DevicePath = NonEmpty(v); }},
    {"ports-dir", V, true, true,
     [](O& o, const std::string& v) { o.ServiceOptions.PortsDirectory = NonEmpty(v); }},
    {"read-password-file", V, true, true,
     [](O& o, const std::string& v) { o.ServiceOptions.ReadPasswordFile = NonEmpty(v); }},
    {"read-write-password-file", V, true, true,
     [](O& o, const std::string& v) { o.ServiceOptions.ReadWritePasswordFile = NonEmpty(v); }},
    {"tcp-port", V, true, true,
     [](O& o, const std::string& v) {
       // Apply catches EBadValue and no other type, so the server's own exception is converted
       // here; otherwise it would pass by without the file and line in front.
       try {
         o.ServiceOptions.TcpPort = TKestrionServer::CheckedServerPort(v);
       } catch (const vcl::Exception& e) {
         throw EBadValue{e.Message(), true};
       }
     }},
    {"listen", V, true, true,
     [](O& o, const std::string& v) {
       // Converted before the text is stored, so ListenText holds nothing that failed the check.
       o.ServiceOptions.ListenAddress = Ipv4Address(v);
       o.ServiceOptions.ListenText = v;
     }},
    {"poll-interval", V, false, true,
     [](O& o, const std::string& v) {
       o.PollIntervalMs = RangedNumber(v, 10, 60000, texts::kPollIntervalRange);
     }},
    {"modbus-port", V, false, true,
     [](O& o, const std::string& v) { o.Modbus.Port = NetworkPort(v); }},
    {"modbus-listen", V, false, true,
     [](O& o, const std::string& v) {
       // Called for its check: the number is dropped, and a bad address throws before the text is
       // stored.
       Ipv4Address(v);
       o.Modbus.ListenAddress = v;
     }},
    {"modbus-writable", S, false, true,
     [](O& o, const std::string& v) { o.Modbus.Writable = SwitchValue(v); }},
    {"modbus-write-allow", V, false, true,
     [](O& o, const std::string& v) { o.Modbus.WriteAllow = Ipv4Blocks(v); }},
    {"modbus-idle-timeout", V, false, true,
     [](O& o, const std::string& v) {
       // Unlike the other ranged numbers here, this one accepts 0.
       o.Modbus.IdleTimeoutS = RangedNumber(v, 0, 86400, texts::kIdleTimeoutRange);
     }},
    {"modbus-per-address", V, false, true,
     [](O& o, const std::string& v) {
       o.Modbus.PerAddressLimit = RangedNumber(v, 1, 64, texts::kPerAddressRange);
     }},
    {"mqtt-broker", V, false, true, [](O& o, const std::string& v) { ApplyBroker(o.Mqtt, v); }},
    {"mqtt-topic", V, false, true, [](O& o, const std::string& v) { o.Mqtt.Topic = TopicText(v); }},
    {"mqtt-client-id", V, false, true,
     [](O& o, const std::string& v) { o.Mqtt.ClientId = NonEmpty(v); }},
    {"mqtt-user", V, false, true, [](O& o, const std::string& v) { o.Mqtt.User = NonEmpty(v); }},
    {"mqtt-password-file", V, false, true,
     [](O& o, const std::string& v) { o.MqttPasswordFile = NonEmpty(v); }},
    {"mqtt-cafile", V, false, true,
     [](O& o, const std::string& v) { o.Mqtt.CaFile = NonEmpty(v); }},
    {"mqtt-writable", S, false, true,
     [](O& o, const std::string& v) { o.Mqtt.Writable = SwitchValue(v); }},
    {"mqtt-discovery", S, false, true,
     [](O& o, const std::string& v) { o.Mqtt.Discovery = SwitchValue(v); }},
    {"mqtt-discovery-prefix", V, false, true,
     [](O& o, const std::string& v) { o.Mqtt.DiscoveryPrefix = TopicText(v); }},
    {"mqtt-device-id", V, false, true,
     [](O& o, const std::string& v) { o.Mqtt.DeviceId = NonEmpty(v); }},
    {"mqtt-device-name", V, false, true,
     [](O& o, const std::string& v) { o.Mqtt.DeviceName = NonEmpty(v); }},
    {"http-port", V, false, true, [](O& o, const std::string& v) { o.Web.Port = NetworkPort(v); }},
    {"http-listen", V, false, true,
     [](O& o, const std::string& v) {
       // As for modbus-listen, the conversion serves as the check and the text is what is kept.
       Ipv4Address(v);
       o.Web.ListenAddress = v;
     }},
    {"http-cert", V, false, true,
     [](O& o, const std::string& v) { o.Web.CertificateFile = NonEmpty(v); }},
    {"http-key", V, false, true, [](O& o, const std::string& v) { o.Web.KeyFile = NonEmpty(v); }},
    {"http-metrics-open", S, false, true,
     [](O& o, const std::string& v) { o.Web.MetricsOpen = SwitchValue(v); }},
};

// Options that only mean something beside another one.
struct TDependency {
  const char* Option;
  const char* Needs;
};
// An option with several rows needs all of them. "http-cert" and "http-key" name each other, so
// they come as a pair or not at all. Needs may chain: "modbus-write-allow" needs
// "modbus-writable", which in turn needs "modbus-port".
constexpr TDependency kDependencies[] = {
    {"modbus-listen", "modbus-port"},
    {"modbus-writable", "modbus-port"},
    {"modbus-idle-timeout", "modbus-port"},
    {"modbus-per-address", "modbus-port"},
    {"modbus-write-allow", "modbus-writable"},
    {"mqtt-topic", "mqtt-broker"},
    {"mqtt-client-id", "mqtt-broker"},
    {"mqtt-user", "mqtt-broker"},
    {"mqtt-password-file", "mqtt-broker"},
    {"mqtt-cafile", "mqtt-broker"},
    {"mqtt-writable", "mqtt-broker"},
    {"mqtt-discovery", "mqtt-broker"},
    {"mqtt-discovery-prefix", "mqtt-broker"},
    {"mqtt-device-id", "mqtt-broker"},
    {"mqtt-device-name", "mqtt-broker"},
    {"http-listen", "http-port"},
    {"http-cert", "http-port"},
    {"http-key", "http-port"},
    {"http-metrics-open", "http-port"},
    {"http-cert", "http-key"},
    {"http-key", "http-cert"},
};

// Takes the name without "--" and matches it exactly; abbreviations are not recognised. The result
// points into the static table, so a TSetting may keep it.
const TOptionSpec* FindOption(const std::string& name) {
  for (const TOptionSpec& spec : kOptions) {
    if (name == spec.Name) return &spec;
  }
  return nullptr;
}

// One setting, from the command line (line 0) or from a line of the configuration file.
struct TSetting {
  const TOptionSpec* Spec;
  std::string Value;
  int Line = 0;
};

// --com and --device name the one port: either one on the command line replaces both of
// the file, so that a command line can always choose the port.
std::string SettingGroup(const TOptionSpec& spec) {
  // With "com" and "device" in one group, "--device" on the command line also displaces a "com"
  // line of the file.
  const std::string name = spec.Name;
  return name == "device" ? "com" : name;
}

// Runs the option's setter and turns a refused value into the start error. label is the option as
// the user wrote it, with "--" or as a bare key; where is the file and line, or empty for the
// command line.
void Apply(TProgramOptions& options, const TSetting& setting, const std::string& label,
           const std::string& where) {
  try {
    setting.Spec->Apply(options, setting.Value);
  } catch (const EBadValue& bad) {
    // A whole message replaces the label and value, but where still goes in front of it below.
    const std::string message =
        bad.Whole ? bad.Detail : texts::kBadValue + label + ": " + setting.Value + bad.Detail;
    throw EStartError(kExitUsage, where + message);
  }
}

// Splits the arguments into settings and checks names, repeats and missing values. The values
// themselves are not looked at until Apply, so the caller can settle the mode first.
std::vector<TSetting> ReadCommandLine(const std::vector<std::string>& arguments) {
  std::vector<TSetting> settings;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!argument.starts_with("--"))
      throw EStartError(kExitUsage, texts::kUnknownOption + argument);
    std::string name = argument.substr(2);
    // Optional, so that "--device=" (an empty value, given) differs from "--device" (the value is
    // the next argument).
    std::optional<std::string> inlineValue;
    if (const auto equals = name.find('='); equals != std::string::npos) {
      // Taken before name is cut at the "=". Further "=" signs belong to the value:
      // "--mqtt-topic=a=b" gives "a=b".
      inlineValue = name.substr(equals + 1);
      name.resize(equals);
    }
    const TOptionSpec* spec = FindOption(name);
    if (spec == nullptr) throw EStartError(kExitUsage, texts::kUnknownOption + argument);
    if (!seen.insert(spec->Name).second) {
      throw EStartError(kExitUsage, texts::kRepeatedOption + std::string("--") + spec->Name);
    }
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (spec->Kind == TKind::Switch) {
      // A bare switch does not take the next argument: in "--service false" the "false" is read as
      // an argument of its own and refused for lacking "--". Switching off is written
      // "--mqtt-discovery=false".
      value = "true";
    } else if (i + 1 < arguments.size()) {
      // Moves i past the value, so that the loop does not read it as an option.
      value = arguments[++i];
    } else {
      throw EStartError(kExitUsage, texts::kMissingValue + std::string("--") + spec->Name);
    }
    settings.push_back({spec, value, 0});
  }
  return settings;
}

// The repeat check covers this file alone: a key that is also on the command line is an override,
// which ParseProgramOptions settles, not a repeat.
std::vector<TSetting> ReadConfigSettings(const std::string& fileName) {
  std::vector<TSetting> settings;
  std::set<std::string> seen;
  for (const TConfigEntry& entry : ReadConfigFile(fileName)) {
    const std::string where = fileName + texts::kConfigLine + std::to_string(entry.Line) + ": ";
    const TOptionSpec* spec = FindOption(entry.Key);
    if (spec == nullptr)
      throw EStartError(kExitUsage, where + texts::kConfigUnknownKey + entry.Key);
    if (!spec->InConfig)
      throw EStartError(kExitUsage, where + texts::kConfigNotAllowed + entry.Key);
    if (!seen.insert(spec->Name).second) {
      throw EStartError(kExitUsage, where + texts::kConfigRepeatedKey + entry.Key);
    }
    settings.push_back({spec, entry.Value, entry.Line});
  }
  return settings;
}

// given holds the names of the settings that took effect, from either source. Dependencies go by
// presence, not by value, so "modbus-writable = false" without "modbus-port" is still an error.
void CheckAcrossOptions(const TProgramOptions& options, const std::set<std::string>& given) {
  for (const TDependency& dependency : kDependencies) {
    if (given.count(dependency.Option) && !given.count(dependency.Needs)) {
      throw EStartError(kExitUsage, std::string("--") + dependency.Option + texts::kOnlyWith +
                                        "--" + dependency.Needs + ".");
    }
  }
  // Modbus has no login: beyond loopback, who may switch must be named.
  if (options.Modbus.Port != 0 && options.Modbus.Writable && options.Modbus.WriteAllow.empty() &&
      !IsLoopback(options.Modbus.ListenAddress)) {
    throw EStartError(kExitUsage, texts::kNeedsWriteAllow);
  }
  // The rules below are about the port and the password files of the service mode; the ones above
  // hold in both modes.
  if (!options.Service) return;
  const TServiceOptions& service = options.ServiceOptions;
  // A command-line choice has already displaced the file's, so both names are present when they
  // stand together in the same source.
  if (given.count("com") && given.count("device"))
    throw EStartError(kExitUsage, texts::kComOrDevice);
  if (service.ComNumber == 0 && service.DevicePath.empty()) {
    throw EStartError(kExitUsage, texts::kNeedsPort);
  }
  if (service.ReadPasswordFile.empty() || service.ReadWritePasswordFile.empty()) {
    throw EStartError(kExitUsage, texts::kNeedsPasswordFiles);
  }
}

}  // namespace

// Settles the mode, applies the file, then the command line, and checks the combination last. Any
// error leaves as an EStartError, so no half-filled options reach the caller.
TProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments) {
  const std::vector<TSetting> commandLine = ReadCommandLine(arguments);
  TProgramOptions options;
  // The mode first: it decides which options the rest may use.
  for (const TSetting& setting : commandLine) {
    const std::string name = setting.Spec->Name;
    if (name == "help" || name == "version" || name == "service") {
      // The last loop applies these settings again with the same values, which changes nothing.
      Apply(options, setting, "--" + name, "");
    }
  }
  // Help and version win over bad values and missing options, since neither has been checked yet.
  // An unknown or repeated option has already failed in ReadCommandLine.
  if (options.Help || options.Version) return options;
  if (!options.Service) {
    // "config" is among the service-only options, so past this loop a configuration file implies
    // the service mode.
    for (const TSetting& setting : commandLine) {
      if (setting.Spec->ServiceOnly) {
        throw EStartError(kExitUsage, texts::kServiceOnly + std::string("--") + setting.Spec->Name);
      }
    }
  }

  // Collected before the file is read, because each line of the file has to know whether the
  // command line displaces it.
  std::set<std::string> givenGroups;
  for (const TSetting& setting : commandLine) givenGroups.insert(SettingGroup(*setting.Spec));
  std::set<std::string> given;
  std::string configFile;
  for (const TSetting& setting : commandLine) {
    if (std::string(setting.Spec->Name) == "config") configFile = setting.Value;
  }
  // The file first, so that the command line wins where both set something.
  if (!configFile.empty()) {
    for (const TSetting& setting : ReadConfigSettings(configFile)) {
      const std::string where =
          configFile + texts::kConfigLine + std::to_string(setting.Line) + ": ";
      // A line the command line overrides is still checked: the file must stay usable alone.
      TProgramOptions overridden;
      // With "--device" given and "com = 3" in the file, the line goes into the throwaway options:
      // "com = 0" would still be reported, while a valid number has no effect.
      const bool applies = !givenGroups.count(SettingGroup(*setting.Spec));
      Apply(applies ? options : overridden, setting, setting.Spec->Name, where);
      // A displaced line stays out of given; otherwise "com" from the file and "--device" would
      // clash in CheckAcrossOptions.
      if (applies) given.insert(setting.Spec->Name);
    }
  }
  for (const TSetting& setting : commandLine) {
    Apply(options, setting, std::string("--") + setting.Spec->Name, "");
    given.insert(setting.Spec->Name);
  }
  // Runs on the merged result, so an option on the command line may rely on one from the file:
  // "--mqtt-topic" is fine when the file names "mqtt-broker".
  CheckAcrossOptions(options, given);
  return options;
}

std::string HelpText() { return texts::kServerHelp; }

// In table order and without "--", with the options that the configuration file refuses included.
std::vector<std::string> OptionNames() {
  std::vector<std::string> names;
  for (const TOptionSpec& spec : kOptions) names.emplace_back(spec.Name);
  return names;
}

std::string VersionText() { return std::string("kestrion-server ") + KESTRION_VERSION; }

}  // namespace service
