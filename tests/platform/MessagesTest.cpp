// Posted and delivered messages: PostMessage queues in posting order; DeliverMessage runs the
// target at once only while nothing posted waits, so that it never overtakes a queued message.
#include <gtest/gtest.h>

#include <vector>

#include "EventLoop.h"
#include "platform/vcl/Messages.h"

namespace {

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Window =
        vcl::RegisterMessageTarget([this](vcl::TMessage& message) { Seen.push_back(message.Msg); });
  }
  void TearDown() override { vcl::UnregisterMessageTarget(Window); }

  vcl::HWND Window = 0;
  std::vector<vcl::UINT> Seen;
};

TEST_F(MessagesTest, DeliveredAtOnceWhileNothingWaits) {
  ASSERT_TRUE(vcl::DeliverMessage(Window, 1, 0, 0));
  EXPECT_EQ(Seen, std::vector<vcl::UINT>{1});

  // Unwanted by the time of delivery: dropped unseen, as a posted message would be.
  ASSERT_TRUE(vcl::DeliverMessage(Window, 2, 0, 0, [] { return false; }));
  EXPECT_EQ(Seen, std::vector<vcl::UINT>{1});

  EXPECT_FALSE(vcl::DeliverMessage(Window + 1000, 3, 0, 0));  // no such window
}

TEST_F(MessagesTest, QueuedBehindAPostedMessageThatWaits) {
  ASSERT_TRUE(vcl::PostMessage(Window, 1, 0, 0));
  ASSERT_TRUE(vcl::DeliverMessage(Window, 2, 0, 0));
  EXPECT_TRUE(Seen.empty());  // the posted one comes first
  ASSERT_TRUE(loopback::PumpUntil([&] { return Seen.size() == 2; }));
  EXPECT_EQ(Seen, (std::vector<vcl::UINT>{1, 2}));

  // Once the queue is empty again, at once.
  ASSERT_TRUE(vcl::DeliverMessage(Window, 3, 0, 0));
  EXPECT_EQ(Seen, (std::vector<vcl::UINT>{1, 2, 3}));
}

// A posted message that is dropped (its window gone) no longer counts as waiting.
TEST_F(MessagesTest, ADroppedPostedMessageHoldsNothingUp) {
  const vcl::HWND gone = vcl::RegisterMessageTarget([](vcl::TMessage&) {});
  ASSERT_TRUE(vcl::PostMessage(gone, 1, 0, 0));
  vcl::UnregisterMessageTarget(gone);
  loopback::Pump();
  ASSERT_TRUE(vcl::DeliverMessage(Window, 2, 0, 0));
  EXPECT_EQ(Seen, std::vector<vcl::UINT>{2});
}

}  // namespace
