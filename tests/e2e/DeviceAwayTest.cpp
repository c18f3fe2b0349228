// The device away and back, end to end: the simulator's line hangs up while the server serves
// readers and a writer, and comes back under the same COM link; a silent device keeps its
// designed line per tick. What the window shows of it is DeviceAwayWindowTest's.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "app/Texts.h"
#include "protocol/WireProtocol.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kNoResponse = "Das Kestrion-Interface antwortet nicht.";
constexpr const char* kReadError = "Ein Lesezugriff auf die Schnittstelle ist fehlgeschlagen.";
constexpr const char* kWriteError = "Ein Schreibzugriff auf die Schnittstelle ist fehlgeschlagen.";
constexpr const char* kDisconnected = "Die Verbindung zum Kestrion-Interface wurde getrennt.";
constexpr const char* kModbusPeer = "Der Modbus-Client mit der IP 127.0.0.1 und dem Port 40000";

// A bridge as the server sees it: it keeps every state it hears while it runs.
class TRecordingBridge : public TBridge {
 public:
  void Start(TBridgeHost& host) override {
    Host = &host;
    Watch = host.Events().States.Subscribe(
        [this](const TDeviceState& state) { States.push_back(state); });
  }
  void Stop() override {
    Watch.Cancel();
    Host = nullptr;
  }

  TBridgeHost* Host = nullptr;
  std::vector<TDeviceState> States;
  TFanOut<TDeviceState>::TSubscription Watch;
};

class DeviceAwayTest : public TServerTest {
 protected:
  // One poll tick as the timer runs it, under the guard that logs its failure.
  void Tick() { Poll(); }
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) Tick();
  }
  // The adapter is pulled: the line hangs up; its device file goes, or (keepLink) the user's
  // link to it stays behind, pointing at nothing. Never at the old pseudo-terminal: another
  // test process may get its number next, with a simulator of its own behind it.
  void PullDevice(bool keepLink = false) {
    Device->HangUp();
    Ports.Unmap(1);
    if (keepLink) Ports.Map(1, Ports.Directory() + "/unplugged");
  }
  // Plugged in again: a new line under the same COM link.
  void PlugDeviceBack() {
    Device->ComeBack();
    std::error_code ignored;
    std::filesystem::remove(Ports.Directory() + "/com1", ignored);
    Ports.Map(1, Device->DevicePath());
  }
  // Running, with a reader and a writer logged in.
  void Serve() {
    StartServer();
    Reader = LoginClient(kReadPassword, protocol::kRightsRead);
    Writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
    ASSERT_TRUE(Reader && Writer);
  }
  static loopback::TBytes Record(std::uint8_t inputs, std::uint8_t outputs, std::uint8_t a,
                                 std::uint8_t b) {
    return {inputs, outputs, a, b};
  }

  std::unique_ptr<loopback::TLoopbackClient> Reader;
  std::unique_ptr<loopback::TLoopbackClient> Writer;
};

TEST_F(DeviceAwayTest, HangUpLogsOnceKeepsTheServerAndItsClientsAndAnnouncesTheDeviceAway) {
  Serve();
  PullDevice();
  Ticks(5);

  EXPECT_EQ(CountLog(texts::kDeviceAway), 1) << LogText();
  EXPECT_EQ(CountLog(kReadError) + CountLog(kWriteError) + CountLog(kNoResponse), 0) << LogText();
  EXPECT_TRUE(Server->IsDeviceAway());
  EXPECT_FALSE(Server->DeviceObject().IsOpen());
  EXPECT_TRUE(Server->IsServerRunning());
  EXPECT_EQ(Server->ClientList().size(), 2u);
  EXPECT_TRUE(Reader->ReadFor(100ms).empty());
  EXPECT_FALSE(Reader->PeerEnded());
  EXPECT_FALSE(Writer->PeerEnded());
  EXPECT_FALSE(Server->DeviceState().Available);
  EXPECT_EQ(Server->DeviceState().Link, TDeviceLink::Away);
  EXPECT_TRUE(Server->IsConnected());  // the faces keep the rules of the connected state
}

