// Writes to a link whose far end stopped reading (a stalled printer, a hub
// that stopped reading its link): each ends at its own deadline whatever
// signals arrive, the link stays, and what the cut write left the device in
// the middle of goes out first on the next write.
#include "Internal.h"
#include "Eventually.h"
#include "IntervalTimer.h"
#include "LoopbackPeer.h"
#include "PortTable.h"
#include "PtyPair.h"
#include "kvlport.h"
#include "kvlport_internal.h"
#include "tarn/platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <time.h>
#include <unistd.h>

namespace kvltest {
namespace {

int64_t realMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The library's clock for one scope: ten times real time (the 5 s send
// time-out passes in half a second), or stopped (no deadline ever passes).
class TestClock {
 public:
  explicit TestClock(int64_t speed) : speed_(speed), origin_(realMs()) { tarn::platform::setClockOps(&ops_); }
  ~TestClock() { tarn::platform::setClockOps(nullptr); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

 private:
  static int64_t steady(void* ctx) {
    const auto* self = static_cast<TestClock*>(ctx);
    return self->origin_ + (realMs() - self->origin_) * self->speed_;
  }
  static int64_t wall(void* ctx) { return steady(ctx); }
  const int64_t speed_;
  const int64_t origin_;
  const tarn::platform::ClockOps ops_{&TestClock::steady, &TestClock::wall, this};
};

using tarn::test::AlarmBlocked;
using tarn::test::IntervalTimer;
using tarn::test::unblockAlarm;

// Frames of an odd size, so that a cut almost never falls on a boundary.
const Bytes kFrame = frame(40, Bytes(4001, 0x5A));
constexpr size_t kFrameHeader = 6;
// Whole frames, at least `total` bytes: each frame's header, then bytes that
// repeat only every 251. Filled by copying, not byte by byte: the sanitized
// builds take many seconds to walk 32 MiB on a busy machine.
Bytes framesOf(size_t total) {
  constexpr size_t kPeriod = 251;
  const size_t frames = (total + kFrame.size() - 1) / kFrame.size();
  Bytes out(frames * kFrame.size());
  for (size_t i = 0; i < std::min(kPeriod, out.size()); ++i) out[i] = uint8_t(i * 7 % kPeriod);
  for (size_t filled = kPeriod; filled < out.size(); filled *= 2)
    std::memcpy(out.data() + filled, out.data(), std::min(filled, out.size() - filled));
  for (size_t at = 0; at < out.size(); at += kFrame.size()) std::memcpy(out.data() + at, kFrame.data(), kFrameHeader);
  return out;
}

// The far end of a link the test holds: a loopback client or a terminal's
// master side; it reads nothing until asked.
struct FarEnd {
  virtual ~FarEnd() = default;
  virtual Bytes read(size_t n) = 0;
  virtual bool stillConnected() = 0;
};

struct SocketEnd : FarEnd {
  LoopbackPeer peer;
  Bytes read(size_t n) override { return peer.read(n, 20000ms); }
  bool stillConnected() override { return !peer.waitClientClosed(0ms); }
};

struct TerminalEnd : FarEnd {
  Pty pty;
  Bytes read(size_t n) override { return pty.read(n, 20000ms); }
  bool stillConnected() override { return true; }
};

// Reads `n` bytes piece by piece, each piece within the far end's own limit
// (a busy machine slows the whole, not each piece); `reading` is set once the
// first byte came (one the link already holds), or when nothing came at all.
Bytes drain(FarEnd& end, size_t n, std::promise<void>& reading) {
  Bytes out;
  out.reserve(n);
  bool told = false;
  while (out.size() < n) {
    const Bytes piece = end.read(std::min<size_t>(n - out.size(), told ? 64u << 10 : 1));
    if (piece.empty()) break;
    out.insert(out.end(), piece.begin(), piece.end());
    if (!std::exchange(told, true)) reading.set_value();
  }
  if (!told) reading.set_value();
  return out;
}

struct LinkCase {
  const char* name;
  int32_t type;  // 2 network, 32 serial
  int32_t mode;  // 1 hub, 0 bypass
};

const LinkCase kLinks[] = {
    {"network hub", 2, 1},
    {"network bypass", 2, 0},
    {"serial hub", 32, 1},
    {"serial bypass", 32, 0},
};

// A port of the case's kind on a far end that reads nothing yet.
struct StalledLink {
  explicit StalledLink(const LinkCase& c) : linkCase(c) {
    std::u16string address;
    if (c.type == 2) {
      auto socket = std::make_unique<SocketEnd>();
      address = socket->peer.address();
      end = std::move(socket);
    } else {
      auto terminal = std::make_unique<TerminalEnd>();
      const std::string path = terminal->pty.path + ":115200";
      address.assign(path.begin(), path.end());
      end = std::move(terminal);
    }
    handle = CreatePortW(c.type, address.c_str(), 0);
    if (handle == 0) return;
    SetConnectMode(handle, c.mode);
    opened = OpenPort(handle, 40) == 1;
    if (opened && c.type == 2) opened = static_cast<SocketEnd&>(*end).peer.accept();
  }
  ~StalledLink() {
    if (handle != 0) RemovePort(handle, 40);
  }
  StalledLink(const StalledLink&) = delete;
  StalledLink& operator=(const StalledLink&) = delete;

