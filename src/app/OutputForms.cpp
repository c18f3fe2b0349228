// The switch forms: a short word for one line; a byte or a JSON object for several. Touches
// nothing but its argument.
#include "app/OutputForms.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// Bounds the one-digit JSON keys to "0" through "7", so each shift in FromObject stays within the
// eight bits of a mask.
constexpr int kLines = 8;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only text is lowered, so word must be given in lower case. The sizes are compared first because
// std::equal reads as many characters of word as text has.
bool SameWord(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           // std::tolower is undefined for a negative char, which a byte above 127 may be.
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// 0 to 255 in decimal digits, nothing else.
std::optional<std::uint8_t> Byte(std::string_view text) {
  // Three digits at most keep the value under 1000, so from_chars cannot fail or overflow below.
  // "007" gives 7, "256" fails the later range check, "0255" stops here.
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::optional<TOutputWish> FromObject(const QJsonObject& object) {
  if (object.isEmpty()) return std::nullopt;
  if (object.size() == 1 && object.contains(QStringLiteral("outputs"))) {
    const QJsonValue outputs = object.value(QStringLiteral("outputs"));
    const double number = outputs.toDouble(-1);
    // The range is tested before the cast, which would be undefined for a number too large for
    // int. 12.5 is refused because it differs from 12.
    if (!outputs.isDouble() || number < 0 || number > 255 || number != static_cast<int>(number)) {
      return std::nullopt;
    }
    return TOutputWish{0xFF, static_cast<std::uint8_t>(number)};
  }
  TOutputWish wish;
  for (auto member = object.begin(); member != object.end(); ++member) {
    const QString key = member.key();
    if (key.size() != 1 || key[0] < QLatin1Char('0') || key[0] >= QLatin1Char('0' + kLines) ||
        !member.value().isBool()) {
      return std::nullopt;
    }
    const auto bit = static_cast<std::uint8_t>(1u << (key[0].unicode() - u'0'));
    wish.Mask |= bit;
    if (member.value().toBool()) wish.Values |= bit;
  }
  return wish;
}

}  // namespace

// The result points into the caller's buffer and is valid only as long as that is.
std::string_view TrimmedPayload(std::string_view payload) {
  if (payload.ends_with("\r\n")) {
    payload.remove_suffix(2);
  } else if (payload.ends_with('\n')) {
    payload.remove_suffix(1);
  }
  while (!payload.empty() && IsBlank(payload.front())) payload.remove_prefix(1);
  while (!payload.empty() && IsBlank(payload.back())) payload.remove_suffix(1);
  return payload;
}

std::optional<TLineSwitch> ParseLineSwitch(std::string_view payload) {
  const std::string_view word = TrimmedPayload(payload);
  if (word == "1" || SameWord(word, "on") || SameWord(word, "true")) return TLineSwitch::On;
  if (word == "0" || SameWord(word, "off") || SameWord(word, "false")) return TLineSwitch::Off;
  if (SameWord(word, "toggle")) return TLineSwitch::Toggle;
  return std::nullopt;
}

std::optional<TOutputWish> ParseOutputWish(std::string_view payload) {
  const std::string_view text = TrimmedPayload(payload);
  // A plain number names all eight lines: "129" switches 0 and 7 on and the others off.
  if (const std::optional<std::uint8_t> byte = Byte(text)) return TOutputWish{0xFF, *byte};
  if (text.empty() || text.front() != '{') return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return FromObject(document.object());
}
