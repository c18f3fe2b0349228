// Sessions and the login bound: tokens from the system's random source, idle ends, windows
// of failures per address. Touches only its own tables.
#include "bridges/web/WebSessions.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

// Holds sessions by random token and counts failed logins by address, both in tables that drop
// ended entries when they are used and need no timer. Open makes a token, Use renews its idle
// time, and Peek reads without renewing. Hold and Release must come in pairs, as a held session is
// not pushed out by new ones.
QByteArray TWebSessions::Open(std::uint8_t rights) {
  Expire();
  if (sessions_.size() >= limit_) {
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      // Only sessions that nobody holds may make room. If all are held, none is erased and the
      // table grows past limit_.
      if (it->second.Held == 0 &&
          (oldest == sessions_.end() || it->second.LastUse < oldest->second.LastUse)) {
        oldest = it;
      }
    }
    if (oldest != sessions_.end()) sessions_.erase(oldest);
  }
  std::array<quint32, 8> random{};  // 256 bits
  QRandomGenerator::system()->fillRange(random.data(), random.size());
  const QByteArray token =
      QByteArray(reinterpret_cast<const char*>(random.data()), sizeof random)
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  sessions_[token] = TSession{rights, TClock::now(), 0};
  return token;
}

std::optional<std::uint8_t> TWebSessions::Use(const QByteArray& token) {
  const auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  const auto now = TClock::now();
  if (Expired(found->second, now)) {
    sessions_.erase(found);
    return std::nullopt;
  }
  found->second.LastUse = now;
  return found->second.Rights;
}

std::optional<std::uint8_t> TWebSessions::Peek(const QByteArray& token) const {
  const auto found = sessions_.find(token);
  if (found == sessions_.end() || Expired(found->second, TClock::now())) return std::nullopt;
  return found->second.Rights;
}

void TWebSessions::Close(const QByteArray& token) { sessions_.erase(token); }

void TWebSessions::Expire() {
  const auto now = TClock::now();
  std::erase_if(sessions_, [&](const auto& entry) { return Expired(entry.second, now); });
}

void TWebSessions::Hold(const QByteArray& token) {
  const auto found = sessions_.find(token);
  if (found != sessions_.end()) ++found->second.Held;
}

void TWebSessions::Release(const QByteArray& token) {
  const auto found = sessions_.find(token);
  // The session may have been closed while held; the zero test keeps the count from wrapping.
  if (found == sessions_.end() || found->second.Held == 0) return;
  // The idle time starts anew when the last holder lets go.
  if (--found->second.Held == 0) found->second.LastUse = TClock::now();
}

bool TLoginLimit::Refuses(std::uint32_t address) {
  const auto now = TClock::now();
  DropEnded(now);
  const auto found = spells_.find(address);
  return found != spells_.end() && found->second.Failures >= limit_;
}

bool TLoginLimit::Failed(std::uint32_t address) {
  const auto now = TClock::now();
  DropEnded(now);
  // The window runs from the first failure; try_emplace leaves an existing entry, so further
  // failures do not extend it.
  auto [spell, fresh] = spells_.try_emplace(address, TSpell{now + window_, 0});
  (void)fresh;
  // True only for the failure that reaches the bound: with a limit of 3, the third, not the
  // fourth.
  return ++spell->second.Failures == limit_;
}

void TLoginLimit::DropEnded(TClock::time_point now) {
  std::erase_if(spells_, [&](const auto& entry) { return entry.second.Ends <= now; });
}
