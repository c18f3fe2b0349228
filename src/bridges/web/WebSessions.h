// The web face's logins: sessions by a random cookie token, each with its rights and the time
// it was last used, ending after an idle spell; and the bound on failed logins per address.
// Knows no HTTP and no passwords.
#pragma once

#include <QByteArray>
#include <QHashFunctions>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

class TWebSessions {
 public:
  using TClock = std::chrono::steady_clock;

  TWebSessions(std::chrono::milliseconds idle, std::size_t limit) : idle_(idle), limit_(limit) {}

  // A new session with rights (TClient's kRightsRead or kRightsReadWrite); its token. The
  // longest unused session makes room when the bound is reached.
  QByteArray Open(std::uint8_t rights);
  // The rights of a live session, which counts as used now; nothing for an unknown or
  // expired token (which is forgotten then).
  std::optional<std::uint8_t> Use(const QByteArray& token);
  // Like Use, without counting as a use.
  std::optional<std::uint8_t> Peek(const QByteArray& token) const;
  void Close(const QByteArray& token);
  // Forgets every session idle past its time; live views keep theirs (Hold).
  void Expire();
  // A live view of the session is open: it does not expire while held; the last release
  // counts as a use.
  void Hold(const QByteArray& token);
  void Release(const QByteArray& token);
  std::size_t Count() const { return sessions_.size(); }

 private:
  struct TSession {
    std::uint8_t Rights = 0;
    TClock::time_point LastUse;
    int Held = 0;
  };
  bool Expired(const TSession& session, TClock::time_point now) const {
    return session.Held == 0 && now - session.LastUse >= idle_;
  }

  struct TTokenHash {
    std::size_t operator()(const QByteArray& token) const noexcept { return qHash(token); }
  };

  std::chrono::milliseconds idle_;
  std::size_t limit_;
  std::unordered_map<QByteArray, TSession, TTokenHash> sessions_;
};

// Failed logins per address: after limit of them within a window that starts with the first,
// every login from that address is refused until the window is over.
class TLoginLimit {
 public:
  using TClock = std::chrono::steady_clock;

  TLoginLimit(int limit, std::chrono::milliseconds window) : limit_(limit), window_(window) {}

  bool Refuses(std::uint32_t address);
  // A failed login; true when it is the one that reaches the limit.
  bool Failed(std::uint32_t address);
  void Forget() { spells_.clear(); }

 private:
  struct TSpell {
    TClock::time_point Ends;
    int Failures = 0;
  };
  void DropEnded(TClock::time_point now);

  int limit_;
  std::chrono::milliseconds window_;
  std::unordered_map<std::uint32_t, TSpell> spells_;
};
