// The namespace and its veth pair, through ip(8); the connections from inside on a thread that
// joins it. Touches the machine's network configuration, and removes what it made.
#include "PeerNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ChildProcess.h"

namespace loopback {

namespace {

// Builds a second network stack beside the test's own by running the ip program, and opens TCP
// connections out of it. MakePeerNamespace is the way in: it checks for root and for the program,
// constructs the object, which only works out names and addresses, and then calls Create. Two
// flags record what Create made, and the destructor goes by them, also after a Create that stopped
// halfway. Connecting from the peer and taking its link down need a Create that succeeded.
std::string Dotted(unsigned address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

}  // namespace

std::string IpProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

TPeerNamespace::TPeerNamespace(std::string ip) : ip_(std::move(ip)) {
  const unsigned pid = static_cast<unsigned>(::getpid());
  name_ = "kestrion-test-" + std::to_string(pid);
  // The remainder keeps the name short, as Linux allows an interface name 15 characters: process
  // 1234567 gives kst234567h.
  hostLink_ = "kst" + std::to_string(pid % 1000000) + "h";
  peerLink_ = "kst" + std::to_string(pid % 1000000) + "p";
  // One /30 of 10.231.0.0/16 for this process: .1 here, .2 in the namespace.
  const unsigned base = (10u << 24) | (231u << 16) | ((pid % 16384u) * 4u);
  hostAddress_ = Dotted(base + 1);
  peerAddress_ = Dotted(base + 2);
}

TPeerNamespace::~TPeerNamespace() {
  // Deleting one end of a veth pair deletes the other too, wherever it lives.
  if (linkMade_) RunIp({"link", "del", hostLink_});
  if (namespaceMade_) RunIp({"netns", "del", name_});
}

bool TPeerNamespace::RunIp(std::vector<std::string> arguments, std::string* error) const {
  arguments.insert(arguments.begin(), ip_);
  process::TChildProcess child(arguments);
  const process::TResult result = child.Finish();
  if (error != nullptr) *error = result.err;
  return result.exitCode == 0;
}

bool TPeerNamespace::Create(std::string& error) {
  namespaceMade_ = RunIp({"netns", "add", name_}, &error);
  if (!namespaceMade_) return false;
  linkMade_ = RunIp({"link", "add", hostLink_, "type", "veth", "peer", "name", peerLink_}, &error);
  // The order matters: the commands with -n find the peer's end only after it has moved, and a
  // move would drop an address set earlier. The chain stops at the first failure, so error keeps
  // that command's text.
  return linkMade_ && RunIp({"link", "set", peerLink_, "netns", name_}, &error) &&
         RunIp({"addr", "add", hostAddress_ + "/30", "dev", hostLink_}, &error) &&
         RunIp({"link", "set", hostLink_, "up"}, &error) &&
         RunIp({"-n", name_, "addr", "add", peerAddress_ + "/30", "dev", peerLink_}, &error) &&
         RunIp({"-n", name_, "link", "set", peerLink_, "up"}, &error);
}

bool TPeerNamespace::TakePeerLinkDown() {
  return RunIp({"-n", name_, "link", "set", peerLink_, "down"});
}

int TPeerNamespace::ConnectFromPeer(std::uint16_t port) const {
  int fd = -1;
  // setns changes the calling thread alone. A socket stays in the namespace it was created in, so
  // the descriptor still works after this thread has ended; the caller must close it.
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

std::unique_ptr<TPeerNamespace> MakePeerNamespace(std::string& whyNot) {
  if (::geteuid() != 0) {
    whyNot = "network namespaces need root";
    return nullptr;
  }
  const std::string ip = IpProgram();
  if (ip.empty()) {
    whyNot = "no ip program (iproute2)";
    return nullptr;
  }
  auto peer = std::make_unique<TPeerNamespace>(ip);
  std::string error;
  // On failure the destructor removes what was already made as peer leaves scope.
  if (!peer->Create(error)) {
    whyNot = "this machine allows no network namespace: " + error;
    return nullptr;
  }
  return peer;
}

}  // namespace loopback
