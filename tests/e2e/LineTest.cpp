// The device line as the one scheduler: the poll's readings take effect together or not at
// all, a stray byte is never an answer, the faces' switches wait as wishes merged into one
// write and hear when it has left the line, and switches refused while the device is away
// are one line a spell.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "app/Texts.h"

using namespace std::chrono_literals;
using loopback::TBytes;

namespace {

constexpr const char* kModbusPeer = "Der Modbus-Client mit der IP 127.0.0.1 und dem Port 40000";
constexpr const char* kMqttPeer = "Der MQTT-Befehl auf dem Thema kestrion/outputs/set";

class LineTest : public TServerTest {
 protected:
  // A face's wish, as a bridge makes it; sent holds what its Done heard.
  void Wish(std::uint8_t mask, std::uint8_t values, const char* peer,
            std::optional<bool>* sent = nullptr) {
    Run([&] {
      Server->SwitchOutputs({mask, values, peer, "modbus", [sent](bool done) {
                               if (sent != nullptr) *sent = done;
                             }});
    });
  }
  // The reader's records so far, each the device state it was sent for.
  std::vector<TBytes> Records(loopback::TLoopbackClient& reader) {
    std::vector<TBytes> records;
    for (;;) {
      TBytes record = reader.Read(protocol::kRecordSize, 50ms);
      if (record.size() != protocol::kRecordSize) return records;
      records.push_back(record);
    }
  }
  TBytes ServerRecord() const {
    const TDeviceState state = Server->DeviceState();
    return {state.Inputs, state.Outputs, state.AnalogA, state.AnalogB};
  }
};

// A tick whose input query is answered and whose analog query is not leaves every value as it
// was: a reader that logs in after it gets the state the server holds, and so do the others
// once the next full tick has run.
TEST_F(LineTest, ATickThatFailsPartWayTakesNoneOfItsReadings) {
  StartServer();
  auto early = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(early);
  const TBytes before = FirstRecord;
  Device->SetInputs(0x5A);
  Device->DropReplies(1, 1);
  Poll();
  EXPECT_EQ(Server->DeviceState().Inputs, before[0]) << "the answered query took effect alone";
  EXPECT_FALSE(Server->DeviceState().Available);
  auto late = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(late);
  EXPECT_EQ(FirstRecord, before);

  Poll();
  ASSERT_EQ(Server->DeviceState().Inputs, 0x5A);
  for (loopback::TLoopbackClient* reader : {early.get(), late.get()}) {
    const std::vector<TBytes> records = Records(*reader);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), ServerRecord());
  }
}

// A byte that follows each reply within the guard is stray: discarded, never an answer. On
// the line's real timing, where a byte 1 ms after a reply (within the guard's 1.15 ms, and
// after the event loop has taken the reply alone) comes just after the next query: without
// the guard nearly every tick takes it for a value. The kernel hands a byte written to the
// terminal on to its other side from a worker of its own, which a busy machine runs late:
// such a byte arrives after the guard as a byte from a device would that sent it late, and
// no timing can tell. So a tick or two of the twenty may be taken by it, not more.
TEST_F(LineTest, AStrayByteAfterEveryReplyNeverBecomesAValue) {
  StartServer();
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  Device->SetPaced(true);
  Device->SetStrayAfterReply(1000us, 0xA5);
  int wrong = 0;
  std::string wrongTicks;
  for (std::uint8_t step = 1; step <= 20; ++step) {
    Device->SetInputs(step);
    Device->SetAnalog(0, static_cast<std::uint8_t>(10 + step));
    Device->SetAnalog(1, static_cast<std::uint8_t>(40 + step));
    Poll();
    const TBytes expected{step, FirstRecord[1], static_cast<std::uint8_t>(10 + step),
                          static_cast<std::uint8_t>(40 + step)};
    if (reader->Read(protocol::kRecordSize) != expected) {
      ++wrong;
      wrongTicks += ' ';
      wrongTicks += std::to_string(step);
    }
  }
  EXPECT_LE(wrong, 2) << "ticks that took the stray byte:" << wrongTicks << "\n" << LogText();
  EXPECT_EQ(CountLog("Das Kestrion-Interface antwortet nicht."), 0) << LogText();
}

// Wishes that wait while the line is busy go out merged into one device write: the last value
// of each line wins, the lines nobody named keep theirs; one record for the write, one line
// for each wish, and each hears that it went out once the write has left the line.
TEST_F(LineTest, WaitingWishesAreMergedIntoOneWriteWithALineEach) {
  StartServer();
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  Wish(0x80, 0x80, kModbusPeer);  // line 7 on, set before by another client
  ASSERT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x80; }));
  ASSERT_EQ(Records(*reader).size(), 1u);
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->LineIdle(); }));

  // A poll takes the line first; the wishes wait behind it.
  Run([this] { Server->TimerTimer(nullptr); });
  ASSERT_TRUE(Server->Polling());
  const std::size_t writesBefore = Device->Received().size();
  std::optional<bool> first, second, third;
  Wish(0x01, 0x01, kModbusPeer, &first);
  Wish(0x03, 0x02, kMqttPeer, &second);  // line 0 off again, line 1 on
  Wish(0x04, 0x04, kModbusPeer, &third);
  EXPECT_FALSE(first || second || third) << "a wish was answered before its write";
  ASSERT_TRUE(loopback::PumpUntil([&] { return first && second && third; })) << LogText();
  EXPECT_TRUE(*first && *second && *third);

  EXPECT_EQ(Device->Outputs(), 0x86);
  const TBytes received = Device->Received();
  const TBytes sinceWishes(received.begin() + static_cast<std::ptrdiff_t>(writesBefore),
                           received.end());
  EXPECT_EQ(std::count(sinceWishes.begin(), sinceWishes.end(), 0x48), 1) << "one device write";
  const std::vector<TBytes> records = Records(*reader);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][1], 0x86);
  EXPECT_EQ(
      CountLog(std::string(kModbusPeer) + " hat das Einschalten der Ausgabeleitung 0 veranlasst."),
      1);
  EXPECT_EQ(CountLog(std::string(kMqttPeer) +
                     " hat das Schalten der Ausgabeleitungen 0 (aus) und 1 (ein) veranlasst."),
            1);
  EXPECT_EQ(
      CountLog(std::string(kModbusPeer) + " hat das Einschalten der Ausgabeleitung 2 veranlasst."),
      1);
}

