// The frame writer when the buffer for a unit cannot be had. Linked with
// --wrap=calloc so that one thread can make allocations of one size fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <new>

#include <kvlport.h>

#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/emulator/Emulator.h"

namespace {
thread_local size_t failingSize = 0;
}

extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __wrap_calloc(size_t count, size_t size) {
  if (failingSize != 0 && count * size == failingSize) return nullptr;
  return __real_calloc(count, size);
}

namespace {

TEST(FrameWriter, OutOfMemoryLeavesNoLockHeld) {
  tarn::emu::Options options;
  options.hubMode = false;
  tarn::emu::Emulator device(options);
  device.start();

  CTarnControllerDevices controller;
  ASSERT_EQ(controller.selectInterface(2, device.address16()), 0);
  ASSERT_EQ(controller.selectCommandMode(1), 0);
  ASSERT_EQ(controller.openService(), 0);
  const int32_t handle = CreatePortW(2, device.address16().c_str(), 0);
  ASSERT_NE(handle, 0);

  const uint8_t data[2] = {0x1B, 0x40};
  failingSize = CTarnControllerDevices::kMaxFramePayload + 22;  // one bracketed unit
  EXPECT_THROW(controller.tarnPackWriteData(data, 2, 0), std::bad_alloc);
  failingSize = 0;

  // Another writer of the port gets its write lock at once.
  auto other = std::async(std::launch::async, [&] {
    const int32_t taken = SetWriteLock(1, handle);
    if (taken) SetWriteLock(0, handle);
    return taken;
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(other.get(), 1);
  EXPECT_EQ(controller.tarnPackWriteData(data, 2, 0), 2) << "the process write mutex is free too";
  EXPECT_EQ(controller.closeService(0), 0);
}

}  // namespace
