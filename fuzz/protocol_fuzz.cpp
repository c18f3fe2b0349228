// protocol_fuzz: libFuzzer target for the server's client protocol. Each input is a script of
// steps for several TCP clients (pieces of their byte streams, tokens of the passwords, long
// fillers, closes, resets), device answers (input and analog values, silence, a late reply)
// and stop and start, all carried out against the real server core on an event loop without
// a window system, over real loopback sockets, with the simulated device on a pseudo-terminal.
// After every step and at the end of each input, the server is held against a model of what
// it must have done.
//
// The whole core, not a part of it: the protocol runs through the socket stand-in's
// notifications, the client list and the log's fan-out, and a fuzzer that skipped those would
// miss the faults that lie between them. One server serves the whole run; each input ends
// with all its clients gone, so the next one starts from the same place.
#include "FuzzWorld.h"  // first: it brings the WinSock names before any socket header

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ClientModel.h"
#include "FuzzConnection.h"
#include "LogTemplates.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using fuzz::Fault;
using fuzz::Guarded;
using fuzz::Hex;
using fuzz::Pump;
using fuzz::World;

constexpr int kSlots = 5;               // clients an input can hold open at once
constexpr int kCommandBudget = 24;      // switch commands per input: each takes a turn of the loop
constexpr std::size_t kFillerUnit = 8;  // a filler step sends 8 to 2048 equal bytes
constexpr auto kSettleTimeout = 5s;
constexpr auto kLateReply = fuzz::kReplyTimeout + 3ms;  // beyond the server's wait for a reply

