// Windows Sockets 1.1 in asynchronous mode over POSIX sockets and one epoll set: the calls
// the server makes, with their names, structures, error codes and notification rules.
//
// Include this header before any system socket header: its constants carry the Windows
// names, which the C library defines as macros of its own.
#pragma once

#if defined(AF_INET) || defined(FIONREAD) || defined(INADDR_ANY)
#error \
    "platform/winsock/WinSock.h must come before any system socket header (sys/socket.h, netinet/in.h, ...): their macros would rewrite the Windows names declared here"
#endif

#include <cstdint>

#include "platform/vcl/Messages.h"
#include "platform/win32/Win32.h"

namespace winsock {

using SOCKET = std::uint32_t;  // our own numbers, never reused during a run
using WORD = win32::WORD;
using u_short = std::uint16_t;
using u_long = std::uint32_t;

inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int AF_INET = 2;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr std::uint32_t INADDR_ANY = 0;
inline constexpr long FIONREAD = 0x4004667F;
inline constexpr int SD_RECEIVE = 0, SD_SEND = 1, SD_BOTH = 2;
inline constexpr int MSG_PEEK = 0x2;  // recv: look at the bytes and leave them waiting

// Event codes of WSAAsyncSelect; the notification's lParam holds one in its low word and an
// error code (0 for none) in its high word.
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

// The WSA error codes (WSAGetLastError); errno values are translated into these.
inline constexpr int WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014,
                     WSAEINVAL = 10022, WSAEMFILE = 10024, WSAEWOULDBLOCK = 10035,
                     WSAEINPROGRESS = 10036, WSAEALREADY = 10037, WSAENOTSOCK = 10038,
                     WSAEDESTADDRREQ = 10039, WSAEMSGSIZE = 10040, WSAEPROTOTYPE = 10041,
                     WSAENOPROTOOPT = 10042, WSAEPROTONOSUPPORT = 10043, WSAESOCKTNOSUPPORT = 10044,
                     WSAEOPNOTSUPP = 10045, WSAEPFNOSUPPORT = 10046, WSAEAFNOSUPPORT = 10047,
                     WSAEADDRINUSE = 10048, WSAEADDRNOTAVAIL = 10049, WSAENETDOWN = 10050,
                     WSAENETUNREACH = 10051, WSAENETRESET = 10052, WSAECONNABORTED = 10053,
                     WSAECONNRESET = 10054, WSAENOBUFS = 10055, WSAEISCONN = 10056,
                     WSAENOTCONN = 10057, WSAESHUTDOWN = 10058, WSAETOOMANYREFS = 10059,
                     WSAETIMEDOUT = 10060, WSAECONNREFUSED = 10061, WSAELOOP = 10062,
                     WSAENAMETOOLONG = 10063, WSAEHOSTDOWN = 10064, WSAEHOSTUNREACH = 10065,
                     WSAENOTEMPTY = 10066, WSAEPROCLIM = 10067, WSAEUSERS = 10068,
                     WSAEDQUOT = 10069, WSAESTALE = 10070, WSAEREMOTE = 10071,
                     WSASYSNOTREADY = 10091, WSAVERNOTSUPPORTED = 10092, WSANOTINITIALISED = 10093;

struct in_addr {
  std::uint32_t s_addr;  // network byte order
};

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  std::int16_t sin_family;
  u_short sin_port;  // network byte order
  in_addr sin_addr;
  char sin_zero[8];
};

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};

inline constexpr WORD MakeWord(std::uint8_t low, std::uint8_t high) {
  return static_cast<WORD>(low | (high << 8));
}

u_short htons(u_short host);
u_short ntohs(u_short network);
std::uint32_t htonl(std::uint32_t host);
std::uint32_t ntohl(std::uint32_t network);

// Version 1.1 is supported; a request below 1.1 gives WSAVERNOTSUPPORTED. Returns the error
// code itself (not through WSAGetLastError). Also raises the soft descriptor limit to the
// hard one, so that thousands of clients fit.
int WSAStartup(WORD versionRequested, WSADATA* data);
// Closes every socket still open.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);

SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr* name, int nameLength);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* addressLength);
// flags: 0, or MSG_PEEK. Re-enables FD_READ either way.
int recv(SOCKET s, char* buffer, int length, int flags);
int send(SOCKET s, const char* buffer, int length, int flags);
int ioctlsocket(SOCKET s, long command, u_long* argument);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
// Puts s in non-blocking mode and posts msg to window for the events asked (FD_* bits).
int WSAAsyncSelect(SOCKET s, vcl::HWND window, vcl::UINT msg, long events);
// The name of a WSA code ("WSAECONNRESET"); nothing for a code that has none.
const char* WSAErrorName(int code);

// Dotted-decimal text of the address; the buffer is the calling thread's, valid until the
// next call.
char* inet_ntoa(in_addr address);

}  // namespace winsock
