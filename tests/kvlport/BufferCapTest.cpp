// A full per-id buffer refuses whole payloads and counts them; what it holds
// stays complete and in order.
#include "Internal.h"
#include "LoopbackPeer.h"
#include "Recorder.h"
#include "kvlport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kvltest {
namespace {

// A data receiver that, on its first call, reads its own id's flood with
// Read on the read thread, as an application's callback may.
struct FloodReader {
  std::mutex mu;
  std::condition_variable cv;
  int32_t handle = 0;
  size_t expect = 0;
  bool entered = false;
  bool returned = false;
  size_t readBytes = 0;
  size_t queuedInside = 0;
  std::vector<uint32_t> delivered;  // sequence number of each payload the receiver got
} g_flood;

uint32_t sequenceOf(const uint8_t* data) {
  return uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
}

void readOwnFlood(const uint8_t* data, int32_t length) {
  bool first = false;
  {
    std::lock_guard lock(g_flood.mu);
    g_flood.delivered.push_back(length >= 4 ? sequenceOf(data) : 0);
    first = !g_flood.entered;
    g_flood.entered = true;
  }
  g_flood.cv.notify_all();
  if (!first) return;
  Bytes buffer(64 * 1024);
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (got < g_flood.expect && std::chrono::steady_clock::now() < deadline) {
    got += size_t(Read(buffer.data(), int32_t(buffer.size()), 1000, g_flood.handle, 7));
  }
  const size_t queued = kvl::queuedBytes(g_flood.handle, 7);
  {
    std::lock_guard lock(g_flood.mu);
    g_flood.readBytes = got;
    g_flood.queuedInside = queued;
    g_flood.returned = true;
  }
  g_flood.cv.notify_all();
}

Bytes sequenced(uint32_t sequence, size_t size) {
  Bytes payload(size, 0x5A);
  payload[0] = uint8_t(sequence >> 24);
  payload[1] = uint8_t(sequence >> 16);
  payload[2] = uint8_t(sequence >> 8);
  payload[3] = uint8_t(sequence);
  return payload;
}

TEST(KvlBufferCap, RefusesWholePayloadsPastTheCapAndCountsThem) {
  LoopbackPeer peer;
  Recorder::get().reset();
  const int32_t h = CreatePortW(2, peer.address().c_str(), 10);
  ASSERT_EQ(OpenPort(h, 7), 1);
  ASSERT_TRUE(peer.accept());
  ASSERT_EQ(SetDataReceiver(h, 8, onData<8>), 1);

  constexpr size_t kPayload = 60000;
  constexpr size_t kFit = kvl::kBufferCap / kPayload;  // 17 whole payloads
  Bytes stream;
  for (size_t i = 0; i <= kFit; ++i) {
    stream = stream + frame(7, Bytes(kPayload, static_cast<uint8_t>(i + 1)));
  }
  peer.send(stream + frame(8, {1}));
  ASSERT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.data.count(8) == 1; }));

  EXPECT_EQ(ReadAvailable(h, 7), static_cast<int32_t>(kFit * kPayload));
  const kvl::IdCounters counters = kvl::bufferCounters(h, 7);
  EXPECT_EQ(counters.droppedPayloads, 1u);
  EXPECT_EQ(counters.droppedBytes, kPayload);

  Bytes held(kFit * kPayload);
  ASSERT_EQ(Read(held.data(), static_cast<int32_t>(held.size()), 0, h, 7), static_cast<int32_t>(held.size()));
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(held[i], static_cast<uint8_t>(i / kPayload + 1)) << "at " << i;
  }

  // Room again once read.
  peer.send(frame(7, {0x42}) + frame(8, {2}));
  ASSERT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.data.count(8) && r.data.at(8).size() == 2; }));
  uint8_t byte = 0;
  EXPECT_EQ(Read(&byte, 1, 0, h, 7), 1);
  EXPECT_EQ(byte, 0x42);
  EXPECT_EQ(kvl::junkBytes(h), 0u);
  EXPECT_EQ(RemovePort(h, 7), 1);
}

// The events read while a receiver reads its own id wait for it to return;
// they are held as the id's buffer is: at most the cap per id, a payload
// that does not fit refused whole and counted, the rest delivered in order.
TEST(KvlBufferCap, EventsWaitingForTheRunningReceiverStayWithinTheCap) {
  LoopbackPeer peer;
  const int32_t h = CreatePortW(2, peer.address().c_str(), 10);
  ASSERT_EQ(OpenPort(h, 7), 1);
  ASSERT_TRUE(peer.accept());
  constexpr size_t kPayload = 1000;
  constexpr uint32_t kFlood = 3 * kvl::kBufferCap / kPayload;
  g_flood.handle = h;
  g_flood.expect = 4 + kFlood * kPayload;  // the first payload is read too
  ASSERT_EQ(SetDataReceiver(h, 7, readOwnFlood), 1);

  peer.send(frame(7, {0, 0, 0, 0}));
  {
    std::unique_lock lock(g_flood.mu);
    ASSERT_TRUE(g_flood.cv.wait_for(lock, 10s, [] { return g_flood.entered; }));
  }
  Bytes flood;
  for (uint32_t i = 1; i <= kFlood; ++i) {
    const Bytes one = frame(7, sequenced(i, kPayload));
    flood.insert(flood.end(), one.begin(), one.end());
  }
  peer.send(flood);
  {
    std::unique_lock lock(g_flood.mu);
    ASSERT_TRUE(g_flood.cv.wait_for(lock, 60s, [] { return g_flood.returned; }));
    EXPECT_EQ(g_flood.readBytes, g_flood.expect) << "Read inside the receiver missed bytes";
    EXPECT_LE(g_flood.queuedInside, kvl::kBufferCap);
  }
  const kvl::IdCounters counters = kvl::bufferCounters(h, 7);
  EXPECT_EQ(counters.droppedPayloads, 0u) << "the id's buffer was read as it filled";
  EXPECT_GT(counters.undeliveredPayloads, 0u);
  EXPECT_EQ(counters.undeliveredBytes, counters.undeliveredPayloads * kPayload);

  // Delivery goes on once the queue has room again.
  constexpr uint32_t kMarker = 0xFFFFFFFF;
  peer.send(frame(7, sequenced(kMarker, 8)));
  std::unique_lock lock(g_flood.mu);
  ASSERT_TRUE(g_flood.cv.wait_for(lock, 10s, [] { return g_flood.delivered.back() == kMarker; }));
  // The first call, then the flood's payloads up to the first refused one, in order, then the marker.
  const std::vector<uint32_t>& got = g_flood.delivered;
  ASSERT_GE(got.size(), 3u);
  for (size_t i = 1; i + 1 < got.size(); ++i) ASSERT_EQ(got[i], uint32_t(i)) << "at " << i;
  EXPECT_EQ(got.size() - 2 + counters.undeliveredPayloads, kFlood);
  EXPECT_GE((got.size() - 2) * kPayload, kvl::kBufferCap / 2) << "the queue held far less than the cap";
  lock.unlock();
  EXPECT_EQ(RemovePort(h, 7), 1);
}

}  // namespace
}  // namespace kvltest
