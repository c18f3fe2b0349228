// The login deadline, with the deadline shortened: a client that has not sent its password's
// zero byte in time is closed with its line and leaves the list; one that logged in, with any
// rights, stays however long it is quiet.
#include "ServerFixture.h"

using namespace std::chrono_literals;
using loopback::TLoopbackClient;

namespace {

class LoginDeadlineTest : public TServerTest {
 protected:
  static std::string DeadlineLine(const TLoopbackClient& client, const char* seconds) {
    return ConnectionText(client) + " wurde getrennt, da er sich nicht innerhalb von " + seconds +
           " angemeldet hat.";
  }
  // A client connected now and closed by its own deadline: by then every deadline of a client
  // connected before has passed, and the server has walked past it.
  void WaitForADeadlineAfterTheOthers(const char* seconds) {
    auto marker = ConnectClient();
    ASSERT_TRUE(marker);
    ASSERT_TRUE(marker->WaitForEnd(10s));
    ASSERT_TRUE(loopback::PumpUntil([&] { return ServerSide(*marker) == nullptr; }));
    EXPECT_EQ(CountLog(DeadlineLine(*marker, seconds)), 1) << LogText();
  }
};

TEST_F(LoginDeadlineTest, ClientsThatDoNotLogInInTimeAreClosed) {
  EXPECT_EQ(TKestrionServer::kLoginDeadline, 60s);
  Server->SetLoginDeadline(2s);
  StartServer();
  auto silent = ConnectClient();
  auto halfway = ConnectClient();
  auto none = LoginClient("falsch", protocol::kRightsNone);
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(silent && halfway && none && reader);
  ASSERT_TRUE(halfway->Send(std::string_view("LK")));  // a password without its zero byte
  const auto connected = std::chrono::steady_clock::now();

  ASSERT_TRUE(silent->WaitForEnd(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, 1900ms);
  ASSERT_TRUE(halfway->WaitForEnd(1s));
  ASSERT_TRUE(loopback::PumpUntil([&] {  // the walk is done with both
    return ServerSide(*silent) == nullptr && ServerSide(*halfway) == nullptr;
  })) << LogText();
  EXPECT_EQ(CountLog(DeadlineLine(*silent, "2 Sekunden")), 1) << LogText();
  EXPECT_EQ(CountLog(DeadlineLine(*halfway, "2 Sekunden")), 1) << LogText();
  EXPECT_EQ(ServerSide(*silent), nullptr);
  EXPECT_EQ(ServerSide(*halfway), nullptr);

  // Logged in, with rights or without: never timed out.
  ASSERT_NO_FATAL_FAILURE(WaitForADeadlineAfterTheOthers("2 Sekunden"));
  EXPECT_NE(ServerSide(*none), nullptr);
  EXPECT_NE(ServerSide(*reader), nullptr);
  EXPECT_FALSE(none->PeerEnded());
  EXPECT_FALSE(reader->PeerEnded());
  EXPECT_EQ(Server->ClientList().size(), 2u);
}

TEST_F(LoginDeadlineTest, TheDeadlineCountsFromEachClientsOwnConnection) {
  Server->SetLoginDeadline(1s);
  StartServer();
  auto early = ConnectClient();
  ASSERT_TRUE(early);
  loopback::PumpFor(600ms);
  auto late = ConnectClient();
  ASSERT_TRUE(late);
  ASSERT_TRUE(early->WaitForEnd(2s));
  EXPECT_NE(ServerSide(*late), nullptr);  // its second has not passed yet
  EXPECT_EQ(CountLog(DeadlineLine(*early, "1 Sekunde")), 1) << LogText();
  // Logging in just before its deadline keeps it.
  ASSERT_TRUE(late->Send(std::string(kReadPassword) + '\0'));
  ASSERT_EQ(late->Read(1 + protocol::kRecordSize).size(), 1 + protocol::kRecordSize);
  ASSERT_NO_FATAL_FAILURE(WaitForADeadlineAfterTheOthers("1 Sekunde"));
  EXPECT_NE(ServerSide(*late), nullptr);
  EXPECT_FALSE(late->PeerEnded());
}

TEST_F(LoginDeadlineTest, ADeadlineUnderASecondIsRefused) {
  EXPECT_THROW(Server->SetLoginDeadline(0s), std::invalid_argument);
}

}  // namespace
