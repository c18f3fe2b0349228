// The command line of kestrion-client: parses the options and the switch commands.
// Fills TClientOptions; the help text here documents what the other files do.
#include "client/ClientOptions.h"

#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "client/ClientErrors.h"
#include "protocol/WireProtocol.h"

namespace client {

namespace {

constexpr const char* kUnknownOption = "Unbekannte Option: ";
constexpr const char* kMissingValue = "Die Option braucht einen Wert: ";
constexpr const char* kBadValue = "Ungültiger Wert für ";
constexpr const char* kRepeatedOption = "Die Option ist doppelt angegeben: ";
constexpr const char* kTwoPasswordSources =
    "Nur eine von --password-file, --password-stdin und --password ist erlaubt.";
constexpr const char* kOnceAndCount = "--once und --count schließen einander aus.";
constexpr const char* kBadCommand =
    "Ungültiger Befehl (erwartet \"N on\" oder \"N off\" mit N von 0 bis 7, als ein "
    "Argument): ";

constexpr std::uint32_t kMaxWaitMs = std::numeric_limits<std::int32_t>::max();

constexpr const char* kHelp =
    R"(Aufruf: kestrion-client [OPTIONEN] [BEFEHL...]

Meldet sich mit einem Kennwort beim Kestrion-Server an, gibt die erhaltenen Rechte und jeden
Zustand des Kestrion aus und sendet Schaltbefehle für die Ausgabeleitungen.

Optionen:
  --host H               Adresse oder Name des Servers (Vorgabe 127.0.0.1)
  --port P               TCP-Port des Servers (Vorgabe {port})
  --password-file DATEI  das Kennwort ist die erste Zeile der Datei
  --password-stdin       das Kennwort ist die erste Zeile der Standardeingabe; Befehle werden
                         dann nicht von der Standardeingabe gelesen
  --password TEXT        das Kennwort als Argument. Vorsicht: andere Benutzer des Rechners
                         sehen es in der Prozessliste!
                         Ohne diese Optionen wird das Kennwort am Terminal ohne Echo abgefragt.
  --once                 nach dem ersten Zustand beenden (wie --count 1)
  --count N              nach N Zuständen beenden
  --wait MS              nach dem Senden der Befehle noch MS Millisekunden lang Zustände
                         ausgeben, dann beenden
  -h, --help             diese Hilfe ausgeben
Eine Option mit Wert darf auch als --port={port} stehen. Das Kennwort wird in Windows-1252
gesendet; es darf höchstens {limit} Zeichen lang sein. Eine Datei oder die Standardeingabe darf
mit einem Zeilenende (LF oder CR LF) schließen.

Befehle:
  "N on" schaltet die Ausgabeleitung N (0 bis 7) ein, "N off" schaltet sie aus. Jeder Befehl
  ist ein Argument, steht also in Anführungszeichen: kestrion-client "3 on" "0 off".
  Ohne Befehlsargumente und ohne --password-stdin liest das Programm die Befehle zeilenweise
  von der Standardeingabe; leere Zeilen werden übergangen. Befehle verlangen Schreibrechte.

Ausgabe (eine Zeile je Ereignis, sofort geschrieben):
  Rechte: keine | Rechte: lesen | Rechte: lesen und schreiben
  Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 0 0 1 0 0 0 0  Analog A 128  Analog B 255
  Die Leitungen 0 bis 7 stehen von links nach rechts, 1 = ein; die Analogwerte reichen von 0
  bis 255. Fehler stehen als eine Zeile auf der Standardfehlerausgabe.

Ende:
  --once, --count N  nach N Zuständen; der erste kommt gleich nach der Anmeldung.
  --wait MS          MS Millisekunden nach dem Senden der Befehlsargumente (ohne Befehls-
                     argumente: nach der Anmeldung).
  Ohne diese Optionen:
    mit Befehlsargumenten, sobald auf jeden Befehl ein Zustand gefolgt ist;
    mit Befehlen von der Standardeingabe, an deren Ende, sobald auf jeden Befehl ein Zustand
    gefolgt ist;
    mit --password-stdin und ohne Befehle, wenn der Server die Verbindung beendet.
  Vor dem Ende wartet das Programm kurz, bis der Server alle gesendeten Befehle gelesen hat.

Exit-Codes:
  0  Erfolg
  1  falscher Aufruf: unbekannte Option, ungültiger Wert oder ungültiger Befehl
  2  keine Verbindung, Verbindung verloren oder Daten vom Server, die das Protokoll nicht
     kennt
  3  Anmeldung abgelehnt (Rechte: keine) oder Schaltbefehl ohne Schreibrechte
  4  Kennwort nicht lesbar, nicht in Windows-1252 darstellbar, mit Nullbyte oder zu lang
)";

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A decimal number from minimum to maximum with nothing around it.
std::optional<std::uint32_t> Number(std::string_view text, std::uint32_t minimum,
                                    std::uint32_t maximum) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (value < minimum || value > maximum) return std::nullopt;
  return value;
}

class TArgumentReader {
 public:
  explicit TArgumentReader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  bool AtEnd() const { return next_ >= arguments_.size(); }
  const std::string& Next() { return arguments_[next_++]; }

  // The value of option name: the text after '=' or the next argument.
  std::string Value(const std::string& name, const std::optional<std::string>& inlineValue) {
    if (inlineValue) return *inlineValue;
    if (AtEnd()) throw EUsageError(kMissingValue + name);
    return Next();
  }

 private:
  const std::vector<std::string>& arguments_;
  std::size_t next_ = 0;
};

