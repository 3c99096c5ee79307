// A write cut inside a hub frame (the peer stopped reading) ends the link:
// no later write can add bytes the device would read as the rest of that frame.
#include "PortFixture.h"

namespace kvltest {
namespace {

// Frames of an odd size, so that a send time-out almost never stops at a
// frame boundary.
Bytes manyFrames(size_t total) {
  const Bytes one = frame(40, Bytes(4001, 0x5A));
  Bytes out;
  out.reserve(total + one.size());
  while (out.size() < total) out.insert(out.end(), one.begin(), one.end());
  return out;
}

class KvlCutWrite : public PortTest {};

// Real time is the point: the peer takes nothing and the write ends after the
// send time-out.
TEST_F(KvlCutWrite, EndsTheLinkAndTheNextOpenIsANewConnection) {
  open(40);
  ASSERT_EQ(SetPowerStatusReceiver(handle_, 40, onPower), 1);
  const Bytes big = manyFrames(16u << 20);
  const int32_t sent = Write(big.data(), int32_t(big.size()), handle_);
  ASSERT_GT(sent, 0);
  ASSERT_LT(sent, int32_t(big.size()));
  if (sent % 4007 == 0) GTEST_SKIP() << "the write stopped at a frame boundary";

  EXPECT_TRUE(Recorder::get().waitFor([](const Record& r) { return !r.power.empty() && r.power.back() == 0; }));
  EXPECT_EQ(IsPowerState(handle_), 0);
  EXPECT_TRUE(peer_.waitClientClosed(10000ms)) << "the device must see the cut link end";
  const Bytes next = frame(40, {1, 2, 3});
  EXPECT_EQ(Write(next.data(), int32_t(next.size()), handle_), 0) << "a later write went out after the cut";

  EXPECT_EQ(OpenPort(handle_, 40), 2);
  ASSERT_TRUE(peer_.accept());
  EXPECT_EQ(IsPowerState(handle_), 1);
  EXPECT_EQ(Write(next.data(), int32_t(next.size()), handle_), int32_t(next.size()));
  EXPECT_EQ(peer_.read(next.size()), next);
}

}  // namespace
}  // namespace kvltest
