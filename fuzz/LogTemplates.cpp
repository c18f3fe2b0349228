// The texts the fuzzer accepts in the log, written out here rather than taken from the
// server's constants, so that a changed or new text there shows up as a finding to look at.
#include "LogTemplates.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace fuzz {
namespace {

// Fields in a template. Each matches as few characters as its kind allows.
constexpr std::string_view kAddress = "{ip}";  // dotted decimal, four groups of 1-3 digits
constexpr std::string_view kPort = "{port}";   // 1-5 digits
constexpr std::string_view kLine = "{line}";   // one digit 0-7
constexpr std::string_view kCode = "{wsa}";    // WSA... name or "unbekannter Fehler"

constexpr std::array kTemplates = {
    std::string_view("Der Client mit der IP {ip} und dem Port {port} hat eine Verbindung "
                     "aufgebaut."),
    std::string_view("Die Verbindung zum Client mit der IP {ip} und dem Port {port} wurde "
                     "beendet."),
    std::string_view("Die Verbindung zum Client mit der IP {ip} und dem Port {port} wurde "
                     "getrennt, da er keine Daten mehr annimmt."),
    std::string_view("Die Verbindung zum Client mit der IP {ip} und dem Port {port} wurde "
                     "getrennt, da er sich nicht innerhalb von 60 Sekunden angemeldet hat."),
    std::string_view("Die Verbindung zum Client mit der IP {ip} und dem Port {port} wurde "
                     "getrennt: {wsa}."),
    std::string_view("Der Client mit der IP {ip} und dem Port {port} hat ein Kennwort gesendet. "
                     "Es entspricht dem Kennwort für Lese- und Schreibzugriff. Dem Client wird "
                     "gestattet, das Kestrion zu lesen und zu schreiben."),
    std::string_view("Der Client mit der IP {ip} und dem Port {port} hat ein Kennwort gesendet. "
                     "Es entspricht dem Kennwort für Lesezugriff. Dem Client wird gestattet,das "
                     "Kestrion zu lesen."),
    std::string_view("Der Client mit der IP {ip} und dem Port {port} hat ein Kennwort gesendet. "
                     "Da es keinem der beiden eingestellten Kennwörtern entspricht, werden alle "
                     "weiteren Daten vom Client ignoriert."),
    std::string_view("Der Client mit der IP {ip} und dem Port {port} hat das Einschalten der "
                     "Ausgabeleitung {line} veranlasst."),
    std::string_view("Der Client mit der IP {ip} und dem Port {port} hat das Ausschalten der "
                     "Ausgabeleitung {line} veranlasst."),
    std::string_view("Den Clients mit dem Recht für Lesezugriffe werden die veränderten Zustände "
                     "der Ein- und Ausgabeleitungen gesendet."),
    std::string_view("Es ist der folgende WinSock-Fehler aufgetreten: {wsa}"),
    std::string_view("Das Kestrion-Interface antwortet nicht."),
    std::string_view("Der Server wurde gestartet."),
    std::string_view("Der Server wurde angehalten."),
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at text[at...], at least `least` and at most `most`; yields how many, or 0.
std::size_t Digits(std::string_view text, std::size_t at, std::size_t least, std::size_t most) {
  std::size_t count = 0;
  while (at + count < text.size() && count < most && IsDigit(text[at + count])) ++count;
  return count >= least ? count : 0;
}

// The length of the field at text[at...], or 0 when it does not stand there.
std::size_t FieldLength(std::string_view field, std::string_view text, std::size_t at) {
  if (field == kPort) return Digits(text, at, 1, 5);
  if (field == kLine) return at < text.size() && text[at] >= '0' && text[at] <= '7' ? 1 : 0;
  if (field == kAddress) {
    std::size_t length = 0;
    for (int group = 0; group < 4; ++group) {
      if (group > 0) {
        if (at + length >= text.size() || text[at + length] != '.') return 0;
        ++length;
      }
      const std::size_t digits = Digits(text, at + length, 1, 3);
      if (digits == 0) return 0;
      length += digits;
    }
    return length;
  }
  if (field != kCode) return 0;
  // A WinSock code's name: WSA and capitals or underscores, up to the end of the line.
  constexpr std::string_view kUnknown = "unbekannter Fehler";
  if (text.substr(at) == kUnknown) return kUnknown.size();
  if (text.substr(at, 3) != "WSA") return 0;
  std::size_t length = 3;
  while (at + length < text.size() &&
         ((text[at + length] >= 'A' && text[at + length] <= 'Z') || text[at + length] == '_')) {
    ++length;
  }
  return length > 3 ? length : 0;
}

bool Matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '{') {
      const std::size_t close = pattern.find('}', p);
      const std::string_view field = pattern.substr(p, close - p + 1);
      const std::size_t length = FieldLength(field, text, t);
      if (length == 0) return false;
      p = close + 1;
      t += length;
      continue;
    }
    if (t >= text.size() || text[t] != pattern[p]) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

}  // namespace

bool IsProgramText(const std::string& line) {
  for (const std::string_view pattern : kTemplates) {
    if (Matches(pattern, line)) return true;
  }
  return false;
}

}  // namespace fuzz
