// The Modbus fixture's helpers: the recording host, starting the server, clients on threads.
// Touches the fixture's host and server only.
#include "ModbusFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/vcl/Exception.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kFirstTestPort = 20000;  // below the ephemeral range of client ports
// Linux takes client ports from 32768 upwards by default, so the range ends one below.
constexpr std::uint16_t kLastTestPort = 32767;
constexpr auto kClientsTimeout = 60s;  // every call of a client ends by its response time-out
constexpr std::uint32_t kResponseTimeoutSeconds = 3;

}  // namespace

TDeviceState Answering(std::uint8_t inputs, std::uint8_t outputs, std::uint8_t analogA,
                       std::uint8_t analogB) {
  return {.Link = TDeviceLink::Connected,
          .Available = true,
          .ValidValues = 3,  // TKestrionInterface::kInputsValid | kAnalogValid
          .Inputs = inputs,
          .Outputs = outputs,
          .AnalogA = analogA,
          .AnalogB = analogB};
}

// Everything happens before the call returns, Done included. An unreachable device leaves State
// and Switches untouched and adds only the log line.
void TRecordingHost::SwitchOutputs(TSwitchRequest request) {
  if (!Reachable) {
    Log.push_back(kDeviceLost);
    if (request.Done) request.Done(false);
    return;
  }
  // Recorded as requested, before the merge, so tests see the mask and values the server really
  // sent.
  Switches.push_back({request.Mask, request.Values, request.Peer});
  // Lines outside the mask keep their state: outputs 0x3C with mask 0x01 and values 0x01 become
  // 0x3D.
  State.Outputs =
      static_cast<std::uint8_t>((State.Outputs & ~request.Mask) | (request.Values & request.Mask));
  // State is set first, so a subscriber that asks DeviceState() during the announcement gets the
  // new outputs.
  Announcements.States.Announce(State);
  Log.push_back(request.Peer + " hat geschaltet.");
  if (request.Done) request.Done(true);
}

void TRecordingHost::SetState(const TDeviceState& state) {
  State = state;
  Announcements.States.Announce(State);
}

// Ids count up from 1 and are not reused after PeerWent, so a late removal cannot hit a newer
// peer.
std::uint64_t TRecordingHost::PeerCame(const TPeer& peer) {
  Peers.emplace(nextPeer_, peer);
  return nextPeer_++;
}

std::size_t TRecordingHost::PeerCount(const std::string& protocol) const {
  // TCP clients are a number set by the test; entries in Peers are not consulted for them.
  if (protocol == "tcp") return TcpPeers;
  std::size_t count = 0;
  for (const auto& [id, peer] : Peers) count += peer.Protocol == protocol ? 1 : 0;
  return count;
}

// Compares whole lines, so a test must build the complete text, peer prefix included.
int TRecordingHost::Count(const std::string& line) const {
  return static_cast<int>(std::count(Log.begin(), Log.end(), line));
}

TModbusTest::~TModbusTest() {
  // Server is null when a test ended before StartServer, for instance by skipping.
  if (Server) Server->Stop();
}

void TModbusTest::StartServer() {
  // A port found free can be taken before Start binds it, so each attempt picks a new port and
  // builds a new server from the changed Options. Port is set only on success; the message of a
  // failed attempt goes to the host's log and so shows up in LogText().
  for (int attempt = 0; attempt < 5; ++attempt) {
    Options.Port = loopback::FreePortBetween(kFirstTestPort, kLastTestPort);
    Server = std::make_unique<TModbusServer>(Options);
    try {
      Server->Start(Host);
      Port = Options.Port;
      return;
    } catch (const vcl::Exception& e) {
      Host.Log.push_back(e.Message());
    }
  }
  ADD_FAILURE() << "the Modbus server did not start\n" << LogText();
}

void RunModbusClients(std::uint16_t port, const std::vector<TModbusClientBody>& bodies) {
  std::atomic<std::size_t> finished = 0;
  std::atomic<std::size_t> unconnected = 0;
  std::vector<std::thread> threads;
  for (const TModbusClientBody& body : bodies) {
    // The body is copied, the rest captured by reference; that holds because the threads are
    // joined before these locals go.
    threads.emplace_back([&, body] {
      modbus_t* client = modbus_new_tcp("127.0.0.1", port);
      modbus_set_response_timeout(client, kResponseTimeoutSeconds, 0);
      if (modbus_connect(client) == 0) {
        body(client);
        modbus_close(client);
      } else {
        // Only counted here; the test's own thread reports it after the join.
        ++unconnected;
      }
      modbus_free(client);
      // Counted last and on both paths, since a client that could not connect would otherwise keep
      // the wait below going until its time-out.
      ++finished;
    });
  }
  // The libmodbus calls block until the server replies, and the server is run by this thread's
  // event loop. EXPECT rather than ASSERT, because returning with unjoined threads would terminate
  // the program.
  EXPECT_TRUE(loopback::PumpUntil([&] { return finished == bodies.size(); }, kClientsTimeout));
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unconnected, 0u);
}

std::unique_ptr<loopback::TLoopbackClient> TModbusTest::ConnectRaw(int receiveBuffer,
                                                                   std::uint32_t source) {
  // Acceptance is seen as a rise above this count, so no other connection should end during the
  // wait.
  const std::size_t before = Server->ConnectionCount();
  auto client = std::make_unique<loopback::TLoopbackClient>();
  client->SetSourceAddress(source);
  if (!client->Connect(Port, receiveBuffer)) {
    ADD_FAILURE() << "no connection to port " << Port;
    return nullptr;
  }
  if (!loopback::PumpUntil([&] { return Server->ConnectionCount() > before; })) {
    ADD_FAILURE() << "the server did not accept the client\n" << LogText();
    return nullptr;
  }
  return client;
}

std::string ModbusPeerText(std::uint16_t clientPort) {
  return "Der Modbus-Client mit der IP 127.0.0.1 und dem Port " + std::to_string(clientPort);
}

std::uint16_t LocalPort(modbus_t* client) {
  // Zeroed, so that a failed getsockname yields port 0.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(modbus_get_socket(client), reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

std::string TModbusTest::LogText() const {
  std::string text;
  for (const std::string& line : Host.Log) text += line + "\n";
  return text;
}

loopback::TBytes Frame(const loopback::TBytes& pdu, std::uint16_t transaction, std::uint8_t unit) {
  // The length field counts the unit byte as well: a PDU of 5 bytes gives 6, and the frame is 12
  // bytes long.
  const auto length = static_cast<unsigned>(pdu.size() + 1);
  const unsigned id = transaction;
  loopback::TBytes frame;
  frame.reserve(7 + pdu.size());
  // Two-byte fields go high byte first: transaction 1, length 6 and unit 1 give 00 01 00 00 00 06
  // 01.
  for (const unsigned byte :
       {id >> 8u, id & 0xFFu, 0u, 0u, length >> 8u, length & 0xFFu, static_cast<unsigned>(unit)}) {
    frame.push_back(static_cast<std::uint8_t>(byte));
  }
  for (const std::uint8_t byte : pdu) frame.push_back(byte);
  return frame;
}
