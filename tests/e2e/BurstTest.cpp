// A burst of clients connecting at once, as after a server restart or a network blip: the
// listen backlog holds them all until the server accepts them, so every one logs in and none
// waits for SYN retries or is reset.
// First: the socket stand-in must come before the system's socket headers.
#include "ServerFixture.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace std::chrono_literals;

namespace {

constexpr int kClients = 1000;
constexpr std::size_t kAnswer = 1 + protocol::kRecordSize;  // rights byte and first record

struct TRawClient {
  int fd = -1;
  bool sent = false;    // its password went out
  std::size_t got = 0;  // answer bytes received
  bool failed = false;  // refused, reset or ended by the server
};

class BurstTest : public TServerTest {
 protected:
  void TearDown() override {
    for (TRawClient& client : Clients) {
      if (client.fd >= 0) ::close(client.fd);
    }
    TServerTest::TearDown();
  }
  std::vector<TRawClient> Clients{kClients};
};

TEST_F(BurstTest, AThousandClientsConnectingAtOnceAllLogIn) {
  StartServer();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Every connection is under way before the server has run once.
  for (TRawClient& client : Clients) {
    client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(client.fd, 0) << std::strerror(errno);
    const int result = ::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(result == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  const std::string password = std::string(kReadPassword) + '\0';
  int done = 0, failed = 0;
  std::vector<pollfd> polls(kClients);
  const bool finished = loopback::PumpUntil(
      [&] {
        for (int i = 0; i < kClients; ++i) {
          const TRawClient& client = Clients[static_cast<std::size_t>(i)];
          const bool waiting = !client.failed && client.got < kAnswer;
          polls[static_cast<std::size_t>(i)] = {
              waiting ? client.fd : -1, static_cast<short>(client.sent ? POLLIN : POLLOUT), 0};
        }
        if (::poll(polls.data(), polls.size(), 0) <= 0) return false;
        for (int i = 0; i < kClients; ++i) {
          TRawClient& client = Clients[static_cast<std::size_t>(i)];
          const short ready = polls[static_cast<std::size_t>(i)].revents;
          if (ready == 0) continue;
          if (!client.sent) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            client.sent =
                error == 0 && ::send(client.fd, password.data(), password.size(), MSG_NOSIGNAL) ==
                                  static_cast<ssize_t>(password.size());
            client.failed = !client.sent;
          } else {
            char bytes[16];
            const ssize_t got = ::recv(client.fd, bytes, sizeof bytes, 0);
            client.failed = got <= 0 && !(got < 0 && errno == EAGAIN);
            if (got > 0) client.got += static_cast<std::size_t>(got);
            if (client.got >= kAnswer) ++done;
          }
          if (client.failed) ++failed;
        }
        return done + failed == kClients;
      },
      30s);
  EXPECT_TRUE(finished) << done << " logged in, " << failed << " failed";
  EXPECT_EQ(done, kClients);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Server->ClientList().size(), static_cast<std::size_t>(kClients));
}

}  // namespace
