// The bridge and its broker: away and back (one line each way, the whole state again, nothing
// queued meanwhile), a broker that never answers (the event loop keeps its rhythm), user name
// and password, and a refused login.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "MqttFixture.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttTexts.h"
#include "platform/vcl/Timer.h"

namespace mqtt_test {
namespace {

using TClock = std::chrono::steady_clock;
using TConnectionTest = TMqttBridgeTest;

TEST_F(TConnectionTest, ABrokerAwayAndBackGivesOneLineEachWayAndTheWholeCurrentStateAgain) {
  StartBridge(Options());
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  Broker.Stop();
  const std::string lost =
      std::string(texts::kMqttConnectionPrefix) + Bridge->BrokerText() + texts::kMqttLostSuffix;
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(lost) == 1; })) << Host.LogText();
  // Changes while the broker is away: only the last one may ever reach it.
  Host.Change(Answering(0x10, 0x01, 1, 1));
  Host.Change(Answering(0x20, 0x02, 2, 2));
  const TDeviceState last = Answering(0x40, 0x04, 3, 3);
  Host.Change(last);
  // Several attempts fail meanwhile (50 ms doubling to 400 ms), and say nothing more.
  TMqttPeer::WaitUntil([] { return false; }, std::chrono::milliseconds(1200));
  EXPECT_EQ(Host.Count(lost), 1);
  EXPECT_EQ(CountLogStartingWith(texts::kMqttBrokerPrefix), 0) << Host.LogText();

  // The broker comes back empty (no persistence): everything it holds is from the bridge.
  ASSERT_TRUE(Broker.Start()) << Broker.Log();
  TMqttPeer peer;
  ASSERT_TRUE(peer.Connect(Broker.Port()));
  ASSERT_TRUE(peer.Subscribe("kestrion/#"));
  ASSERT_TRUE(WaitConnected(2)) << Host.LogText();
  ASSERT_TRUE(peer.WaitFor("kestrion/status", "online"));
  EXPECT_EQ(PeerState(peer), StateTopics(last));
  for (int line = 0; line < 8; ++line) {
    EXPECT_EQ(peer.Payloads("kestrion/output/" + std::to_string(line)).size(), 1u) << line;
  }
  EXPECT_EQ(peer.Payloads("kestrion/state").size(), 1u);
}

TEST_F(TConnectionTest, ABrokerAwayAtTheStartIsOneLineAndTheStartStillSucceeds) {
  Broker.Stop();
  StartBridge(Options());
  const std::string unreachable =
      std::string(texts::kMqttBrokerPrefix) + Bridge->BrokerText() + texts::kMqttUnreachableSuffix;
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(unreachable) == 1; })) << Host.LogText();
  TMqttPeer::WaitUntil([] { return false; }, std::chrono::milliseconds(600));
  EXPECT_EQ(Host.Count(unreachable), 1);
  ASSERT_TRUE(Broker.Start()) << Broker.Log();
  EXPECT_TRUE(WaitConnected()) << Host.LogText();
}

