// The TCP server's socket side: start and stop, the socket notifications (accept, read,
// write, close), flushing send queues. Touches ListenSocket, ServerRunning,
// AcceptFailureReported, Clients and their index ClientsBySocket, and (through Start and
// Stop) the passwords and the bridges.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/Server.h"

namespace {

constexpr int kFirstPort = 1024;
constexpr int kLastPort = 49151;
// Connections the kernel completes for us while the thread is busy; Linux caps it at
// net.core.somaxconn. WinSock 1.1's SOMAXCONN (5) would drop the SYNs of a burst of clients.
constexpr int kListenBacklog = 4096;
constexpr long kClientEvents = winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE;

constexpr const char* kInvalidPortMessage =
    "Es wurde keine gültige Port-Nummer (1024-49151) angegeben.";
constexpr const char* kInternalErrorMessage = "Es ist ein interner Fehler aufgetreten.";
constexpr const char* kServerStartedMessage = "Der Server wurde gestartet.";
constexpr const char* kServerStoppedMessage = "Der Server wurde angehalten.";
constexpr const char* kConnectionPrefix = "Die Verbindung zum Client ";
constexpr const char* kConnectedSuffix = " hat eine Verbindung aufgebaut.";
constexpr const char* kClosedSuffix = " wurde beendet.";
constexpr const char* kDroppedSuffix = " wurde getrennt, da er keine Daten mehr annimmt.";
constexpr const char* kSeveredInfix = " wurde getrennt: ";
constexpr const char* kSeveredEnd = ".";

// The errors that say the peer is gone for good (reset, aborted, unacknowledged too long):
// the client ends with them, once, rather than failing again with every record.
bool EndsConnection(int code) {
  return code == winsock::WSAECONNRESET || code == winsock::WSAECONNABORTED ||
         code == winsock::WSAETIMEDOUT;
}

// The number the whole text stands for: an optional sign and decimal digits, nothing else
// (no blanks); any other text, or a number beyond 32 bits, gives 0.
int PortNumberOf(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return negative ? -number : number;
}

TClientChange ChangeOf(TClientChange::TKind kind, const TClient& client) {
  return TClientChange{kind, client.Address, client.Port, client.Rights};
}

}  // namespace

int TKestrionServer::CheckedServerPort(const std::string& text) {
  const int port = PortNumberOf(text);
  if (port < kFirstPort || port > kLastPort) RaiseError(kInvalidPortMessage);
  return port;
}

void TKestrionServer::Start(const TServerStart& start) {
  const TPasswordVerdict passwords =
      CheckPasswords(start.Mode, start.Read, start.ReadWrite, WellKnownPasswords());
  if (!passwords.Accepted()) RaiseError(passwords.Refusal);
  SetPasswords(start.Read.Text, start.ReadWrite.Text);

  ListenSocket = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
  if (ListenSocket == winsock::INVALID_SOCKET) RaiseLastWinSockError();
  // A start that fails from here on leaves no listening socket behind.
  try {
    if (winsock::WSAAsyncSelect(ListenSocket, Window, vcl::WM_USER, winsock::FD_ACCEPT) ==
        winsock::SOCKET_ERROR) {
      RaiseLastWinSockError();
    }
    winsock::sockaddr_in address{};
    address.sin_family = winsock::AF_INET;
    address.sin_port = winsock::htons(static_cast<winsock::u_short>(start.Port));
    address.sin_addr.s_addr = start.ListenAddress;
    if (winsock::bind(ListenSocket, reinterpret_cast<const winsock::sockaddr*>(&address),
                      sizeof address) == winsock::SOCKET_ERROR) {
      RaiseLastWinSockError();
    }
    if (winsock::listen(ListenSocket, kListenBacklog) == winsock::SOCKET_ERROR) {
      RaiseLastWinSockError();
    }
  } catch (...) {
    winsock::closesocket(ListenSocket);
    throw;
  }
  ServerRunning = true;
  Announcements.Running.Announce(true);
  AddMessage(kServerStartedMessage, TSeverity::Notice);
  for (const std::string& warning : passwords.Warnings) AddMessage(warning, TSeverity::Warning);
  // A bridge that cannot start takes the whole start back; the started ones are stopped.
  try {
    StartBridges();
  } catch (...) {
    Stop();
    throw;
  }
}