  const LinkCase& linkCase;
  std::unique_ptr<FarEnd> end;
  int32_t handle = 0;
  bool opened = false;
};

// Starts the far end reading `n` bytes and, once it reads, writes `data`
// (the write waits its real 5 s for room); what the far end read.
Bytes writeOnceReading(const StalledLink& link, const Bytes& data, size_t n, int32_t& written) {
  std::promise<void> reading;
  std::future<void> farEndReads = reading.get_future();
  std::future<Bytes> drained = std::async(std::launch::async, [&] { return drain(*link.end, n, reading); });
  farEndReads.wait();
  written = Write(data.data(), int32_t(data.size()), link.handle);
  return drained.get();
}

// Each interrupted wait of the old write loops began its whole time-out
// again: under the timer a write to a stalled link never returned.
TEST(KvlStalledWrite, EndsAtItsDeadlineUnderAnIntervalTimer) {
  const TestClock fast(10);
  for (const LinkCase& c : {kLinks[0], kLinks[2]}) {
    SCOPED_TRACE(c.name);
    const AlarmBlocked blocked;  // the read thread started below inherits it
    StalledLink link(c);
    ASSERT_TRUE(link.opened);
    const Bytes big = framesOf(c.type == 2 ? 32u << 20 : 4u << 20);
    std::promise<pid_t> writerId;
    auto writerReady = writerId.get_future();
    int64_t took = 0;
    auto writer = std::async(std::launch::async, [&] {
      unblockAlarm();
      writerId.set_value(tarn::test::threadId());
      const int64_t start = realMs();
      const int32_t sent = Write(big.data(), int32_t(big.size()), link.handle);
      uint8_t none[16];
      const int32_t read = Read(none, sizeof none, 2000, link.handle, 40);
      took = realMs() - start;
      return std::make_pair(sent, read);
    });
    const IntervalTimer timer(writerReady.get());
    // Half a second on the fast clock for the write and 0.2 s for the read,
    // give or take; the limit only ends a failing case.
    const bool ended = writer.wait_for(30s) == std::future_status::ready;
    const int hits = IntervalTimer::hits();
    if (!ended) {
      ADD_FAILURE() << "the write did not end at its deadline; " << hits << " signals";
      continue;  // the timer stops with this scope; the write then ends and the future joins
    }
    const auto [sent, read] = writer.get();
    EXPECT_LT(sent, int32_t(big.size()));
    EXPECT_EQ(read, 0);
    EXPECT_GT(hits, 50) << "the writer was hardly interrupted";
    RecordProperty(std::string(c.name) + " ms", std::to_string(took));
    RecordProperty(std::string(c.name) + " signals", std::to_string(hits));
  }
}

// The link stays, the cut write answers short, a write while the far end
// still reads nothing sends nothing of its own, and once it reads, the rest
// of the cut frame (hub) or of the cut write (bypass) comes first.
// One case per link kind: each moves up to 32 MiB, slow under the sanitizers.
class KvlStalledLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(KvlStalledLink, TheLinkStaysAndWhatWasCutGoesFirst) {
  const LinkCase& c = GetParam();
  // Fast for the waits meant to run out; the ones the far end answers
  // run at real time.
  auto fast = std::make_unique<TestClock>(10);
  StalledLink link(c);
  ASSERT_TRUE(link.opened);
  const Bytes big = framesOf(c.type == 2 ? 32u << 20 : 4u << 20);
  const int32_t sent = Write(big.data(), int32_t(big.size()), link.handle);
  ASSERT_GT(sent, 0);
  ASSERT_LT(sent, int32_t(big.size()));
  if (c.mode == 1 && size_t(sent) % kFrame.size() == 0) {
    ADD_FAILURE() << "the write stopped at a frame boundary; nothing to finish";
    return;
  }
  EXPECT_EQ(IsPowerState(link.handle), 1);

