// Who the Modbus/TCP server serves and for how long: idle connections closed and making room,
// the limit per address, the addresses that may write, the peers' lines by the rule for
// repeated lines and in the host's list of peers.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ModbusFixture.h"
#include "bridges/modbus/ModbusTexts.h"

using namespace std::chrono_literals;
using loopback::TBytes;
using loopback::TLoopbackClient;

namespace {

const TBytes kReadCoils = Frame({0x01, 0x00, 0x00, 0x00, 0x08});
const TBytes kReadCoilsReply = {0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x01, 0x01, 0x3C};
const TBytes kCoilThreeOn = Frame({0x05, 0x00, 0x03, 0xFF, 0x00});

std::string Dotted(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::string PeerText(std::uint32_t address, std::uint16_t port) {
  return texts::kModbusPeerPrefix + Dotted(address) + texts::kModbusAndPort + std::to_string(port);
}

std::string IdleLine(std::uint32_t address, std::uint16_t port, unsigned seconds) {
  return PeerText(address, port) + texts::kModbusIdleClosed + std::to_string(seconds) +
         texts::kModbusIdleClosedEnd;
}

constexpr std::uint32_t kLoopback = 0x7F000001u;

class ModbusPeersTest : public TModbusTest {
 protected:
  ModbusPeersTest() { Host.State = Answering(0, 0x3C, 0, 0); }
  // The peer is served: a read is answered.
  static bool Served(TLoopbackClient& client) {
    return client.Send(kReadCoils) && client.Read(kReadCoilsReply.size()) == kReadCoilsReply;
  }
};

// A connection that sends nothing is closed at the idle time-out with its line; one that asks
// now and then stays.
TEST_F(ModbusPeersTest, AnIdleConnectionIsClosedAtTheTimeOutAndABusyOneStays) {
  Options.IdleTimeoutS = 2;
  StartServer();
  auto idle = ConnectRaw();
  auto busy = ConnectRaw();
  ASSERT_TRUE(idle && busy);
  const std::uint16_t idlePort = idle->LocalPort();
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 3500ms) {
    ASSERT_TRUE(Served(*busy));
    loopback::PumpFor(300ms);
  }
  EXPECT_TRUE(idle->WaitForEnd(1s));
  EXPECT_EQ(Host.Count(IdleLine(kLoopback, idlePort, 2)), 1) << LogText();
  EXPECT_TRUE(Served(*busy));
  EXPECT_EQ(Server->ConnectionCount(), 1u);
}

// With every connection taken by peers that send nothing: a new one waits until the one idle
// longest has been idle for the time it must (10 s, half the time-out), then takes its place
// with a line naming both; at the time-out the others are closed, each with its line.
TEST_F(ModbusPeersTest, EveryConnectionTakenByIdlePeersMakesRoomThenTimesOut) {
  Options.IdleTimeoutS = 20;
  StartServer();
  std::vector<std::unique_ptr<TLoopbackClient>> idle;
  std::vector<std::uint16_t> ports;
  for (std::uint32_t i = 0; i < TModbusServer::kConnectionLimit; ++i) {
    idle.push_back(ConnectRaw(0, kDistinctSources + i));
    ASSERT_TRUE(idle.back());
    ports.push_back(idle.back()->LocalPort());
  }
  const std::string limitLine = texts::kModbusConnectionLimitPrefix +
                                std::to_string(TModbusServer::kConnectionLimit) +
                                texts::kModbusConnectionLimitSuffix;
  {
    TLoopbackClient early;
    ASSERT_TRUE(early.Connect(Port));
    EXPECT_TRUE(early.WaitForEnd(2s)) << "a place was made before anybody was idle long enough";
  }
  EXPECT_EQ(Host.Count(limitLine), 1);

  // The first of them has been idle longest.
  loopback::PumpFor(TModbusServer::kIdleBeforeReplaced - 1s);
  auto late = std::make_unique<TLoopbackClient>();
  bool served = false;
  for (int attempt = 0; attempt < 40 && !served; ++attempt) {
    late = std::make_unique<TLoopbackClient>();
    ASSERT_TRUE(late->Connect(Port));
    served = Served(*late);
    if (!served) loopback::PumpFor(100ms);
  }
  ASSERT_TRUE(served) << LogText();
  const std::string replaced = texts::kModbusReplacedPrefix + PeerText(kDistinctSources, ports[0]) +
                               texts::kModbusReplacedIdle;
  int replacedLines = 0;
  for (const std::string& line : Host.Log) {
    if (line.rfind(replaced, 0) == 0 &&
        line.find(texts::kModbusReplacedFor + Dotted(kLoopback) + texts::kModbusAndPort +
                  std::to_string(late->LocalPort()) + ".") != std::string::npos) {
      ++replacedLines;
    }
  }
  EXPECT_EQ(replacedLines, 1) << LogText();
  EXPECT_TRUE(idle[0]->WaitForEnd(1s));

  // The others reach the time-out; the late one, ten seconds younger, stays.
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->ConnectionCount() == 1; }, 15s))
      << LogText();
  for (std::size_t i = 1; i < idle.size(); ++i) {
    const std::uint32_t source = kDistinctSources + static_cast<std::uint32_t>(i);
    EXPECT_EQ(Host.Count(IdleLine(source, ports[i], 20)), 1) << i << "\n" << LogText();
  }
  EXPECT_TRUE(Served(*late));
}

