// Clients whose connection breaks while the server still owes them data: each is ended once,
// with one line that names it and the error, its commands not yet carried out go with it, and
// nobody else waits for it meanwhile.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "WinSockTesting.h"

using loopback::TBytes;

namespace {

// What the log says of one client, taken while it is still connected (a closed client has no
// port any more).
struct TNamed {
  explicit TNamed(const loopback::TLoopbackClient& client)
      : Severed(TServerTest::ConnectionText(client) + " wurde getrennt: WSAECONNRESET."),
        Ended(TServerTest::ConnectionText(client) + " wurde beendet."),
        Port(" und dem Port " + std::to_string(client.LocalPort())) {}
  std::string Severed;
  std::string Ended;
  std::string Port;
};

class PeerResetTest : public TServerTest {
 protected:
  int LinesNaming(const TNamed& client) const {
    const std::string& port = client.Port;
    const auto lines = LogLines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(port + " ") != std::string::npos ||
             line.find(port + ".") != std::string::npos;
    }));
  }
};

// The rights byte is the first thing the server sends: when it cannot go out, the client is
// ended before its commands are taken.
TEST_F(PeerResetTest, ARightsByteThatCannotBeSentEndsTheClientBeforeItsCommands) {
  StartServer();
  auto client = ConnectClient();
  ASSERT_TRUE(client);
  const TClient* serverSide = ServerSide(*client);
  ASSERT_NE(serverSide, nullptr);
  const winsock::SOCKET socket = serverSide->Socket;
  const TNamed named(*client);
  const std::string loginLine = ClientText(*client) + " hat ein Kennwort gesendet. ";
  std::string bytes = std::string(kReadWritePassword) + '\0';
  bytes += static_cast<char>(protocol::SwitchCommand(2, true));
  bytes += static_cast<char>(protocol::SwitchCommand(5, true));
  ASSERT_TRUE(client->SendNow(bytes));
  client->CloseWithReset();
  ASSERT_TRUE(winsock::ResetArrived(socket));

  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().empty(); })) << LogText();
  Poll();
  EXPECT_EQ(CountLog(named.Severed), 1) << LogText();
  EXPECT_EQ(CountLogStartingWith(loginLine), 0) << LogText();
  EXPECT_EQ(Device->Outputs(), 0x00) << "a command of the ended client ran";
  EXPECT_EQ(CountLogStartingWith(kWinSockErrorPrefix), 0) << LogText();
}

struct TResetCase {
  const char* Name;
  int Writers;
  int Commands;  // each writer's, sent at once before its reset
};

class PeerResetCases : public PeerResetTest, public ::testing::WithParamInterface<TResetCase> {};

// Writers that send many commands and are reset before the server has read them: one line
// each, no WinSock error, the log bounded by the writers and not by their commands, and a new
// client is logged in meanwhile.
TEST_P(PeerResetCases, EachResetWriterIsEndedWithOneLine) {
  const TResetCase& c = GetParam();
  StartServer();
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  std::vector<std::unique_ptr<loopback::TLoopbackClient>> writers;
  for (int i = 0; i < c.Writers; ++i) {
    writers.push_back(LoginClient(kReadWritePassword, protocol::kRightsReadWrite));
    ASSERT_TRUE(writers.back());
  }
  std::vector<TNamed> named;
  for (const auto& writer : writers) named.emplace_back(*writer);
  const std::size_t linesBefore = LogLines().size();
  std::string commands;
  for (int i = 0; i < c.Commands; ++i) {
    commands += static_cast<char>(protocol::SwitchCommand(i % 8, i % 2 == 0));
  }
  for (auto& writer : writers) {
    ASSERT_TRUE(writer->SendNow(commands));
    writer->CloseWithReset();
  }

  auto fresh = LoginClient(kReadPassword, protocol::kRightsRead);
  EXPECT_TRUE(fresh) << "a login waited for the reset writers";
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().size() == 2; })) << LogText();
  Poll();
  for (const TNamed& writer : named) {
    EXPECT_EQ(CountLog(writer.Severed) + CountLog(writer.Ended), 1) << LogText();
    // Its connect and login, at most the command read before the reset was seen, its end.
    EXPECT_LE(LinesNaming(writer), 4) << LogText();
  }
  EXPECT_EQ(CountLogStartingWith(kWinSockErrorPrefix), 0) << LogText();
  // Per writer: its end, a command and its record's line at most; the fresh login's lines.
  EXPECT_LE(LogLines().size() - linesBefore, static_cast<std::size_t>(3 * c.Writers + 10));
  EXPECT_NE(ServerSide(*reader), nullptr);
}

INSTANTIATE_TEST_SUITE_P(, PeerResetCases,
                         ::testing::Values(TResetCase{"OneWriter2000Commands", 1, 2000},
                                           TResetCase{"FiveWriters400Commands", 5, 400},
                                           TResetCase{"FiftyWriters20Commands", 50, 20}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
