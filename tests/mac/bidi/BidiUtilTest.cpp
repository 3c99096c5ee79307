/*
 * Pins down the small helpers under the bidi resolver: the two class predicates, the range fill
 * for levels and the stack of directional statuses. The predicates are tried on all 256 byte
 * values, so codes that are no class are covered too. The stack tests check depth and top entry
 * after pushes, pops and clearing.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "BidiUtil.h"

namespace {

using namespace tarn;

TEST(BidiUtil, ClassSetsOverEveryByteValue) {
  const std::set<int> removed = {1, 2, 5, 6, 7, 14};
  const std::set<int> whitespace = {1, 2, 5, 6, 7, 14, 17, 19, 20, 21, 22};
  // The counter is an int because a uint8_t would wrap at 255 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(BidiUtil::isRemoveByX9(static_cast<uint8_t>(c)), removed.count(c) == 1) << c;
    EXPECT_EQ(BidiUtil::isWhitespace(static_cast<uint8_t>(c)), whitespace.count(c) == 1) << c;
  }
}

// The range includes start and excludes limit: 2 to 5 fills positions 2, 3 and 4. An empty or
// reversed range changes nothing.
TEST(BidiUtil, SetLevelsFillsOnlyTheRangeInsideTheArray) {
  struct Case {
    int64_t start, limit;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {2, 5, {0, 0, 1, 1, 1, 0}},   {3, 3, {0, 0, 0, 0, 0, 0}},
      {5, 2, {0, 0, 0, 0, 0, 0}},   {4, 100, {0, 0, 0, 0, 1, 1}},  // clamped, nothing written past the end
      {9, 12, {0, 0, 0, 0, 0, 0}},  {-2, 3, {1, 1, 1, 0, 0, 0}},   // positions are signed: the part inside the array
      {-5, -1, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> levels(6, 0);
    BidiUtil::setLevels(levels, c.start, c.limit, 1);
    EXPECT_EQ(levels, c.expected) << c.start << ".." << c.limit;
  }
}

TEST(BidiDirectionalStatusStack, PushPopEmptyAndEmptyStackAnswers) {
  BidiDirectionalStatusStack stack;
  auto expectTop = [&](size_t depth, uint8_t level, uint8_t override, bool isolate) {
    EXPECT_EQ(stack.depth(), depth);
    EXPECT_EQ(stack.lastEmbeddingLevel(), level);
    EXPECT_EQ(stack.lastDirectionalOverrideStatus(), override);
    EXPECT_EQ(stack.lastDirectionalIsolateStatus(), isolate);
  };
  // With nothing pushed, the getters answer level 0, L and no isolate instead of reading an entry.
  expectTop(0, 0, BidiClass::L, false);

  stack.pushWithLevel(0, BidiClass::ON, false);
  stack.pushWithLevel(1, BidiClass::R, false);
  stack.pushWithLevel(3, BidiClass::ON, true);
  expectTop(3, 3, BidiClass::ON, true);
  stack.pop();
  expectTop(2, 1, BidiClass::R, false);

  stack.empty();
  expectTop(0, 0, BidiClass::L, false);
  // After clearing, a push starts again at depth 1 and the earlier entries do not come back.
  stack.pushWithLevel(5, BidiClass::L, false);
  expectTop(1, 5, BidiClass::L, false);
  stack.pop();
  stack.pop();  // popping an empty stack is harmless
  expectTop(0, 0, BidiClass::L, false);
}

TEST(BidiDirectionalStatusStack, HoldsEveryLevelTheDriverCanPush) {
  BidiDirectionalStatusStack stack;
  // Levels 0 to 126 make 127 entries, one for each value.
  for (int level = 0; level <= 126; ++level) stack.pushWithLevel(static_cast<uint8_t>(level), BidiClass::ON, false);
  EXPECT_EQ(stack.depth(), 127u);
  EXPECT_EQ(stack.lastEmbeddingLevel(), 126);
}

// The stack itself has no capacity: every push is kept and pops come back
// through the same entries.
TEST(BidiDirectionalStatusStack, KeepsEveryPushBeyondTheDriversDepth) {
  BidiDirectionalStatusStack stack;
  // The three fields repeat at different intervals, so mixed-up entries show: entry 200 has level
  // 0 like entry 0, but not its isolate flag.
  for (int i = 0; i < 300; ++i)
    stack.pushWithLevel(static_cast<uint8_t>(i % 200), i % 2 ? BidiClass::R : BidiClass::ON, i % 3 == 0);
  EXPECT_EQ(stack.depth(), 300u);
  for (int i = 299; i >= 0; --i) {
    ASSERT_EQ(stack.depth(), static_cast<size_t>(i) + 1);
    EXPECT_EQ(stack.lastEmbeddingLevel(), i % 200) << i;
    EXPECT_EQ(stack.lastDirectionalOverrideStatus(), i % 2 ? BidiClass::R : BidiClass::ON) << i;
    EXPECT_EQ(stack.lastDirectionalIsolateStatus(), i % 3 == 0) << i;
    stack.pop();
  }
  EXPECT_EQ(stack.depth(), 0u);
  // Clears a deep stack with one call; the single push after it must be at depth 1, with none of
  // the 200 entries left below.
  for (int i = 0; i < 200; ++i) stack.pushWithLevel(1, BidiClass::ON, false);
  stack.empty();
  stack.pushWithLevel(7, BidiClass::L, true);
  EXPECT_EQ(stack.depth(), 1u);
  EXPECT_EQ(stack.lastEmbeddingLevel(), 7);
}

}  // namespace
