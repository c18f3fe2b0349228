// The open-protocol bridges of the server: they start and stop with it, learn every change
// of the device state, and switch outputs through the same path as a TCP client's command.
// Touches Bridges, StartedBridges and, through SwitchOutputLines, Device's outputs.
#include <string>

#include "app/Main.h"
#include "app/Texts.h"

namespace {

constexpr const char* kLineOn = "Ein";
constexpr const char* kLineOff = "Aus";

// The TCP client's " hat das Einschalten der Ausgabeleitung 3 veranlasst." for one line, else
// the lines with their new states: " hat das Schalten der Ausgabeleitungen 0 (ein) und 3 (aus)
// veranlasst."
std::string SwitchSentenceEnd(std::uint8_t mask, std::uint8_t values) {
  int count = 0;
  int single = 0;
  for (int line = 0; line < 8; ++line) {
    if (mask & (1u << line)) {
      ++count;
      single = line;
    }
  }
  if (count == 1) {
    return std::string(" hat das ") + ((values >> single) & 1 ? kLineOn : kLineOff) +
           "schalten der Ausgabeleitung " + std::to_string(single) + " veranlasst.";
  }
  std::string lines;
  int written = 0;
  for (int line = 0; line < 8; ++line) {
    if (!(mask & (1u << line))) continue;
    if (written > 0) lines += written == count - 1 ? " und " : ", ";
    lines += std::to_string(line) +
             ((values >> line) & 1 ? texts::kLineSwitchedOn : texts::kLineSwitchedOff);
    ++written;
  }
  return texts::kSeveralLinesSwitched + lines + texts::kSeveralLinesSwitchedEnd;
}

}  // namespace

void TMainForm::AddBridge(std::unique_ptr<TBridge> bridge) {
  if (ServerRunning) RaiseError(texts::kBridgeWhileRunning);
  Bridges.push_back(std::move(bridge));
}

TDeviceState TMainForm::DeviceState() const {
  TDeviceState state;
  state.Available = Device && Device->IsOpen() && PollAnswered;
  if (!state.Available) return state;
  state.Inputs = Device->Inputs();
  state.Outputs = Device->Outputs();
  state.AnalogA = Device->AnalogInput(0);
  state.AnalogB = Device->AnalogInput(1);
  return state;
}

void TMainForm::SwitchOutputs(std::uint8_t mask, std::uint8_t values, const std::string& peer) {
  try {
    SwitchOutputLines(mask, values, [&peer] { return peer; });
  } catch (const vcl::Exception& e) {
    AddMessage(e.Message());
    RemoveDroppedClients();
    throw;
  }
  RemoveDroppedClients();
}

void TMainForm::SwitchOutputLines(std::uint8_t mask, std::uint8_t values,
                                  const std::function<std::string()>& peer) {
  if (DeviceAway) RaiseSwitchWhileAway(peer());
  for (int line = 0; line < 8; ++line) {
    if (mask & (1u << line)) Device->SetOutputLine(line, (values >> line) & 1);
  }
  WriteSwitchedOutputs(peer);
  // The records go out first, so that no reader waits for the LEDs; the display shows the
  // switch all the same, also when a record cannot be built.
  try {
    SendStateToReaders();
    NotifyBridges();
  } catch (...) {
    UpdateDisplay();
    throw;
  }
  UpdateDisplay();
  AddMessage(peer() + SwitchSentenceEnd(mask, values));
}

void TMainForm::StartBridges() {
  try {
    for (; StartedBridges < Bridges.size(); ++StartedBridges) Bridges[StartedBridges]->Start(*this);
  } catch (...) {
    StopBridges();
    throw;
  }
  NotifyBridges();
}

void TMainForm::StopBridges() {
  while (StartedBridges > 0) Bridges[--StartedBridges]->Stop();
}

void TMainForm::NotifyBridges() {
  if (StartedBridges == 0) return;
  const TDeviceState state = DeviceState();
  for (std::size_t i = 0; i < StartedBridges; ++i) Bridges[i]->DeviceStateChanged(state);
}
