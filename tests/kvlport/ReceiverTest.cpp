// Receivers that call back into the library from inside their call, and
// removal of a receiver while it runs on the read thread.
#include "PortFixture.h"
#include "kvlport_internal.h"

#include <pthread.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kvltest {
namespace {

std::atomic<int32_t> g_handle{0};

void echo(const uint8_t* data, int32_t length) {
  Write(data, length, g_handle.load());
  Recorder::get().data(1, data, length);
}

void removeSelf(const uint8_t* data, int32_t length) {
  SetDataReceiver(g_handle.load(), 5, nullptr);
  Recorder::get().data(1, data, length);
}

void closeOwnPort(const uint8_t* data, int32_t length) {
  const int32_t h = g_handle.load();
  ClosePort(h, 5);
  RemovePort(h, 5);
  Recorder::get().data(1, data, length);
}

std::atomic<int32_t> g_askedInReceiver{-1};

void askReadThreadPort(const uint8_t* data, int32_t length) {
  g_askedInReceiver = GetReadThreadPort();
  Recorder::get().data(1, data, length);
}

void powerOffReopens(int32_t state) {
  Recorder::get().power(state);
  if (state == 0) {
    OpenPort(g_handle.load(), 5);
  }
}

// A receiver held inside its call until the test lets it go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
} g_gate;

// Runs `remove` on another thread while a call held at the gate runs: it
// must not return before the gate opens.
void expectRemovalWaitsForTheGate(const std::function<void()>& remove) {
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    remove();
    removed = true;
    std::lock_guard lock(g_gate.mu);
    g_gate.cv.notify_all();
  });
  {
    std::unique_lock lock(g_gate.mu);
    EXPECT_FALSE(g_gate.cv.wait_for(lock, 150ms, [&] { return removed.load(); }))
        << "removal returned while the call was still running";
    g_gate.open = true;
    g_gate.cv.notify_all();
    EXPECT_TRUE(g_gate.cv.wait_for(lock, 10s, [&] { return removed.load(); }));
  }
  remover.join();
}

void blockUntilOpened(const uint8_t*, int32_t) {
  std::unique_lock lock(g_gate.mu);
  g_gate.entered = true;
  g_gate.cv.notify_all();
  g_gate.cv.wait(lock, [] { return g_gate.open; });
}

class KvlReceivers : public PortTest {
 protected:
  void open5() {
    open(5);
    g_handle = handle_;
  }
};

TEST_F(KvlReceivers, AReceiverMayWrite) {
  open5();
  ASSERT_EQ(SetDataReceiver(handle_, 5, echo), 1);
  peer_.send(frame(5, {1, 2, 3}));
  EXPECT_EQ(peer_.read(3), (Bytes{1, 2, 3}));
}

TEST_F(KvlReceivers, AReceiverMayRemoveItself) {
  open5();
  ASSERT_EQ(SetDataReceiver(handle_, 5, removeSelf), 1);
  sendAndSettle(frame(5, {1}) + frame(5, {2}));
  EXPECT_EQ(Recorder::get().snapshot().data[1], Bytes{1});
  EXPECT_EQ(readId(5, 2), (Bytes{1, 2})) << "the buffer still gets both";
}

TEST_F(KvlReceivers, AReceiverMayCloseItsOwnPort) {
  open5();
  ASSERT_EQ(SetDataReceiver(handle_, 5, closeOwnPort), 1);
  peer_.send(frame(5, {1}));
  EXPECT_TRUE(peer_.waitClientClosed());
  EXPECT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.data.count(1) == 1; }));
  EXPECT_FALSE(IsPowerState(handle_));
  // The library still works: the ended read thread is joined by later calls.
  LoopbackPeer other;
  const int32_t h = CreatePortW(2, other.address().c_str(), 10);
  EXPECT_EQ(OpenPort(h, 1), 1);
  EXPECT_EQ(RemovePort(h, 1), 1);
}

TEST_F(KvlReceivers, APowerReceiverMayReopenThePort) {
  open5();
  ASSERT_EQ(SetPowerStatusReceiver(handle_, 5, powerOffReopens), 1);
  peer_.closeClient();
  ASSERT_TRUE(peer_.accept());
  EXPECT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.power == std::vector<int32_t>{0, 1}; }));
  EXPECT_TRUE(IsPowerState(handle_));
}