// Holds a port whose accept queue is full, so that the kernel drops every further SYN and a
// connect to it hangs for minutes, as to a broker behind a firewall that drops packets.
class TSilentListener {
 public:
  TSilentListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 3; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(fd);
    }
  }
  ~TSilentListener() {
    for (const int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(TConnectionTest, ABrokerThatNeverAnswersHoldsNeitherStartNorStopNorTheEventLoop) {
  TSilentListener silent;
  TMqttOptions options = Options();
  options.BrokerPort = silent.Port();

  vcl::TTimer timer;
  timer.SetInterval(20);
  std::vector<TClock::time_point> ticks;
  timer.SetOnTimer([&](vcl::TObject*) { ticks.push_back(TClock::now()); });
  timer.SetEnabled(true);

  const auto beforeStart = TClock::now();
  StartBridge(options);
  const auto startTook = TClock::now() - beforeStart;
  TMqttPeer::WaitUntil([] { return false; }, std::chrono::milliseconds(1500));
  const auto beforeStop = TClock::now();
  Bridge->Stop();
  const auto stopTook = TClock::now() - beforeStop;
  TMqttPeer::WaitUntil([] { return false; }, std::chrono::milliseconds(200));
  timer.SetEnabled(false);

  // The connect hangs for minutes; these bounds only show that nothing waited for it.
  EXPECT_LT(startTook, std::chrono::milliseconds(500));
  EXPECT_LT(stopTook, std::chrono::milliseconds(500));
  ASSERT_GT(ticks.size(), 20u);
  TClock::duration longestGap{};
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
  }
  EXPECT_LT(longestGap, std::chrono::milliseconds(500));
  EXPECT_EQ(Host.Log.back(), texts::kMqttStopped);
  // The attempt was still hanging, neither refused nor connected.
  EXPECT_EQ(CountLogStartingWith(texts::kMqttBrokerPrefix), 0) << Host.LogText();
  EXPECT_EQ(Host.Count(ConnectedLine()), 0);
}

class TLoginTest : public TMqttBridgeTest {
 protected:
  TLoginTest() : TMqttBridgeTest(Settings()) {}
  static TBrokerSettings Settings() {
    TBrokerSettings settings;
    settings.Anonymous = false;
    settings.PasswordFile = PasswordFile();
    return settings;
  }
  // Made once per program with mosquitto_passwd, for the user "bridge" and the peer "peer".
  static std::string PasswordFile() {
    static const std::string file = [] {
      const std::string path = (std::filesystem::temp_directory_path() /
                                ("kestrion-mqtt-passwd-" + std::to_string(::getpid())))
                                   .string();
      RunProgram("/usr/bin/mosquitto_passwd", {"-c", "-b", path, "bridge", "Ab3-geheim"});
      RunProgram("/usr/bin/mosquitto_passwd", {"-b", path, "peer", "peer"});
      return path;
    }();
    return file;
  }
  void SetUp() override {
    ASSERT_TRUE(Broker.Running()) << Broker.Log();
    ASSERT_TRUE(Peer.Connect(Broker.Port(), "peer", "peer")) << Broker.Log();
    ASSERT_TRUE(Peer.Subscribe("kestrion/#"));
  }
  static void TearDownTestSuite() { std::filesystem::remove(PasswordFile()); }
};

TEST_F(TLoginTest, TheBridgeLogsInWithItsUserAndPassword) {
  TMqttOptions options = Options();
  options.User = "bridge";
  options.Password = "Ab3-geheim";
  StartBridge(options);
  ASSERT_TRUE(WaitConnected()) << Host.LogText() << Broker.Log();
  EXPECT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  for (const std::string& line : Host.Log) EXPECT_EQ(line.find("Ab3-geheim"), std::string::npos);
}

TEST_F(TLoginTest, AWrongPasswordIsOneLineAndNoConnection) {
  TMqttOptions options = Options();
  options.User = "bridge";
  options.Password = "falsch";
  StartBridge(options);
  const std::string refused = std::string(texts::kMqttBrokerPrefix) + Bridge->BrokerText() +
                              texts::kMqttNotAuthorisedSuffix;
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(refused) == 1; })) << Host.LogText();
  TMqttPeer::WaitUntil([] { return false; }, std::chrono::milliseconds(600));
  EXPECT_EQ(Host.Count(refused), 1);
  EXPECT_EQ(Host.Count(ConnectedLine()), 0);
  for (const std::string& line : Host.Log) EXPECT_EQ(line.find("falsch"), std::string::npos);
}

// MQTT 5 gives the reasons as 0x86 (bad user name or password) and 0x87 (not authorised),
// 3.1.1 as 4 and 5: the same line for all of them.
TEST_F(TLoginTest, AMissingOrUnknownUserIsTheSameLineAsAWrongPassword) {
  for (const char* user : {"", "niemand"}) {
    TMqttOptions options = Options();
    options.User = user;
    Host.Log.clear();
    StartBridge(options);
    const std::string refused = std::string(texts::kMqttBrokerPrefix) + Bridge->BrokerText() +
                                texts::kMqttNotAuthorisedSuffix;
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(refused) == 1; })) << user << "\n"
                                                                                << Host.LogText();
    EXPECT_EQ(Host.Count(ConnectedLine()), 0);
    Bridge.reset();
  }
}

}  // namespace
}  // namespace mqtt_test
