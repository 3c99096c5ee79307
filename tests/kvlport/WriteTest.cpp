// Writing: bytes go out unchanged, whole, never interleaved, never SIGPIPE.
#include "PortFixture.h"

#include <atomic>
#include <csignal>
#include <thread>

namespace kvltest {
namespace {

// Checks the write calls from both ends: the count returned to the caller and, where delivery
// matters, the bytes that arrive at `peer_`. Each test first opens the fixture's port with
// `open(10)`, then writes through `handle_`. The lock tests add a second thread on that same
// handle, since the write lock belongs to the thread that took it.
class KvlWrite : public PortTest {};

TEST_F(KvlWrite, SendsTheBytesUnchanged) {
  open(10);
  const Bytes bytes = frame(40, {0x1B, 0x40}) + Bytes{0x00, 0xFF};
  EXPECT_EQ(Write(bytes.data(), static_cast<int32_t>(bytes.size()), handle_), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(peer_.read(bytes.size()), bytes);

  // Null data, a zero or negative length and a zero handle all give 0 rather than a negative error
  // code.
  EXPECT_EQ(Write(nullptr, 4, handle_), 0);
  EXPECT_EQ(Write(bytes.data(), 0, handle_), 0);
  EXPECT_EQ(Write(bytes.data(), -1, handle_), 0);
  EXPECT_EQ(Write(bytes.data(), 1, 0), 0);
}

TEST_F(KvlWrite, APeerThatWentAwayGivesAShortCountNotASignal) {
  std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test program
  open(10);
  peer_.closeClient();
  const Bytes unit(64 * 1024, 0x55);
  int32_t written = static_cast<int32_t>(unit.size());
  // Early writes may still be accepted in full after the peer closes, so the loop repeats until
  // one comes up short, giving up after 1000.
  for (int i = 0; i < 1000 && written == static_cast<int32_t>(unit.size()); ++i) {
    written = Write(unit.data(), static_cast<int32_t>(unit.size()), handle_);
  }
  EXPECT_LT(written, static_cast<int32_t>(unit.size()));
}

// Real time is the point: a device that takes nothing ends the write after
// the send time-out, with the count that went out.
TEST_F(KvlWrite, APeerThatStopsReadingEndsTheWriteWithAShortCount) {
  open(10);
  // 64u << 20 is 67,108,864 bytes: it fits an int32_t, yet is meant to exceed what buffers on the
  // way can absorb.
  const Bytes big(64u << 20, 0x55);
  const int32_t written = Write(big.data(), static_cast<int32_t>(big.size()), handle_);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int32_t>(big.size()));
}

TEST_F(KvlWrite, WriteLockMakesASecondThreadWait) {
  open(10);
  ASSERT_EQ(SetWriteLock(1, handle_), 1);
  ASSERT_EQ(SetWriteLock(1, handle_), 1) << "the owner may take it again";

  std::mutex mu;
  std::condition_variable cv;
  bool taken = false;
  std::thread second([&] {
    const int32_t got = SetWriteLock(1, handle_);
    std::lock_guard lock(mu);
    // Set under `mu` and only once the lock call returns, so `taken` staying false means the
    // second thread is still waiting.
    taken = got == 1;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    EXPECT_FALSE(cv.wait_for(lock, 150ms, [&] { return taken; })) << "second thread got a held lock";
  }
  ASSERT_EQ(SetWriteLock(0, handle_), 1);
  {
    std::unique_lock lock(mu);
    EXPECT_FALSE(cv.wait_for(lock, 100ms, [&] { return taken; })) << "released once, still held once";
  }
  ASSERT_EQ(SetWriteLock(0, handle_), 1);
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 2000ms, [&] { return taken; }));
  }
  second.join();
  // The second thread took the lock and did not release it, so this thread is not the owner.
  EXPECT_EQ(SetWriteLock(0, handle_), 0) << "only the owner releases";
  EXPECT_EQ(SetWriteLock(1, 0), 0);
}

TEST_F(KvlWrite, TwoThreadsWritingWholeUnitsNeverInterleave) {
  open(10);
  constexpr size_t kUnit = 4096;
  constexpr int kUnits = 300;
  std::atomic<bool> allWhole{true};
  auto writer = [&](uint8_t fill) {
    const Bytes unit(kUnit, fill);
    for (int i = 0; i < kUnits; ++i) {
      SetWriteLock(1, handle_);
      if (Write(unit.data(), kUnit, handle_) != static_cast<int32_t>(kUnit)) {
        allWhole = false;
      }
      SetWriteLock(0, handle_);
    }
  };
  std::thread a(writer, 0xA1);
  std::thread b(writer, 0xB2);
  // Reading before the joins drains the 2,457,600 bytes while the writers run; otherwise full
  // buffers could stall them.
  const Bytes got = peer_.read(2 * kUnits * kUnit, 10000ms);
  a.join();
  b.join();
  EXPECT_TRUE(allWhole);
  ASSERT_EQ(got.size(), 2 * kUnits * kUnit);
  size_t a1 = 0;
  // Whole units keep every boundary at a multiple of 4096, whichever thread goes first.
  for (size_t u = 0; u < got.size(); u += kUnit) {
    const uint8_t first = got[u];
    for (size_t i = u; i < u + kUnit; ++i) {
      ASSERT_EQ(got[i], first) << "unit at " << u << " is mixed";
    }
    a1 += first == 0xA1;
  }
  EXPECT_EQ(a1, static_cast<size_t>(kUnits));
}

TEST_F(KvlWrite, WriteWithSleepSendsThePieceThenPauses) {
  open(10);
  const Bytes piece(2048, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WriteWithSleep(piece.data(), 2048, 150, handle_), 2048);
  // Only a lower bound is checked, so a slow machine cannot fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << "returned before the pause ended";
  EXPECT_EQ(peer_.read(piece.size()), piece);
  EXPECT_EQ(WriteWithSleep(piece.data(), 16, 0, handle_), 16);
  EXPECT_EQ(peer_.read(16), Bytes(16, 0x5A));

  EXPECT_EQ(WriteWithSleep(nullptr, 4, 100, handle_), 0);
  EXPECT_EQ(WriteWithSleep(piece.data(), 0, 100, handle_), 0);
  EXPECT_EQ(WriteWithSleep(piece.data(), 4, 100, 0), 0);
}

}  // namespace
}  // namespace kvltest
