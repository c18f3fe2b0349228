// The rule for repeated lines, on a short window: the first line at once, the rest of a
// window as one count at its end, a quiet window ending the spell; kinds apart by their key.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "EventLoop.h"
#include "app/RepeatedLines.h"

namespace {

using namespace std::chrono_literals;

class RepeatedLinesTest : public ::testing::Test {
 protected:
  static constexpr auto kWindow = 150ms;

  std::vector<std::pair<std::string, int>> Summaries;
  TRepeatedLines Lines{
      [this](const std::string& key, int count) { Summaries.emplace_back(key, count); }, kWindow};
};

TEST_F(RepeatedLinesTest, TheFirstIsWrittenTheRestOfItsWindowCountedAndAQuietWindowEndsTheSpell) {
  EXPECT_TRUE(Lines.Note("a"));
  EXPECT_FALSE(Lines.Note("a"));
  EXPECT_FALSE(Lines.Note("a"));
  ASSERT_TRUE(loopback::PumpUntil([&] { return !Summaries.empty(); }));
  EXPECT_EQ(Summaries, (std::vector<std::pair<std::string, int>>{{"a", 2}}));
  // The spell goes on: a line within the next window is counted too.
  EXPECT_FALSE(Lines.Note("a"));
  ASSERT_TRUE(loopback::PumpUntil([&] { return Summaries.size() == 2; }));
  EXPECT_EQ(Summaries.back(), (std::pair<std::string, int>{"a", 1}));
  // A window without a line ends it, with no count: the next is written at once again.
  ASSERT_TRUE(loopback::PumpUntil([&] { return !Lines.Counting("a"); }));
  EXPECT_EQ(Summaries.size(), 2u) << "a quiet window wrote a count";
  EXPECT_TRUE(Lines.Note("a"));
}

TEST_F(RepeatedLinesTest, KeysAreSpellsOfTheirOwnAndFlushWritesWhatIsPending) {
  EXPECT_TRUE(Lines.Note("a"));
  EXPECT_TRUE(Lines.Note("b"));
  EXPECT_FALSE(Lines.Note("b"));
  Lines.Flush();
  EXPECT_EQ(Summaries, (std::vector<std::pair<std::string, int>>{{"b", 1}}));
  EXPECT_TRUE(Lines.Note("b")) << "a flush ends every spell";
}

}  // namespace
