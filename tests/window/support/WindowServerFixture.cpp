// The server fixture's helpers: starting and stopping the server, connecting and logging in
// loopback clients, reading the log. Touches the fixture's window and device only.
#include "WindowServerFixture.h"

#include <algorithm>

#include <QLineEdit>

#include "platform/vcl/Application.h"
#include "protocol/WireProtocol.h"

void TWindowServerTest::SetUp() {
  Device = &AddDevice(1);
  OpenWindow();
  Run([this] { Form->ConnectButtonClick(nullptr); });
  ASSERT_TRUE(Server->DeviceObject().IsOpen()) << LogText();
  SetText("ReadPasswordEdit", kReadPassword);
  SetText("ReadWritePasswordEdit", kReadWritePassword);
}

void TWindowServerTest::Run(const std::function<void()>& handler) {
  vcl::Application->Guard(Form.get(), handler);
}

void TWindowServerTest::SetText(const char* editName, const std::string& utf8) {
  Control<QLineEdit>(editName)->setText(QString::fromStdString(utf8));
}

std::uint16_t TWindowServerTest::StartServer() {
  // Another test program may take the free port between our look and our start: try again.
  for (int attempt = 0; attempt < 5 && !Server->IsServerRunning(); ++attempt) {
    Port = loopback::FreeServerPort();
    SetText("PortEdit", std::to_string(Port));
    Run([this] { Form->StartButtonClick(nullptr); });
  }
  EXPECT_TRUE(Server->IsServerRunning()) << LogText();
  return Port;
}

void TWindowServerTest::StopServer() {
  Run([this] { Form->StopButtonClick(nullptr); });
  EXPECT_FALSE(Server->IsServerRunning()) << LogText();
}

std::unique_ptr<loopback::TLoopbackClient> TWindowServerTest::ConnectClient(int receiveBuffer) {
  auto client = std::make_unique<loopback::TLoopbackClient>();
  if (!client->Connect(Port, receiveBuffer)) {
    ADD_FAILURE() << "no connection to port " << Port;
    return nullptr;
  }
  if (!loopback::PumpUntil([&] { return ServerSide(*client) != nullptr; })) {
    ADD_FAILURE() << "the server did not list the client\n" << LogText();
    return nullptr;
  }
  return client;
}

std::unique_ptr<loopback::TLoopbackClient> TWindowServerTest::LoginClient(std::string_view password,
                                                                    std::uint8_t rights,
                                                                    int receiveBuffer) {
  auto client = ConnectClient(receiveBuffer);
  if (!client) return nullptr;
  std::string bytes(password);
  bytes += '\0';
  EXPECT_TRUE(client->Send(bytes));
  const loopback::TBytes answer = client->Read(1);
  EXPECT_EQ(answer, loopback::TBytes{rights}) << LogText();
  FirstRecord.clear();
  if (rights != protocol::kRightsNone) {
    FirstRecord = client->Read(protocol::kRecordSize);
    EXPECT_EQ(FirstRecord.size(), protocol::kRecordSize) << LogText();
  }
  return client;
}

const TClient* TWindowServerTest::ServerSide(const loopback::TLoopbackClient& client) const {
  const std::uint16_t port = client.LocalPort();
  for (const auto& entry : Server->ClientList()) {
    if (entry->Port == port) return entry.get();
  }
  return nullptr;
}

bool TWindowServerTest::WaitUntilServerRead(const loopback::TLoopbackClient& client) {
  return loopback::PumpUntil([&] {
    const TClient* serverSide = ServerSide(client);
    if (serverSide == nullptr) return false;
    winsock::u_long waiting = 0;
    return winsock::ioctlsocket(serverSide->Socket, winsock::FIONREAD, &waiting) == 0 &&
           waiting == 0;
  });
}

void TWindowServerTest::RunSocketEvent(winsock::SOCKET socket, std::uint16_t event, std::uint16_t error) {
  vcl::TMessage message{vcl::WM_USER, socket, vcl::MakeLParam(event, error)};
  Run([&] { Server->WMSocket(message); });
}

void TWindowServerTest::PostSocketEvent(winsock::SOCKET socket, std::uint16_t event) {
  ASSERT_TRUE(vcl::PostMessage(Server->Handle(), vcl::WM_USER, socket, vcl::MakeLParam(event, 0)));
}

loopback::TBytes TWindowServerTest::DeviceRecord() const {
  const protocol::TStateRecord record = protocol::MakeStateRecord(
      Device->Inputs(), Device->Outputs(), Device->Analog(0), Device->Analog(1));
  return {record.begin(), record.end()};
}

int TWindowServerTest::CountLog(const std::string& line) const {
  const auto lines = LogLines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

int TWindowServerTest::CountLogStartingWith(const std::string& prefix) const {
  const auto lines = LogLines();
  return static_cast<int>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

std::string TWindowServerTest::ClientText(const loopback::TLoopbackClient& client) {
  return "Der Client mit der IP 127.0.0.1 und dem Port " + std::to_string(client.LocalPort());
}

std::string TWindowServerTest::ConnectionText(const loopback::TLoopbackClient& client) {
  return "Die Verbindung zum Client mit der IP 127.0.0.1 und dem Port " +
         std::to_string(client.LocalPort());
}
