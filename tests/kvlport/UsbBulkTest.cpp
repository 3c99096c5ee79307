// A USB printer reached through libusb's bulk endpoints, on a fake device:
// what it sends reaches Read whole and in order, and is never outside both
// the read buffers and the quiet check; writes end with the link or their
// module, not at a transfer's whole time-out.
#include "DeviceNode.h"
#include "Eventually.h"
#include "FakeDeviceTree.h"
#include "FakeLibusb.h"
#include "StandingClock.h"
#include "kvlport.h"
#include "kvlport_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kvltest {
namespace {

using namespace std::chrono_literals;

constexpr char16_t kAddress[] = u"\\\\?\\usb#vid_5b3e&pid_00a1#sn1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A data receiver that keeps the read thread until the gate opens, and what
// it was given.
struct Gate {
  std::mutex mu;
  std::condition_variable changed;
  bool open = true;
  bool entered = false;
  std::vector<uint8_t> got;
  size_t gotAtPowerDown = 0;
} g_gate;

// Closes the gate for its life.
struct HeldReader {
  HeldReader() {
    std::lock_guard lock(g_gate.mu);
    g_gate.open = false;
    g_gate.entered = false;
    g_gate.got.clear();
  }
  ~HeldReader() { letGo(); }
  HeldReader(const HeldReader&) = delete;
  HeldReader& operator=(const HeldReader&) = delete;
  static void letGo() {
    std::lock_guard lock(g_gate.mu);
    g_gate.open = true;
    g_gate.changed.notify_all();
  }
};

void onData(const uint8_t* data, int32_t length) {
  std::unique_lock lock(g_gate.mu);
  g_gate.got.insert(g_gate.got.end(), data, data + length);
  g_gate.entered = true;
  g_gate.changed.notify_all();
  g_gate.changed.wait(lock, [] { return g_gate.open; });
}

std::atomic<int> g_powerDowns{0};
void onPower(int32_t state) {
  if (state == 0) {
    {
      std::lock_guard lock(g_gate.mu);
      g_gate.gotAtPowerDown = g_gate.got.size();
    }
    ++g_powerDowns;
  }
}

class UsbBulkLink : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeusb::reset();
    g_powerDowns = 0;
    tree_.addUsbDevice("1-2", "5b3e", "00a1", "SN1", 1, 5);
    handle_ = CreatePortW(16, kAddress, 0);
    ASSERT_NE(handle_, 0);
    ASSERT_EQ(SetConnectMode(handle_, 0), 1);
    ASSERT_EQ(SetPowerStatusReceiver(handle_, 0, onPower), 1);
    ASSERT_EQ(OpenPort(handle_, 0), 1) << kvl::lastOpenFailure();
  }
  void TearDown() override {
    if (handle_ != 0) {
      EXPECT_EQ(RemovePort(handle_, 0), 1);
    }
  }

  // What Read gives until `count` bytes came or a read finds nothing.
  std::vector<uint8_t> readUpTo(size_t count) {
    std::vector<uint8_t> got(count);
    size_t at = 0;
    while (at < count) {
      const int32_t n = Read(got.data() + at, int32_t(count - at), 30000, handle_, 0);
      if (n <= 0) {
        break;
      }
      at += size_t(n);
    }
    got.resize(at);
    return got;
  }

  FakeDeviceTree tree_;
  int32_t handle_ = 0;
};

TEST_F(UsbBulkLink, BytesThePumpHoldsLeaveTheLinkUnsettled) {
  // An answer the device finished sending while the pump still holds it:
  // the quiet check must not call the link settled, or the request after it
  // takes that answer for its own.
  const auto answer = bytesOf(std::string("_KAVELOR\0", 9));
  fakeusb::holdIn(true);
  fakeusb::send(answer);
  fakeusb::waitUntilHeld();
  EXPECT_EQ(IsReadSettled(handle_), 0) << "bytes held in the pump were judged filed";
  EXPECT_EQ(ReadAvailable(handle_, 0), 0);
  fakeusb::holdIn(false);
  EXPECT_EQ(readUpTo(answer.size()), answer);
  EXPECT_TRUE(tarn::test::eventually([&] { return IsReadSettled(handle_) == 1; }, 60s)) << "a quiet link never settles";
}