void TKestrionServer::Stop() {
  // Every step is tried: a failing one is logged and the stop goes on, so that the server is
  // always stopped afterwards and can be started again.
  if (winsock::closesocket(ListenSocket) == winsock::SOCKET_ERROR) {
    LogWinSockError(winsock::WSAGetLastError());
  }
  const std::size_t count = Clients.size();
  for (std::size_t i = 0; i < count; ++i) {
    const TClient& client = *Clients[i];
    if (client.Dropped) continue;  // its socket is closed already
    if (winsock::shutdown(client.Socket, winsock::SD_SEND) == winsock::SOCKET_ERROR) {
      LogWinSockError(winsock::WSAGetLastError());
    }
  }
  // The faces' wishes end with the server: those written hear so, the others that they did
  // not go out.
  ConfirmSent(true);
  RefuseWishes();
  StopBridges();
  ServerRunning = false;
  Announcements.Running.Announce(false);
  AddMessage(kServerStoppedMessage, TSeverity::Notice);
}

void TKestrionServer::WMSocket(vcl::TMessage& message) {
  const auto socket = static_cast<winsock::SOCKET>(message.WParam);
  // Clients dropped for not reading go at the end of the notification, however it ends.
  try {
    switch (vcl::LoWord(message.LParam)) {
      case winsock::FD_ACCEPT:
        AcceptClient(socket);
        break;
      case winsock::FD_READ:
        ReceiveFromClient(socket);
        break;
      case winsock::FD_WRITE:
        FlushClient(FindClient(socket));
        break;
      case winsock::FD_CLOSE:
        CloseClient(socket);
        break;
      default:
        break;
    }
  } catch (...) {
    RemoveDroppedClients();
    throw;
  }
  RemoveDroppedClients();
}

void TKestrionServer::AcceptClient(winsock::SOCKET listenSocket) {
  winsock::sockaddr_in peer{};
  int peerLength = sizeof peer;
  const winsock::SOCKET socket =
      winsock::accept(listenSocket, reinterpret_cast<winsock::sockaddr*>(&peer), &peerLength);
  if (socket == winsock::INVALID_SOCKET) {
    const int code = winsock::WSAGetLastError();
    // Out of descriptors, the socket layer offers the connection again about once a second:
    // the condition is reported once, not with every retry.
    if (code == winsock::WSAEMFILE) {
      if (AcceptFailureReported) return;
      AcceptFailureReported = true;
    }
    RaiseWinSockError(code);
  }
  AcceptFailureReported = false;
  if (winsock::WSAAsyncSelect(socket, Window, vcl::WM_USER, kClientEvents) ==
      winsock::SOCKET_ERROR) {
    const int code = winsock::WSAGetLastError();
    winsock::closesocket(socket);
    RaiseWinSockError(code);
  }
  auto client = std::make_unique<TClient>();
  client->Socket = socket;
  client->Address = peer.sin_addr.s_addr;
  client->Port = winsock::ntohs(peer.sin_port);
  client->ReceiveState = TClient::kCollectingPassword;
  client->Rights = TClient::kRightsPending;
  client->AcceptedAt = std::chrono::steady_clock::now();
  TClient& added = *client;
  Clients.push_back(std::move(client));
  ClientsBySocket[socket] = &added;
  AnnounceClient(TClientChange::TKind::Connected, added);
  AddMessage(ClientText(added) + kConnectedSuffix, TSeverity::Info);
  WatchLoginDeadline(added);  // last: should it fail, the client is accepted all the same
}

void TKestrionServer::ReceiveFromClient(winsock::SOCKET socket) {
  TClient& client = FindClient(socket);
  // A writer's next command is taken only when the line can carry it out: until its turn the
  // bytes wait in its socket.
  if (client.ReceiveState == TClient::kTakingCommands && !MayCommandNow()) {
    WaitForLine(client);
    return;
  }
  ReadClientPiece(client);
}

