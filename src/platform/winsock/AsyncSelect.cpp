// WSAAsyncSelect and the engine behind it: what epoll reports becomes one window message per
// event, under the WinSock re-enabling rules. Touches the entries' notification flags, the
// epoll set, its watch by the event loop, the wake-up under way, and the accept retry timer.
#include "platform/winsock/AsyncSelect.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/net/EventMux.h"
#include "platform/vcl/EventSource.h"
#include "platform/vcl/Timer.h"
#include "platform/winsock/WinSockErrors.h"

namespace winsock {

namespace detail {

namespace {

using net::TEventMux;

constexpr long kSupportedEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;
constexpr std::uint32_t kAcceptRetryMs = 1000;

// A notification found by a wake-up, not yet handed to its window.
struct TNote {
  SOCKET Socket;
  vcl::HWND Window;
  vcl::UINT Msg;
  long Event;
  int Error;
};

// What one wake-up found.
struct TWakeUp {
  std::vector<TNote> Found;         // in the order found
  std::optional<SOCKET> Unsettled;  // the first ready socket while it is the only one
  bool Several = false;             // more than one socket was ready
};

// Lives from StartNotifications to StopNotifications.
struct TEngine {
  TEventMux Mux;
  std::unique_ptr<vcl::TDescriptorWatch> Watch;
  std::unique_ptr<vcl::TTimer> AcceptRetry;      // runs while DeferredListeners is not empty
  std::unordered_set<SOCKET> DeferredListeners;  // listeners whose FD_ACCEPT waits
  TWakeUp* Current = nullptr;                    // while a wake-up takes what the set reports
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

// Hands a notification to its window: posted, or delivered at once where the event loop is
// ready to take it. A window that no longer exists takes nothing; the notification counts as
// given anyway.
void Hand(const TNote& note, bool atOnce) {
  const auto give = atOnce ? vcl::DeliverMessage : vcl::PostMessage;
  give(note.Window, note.Msg, note.Socket,
       vcl::MakeLParam(static_cast<std::uint16_t>(note.Event),
                       static_cast<std::uint16_t>(note.Error)),
       [s = note.Socket, event = note.Event] { return StillWanted(s, event); });
}

void Post(SOCKET s, const TSocketEntry& entry, long event, int error = 0) {
  const TNote note{s, entry.Window, entry.Msg, event, error};
  if (TWakeUp* wakeUp = Engine().Current) {
    wakeUp->Found.push_back(note);
  } else {
    Hand(note, false);
  }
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

// After a sign of the end: the WSA code of how the peer ended (0 for an orderly end), or
// nothing while data still comes first. A peek tells data from an orderly end from a reset.
std::optional<int> EndOf(const TSocketEntry& entry) {
  char byte = 0;
  const ssize_t peeked = ::recv(entry.Fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) return 0;
  if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return WSAErrorFromErrno(errno);
  }
  return std::nullopt;
}

// Something to read, or the end. Without a sign of the end the readiness can only be data,
// and the peek is spared. A spare FD_READ finds 0 bytes, which is harmless, and keeps a
// level-triggered readiness from being reported again and again.
void OnReadable(SOCKET s, TSocketEntry& entry, unsigned ready) {
  if (ready & (TEventMux::kPeerEnded | TEventMux::kHungUp)) {
    if (const std::optional<int> end = EndOf(entry)) return EndFound(s, entry, *end);
  }
  entry.ReadEnabled = false;
  Post(s, entry, FD_READ);
}

void OnConnectedReady(SOCKET s, TSocketEntry& entry, unsigned ready) {
  if (ready & TEventMux::kHungUp) entry.HungUp = true;
  const bool watchedRead = entry.Interest & (TEventMux::kReadable | TEventMux::kPeerEnded);
  const bool endOrData =
      ready & (TEventMux::kReadable | TEventMux::kPeerEnded | TEventMux::kHungUp);
  if (watchedRead && endOrData && !entry.EndSeen) {
    if (entry.Events & FD_READ) {
      // While an FD_READ is outstanding its watch may not be settled yet: nothing to give.
      if (entry.ReadEnabled) OnReadable(s, entry, ready);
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

// Brings a socket's watch in line with its flags; should the set refuse the change, the
// descriptor goes out entirely rather than spin.
void Settle(SOCKET s) {
  TSocketEntry* entry = Sockets().Find(s);
  if (entry != nullptr && !UpdateInterest(s, *entry)) ForgetSocket(*entry);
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
  // Every readiness handled above changed a flag that takes it out of the interest. A socket
  // ready alone is settled after its handler ran, which usually enables again what the
  // readiness disabled (a recv after FD_READ): its watch then need not change at all. The set
  // may report it once more meanwhile; the flags make that a no-op.
  TWakeUp* wakeUp = Engine().Current;
  if (wakeUp != nullptr && !wakeUp->Several) {
    if (!wakeUp->Unsettled) {
      wakeUp->Unsettled = s;
      return;
    }
    wakeUp->Several = true;
    Settle(*std::exchange(wakeUp->Unsettled, std::nullopt));
  }
  Settle(s);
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

// The event loop found the epoll set readable. A single notification, the usual case of a
// quiet server, is delivered right here: posting it would cost a pass of the loop before its
// handler runs. Several are posted in the order found, as the handlers may post in turn.
void WakeUp() {
  ++wakeUps;
  TEngine& engine = Engine();
  TWakeUp wakeUp;
  engine.Current = &wakeUp;
  engine.Mux.Dispatch(OnReady);
  engine.Current = nullptr;
  // A handler may close the socket, or even stop the notifications (the watch that runs
  // this goes then, which its notifier allows): only the socket table is asked afterwards.
  for (const TNote& note : wakeUp.Found) Hand(note, wakeUp.Found.size() == 1);
  if (wakeUp.Unsettled) Settle(*wakeUp.Unsettled);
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
