// Fair turns, end to end over 127.0.0.1: a read notification takes a bounded piece, a password
// never more than up to its zero byte, and a writer one command per turn on the device line,
// only once the previous write has left it; what a writer sends faster waits in its own
// socket. Writers take turns, and readers, the poll and a stop are served meanwhile.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "ServerFixture.h"

using namespace std::chrono_literals;
using loopback::TBytes;
using loopback::TLoopbackClient;

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto kCharacter = sim::TDeviceSimulator::kCharacterTime;
constexpr const char* kCaused = " veranlasst.";
constexpr const char* kNoAnswer = "Das Kestrion-Interface antwortet nicht.";

class FairTurnsTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerTest::SetUp();
    // When each output byte reached the device (the simulator takes it off the line at once).
    Device->SetOnEvent([this](const std::string& event) {
      if (event.find(": Ausgangsbyte") == std::string::npos) return;
      std::lock_guard lock(mutex_);
      OutputTimes.push_back(TClock::now());
    });
    StartServer();
  }
  void TearDown() override {
    Device->SetOnEvent({});
    TServerTest::TearDown();
  }

  // Every line logged since the server started up.
  std::vector<std::string> Lines() const { return LogLines(); }
  int Count(const std::string& part) const {
    const auto lines = Lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }
  // The switch lines of client, in order ("hat das Einschalten der Ausgabeleitung 0 ...").
  int Switches(const TLoopbackClient& client) const {
    return Count(ClientText(client) + " hat das ");
  }
  std::vector<TClock::time_point> Outputs() const {
    std::lock_guard lock(mutex_);
    return OutputTimes;
  }
  // Bytes that wait in the server's end of client's connection, not yet received.
  winsock::u_long Waiting(const TLoopbackClient& client) const {
    winsock::u_long waiting = 0;
    EXPECT_EQ(winsock::ioctlsocket(ServerSide(client)->Socket, winsock::FIONREAD, &waiting), 0);
    return waiting;
  }
  // Without pumping: the bytes have reached the server's socket, and nothing has read them.
  bool Arrived(const TLoopbackClient& client, winsock::u_long count) const {
    const auto deadline = TClock::now() + 2s;
    while (Waiting(client) < count) {
      if (TClock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // count commands that switch line on and off in turn, starting with on.
  static std::string Toggles(int line, int count) {
    std::string commands;
    for (int i = 0; i < count; ++i) {
      commands += static_cast<char>(protocol::SwitchCommand(line, i % 2 == 0));
    }
    return commands;
  }

  mutable std::mutex mutex_;  // OutputTimes is filled on the simulator's thread
  std::vector<TClock::time_point> OutputTimes;
};

TEST_F(FairTurnsTest, OneNotificationTakesABoundedPiece) {
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->SendNow(std::string(1000, 'x')));
  ASSERT_TRUE(Arrived(*reader, 1000));
  RunSocketEvent(ServerSide(*reader)->Socket, winsock::FD_READ);
  EXPECT_EQ(Waiting(*reader), 1000 - TKestrionServer::kReadPiece);
  // The rest comes with the next notifications, which the receive enabled.
  EXPECT_TRUE(WaitUntilServerRead(*reader));
}

TEST_F(FairTurnsTest, CommandsBehindThePasswordWaitInTheSocketForTheirTurns) {
  auto writer = ConnectClient();
  ASSERT_TRUE(writer);
  const std::string commands = "\x0B\x0A\x09";  // lines 3, 2 and 1 on
  ASSERT_TRUE(writer->SendNow(std::string(kReadWritePassword) + '\0' + commands));
  const auto sent = static_cast<winsock::u_long>(std::strlen(kReadWritePassword) + 1 + 3);
  ASSERT_TRUE(Arrived(*writer, sent));
  RunSocketEvent(ServerSide(*writer)->Socket, winsock::FD_READ);
  EXPECT_EQ(ServerSide(*writer)->Rights, TClient::kRightsReadWrite);
  EXPECT_EQ(Waiting(*writer), 3u);  // not one command taken with the password

  TBytes expected{protocol::kRightsReadWrite};
  const TBytes state = DeviceRecord();
  expected.insert(expected.end(), state.begin(), state.end());
  for (const std::uint8_t outputs : {0x08, 0x0C, 0x0E}) {
    const protocol::TStateRecord record =
        protocol::MakeStateRecord(state[0], outputs, state[2], state[3]);
    expected.insert(expected.end(), record.begin(), record.end());
  }
  EXPECT_EQ(writer->Read(expected.size()), expected);
  EXPECT_EQ(Switches(*writer), 3);
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x0E; }));
}

