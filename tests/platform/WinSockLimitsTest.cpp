// The WinSock stand-in at its limits: a clean-up leaves no descriptor behind, accept out of
// descriptors neither spins nor stalls, and a thousand-odd clients each get their own
// notifications. Touches only the sockets and descriptors each test makes, and the process's
// descriptor limit, which it restores.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "WinSockTest.h"

using namespace winsock;

namespace {

// Fills the descriptor table up to a lowered soft limit; gives back both when it goes.
class TDescriptorFiller {
 public:
  TDescriptorFiller() : limit_(static_cast<unsigned long>(HighestDescriptor()) + 16) {
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
  }
  ~TDescriptorFiller() {
    for (const int fd : fds_) ::close(fd);
  }
  // Frees one descriptor that is no socket of ours.
  void FreeOne() {
    ::close(fds_.back());
    fds_.pop_back();
  }

 private:
  static int HighestDescriptor() {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    return highest;
  }

  loopback::TDescriptorLimit limit_;  // given back after the descriptors are closed
  std::vector<int> fds_;
};

}  // namespace

class WinSockLimits : public TWinSockTest {};

TEST_F(WinSockLimits, CleanupClosesEverySocketAndLeaksNoDescriptor) {
  ASSERT_EQ(WSACleanup(), 0);
  const int before = loopback::OpenDescriptorCount();
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MakeWord(1, 1), &data), 0);
  std::vector<SOCKET> sockets;
  {
    const SOCKET listener = Listen();
    loopback::TLoopbackClient client;
    const SOCKET accepted = AcceptClient(listener, client);
    ASSERT_TRUE(client.Send(std::string_view("unread")));
    ASSERT_TRUE(WaitFor(accepted, FD_READ));
    sockets = {listener, accepted, socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  }
  EXPECT_EQ(OpenSocketCount(), 3u);
  ASSERT_EQ(WSACleanup(), 0);
  EXPECT_EQ(OpenSocketCount(), 0u);
  for (const SOCKET s : sockets) EXPECT_EQ(DescriptorOf(s), -1);
  EXPECT_EQ(loopback::OpenDescriptorCount(), before);  // the sockets and the epoll set

  // And the layer comes up again as new.
  ASSERT_EQ(WSAStartup(MakeWord(1, 1), &data), 0);
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  EXPECT_NE(AcceptClient(listener, client), INVALID_SOCKET);
}

TEST_F(WinSockLimits, AcceptOutOfDescriptorsWaitsForACloseOrTheRetryTimer) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient first, second;
  ASSERT_TRUE(first.Connect(Port));
  ASSERT_TRUE(second.Connect(Port));
  ASSERT_TRUE(WaitFor(listener, FD_ACCEPT));
  const SOCKET spare = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(spare, INVALID_SOCKET);

  TDescriptorFiller full;
  // From here on served as the server serves it: one accept per FD_ACCEPT.
  int accepted = 0, outOfDescriptors = 0;
  const auto serve = [&] {
    if (accept(listener, nullptr, nullptr) != INVALID_SOCKET) {
      ++accepted;
    } else if (WSAGetLastError() == WSAEMFILE) {
      ++outOfDescriptors;
    }
  };
  OnNote = [&](const TNote& note) {
    if (note.Socket == listener && note.Event == FD_ACCEPT) serve();
  };
  serve();  // the FD_ACCEPT that came before
  EXPECT_EQ(outOfDescriptors, 1);
  // The connections still wait, yet FD_ACCEPT must not come again at once: that would spin.
  loopback::PumpFor(std::chrono::milliseconds(300));
  EXPECT_LE(Count(listener, FD_ACCEPT), 2);

  // Closing a socket of ours makes room: FD_ACCEPT again, and the accept succeeds; then the
  // second connection finds the table full again.
  ASSERT_EQ(closesocket(spare), 0);
  ASSERT_TRUE(loopback::PumpUntil([&] { return accepted == 1; }));
  ASSERT_TRUE(loopback::PumpUntil([&] { return outOfDescriptors >= 2; }));

  // Room that is none of ours: the slow retry finds it.
  full.FreeOne();
  EXPECT_TRUE(loopback::PumpUntil([&] { return accepted == 2; }));
  EXPECT_LE(outOfDescriptors, 4);  // about one retry a second, no more
}

// More ready sockets than one epoll batch holds, served the way the server serves them: one
// accept per FD_ACCEPT, one recv per FD_READ.
TEST_F(WinSockLimits, ManyClientsEachGetTheirOwnNotifications) {
  constexpr std::size_t kClients = 1100;
  const SOCKET listener = Listen(FD_ACCEPT, 128);
  std::unordered_map<SOCKET, std::unordered_map<long, int>> counts;
  OnNote = [&](const TNote& note) {
    ++counts[note.Socket][note.Event];
    if (note.Event == FD_ACCEPT) {
      const SOCKET s = accept(listener, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      counts[s];
      WSAAsyncSelect(s, Window, kSocketMessage, kClientEvents);
    } else if (note.Event == FD_READ) {
      char buffer[16];
      recv(note.Socket, buffer, sizeof buffer, 0);
    }
  };
  const auto all = [&](long event, int times) {
    if (counts.size() != kClients + 1) return false;
    for (const auto& [s, byEvent] : counts) {
      if (s == listener) continue;
      const auto found = byEvent.find(event);
      if ((found == byEvent.end() ? 0 : found->second) != times) return false;
    }
    return true;
  };

  std::vector<std::unique_ptr<loopback::TLoopbackClient>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<loopback::TLoopbackClient>());
    ASSERT_TRUE(clients.back()->Connect(Port)) << i;
  }
  ASSERT_TRUE(loopback::PumpUntil([&] { return all(FD_WRITE, 1); }));
  for (const auto& client : clients) ASSERT_TRUE(client->Send(std::string_view("x")));
  ASSERT_TRUE(loopback::PumpUntil([&] { return all(FD_READ, 1); }));
  for (const auto& client : clients) client->Close();
  ASSERT_TRUE(loopback::PumpUntil([&] { return all(FD_CLOSE, 1); }));
  loopback::PumpFor(kQuietTime);
  EXPECT_TRUE(all(FD_WRITE, 1));
  EXPECT_TRUE(all(FD_READ, 1));
  EXPECT_TRUE(all(FD_CLOSE, 1));
}