// A wish that cannot go out hears so: while the device is away at once, and at a stop the
// ones still waiting.
TEST_F(LineTest, AWishThatCannotGoOutHearsSo) {
  StartServer();
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->LineIdle(); }));
  Run([this] { Server->TimerTimer(nullptr); });
  std::optional<bool> waiting;
  Wish(0x01, 0x01, kModbusPeer, &waiting);
  StopServer();
  EXPECT_EQ(waiting, std::optional<bool>(false));
  EXPECT_EQ(Device->Outputs(), 0x00);
}

// While the device is away a writer's commands are refused with one line for the spell, and
// their count when the device is back.
TEST_F(LineTest, CommandsWhileTheDeviceIsAwayAreOneLineASpellAndACount) {
  StartServer();
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(writer);
  // Pulled: the line hangs up, its link goes (another test may get the pseudo-terminal next).
  Device->HangUp();
  Ports.Unmap(1);
  Poll();
  ASSERT_TRUE(Server->IsDeviceAway()) << LogText();
  const TBytes commands(20, protocol::SwitchCommand(2, true));
  ASSERT_TRUE(writer->Send(commands));
  ASSERT_TRUE(WaitUntilServerRead(*writer));
  const std::string refused = ClientText(*writer) + texts::kSwitchWhileAway;
  EXPECT_TRUE(loopback::PumpUntil([&] { return CountLog(refused) == 1; })) << LogText();
  EXPECT_EQ(CountLogStartingWith(ClientText(*writer) + " wollte"), 1) << LogText();

  Device->ComeBack();
  Ports.Map(1, Device->DevicePath());
  ASSERT_TRUE(loopback::PumpUntil([&] {
    Poll();
    return !Server->IsDeviceAway();
  })) << LogText();
  EXPECT_EQ(CountLog(ClientText(*writer) + texts::kSwitchesWhileAwayPrefix + "20" +
                     texts::kSwitchesWhileAwaySuffix),
            1)
      << LogText();
  EXPECT_EQ(Device->Outputs(), 0x00) << "a refused command reached the device";
}

// The service counts the records it sends, a line a minute; the window keeps its line per
// record.
TEST_F(LineTest, TheServiceWritesTheRecordsLineByTheRuleForRepeatedLines) {
  Server->SetServiceMode(true);
  StartServer();
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  for (std::uint8_t inputs : {0x11, 0x22, 0x33}) {
    Device->SetInputs(inputs);
    Poll();
    ASSERT_EQ(reader->Read(protocol::kRecordSize).at(0), inputs);
  }
  EXPECT_EQ(CountLog(kStatesSent), 1) << LogText();
}

}  // namespace

// A quiet wish (a Modbus write) that finds its lines as it wants them is written all the same,
// so that a device that lost its outputs gets them back, but sends no record and writes no
// line; one that changes a line is treated as any other.
TEST_F(LineTest, AQuietWishThatChangesNothingIsWrittenWithoutRecordOrLine) {
  StartServer();
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  const auto quietWish = [&](std::uint8_t mask, std::uint8_t values, bool* done) {
    TSwitchRequest request{mask, values, kModbusPeer, "modbus", [done](bool) { *done = true; }};
    request.QuietWhenUnchanged = true;
    Run([&] { Server->SwitchOutputs(std::move(request)); });
    return loopback::PumpUntil([&] { return *done; });
  };
  const std::size_t linesBefore = LogLines().size();
  Device->ClearReceived();
  bool done = false;
  ASSERT_TRUE(quietWish(0x01, 0x00, &done));
  EXPECT_TRUE(Device->WaitForReceived(2, 1s));
  const std::vector<std::uint8_t> received = Device->Received();
  const std::vector<std::uint8_t> write{0x48, 0x00};  // a poll's queries may stand around it
  EXPECT_NE(std::search(received.begin(), received.end(), write.begin(), write.end()),
            received.end());
  EXPECT_EQ(LogLines().size(), linesBefore) << LogText();
  EXPECT_TRUE(Records(*reader).empty());

  done = false;
  ASSERT_TRUE(quietWish(0x03, 0x02, &done));
  EXPECT_EQ(LastLogLine(),
            std::string(kModbusPeer) +
                " hat das Schalten der Ausgabeleitungen 0 (aus) und 1 (ein) veranlasst.");
  EXPECT_EQ(Records(*reader).size(), 1u);
}
