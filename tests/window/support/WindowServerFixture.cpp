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
  return clients_.Connect(receiveBuffer);
}

std::unique_ptr<loopback::TLoopbackClient> TWindowServerTest::LoginClient(std::string_view password,
                                                                          std::uint8_t rights,
                                                                          int receiveBuffer) {
  return clients_.LogIn(password, rights, receiveBuffer, FirstRecord);
}

const TClient* TWindowServerTest::ServerSide(const loopback::TLoopbackClient& client) const {
  return clients_.ServerSide(client);
}

bool TWindowServerTest::WaitUntilServerRead(const loopback::TLoopbackClient& client) {
  return clients_.WaitUntilServerRead(client);
}

void TWindowServerTest::RunSocketEvent(winsock::SOCKET socket, std::uint16_t event,
                                       std::uint16_t error) {
  vcl::TMessage message{vcl::WM_USER, socket, vcl::MakeLParam(event, error)};
  Run([&] { Server->WMSocket(message); });
}

void TWindowServerTest::PostSocketEvent(winsock::SOCKET socket, std::uint16_t event) {
  ASSERT_TRUE(vcl::PostMessage(Server->Handle(), vcl::WM_USER, socket, vcl::MakeLParam(event, 0)));
}

loopback::TBytes TWindowServerTest::DeviceRecord() const {
  return loopback::TServerClients::DeviceRecord(*Device);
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
