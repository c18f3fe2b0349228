// Modbus peers whose machine vanishes: they sit in a network namespace whose end of the link
// is taken down without a word on the wire. With the idle time-out off, the kernel's keep-alive
// (30 s, then 3 probes 10 s apart) ends them within 70 s, while a new client is served
// meanwhile. Talks beyond 127.0.0.1 (the namespace's private addresses); skipped where the
// machine allows no network namespace.
#include <unistd.h>

#include <chrono>
#include <vector>

#include "ModbusFixture.h"
#include "PeerNamespace.h"

using namespace std::chrono_literals;
using loopback::TBytes;

namespace {

const TBytes kReadCoils =
    loopback::TBytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00, 0x08};

class ModbusDeadPeerTest : public TModbusTest {
 protected:
  ~ModbusDeadPeerTest() override {
    for (const int fd : PeerSockets) ::close(fd);
  }
  std::vector<int> PeerSockets;
};

TEST_F(ModbusDeadPeerTest, VanishedPeersAreClosedByTheKernelAndOthersAreServedMeanwhile) {
  std::string whyNot;
  const std::unique_ptr<loopback::TPeerNamespace> peerNamespace =
      loopback::MakePeerNamespace(whyNot);
  if (!peerNamespace) GTEST_SKIP() << whyNot;
  loopback::TPeerNamespace& peer = *peerNamespace;

  Host.State = Answering(0, 0x3C, 0, 0);
  Options.ListenAddress = "0.0.0.0";
  Options.IdleTimeoutS = 0;
  Options.PerAddressLimit = 64;  // the vanished machine holds every connection
  StartServer();
  for (std::size_t i = 0; i < TModbusServer::kConnectionLimit; ++i) {
    const int fd = peer.ConnectFromPeer(Port);
    ASSERT_GE(fd, 0);
    PeerSockets.push_back(fd);
  }
  ASSERT_TRUE(loopback::PumpUntil([&] {
    return Server->ConnectionCount() == TModbusServer::kConnectionLimit;
  })) << LogText();
  ASSERT_TRUE(peer.TakePeerLinkDown());

  // Served once the one idle longest may make room: 10 s after it came.
  const auto start = std::chrono::steady_clock::now();
  bool served = false;
  while (!served && std::chrono::steady_clock::now() - start < 20s) {
    loopback::TLoopbackClient fresh;
    ASSERT_TRUE(fresh.Connect(Port));
    served = fresh.Send(kReadCoils) && fresh.Read(10, 1s).size() == 10;
    if (!served) loopback::PumpFor(500ms);
  }
  EXPECT_TRUE(served) << LogText();

  // The vanished ones go by the kernel's keep-alive.
  EXPECT_TRUE(loopback::PumpUntil([&] { return Server->ConnectionCount() == 0; }, 70s))
      << Server->ConnectionCount() << " left\n"
      << LogText();
  EXPECT_TRUE(Host.Peers.empty());
}

}  // namespace
