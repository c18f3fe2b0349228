// The password rules as one table: what each mode does with a password of each kind, and the
// line it logs or refuses with. Touches nothing but its arguments.
#include "app/PasswordRules.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app/Texts.h"
#include "platform/win32/Windows1252.h"
#include "protocol/WireProtocol.h"

namespace {

enum class TAction { None, Warn, Refuse };

struct TPasswordRule {
  bool (*Applies)(const TPasswordSource& source, const std::vector<std::string>& wellKnown);
  // Indexed by TPasswordRole: read, read/write.
  std::array<TAction, 2> Window;
  std::array<TAction, 2> Service;
  // The line the rule logs (Warn) or refuses with (Refuse) in that mode.
  std::string (*Line)(TPasswordMode mode, const TPasswordSource& source);
};

bool IsWellKnown(const TPasswordSource& source, const std::vector<std::string>& wellKnown) {
  return std::find(wellKnown.begin(), wellKnown.end(), source.Text) != wellKnown.end();
}

// The bytes a client would have to send; a password without them can never match.
std::optional<std::string> ClientBytes(const TPasswordSource& source) {
  return win32::ToWindows1252(source.Text);
}

bool IsRead(const TPasswordSource& source) { return source.Role == TPasswordRole::Read; }

std::string RoleSubject(const TPasswordSource& source) {
  return IsRead(source) ? texts::kReadPasswordSubject : texts::kReadWritePasswordSubject;
}

std::string FileSubject(const TPasswordSource& source) {
  return texts::kFilePasswordSubject + source.File.Name;
}

std::string Warning(const std::string& sentence) { return texts::kWarning + sentence; }

// The window names the field and says that it did not start; the service names the file,
// and its caller says what the refusal stops.
std::string Refusal(TPasswordMode mode, const TPasswordSource& source, const char* predicate) {
  if (mode == TPasswordMode::Window) {
    return texts::kServerNotStarted + RoleSubject(source) + predicate;
  }
  return FileSubject(source) + predicate;
}

constexpr TAction N = TAction::None;
constexpr TAction W = TAction::Warn;
constexpr TAction R = TAction::Refuse;

// In order: the first refusal wins; the warnings of an accepted pair come in this order.
const TPasswordRule kRules[] = {
    // A preset nobody has touched has not been chosen; the service has no presets.
    {[](const TPasswordSource& s, const std::vector<std::string>& known) {
       return s.UntouchedPreset && IsWellKnown(s, known);
     },
     {R, R},
     {N, N},
     [](TPasswordMode, const TPasswordSource&) -> std::string {
       return texts::kPresetPasswordsRefused;
     }},
    // A preset chosen on purpose: typed in again, or written into a file.
    {[](const TPasswordSource& s, const std::vector<std::string>& known) {
       return !s.UntouchedPreset && IsWellKnown(s, known);
     },
     {W, W},
     {W, W},
     [](TPasswordMode, const TPasswordSource& s) {
       return Warning(RoleSubject(s) +
                      (IsRead(s) ? texts::kWellKnownRead : texts::kWellKnownReadWrite));
     }},
    {[](const TPasswordSource& s, const std::vector<std::string>&) {
       return !ClientBytes(s).has_value();
     },
     {R, R},
     {R, R},
     [](TPasswordMode mode, const TPasswordSource& s) {
       return Refusal(mode, s, texts::kNotWindows1252);
     }},
    // Two ways a file's line can never match, which a field cannot hold or the window
    // allows as designed: the zero byte ends a client's password, and a client that sends
    // more than the limit is refused before its zero byte.
    {[](const TPasswordSource& s, const std::vector<std::string>&) {
       return s.Text.find('\0') != std::string::npos;
     },
     {N, N},
     {R, R},
     [](TPasswordMode mode, const TPasswordSource& s) {
       return Refusal(mode, s, texts::kContainsZeroByte);
     }},
    {[](const TPasswordSource& s, const std::vector<std::string>&) {
       const std::optional<std::string> bytes = ClientBytes(s);
       return bytes && bytes->size() > protocol::kPasswordLimit;
     },
     {N, N},
     {R, R},
     [](TPasswordMode mode, const TPasswordSource& s) {
       return Refusal(mode, s, texts::kLongerThanLimit);
     }},
    // Unattended, nobody would notice that anyone may switch the outputs.
    {[](const TPasswordSource& s, const std::vector<std::string>&) { return s.Text.empty(); },
     {W, W},
     {W, R},
     [](TPasswordMode mode, const TPasswordSource& s) {
       if (IsRead(s)) return Warning(RoleSubject(s) + texts::kEmptyRead);
       if (mode == TPasswordMode::Window) return Warning(RoleSubject(s) + texts::kEmptyReadWrite);
       return FileSubject(s) + texts::kEmptyReadWriteRefused;
     }},
    {[](const TPasswordSource& s, const std::vector<std::string>&) {
       return s.File.ReadableByOthers;
     },
     {N, N},
     {W, W},
     [](TPasswordMode, const TPasswordSource& s) { return FileReadableWarning(s.File); }},
};

}  // namespace

std::string FileReadableWarning(const TPasswordFile& file) {
  return Warning(texts::kPasswordFile + file.Name + texts::kFileReadableByOthers);
}

TPasswordVerdict CheckPasswords(TPasswordMode mode, const TPasswordSource& read,
                                const TPasswordSource& readWrite,
                                const std::vector<std::string>& wellKnown) {
  TPasswordVerdict verdict;
  for (const TPasswordRule& rule : kRules) {
    for (const TPasswordSource* source : {&read, &readWrite}) {
      if (!rule.Applies(*source, wellKnown)) continue;
      const auto role = static_cast<std::size_t>(source->Role);
      const TAction action = mode == TPasswordMode::Window ? rule.Window[role] : rule.Service[role];
      if (action == TAction::None) continue;
      const std::string line = rule.Line(mode, *source);
      if (action == TAction::Refuse) {
        verdict.Refusal = line;
        verdict.Warnings.clear();
        return verdict;
      }
      verdict.Warnings.push_back(line);
    }
  }
  return verdict;
}
