// Parsing and applying kestrion-sim's typed commands (inputs, analog values, silence, delay,
// version, hang-up and back, status). Touches the simulator's settable values and its line.
#include "sim/SimCommands.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <vector>

namespace sim {
namespace {

// Turns one typed line into a call on the simulator and a German reply text. ExecuteCommand splits
// the line into lower-case words, picks a handler by the first and passes it the rest. Each
// handler checks its arguments before it touches the simulator, so a refused command changes
// nothing. Numbers go through ParseNumber, whose upper bound makes the later casts to a byte
// lossless. No state is kept here between lines; what a command sets lives in the simulator.
constexpr long kMaxDelayMs = 60000;

// Runs of white space count as one separator, and lower-casing lets the handlers compare with
// plain literals: " Input 3  ON" gives input, 3, on.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // The last word has no white space after it to end it.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The first flag tells success; the second stays false here and is true only in the result of quit
// and exit.
TCommandResult Done(std::string message) { return {true, false, std::move(message)}; }
TCommandResult Error(const std::string& message) { return {false, false, "Fehler: " + message}; }

std::string Hex(long value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02lX", value);
  return text;
}

std::string Bits(std::uint8_t byte) {
  std::string text;
  for (int line = 7; line >= 0; --line) text += (byte >> line) & 1 ? '1' : '0';
  return text;
}

std::string ByteText(std::uint8_t byte) {
  return Hex(byte) + " (Leitung 7..0: " + Bits(byte) + ")";
}

// An empty result means an unknown word, which callers must keep apart from a valid "off".
std::optional<bool> ParseSwitch(const std::string& word) {
  if (word == "on" || word == "an" || word == "1") return true;
  if (word == "off" || word == "aus" || word == "0") return false;
  return std::nullopt;
}

TCommandResult Inputs(TDeviceSimulator& simulator, const std::vector<std::string>& args) {
  if (args.size() != 1) return Error("inputs <Byte>, z. B. inputs 0xA5");
  auto value = ParseNumber(args[0], 255);
  if (!value) return Error("'" + args[0] + "' ist kein Byte (0-255, 0x.., 0b..)");
  simulator.SetInputs(static_cast<std::uint8_t>(*value));
  return Done("Eingänge " + ByteText(static_cast<std::uint8_t>(*value)));
}

TCommandResult Input(TDeviceSimulator& simulator, const std::vector<std::string>& args) {
  if (args.size() != 2) return Error("input <Leitung 0-7> on|off");
  auto line = ParseNumber(args[0], 7);
  if (!line) return Error("'" + args[0] + "' ist keine Leitung (0-7)");
  auto on = ParseSwitch(args[1]);
  if (!on) return Error("'" + args[1] + "': on oder off erwartet");
  auto mask = static_cast<std::uint8_t>(1u << *line);
  // Read and write are two steps; only this thread and --animate's own tick change inputs.
  std::uint8_t inputs = *on ? simulator.Inputs() | mask : simulator.Inputs() & ~mask;
  simulator.SetInputs(inputs);
  return Done("Eingänge " + ByteText(inputs));
}

TCommandResult Analog(TDeviceSimulator& simulator, const std::vector<std::string>& args) {
  if (args.size() != 2) return Error("analog a|b <0-255>");
  // -1 marks an unknown channel and is refused before it can reach SetAnalog.
  int channel = args[0] == "a" ? 0 : args[0] == "b" ? 1 : -1;
  if (channel < 0) return Error("'" + args[0] + "': Kanal a oder b erwartet");
  auto value = ParseNumber(args[1], 255);
  if (!value) return Error("'" + args[1] + "' ist kein Wert (0-255)");
  simulator.SetAnalog(channel, static_cast<std::uint8_t>(*value));
  return Done(std::string("Analog ") + (channel == 0 ? "A " : "B ") + std::to_string(*value));
}

TCommandResult Silent(TDeviceSimulator& simulator, const std::vector<std::string>& args) {
  // A wrong number of arguments and an unknown word both end up as an empty value, so one usage
  // message serves both.
  auto on = args.size() == 1 ? ParseSwitch(args[0]) : std::nullopt;
  if (!on) return Error("silent on|off");
  simulator.SetSilent(*on);
  return Done(*on ? "stumm: keine Antworten" : "antwortet wieder");
}

// The answering thread waits out the delay before it takes its next byte, so queries sent in a
// burst are held up one after the other.
TCommandResult Delay(TDeviceSimulator& simulator, const std::vector<std::string>& args) {
  auto ms = args.size() == 1 ? ParseNumber(args[0], kMaxDelayMs) : std::nullopt;
  if (!ms) return Error("delay <Millisekunden 0-" + std::to_string(kMaxDelayMs) + ">");
  simulator.SetReplyDelay(std::chrono::milliseconds(*ms));
  return Done("Antwortverzögerung " + std::to_string(*ms) + " ms");
}

TCommandResult Version(TDeviceSimulator& simulator, const std::vector<std::string>& args) {
  auto value = args.size() == 1 ? ParseNumber(args[0], 255) : std::nullopt;
  if (!value) return Error("version <0-255>");
  simulator.SetVersion(static_cast<std::uint8_t>(*value));
  return Done("Version " + std::to_string(*value));
}

TCommandResult HangUp(TDeviceSimulator& simulator) {
  // HangUp does nothing on a line already hung up; without this check the user would be told it
  // had worked.
  if (simulator.HungUp())
    return Error("die Leitung ist bereits aufgelegt (back bringt sie zurück)");
  simulator.HangUp();
  return Done("Leitung aufgelegt: wie ein gezogener USB-Adapter");
}

TCommandResult Back(TDeviceSimulator& simulator) {
  if (!simulator.HungUp()) return Error("die Leitung ist nicht aufgelegt (erst hangup)");
  simulator.ComeBack();
  // The path is read after ComeBack, because the new pseudo-terminal has a new one.
  return Done("wieder da: " + simulator.DevicePath() + ", alle Ausgänge aus");
}

// The result is already built when the arguments are checked, so this suits only commands whose
// result has no side effect.
TCommandResult NoArguments(const std::vector<std::string>& args, const std::string& command,
                           TCommandResult result) {
  if (!args.empty()) return Error(command + " erwartet keine Argumente");
  return result;
}

}  // namespace

std::optional<long> ParseNumber(std::string_view text, long max) {
  int base = 10;
  // At least one character must follow the prefix; a bare "0x" stays decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    text.remove_prefix(2);
  }
  // Signs are not digits and are refused below, so a result is never negative.
  if (text.empty() || text.size() > 16) return std::nullopt;
  long value = 0;
  for (char c : text) {
    // A character that is no digit at all gets the value of base, which the next check refuses
    // along with digits too large for the base, such as 2 in binary.
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : std::isxdigit(static_cast<unsigned char>(c))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : base;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after every digit, so value cannot grow far past max and overflow. With max 255,
    // "300" runs 3, 30, 300 and is refused; "0xA5" runs 10, 165 and passes.
    if (value > max) return std::nullopt;
  }
  return value;
}

