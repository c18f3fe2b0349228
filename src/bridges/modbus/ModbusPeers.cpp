// Who may connect to the Modbus/TCP server and for how long: the connection limit and the one
// idle longest making room, the limit per address, the peers' lines by the rule for repeated
// lines, and their place in the host's list of peers. Touches connections_, perAddress_,
// peerLines_ and the connections' event set.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "bridges/modbus/ModbusServer.h"
#include "bridges/modbus/ModbusTexts.h"
#include "platform/net/EventMux.h"
#include "platform/net/Listener.h"

namespace {

using TClock = std::chrono::steady_clock;

// Splits a key of peerLines_ into kind and address. PeerLinesCounted cuts at the first one, so a
// kind must not contain a space.
constexpr char kKeySeparator = ' ';

std::string PeerOf(const std::string& address, std::uint16_t port) {
  return texts::kModbusPeerPrefix + address + texts::kModbusAndPort + std::to_string(port);
}

}  // namespace

// Owns the accepted socket from here on: each path closes it or hands it to AddConnection.
void TModbusServer::Accept(const net::TAccepted& accepted) {
  // Looked up, not inserted: only a connection taken counts for its address.
  const auto counted = perAddress_.find(ntohl(accepted.Address));
  // Checked before the total limit, so an address already at its own limit cannot push out
  // somebody else's connection. With a limit of 8, the ninth connection is turned away.
  if (counted != perAddress_.end() && counted->second >= options_.PerAddressLimit) {
    ::close(accepted.Socket);
    PeerLine(kClosedKind, accepted.AddressText,
             PeerOf(accepted.AddressText, accepted.Port) + texts::kModbusPerAddress +
                 std::to_string(options_.PerAddressLimit) + texts::kModbusPerAddressEnd,
             TSeverity::Warning);
    return;
  }
  if (connections_.size() >= kConnectionLimit && !MakeRoom(accepted)) {
    ::close(accepted.Socket);
    // The flag keeps a run of refusals to one message; the next connection taken clears it.
    if (!std::exchange(limitReported_, true)) {
      host_->AddMessage(texts::kModbusConnectionLimitPrefix + std::to_string(kConnectionLimit) +
                            texts::kModbusConnectionLimitSuffix,
                        TSeverity::Warning);
    }
    return;
  }
  limitReported_ = false;
  AddConnection(accepted);
}

// Frees at most one place, and returns false when no connection has been idle long enough to lose
// its own.
bool TModbusServer::MakeRoom(const net::TAccepted& accepted) {
  const auto now = TClock::now();
  TConnection* longest = nullptr;
  TClock::duration longestIdle{};
  for (const auto& [key, connection] : connections_) {
    const TClock::duration idle = IdleFor(*connection, now);
    if (longest == nullptr || idle > longestIdle) {
      longest = connection.get();
      longestIdle = idle;
    }
  }
  // With an idle time-out of 60 s the second term is 30 s, and the longer of the two counts. With
  // 0, kIdleBeforeReplaced alone decides.
  const auto needed = std::max<TClock::duration>(kIdleBeforeReplaced,
                                                 std::chrono::seconds(options_.IdleTimeoutS) / 2);
  if (longest == nullptr || longestIdle < needed) return false;
  // The message reads the peer's name, so it must come before Forget destroys the connection.
  host_->AddMessage(
      texts::kModbusReplacedPrefix + longest->Peer + texts::kModbusReplacedIdle +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(longestIdle).count()) +
          texts::kModbusReplacedFor + accepted.AddressText + texts::kModbusAndPort +
          std::to_string(accepted.Port) + ".",
      TSeverity::Warning);
  Forget(*longest);
  return true;
}