void TKestrionServer::ReadClientPiece(TClient& client) {
  winsock::u_long waiting = 0;
  if (winsock::ioctlsocket(client.Socket, winsock::FIONREAD, &waiting) == winsock::SOCKET_ERROR) {
    RaiseLastWinSockError();
  }
  const winsock::u_long limit = client.ReceiveState == TClient::kTakingCommands ? 1 : kReadPiece;
  int wanted = static_cast<int>(std::min(waiting, limit));
  std::array<std::uint8_t, kReadPiece> buffer;
  char* target = reinterpret_cast<char*>(buffer.data());
  if (client.ReceiveState == TClient::kCollectingPassword && wanted > 0) {
    // Up to the zero byte only: what follows it is taken in the turns the rights give.
    const int peeked = winsock::recv(client.Socket, target, wanted, winsock::MSG_PEEK);
    if (peeked == winsock::SOCKET_ERROR) {
      const int code = winsock::WSAGetLastError();
      if (code != winsock::WSAEWOULDBLOCK) RaiseWinSockError(code);
      wanted = 0;
    } else {
      const auto end = std::find(buffer.begin(), buffer.begin() + peeked, protocol::kPasswordEnd);
      wanted = static_cast<int>(std::min(end - buffer.begin() + 1, std::ptrdiff_t{peeked}));
    }
  }
  int received = winsock::recv(client.Socket, target, wanted, 0);
  if (received == winsock::SOCKET_ERROR) {
    const int code = winsock::WSAGetLastError();
    if (EndsConnection(code)) {
      SeverClient(client, code);
      return;
    }
    if (code != winsock::WSAEWOULDBLOCK) RaiseWinSockError(code);
    received = 0;
  }
  ProcessClientData(client, buffer.data(), static_cast<std::uint32_t>(received));
}

void TKestrionServer::CloseClient(winsock::SOCKET socket) {
  if (winsock::closesocket(socket) == winsock::SOCKET_ERROR) RaiseLastWinSockError();
  TClient& client = FindClient(socket);
  AddMessage(kConnectionPrefix + PeerText(client) + kClosedSuffix, TSeverity::Info);
  const TClientChange gone = ChangeOf(TClientChange::TKind::Gone, client);
  RemoveClient(client);
  AnnounceClientChange(gone);
}

void TKestrionServer::FlushClient(TClient& client) {
  if (client.Dropped || client.SendQueue.Size() == 0) return;
  const int sent =
      winsock::send(client.Socket, reinterpret_cast<const char*>(client.SendQueue.Data()),
                    static_cast<int>(client.SendQueue.Size()), 0);
  if (sent == winsock::SOCKET_ERROR) {
    const int code = winsock::WSAGetLastError();
    if (code == winsock::WSAEWOULDBLOCK) return;  // the rest goes with the next FD_WRITE
    // Its commands not yet carried out go with it.
    if (EndsConnection(code)) {
      SeverClient(client, code);
      return;
    }
    RaiseWinSockError(code);
  }
  client.SendQueue.Remove(static_cast<std::uint32_t>(sent));
}

TClient& TKestrionServer::FindClient(winsock::SOCKET socket) {
  const auto found = ClientsBySocket.find(socket);
  if (found == ClientsBySocket.end()) RaiseError(kInternalErrorMessage);
  return *found->second;
}

void TKestrionServer::RemoveClient(TClient& client) {
  ClientsBySocket.erase(client.Socket);
  const auto found = std::find_if(Clients.begin(), Clients.end(),
                                  [&](const auto& entry) { return entry.get() == &client; });
  if (found != Clients.end()) Clients.erase(found);  // frees the client and its queue
}

void TKestrionServer::DropClient(TClient& client) { EndClient(client, kDroppedSuffix); }

void TKestrionServer::EndClient(TClient& client, const std::string& ending) {
  if (client.Dropped) return;
  // The client is gone either way; a failing close has nobody left to report to.
  winsock::closesocket(client.Socket);
  client.Dropped = true;
  ++DroppedClients;
  AddMessage(kConnectionPrefix + PeerText(client) + ending, TSeverity::Warning);
}

void TKestrionServer::SeverClient(TClient& client, int code) {
  EndClient(client, kSeveredInfix + WinSockErrorName(code) + kSeveredEnd);
}

void TKestrionServer::RemoveDroppedClients() {
  // Runs after every notification: without a dropped client it must not walk Clients.
  if (DroppedClients == 0) return;
  DroppedClients = 0;
  std::vector<std::unique_ptr<TClient>> gone;
  for (auto& entry : Clients) {
    if (!entry->Dropped) continue;
    ClientsBySocket.erase(entry->Socket);
    gone.push_back(std::move(entry));
  }
  std::erase(Clients, nullptr);
  for (const auto& client : gone) AnnounceClient(TClientChange::TKind::Gone, *client);
}

void TKestrionServer::AnnounceClient(TClientChange::TKind kind, const TClient& client) {
  AnnounceClientChange(ChangeOf(kind, client));
}
