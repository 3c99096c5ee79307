// The read thread when memory runs short: what cannot be held is dropped
// whole and counted, the thread and the link go on, and the following frames
// arrive byte for byte. An open that cannot get its read buffer fails.
#include "FailingAllocations.h"
#include "Internal.h"
#include "LoopbackPeer.h"
#include "kvlport.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <condition_variable>
#include <mutex>

namespace kvltest {
namespace {

using tarn::test::FailingAllocations;

// Collects id 7's data without allocating on the read thread (its room is
// had beforehand), so only the library's own allocations can fail there.
struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  Bytes bytes;
  int calls = 0;
} g_collected;

void collect(const uint8_t* data, int32_t length) {
  std::lock_guard lock(g_collected.mu);
  if (g_collected.bytes.size() + size_t(length) <= g_collected.bytes.capacity())
    g_collected.bytes.insert(g_collected.bytes.end(), data, data + length);
  ++g_collected.calls;
  g_collected.cv.notify_all();
}

bool waitForCalls(int calls) {
  std::unique_lock lock(g_collected.mu);
  return g_collected.cv.wait_for(lock, 30s, [&] { return g_collected.calls >= calls; });
}

std::string threadName() {
  char name[17] = {};
  ::prctl(PR_GET_NAME, name);
  return name;
}

TEST(KvlMemory, AFrameThatCannotBeHeldIsDroppedWholeAndTheLinkGoesOn) {
  // The first allocation of at least this size on the read thread fails:
  // holding the frame's tail, buffering its payload, or copying it for the
  // receiver, whichever comes first.
  const size_t sizes[] = {48 * 1024, 64 * 1000};
  for (const size_t minSize : sizes) {
    SCOPED_TRACE(minSize);
    LoopbackPeer peer;
    {
      std::lock_guard lock(g_collected.mu);
      g_collected.bytes.clear();
      g_collected.bytes.reserve(1 << 20);
      g_collected.calls = 0;
    }
    const int32_t h = CreatePortW(2, peer.address().c_str(), 10);
    ASSERT_EQ(OpenPort(h, 7), 1);
    ASSERT_TRUE(peer.accept());
    ASSERT_EQ(SetDataReceiver(h, 7, collect), 1);
    peer.send(frame(7, {'A'}));
    ASSERT_TRUE(waitForCalls(1));

    // A 65,000-byte code full of frame starts of its own, then 300 codes.
    Bytes code(65000);
    for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t("KVL\x07\x00\x01Z"[i % 7]);
    Bytes rest;
    Bytes expected = {'A'};
    for (int i = 0; i < 300; ++i) {
      const Bytes payload = {uint8_t('0' + i % 10), uint8_t(i), uint8_t(i >> 8), 'K', 'V', 'L'};
      rest = rest + frame(7, payload);
      expected = expected + payload;
    }
    {
      const FailingAllocations failing(minSize, "kvlrd-");
      peer.send(frame(7, code) + rest);
      ASSERT_TRUE(waitForCalls(301));
      EXPECT_EQ(tarn::test::failedAllocations(), 1);
    }
    {
      std::lock_guard lock(g_collected.mu);
      ASSERT_EQ(g_collected.bytes.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(g_collected.bytes[i], expected[i]) << "at " << i;
    }
    // Counted where it was dropped: as the id's payload, or as a frame the
    // cutter could not hold.
    const kvl::IdCounters counters = kvl::bufferCounters(h, 7);
    const bool asPayload = counters.unheldPayloads == 1 && counters.unheldBytes == code.size();
    const bool asFrame = counters.unheldPayloads == 0 && kvl::unheldFrameBytes(h) == code.size() + 6;
    EXPECT_TRUE(asPayload || asFrame) << counters.unheldPayloads << " " << kvl::unheldFrameBytes(h);

    // The thread and the link are still there.
    peer.send(frame(7, {'Z'}));
    ASSERT_TRUE(waitForCalls(302));
    EXPECT_EQ(RemovePort(h, 7), 1);
  }
}

TEST(KvlMemory, AnOpenThatCannotGetItsReadBufferFailsAndTheNextOpenWorks) {
  LoopbackPeer peer;
  const int32_t h = CreatePortW(2, peer.address().c_str(), 10);
  {
    const FailingAllocations failing(64 * 1024, threadName());
    EXPECT_EQ(OpenPort(h, 7), 0);
    EXPECT_EQ(tarn::test::failedAllocations(), 1);
  }
  EXPECT_FALSE(peer.connectionPending());
  ASSERT_EQ(OpenPort(h, 7), 1);
  ASSERT_TRUE(peer.accept());
  EXPECT_EQ(RemovePort(h, 7), 1);
}

}  // namespace
}  // namespace kvltest
