// The clients' byte protocol: password and login, switch commands, state records to readers.
// Touches each client's ReceiveState, Rights, Password and SendQueue, and Device's outputs.
#include <cstdint>
#include <string>

#include "app/Server.h"

namespace {

constexpr const char* kTcpProtocol = "tcp";  // for the counters
constexpr const char* kPasswordSent = " hat ein Kennwort gesendet. ";
constexpr const char* kReadWriteVerdict =
    "Es entspricht dem Kennwort für Lese- und Schreibzugriff. Dem Client wird gestattet, das "
    "Kestrion zu lesen und zu schreiben.";
constexpr const char* kReadVerdict =
    "Es entspricht dem Kennwort für Lesezugriff. Dem Client wird gestattet,das Kestrion zu "
    "lesen.";
constexpr const char* kRefusedVerdict =
    "Da es keinem der beiden eingestellten Kennwörtern entspricht, werden alle weiteren Daten "
    "vom Client ignoriert.";
constexpr const char* kStatesSentMessage =
    "Den Clients mit dem Recht für Lesezugriffe werden die veränderten Zustände der Ein- und "
    "Ausgabeleitungen gesendet.";

// The rights byte a client gets is one less than its Rights.
static_assert(TClient::kRightsNone - 1 == protocol::kRightsNone);
static_assert(TClient::kRightsRead - 1 == protocol::kRightsRead);
static_assert(TClient::kRightsReadWrite - 1 == protocol::kRightsReadWrite);
static_assert(TBridgeHost::kRefused == TClient::kRightsNone);

const char* VerdictOf(std::uint8_t rights) {
  switch (rights) {
    case TClient::kRightsReadWrite:
      return kReadWriteVerdict;
    case TClient::kRightsRead:
      return kReadVerdict;
    default:
      return kRefusedVerdict;
  }
}

}  // namespace

void TKestrionServer::ProcessClientData(TClient& client, const std::uint8_t* bytes,
                                        std::uint32_t count) {
  if (client.ReceiveState == TClient::kIgnoring) return;
  for (std::uint32_t i = 0; i < count && !client.Dropped; ++i) {
    const std::uint8_t byte = bytes[i];
    switch (client.ReceiveState) {
      case TClient::kCollectingPassword:
        if (byte == protocol::kPasswordEnd) {
          Login(client);
        } else if (client.Password.size() >= kPasswordLimit) {
          client.Password.clear();
          FinishLogin(client, TClient::kRightsNone);
        } else {
          client.Password += static_cast<char>(byte);
        }
        break;
      case TClient::kTakingCommands:
        SwitchOutput(client, byte);
        break;
      default:
        return;  // ignoring: the state never changes again
    }
  }
}

void TKestrionServer::Login(TClient& client) {
  FinishLogin(client, JudgePassword(client.Password));
}

std::uint8_t TKestrionServer::JudgePassword(const std::string& bytes) const {
  // The read/write password wins where both are the same.
  if (ReadWritePassword == bytes) return TClient::kRightsReadWrite;
  if (ReadPassword == bytes) return TClient::kRightsRead;
  return TClient::kRightsNone;
}

void TKestrionServer::FinishLogin(TClient& client, std::uint8_t rights) {
  client.ReceiveState =
      rights == TClient::kRightsReadWrite ? TClient::kTakingCommands : TClient::kIgnoring;
  client.Rights = rights;
  // The rights byte is one less than Rights: 0 none, 1 read, 2 read/write.
  const auto rightsByte = static_cast<std::uint8_t>(rights - 1);
  if (!QueueForClient(client, &rightsByte, 1)) return;
  // While the device is away there is no state to send: every reader gets its record when
  // the device is back.
  if (client.IsReader() && !DeviceAway) {
    SendState(client);
    if (client.Dropped) return;
  }
  AddMessage(ClientText(client) + kPasswordSent + VerdictOf(rights), TSeverity::Info);
  AnnounceClient(TClientChange::TKind::Judged, client);
}

void TKestrionServer::SwitchOutput(TClient& client, std::uint8_t command) {
  const int line = protocol::CommandLine(command);
  const bool on = protocol::CommandSwitchesOn(command);
  const auto mask = static_cast<std::uint8_t>(1u << line);
  ++Counted.Commands[kTcpProtocol];
  if (DeviceAway) {
    RefuseWhileAway(ClientText(client));
    return;
  }
  if (SwitchOutputLines(mask, on ? mask : 0, [&client] { return ClientText(client); })) {
    ++Counted.Switches[kTcpProtocol];
  }
}

void TKestrionServer::SendState(TClient& client) {
  const protocol::TStateRecord record = StateRecord();
  if (QueueForClient(client, record.data(), static_cast<std::uint32_t>(record.size()))) {
    ++Counted.RecordsSent;
  }
}

void TKestrionServer::SendStateToReaders() {
  // Built once, so that a device value that is not valid fails before anything is queued.
  const protocol::TStateRecord record = StateRecord();
  bool served = false;
  const std::size_t count = Clients.size();
  for (std::size_t i = 0; i < count; ++i) {
    TClient& client = *Clients[i];
    if (client.Dropped || !client.IsReader()) continue;
    // One reader's failing socket must not keep the record from the others: its error is
    // logged as any failure would be, and it keeps the record queued for a later flush.
    try {
      if (QueueForClient(client, record.data(), static_cast<std::uint32_t>(record.size()))) {
        ++Counted.RecordsSent;
        served = true;
      }
    } catch (const vcl::Exception& e) {
      ReportFailure(e);
    }
  }
  // The window keeps its line per record; the service counts them, a line a minute.
  if (served && (!ServiceMode || StatesSentLines.Note({}))) {
    AddMessage(kStatesSentMessage, TSeverity::Info);
  }
}

protocol::TStateRecord TKestrionServer::StateRecord() const {
  return protocol::MakeStateRecord(Device->Inputs(), Device->Outputs(), Device->AnalogInput(0),
                                   Device->AnalogInput(1));
}

bool TKestrionServer::QueueForClient(TClient& client, const std::uint8_t* bytes,
                                     std::uint32_t count) {
  if (client.Dropped) return false;
  if (client.SendQueue.Size() + count > kSendQueueLimit) {
    DropClient(client);
    return false;
  }
  client.SendQueue.Append(bytes, count);
  FlushClient(client);
  return !client.Dropped;
}

std::string TKestrionServer::PeerText(const TClient& client) {
  return "mit der IP " + client.AddressText() + " und dem Port " + client.PortText();
}

std::string TKestrionServer::ClientText(const TClient& client) {
  return "Der Client " + PeerText(client);
}