TEST_F(FairTurnsTest, AWriterFasterThanTheLineWaitsInItsOwnSocket) {
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(writer);
  constexpr int kCommands = 200;
  ASSERT_TRUE(writer->SendNow(Toggles(0, kCommands)));
  ASSERT_TRUE(Arrived(*writer, kCommands));
  loopback::PumpFor(30ms);
  // The server holds none of them: what it has not carried out is still in the socket.
  const int done = Switches(*writer);
  EXPECT_LT(done, kCommands);
  EXPECT_EQ(done + static_cast<int>(Waiting(*writer)), kCommands);

  ASSERT_TRUE(loopback::PumpUntil([&] { return Switches(*writer) == kCommands; }));
  EXPECT_EQ(writer->Read(kCommands * protocol::kRecordSize).size(),
            kCommands * protocol::kRecordSize);
  // Each command's two bytes left for the line only when the previous ones had left it.
  ASSERT_TRUE(loopback::PumpUntil([&] { return Outputs().size() == kCommands; }));
  const auto times = Outputs();
  EXPECT_GE(times.back() - times.front(), (kCommands - 1) * 2 * kCharacter - 2ms);
  // Never two commands back to back. The simulator's thread sees now and then one command
  // late, together with the next (the pseudo-terminal hands both over in one read): a few
  // such gaps are its own, an unpaced server would make nearly every gap one.
  int backToBack = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] - times[i - 1] < kCharacter) ++backToBack;
  }
  EXPECT_LE(backToBack, kCommands / 20);
}

// On a slow line the pacing is plain: a command's two characters of 11 bits take 18.3 ms at
// 1200 baud, far more than the server's own work for it.
TEST_F(FairTurnsTest, CommandsReachTheDeviceNoFasterThanTheLineCarriesThem) {
  // The server hands its faces the device object read-only; the test slows the line of the
  // object the server owns, which pacing reads its speed from.
  const_cast<TKestrionInterface&>(Server->DeviceObject()).SetBaudRate(1200);
  constexpr auto kCommandTime = std::chrono::nanoseconds(2 * 11 * 1'000'000'000ll / 1200);
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(writer);
  constexpr int kCommands = 12;
  const std::size_t before = Outputs().size();
  ASSERT_TRUE(writer->SendNow(Toggles(0, kCommands)));
  ASSERT_TRUE(loopback::PumpUntil([&] { return Outputs().size() == before + kCommands; }, 10s));
  const auto times = Outputs();
  EXPECT_GE(times.back() - times[before], (kCommands - 1) * kCommandTime - 5ms);
}

TEST_F(FairTurnsTest, WritersTakeTurnsOnTheLine) {
  auto first = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  auto second = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(first && second);
  constexpr int kEach = 40;
  ASSERT_TRUE(first->SendNow(Toggles(0, kEach)));
  ASSERT_TRUE(second->SendNow(Toggles(1, kEach)));
  ASSERT_TRUE(
      loopback::PumpUntil([&] { return Switches(*first) + Switches(*second) == 2 * kEach; }));
  // In the order carried out: while both still have commands, neither goes twice in a row
  // more than once (the first may take a second command before the other's arrives).
  const std::string firstText = ClientText(*first) + " hat das ";
  std::string order;
  for (const std::string& line : Lines()) {
    if (line.find(kCaused) == std::string::npos) continue;
    order += line.rfind(firstText, 0) == 0 ? 'a' : 'b';
  }
  ASSERT_EQ(order.size(), 2u * kEach);
  const std::size_t bothDone = std::min(order.rfind('a'), order.rfind('b'));
  int runs = 0;
  for (std::size_t i = 1; i <= bothDone; ++i) runs += order[i] == order[i - 1] ? 1 : 0;
  EXPECT_LE(runs, 1) << order;
}

TEST_F(FairTurnsTest, ReadersThePollAndStopAreServedDuringAFlood) {
  Device->SetPaced(true);  // the line as slow as the real one, for the poll's queries
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(writer);
  constexpr int kCommands = 800;  // about 0.9 s of the line, longer with the test's pumping
  ASSERT_TRUE(writer->SendNow(Toggles(2, kCommands)));
  loopback::PumpFor(100ms);

  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  EXPECT_LT(Switches(*writer), kCommands / 2);  // it did not wait for the flood
  EXPECT_EQ(reader->Read(protocol::kRecordSize).size(), protocol::kRecordSize);  // a command's
  Poll();  // a poll between two commands
  EXPECT_EQ(Count(kNoAnswer), 0);
  StopServer();
  EXPECT_LT(Switches(*writer), kCommands);

  // Every command is still carried out after the stop, in order, each with its line.
  ASSERT_TRUE(loopback::PumpUntil([&] { return Switches(*writer) == kCommands; }, 60s));
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x00; }));
  EXPECT_EQ(Count(kNoAnswer), 0);  // the server's own ticks were answered too
}

}  // namespace
