/*
 * Checks growth, reset and wiping of a byte queue through its public data, length and capacity.
 * The size tests compare these fields after each call. The wipe tests keep a WipeRecorder alive
 * around the queue's life, note a block's address before it is released and look that address up
 * in the record afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tarn/core/CKVLQueue.h"
#include "test_support.h"

namespace {
// Counts up from `first` and wraps after 255, so neighbouring bytes differ and a shifted copy
// would show.
std::vector<uint8_t> bytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}
}  // namespace

TEST(KVLQueue, StartsAt64AndGrowsExactly) {
  CKVLQueue q;
  EXPECT_EQ(q.capacity, 64u);
  EXPECT_EQ(q.length, 0u);
  const auto first = bytes(64);
  EXPECT_EQ(q.Append(first.data(), 64), 64u);
  EXPECT_EQ(q.capacity, 64u);  // filled without growth
  const uint8_t one = 0xAB;
  EXPECT_EQ(q.Append(&one, 1), 1u);
  EXPECT_EQ(q.capacity, 65u);
  EXPECT_EQ(q.length, 65u);
  EXPECT_EQ(std::vector<uint8_t>(q.data, q.data + 64), first);
  EXPECT_EQ(q.data[64], 0xAB);

  // Nothing to append changes nothing, also on a full queue.
  EXPECT_EQ(q.Append(&one, 0), 0u);
  EXPECT_EQ(q.Append(nullptr, 5), 0u);
  EXPECT_EQ(q.length, 65u);
  EXPECT_EQ(q.capacity, 65u);
}

TEST(KVLQueue, GrowKeepsDataAndZeroFillsTheRest) {
  CKVLData q(4);  // the command-buffer name behaves the same
  const auto data = bytes(3, 0x10);
  q.Append(data.data(), 3);
  // Grow makes room beyond the length, not beyond the capacity: 3 bytes in use + 10 = 13, not 4 +
  // 10 = 14.
  ASSERT_TRUE(q.Grow(10));
  EXPECT_EQ(q.capacity, 13u);
  EXPECT_EQ(q.length, 3u);
  EXPECT_EQ(std::vector<uint8_t>(q.data, q.data + 3), data);
  for (uint32_t i = 3; i < q.capacity; ++i) EXPECT_EQ(q.data[i], 0) << i;
}

TEST(KVLQueue, ResetGivesZeroedBufferAndWipesTheOld) {
  // Built before the queue, so it is destroyed after it and the queue's last wipe still finds a
  // live recorder.
  WipeRecorder wipes;
  CKVLQueue q;
  const auto data = bytes(40);
  q.Append(data.data(), 40);
  const uint8_t* old = q.data;
  ASSERT_TRUE(q.Reset(4096));
  EXPECT_EQ(q.capacity, 4096u);
  EXPECT_EQ(q.length, 0u);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(q.data[i], 0) << i;
  const auto* w = wipes.find(old);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size, 64u);  // the whole old capacity
  EXPECT_TRUE(w->zeroed);
}

TEST(KVLQueue, ReleasedBytesAreWiped) {
  WipeRecorder wipes;
  auto q = std::make_unique<CKVLQueue>();
  const auto data = bytes(64);
  q->Append(data.data(), 64);
  const uint8_t* first = q->data;
  const uint8_t extra = 7;
  q->Append(&extra, 1);  // growth releases the first block
  const uint8_t* second = q->data;
  q.reset();

  const auto* grown = wipes.find(first);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->size, 64u);
  EXPECT_TRUE(grown->zeroed);
  const auto* destroyed = wipes.find(second);
  ASSERT_NE(destroyed, nullptr);
  EXPECT_EQ(destroyed->size, 65u);  // the bytes in use
  EXPECT_TRUE(destroyed->zeroed);
}

TEST(KVLQueue, ImpossibleSizeChangesNothing) {
  CKVLQueue q;
  const uint8_t b = 1;
  q.Append(&b, 1);
  // In 32 bits 1 + UINT32_MAX wraps to 0, which would look like a request that already fits.
  EXPECT_FALSE(q.Grow(UINT32_MAX));
  // The pointer leads to a single byte, so the size must be refused before anything is copied.
  EXPECT_EQ(q.Append(&b, UINT32_MAX), 0u);
  EXPECT_EQ(q.length, 1u);
  EXPECT_EQ(q.capacity, 64u);
}
