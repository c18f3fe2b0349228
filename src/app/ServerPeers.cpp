// Every protocol's peers in one list: the TCP clients, as the server holds them, and the
// peers the faces report (Modbus connections, the MQTT bridge's broker connection). Touches
// FacePeers and NextPeerId; announces on the Peers event.
#include <algorithm>
#include <string>

#include "app/Server.h"

namespace {

constexpr const char* kTcpProtocol = "tcp";

TPeer PeerOf(const TClientChange& change) {
  return TPeer{kTcpProtocol, winsock::inet_ntoa(winsock::in_addr{change.Address}), change.Port,
               change.Rights == TClient::kRightsReadWrite};
}

TPeerChange::TKind PeerKindOf(TClientChange::TKind kind) {
  switch (kind) {
    case TClientChange::TKind::Connected:
      return TPeerChange::TKind::Came;
    case TClientChange::TKind::Judged:
      return TPeerChange::TKind::Changed;
    default:
      return TPeerChange::TKind::Went;
  }
}

}  // namespace

std::vector<TPeer> TKestrionServer::Peers() const {
  std::vector<TPeer> peers;
  peers.reserve(Clients.size() + FacePeers.size());
  for (const auto& client : Clients) {
    // A dropped client stays in Clients until RemoveDroppedClients runs, so it must be skipped
    // here.
    if (client->Dropped) continue;
    // The kind is only a filler: PeerOf does not read it.
    peers.push_back(PeerOf(TClientChange{TClientChange::TKind::Connected, client->Address,
                                         client->Port, client->Rights}));
  }
  for (const auto& [id, peer] : FacePeers) peers.push_back(peer);
  return peers;
}

// The caller keeps the returned id for PeerWent; two peers with equal data stay separate entries.
// The peer is stored before the event, so a listener that calls Peers() finds it.
std::uint64_t TKestrionServer::PeerCame(const TPeer& peer) {
  const std::uint64_t id = NextPeerId++;
  FacePeers.emplace(id, peer);
  Announcements.Peers.Announce(TPeerChange{TPeerChange::TKind::Came, peer});
  return id;
}

// An unknown id, or one already gone, is ignored without an event. The peer is moved out first
// because the event needs it after the entry is erased.
void TKestrionServer::PeerWent(std::uint64_t id) {
  const auto found = FacePeers.find(id);
  if (found == FacePeers.end()) return;
  const TPeer peer = std::move(found->second);
  FacePeers.erase(found);
  Announcements.Peers.Announce(TPeerChange{TPeerChange::TKind::Went, peer});
}

// TCP clients are counted from Clients, without the dropped ones: three clients with one dropped
// give 2. Other protocols are counted in FacePeers, 0 if none match.
std::size_t TKestrionServer::PeerCount(const std::string& protocol) const {
  if (protocol == kTcpProtocol) {
    return static_cast<std::size_t>(std::count_if(
        Clients.begin(), Clients.end(), [](const auto& client) { return !client->Dropped; }));
  }
  return static_cast<std::size_t>(
      std::count_if(FacePeers.begin(), FacePeers.end(),
                    [&](const auto& entry) { return entry.second.Protocol == protocol; }));
}

// One change feeds both events: a client judged read/write goes out as Judged, then as Changed
// with MaySwitch true.
void TKestrionServer::AnnounceClientChange(const TClientChange& change) {
  Announcements.Clients.Announce(change);
  Announcements.Peers.Announce(TPeerChange{PeerKindOf(change.Kind), PeerOf(change)});
}
