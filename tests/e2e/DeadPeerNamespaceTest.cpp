// A client whose machine vanishes: the client sits in a network namespace of its own, joined
// to this one by a veth pair with private addresses, and its end of the link is taken down
// without a word on the wire. With keep-alive and the user time-out shortened, the kernel ends
// both connections (one idle, one with a record in flight) and each leaves the list with its
// ordinary close line. The one test that talks beyond 127.0.0.1; it creates the namespace and
// the pair and removes them at the end, also on failure. Where the machine allows no network
// namespace (no root, no ip, or the create fails) it is reported as skipped.
// First: the socket stand-in must come before the system's socket headers.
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

#include "ChildProcess.h"

using namespace std::chrono_literals;

namespace {

std::string IpProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// ip with arguments; true when it exited with 0. Its error text goes to error.
bool RunIp(const std::string& ip, std::vector<std::string> arguments,
           std::string* error = nullptr) {
  arguments.insert(arguments.begin(), ip);
  process::TChildProcess child(arguments);
  const process::TResult result = child.Finish();
  if (error != nullptr) *error = result.err;
  return result.exitCode == 0;
}

// The namespace and the veth pair, named and addressed after this process so that test
// programs running side by side do not meet; removed by the destructor.
class TPeerNamespace {
 public:
  explicit TPeerNamespace(std::string ip) : ip_(std::move(ip)) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    name_ = "kestrion-test-" + std::to_string(pid);
    hostLink_ = "kst" + std::to_string(pid % 1000000) + "h";
    peerLink_ = "kst" + std::to_string(pid % 1000000) + "p";
    // One /30 of 10.231.0.0/16 for this process: .1 here, .2 in the namespace.
    const unsigned base = (10u << 24) | (231u << 16) | ((pid % 16384u) * 4u);
    hostAddress_ = Dotted(base + 1);
    peerAddress_ = Dotted(base + 2);
  }
  ~TPeerNamespace() {
    if (linkMade_) RunIp(ip_, {"link", "del", hostLink_});
    if (namespaceMade_) RunIp(ip_, {"netns", "del", name_});
  }
  TPeerNamespace(const TPeerNamespace&) = delete;
  TPeerNamespace& operator=(const TPeerNamespace&) = delete;

  // False with the reason when the machine does not allow it.
  bool Create(std::string& error) {
    namespaceMade_ = RunIp(ip_, {"netns", "add", name_}, &error);
    if (!namespaceMade_) return false;
    linkMade_ =
        RunIp(ip_, {"link", "add", hostLink_, "type", "veth", "peer", "name", peerLink_}, &error);
    return linkMade_ && RunIp(ip_, {"link", "set", peerLink_, "netns", name_}, &error) &&
           RunIp(ip_, {"addr", "add", hostAddress_ + "/30", "dev", hostLink_}, &error) &&
           RunIp(ip_, {"link", "set", hostLink_, "up"}, &error) &&
           RunIp(ip_, {"-n", name_, "addr", "add", peerAddress_ + "/30", "dev", peerLink_},
                 &error) &&
           RunIp(ip_, {"-n", name_, "link", "set", peerLink_, "up"}, &error);
  }

  // The peer's machine vanishes: its end of the link goes down, nothing is sent.
  bool TakePeerLinkDown() { return RunIp(ip_, {"-n", name_, "link", "set", peerLink_, "down"}); }

  // A TCP connection from inside the namespace to port at this end; -1 on failure. Made on a
  // thread that joins the namespace, so that this thread stays where it is.
  int ConnectFromPeer(std::uint16_t port) const {
    int fd = -1;
    std::thread inside([&] {
      const int ns = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) return;
      const bool joined = ::setns(ns, CLONE_NEWNET) == 0;
      ::close(ns);
      if (!joined) return;
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      ::inet_pton(AF_INET, hostAddress_.c_str(), &address.sin_addr);
      // The kernel completes the connection into the backlog without the server's help.
      const timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        fd = -1;
      }
    });
    inside.join();
    return fd;
  }

  const std::string& PeerAddress() const { return peerAddress_; }

 private:
  static std::string Dotted(unsigned address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
  }

  std::string ip_;
  std::string name_, hostLink_, peerLink_, hostAddress_, peerAddress_;
  bool namespaceMade_ = false;
  bool linkMade_ = false;
};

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
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string ip = IpProgram();
  if (ip.empty()) GTEST_SKIP() << "no ip program (iproute2)";
  TPeerNamespace peer(ip);
  std::string error;
  if (!peer.Create(error)) GTEST_SKIP() << "this machine allows no network namespace: " << error;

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
