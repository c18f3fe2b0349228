// The device line's exchanges: the query, the reply taken from the port's readiness, the
// deadline, and the guard after each. Touches the port's watch, the deadline timer and the
// time the line is quiet from.
#include "app/DeviceLine.h"

#include <algorithm>
#include <utility>

#include "platform/vcl/DeadlineTimer.h"
#include "platform/vcl/EventSource.h"

namespace {

constexpr int kGuardCharacters = 2;
constexpr std::uint32_t kReadPiece = 64;  // a reply is one byte; the rest is stray

}  // namespace

TDeviceLine::TDeviceLine(TKestrionInterface& device, TFailed failed)
    : device_(device),
      failed_(std::move(failed)),
      deadline_(std::make_unique<vcl::TDeadlineTimer>([this] { Expired(); })) {}

TDeviceLine::~TDeviceLine() = default;

void TDeviceLine::Attach() {
  Detach();
  watch_ = std::make_unique<vcl::TDescriptorWatch>(device_.ReadinessDescriptor(),
                                                   [this] { Readable(); });
}

void TDeviceLine::Detach() {
  // Its own callback may be what detaches it.
  vcl::TDescriptorWatch::Dispose(std::move(watch_));
  if (deadline_) deadline_->Cancel();
  replied_ = nullptr;
}

void TDeviceLine::Exchange(std::uint8_t command, std::chrono::milliseconds timeout,
                           TReplied replied) {
  // A byte that came after the last guard and before this query is no reply to it.
  device_.DiscardInput();
  device_.WriteByte(command);
  replied_ = std::move(replied);
  deadline_->FireAt(TClock::now() + timeout);
}

TDeviceLine::TClock::time_point TDeviceLine::FreeAt() const {
  if (!paced_) return TClock::time_point{};
  return std::max(device_.LineFreeAt(), quietUntil_);
}

void TDeviceLine::QuietFromNow() {
  quietUntil_ = TClock::now() + kGuardCharacters * device_.CharacterTime();
}

void TDeviceLine::Readable() {
  std::uint8_t bytes[kReadPiece];
  std::uint32_t count = 0;
  try {
    count = device_.ReadAvailable(bytes, kReadPiece);
  } catch (const vcl::Exception& e) {
    Detach();
    failed_(e);
    return;
  }
  if (count == 0) return;
  QuietFromNow();
  if (!replied_) return;  // stray: no query waits for it
  deadline_->Cancel();
  TReplied replied = std::exchange(replied_, nullptr);
  replied(bytes[0]);  // any bytes after the first are stray
}

void TDeviceLine::Expired() {
  if (!replied_) return;
  QuietFromNow();
  TReplied replied = std::exchange(replied_, nullptr);
  replied(std::nullopt);
}
