// The device away and back: a line that hung up is closed and opened again at every tick
// until the device is there; a silent device's lines, and the service's reconnect after a
// long silence; the switches refused meanwhile. Touches DeviceAway, Silent, LastAnswerTime,
// LastSilentLineAt, AwayRefusals, PollAnswered and Device.
#include <chrono>
#include <string>
#include <utility>

#include "app/Server.h"
#include "app/Texts.h"

namespace {

using TClock = std::chrono::steady_clock;

// The window's designed line per silent tick stands, as long as ticks are a second apart; a
// tick's own jitter must not drop every other one.
constexpr auto kSilentLineSlack = std::chrono::milliseconds(100);

}  // namespace

void TKestrionServer::DeviceWentAway() {
  ++Counted.AwaySpells;
  MarkDeviceAway();
  AddMessage(texts::kDeviceAway, TSeverity::Warning);
}

void TKestrionServer::MarkDeviceAway() {
  DropTick();
  Line->Detach();
  Device->ReleasePort();
  DeviceAway = true;
  PollAnswered = false;
  Silent = false;
  RefuseWishes();
  AnnounceState();
}

void TKestrionServer::TryDeviceBack() {
  // A name that maps elsewhere now (its link gone, so that COMn falls back to a built-in
  // device of the machine) does not lead to the device that went away: nothing is opened.
  if (!Device->MapsAsLastOpened()) return;
  // An attempt that fails leaves the device away without a line: it is expected every tick
  // until the device is back.
  std::string failure;
  BringDeviceBack(failure);
}

bool TKestrionServer::BringDeviceBack(std::string& failure) {
  try {
    Device->Open();
    Device->ReadInputs();
    Device->ReadAnalogInputs();
  } catch (const vcl::Exception& e) {
    Device->ReleasePort();
    failure = e.Message();
    return false;
  }
  Line->Attach();
  const bool wasAway = std::exchange(DeviceAway, false);
  ++Counted.Reconnects;
  PollFromFirstReads();
  AddMessage(texts::kDeviceBack, TSeverity::Notice);
  if (wasAway) EndAwayRefusals();
  // The outputs are off now; every reader learns it, those that logged in meanwhile first.
  if (ServerRunning) {
    SendStateToReaders();
    RemoveDroppedClients();
  }
  return true;
}

void TKestrionServer::PollFromFirstReads() {
  PollAnswered = true;
  Silent = false;
  LastAnswerTime = TClock::now();
  LastInputs = Device->Inputs();
  LastAnalogA = Device->AnalogInput(0);
  LastAnalogB = Device->AnalogInput(1);
  AnnounceState();
}

void TKestrionServer::TickUnanswered(const std::string& failure) {
  if (std::exchange(PollAnswered, false)) AnnounceState();
  const bool first = !std::exchange(Silent, true);
  if (ServiceMode) {
    if (first) AddMessage(failure, TSeverity::Warning);
    return;
  }
  const auto now = TClock::now();
  if (!first && now - LastSilentLineAt < kSilentLineInterval - kSilentLineSlack) return;
  LastSilentLineAt = now;
  AddMessage(failure, TSeverity::Warning);
}

bool TKestrionServer::DeviceAnsweredAgain() {
  if (!std::exchange(Silent, false) || !ServiceMode) return false;
  AddMessage(texts::kDeviceAnswersAgain, TSeverity::Notice);
  if (TClock::now() - LastAnswerTime < kSilenceBeforeReconnect) return false;
  // The device may have restarted, and its outputs with it: the connect sequence sets them
  // to a known state again.
  Line->Detach();
  Device->ReleasePort();
  std::string failure;
  if (BringDeviceBack(failure)) return true;
  // Silent again within the handshake: away until it opens, as after a hang-up.
  MarkDeviceAway();
  AddMessage(failure, TSeverity::Warning);
  return true;
}

void TKestrionServer::RefuseWhileAway(const std::string& peer) {
  if (AwayRefusals[peer]++ == 0) AddMessage(peer + texts::kSwitchWhileAway, TSeverity::Warning);
}

void TKestrionServer::EndAwayRefusals() {
  for (const auto& [peer, count] : AwayRefusals) {
    if (count < 2) continue;
    AddMessage(peer + texts::kSwitchesWhileAwayPrefix + std::to_string(count) +
                   texts::kSwitchesWhileAwaySuffix,
               TSeverity::Warning);
  }
  AwayRefusals.clear();
}

bool TKestrionServer::WriteSwitchedOutputs(const std::function<std::string()>& peer) {
  try {
    Device->WriteOutputs();
  } catch (const EWriteHungUp&) {
    DeviceWentAway();
    RefuseWhileAway(peer());
    return false;
  }
  return true;
}
