// Every connection accept hands out is watched for a vanished peer (keep-alive probes and the
// user time-out) and sends its records without waiting (TCP_NODELAY); read back from the
// descriptor with getsockopt.
#include "WinSockTest.h"
#include "platform/winsock/KeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

struct TOption {
  const char* name;
  int level;
  int option;
};

// Read back in the order of the table below.
const TOption kOptions[] = {
    {"TCP_NODELAY", ::IPPROTO_TCP, TCP_NODELAY},
    {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE},
    {"TCP_KEEPIDLE (s)", ::IPPROTO_TCP, TCP_KEEPIDLE},
    {"TCP_KEEPINTVL (s)", ::IPPROTO_TCP, TCP_KEEPINTVL},
    {"TCP_KEEPCNT", ::IPPROTO_TCP, TCP_KEEPCNT},
    {"TCP_USER_TIMEOUT (ms)", ::IPPROTO_TCP, TCP_USER_TIMEOUT},
};

std::vector<int> ReadBack(int fd) {
  std::vector<int> values;
  for (const TOption& option : kOptions) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, option.level, option.option, &value, &length), 0) << option.name;
    values.push_back(value);
  }
  return values;
}

class KeepAlive : public TWinSockTest {
 protected:
  void TearDown() override {
    winsock::SetAcceptedKeepAlive(winsock::TKeepAlive{});
    TWinSockTest::TearDown();
  }

  std::vector<int> AcceptedValues() {
    const winsock::SOCKET listener = Listen();
    loopback::TLoopbackClient client;
    const winsock::SOCKET accepted = AcceptClient(listener, client);
    const int fd = winsock::DescriptorOf(accepted);
    EXPECT_GE(fd, 0);
    std::vector<int> values = fd < 0 ? std::vector<int>{} : ReadBack(fd);
    winsock::closesocket(accepted);
    winsock::closesocket(listener);
    return values;
  }
};

TEST_F(KeepAlive, AcceptedSocketsCarryTheShippedValues) {
  // No delay; 30 s idle, then 3 probes 10 s apart; 60 s for unacknowledged data.
  EXPECT_EQ(AcceptedValues(), (std::vector<int>{1, 1, 30, 10, 3, 60000}));
}

TEST_F(KeepAlive, ShortenedValuesApplyToLaterAccepts) {
  winsock::SetAcceptedKeepAlive(
      {std::chrono::seconds(2), std::chrono::seconds(1), 2, std::chrono::milliseconds(4000)});
  EXPECT_EQ(AcceptedValues(), (std::vector<int>{1, 1, 2, 1, 2, 4000}));
}

TEST_F(KeepAlive, AnOptionTheKernelRefusesFailsTheAcceptAndLeavesNoSocket) {
  winsock::SetAcceptedKeepAlive({std::chrono::seconds(0), std::chrono::seconds(1), 2,
                                 std::chrono::milliseconds(4000)});  // idle 0 is invalid
  const winsock::SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  ASSERT_TRUE(client.Connect(Port));
  ASSERT_TRUE(WaitFor(listener, winsock::FD_ACCEPT));
  const std::size_t open = winsock::OpenSocketCount();
  EXPECT_EQ(winsock::accept(listener, nullptr, nullptr), winsock::INVALID_SOCKET);
  EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEINVAL);
  EXPECT_EQ(winsock::OpenSocketCount(), open);
  EXPECT_TRUE(client.WaitForEnd());  // the connection was closed, not kept half-open
  winsock::closesocket(listener);
}

}  // namespace
