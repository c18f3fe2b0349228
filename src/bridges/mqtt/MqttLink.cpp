// The hand-over between the event loop and the MQTT network thread: one mutex over two queues,
// and an eventfd that wakes the network thread's poll. Touches only its own fields.
#include "bridges/mqtt/MqttLink.h"

#include <cstdint>
#include <stdexcept>

#include <sys/eventfd.h>
#include <unistd.h>

// Passes states and the stop request one way and events the other, all under one mutex. Each
// direction has its own wake-up: the eventfd for the network thread, notify_ for the event loop.
// Both queues are emptied whole by their reader, and a full event queue makes TakeEvents wake the
// network thread as well.
TMqttLink::TMqttLink() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wakeFd_ < 0) throw std::runtime_error("eventfd");
}

TMqttLink::~TMqttLink() { ::close(wakeFd_); }

void TMqttLink::Attach(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

// Post calls notify_ under this mutex, so taking it here waits out a call in progress.
void TMqttLink::Detach() {
  std::lock_guard lock(mutex_);
  notify_ = nullptr;
}

void TMqttLink::PushState(const TDeviceState& state) {
  {
    std::lock_guard lock(mutex_);
    if (states_.size() >= kStateBacklog) states_.pop_front();
    states_.push_back(state);
  }
  Wake();
}

void TMqttLink::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  Wake();
}

std::deque<TMqttEvent> TMqttLink::TakeEvents() {
  std::deque<TMqttEvent> taken;
  bool wasBackedUp = false;
  {
    std::lock_guard lock(mutex_);
    // Must be read before the swap, which leaves events_ empty.
    wasBackedUp = events_.size() >= kEventBacklog;
    taken.swap(events_);
  }
  if (wasBackedUp) Wake();  // the network thread reads again
  return taken;
}

bool TMqttLink::WaitFinished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return finishedChanged_.wait_for(lock, timeout, [this] { return finished_; });
}

void TMqttLink::ClearWake() {
  std::uint64_t count = 0;
  // The first read resets the counter to zero; the next fails at once because the descriptor is
  // non-blocking, and ends the loop.
  while (::read(wakeFd_, &count, sizeof count) > 0) {
  }
}

bool TMqttLink::StopRequested() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

std::vector<TDeviceState> TMqttLink::TakeStates() {
  std::lock_guard lock(mutex_);
  std::vector<TDeviceState> taken(states_.begin(), states_.end());
  states_.clear();
  return taken;
}

void TMqttLink::Post(TMqttEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  // Only the step from empty to one event notifies; later ones are covered by that wake-up, since
  // TakeEvents takes them all.
  if (events_.size() == 1 && notify_) notify_();
}

bool TMqttLink::EventsBackedUp() const {
  std::lock_guard lock(mutex_);
  return events_.size() >= kEventBacklog;
}

void TMqttLink::MarkFinished() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    notify_ = nullptr;
  }
  finishedChanged_.notify_all();
}

void TMqttLink::Wake() {
  // The write can find the counter full, but then the descriptor is readable already, so the
  // result does not matter.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}
