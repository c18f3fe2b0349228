// TDeviceLine: the device's exchanges as steps on the event loop, and the line's quiet after
// each of them. A query goes out; its reply is the first byte that arrives before its
// deadline, taken when the port reports it readable; in between the thread serves everything
// else. After a reply, and after a query that went unanswered, the line must be quiet for a
// guard of two characters before the next command: a byte that arrives meanwhile (the rest of
// a garbled reply, a reply that came too late) is stray and discarded, never an answer. Knows
// nothing of what a query means or whose turn it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/KestrionInterface.h"

namespace vcl {
class TDeadlineTimer;
class TDescriptorWatch;
}  // namespace vcl

class TDeviceLine {
 public:
  using TClock = std::chrono::steady_clock;
  // The reply, or nothing when none came before the deadline.
  using TReplied = std::function<void(std::optional<std::uint8_t> reply)>;
  // A read failed (the line hung up: EReadHungUp); the exchange under way is dropped.
  using TFailed = std::function<void(const vcl::Exception& e)>;

  TDeviceLine(TKestrionInterface& device, TFailed failed);
  ~TDeviceLine();
  TDeviceLine(const TDeviceLine&) = delete;
  TDeviceLine& operator=(const TDeviceLine&) = delete;

  // Watches the device's open port from now on; Detach stops before the port closes, and
  // drops an exchange under way without a word.
  void Attach();
  void Detach();
  bool Attached() const { return static_cast<bool>(watch_); }

  // Sends command; replied hears the reply or, at the deadline, nothing. Only while no
  // exchange is under way. Raises what the write raises (EWriteHungUp for a line that hung
  // up); nothing is under way then.
  void Exchange(std::uint8_t command, std::chrono::milliseconds timeout, TReplied replied);
  bool Exchanging() const { return static_cast<bool>(replied_); }

  // When the next command may go out: every byte written so far has left the line, and the
  // line has been quiet for the guard since the last reply, deadline or stray byte.
  TClock::time_point FreeAt() const;
  // Off only where the line is a simulation that takes no time: no line time, no guard.
  void SetPaced(bool paced) { paced_ = paced; }

 private:
  void Readable();
  void Expired();
  void QuietFromNow();

  TKestrionInterface& device_;
  TFailed failed_;
  std::unique_ptr<vcl::TDescriptorWatch> watch_;   // of the open port, while attached
  std::unique_ptr<vcl::TDeadlineTimer> deadline_;  // of the exchange under way, if any
  TReplied replied_;                               // of the exchange under way; empty: none
  TClock::time_point quietUntil_{};
  bool paced_ = true;
};
