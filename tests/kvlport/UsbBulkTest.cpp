// A write to a USB printer reached through libusb's bulk endpoints, the
// device stalled: a library being unloaded ends its write within one slice
// of the wait, not at the transfer's whole time-out.
#include "DeviceNode.h"
#include "FakeDeviceTree.h"
#include "FakeLibusb.h"
#include "kvlport.h"
#include "kvlport_internal.h"
#include "tarn/platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

namespace kvltest {
namespace {

using namespace std::chrono_literals;

// The library's clock stands still: no deadline of the write ever passes.
class StoppedClock {
 public:
  StoppedClock() { tarn::platform::setClockOps(&ops_); }
  ~StoppedClock() { tarn::platform::setClockOps(nullptr); }
  StoppedClock(const StoppedClock&) = delete;
  StoppedClock& operator=(const StoppedClock&) = delete;

 private:
  static int64_t at(void*) { return 1000000; }
  const tarn::platform::ClockOps ops_{&StoppedClock::at, &StoppedClock::at, nullptr};
};

TEST(KvlUsbBulk, AnEndedWriteStopsWithinOneSlice) {
  const StoppedClock stopped;
  FakeDeviceTree tree;
  tree.addUsbDevice("1-2", "5b3e", "00a1", "SN1", 1, 5);
  const int32_t handle = CreatePortW(16, u"\\\\?\\usb#vid_5b3e&pid_00a1#sn1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 0);
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SetConnectMode(handle, 0), 1);
  ASSERT_EQ(OpenPort(handle, 0), 1) << kvl::lastOpenFailure();

  const std::vector<uint8_t> job(32, 0x1B);
  auto writer = std::async(std::launch::async, [&] { return Write(job.data(), int32_t(job.size()), handle); });
  fakeusb::waitForOutTransfers(1);
  ASSERT_EQ(EndModuleWrites(1), 1);
  const bool ended = writer.wait_for(30s) == std::future_status::ready;
  ASSERT_EQ(EndModuleWrites(0), 1);
  ASSERT_TRUE(ended) << "the ended write did not return";
  EXPECT_EQ(writer.get(), 0);
  EXPECT_LE(fakeusb::longestOutTimeoutMs(), unsigned(kvl::kSocketSliceMs)) << "a transfer outlasts one slice";
  EXPECT_EQ(RemovePort(handle, 0), 1);
}

}  // namespace
}  // namespace kvltest
