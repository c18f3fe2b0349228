// Every log line also on standard output, as it is logged: one line each, UTF-8, written at
// once, behind an ISO 8601 local time stamp, or where standard output is the journal behind
// its severity as sd-daemon(3)'s "<N>" prefix, since the journal stamps lines itself. Never
// cuts the log as the window's memo does.
#pragma once

#include <chrono>
#include <string>

#include "app/ServerEvents.h"

namespace service {

class TStdoutLog {
 public:
  // Decides once whether standard output is the journal ($JOURNAL_STREAM names its device
  // and inode).
  TStdoutLog();

  void Write(const TLogLine& line) const;

  // "2026-03-01T14:05:09.042+01:00": local time with its offset from UTC.
  static std::string TimeStamp(std::chrono::system_clock::time_point when);

 private:
  bool toJournal_ = false;
};

// A start error on standard error: "<3>" before it where standard error is the journal.
void WriteStartError(const std::string& line);

}  // namespace service
