// A client whose machine vanishes: the client sits in a network namespace of its own, joined
// to this one by a veth pair with private addresses, and its end of the link is taken down
// without a word on the wire. With keep-alive and the user time-out shortened, the kernel ends
// both connections (one idle, one with a record in flight) and each leaves the list with its
// ordinary close line. It talks beyond 127.0.0.1, as the Modbus server's test of the same does;
// it creates the namespace and the pair and removes them at the end, also on failure. Where the
// machine allows no network namespace (no root, no ip, or the create fails) it is reported as
// skipped. First: the socket stand-in must come before the system's socket headers.
#include "ServerFixture.h"
#include "platform/winsock/KeepAlive.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "PeerNamespace.h"

using namespace std::chrono_literals;

namespace {

std::uint16_t LocalPortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Sends the password with its zero byte and waits for count answer bytes, pumping the server.
bool LogIn(int fd, const std::string& password, std::size_t count) {
  const std::string bytes = password + '\0';
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return false;
  }
  std::size_t got = 0;
  return loopback::PumpUntil([&] {
    char answer[16];
    const ssize_t n = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
    if (n > 0) got += static_cast<std::size_t>(n);
    return got >= count;
  });
}

class DeadPeerNamespaceTest : public TServerTest {
 protected:
  void TearDown() override {
    for (const int fd : PeerSockets) ::close(fd);
    winsock::SetAcceptedKeepAlive(winsock::TKeepAlive{});
    TServerTest::TearDown();
  }
  const TClient* Listed(std::uint16_t port) const {
    for (const auto& client : Server->ClientList()) {
      if (client->Port == port) return client.get();
    }
    return nullptr;
  }
  std::vector<int> PeerSockets;
};

TEST_F(DeadPeerNamespaceTest, AVanishedClientIsClosedByTheKernelAndLeavesTheList) {
  std::string whyNot;
  const std::unique_ptr<loopback::TPeerNamespace> peerNamespace =
      loopback::MakePeerNamespace(whyNot);
  if (!peerNamespace) GTEST_SKIP() << whyNot;
  loopback::TPeerNamespace& peer = *peerNamespace;

  // 1 s idle, then 2 probes 1 s apart; 3 s for unacknowledged data.
  winsock::SetAcceptedKeepAlive({1s, 1s, 2, 3000ms});
  StartServer();
  const int idle = peer.ConnectFromPeer(Port);     // no rights: nothing is ever sent to it
  const int reading = peer.ConnectFromPeer(Port);  // a reader: gets the record of a switch
  ASSERT_GE(idle, 0) << std::strerror(errno);
  ASSERT_GE(reading, 0) << std::strerror(errno);
  PeerSockets = {idle, reading};
  ASSERT_TRUE(LogIn(idle, "falsch", 1)) << LogText();
  ASSERT_TRUE(LogIn(reading, kReadPassword, 1 + protocol::kRecordSize)) << LogText();
  const std::uint16_t idlePort = LocalPortOf(idle), readingPort = LocalPortOf(reading);
  ASSERT_NE(Listed(idlePort), nullptr);
  ASSERT_NE(Listed(readingPort), nullptr);
  EXPECT_EQ(Listed(idlePort)->AddressText(), peer.PeerAddress());
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);  // on 127.0.0.1
  ASSERT_TRUE(writer);

  ASSERT_TRUE(peer.TakePeerLinkDown());
  // A record goes out to the vanished reader and is never acknowledged.
  ASSERT_TRUE(writer->Send(std::string(1, static_cast<char>(protocol::SwitchCommand(0, true)))));
  ASSERT_EQ(writer->Read(protocol::kRecordSize).size(), protocol::kRecordSize);

  const auto closeLine = [&](std::uint16_t port) {
    return "Die Verbindung zum Client mit der IP " + peer.PeerAddress() + " und dem Port " +
           std::to_string(port) + " wurde beendet.";
  };
  EXPECT_TRUE(loopback::PumpUntil(
      [&] { return Listed(idlePort) == nullptr && Listed(readingPort) == nullptr; }, 20s))
      << LogText();
  EXPECT_EQ(CountLog(closeLine(idlePort)), 1) << LogText();
  EXPECT_EQ(CountLog(closeLine(readingPort)), 1) << LogText();
  EXPECT_NE(ServerSide(*writer), nullptr);  // the one on this machine stays
}

}  // namespace
