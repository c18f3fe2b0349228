// Fair turns on the device line: a read/write client's next command is taken from its socket
// only when the line can carry it out, one command per turn, the writers in the order they
// came to wait. Commands faster than the line wait in the writers' own sockets (TCP holds
// them back), never in the server's memory or the line's driver, and the poll, the other
// clients and the faces get their turns between them. Touches LineQueue and LineTimer.
#include <chrono>

#include "app/Server.h"

bool TKestrionServer::MayCommandNow() const {
  return LineQueue.empty() && LineFreeAt() <= std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point TKestrionServer::LineFreeAt() const {
  return LinePaced ? Device->LineFreeAt() : std::chrono::steady_clock::time_point{};
}

void TKestrionServer::WaitForLine(TClient& client) {
  if (client.WaitsForLine) return;
  if (!LineTimer) {
    try {
      LineTimer = std::make_unique<vcl::TDeadlineTimer>([this] { GiveLineTurn(); });
    } catch (...) {
      // Without a timer no turn would ever come (the notification is taken): this command
      // goes at once, unpaced, and the failure is reported.
      ReadClientPiece(client);
      throw;
    }
  }
  client.WaitsForLine = true;
  LineQueue.push_back(client.Socket);
  ArmLineTimer();
}

void TKestrionServer::ArmLineTimer() {
  if (LineQueue.empty() || !LineTimer) return;
  const auto freeAt = LineFreeAt();
  if (!LineTimer->Armed() || LineTimer->When() != freeAt) LineTimer->FireAt(freeAt);
}

void TKestrionServer::GiveLineTurn() {
  // A turn that finds nothing to carry out (the client left, its bytes were a spare
  // notification) passes the line on at once; one command ends the turns until the line is
  // free again. Clients dropped for not reading go at the end, however it ends.
  try {
    while (!LineQueue.empty() && LineFreeAt() <= std::chrono::steady_clock::now()) {
      const winsock::SOCKET socket = LineQueue.front();
      LineQueue.pop_front();
      const auto found = ClientsBySocket.find(socket);
      if (found == ClientsBySocket.end() || found->second->Dropped) continue;
      found->second->WaitsForLine = false;
      ReadClientPiece(*found->second);
    }
  } catch (...) {
    RemoveDroppedClients();
    ArmLineTimer();
    throw;
  }
  RemoveDroppedClients();
  ArmLineTimer();
}
