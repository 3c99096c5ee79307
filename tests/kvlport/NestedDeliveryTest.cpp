// Events read by a request made inside a receiver on the read thread.
#include "PortFixture.h"

#include <atomic>

namespace kvltest {
namespace {

std::atomic<int32_t> g_handle{0};
std::atomic<bool> g_inData{false};
std::atomic<int> g_presenceInsideData{0};
std::atomic<int> g_presenceCalls{0};

// Asks id 6, which never answers: the wait reads the link meanwhile.
void dataThatAsks(const uint8_t*, int32_t) {
  g_inData = true;
  uint8_t byte = 0;
  Read(&byte, 1, 300, g_handle, 6);
  g_inData = false;
}

void presenceSeen(const uint8_t*, int32_t) {
  if (g_inData) {
    ++g_presenceInsideData;
  }
  ++g_presenceCalls;
}

class NestedDelivery : public PortTest {};

// Data and presence report in one read: the presence receiver of the library
// whose data receiver is asking hears the report after that receiver returns.
TEST_F(NestedDelivery, PresenceReadWithDataWaitsForTheRunningLibrary) {
  open(5);
  g_handle = handle_;
  ASSERT_EQ(SetDataReceiver(handle_, 5, dataThatAsks), 1);
  ASSERT_EQ(SetPnPMode(1, handle_, presenceSeen), 1);
  sendAndSettle(frame(5, {0x41}) + frame(255, {0x00, 0x0A, 0x84}));
  EXPECT_EQ(g_presenceCalls.load(), 1);
  EXPECT_EQ(g_presenceInsideData.load(), 0) << "the presence receiver ran inside the data receiver";
  SetPnPMode(0, handle_, nullptr);
}

}  // namespace
}  // namespace kvltest
