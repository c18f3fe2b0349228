// The server fixture's helpers: the server set up and connected, starting and stopping it,
// connecting and logging in loopback clients, reading the log. Touches the fixture only.
#include "ServerFixture.h"

#include <algorithm>

#include "platform/vcl/Application.h"

// Runs a server against a simulated device and loopback clients, and collects its log lines for
// the tests to query. SetUp maps the device's port before the server connects to it, and sets the
// passwords that later starts reuse. Starting, stopping, polling and connecting to the device go
// through Run, so a failure ends in the server's ReportFailure instead of the test's stack; the
// helpers therefore check the server's state afterwards. Client helpers pass their work on to
// clients_.
void TServerTest::SetUp() {
  Device = &AddDevice(1);
  MakeServer();
  Connect();
  SetPasswords(kReadPassword, kReadWritePassword);
}

void TServerTest::TearDown() {
  // The server goes first, while the log subscription and the exception handler are still in
  // place, so lines it writes while closing are still collected. Both capture this fixture and
  // must be gone before it is.
  Server.reset();
  logWatch_.Cancel();
  vcl::Application->SetOnException(std::move(previousHandler_));
}

sim::TDeviceSimulator& TServerTest::AddDevice(int comNumber) {
  Devices.push_back(std::make_unique<sim::TDeviceSimulator>());
  Ports.Map(comNumber, Devices.back()->DevicePath());
  // The device is held by pointer, so this reference stays good when Devices grows.
  return *Devices.back();
}

TKestrionServer& TServerTest::MakeServer() {
  Server = std::make_unique<TKestrionServer>();
  // Subscribed before StartUp, so that the lines StartUp writes are collected too.
  logWatch_ =
      Server->Events().Messages.Subscribe([this](const TLogLine& line) { Log.push_back(line); });
  previousHandler_ = vcl::Application->SetOnException(
      [this](vcl::TObject*, const vcl::Exception& e) { Server->ReportFailure(e); });
  Server->StartUp();
  return *Server;
}

void TServerTest::Connect(int portIndex) {
  Run([&] { Server->Connect(portIndex); });
  // Run does not pass a failure on, so only the device's state tells whether the connection was
  // made.
  ASSERT_TRUE(Server->DeviceObject().IsOpen()) << LogText();
}

void TServerTest::Run(const std::function<void()>& handler) {
  vcl::Application->Guard(Server.get(), handler);
}

void TServerTest::Poll() {
  Run([this] { Server->TimerTimer(nullptr); });
  // The tick may only begin the poll; its answers arrive through the event loop, so pump until the
  // server is done.
  EXPECT_TRUE(loopback::PumpUntil([this] { return !Server->Polling(); })) << "the tick did not end";
}

void TServerTest::SetPasswords(const std::string& read, const std::string& readWrite) {
  // Kept here as well, because StartOn puts both into every start request.
  readPassword_ = read;
  readWritePassword_ = readWrite;
  Server->SetPasswords(read, readWrite);
}

TServerStart TServerTest::StartOn(std::uint16_t port) const {
  TServerStart start;
  start.Port = port;
  start.Read.Role = TPasswordRole::Read;
  start.Read.Text = readPassword_;
  start.ReadWrite.Role = TPasswordRole::ReadWrite;
  start.ReadWrite.Text = readWritePassword_;
  return start;
}

std::uint16_t TServerTest::StartServer() {
  // Another test program may take the free port between our look and our start: try again.
  for (int attempt = 0; attempt < 5 && !Server->IsServerRunning(); ++attempt) {
    Port = loopback::FreeServerPort();
    Run([this] { Server->Start(StartOn(Port)); });
  }
  // After five failed attempts the test is marked as failed, yet the last port tried is still
  // returned.
  EXPECT_TRUE(Server->IsServerRunning()) << LogText();
  return Port;
}

void TServerTest::StopServer() {
  Run([this] { Server->Stop(); });
  EXPECT_FALSE(Server->IsServerRunning()) << LogText();
}

std::unique_ptr<loopback::TLoopbackClient> TServerTest::ConnectClient(int receiveBuffer) {
  return clients_.Connect(receiveBuffer);
}

std::unique_ptr<loopback::TLoopbackClient> TServerTest::LoginClient(std::string_view password,
                                                                    std::uint8_t rights,
                                                                    int receiveBuffer) {
  // FirstRecord holds the latest login's record only; copy it before logging in another client.
  return clients_.LogIn(password, rights, receiveBuffer, FirstRecord);
}

const TClient* TServerTest::ServerSide(const loopback::TLoopbackClient& client) const {
  return clients_.ServerSide(client);
}

bool TServerTest::WaitUntilServerRead(const loopback::TLoopbackClient& client) {
  return clients_.WaitUntilServerRead(client);
}

void TServerTest::RunSocketEvent(winsock::SOCKET socket, std::uint16_t event, std::uint16_t error) {
  // The event goes in the low word and the error in the high word: event 32 with error 10053 gives
  // 0x27450020. The handler has run by the time this returns, unlike with PostSocketEvent, whose
  // message waits in the queue for the event loop.
  vcl::TMessage message{vcl::WM_USER, socket, vcl::MakeLParam(event, error)};
  Run([&] { Server->WMSocket(message); });
}

void TServerTest::PostSocketEvent(winsock::SOCKET socket, std::uint16_t event) {
  ASSERT_TRUE(vcl::PostMessage(Server->Handle(), vcl::WM_USER, socket, vcl::MakeLParam(event, 0)));
}

loopback::TBytes TServerTest::DeviceRecord() const {
  return loopback::TServerClients::DeviceRecord(*Device);
}

std::vector<std::string> TServerTest::LogLines() const {
  std::vector<std::string> lines;
  lines.reserve(Log.size());
  for (const TLogLine& line : Log) lines.push_back(line.Text);
  return lines;
}

std::string TServerTest::LogText() const {
  std::string text;
  // The line break goes between lines only: "a" and "b" give "a\r\nb".
  for (const TLogLine& line : Log) text += (text.empty() ? "" : "\r\n") + line.Text;
  return text;
}

std::string TServerTest::LastLogLine() const {
  return Log.empty() ? std::string() : Log.back().Text;
}

int TServerTest::CountLog(const std::string& line) const {
  return static_cast<int>(
      std::count_if(Log.begin(), Log.end(), [&](const TLogLine& l) { return l.Text == line; }));
}

int TServerTest::CountLogStartingWith(const std::string& prefix) const {
  // rfind from position 0 can match only at the start of the line, so a prefix found further in
  // does not count.
  return static_cast<int>(std::count_if(
      Log.begin(), Log.end(), [&](const TLogLine& l) { return l.Text.rfind(prefix, 0) == 0; }));
}