std::uint32_t NumberValue(const std::string& name, const std::string& value, std::uint32_t minimum,
                          std::uint32_t maximum) {
  const auto number = Number(value, minimum, maximum);
  if (!number) throw EUsageError(kBadValue + name + ": " + value);
  return *number;
}

// One option of the command line and what it sets.
struct TOption {
  const char* Name;
  bool TakesValue;
  bool PasswordSource;  // at most one of these
  void (*Apply)(TClientOptions& options, const std::string& name, const std::string& value);
};

const TOption kOptions[] = {
    {"--help", false, false,
     [](TClientOptions& o, const std::string&, const std::string&) { o.Help = true; }},
    {"-h", false, false,
     [](TClientOptions& o, const std::string&, const std::string&) { o.Help = true; }},
    {"--host", true, false,
     [](TClientOptions& o, const std::string& name, const std::string& value) {
       if (value.empty()) throw EUsageError(kBadValue + name + ": ");
       o.Host = value;
     }},
    {"--port", true, false,
     [](TClientOptions& o, const std::string& name, const std::string& value) {
       o.Port = static_cast<std::uint16_t>(NumberValue(name, value, 1, 65535));
     }},
    {"--password-file", true, true,
     [](TClientOptions& o, const std::string&, const std::string& value) {
       o.PasswordSource = TPasswordSource::File;
       o.PasswordArgument = value;
     }},
    {"--password-stdin", false, true,
     [](TClientOptions& o, const std::string&, const std::string&) {
       o.PasswordSource = TPasswordSource::Stdin;
     }},
    {"--password", true, true,
     [](TClientOptions& o, const std::string&, const std::string& value) {
       o.PasswordSource = TPasswordSource::Argument;
       o.PasswordArgument = value;
     }},
    {"--once", false, false,
     [](TClientOptions& o, const std::string&, const std::string&) { o.Count = 1; }},
    {"--count", true, false,
     [](TClientOptions& o, const std::string& name, const std::string& value) {
       o.Count = NumberValue(name, value, 1, std::numeric_limits<std::uint32_t>::max());
     }},
    {"--wait", true, false,
     [](TClientOptions& o, const std::string& name, const std::string& value) {
       o.Wait = std::chrono::milliseconds(NumberValue(name, value, 0, kMaxWaitMs));
     }},
};

const TOption* FindOption(const std::string& name) {
  for (const TOption& option : kOptions) {
    if (name == option.Name) return &option;
  }
  return nullptr;
}

// The rules between options: none twice, one password source, not --once with --count.
class TOptionsSeen {
 public:
  void Check(const std::string& name, const TOption& option) {
    if (!names_.insert(name).second) throw EUsageError(kRepeatedOption + name);
    if (option.PasswordSource) {
      if (passwordSourceSeen_) throw EUsageError(kTwoPasswordSources);
      passwordSourceSeen_ = true;
    }
    if (names_.count("--once") != 0 && names_.count("--count") != 0) {
      throw EUsageError(kOnceAndCount);
    }
  }

 private:
  std::set<std::string> names_;
  bool passwordSourceSeen_ = false;
};

void AddCommand(TClientOptions& options, const std::string& argument) {
  const auto command = ParseCommand(argument);
  if (!command) throw EUsageError(kBadCommand + argument);
  options.Commands.push_back(*command);
}

// argument is "--name", "--name=value" or "-h"; a value that is not inline is the next one.
void TakeOption(TClientOptions& options, TArgumentReader& reader, TOptionsSeen& seen,
                const std::string& argument) {
  std::string name = argument;
  std::optional<std::string> inlineValue;
  if (const auto equals = argument.find('='); equals != std::string::npos) {
    name = argument.substr(0, equals);
    inlineValue = argument.substr(equals + 1);
  }
  const TOption* option = FindOption(name);
  if (option == nullptr || (!option->TakesValue && inlineValue)) {
    throw EUsageError(kUnknownOption + argument);
  }
  seen.Check(name, *option);
  option->Apply(options, name, option->TakesValue ? reader.Value(name, inlineValue) : "");
}

}  // namespace

std::optional<std::uint8_t> ParseCommand(std::string_view text) {
  text = Trimmed(text);
  const auto blank = text.find_first_of(" \t");
  if (blank == std::string_view::npos) return std::nullopt;
  const auto line = Number(text.substr(0, blank), 0, 7);
  const std::string_view word = Trimmed(text.substr(blank));
  if (!line || text.substr(0, blank).size() != 1) return std::nullopt;
  if (word == "on") return protocol::SwitchCommand(static_cast<int>(*line), true);
  if (word == "off") return protocol::SwitchCommand(static_cast<int>(*line), false);
  return std::nullopt;
}

TClientOptions ParseArguments(const std::vector<std::string>& arguments) {
  TClientOptions options;
  TArgumentReader reader(arguments);
  TOptionsSeen seen;
  bool optionsEnded = false;
  while (!reader.AtEnd()) {
    const std::string& argument = reader.Next();
    if (optionsEnded || argument.empty() || argument[0] != '-') {
      AddCommand(options, argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else {
      TakeOption(options, reader, seen, argument);
    }
  }
  return options;
}

bool CommandsFromStdin(const TClientOptions& options) {
  return options.Commands.empty() && options.PasswordSource != TPasswordSource::Stdin;
}

// kHelp with the protocol's numbers in place of {port} and {limit}.
std::string HelpText() {
  std::string text = kHelp;
  const std::pair<std::string_view, std::string> numbers[] = {
      {"{port}", std::to_string(protocol::kDefaultPort)},
      {"{limit}", std::to_string(protocol::kPasswordLimit)}};
  for (const auto& [placeholder, number] : numbers) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
      text.replace(at, placeholder.size(), number);
    }
  }
  return text;
}

}  // namespace client