// The fuzzer's input, read from the front; reads past its end give zeros.
class TScript {
 public:
  TScript(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::vector<std::uint8_t> Bytes(std::size_t count) {
    const std::size_t taken = std::min(count, size_ - std::min(at_, size_));
    std::vector<std::uint8_t> bytes(data_ + at_, data_ + at_ + taken);
    at_ += taken;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// One client of the input: its connection and what the server must make of its bytes.
struct TFuzzClient {
  fuzz::TFuzzConnection Connection;
  fuzz::TClientModel Model;
  bool Gone = false;     // closed, reset or half-closed by the fuzzer: no longer checked
  bool Stopped = false;  // connected when the server stopped: its sending side is shut
};

// One input's run against the server.
class TRun {
 public:
  // The world's lines, switches and drops are empty: the last input let go of them.
  explicit TRun(TScript& script) : script_(script), server_(*World->server) {
    World->device->ClearReceived();
    initialOutputs_ = World->device->Outputs();
  }

  void Steps() {
    while (!script_.AtEnd()) {
      Step(script_.Byte());
      CheckCaps();
    }
  }

  void Settle() {
    const auto deadline = TClock::now() + kSettleTimeout;
    std::string reason;
    for (;;) {
      Pump();
      reason = Unsettled();
      if (reason.empty()) break;
      if (TClock::now() > deadline) Fault("the server did not finish the input: " + reason);
    }
    // The records of the last commands went out before their log lines: they are here.
    for (auto& client : clients_) client->Connection.Receive();
  }

  void Check() {
    CheckClients();
    CheckOutputs();
    CheckSwitchers();
    CheckDeviceBytes();
    CheckLog();
  }

  // All clients close; the server must let every one of them go, and hold no descriptor more.
  void End() {
    for (auto& client : clients_) client->Connection.Close();
    const auto deadline = TClock::now() + kSettleTimeout;
    while (!server_.ClientList().empty()) {
      if (TClock::now() > deadline) {
        Fault(std::to_string(server_.ClientList().size()) +
              " clients stay listed after they closed");
      }
      Pump();
    }
    // Commands of clients that left during the input may still be on their way to the device.
    while (DeviceWrites().size() != static_cast<std::size_t>(Switches())) {
      if (TClock::now() > deadline) {
        Fault(std::to_string(Switches()) + " switches logged, " +
              std::to_string(DeviceWrites().size()) + " reached the device");
      }
      Pump();
    }
    CheckSwitchers();
    CheckLog();
    if (!server_.IsServerRunning()) fuzz::StartServer();
    const int sockets = fuzz::OpenSockets();
    if (World->sockets < 0) World->sockets = sockets;
    if (sockets != World->sockets) {
      Fault("the process holds " + std::to_string(sockets) + " sockets after an input, " +
            std::to_string(World->sockets) + " after the first:\n" + fuzz::DescriptorList());
    }
  }

 private:
  // One step of the script. Its first byte: the high four bits choose the step, the low three
  // the client (of kSlots), bit 3 a variant. 0-2, 15 and most of 7: raw bytes; 3: a password
  // token; 4: a filler; 5: turns of the event loop; 6: new device values and a poll; 70/78: a
  // silent device or a late reply; 8/9/10: close, reset, half-close; 11: read; 12: Stop;
  // 13-14: Start.
  void Step(std::uint8_t op) {
    const int slot = (op & 7) % kSlots;
    const bool flag = (op & 8) != 0;
    switch (op >> 4) {
      case 0:
      case 1:
      case 2:
      case 15:
        SendPiece(slot, flag);
        break;
      case 3:
        SendToken(slot, script_.Byte());
        break;
      case 4: {  // a filler: the same byte many times, to reach the password's cap
        const std::size_t count = (script_.Byte() + 1) * kFillerUnit;
        const std::uint8_t value = flag ? 'x' : script_.Byte();
        Send(slot, std::vector<std::uint8_t>(count, value));
        break;
      }
      case 5:
        for (int i = 0; i <= (op & 15); ++i) Pump();
        break;
      case 6: {  // the device's values change and the poll runs
        const std::vector<std::uint8_t> values = script_.Bytes(3);
        World->device->SetInputs(values.size() > 0 ? values[0] : 0);
        World->device->SetAnalog(0, values.size() > 1 ? values[1] : 0);
        World->device->SetAnalog(1, values.size() > 2 ? values[2] : 0);
        Guarded([&] { server_.TimerTimer(nullptr); });
        break;
      }
      case 7:
        // Rare, since each costs the read time-out: 70 and 78 only.
        if ((op & 7) == 0) {
          Misbehave(flag);
        } else {
          SendPiece(slot, flag);
        }
        break;
      case 8:
        if (TFuzzClient* client = Open(slot)) {
          client->Connection.Close();
          client->Gone = true;
        }
        break;
      case 9:
        if (TFuzzClient* client = Open(slot)) {
          client->Connection.CloseWithReset();
          client->Gone = true;
        }
        break;
      case 10:
        if (TFuzzClient* client = Open(slot)) {
          client->Connection.ShutdownSend();
          client->Gone = true;
        }
        break;
      case 11:
        if (TFuzzClient* client = Open(slot)) client->Connection.Receive();
        break;
      case 12:
        if (server_.IsServerRunning()) {
          Guarded([&] { server_.Stop(); });
          for (auto& client : clients_) {
            client->Stopped = true;
            // Not accepted yet: the kernel resets it with the listening socket.
            if (ServerClient(client->Connection.LocalPort()) == nullptr) client->Gone = true;
          }
        }
        break;
      default:
        if (!server_.IsServerRunning()) fuzz::StartOnce();
        break;
    }
  }

  // A piece of raw bytes, with a turn of the event loop after it when flag is set.
  void SendPiece(int slot, bool flag) {
    const std::vector<std::uint8_t> piece = script_.Bytes(1 + (script_.Byte() & 63));
    Send(slot, piece);
    if (flag) Pump();
  }

  // The client in slot, if one is open there.
  TFuzzClient* Open(int slot) {
    TFuzzClient* client = slots_[slot];
    return client != nullptr && !client->Gone ? client : nullptr;
  }

  // The client in slot, connecting a new one when there is none; none while refused.
  TFuzzClient* Connected(int slot) {
    if (TFuzzClient* client = Open(slot)) return client;
    auto client = std::make_unique<TFuzzClient>();
    if (!client->Connection.Connect(fuzz::ServerPort())) return nullptr;
    client->Model.Outputs = World->device->Outputs();
    clients_.push_back(std::move(client));
    slots_[slot] = clients_.back().get();
    return slots_[slot];
  }

  void Send(int slot, const std::vector<std::uint8_t>& bytes) {
    TFuzzClient* client = Connected(slot);
    if (client == nullptr) return;
    const std::size_t count =
        client->Model.Feed(bytes.data(), bytes.size(), World->passwords, commandBudget_);
    std::size_t sent = 0;
    const auto deadline = TClock::now() + kSettleTimeout;
    while (sent < count) {
      sent += client->Connection.SendSome(bytes.data() + sent, count - sent);
      if (sent == count) break;
      if (TClock::now() > deadline) Fault("a client's bytes are not taken for seconds");
      Pump();
    }
  }

  // A password of the fields, or one a case away from it, or none; maybe with its zero byte,
  // maybe in two pieces with a turn of the event loop between them.
  void SendToken(int slot, std::uint8_t choice) {
    std::string token;
    switch (choice & 3) {
      case 0:
        token = World->passwords.Read;
        break;
      case 1:
        token = World->passwords.ReadWrite;
        break;
      case 2:
        token = World->passwords.ReadWrite;
        token[0] = static_cast<char>(token[0] ^ 0x20);
        break;
      default:
        break;
    }
    if (choice & 4) token += '\0';
    const std::vector<std::uint8_t> bytes(token.begin(), token.end());
    const std::size_t split = (choice & 8) ? std::min<std::size_t>(choice >> 4, bytes.size()) : 0;
    if (split == 0) {
      Send(slot, bytes);
      return;
    }
    Send(slot, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + split));
    Pump();
    Send(slot, std::vector<std::uint8_t>(bytes.begin() + split, bytes.end()));
  }

  // A device that does not answer one poll, or answers its first query too late; once per
  // input, since each costs the device object's read time-out (100 ms), more than all the
  // rest of an input.
  void Misbehave(bool late) {
    if (misbehaved_) return;
    misbehaved_ = true;
    if (late) {
      World->device->DelayNextReplies(1, kLateReply);
      Guarded([&] { server_.TimerTimer(nullptr); });
    } else {
      World->device->SetSilent(true);
      Guarded([&] { server_.TimerTimer(nullptr); });
      World->device->SetSilent(false);
    }
  }

  const TClient* ServerClient(std::uint16_t port) const {
    for (const auto& client : server_.ClientList()) {
      if (client->Port == port) return client.get();
    }
    return nullptr;
  }

  void CheckCaps() const {
    for (const auto& client : server_.ClientList()) {
      if (client->Password.size() > TKestrionServer::kPasswordLimit) {
        Fault("a client's password holds " + std::to_string(client->Password.size()) + " bytes");
      }
      if (client->SendQueue.Size() > TKestrionServer::kSendQueueLimit) {
        Fault("a client's send queue holds " + std::to_string(client->SendQueue.Size()) + " bytes");
      }
    }
  }

  // Why the server is not done with the input yet; empty once it is.
  std::string Unsettled() {
    for (auto& holder : clients_) {
      TFuzzClient& client = *holder;
      if (client.Gone) continue;
      const std::uint16_t port = client.Connection.LocalPort();
      const TClient* server = ServerClient(port);
      if (server == nullptr) return "client " + std::to_string(port) + " is not listed";
      if (server->Rights != client.Model.ServerRights()) {
        return "client " + std::to_string(port) + " has rights " + std::to_string(server->Rights) +
               ", its bytes earn " + std::to_string(client.Model.ServerRights());
      }
      if (client.Model.Rights == fuzz::TRights::Pending &&
          server->Password != client.Model.Password) {
        return "client " + std::to_string(port) + " has a password of " +
               std::to_string(server->Password.size()) + " bytes collected, it sent " +
               std::to_string(client.Model.Password.size());
      }
      const int switches = World->switches.count(port) ? World->switches[port] : 0;
      if (switches != client.Model.Commands) {
        return "client " + std::to_string(port) + " sent " + std::to_string(client.Model.Commands) +
               " commands, " + std::to_string(switches) + " were logged";
      }
      if (client.Stopped) continue;
      if (server->SendQueue.Size() != 0) return "a send queue is not empty";
      // What the server sent since the last look: its records are not read anywhere else.
      client.Connection.Receive();
      const std::vector<std::uint8_t>& got = client.Connection.Received();
      if (client.Model.Rights != fuzz::TRights::Pending && got.empty()) {
        return "client " + std::to_string(port) + " has not got its rights byte";
      }
      if (client.Model.IsReader()) {
        const protocol::TStateRecord state = ServerState();
        if (got.size() < 1 + state.size() || (got.size() - 1) % state.size() != 0 ||
            !std::equal(state.begin(), state.end(), got.end() - state.size())) {
          return "client " + std::to_string(port) + " got " + Hex(got.begin(), got.end()) +
                 ", which does not end in the state the server holds, " +
                 Hex(state.begin(), state.end());
        }
      }
    }
    if (DeviceWrites().size() != static_cast<std::size_t>(Switches())) {
      return std::to_string(Switches()) + " switches logged, " +
             std::to_string(DeviceWrites().size()) + " reached the device";
    }
    return {};
  }

  static int Switches() {
    int switches = 0;
    for (const auto& [port, count] : World->switches) switches += count;
    return switches;
  }

  // The output bytes the device received in this input; a byte that is no command of the
  // device's protocol, or a client's byte on the line, is a fault.
  std::vector<std::uint8_t> DeviceWrites() const {
    std::vector<std::uint8_t> writes;
    const std::vector<std::uint8_t> received = World->device->Received();
    for (std::size_t i = 0; i < received.size(); ++i) {
      switch (received[i]) {
        case 0x40:
        case 0x3C:
        case 0x3A:
          break;
        case 0x48:
          if (i + 1 < received.size()) writes.push_back(received[++i]);
          break;
        default:
          Fault("the device received the byte " + std::to_string(received[i]) +
                ", which is none of its commands");
      }
    }
    return writes;
  }

  static protocol::TStateRecord ServerState() {
    const TKestrionInterface& device = World->server->DeviceObject();
    return protocol::MakeStateRecord(device.Inputs(), device.Outputs(), device.AnalogInput(0),
                                     device.AnalogInput(1));
  }

  // What each client got: its rights byte first, then records to readers only; the last
  // record of every reader is the state the server holds (Settle waited for it).
  void CheckClients() const {
    for (const auto& holder : clients_) {
      const TFuzzClient& client = *holder;
      if (client.Gone) continue;
      const std::string name = "client " + std::to_string(client.Connection.LocalPort());
      const std::vector<std::uint8_t>& got = client.Connection.Received();
      if (client.Model.Rights != fuzz::TRights::Pending && !got.empty() &&
          got[0] != client.Model.RightsByte()) {
        Fault(name + " got the rights byte " + std::to_string(got[0]) + ", its password earns " +
              std::to_string(client.Model.RightsByte()));
      }
      if (client.Stopped) continue;  // it has seen the end; records after the stop fail
      if (client.Connection.PeerEnded() && !World->dropped.count(client.Connection.LocalPort())) {
        Fault(name + " was disconnected by the server, with no line saying why");
      }
      switch (client.Model.Rights) {
        case fuzz::TRights::Pending:
          if (!got.empty()) Fault(name + " got bytes before its password ended");
          break;
        case fuzz::TRights::None:
          if (got.size() != 1) Fault(name + " got more than its rights byte without rights");
          break;
        default:
          break;
      }
    }
  }

  // Outputs change through read/write clients only: a line that changed was switched to its
  // new state by one of them; with a single such client, the outputs are its commands'.
  void CheckOutputs() const {
    const std::uint8_t outputs = World->device->Outputs();
    if (outputs != World->server->DeviceObject().Outputs()) {
      Fault("the device's outputs differ from the server's");
    }
    std::uint8_t switchedOn = 0, switchedOff = 0;
    std::vector<const TFuzzClient*> writers;
    for (const auto& client : clients_) {
      switchedOn |= client->Model.SwitchedOn;
      switchedOff |= client->Model.SwitchedOff;
      if (client->Model.Commands > 0) writers.push_back(client.get());
    }
    const auto turnedOn = static_cast<std::uint8_t>(outputs & ~initialOutputs_);
    const auto turnedOff = static_cast<std::uint8_t>(~outputs & initialOutputs_);
    if ((turnedOn & ~switchedOn) != 0 || (turnedOff & ~switchedOff) != 0) {
      Fault("outputs changed that no read/write client switched");
    }
    if (writers.size() == 1 && !writers[0]->Gone && writers[0]->Model.Outputs != outputs) {
      Fault("the outputs are not what the one read/write client's commands make");
    }
  }

  // Every switch line names a read/write client, and no more of them than it sent commands.
  void CheckSwitchers() const {
    for (const auto& [port, count] : World->switches) {
      const TFuzzClient* sender = nullptr;
      for (const auto& client : clients_) {
        if (client->Connection.LocalPort() == port) sender = client.get();
      }
      if (sender == nullptr || sender->Model.Rights != fuzz::TRights::ReadWrite) {
        Fault("a switch was logged for port " + std::to_string(port) +
              ", which has no read/write client");
      }
      if (count > sender->Model.Commands) Fault("more switches were logged than commands sent");
    }
  }

  // One device write per command, each changing one line at most.
  void CheckDeviceBytes() const {
    std::uint8_t previous = initialOutputs_;
    for (const std::uint8_t written : DeviceWrites()) {
      if (__builtin_popcount(static_cast<unsigned>(written ^ previous)) > 1) {
        Fault("one device write changed several output lines");
      }
      previous = written;
    }
  }

  void CheckLog() const {
    for (const std::string& line : World->lines) {
      if (line == fuzz::kInternalError) Fault("the server reported an internal error");
      if (!fuzz::IsProgramText(line)) Fault("a log line is none of the program's texts: " + line);
    }
  }

  TScript& script_;
  TKestrionServer& server_;
  std::vector<std::unique_ptr<TFuzzClient>> clients_;  // every client of the input, in order
  TFuzzClient* slots_[kSlots] = {};
  int commandBudget_ = kCommandBudget;
  bool misbehaved_ = false;
  std::uint8_t initialOutputs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TScript script(data, size);
  TRun run(script);
  run.Steps();
  run.Settle();
  run.Check();
  run.End();
  fuzz::EndInput();
  return 0;
}
