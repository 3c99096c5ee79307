// What the frame writer counts when the port library takes only part of a
// port write that carries several hub units. Linked with --wrap=Write, so
// that one thread's next writes can be cut at a chosen byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <kvlport.h>

#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/emulator/Emulator.h"

namespace {
// The writes to let through whole before the cut one, and how many bytes of
// that one the port takes; a negative budget lets everything through.
thread_local int wholeWrites = 0;
thread_local int32_t budget = -1;
thread_local std::vector<int32_t> lengths;
}  // namespace

extern "C" int32_t __real_Write(const uint8_t* data, int32_t length, int32_t handle);
extern "C" int32_t __wrap_Write(const uint8_t* data, int32_t length, int32_t handle) {
  if (budget < 0) return __real_Write(data, length, handle);
  lengths.push_back(length);
  if (wholeWrites-- > 0) return __real_Write(data, length, handle);
  // Nothing goes out: the hub's reader stays outside every frame.
  const int32_t taken = std::min(budget, length);
  budget = -1;
  return taken;
}

namespace {

constexpr uint32_t kPayload = CTarnControllerDevices::kMaxFramePayload;

// Payload counted for a write cut `into` bytes into a unit: what went out
// past the unit's framing, none while still inside the framing's head.
TEST(FrameWriter, CountsAWriteCutInsideALaterUnitOfItsBatch) {
  tarn::emu::Options options;
  options.attached = {10};
  options.record = false;
  tarn::emu::Emulator hub(options);
  hub.start();
  CTarnControllerDevices controller;
  ASSERT_EQ(controller.selectInterface(2, hub.address16()), 0);
  ASSERT_EQ(controller.openServiceById(10, 3000), 0);

  const uint32_t framed = kPayload + 22;  // a unit of device 10
  const uint32_t bare = kPayload + 6;     // a unit of the hub or of every device
  const struct Case {
    const char* what;
    int32_t id;
    uint32_t length;
    int whole;     // port writes taken whole first
    int32_t sent;  // bytes of the next one the port takes
    int32_t want;
  } cases[] = {
      {"in the 3rd unit's payload", 10, 9 * kPayload + 100, 0, int32_t(2 * framed + 14 + 500),
       int32_t(2 * kPayload + 492)},
      {"in the 2nd unit's page start", 10, 9 * kPayload + 100, 0, int32_t(framed + 5), int32_t(kPayload)},
      {"in the 2nd unit's header", 10, 9 * kPayload + 100, 0, int32_t(framed + 12), int32_t(kPayload)},
      {"between the 3rd and the 4th unit", 10, 9 * kPayload + 100, 0, int32_t(3 * framed), int32_t(3 * kPayload)},
      {"in the short last unit", 10, 9 * kPayload + 100, 0, int32_t(9 * framed + 14 + 50), int32_t(9 * kPayload + 42)},
      {"in the last unit's page finish", 10, 9 * kPayload + 100, 0, int32_t(9 * framed + 100 + 22 - 3),
       int32_t(9 * kPayload + 97)},
      {"in the 2nd unit of the 2nd batch", 10, 20 * kPayload, 1, int32_t(framed + 14 + 100),
       int32_t(17 * kPayload + 92)},
      {"in the 2nd unit's header, unbracketed", 255, 3 * kPayload, 0, int32_t(bare + 3), int32_t(kPayload)},
      {"in the 3rd unit's payload, unbracketed", 0, 3 * kPayload, 0, int32_t(2 * bare + 10), int32_t(2 * kPayload + 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data(c.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    lengths.clear();
    wholeWrites = c.whole;
    budget = c.sent;
    EXPECT_EQ(controller.tarnPackWriteData(data.data(), c.length, c.id), c.want);
    EXPECT_EQ(controller.lastResult(), TARN_RESULT_FAILURE);
    EXPECT_EQ(budget, -1) << "the cut write was not made";
    EXPECT_EQ(lengths.size(), size_t(c.whole) + 1) << "nothing is written after the cut";
    budget = -1;
  }
  EXPECT_EQ(controller.closeService(0), 0);
}

}  // namespace