TEST_F(UsbBulkLink, ManyPacketsArriveWholeAndInOrder) {
  // Far more packets than transfers under way at once.
  std::vector<uint8_t> stream(40000);
  for (size_t i = 0; i < stream.size(); ++i) {
    stream[i] = uint8_t(i * 7 + i / 251);
  }
  for (size_t at = 0; at < stream.size(); at += 1000) {
    fakeusb::send({stream.begin() + long(at), stream.begin() + long(at + 1000)});
  }
  EXPECT_EQ(readUpTo(stream.size()), stream);
}

TEST_F(UsbBulkLink, BytesBeforeAnUnplugArriveBeforeTheEnd) {
  const auto last = bytesOf("CARD123\r\n");
  fakeusb::holdIn(true);
  fakeusb::send(last);
  fakeusb::waitUntilHeld();
  fakeusb::unplug();
  fakeusb::holdIn(false);
  EXPECT_EQ(readUpTo(last.size()), last);
  EXPECT_TRUE(tarn::test::eventually([] { return g_powerDowns.load() == 1; }, 60s)) << "the unplug was not reported";
  EXPECT_EQ(IsPowerState(handle_), 0);
}

TEST_F(UsbBulkLink, AHangUpWhileTheReaderIsHeldEndsTheLinkWithoutSpinning) {
  // The receiver keeps the read thread, the pair fills and every IN transfer
  // waits in the pump for room: then the device goes. Its descriptor hangs
  // up; the pump must take that as the unplug, not poll it round after
  // round until the reader drains the pair.
  const HeldReader held;
  ASSERT_EQ(SetDataReceiver(handle_, 0, onData), 1);
  std::vector<uint8_t> stream(512 * 1024);
  for (size_t i = 0; i < stream.size(); ++i) {
    stream[i] = uint8_t(i * 13 + i / 509);
  }
  // The first packet takes the read thread into the receiver; the rest fills
  // the pair behind it, which then never has room again until the reader
  // lets go.
  fakeusb::send({stream.begin(), stream.begin() + 64});
  {
    std::unique_lock lock(g_gate.mu);
    ASSERT_TRUE(g_gate.changed.wait_for(lock, 60s, [] { return g_gate.entered; })) << "no data came";
  }
  fakeusb::send({stream.begin() + 64, stream.end()});
  ASSERT_TRUE(fakeusb::waitUntilInsParked(60s)) << "the pair never filled";
  const int before = fakeusb::eventRoundsSoFar();
  fakeusb::unplug();
  EXPECT_TRUE(fakeusb::waitForSpinOrCancel(before + 1000, 60s)) << "the pump neither ended nor went on";
  EXPECT_LT(fakeusb::eventRoundsSoFar() - before, 10) << "the pump spun on the hung-up descriptor";
  HeldReader::letGo();
  // Every byte the device sent before it went reaches the receiver, in order
  // and before the end.
  ASSERT_TRUE(tarn::test::eventually([] { return g_powerDowns.load() == 1; }, 60s)) << "the unplug was not reported";
  std::lock_guard lock(g_gate.mu);
  ASSERT_EQ(g_gate.got.size(), stream.size() - fakeusb::bytesNeverSent());
  EXPECT_TRUE(std::equal(g_gate.got.begin(), g_gate.got.end(), stream.begin())) << "bytes out of order";
  EXPECT_EQ(g_gate.gotAtPowerDown, g_gate.got.size()) << "bytes came after the end";
}

TEST_F(UsbBulkLink, WritesAndReadsShareTheDevice) {
  fakeusb::takeOut(true);
  const auto request = bytesOf(
      "\x1D"
      "I"
      "B");
  const auto reply = bytesOf(std::string("_1.00\0", 6));
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(Write(request.data(), int32_t(request.size()), handle_), int32_t(request.size()));
    fakeusb::send(reply);
    ASSERT_EQ(readUpTo(reply.size()), reply) << "round " << round;
  }
  EXPECT_EQ(fakeusb::taken().size(), request.size() * 20);
}

