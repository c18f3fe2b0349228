// Every log line also on standard output, as it is logged: one line each, UTF-8, written at
// once, behind an ISO 8601 local time stamp, or bare where standard output is the journal,
// which stamps lines itself. Never cuts the log as the window's memo does.
#pragma once

#include <chrono>
#include <string>

namespace service {

class TStdoutLog {
 public:
  // Decides once whether standard output is the journal ($JOURNAL_STREAM names its device
  // and inode).
  TStdoutLog();

  void Write(const std::string& line) const;

  bool ToJournal() const { return toJournal_; }

  // "2026-03-01T14:05:09.042+01:00": local time with its offset from UTC.
  static std::string TimeStamp(std::chrono::system_clock::time_point when);

 private:
  bool toJournal_ = false;
};

}  // namespace service
