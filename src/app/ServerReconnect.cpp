// The device away and back: a line that hung up is closed and opened again at every tick
// until the device is there; the service's once-only lines for a silent device and its
// reconnect after a long silence. Touches DeviceAway, SilentTicks, PollAnswered and Device.
#include <string>
#include <utility>

#include "app/Server.h"
#include "app/Texts.h"

void TKestrionServer::DeviceWentAway() {
  ++Counted.AwaySpells;
  MarkDeviceAway();
  AddMessage(texts::kDeviceAway, TSeverity::Warning);
}

void TKestrionServer::MarkDeviceAway() {
  Device->ReleasePort();
  DeviceAway = true;
  PollAnswered = false;
  SilentTicks = 0;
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
  DeviceAway = false;
  ++Counted.Reconnects;
  PollFromFirstReads();
  AddMessage(texts::kDeviceBack, TSeverity::Notice);
  // The outputs are off now; every reader learns it, those that logged in meanwhile first.
  if (ServerRunning) {
    SendStateToReaders();
    RemoveDroppedClients();
  }
  return true;
}

void TKestrionServer::PollFromFirstReads() {
  PollAnswered = true;
  SilentTicks = 0;
  LastInputs = Device->Inputs();
  LastAnalogA = Device->AnalogInput(0);
  LastAnalogB = Device->AnalogInput(1);
  AnnounceState();
}

bool TKestrionServer::ReportSilentTick() {
  ++SilentTicks;
  return !ServiceMode || SilentTicks == 1;
}

bool TKestrionServer::DeviceAnsweredAgain() {
  const int silentTicks = std::exchange(SilentTicks, 0);
  if (!ServiceMode || silentTicks == 0) return false;
  AddMessage(texts::kDeviceAnswersAgain, TSeverity::Notice);
  if (silentTicks < kSilentTicksBeforeReconnect) return false;
  // The device may have restarted, and its outputs with it: the connect sequence sets them
  // to a known state again.
  Device->ReleasePort();
  std::string failure;
  if (BringDeviceBack(failure)) return true;
  // Silent again within the handshake: away until it opens, as after a hang-up.
  MarkDeviceAway();
  AddMessage(failure, TSeverity::Warning);
  return true;
}

void TKestrionServer::WriteSwitchedOutputs(const std::function<std::string()>& peer) {
  try {
    Device->WriteOutputs();
  } catch (const EWriteHungUp&) {
    DeviceWentAway();
    RaiseSwitchWhileAway(peer());
  }
}

void TKestrionServer::RaiseSwitchWhileAway(const std::string& peer) {
  throw ESwitchRefused(peer + texts::kSwitchWhileAway);
}
