// The line's turns: one exchange or one write at a time, never a byte in the driver ahead of
// a turn. The poll's queries go first when they are due; then the faces' waiting wishes,
// merged into one write, and the TCP writers, one command each, take the line in turn. A
// writer's commands faster than the line wait in its own socket (TCP holds them back), never
// in the server's memory or the line's driver. Touches LineQueue, LineTimer, Wishes,
// WishesNext and Sending.
#include <algorithm>
#include <chrono>

#include "app/Server.h"

namespace {

using TClock = std::chrono::steady_clock;

}  // namespace

void TKestrionServer::SetLinePaced(bool paced) {
  if (Line) Line->SetPaced(paced);
}

bool TKestrionServer::MayCommandNow() const {
  return LineQueue.empty() && Wishes.empty() && !Polling() && Line && !Line->Exchanging() &&
         Line->FreeAt() <= TClock::now();
}

void TKestrionServer::WaitForLine(TClient& client) {
  if (client.WaitsForLine) return;
  client.WaitsForLine = true;
  LineQueue.push_back(client.Socket);
  GiveLineTurn();
}

void TKestrionServer::ArmLineTimer() {
  if (!Line) return;
  std::optional<TClock::time_point> due;
  const bool waiting = Polling() || !Wishes.empty() || !LineQueue.empty();
  if (waiting && !Line->Exchanging()) due = Line->FreeAt();
  if (!Sending.empty() && (!due || Sending.front().first < *due)) due = Sending.front().first;
  if (!due) {
    if (LineTimer) LineTimer->Cancel();
    return;
  }
  if (!LineTimer->Armed() || LineTimer->When() != *due) LineTimer->FireAt(*due);
}

void TKestrionServer::GiveLineTurn() {
  // Clients dropped for not reading go at the end, and the next turn is armed, however it
  // ends.
  try {
    TakeLineTurns();
  } catch (...) {
    RemoveDroppedClients();
    ArmLineTimer();
    throw;
  }
  RemoveDroppedClients();
  ArmLineTimer();
}

void TKestrionServer::TakeLineTurns() {
  ConfirmSent();
  if (!Line || !Device) return;
  // While the device is away the writers still take their turns: their commands are refused.
  if (!Device->IsOpen()) RefuseWishes();
  // A turn that finds nothing to carry out (the client left, its bytes were a spare
  // notification) passes the line on at once.
  while (!Line->Exchanging() && Line->FreeAt() <= TClock::now()) {
    if (Polling()) {
      StartTickExchange();
      return;
    }
    const bool wishes = !Wishes.empty();
    if (!wishes && LineQueue.empty()) return;
    if (wishes && (WishesNext || LineQueue.empty())) {
      WishesNext = false;
      WriteWishes();
      continue;
    }
    WishesNext = true;
    const winsock::SOCKET socket = LineQueue.front();
    LineQueue.pop_front();
    const auto found = ClientsBySocket.find(socket);
    if (found == ClientsBySocket.end() || found->second->Dropped) continue;
    found->second->WaitsForLine = false;
    ReadClientPiece(*found->second);
  }
}

void TKestrionServer::ConfirmSent(bool all) {
  const auto now = TClock::now();
  while (!Sending.empty() && (all || Sending.front().first <= now)) {
    std::vector<TSwitchRequest> sent = std::move(Sending.front().second);
    Sending.pop_front();
    for (TSwitchRequest& request : sent) {
      if (request.Done) request.Done(true);
    }
  }
}

void TKestrionServer::RefuseWishes() {
  std::vector<TSwitchRequest> refused = std::move(Wishes);
  Wishes.clear();
  for (TSwitchRequest& request : refused) {
    if (request.Done) request.Done(false);
  }
}
