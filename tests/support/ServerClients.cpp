// Connecting and logging in loopback clients of a server, and finding its side of them.
// Touches the server through its public methods and the clients' sockets.
#include "ServerClients.h"

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "protocol/WireProtocol.h"

namespace loopback {

// Connects clients to a server that runs on the same thread and pairs each with the server's entry
// for it. LogIn builds on Connect, which returns a client only once ServerSide finds its local
// port in the server's list. The waits for the server's side pump events, since the server could
// not act otherwise. Server and port are held by reference, so a fixture may replace either
// between calls.
std::unique_ptr<TLoopbackClient> TServerClients::Connect(int receiveBuffer) const {
  auto client = std::make_unique<TLoopbackClient>();
  if (!client->Connect(port_, receiveBuffer)) {
    ADD_FAILURE() << "no connection to port " << port_;
    return nullptr;
  }
  if (!PumpUntil([&] { return ServerSide(*client) != nullptr; })) {
    ADD_FAILURE() << "the server did not list the client\n" << logText_();
    return nullptr;
  }
  return client;
}

// Null comes only from a failed Connect. A wrong rights byte or a short record fails the test but
// still returns the client.
std::unique_ptr<TLoopbackClient> TServerClients::LogIn(std::string_view password,
                                                       std::uint8_t rights, int receiveBuffer,
                                                       TBytes& firstRecord) const {
  auto client = Connect(receiveBuffer);
  if (!client) return nullptr;
  std::string bytes(password);
  // The view's length leaves out a terminator, so it is added here: "LKW" goes out as four bytes.
  bytes += '\0';
  EXPECT_TRUE(client->Send(bytes));
  const TBytes answer = client->Read(1);
  EXPECT_EQ(answer, TBytes{rights}) << logText_();
  firstRecord.clear();
  if (rights != protocol::kRightsNone) {
    firstRecord = client->Read(protocol::kRecordSize);
    EXPECT_EQ(firstRecord.size(), protocol::kRecordSize) << logText_();
  }
  return client;
}

// The server's list owns the entry, so the pointer is good only while the client stays listed.
const TClient* TServerClients::ServerSide(const TLoopbackClient& client) const {
  const std::uint16_t port = client.LocalPort();
  for (const auto& entry : server_->ClientList()) {
    if (entry->Port == port) return entry.get();
  }
  return nullptr;
}

bool TServerClients::WaitUntilServerRead(const TLoopbackClient& client) const {
  return PumpUntil([&] {
    // Looked up anew on each pass, because pumping may let the server drop the client and its
    // entry.
    const TClient* serverSide = ServerSide(client);
    if (serverSide == nullptr) return false;
    winsock::u_long waiting = 0;
    return winsock::ioctlsocket(serverSide->Socket, winsock::FIONREAD, &waiting) == 0 &&
           waiting == 0;
  });
}

std::string TServerLines::ClientText(const TLoopbackClient& client) {
  return "Der Client mit der IP 127.0.0.1 und dem Port " + std::to_string(client.LocalPort());
}

std::string TServerLines::ConnectionText(const TLoopbackClient& client) {
  return "Die Verbindung zum Client mit der IP 127.0.0.1 und dem Port " +
         std::to_string(client.LocalPort());
}

TBytes TServerClients::DeviceRecord(const sim::TDeviceSimulator& device) {
  const protocol::TStateRecord record = protocol::MakeStateRecord(
      device.Inputs(), device.Outputs(), device.Analog(0), device.Analog(1));
  return {record.begin(), record.end()};
}

}  // namespace loopback