TEST_F(KvlReceivers, RemovingFromAnotherThreadWaitsForTheRunningCall) {
  open5();
  {
    std::lock_guard lock(g_gate.mu);
    g_gate.entered = false;
    g_gate.open = false;
  }
  ASSERT_EQ(SetDataReceiver(handle_, 5, blockUntilOpened), 1);
  peer_.send(frame(5, {1}));
  {
    std::unique_lock lock(g_gate.mu);
    ASSERT_TRUE(g_gate.cv.wait_for(lock, 2000ms, [] { return g_gate.entered; }));
  }

  expectRemovalWaitsForTheGate([&] { SetDataReceiver(handle_, 5, nullptr); });

  // Other ids keep flowing meanwhile and afterwards.
  peer_.send(frame(6, {6}));
  EXPECT_EQ(readId(6, 1), Bytes{6});
}

// The controller libraries learn a receiver's port from the read thread it
// runs on; a thread that merely carries a read thread's name is none.
TEST_F(KvlReceivers, ReadThreadPortNamesTheReceiversPortOnly) {
  open5();
  ASSERT_EQ(SetDataReceiver(handle_, 5, askReadThreadPort), 1);
  peer_.send(frame(5, {1}));
  ASSERT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.data.count(1) == 1; }));
  EXPECT_EQ(g_askedInReceiver.load(), handle_);
  EXPECT_EQ(GetReadThreadPort(), 0);

  int32_t askedByImpostor = -1;
  std::thread impostor([&] {
    const std::string name = "kvlrd-" + std::to_string(handle_);
    pthread_setname_np(pthread_self(), name.c_str());
    askedByImpostor = GetReadThreadPort();
  });
  impostor.join();
  EXPECT_EQ(askedByImpostor, 0);
}

// Two libraries' screens of their claimed answers: each marks its own
// bytes, the marks add up, a removed screen is asked no more, and removing
// one waits for its running call (a library's code goes with its unload).
void markFirst(int32_t, int32_t, int64_t, const uint8_t*, int32_t size, uint8_t* claimed) {
  if (size > 0) claimed[0] = 1;
}
void markLastWhenOpened(int32_t, int32_t, int64_t, const uint8_t*, int32_t size, uint8_t* claimed) {
  std::unique_lock lock(g_gate.mu);
  g_gate.entered = true;
  g_gate.cv.notify_all();
  g_gate.cv.wait(lock, [] { return g_gate.open; });
  if (size > 0) claimed[size - 1] = 1;
}

TEST(KvlClaimScreens, EveryScreenMarksAndARemovalWaitsForItsCall) {
  {
    std::lock_guard lock(g_gate.mu);
    g_gate.entered = false;
    g_gate.open = true;
  }
  ASSERT_EQ(SetClaimScreen(markFirst, 1), 1);
  ASSERT_EQ(SetClaimScreen(markLastWhenOpened, 1), 1);
  ASSERT_EQ(SetClaimScreen(markFirst, 1), 1);  // listed once
  const uint8_t data[4] = {1, 2, 3, 4};
  uint8_t claimed[4] = {9, 9, 9, 9};
  ASSERT_EQ(ScreenClaims(1, 5, 0, data, 4, claimed), 1);
  EXPECT_EQ(Bytes(claimed, claimed + 4), (Bytes{1, 0, 0, 1}));
  EXPECT_EQ(ScreenClaims(1, 5, 0, nullptr, 4, claimed), 0);

  {
    std::lock_guard lock(g_gate.mu);
    g_gate.entered = false;
    g_gate.open = false;
  }
  std::thread screening([&] { ScreenClaims(1, 5, 0, data, 4, claimed); });
  {
    std::unique_lock lock(g_gate.mu);
    ASSERT_TRUE(g_gate.cv.wait_for(lock, 10s, [] { return g_gate.entered; }));
  }
  expectRemovalWaitsForTheGate([] { SetClaimScreen(markLastWhenOpened, 0); });
  screening.join();

  ASSERT_EQ(ScreenClaims(1, 5, 0, data, 4, claimed), 1);
  EXPECT_EQ(Bytes(claimed, claimed + 4), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(SetClaimScreen(markFirst, 0), 1);
  ASSERT_EQ(ScreenClaims(1, 5, 0, data, 4, claimed), 1);
  EXPECT_EQ(Bytes(claimed, claimed + 4), (Bytes{0, 0, 0, 0}));
}

}  // namespace
}  // namespace kvltest