TEST_F(DeviceAwayTest, BackUnderTheSameLinkGivesEveryReaderTheNewStateWithOutputsOff) {
  Serve();
  ASSERT_TRUE(Writer->Send(loopback::TBytes{protocol::SwitchCommand(3, true)}));
  ASSERT_EQ(Reader->Read(4), Record(0, 0x08, 0, 0)) << LogText();
  ASSERT_EQ(Writer->Read(4), Record(0, 0x08, 0, 0));
  PullDevice();
  Tick();
  // A reader that logs in meanwhile gets its rights byte and its line; its record must wait.
  auto late = ConnectClient();
  ASSERT_TRUE(late && late->Send(std::string(kReadPassword) + '\0'));
  EXPECT_EQ(late->Read(1), loopback::TBytes{protocol::kRightsRead});
  EXPECT_TRUE(late->ReadFor(100ms).empty());
  EXPECT_EQ(CountLog(ClientText(*late) +
                     " hat ein Kennwort gesendet. Es entspricht dem Kennwort für Lesezugriff. Dem "
                     "Client wird gestattet,das Kestrion zu lesen."),
            1)
      << LogText();
  Tick();

  Device->SetInputs(0xA5);
  Device->SetAnalog(0, 17);
  Device->SetAnalog(1, 250);
  PlugDeviceBack();
  Device->ClearReceived();
  Tick();

  EXPECT_EQ(CountLog(texts::kDeviceBack), 1) << LogText();
  EXPECT_FALSE(Server->IsDeviceAway());
  EXPECT_EQ(Device->Outputs(), 0);
  EXPECT_EQ(Device->Received(), (loopback::TBytes{0x01, 0x48, 0x00, 0x40, 0x3C, 0x3A}));
  for (auto* client : {Reader.get(), Writer.get(), late.get()}) {
    EXPECT_EQ(client->Read(4), Record(0xA5, 0, 17, 250)) << client->LocalPort();
  }
  EXPECT_TRUE(Server->DeviceState().Available);
  EXPECT_EQ(Server->DeviceState().Inputs, 0xA5);
  EXPECT_EQ(Server->DeviceState().Outputs, 0);
  EXPECT_EQ(Server->DeviceState().AnalogB, 250);

  // The poll goes on.
  Device->SetInputs(0x01);
  Tick();
  EXPECT_EQ(Reader->Read(4), Record(0x01, 0, 17, 250));
  Ticks(2);
  EXPECT_EQ(CountLog(texts::kDeviceBack), 1);
  EXPECT_EQ(CountLog(texts::kDeviceAway), 1);
}

TEST_F(DeviceAwayTest, SwitchWhileAwayChangesNothingAndNamesItsPeer) {
  auto bridge = std::make_unique<TRecordingBridge>();
  TRecordingBridge& recording = *bridge;
  Server->AddBridge(std::move(bridge));
  Serve();
  PullDevice();
  Tick();
  ASSERT_FALSE(recording.States.empty());
  EXPECT_FALSE(recording.States.back().Available);

  ASSERT_TRUE(Writer->Send(loopback::TBytes{protocol::SwitchCommand(5, true)}));
  ASSERT_TRUE(WaitUntilServerRead(*Writer));
  const std::string line = ClientText(*Writer) + texts::kSwitchWhileAway;
  EXPECT_TRUE(loopback::PumpUntil([&] { return CountLog(line) == 1; })) << LogText();
  std::optional<bool> sent;
  recording.Host->SwitchOutputs(
      {0x03, 0x01, kModbusPeer, "modbus", [&](bool done) { sent = done; }});
  EXPECT_EQ(sent, std::optional<bool>(false)) << "a bridge's switch while away went out";
  EXPECT_EQ(CountLog(std::string(kModbusPeer) + texts::kSwitchWhileAway), 1);
  EXPECT_TRUE(Reader->ReadFor(100ms).empty());
  EXPECT_EQ(CountLogStartingWith(ClientText(*Writer) + " hat das"), 0) << LogText();

  PlugDeviceBack();
  Tick();
  EXPECT_EQ(Device->Outputs(), 0);
  EXPECT_EQ(Reader->Read(4), Record(0, 0, 0, 0));
  EXPECT_TRUE(recording.States.back().Available);
}

