// The open-protocol bridges of the server, which start and stop with it, and the one path of
// every switch, a TCP client's command or a bridge's. Touches Bridges, StartedBridges and,
// through SwitchOutputLines, Device's outputs.
#include <algorithm>
#include <string>

#include "app/Server.h"
#include "app/Texts.h"

namespace {

constexpr const char* kLineOn = "Ein";
constexpr const char* kLineOff = "Aus";

// The lines of mask take their values; the others keep theirs. Nothing is written yet.
void SetOutputLines(TKestrionInterface& device, std::uint8_t mask, std::uint8_t values) {
  for (int line = 0; line < 8; ++line) {
    if (mask & (1u << line)) device.SetOutputLine(line, (values >> line) & 1);
  }
}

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

void TKestrionServer::AddBridge(std::unique_ptr<TBridge> bridge) {
  if (ServerRunning) RaiseError(texts::kBridgeWhileRunning);
  Bridges.push_back(std::move(bridge));
}

void TKestrionServer::SwitchOutputs(TSwitchRequest request) {
  if (!Device || !Device->IsOpen() || DeviceAway) {
    if (request.RefusalLogged) RefuseWhileAway(request.Peer);
    if (request.Done) request.Done(false);
    return;
  }
  // A wish waits for the line's turn, merged with the others that wait there.
  Wishes.push_back(std::move(request));
  GiveLineTurn();
}

void TKestrionServer::WriteWishes() {
  std::vector<TSwitchRequest> wishes = std::move(Wishes);
  Wishes.clear();
  const std::uint8_t before = Device->Outputs();
  // The last value of each line wins; a line nobody named keeps its value.
  for (const TSwitchRequest& wish : wishes) SetOutputLines(*Device, wish.Mask, wish.Values);
  try {
    Device->WriteOutputs();
  } catch (const vcl::Exception& e) {
    if (dynamic_cast<const EWriteHungUp*>(&e) != nullptr) {
      DeviceWentAway();
      for (const TSwitchRequest& wish : wishes) {
        if (wish.RefusalLogged) RefuseWhileAway(wish.Peer);
      }
    } else {
      ReportFailure(e);
    }
    for (TSwitchRequest& wish : wishes) {
      if (wish.Done) wish.Done(false);
    }
    return;
  }
  for (const TSwitchRequest& wish : wishes) ++Counted.Switches[wish.Protocol];
  // A quiet wish that found its lines as it wanted them changed nothing: no line of its own,
  // and no record unless another wish asks for one.
  const auto heard = [before](const TSwitchRequest& wish) {
    return !wish.QuietWhenUnchanged || ((before ^ wish.Values) & wish.Mask) != 0;
  };
  const bool recorded = std::any_of(wishes.begin(), wishes.end(), heard);
  // One record for the one write; the faces hear of it all the same when a record cannot be
  // built.
  if (recorded) {
    try {
      SendStateToReaders();
    } catch (const vcl::Exception& e) {
      ReportFailure(e);
    }
  }
  AnnounceState();
  for (const TSwitchRequest& wish : wishes) {
    if (heard(wish)) {
      AddMessage(wish.Peer + SwitchSentenceEnd(wish.Mask, wish.Values), TSeverity::Info);
    }
  }
  Sending.emplace_back(Line->FreeAt(), std::move(wishes));
}

bool TKestrionServer::SwitchOutputLines(std::uint8_t mask, std::uint8_t values,
                                        const std::function<std::string()>& peer) {
  SetOutputLines(*Device, mask, values);
  if (!WriteSwitchedOutputs(peer)) return false;
  // The records go out first, so that no reader waits for the faces; the faces hear of the
  // switch all the same, also when a record cannot be built.
  try {
    SendStateToReaders();
  } catch (...) {
    AnnounceState();
    throw;
  }
  AnnounceState();
  AddMessage(peer() + SwitchSentenceEnd(mask, values), TSeverity::Info);
  return true;
}

void TKestrionServer::StartBridges() {
  try {
    for (; StartedBridges < Bridges.size(); ++StartedBridges) Bridges[StartedBridges]->Start(*this);
  } catch (...) {
    StopBridges();
    throw;
  }
}

void TKestrionServer::StopBridges() {
  while (StartedBridges > 0) Bridges[--StartedBridges]->Stop();
}
