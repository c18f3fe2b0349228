// The bridge in the real server, without a window, with the simulated device on a pseudo-terminal
// and loopback TCP clients: commands from MQTT reach the device and the TCP readers, switches and
// device changes from the other side reach MQTT, and the bridge follows the server and the device.
#include <gtest/gtest.h>

#include "MosquittoBroker.h"
#include "MqttPeer.h"
#include "RecordingHost.h"
#include "ServerFixture.h"
#include "app/Texts.h"
#include "bridges/mqtt/MqttBridge.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttTexts.h"
#include "protocol/WireProtocol.h"

namespace mqtt_test {
namespace {

class TMqttThroughServerTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerTest::SetUp();
    ASSERT_TRUE(Broker.Running()) << Broker.Log();
    ASSERT_TRUE(Peer.Connect(Broker.Port()));
    ASSERT_TRUE(Peer.Subscribe("kestrion/#"));
    TMqttOptions options;
    options.BrokerHost = "127.0.0.1";
    options.BrokerPort = Broker.Port();
    options.ClientId = "kestrion-server-test-" + std::to_string(::getpid());
    options.Writable = true;
    options.ReconnectDelayMs = 50;
    Server->AddBridge(std::make_unique<TMqttBridge>(options, 0));
    StartServer();
    ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online")) << LogText();
  }
  // TServerTest's TearDown ends the server, and the bridge in it, before the broker and the
  // peer go.

  std::string DeviceJson() const {
    return StateJson(
        Answering(Device->Inputs(), Device->Outputs(), Device->Analog(0), Device->Analog(1)));
  }

  TMosquittoBroker Broker;
  TMqttPeer Peer;
};

TEST_F(TMqttThroughServerTest, AnMqttCommandSwitchesTheDeviceAndReachesTheTcpReaders) {
  EXPECT_EQ(Peer.LatestOf("kestrion/state"), DeviceJson());
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(Peer.Publish("kestrion/output/3/set", "ON"));
  const loopback::TBytes record = reader->Read(protocol::kRecordSize);
  ASSERT_EQ(record.size(), protocol::kRecordSize) << LogText();
  EXPECT_EQ(record[1], 0x08);
  // The simulator takes the write on its own thread.
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x08; }));
  EXPECT_EQ(record, DeviceRecord());
  EXPECT_EQ(CountLog(std::string(texts::kMqttCommandPrefix) +
                     "kestrion/output/3/set hat das Einschalten der Ausgabeleitung 3 veranlasst."),
            1)
      << LogText();
  EXPECT_TRUE(Peer.WaitFor("kestrion/output/3", "1"));
  EXPECT_TRUE(Peer.WaitFor("kestrion/state", DeviceJson()));
}

TEST_F(TMqttThroughServerTest, SeveralLinesFromMqttAreOneWriteOneRecordAndOneLine) {
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(Peer.Publish("kestrion/outputs/set", R"({"0": true, "7": true})"));
  // Two writes would give a first record with line 0 alone.
  const loopback::TBytes record = reader->Read(protocol::kRecordSize);
  ASSERT_EQ(record.size(), protocol::kRecordSize) << LogText();
  EXPECT_EQ(record[1], 0x81);
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x81; }));
  EXPECT_EQ(CountLog(std::string(texts::kMqttCommandPrefix) + "kestrion/outputs/set" +
                     texts::kSeveralLinesSwitched + "0" + texts::kLineSwitchedOn + " und 7" +
                     texts::kLineSwitchedOn + texts::kSeveralLinesSwitchedEnd),
            1)
      << LogText();
  EXPECT_TRUE(Peer.WaitFor("kestrion/state", DeviceJson()));
  ASSERT_TRUE(Peer.Publish("kestrion/output/7/set", "TOGGLE"));
  EXPECT_TRUE(Peer.WaitFor("kestrion/output/7", "0")) << LogText();
  EXPECT_EQ(Device->Outputs(), 0x01);
}

TEST_F(TMqttThroughServerTest, ATcpSwitchAndAPolledChangeReachMqtt) {
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Send(loopback::TBytes{0x0D}));  // line 5 on
  EXPECT_TRUE(Peer.WaitFor("kestrion/output/5", "1")) << LogText();
  Device->SetInputs(0x81);
  Device->SetAnalog(1, 42);
  EXPECT_TRUE(Peer.WaitFor("kestrion/state", DeviceJson(), std::chrono::seconds(4))) << LogText();
  EXPECT_EQ(Peer.LatestOf("kestrion/input/7"), "1");
  EXPECT_EQ(Peer.LatestOf("kestrion/analog/b"), "42");
}

TEST_F(TMqttThroughServerTest, ASilentDeviceIsOfflineUntilItAnswersAndAStopIsOfflineToo) {
  Device->SetSilent(true);
  EXPECT_TRUE(Peer.WaitFor("kestrion/status", "offline", std::chrono::seconds(4))) << LogText();
  EXPECT_TRUE(Peer.WaitFor("kestrion/device", "silent"));
  Device->SetSilent(false);
  EXPECT_TRUE(Peer.WaitFor("kestrion/status", "online", std::chrono::seconds(4))) << LogText();
  EXPECT_TRUE(Peer.WaitFor("kestrion/device", "online"));
  StopServer();
  EXPECT_EQ(CountLog(texts::kMqttStopped), 1) << LogText();
  EXPECT_TRUE(Peer.WaitFor("kestrion/status", "offline"));
  // The server is gone, the device is not.
  EXPECT_EQ(Peer.LatestOf("kestrion/device"), "online");
}

// The broker connection is one row of the server's peers while it stands.
TEST_F(TMqttThroughServerTest, TheBrokerConnectionIsOneRowOfTheServersPeers) {
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->PeerCount("mqtt") == 1; })) << LogText();
  const std::vector<TPeer> peers = Server->Peers();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].Protocol, "tcp");
  EXPECT_EQ(peers[1].Protocol, "mqtt");
  EXPECT_EQ(peers[1].Address, "127.0.0.1");
  EXPECT_EQ(peers[1].Port, Broker.Port());
  EXPECT_TRUE(peers[1].MaySwitch);
  StopServer();
  EXPECT_EQ(Server->PeerCount("mqtt"), 0u);
}

}  // namespace
}  // namespace mqtt_test
