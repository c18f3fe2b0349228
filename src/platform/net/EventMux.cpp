// The epoll set: add, change, remove, dispatch.
// Touches the epoll descriptor only.
#include "platform/net/EventMux.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace net {

namespace {

constexpr int kBatchSize = 1024;  // events taken per epoll_wait
constexpr int kMaxBatches = 64;   // per wake-up; the watch fires again for any rest

std::uint32_t EpollEventsOf(unsigned interest) {
  std::uint32_t events = 0;
  if (interest & TEventMux::kReadable) events |= EPOLLIN;
  if (interest & TEventMux::kWritable) events |= EPOLLOUT;
  if (interest & TEventMux::kPeerEnded) events |= EPOLLRDHUP;
  return events;
}

unsigned ReadinessOf(std::uint32_t events) {
  unsigned ready = 0;
  if (events & EPOLLIN) ready |= TEventMux::kReadable;
  if (events & EPOLLOUT) ready |= TEventMux::kWritable;
  if (events & EPOLLRDHUP) ready |= TEventMux::kPeerEnded;
  if (events & (EPOLLHUP | EPOLLERR)) ready |= TEventMux::kHungUp;
  return ready;
}

}  // namespace

bool TEventMux::Open() {
  if (epoll_ >= 0) return true;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  return epoll_ >= 0;
}

void TEventMux::Close() {
  if (epoll_ < 0) return;
  ::close(epoll_);
  epoll_ = -1;
}

bool TEventMux::Watch(int fd, std::uint64_t key, unsigned& current, unsigned wanted) {
  if (wanted == current) return true;
  if (wanted == 0) {
    Remove(fd, current);
    return true;
  }
  epoll_event event{};
  event.events = EpollEventsOf(wanted);
  event.data.u64 = key;
  const int operation = current == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (::epoll_ctl(epoll_, operation, fd, &event) < 0) return false;
  current = wanted;
  return true;
}

void TEventMux::Remove(int fd, unsigned& current) {
  if (current == 0) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  current = 0;
}

void TEventMux::Dispatch(const std::function<void(std::uint64_t, unsigned)>& onReady) {
  if (epoll_ < 0) return;
  epoll_event events[kBatchSize];
  for (int batch = 0; batch < kMaxBatches; ++batch) {
    const int count = ::epoll_wait(epoll_, events, kBatchSize, 0);
    if (count <= 0) return;  // nothing more, or EINTR: the watch fires again if needed
    for (int i = 0; i < count; ++i) onReady(events[i].data.u64, ReadinessOf(events[i].events));
    if (count < kBatchSize) return;
  }
}

}  // namespace net