TEST_F(UsbBulkLink, AnEndedWriteStopsWithinOneSlice) {
  const StandingClock stopped;  // no deadline of the write ever passes
  const std::vector<uint8_t> job(32, 0x1B);
  auto writer = std::async(std::launch::async, [&] { return Write(job.data(), int32_t(job.size()), handle_); });
  fakeusb::waitForOutTransfers(1);
  ASSERT_EQ(EndModuleWrites(1), 1);
  const bool ended = writer.wait_for(30s) == std::future_status::ready;
  ASSERT_EQ(EndModuleWrites(0), 1);
  ASSERT_TRUE(ended) << "the ended write did not return";
  EXPECT_EQ(writer.get(), 0);
  EXPECT_LE(fakeusb::longestOutTimeoutMs(), unsigned(kvl::kSocketSliceMs)) << "a transfer outlasts one slice";
}

TEST_F(UsbBulkLink, ACloseEndsAWriteToAStalledDevice) {
  // No deadline passes and the device takes nothing: only the close ends
  // the write, and it leaves no transfer under way nor the link's libusb.
  const StandingClock stopped;  // no deadline of the write ever passes
  const std::vector<uint8_t> job(32, 0x1B);
  auto writer = std::async(std::launch::async, [&] { return Write(job.data(), int32_t(job.size()), handle_); });
  fakeusb::waitForOutTransfers(1);
  EXPECT_EQ(ClosePort(handle_, 0), 0);  // no open left
  const bool ended = writer.wait_for(30s) == std::future_status::ready;
  if (!ended) {
    EndModuleWrites(1);  // lets the test end
    writer.wait();
    EndModuleWrites(0);
  }
  ASSERT_TRUE(ended) << "the write outlived the close";
  EXPECT_EQ(writer.get(), 0);
  EXPECT_EQ(RemovePort(handle_, 0), 1);
  handle_ = 0;
  EXPECT_EQ(fakeusb::transfersUnderWay(), 0);
  EXPECT_EQ(fakeusb::openContexts(), 0);
}

// A hub-mode write cut inside a frame owes the device the frame's rest: a
// reopen of the same device sends it first; a device that was removed and
// came back reads afresh and is owed nothing.
TEST_F(UsbBulkLink, ARemovedDeviceIsOwedNoRestOfACutWrite) {
  const std::vector<uint8_t> head = {0x4B, 0x56, 0x4C, 40, 0x00, 100, 1, 2, 3, 4};  // 4 of 100 payload bytes
  const std::vector<uint8_t> cut(30, 0x77);
  const std::vector<uint8_t> next = {0x4B, 0x56, 0x4C, 40, 0x00, 0x02, 0x1B, 0x40};
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed and back" : "reopened");
    if (removed) {
      fakeusb::reset();
      ASSERT_EQ(OpenPort(handle_, 0), 1) << kvl::lastOpenFailure();
    }
    ASSERT_EQ(SetConnectMode(handle_, 1), 1);
    fakeusb::takeOut(true);
    ASSERT_EQ(Write(head.data(), int32_t(head.size()), handle_), int32_t(head.size()));
    fakeusb::takeOut(false);
    {
      const StandingClock stopped;
      auto writer = std::async(std::launch::async, [&] { return Write(cut.data(), int32_t(cut.size()), handle_); });
      fakeusb::waitForOutTransfers(2);
      ASSERT_EQ(EndModuleWrites(1), 1);
      const int32_t sent = writer.get();
      ASSERT_EQ(EndModuleWrites(0), 1);
      ASSERT_EQ(sent, 0);
    }
    if (removed) {
      g_powerDowns = 0;
      fakeusb::unplug();
      ASSERT_TRUE(tarn::test::eventually([] { return g_powerDowns.load() == 1; }, 60s))
          << "the unplug was not reported";
    }
    EXPECT_EQ(ClosePort(handle_, 0), 0);
    if (removed) fakeusb::reset();
    fakeusb::takeOut(true);
    const std::vector<uint8_t> before = fakeusb::taken();
    ASSERT_EQ(OpenPort(handle_, 0), 1) << kvl::lastOpenFailure();
    ASSERT_EQ(Write(next.data(), int32_t(next.size()), handle_), int32_t(next.size()));
    std::vector<uint8_t> expected = before;
    if (!removed) {
      expected.insert(expected.end(), cut.begin(), cut.end());
      expected.resize(expected.size() + 100 - 4 - cut.size(), 0);
    }
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_EQ(fakeusb::taken(), expected);
    EXPECT_EQ(ClosePort(handle_, 0), 0);
  }
}

}  // namespace
}  // namespace kvltest