TEST_F(DeviceAwayTest, ASwitchThatFindsTheLineHungUpMakesTheDeviceAway) {
  Serve();
  PullDevice();
  ASSERT_TRUE(Writer->Send(loopback::TBytes{protocol::SwitchCommand(2, true)}));
  const std::string line = ClientText(*Writer) + texts::kSwitchWhileAway;
  EXPECT_TRUE(loopback::PumpUntil([&] { return CountLog(line) == 1; })) << LogText();
  EXPECT_EQ(CountLog(texts::kDeviceAway), 1);
  EXPECT_EQ(CountLog(kWriteError), 0) << LogText();
  EXPECT_TRUE(Server->IsDeviceAway());
  Tick();
  EXPECT_EQ(CountLog(texts::kDeviceAway), 1);
}

TEST_F(DeviceAwayTest, TheLinkMayGoOrStayBehindUntilTheDeviceIsBack) {
  for (const bool keepLink : {false, true}) {
    SCOPED_TRACE(keepLink ? "link left behind" : "link gone");
    const int awayBefore = CountLog(texts::kDeviceAway);
    const int backBefore = CountLog(texts::kDeviceBack);
    PullDevice(keepLink);
    Ticks(3);
    EXPECT_EQ(CountLog(texts::kDeviceAway), awayBefore + 1) << LogText();
    EXPECT_TRUE(Server->IsDeviceAway());
    PlugDeviceBack();
    Tick();
    EXPECT_EQ(CountLog(texts::kDeviceBack), backBefore + 1) << LogText();
    EXPECT_TRUE(Server->DeviceObject().IsOpen());
  }
}

// The window's Trennen and Verbinden (DeviceAwayWindowTest) ask exactly this.
TEST_F(DeviceAwayTest, DisconnectAfterAStopEndsTheAwayStateLikeADisconnect) {
  Serve();
  PullDevice();
  Tick();
  StopServer();
  Run([this] { Server->Disconnect(); });
  EXPECT_EQ(LastLogLine(), kDisconnected);
  EXPECT_FALSE(Server->IsDeviceAway());
  EXPECT_FALSE(Server->IsConnected());
  EXPECT_EQ(Server->DeviceState().Link, TDeviceLink::Disconnected);

  PlugDeviceBack();
  Tick();  // the timer is off; a tick that came all the same opens nothing
  EXPECT_FALSE(Server->DeviceObject().IsOpen());
  EXPECT_EQ(CountLog(texts::kDeviceBack), 0);
  Connect();
  EXPECT_TRUE(Server->DeviceObject().IsOpen()) << LogText();
}

// Outside the service (the window's policy) a silent device is no device away.
TEST_F(DeviceAwayTest, ASilentDeviceInTheWindowKeepsItsLinePerTickAndIsNeverReconnected) {
  Device->SetSilent(true);
  // Within a second one line, however fast the ticks come; a second later the next.
  Ticks(4);
  EXPECT_EQ(CountLog(kNoResponse), 1) << LogText();
  loopback::PumpFor(TKestrionServer::kSilentLineInterval);
  Tick();
  EXPECT_EQ(CountLog(kNoResponse), 2) << LogText();
  EXPECT_EQ(CountLog(texts::kDeviceAway), 0);
  EXPECT_TRUE(Server->DeviceObject().IsOpen());
  Device->SetSilent(false);
  Device->ClearReceived();
  Tick();
  EXPECT_EQ(Device->Received(), (loopback::TBytes{0x40, 0x3C, 0x3A}));  // no handshake
  EXPECT_EQ(CountLog(texts::kDeviceAnswersAgain) + CountLog(texts::kDeviceBack), 0);
}

// The real timer: one line while it ticks on, and the record within two ticks of the return.
TEST_F(DeviceAwayTest, TheTimerKeepsTryingAndTheRecordComesWithinTwoTicks) {
  Serve();
  PullDevice();
  // The timer's next tick finds the hang-up; the two after it must add no line.
  ASSERT_TRUE(loopback::PumpUntil([&] { return CountLog(texts::kDeviceAway) == 1; }, 3s))
      << LogText();
  loopback::PumpFor(2 * std::chrono::milliseconds(TKestrionServer::kPollIntervalMs) + 100ms);
  EXPECT_EQ(CountLog(texts::kDeviceAway), 1) << LogText();
  EXPECT_EQ(LogLines().back(), texts::kDeviceAway);
  Device->SetInputs(0x3C);
  PlugDeviceBack();
  EXPECT_EQ(Reader->Read(4, 2200ms), Record(0x3C, 0, 0, 0)) << LogText();
}

}  // namespace
