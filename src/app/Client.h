// TClient: the record of one connected TCP client: its socket, peer address and port, the
// bytes still due to it and its place in the login protocol. Does not close its socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/FIFO.h"
#include "platform/winsock/WinSock.h"

class TClient {
 public:
  // ReceiveState values
  static constexpr std::uint8_t kCollectingPassword = 0;
  static constexpr std::uint8_t kIgnoring = 1;
  static constexpr std::uint8_t kTakingCommands = 2;
  // Rights values
  static constexpr std::uint8_t kRightsPending = 0;
  static constexpr std::uint8_t kRightsNone = 1;
  static constexpr std::uint8_t kRightsRead = 2;
  static constexpr std::uint8_t kRightsReadWrite = 3;

  winsock::SOCKET Socket = 0;
  std::uint32_t Address = 0;  // IPv4, network byte order as the socket layer delivers it
  std::uint16_t Port = 0;     // host byte order
  TFIFO SendQueue;
  std::uint8_t ReceiveState = kCollectingPassword;
  std::uint8_t Rights = kRightsPending;
  std::string Password;  // Windows-1252 bytes received so far
  bool Dropped = false;  // closed by the server for not reading; removed after the handler
  // --- fair turns and deadlines
  std::chrono::steady_clock::time_point AcceptedAt{};  // the login deadline runs from here
  bool WaitsForLine = false;  // a writer in the server's queue for a turn on the device line

  bool IsReader() const { return Rights == kRightsRead || Rights == kRightsReadWrite; }
  std::string AddressText() const;
  std::string PortText() const;
};
