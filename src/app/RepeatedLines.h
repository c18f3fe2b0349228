// TRepeatedLines: the rule for a line that may repeat fast (a client's refused commands, a
// failed login, the records sent): the first of a kind is written at once; those that follow
// within the next minute are only counted, and written as one line with their count when the
// minute ends, and so on while they continue; after a minute without any, the next one is
// written at once again. Kinds are told apart by a key (say, the client's address). It
// writes nothing itself: the caller writes the first line, the summary callback the counts.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vcl {
class TDeadlineTimer;
}

class TRepeatedLines {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};

  // summary(key, count): count more lines of key came within the window that just ended.
  explicit TRepeatedLines(std::function<void(const std::string& key, int count)> summary,
                          std::chrono::milliseconds window = kWindow);
  ~TRepeatedLines();
  TRepeatedLines(const TRepeatedLines&) = delete;
  TRepeatedLines& operator=(const TRepeatedLines&) = delete;

  // One more line of key: true when the caller writes it now, false when it is counted.
  bool Note(const std::string& key);
  // A spell of key is under way: its next line would only be counted.
  bool Counting(const std::string& key) const { return spells_.count(key) != 0; }
  // Writes the counts still pending (at a stop), and forgets every spell.
  void Flush();

 private:
  struct TSpell {
    TClock::time_point Ends;
    int Count = 0;  // lines since the window began, beyond the one written
  };

  void WindowsEnded();
  void Arm();

  std::function<void(const std::string&, int)> summary_;
  std::chrono::milliseconds window_;
  std::map<std::string, TSpell> spells_;
  std::unique_ptr<vcl::TDeadlineTimer> timer_;  // due at the earliest end of a window
};