  // Still nothing read: this one goes whole behind the rest of the cut,
  // should the link find room for both, or not at all.
  const Bytes next = frame(40, {1, 2, 3});
  const int32_t meanwhile = Write(next.data(), int32_t(next.size()), link.handle);
  ASSERT_TRUE(meanwhile == 0 || meanwhile == int32_t(next.size())) << meanwhile;
  EXPECT_EQ(IsPowerState(link.handle), 1);

  const size_t owed = c.mode == 1 ? kFrame.size() - size_t(sent) % kFrame.size() : big.size() - size_t(sent);
  Bytes expected(big.begin(), big.begin() + std::ptrdiff_t(size_t(sent) + owed));
  for (int i = meanwhile == 0 ? 1 : 2; i > 0; --i) expected.insert(expected.end(), next.begin(), next.end());
  fast.reset();
  int32_t written = 0;
  const Bytes stream = writeOnceReading(link, next, expected.size(), written);
  ASSERT_EQ(written, int32_t(next.size()));
  ASSERT_EQ(stream.size(), expected.size());
  EXPECT_TRUE(stream == expected) << "the stream is not what was cut, finished, then the next write";
  EXPECT_TRUE(link.end->stillConnected()) << "the cut ended the link";
  EXPECT_EQ(IsPowerState(link.handle), 1);
}

INSTANTIATE_TEST_SUITE_P(Links, KvlStalledLink, ::testing::ValuesIn(kLinks),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// A serial line's far end keeps reading one stream: a reopen finds the
// device still inside the cut write and sends the rest first. A device that
// was removed and came back (a new terminal behind the same name) reads
// afresh and is owed nothing.
TEST(KvlStalledWrite, ARemovedSerialDeviceIsOwedNoRestOfACutWrite) {
  const Bytes big = framesOf(4u << 20);
  const Bytes next = {0x1B, 0x40, 0x0A};
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed and back" : "reopened");
    char dir[] = "/tmp/tarn-serial-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string name = std::string(dir) + "/ttyTarn";
    auto device = std::make_unique<Pty>();
    ASSERT_EQ(::symlink(device->path.c_str(), name.c_str()), 0);
    const std::string address = name + ":115200";
    const int32_t handle = CreatePortW(32, std::u16string(address.begin(), address.end()).c_str(), 0);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(SetConnectMode(handle, 0), 1);
    ASSERT_EQ(OpenPort(handle, 40), 1);
    int32_t sent = 0;
    {
      const TestClock fast(10);
      sent = Write(big.data(), int32_t(big.size()), handle);
    }
    ASSERT_GT(sent, 0);
    ASSERT_LT(sent, int32_t(big.size()));
    Bytes expected = big;  // what the terminal holds and the rest
    if (removed) {
      device.reset();  // the line hangs up
      ASSERT_TRUE(tarn::test::eventually([&] { return IsPowerState(handle) == 0; }));
      device = std::make_unique<Pty>();
      ASSERT_EQ(::unlink(name.c_str()), 0);
      ASSERT_EQ(::symlink(device->path.c_str(), name.c_str()), 0);
      expected.clear();
    }
    EXPECT_EQ(ClosePort(handle, 40), 0);
    expected.insert(expected.end(), next.begin(), next.end());
    auto drained = std::async(std::launch::async, [&] { return device->read(expected.size(), 20000ms); });
    EXPECT_EQ(OpenPort(handle, 40), 1);
    EXPECT_EQ(Write(next.data(), int32_t(next.size()), handle), int32_t(next.size()));
    const Bytes stream = drained.get();
    EXPECT_EQ(stream.size(), expected.size());
    EXPECT_TRUE(stream == expected) << "not the cut write's rest, then the next";
    EXPECT_EQ(RemovePort(handle, 40), 1);
    ::unlink(name.c_str());
    ::rmdir(dir);
  }
}

// A library being unloaded asks for its writes to end: the one waiting for
// room returns at once (here no deadline ever passes), later ones do not
// wait, and what was cut still goes first once the far end reads again.
TEST(KvlStalledWrite, EndedModuleWritesStopWaitingAtOnce) {
  auto stopped = std::make_unique<TestClock>(0);
  StalledLink link(kLinks[0]);
  ASSERT_TRUE(link.opened);
  const Bytes big = framesOf(32u << 20);
  auto writer = std::async(std::launch::async, [&] { return Write(big.data(), int32_t(big.size()), link.handle); });
  ASSERT_EQ(EndModuleWrites(1), 1);
  ASSERT_EQ(writer.wait_for(30s), std::future_status::ready) << "the waiting write was not ended";
  const int32_t sent = writer.get();
  ASSERT_LT(sent, int32_t(big.size()));
  // Goes whole when the link has room for the rest and it at once, else not at all.
  const Bytes next = frame(40, {1, 2, 3});
  const int32_t meanwhile = Write(next.data(), int32_t(next.size()), link.handle);
  ASSERT_TRUE(meanwhile == 0 || meanwhile == int32_t(next.size())) << meanwhile;
  ASSERT_EQ(EndModuleWrites(0), 1);
  stopped.reset();

  const size_t owed = size_t(sent) % kFrame.size() == 0 ? 0 : kFrame.size() - size_t(sent) % kFrame.size();
  Bytes expected(big.begin(), big.begin() + std::ptrdiff_t(size_t(sent) + owed));
  for (int i = meanwhile == 0 ? 1 : 2; i > 0; --i) expected.insert(expected.end(), next.begin(), next.end());
  int32_t written = 0;
  const Bytes stream = writeOnceReading(link, next, expected.size(), written);
  ASSERT_EQ(written, int32_t(next.size()));
  ASSERT_EQ(stream.size(), expected.size());
  EXPECT_TRUE(stream == expected);
}

// Another library on the same link is stuck in a write (holding the link and
// the port's write lock, as its frame writer does): the library being
// unloaded neither waits for that lock nor for the link, and the other
// library's write goes on untouched.
TEST(KvlStalledWrite, AnEndedModuleDoesNotWaitBehindAnotherModulesWrite) {
  auto stopped = std::make_unique<TestClock>(0);
  StalledLink link(kLinks[0]);
  ASSERT_TRUE(link.opened);
  const auto port = kvl::PortTable::instance().find(link.handle);
  ASSERT_TRUE(port);
  // An address in another module (the C library, or a sanitizer runtime).
  const void* otherLibrary = ::dlsym(RTLD_DEFAULT, "strlen");
  Dl_info theirs{}, ours{};
  ASSERT_NE(::dladdr(otherLibrary, &theirs), 0);
  ASSERT_NE(::dladdr(reinterpret_cast<const void*>(&realMs), &ours), 0);
  ASSERT_NE(theirs.dli_fbase, ours.dli_fbase);

  const Bytes big = framesOf(32u << 20);
  std::atomic<bool> locked{false};
  auto stuck = std::async(std::launch::async, [&] {
    const bool held = port->writeLock(true, otherLibrary);
    locked.store(held);
    const int32_t sent = port->write(big.data(), int32_t(big.size()), otherLibrary);
    if (held) port->writeLock(false, otherLibrary);
    return sent;
  });
  while (!(locked.load() && kvl::writeUnderWay(link.handle))) std::this_thread::yield();

  ASSERT_EQ(EndModuleWrites(1), 1);
  const Bytes next = frame(40, {1, 2, 3});
  auto mine = std::async(std::launch::async, [&] {
    const int32_t lock = SetWriteLock(1, link.handle);
    return std::make_pair(lock, Write(next.data(), int32_t(next.size()), link.handle));
  });
  const bool ended = mine.wait_for(30s) == std::future_status::ready;
  ASSERT_EQ(EndModuleWrites(0), 1);
  if (!ended) {
    stopped.reset();  // lets the stuck write end so that the futures join
    FAIL() << "the ended library waited behind the other library's write";
  }
  EXPECT_EQ(mine.get(), std::make_pair(0, 0));
  EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout) << "the other library's write was ended";

  // Once the far end reads, the other library's write goes out whole, alone.
  std::promise<void> reading;
  std::future<Bytes> drained = std::async(std::launch::async, [&] { return drain(*link.end, big.size(), reading); });
  EXPECT_EQ(stuck.get(), int32_t(big.size()));
  const Bytes stream = drained.get();
  EXPECT_TRUE(stream == big);
}

}  // namespace
}  // namespace kvltest
