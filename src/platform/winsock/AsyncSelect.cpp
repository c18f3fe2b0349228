// WSAAsyncSelect and the engine behind it: what epoll reports becomes one posted message per
// event, under the WinSock re-enabling rules. Touches the entries' notification flags, the
// epoll set, its watch by the event loop, and the accept retry timer.
#include "platform/winsock/AsyncSelect.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <unordered_set>

#include "platform/vcl/EventSource.h"
#include "platform/vcl/Timer.h"
#include "platform/winsock/EventMux.h"
#include "platform/winsock/WinSockErrors.h"

namespace winsock {

namespace detail {

namespace {

constexpr long kSupportedEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;
constexpr std::uint32_t kAcceptRetryMs = 1000;

// Lives from StartNotifications to StopNotifications.
struct TEngine {
  TEventMux Mux;
  std::unique_ptr<vcl::TDescriptorWatch> Watch;
  std::unique_ptr<vcl::TTimer> AcceptRetry;      // runs while DeferredListeners is not empty
  std::unordered_set<SOCKET> DeferredListeners;  // listeners whose FD_ACCEPT waits
};

std::uint64_t wakeUps = 0;  // for the whole run, across start-ups

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

// Asked at delivery: the socket still exists and still wants this kind of event, so a
// message for a closed handle can never reach whoever gets a later handle.
bool StillWanted(SOCKET s, long event) {
  const TSocketEntry* entry = Sockets().Find(s);
  return entry != nullptr && (entry->Events & event) != 0;
}

void Post(SOCKET s, const TSocketEntry& entry, long event, int error = 0) {
  // A window that no longer exists takes nothing; the notification counts as given anyway.
  vcl::PostMessage(
      entry.Window, entry.Msg, s,
      vcl::MakeLParam(static_cast<std::uint16_t>(event), static_cast<std::uint16_t>(error)),
      [s, event] { return StillWanted(s, event); });
}

unsigned WantedInterest(const TSocketEntry& entry) {
  if (entry.Events == 0) return 0;
  switch (entry.State) {
    case TSocketState::kListening:
      return (entry.Events & FD_ACCEPT) && entry.AcceptEnabled && !entry.AcceptDeferred
                 ? TEventMux::kReadable
                 : 0;
    case TSocketState::kConnected: {
      unsigned wanted = 0;
      if (!entry.EndSeen) {
        // While an FD_READ is outstanding, nothing is watched for reading at all: that also
        // holds FD_CLOSE back until the data before the end has been offered.
        if (entry.Events & FD_READ) {
          if (entry.ReadEnabled) wanted |= TEventMux::kReadable | TEventMux::kPeerEnded;
        } else if (entry.Events & FD_CLOSE) {
          wanted |= TEventMux::kPeerEnded;
        }
      }
      if ((entry.Events & FD_WRITE) && entry.WriteDue && !entry.HungUp) {
        wanted |= TEventMux::kWritable;
      }
      return wanted;
    }
    case TSocketState::kUnconnected:
      break;
  }
  return 0;
}

// The peer's end was found; error is the WSA code of a reset, 0 for an orderly end.
void EndFound(SOCKET s, TSocketEntry& entry, int error) {
  entry.EndSeen = true;
  if (entry.Events & FD_CLOSE) Post(s, entry, FD_CLOSE, error);
}

int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return 0;
  return error == 0 ? 0 : WSAErrorFromErrno(error);
}

// Something to read, or the end: a peek tells data from an orderly end from a reset.
void OnReadable(SOCKET s, TSocketEntry& entry) {
  char byte = 0;
  const ssize_t peeked = ::recv(entry.Fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) return EndFound(s, entry, 0);
  if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return EndFound(s, entry, WSAErrorFromErrno(errno));
  }
  // Data, or nothing after all: a spare FD_READ finds 0 bytes, which is harmless, and keeps
  // a level-triggered readiness from being reported again and again.
  entry.ReadEnabled = false;
  Post(s, entry, FD_READ);
}

void OnConnectedReady(SOCKET s, TSocketEntry& entry, unsigned ready) {
  if (ready & TEventMux::kHungUp) entry.HungUp = true;
  const bool watchedRead = entry.Interest & (TEventMux::kReadable | TEventMux::kPeerEnded);
  const bool endOrData =
      ready & (TEventMux::kReadable | TEventMux::kPeerEnded | TEventMux::kHungUp);
  if (watchedRead && endOrData && !entry.EndSeen) {
    if ((entry.Events & FD_READ) && entry.ReadEnabled) {
      OnReadable(s, entry);
    } else if (ready & (TEventMux::kPeerEnded | TEventMux::kHungUp)) {
      EndFound(s, entry, PendingError(entry.Fd));
    }
  }
  // A hang-up also answers a send that waits: the sender learns the error from its retry.
  const bool writable = ready & (TEventMux::kWritable | TEventMux::kHungUp);
  if (writable && entry.WriteDue && (entry.Events & FD_WRITE)) {
    entry.WriteDue = false;
    Post(s, entry, FD_WRITE);
  }
}

void OnListenerReady(SOCKET s, TSocketEntry& entry, unsigned ready) {
  if (ready & TEventMux::kHungUp) {
    entry.State = TSocketState::kUnconnected;  // the system stopped listening
    return;
  }
  if ((ready & TEventMux::kReadable) && entry.AcceptEnabled && !entry.AcceptDeferred) {
    entry.AcceptEnabled = false;
    Post(s, entry, FD_ACCEPT);
  }
}

void OnReady(std::uint64_t key, unsigned ready) {
  const auto s = static_cast<SOCKET>(key);
  TSocketEntry* entry = Sockets().Find(s);
  if (entry == nullptr) return;
  if (entry->State == TSocketState::kListening) {
    OnListenerReady(s, *entry, ready);
  } else if (entry->State == TSocketState::kConnected) {
    OnConnectedReady(s, *entry, ready);
  }
  // Every readiness handled above changed a flag that takes it out of the interest; should
  // the set refuse the change, the descriptor goes out entirely rather than spin.
  if (!UpdateInterest(s, *entry)) ForgetSocket(*entry);
}

void ResumeDeferredAccepts() {
  TEngine& engine = Engine();
  engine.AcceptRetry->SetEnabled(false);
  const auto listeners = std::move(engine.DeferredListeners);
  engine.DeferredListeners.clear();
  for (const SOCKET s : listeners) {
    TSocketEntry* entry = Sockets().Find(s);
    if (entry == nullptr) continue;
    entry->AcceptDeferred = false;
    UpdateInterest(s, *entry);
  }
}

// The event loop found the epoll set readable.
void WakeUp() {
  ++wakeUps;
  Engine().Mux.Dispatch(OnReady);
}

}  // namespace

