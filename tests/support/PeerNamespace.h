// TPeerNamespace: a machine that can vanish, for the tests of peers that go without a word. A
// network namespace of its own, joined to this one by a veth pair with private addresses;
// taking its end of the link down sends nothing on the wire. Made and removed with ip(8);
// needs root. Named and addressed after the process, so that test programs side by side do
// not meet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace loopback {

// The ip program's path; empty when there is none.
std::string IpProgram();

class TPeerNamespace {
 public:
  explicit TPeerNamespace(std::string ip);
  ~TPeerNamespace();  // removes the pair and the namespace
  TPeerNamespace(const TPeerNamespace&) = delete;
  TPeerNamespace& operator=(const TPeerNamespace&) = delete;

  // False with the reason when the machine does not allow it.
  bool Create(std::string& error);
  // The peer's machine vanishes: its end of the link goes down, nothing is sent.
  bool TakePeerLinkDown();
  // A TCP connection from inside the namespace to port at this end; -1 on failure. Made on a
  // thread that joins the namespace, so that this thread stays where it is.
  int ConnectFromPeer(std::uint16_t port) const;

  const std::string& PeerAddress() const { return peerAddress_; }
  const std::string& HostAddress() const { return hostAddress_; }

 private:
  bool RunIp(std::vector<std::string> arguments, std::string* error = nullptr) const;

  std::string ip_;
  std::string name_, hostLink_, peerLink_, hostAddress_, peerAddress_;
  bool namespaceMade_ = false;
  bool linkMade_ = false;
};

// A namespace made and ready, or null with why this machine gives none (not root, no ip
// program, namespaces not allowed): a reason for the test to skip.
std::unique_ptr<TPeerNamespace> MakePeerNamespace(std::string& whyNot);

}  // namespace loopback