// One address may hold so many connections; one more is closed at once, with a line the first
// time and a count by the rule after; another address is served.
TEST_F(ModbusPeersTest, OneConnectionBeyondTheLimitPerAddressIsClosedAtOnce) {
  Options.PerAddressLimit = 2;
  StartServer();
  auto first = ConnectRaw();
  auto second = ConnectRaw();
  ASSERT_TRUE(first && second);
  for (int i = 0; i < 3; ++i) {
    TLoopbackClient beyond;
    ASSERT_TRUE(beyond.Connect(Port));
    EXPECT_TRUE(beyond.WaitForEnd(2s));
  }
  const std::string refused =
      texts::kModbusPerAddress + std::to_string(2) + texts::kModbusPerAddressEnd;
  int refusedLines = 0;
  for (const std::string& line : Host.Log) {
    refusedLines += line.find(refused) != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(refusedLines, 1) << LogText();
  auto other = ConnectRaw(0, kDistinctSources);
  ASSERT_TRUE(other);
  EXPECT_TRUE(Served(*other));
  EXPECT_TRUE(Served(*first));

  Server->Stop();
  EXPECT_EQ(Host.Count(texts::kModbusClosedCount + std::to_string(2) + texts::kModbusClosedCountOf +
                       "127.0.0.1" + texts::kModbusClosedCountEnd),
            1)
      << LogText();
}

// A poller that connects for every request writes a connect and a close line once, then a
// count a minute; the host lists each peer while it is connected.
TEST_F(ModbusPeersTest, APollerThatConnectsForEveryRequestIsLoggedOnceAndCounted) {
  StartServer();
  for (int i = 0; i < 5; ++i) {
    auto poller = ConnectRaw();
    ASSERT_TRUE(poller);
    ASSERT_EQ(Host.Peers.size(), 1u);
    const TPeer& listed = Host.Peers.begin()->second;
    EXPECT_EQ(listed.Protocol, "modbus");
    EXPECT_EQ(listed.Address, "127.0.0.1");
    EXPECT_EQ(listed.Port, poller->LocalPort());
    EXPECT_FALSE(listed.MaySwitch) << "the server is read-only";
    ASSERT_TRUE(Served(*poller));
    poller.reset();
    ASSERT_TRUE(loopback::PumpUntil([&] { return Server->ConnectionCount() == 0; }));
  }
  EXPECT_TRUE(Host.Peers.empty());
  int connected = 0;
  int ended = 0;
  for (const std::string& line : Host.Log) {
    connected += line.find(texts::kModbusConnected) != std::string::npos ? 1 : 0;
    ended += line.rfind(texts::kModbusConnectionPrefix, 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(connected, 1) << LogText();
  EXPECT_EQ(ended, 1) << LogText();
  Server->Stop();
  const std::string peer = std::string(texts::kModbusPeerPrefix) + "127.0.0.1";
  EXPECT_EQ(Host.Count(peer + texts::kModbusConnectedCount + "4" + texts::kModbusConnectedCountEnd),
            1)
      << LogText();
  EXPECT_EQ(Host.Count(peer + texts::kModbusEndedCount + "4" + texts::kModbusEndedCountEnd), 1)
      << LogText();
}

// Only the listed addresses may write: a write from elsewhere is exception 1 and changes
// nothing; the host's list says who may switch.
TEST_F(ModbusPeersTest, OnlyTheAllowedAddressesMayWrite) {
  Options.Writable = true;
  Options.WriteAllow = {TIpv4Block{kDistinctSources & 0xFFFFFF00u, 0xFFFFFF00u}};  // 127.0.1.0/24
  StartServer();
  auto outsider = ConnectRaw();
  auto allowed = ConnectRaw(0, kDistinctSources + 6);
  ASSERT_TRUE(outsider && allowed);
  bool outsiderMaySwitch = true;
  bool allowedMaySwitch = false;
  for (const auto& [id, peer] : Host.Peers) {
    if (peer.Port == outsider->LocalPort()) outsiderMaySwitch = peer.MaySwitch;
    if (peer.Port == allowed->LocalPort()) allowedMaySwitch = peer.MaySwitch;
  }
  EXPECT_FALSE(outsiderMaySwitch);
  EXPECT_TRUE(allowedMaySwitch);

  ASSERT_TRUE(outsider->Send(kCoilThreeOn));
  EXPECT_EQ(outsider->Read(9), (TBytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x85, 0x01}));
  EXPECT_TRUE(Host.Switches.empty());
  EXPECT_EQ(Host.Count(PeerText(kLoopback, outsider->LocalPort()) + texts::kModbusWriteNotAllowed),
            1)
      << LogText();

  ASSERT_TRUE(allowed->Send(kCoilThreeOn));
  EXPECT_EQ(allowed->Read(kCoilThreeOn.size()), kCoilThreeOn);  // a write's echo
  ASSERT_EQ(Host.Switches.size(), 1u);
  EXPECT_EQ(Host.Switches[0].Mask, 0x08);
}

}  // namespace