bool StartNotifications() {
  TEngine& engine = Engine();
  if (!engine.Mux.Open()) return false;
  engine.Watch = std::make_unique<vcl::TDescriptorWatch>(engine.Mux.Descriptor(), WakeUp);
  // Made now rather than when descriptors run out: nothing is allocated in that moment.
  engine.AcceptRetry = std::make_unique<vcl::TTimer>();
  engine.AcceptRetry->SetInterval(kAcceptRetryMs);
  engine.AcceptRetry->SetOnTimer([](vcl::TObject*) { ResumeDeferredAccepts(); });
  return true;
}

void StopNotifications() {
  TEngine& engine = Engine();
  engine.AcceptRetry.reset();
  engine.DeferredListeners.clear();
  engine.Watch.reset();  // before its descriptor goes
  engine.Mux.Close();
}

bool UpdateInterest(SOCKET s, TSocketEntry& entry) {
  return Engine().Mux.Watch(entry.Fd, s, entry.Interest, WantedInterest(entry));
}

void ForgetSocket(TSocketEntry& entry) { Engine().Mux.Remove(entry.Fd, entry.Interest); }

void DeferAccept(SOCKET listener, TSocketEntry& entry) {
  TEngine& engine = Engine();
  entry.AcceptDeferred = true;
  UpdateInterest(listener, entry);
  engine.DeferredListeners.insert(listener);
  engine.AcceptRetry->SetEnabled(true);
}

void DescriptorFreed() {
  if (!Engine().DeferredListeners.empty()) ResumeDeferredAccepts();
}

std::uint64_t WakeUpCount() { return wakeUps; }

}  // namespace detail

int WSAAsyncSelect(SOCKET s, vcl::HWND window, vcl::UINT msg, long events) {
  using namespace detail;
  TSocketEntry* entry = EntryForCall(s);
  if (entry == nullptr) return SOCKET_ERROR;
  if ((events & ~kSupportedEvents) != 0) return Fail(WSAEINVAL);
  entry->Window = window;
  entry->Msg = msg;
  entry->Events = events;
  // A new selection enables every event kind afresh; FD_CLOSE still comes at most once.
  entry->ReadEnabled = true;
  entry->AcceptEnabled = true;
  entry->WriteDue = false;
  if (!UpdateInterest(s, *entry)) {
    const int error = errno;
    entry->Events = 0;
    ForgetSocket(*entry);
    return FailWithErrno(error);
  }
  if (entry->State == TSocketState::kConnected && (events & FD_WRITE) && !entry->SendShut &&
      !entry->HungUp) {
    Post(s, *entry, FD_WRITE);
  }
  return 0;
}

}  // namespace winsock
