// The send queue: contiguous content oldest first, exact-size block, and Remove's checks.
#include <gtest/gtest.h>

#include <vector>

#include "app/FIFO.h"

namespace {

// Copies from Data() up to Data() + Size(), which works only because the queue keeps its bytes in
// one contiguous block. An empty queue gives nullptr for both ends and so an empty vector.
std::vector<std::uint8_t> Content(const TFIFO& fifo) {
  return {fifo.Data(), fifo.Data() + fifo.Size()};
}

TEST(FIFO, NewAndEmptyAppendsHoldNoBlock) {
  TFIFO fifo;
  EXPECT_EQ(fifo.Size(), 0u);
  EXPECT_EQ(fifo.Data(), nullptr);
  // A null source is allowed with length 0 and must not allocate a block.
  fifo.Append(nullptr, 0);
  EXPECT_EQ(fifo.Data(), nullptr);
  EXPECT_NO_THROW(fifo.Remove(0));
  EXPECT_EQ(fifo.Size(), 0u);
}

TEST(FIFO, KeepsBytesInOrderAcrossAppendsAndRemoves) {
  TFIFO fifo;
  const std::uint8_t first[] = {1, 2};
  const std::uint8_t second[] = {3, 4, 5, 6};
  fifo.Append(first, 2);
  fifo.Append(second, 4);
  // Removes from the front across the border of the two appends: 1 goes first, then 2, 3 and 4.
  fifo.Remove(1);
  EXPECT_EQ(Content(fifo), (std::vector<std::uint8_t>{2, 3, 4, 5, 6}));
  fifo.Remove(3);
  EXPECT_EQ(Content(fifo), (std::vector<std::uint8_t>{5, 6}));
}

TEST(FIFO, RemovingEverythingFreesTheBlockAndAppendStartsAnew) {
  TFIFO fifo;
  const std::uint8_t bytes[] = {7, 8, 9};
  fifo.Append(bytes, 3);
  fifo.Remove(3);
  EXPECT_EQ(fifo.Size(), 0u);
  EXPECT_EQ(fifo.Data(), nullptr);
  fifo.Append(bytes + 1, 2);
  EXPECT_EQ(Content(fifo), (std::vector<std::uint8_t>{8, 9}));
}

TEST(FIFO, RemovingMoreThanQueuedRaisesAndChangesNothing) {
  TFIFO fifo;
  const std::uint8_t bytes[] = {1, 2, 3};
  fifo.Append(bytes, 3);
  // The same address afterwards shows that the refused Remove did not even move the block.
  const std::uint8_t* before = fifo.Data();
  try {
    fifo.Remove(4);
    FAIL() << "no exception";
  } catch (const ENotEnoughData& e) {
    EXPECT_EQ(e.Message(), "Es befinden sich nicht genügend Daten im FIFO.");
  }
  EXPECT_EQ(fifo.Data(), before);
  EXPECT_EQ(Content(fifo), (std::vector<std::uint8_t>{1, 2, 3}));
  TFIFO empty;
  // On an empty queue Remove(1) raises although Remove(0) does not; the exception can be caught as
  // EFIFO.
  EXPECT_THROW(empty.Remove(1), EFIFO);
}

TEST(FIFO, ManySmallAppendsStayContiguous) {
  TFIFO fifo;
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 1000; ++i) {
    const std::uint8_t record[4] = {static_cast<std::uint8_t>(i), 1, 2, 3};
    fifo.Append(record, 4);
    expected.insert(expected.end(), record, record + 4);
    // Removes 3 of the 4 bytes at every third step, so the front is often in the middle of a
    // record. That is 334 removals: 4000 - 1002 = 2998 bytes remain to compare.
    if (i % 3 == 0) {
      fifo.Remove(3);
      expected.erase(expected.begin(), expected.begin() + 3);
    }
  }
  EXPECT_EQ(Content(fifo), expected);
}

}  // namespace