void TModbusServer::AddConnection(const net::TAccepted& accepted) {
  auto connection = std::make_unique<TConnection>();
  connection->Key = nextKey_++;
  connection->Socket = accepted.Socket;
  connection->Address = ntohl(accepted.Address);
  connection->AddressText = accepted.AddressText;
  connection->Port = std::to_string(accepted.Port);
  connection->Peer = PeerOf(accepted.AddressText, accepted.Port);
  connection->LastHeard = TClock::now();
  connection->MayWrite =
      options_.Writable &&
      (options_.WriteAllow.empty() ||
       std::any_of(options_.WriteAllow.begin(), options_.WriteAllow.end(),
                   [&](const TIpv4Block& block) { return block.Contains(connection->Address); }));
  // Comes before the counting and the host's list, so a failure leaves only the socket to undo.
  if (!connectionSet_->Watch(connection->Socket, connection->Key, connection->Interest,
                             net::TEventMux::kReadable)) {
    ::close(connection->Socket);
    return;
  }
  ++perAddress_[connection->Address];
  connection->PeerId =
      host_->PeerCame(TPeer{kProtocol, accepted.AddressText, accepted.Port, connection->MayWrite});
  PeerLine(kConnectedKind, connection->AddressText, connection->Peer + texts::kModbusConnected,
           TSeverity::Info);
  // The map takes over the pointer, but the object stays where it is on the heap, so this
  // reference remains valid.
  TConnection& added = *connection;
  connections_.emplace(added.Key, std::move(connection));
  // Its idle time-out may be the earliest deadline: the others may all wait for the device.
  if (options_.IdleTimeoutS > 0) ArmDeadlineTimer();
}

// An empty reason means the peer went away by itself. The connection is destroyed on return, so
// callers must not touch it again.
void TModbusServer::Close(TConnection& connection, const std::string& reason) {
  if (reason.empty()) {
    PeerLine(kEndedKind, connection.AddressText,
             texts::kModbusConnectionPrefix + connection.AddressText + texts::kModbusAndPort +
                 connection.Port + texts::kModbusConnectionEnded,
             TSeverity::Info);
  } else {
    PeerLine(kClosedKind, connection.AddressText, connection.Peer + reason, TSeverity::Warning);
  }
  Forget(connection);
}

void TModbusServer::Forget(TConnection& connection) {
  // Removed while the descriptor is still open; once closed, its number can be given to another
  // socket.
  connectionSet_->Remove(connection.Socket, connection.Interest);
  ::close(connection.Socket);
  // Erased at zero, so the map holds only addresses with open connections.
  if (--perAddress_[connection.Address] == 0) perAddress_.erase(connection.Address);
  host_->PeerWent(connection.PeerId);
  connections_.erase(connection.Key);
}

// A partly received request or a write awaiting the device counts as no idle time, which keeps
// such a connection from the idle time-out.
TClock::duration TModbusServer::IdleFor(const TConnection& connection,
                                        TClock::time_point now) const {
  if (connection.Size > 0 || !connection.PendingWrite.empty()) return {};
  return now - connection.LastHeard;
}

void TModbusServer::PeerLine(const char* kind, const std::string& address, const std::string& line,
                             TSeverity severity) {
  // The key leaves out the port, so a peer that reconnects from a new port each time still counts
  // as a repeat.
  if (peerLines_->Note(kind + std::string(1, kKeySeparator) + address)) {
    host_->AddMessage(line, severity);
  }
}

void TModbusServer::PeerLinesCounted(const std::string& key, int count) {
  const std::size_t separator = key.find(kKeySeparator);
  const std::string kind = key.substr(0, separator);
  const std::string address = key.substr(separator + 1);
  const std::string number = std::to_string(count);
  const std::string peer = texts::kModbusPeerPrefix + address;
  // A kind without a branch here would have its count dropped silently.
  if (kind == kConnectedKind) {
    host_->AddMessage(
        peer + texts::kModbusConnectedCount + number + texts::kModbusConnectedCountEnd,
        TSeverity::Info);
  } else if (kind == kEndedKind) {
    host_->AddMessage(peer + texts::kModbusEndedCount + number + texts::kModbusEndedCountEnd,
                      TSeverity::Info);
  } else if (kind == kClosedKind) {
    // Counts connections refused by the per-address limit together with those closed for a reason,
    // as both use this kind.
    host_->AddMessage(texts::kModbusClosedCount + number + texts::kModbusClosedCountOf + address +
                          texts::kModbusClosedCountEnd,
                      TSeverity::Warning);
  } else if (kind == kRefusedKind) {
    host_->AddMessage(peer + texts::kModbusRefusedCount + number + texts::kModbusRefusedCountEnd,
                      TSeverity::Warning);
  }
}
