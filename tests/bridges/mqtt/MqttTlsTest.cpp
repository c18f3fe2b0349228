// The bridge over TLS, against a broker listener with a certificate the test makes: it
// connects when the CA and the host name match, and refuses (one line) when either does not.
#include <gtest/gtest.h>

#include "MqttFixture.h"
#include "bridges/mqtt/MqttTexts.h"

namespace mqtt_test {
namespace {

// Runs the fixture's bridge against the broker's TLS port, with certificates made once for the
// suite and kept in one static record. SetUpTestSuite must fill that record before a fixture is
// constructed, because the constructor already passes its file paths to the base class. One test
// covers a working connection with commands, the other two refusals that may log one line each and
// publish no status.
class TTlsTest : public TMqttBridgeTest {
 protected:
  TTlsTest() : TMqttBridgeTest(Settings()) {}

  static void SetUpTestSuite() { Certificates() = MakeCertificates(); }
  static void TearDownTestSuite() { RemoveDirectory(Certificates().Directory); }
  static TCertificates& Certificates() {
    static TCertificates certificates;
    return certificates;
  }
  // Static because it runs in the constructor's initialiser, before the base class exists.
  static TBrokerSettings Settings() {
    TBrokerSettings settings;
    settings.CaFile = Certificates().CaFile;
    settings.CertFile = Certificates().CertFile;
    settings.KeyFile = Certificates().KeyFile;
    return settings;
  }
  void SetUp() override {
    ASSERT_TRUE(Certificates().Made) << "openssl failed";
    TMqttBridgeTest::SetUp();
  }
  TMqttOptions TlsOptions() const {
    TMqttOptions options = Options();
    options.BrokerHost = "localhost";
    options.BrokerPort = Broker.TlsPort();
    options.CaFile = Certificates().CaFile;
    return options;
  }
  std::string TlsFailedLine() const {
    return std::string(texts::kMqttTlsPrefix) + Bridge->BrokerText() + texts::kMqttTlsFailedSuffix;
  }
};

TEST_F(TTlsTest, WithTheRightCaTheBridgePublishesAndTakesCommands) {
  TMqttOptions options = TlsOptions();
  options.Writable = true;
  StartBridge(options);
  ASSERT_TRUE(WaitConnected()) << Host.LogText() << Broker.Log();
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  EXPECT_EQ(PeerState(Peer), StateTopics(Host.State));
  // Several commands in quick succession may share one TLS record; none may wait in it.
  for (int line = 0; line < 8; ++line) {
    ASSERT_TRUE(Peer.Publish("kestrion/output/" + std::to_string(line) + "/set", "1"));
  }
  // Data already decrypted inside the TLS library no longer shows as readable on the socket, so a
  // bridge waiting on the socket alone would stall here.
  EXPECT_TRUE(
      TMqttPeer::WaitUntil([&] { return Host.Switches.size() == 8; }, std::chrono::seconds(2)))
      << Host.Switches.size();
}

struct TRefusal {
  const char* What;
  const char* Host;
  bool OtherCa;
};

TEST_F(TTlsTest, AnotherCaOrAnotherHostNameIsRefusedWithOneLine) {
  for (const TRefusal& refusal :
       {TRefusal{"a certificate of another CA", "localhost", true},
        TRefusal{"an address the certificate does not name", "127.0.0.1", false}}) {
    TMqttOptions options = TlsOptions();
    options.BrokerHost = refusal.Host;
    if (refusal.OtherCa) options.CaFile = Certificates().OtherCaFile;
    // The host outlives each bridge, so the first refusal's line would count in the second round.
    Host.Log.clear();
    StartBridge(options);
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(TlsFailedLine()) == 1; }))
        << refusal.What << "\n"
        << Host.LogText();
    // The condition is never true: this simply waits 500 ms, in which a repeated line would show.
    TMqttPeer::WaitUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(Host.Count(TlsFailedLine()), 1) << refusal.What;
    EXPECT_EQ(Host.Count(ConnectedLine()), 0) << refusal.What;
    // Comes after the last check because TlsFailedLine() reads Bridge.
    Bridge.reset();
  }
  EXPECT_FALSE(Peer.LatestOf("kestrion/status").has_value());
}

}  // namespace
}  // namespace mqtt_test
