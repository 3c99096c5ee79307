// A full per-id buffer refuses whole payloads and counts them; what it holds
// stays complete and in order.
#include "Internal.h"
#include "LoopbackPeer.h"
#include "Recorder.h"
#include "kvlport.h"

#include <gtest/gtest.h>

namespace kvltest {
namespace {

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

}  // namespace
}  // namespace kvltest
