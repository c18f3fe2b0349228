// The clients' send queues under back-pressure, end to end: a reader that stops reading while
// a read/write client switches outputs, so that its socket takes only part of what is due.
#include <algorithm>

#include "ServerFixture.h"

using loopback::TBytes;
using loopback::TLoopbackClient;

namespace {

class SendQueueTest : public TServerTest {
 protected:
  static constexpr int kSmallBuffer = 2048;  // bytes, rounded up by the kernel
  static constexpr std::size_t kLimit = TKestrionServer::kSendQueueLimit;

  void SetUp() override {
    TServerTest::SetUp();
    // The simulator takes every command off the line at once: thousands of switches fill a
    // queue in a moment instead of at the line's pace, which is FairTurnsTest's.
    Server->SetLinePaced(false);
    StartServer();
    Writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
    ASSERT_TRUE(Writer);
    Base = FirstRecord;
    Slow = LoginClient(kReadPassword, protocol::kRightsRead, kSmallBuffer);
    ASSERT_TRUE(Slow);
    ASSERT_TRUE(Slow->ShrinkServerSendBuffer(kSmallBuffer));
  }

  std::size_t SlowQueueSize() const {
    const TClient* slow = ServerSide(*Slow);
    return slow == nullptr ? 0 : slow->SendQueue.Size();
  }

  // The writer sends count switch commands and reads the record each one brings it; the
  // same records are due to the slow reader and appended to Due.
  void Switch(std::size_t count) {
    std::string commands;
    TBytes records;
    for (std::size_t i = 0; i < count; ++i) {
      seed_ = seed_ * 1103515245u + 12345u;
      const auto command = static_cast<std::uint8_t>(seed_ >> 16);  // bits 4 to 7 ignored
      const auto bit = static_cast<std::uint8_t>(1u << protocol::CommandLine(command));
      Outputs = protocol::CommandSwitchesOn(command) ? (Outputs | bit)
                                                     : static_cast<std::uint8_t>(Outputs & ~bit);
      commands += static_cast<char>(command);
      records.insert(records.end(), {Base[0], Outputs, Base[2], Base[3]});
    }
    ASSERT_TRUE(Writer->Send(commands));
    ASSERT_EQ(Writer->Read(records.size()), records) << "the writer's own records";
    Due.insert(Due.end(), records.begin(), records.end());
  }

  // Switches until the slow reader's socket leaves bytes in its queue.
  void SwitchUntilQueued() {
    for (int chunk = 0; chunk < 100 && SlowQueueSize() == 0; ++chunk) {
      ASSERT_NO_FATAL_FAILURE(Switch(256));
    }
    ASSERT_GT(SlowQueueSize(), 0u) << "the socket took everything";
  }

  std::unique_ptr<TLoopbackClient> Writer;
  std::unique_ptr<TLoopbackClient> Slow;
  TBytes Base;  // the record at login: inputs and analog values stay as they are
  std::uint8_t Outputs = 0;
  TBytes Due;  // every byte due to the slow reader after its login, in order

 private:
  std::uint32_t seed_ = 1;
};

TEST_F(SendQueueTest, BytesTheSocketDidNotTakeGoOutInOrderWhenTheReaderReads) {
  ASSERT_NO_FATAL_FAILURE(SwitchUntilQueued());
  // Far more than the socket takes at one write notification, so that flushes take part of
  // the queue and leave the rest.
  for (int chunk = 0; chunk < 16; ++chunk) ASSERT_NO_FATAL_FAILURE(Switch(256));
  const std::size_t queued = SlowQueueSize();
  ASSERT_GT(queued, 8192u);
  TBytes received;
  bool partlyFlushed = false;
  while (received.size() < Due.size()) {
    const TBytes piece = Slow->Read(std::min<std::size_t>(1024, Due.size() - received.size()));
    if (piece.empty()) break;
    received.insert(received.end(), piece.begin(), piece.end());
    const std::size_t left = SlowQueueSize();
    partlyFlushed = partlyFlushed || (left > 0 && left < queued);
  }
  ASSERT_EQ(received.size(), Due.size());
  EXPECT_TRUE(received == Due)
      << "first difference at byte "
      << (std::mismatch(received.begin(), received.end(), Due.begin()).first - received.begin());
  EXPECT_TRUE(partlyFlushed) << "no flush left part of the queue behind";
  EXPECT_EQ(SlowQueueSize(), 0u);
  // Unpaced, the simulator's thread may still be taking the last commands off the line.
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == Outputs; }));
  EXPECT_EQ(CountLogStartingWith(kWinSockErrorPrefix), 0) << LogText();
}