TCommandResult ExecuteCommand(TDeviceSimulator& simulator, std::string_view line) {
  std::vector<std::string> words = Words(line);
  // A blank line is a success with nothing to print.
  if (words.empty()) return Done("");
  std::string command = words.front();
  std::vector<std::string> args(words.begin() + 1, words.end());
  if (command == "inputs") return Inputs(simulator, args);
  if (command == "input") return Input(simulator, args);
  if (command == "analog") return Analog(simulator, args);
  if (command == "silent") return Silent(simulator, args);
  if (command == "delay") return Delay(simulator, args);
  if (command == "version") return Version(simulator, args);
  if (command == "hangup" || command == "back") {
    // Checked before the call, since these two act on the line at once.
    if (!args.empty()) return Error(command + " erwartet keine Argumente");
    return command == "hangup" ? HangUp(simulator) : Back(simulator);
  }
  if (command == "status") return NoArguments(args, command, Done(StatusText(simulator)));
  if (command == "help") return NoArguments(args, command, Done(HelpText()));
  if (command == "quit" || command == "exit") {
    return NoArguments(args, command, {true, true, ""});
  }
  return Error("unbekannter Befehl '" + command + "' (help zeigt die Befehle)");
}

// Each value is fetched by its own call, so the text is not one snapshot while other threads
// change the device.
std::string StatusText(const TDeviceSimulator& simulator) {
  return "Eingänge " + ByteText(simulator.Inputs()) + "\n" + "Ausgänge " +
         ByteText(simulator.Outputs()) + "\n" + "Analog A " + std::to_string(simulator.Analog(0)) +
         ", Analog B " + std::to_string(simulator.Analog(1)) + "\n" + "Version " +
         std::to_string(simulator.Version()) + ", Verzögerung " +
         std::to_string(simulator.ReplyDelay().count()) + " ms" +
         (simulator.Silent() ? ", stumm" : "") + (simulator.HungUp() ? ", Leitung aufgelegt" : "");
}

// The delay range is written out here and has to follow kMaxDelayMs.
std::string HelpText() {
  return "Befehle:\n"
         "  inputs <Byte>           alle Eingänge, z. B. inputs 0xA5, inputs 0b1010, inputs 7\n"
         "  input <0-7> on|off      eine Eingangsleitung\n"
         "  analog a|b <0-255>      ein Analogkanal\n"
         "  silent on|off           keine Antworten / wieder antworten\n"
         "  delay <ms>              jede Antwort so spät senden (0-60000)\n"
         "  version <0-255>         Antwort auf die Kennung 0x01\n"
         "  hangup                  Leitung auflegen, wie ein gezogener USB-Adapter\n"
         "  back                    wieder da: neue Leitung unter demselben Link\n"
         "  status                  aktuelle Werte\n"
         "  help                    diese Hilfe\n"
         "  quit                    beenden";
}

}  // namespace sim
