// The stand-in's table of sockets: our handle numbers, each mapped to its descriptor, its
// connection state and what WSAAsyncSelect asked for. Touches the table and the start-up count.
//
// Include this before any system socket header: the k* copies of the Windows constants below
// stay usable where the C library's macros (AF_INET, FIONREAD, ...) shadow the Windows names.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "platform/winsock/WinSock.h"

namespace winsock::detail {

inline constexpr int kWinAfInet = AF_INET;
inline constexpr int kWinSockStream = SOCK_STREAM;
inline constexpr int kWinIpProtoTcp = IPPROTO_TCP;
inline constexpr long kWinFionRead = FIONREAD;
inline constexpr int kWinMsgPeek = MSG_PEEK;
inline constexpr int kSockAddrInLength = sizeof(sockaddr_in);  // 16

enum class TSocketState { kUnconnected, kListening, kConnected };

// One socket of ours. The notification flags follow the re-enabling rules of WinSock: each
// event kind has at most one notification outstanding, and the call that consumes it
// (recv, accept, a send that would block) enables the next one.
struct TSocketEntry {
  int Fd = -1;  // owned; closed by closesocket or WSACleanup
  TSocketState State = TSocketState::kUnconnected;
  bool Bound = false;
  bool SendShut = false;     // shutdown(SD_SEND or SD_BOTH) succeeded
  bool ReceiveShut = false;  // shutdown(SD_RECEIVE or SD_BOTH) succeeded

  // What WSAAsyncSelect asked for; Events 0 is no notification at all.
  vcl::HWND Window = 0;
  vcl::UINT Msg = 0;
  long Events = 0;

  bool ReadEnabled = false;     // an FD_READ may be posted (cleared when one is, set by recv)
  bool AcceptEnabled = false;   // an FD_ACCEPT may be posted (cleared when one is, set by accept)
  bool AcceptDeferred = false;  // accept ran out of descriptors: wait for a close or the retry
  bool WriteDue = false;        // a send would have blocked: FD_WRITE once the socket is writable
  bool EndSeen = false;         // the peer's end (orderly or reset) was found; FD_CLOSE went out
  bool HungUp = false;          // epoll reported hang-up or error: no write readiness will come

  unsigned Interest = 0;  // what the epoll set currently watches for Fd (TEventMux bits)
};

class TSocketTable {
 public:
  int Startups() const { return startups_; }
  void SetStartups(int count) { startups_ = count; }

  // Enters fd under a new handle: handles count up from 1 and are never reused in a run,
  // not even across WSACleanup and WSAStartup.
  SOCKET Add(int fd, TSocketState state);
  // Null when s is no socket of ours. Entries keep their address until removed.
  TSocketEntry* Find(SOCKET s);
  void Remove(SOCKET s);
  std::unordered_map<SOCKET, TSocketEntry>& Entries() { return entries_; }

 private:
  int startups_ = 0;  // successful WSAStartup calls not yet matched by WSACleanup
  SOCKET lastHandle_ = 0;
  std::unordered_map<SOCKET, TSocketEntry> entries_;
};

TSocketTable& Sockets();

// The entry of s for a socket call; null after setting the last error to WSANOTINITIALISED
// (no start-up in force) or WSAENOTSOCK (no socket of ours).
TSocketEntry* EntryForCall(SOCKET s);

}  // namespace winsock::detail