TEST_F(SendQueueTest, ReaderThatTakesNoMoreDataIsDroppedAtTheQueueLimit) {
  const std::string dropped = "Die Verbindung zum Client mit der IP 127.0.0.1 und dem Port " +
                              std::to_string(Slow->LocalPort()) +
                              " wurde getrennt, da er keine Daten mehr annimmt.";
  std::size_t largest = 0;
  for (int round = 0; round < 2000 && ServerSide(*Slow) != nullptr; ++round) {
    const std::size_t size = SlowQueueSize();
    largest = std::max(largest, size);
    // Near the limit one command at a time, so that the queue is seen just below it.
    const std::size_t room = size < kLimit ? (kLimit - size) / 4 : 0;
    ASSERT_NO_FATAL_FAILURE(Switch(std::clamp<std::size_t>(room, 1, 256)));
  }
  ASSERT_EQ(ServerSide(*Slow), nullptr) << "not dropped; its queue holds " << SlowQueueSize();
  EXPECT_LE(largest, kLimit);
  EXPECT_GT(largest, kLimit - 4) << "dropped before the queue was full";
  EXPECT_EQ(CountLog(dropped), 1) << LogText();
  EXPECT_EQ(CountLogStartingWith(kWinSockErrorPrefix), 0) << LogText();
  EXPECT_EQ(CountLog(kInternalError), 0);
  EXPECT_TRUE(Slow->WaitForEnd()) << "the dropped reader's connection is still open";

  ASSERT_EQ(Server->ClientList().size(), 1u);  // the writer goes on as before
  ASSERT_NO_FATAL_FAILURE(Switch(8));
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == Outputs; }));
}

TEST_F(SendQueueTest, ReaderClosingWithBytesQueuedIsRemovedAndTheBytesDropped) {
  ASSERT_NO_FATAL_FAILURE(SwitchUntilQueued());
  const std::size_t queued = SlowQueueSize();
  const std::string closed = ConnectionText(*Slow) + " wurde beendet.";
  Slow->ShutdownSend();  // the server sees the end of the data and closes
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().size() == 1; })) << LogText();
  EXPECT_EQ(CountLog(closed), 1);
  // What the socket had taken still arrives, in order; what waited in the queue does not.
  const TBytes received = Slow->Read(Due.size());
  EXPECT_LT(received.size(), Due.size());
  EXPECT_GE(received.size(), Due.size() - queued);
  EXPECT_TRUE(std::equal(received.begin(), received.end(), Due.begin()));
  EXPECT_TRUE(Slow->PeerEnded());
  ASSERT_NO_FATAL_FAILURE(Switch(8));  // the writer is unaffected
}

TEST_F(SendQueueTest, ReaderResettingWithBytesQueuedLeavesTheOthersServed) {
  ASSERT_NO_FATAL_FAILURE(SwitchUntilQueued());
  Slow->CloseWithReset();
  ASSERT_NO_FATAL_FAILURE(Switch(16));  // records for the reset reader while it goes
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().size() == 1; })) << LogText();
  ASSERT_NO_FATAL_FAILURE(Switch(16));
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == Outputs; }));
  EXPECT_EQ(CountLog(kInternalError), 0) << LogText();
}

}  // namespace
