// The poll: a tick's three queries, each an exchange on the event loop that takes the line's
// next turn, and their readings, which take effect together once all three were answered.
// Touches TickStep, TickReadings, TickStarted, the Last... fields and PollAnswered.
#include <chrono>
#include <utility>

#include "app/Server.h"

namespace {

constexpr std::uint8_t kTickQueries[] = {TKestrionInterface::kReadInputsCommand,
                                         TKestrionInterface::kReadAnalogACommand,
                                         TKestrionInterface::kReadAnalogBCommand};
constexpr int kTickSteps = sizeof kTickQueries;

}  // namespace

void TKestrionServer::TimerTimer(vcl::TObject*) {
  if (DeviceAway) {
    TryDeviceBack();
    return;
  }
  // Ticks do not pile up behind a slow or silent device.
  if (Polling() || !Device->IsOpen()) return;
  if (!Line->Attached()) Line->Attach();
  TickStep = 0;
  TickStarted = std::chrono::steady_clock::now();
  GiveLineTurn();
}

void TKestrionServer::StartTickExchange() {
  try {
    Line->Exchange(kTickQueries[TickStep], Device->ReplyTimeout(),
                   [this](std::optional<std::uint8_t> reply) { TickReplied(reply); });
  } catch (const EWriteHungUp&) {
    DropTick();
    DeviceWentAway();
  } catch (const EReadHungUp&) {  // the input it discards first
    DropTick();
    DeviceWentAway();
  } catch (...) {
    DropTick();
    throw;
  }
}

void TKestrionServer::TickReplied(std::optional<std::uint8_t> reply) {
  // The next turn comes however the tick goes on, also when handling it fails.
  struct TNextTurn {
    TKestrionServer& Server;
    ~TNextTurn() { Server.GiveLineTurn(); }
  } next{*this};
  if (reply) {
    TickReadings[static_cast<std::size_t>(TickStep)] = *reply;
    if (++TickStep < kTickSteps) return;
  }
  // The tick ends here, answered in full or not.
  TickStep = -1;
  Counted.PollTicks.Observe(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - TickStarted).count());
  if (!reply) {
    TickUnanswered(ENoResponseFromInterface().Message());
    return;
  }
  Device->TakeReadings(TickReadings[0], TickReadings[1], TickReadings[2]);
  TickAnswered();
}

void TKestrionServer::TickAnswered() {
  if (DeviceAnsweredAgain()) return;
  LastAnswerTime = std::chrono::steady_clock::now();
  const bool answersAgain = !std::exchange(PollAnswered, true);
  if (Device->Inputs() == LastInputs && Device->AnalogInput(0) == LastAnalogA &&
      Device->AnalogInput(1) == LastAnalogB) {
    if (answersAgain) AnnounceState();
    return;
  }
  if (ServerRunning) {
    SendStateToReaders();
    RemoveDroppedClients();
  }
  LastInputs = Device->Inputs();
  LastAnalogA = Device->AnalogInput(0);
  LastAnalogB = Device->AnalogInput(1);
  AnnounceState();
}

void TKestrionServer::DropTick() { TickStep = -1; }

void TKestrionServer::LineFailed(const vcl::Exception& e) {
  const bool inTick = Polling();
  DropTick();
  if (dynamic_cast<const EReadHungUp*>(&e) != nullptr) {
    DeviceWentAway();
    return;
  }
  // The line stays unwatched until the next tick, so that a read that keeps failing is
  // logged once a tick, not as fast as the event loop turns.
  if (inTick && std::exchange(PollAnswered, false)) AnnounceState();
  ReportFailure(e);
  GiveLineTurn();
}
