/*
 * Checks the port wrapper and the hub helpers, from plain frame builders, reply parsers and the
 * presence table up to live queries through the port library. The live tests talk to an emulator
 * on loopback or to a pseudo-terminal, and look at marker matching, buffer limits, shared links
 * and how waits end. Some tests replace the clock or the pauses of the whole process; those tables
 * point at local objects, so they must be set back to null before the locals go. The last test
 * opens a controller inside a private loopback where nothing listens on the chosen port.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>

#include <kvlport.h>

#include "CPortCommon.h"
#include "CTarnPresenceTable.h"
#include "CYhiveEmul.h"
#include "PrivateLoopback.h"
#include "PtyPair.h"
#include "TarnHubFrame.h"
#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/platform/clock.h"
#include "tarn/emulator/Emulator.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes contents(const CKVLQueue& queue) { return Bytes(queue.data, queue.data + queue.length); }

TEST(HubFrame, UnitsAreBracketedForPeripheralIdsOnly) {
  const Bytes payload = {0x1B, 0x40};
  struct Case {
    int32_t id;
    Bytes expected;
  };
  // A frame is three fixed bytes, the id, a two-byte length with the high byte first, and the
  // payload. Id 40 (0x28) gets three of them: one to id 0 carrying 0x70 0x28, the payload frame,
  // and one to id 0 carrying 0x71 0x28. Ids 0 and 255 get the payload frame alone; 1 and 254 are
  // the ends of the bracketed range.
  const Case cases[] = {
      {0, {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x1B, 0x40}},
      {255, {0x4B, 0x56, 0x4C, 0xFF, 0x00, 0x02, 0x1B, 0x40}},
      {40, {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x70, 0x28, 0x4B, 0x56, 0x4C, 0x28,
            0x00, 0x02, 0x1B, 0x40, 0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x71, 0x28}},
      {1, {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x70, 0x01, 0x4B, 0x56, 0x4C, 0x01,
           0x00, 0x02, 0x1B, 0x40, 0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x71, 0x01}},
      {254, {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x70, 0xFE, 0x4B, 0x56, 0x4C, 0xFE,
             0x00, 0x02, 0x1B, 0x40, 0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x71, 0xFE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    CKVLQueue unit;
    ASSERT_TRUE(tarn::hub::appendUnit(unit, c.id, payload.data(), uint32_t(payload.size())));
    EXPECT_EQ(contents(unit), c.expected);
  }
  CKVLQueue unit;
  // The frame has one byte for the id. Cut to a byte, 256 would become 0, the hub's own id, and -1
  // would become 255, so both are refused.
  EXPECT_FALSE(tarn::hub::appendUnit(unit, 256, payload.data(), 2));
  EXPECT_FALSE(tarn::hub::appendUnit(unit, -1, payload.data(), 2));
}

TEST(YhiveEmul, AddReadModeAppendsTheReadModeFrame) {
  CYhiveEmul hub;
  // The result is the size of the whole frame: six bytes of header and three of payload, with the
  // id 10 (0x0A) in the middle of the payload.
  EXPECT_EQ(hub.AddReadMode(10), 9);
  EXPECT_EQ(contents(hub.command()), (Bytes{0x4B, 0x56, 0x4C, 0x00, 0x00, 0x03, 0x72, 0x0A, 0x01}));
}

TEST(YhiveEmul, ReplyParsers) {
  using Parser = std::u16string (*)(const uint8_t*, size_t);
  struct Case {
    const char* what;
    Parser parse;
    Bytes reply;
    std::u16string text;
  };
  // The expected texts keep the closing zero as a unit, hence the explicit lengths: "ABCD" gives 5
  // units. A text that is too short yields nothing, so "1.0" is dropped while "1.00" is kept. 0xE9
  // and 0xFF widen as unsigned bytes to the units of the same value.
  const Case cases[] = {
      {"model", parseYhiveModelReply, {0x50, 0x00, 0x5F, 'A', 'B', 'C', 'D', 0x00}, std::u16string(u"ABCD\0", 5)},
      {"model cut short", parseYhiveModelReply, {0x50, 0x00, 0x5F, 'A', 'B', 0x00}, u""},
      {"model without marker", parseYhiveModelReply, {0x51, 0x00, 0x5F, 'A', 'B', 'C', 'D', 0x00}, u""},
      {"firmware of 3", parseYhiveFWReply, {0x51, 0x00, '1', '.', '0', 0x00}, u""},
      {"firmware of 4", parseYhiveFWReply, {0x51, 0x00, '1', '.', '0', '0', 0x00}, std::u16string(u"1.00\0", 5)},
      {"device info", parseDeviceInfoReply, {0x5F, 'T', 'P', '8', '0', 'X', 0x00}, std::u16string(u"TP80X\0", 6)},
      {"high bytes",
       parseDeviceInfoReply,
       {0x5F, 0xE9, 0xFF, 'a', 'b', 'c', 0x00},
       std::u16string(u"\u00E9\u00FFabc\0", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.parse(c.reply.data(), c.reply.size()), c.text);
  }
  // A null reply gives an empty text even though the size claims 10 bytes.
  EXPECT_EQ(parseYhiveModelReply(nullptr, 10), u"");
}

TEST(YhiveEmul, ModelAcceptance) {
  struct Case {
    std::u16string name;
    bool accepted;
  };
  // Letter case does not matter, but a bare YH100 without its prefix fails. The last row has a
  // zero unit where TP80 has its last digit; the explicit length keeps that unit in the name.
  const Case cases[] = {
      {u"KAVELOR_YH100", true},
      {u"KAVELOR_YH200", true},
      {u"KAVELOR_TP80", true},
      {u"KAVELOR_TP58II", true},
      {u"kavelor_yh100", true},
      {u"KAVELOR_YH300", false},
      {u"YH100", false},
      {u"", false},
      {std::u16string(u"X_TP8\0", 6), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isAcceptedYhiveModel(c.name), c.accepted) << std::string(c.name.begin(), c.name.end());
}

TEST(PresenceTable, ReportsChangeOnlyTheIdsThatChanged) {
  auto& table = CTarnPresenceTable::of(1);
  // Ids left under this number would turn the arrivals below into no change.
  table.clear();
  const uint8_t hubOnly[] = {0};
  table.update(hubOnly, 1);

  // update() returns one number for each change, not the id: 0 for an arrival and 16 for a
  // departure. Here 131 arrives and 0 stays, so a single 0 comes back.
  const uint8_t withScale[] = {131, 0};
  EXPECT_EQ(table.update(withScale, 2), (std::vector<int32_t>{0}));
  EXPECT_EQ(table.update(withScale, 2), (std::vector<int32_t>{}));
  EXPECT_EQ(table.firstPresent(130, 139), 131);
  // A result of 0 means that no id of the range is present; the upper bound may lie past 255, the
  // largest id a report byte can hold.
  EXPECT_EQ(table.firstPresent(250, 300), 0);

  const uint8_t repeated[] = {131, 131, 0, 140};
  EXPECT_EQ(table.update(repeated, 4), (std::vector<int32_t>{0})) << "140 arrives, 131 stays";
  EXPECT_TRUE(table.isPresent(131));
  EXPECT_FALSE(table.isPresent(256));

  // An empty report empties the table: 0, 131 and 140 all leave, which makes three changes of 16.
  EXPECT_EQ(table.update(nullptr, 0), (std::vector<int32_t>{16, 16, 16}));
}

// The reply reader against a hub on loopback through the port library.
class PortQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    hub.start();
    handle = CreatePortW(2, hub.address16().c_str(), 10);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(port.Open(handle, 0, 1), 1);
    // A connect can finish before the hub's side has registered it. Without this wait, a test that
    // cuts the link at once might find nothing to cut.
    ASSERT_TRUE(hub.waitFor([&] { return hub.connected(); }));
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the handle may still be 0
    // here.
    port.Close(handle, 0);
    RemovePort(handle, 0);
  }

  // Sends a one-byte command to id 0 in a hand-built frame of length 1 and waits up to 2000 ms.
  // The result counts the stored bytes, marker and closing zero included.
  int32_t query(uint8_t command, const Bytes& marker, uint8_t* out, size_t size) {
    const uint8_t frame[7] = {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x01, command};
    return port.Query(frame, 7, 2000, marker.data(), int32_t(marker.size()), out, size, handle, 0);
  }

  tarn::emu::Emulator hub;
  CPortCommon port;
  int32_t handle = 0;
};

TEST_F(PortQuery, KeepsTheMarkerAndTheTextUpToTheZeroByte) {
  hub.setSplitReplies(true);
  // Bytes that do not fit the marker are dropped, both before it (0x33) and between its bytes
  // (0x99). Storing ends at the first zero after the text: 3 marker bytes, "YH" and the zero make
  // 6, and 'Z' is left out.
  hub.answerRaw(0, {0x50}, {0x33, 0x50, 0x99, 0x00, 0x5F, 'Y', 'H', 0x00, 'Z', 0x00});
  uint8_t out[64] = {};
  ASSERT_EQ(query(0x50, {0x50, 0x00, 0x5F}, out, sizeof out), 6);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x50, 0x00, 0x5F, 'Y', 'H', 0x00}));
  EXPECT_EQ(port.openCount(), 1);
}

TEST_F(PortQuery, NeverStoresPastItsBuffer) {
  Bytes reply = {0x51, 0x00};
  reply.insert(reply.end(), 200, 'v');
  reply.push_back(0x00);
  hub.answerRaw(0, {0x51}, reply);
  // One byte more than the size given to the query, and filled with 0xEE, so that a store past the
  // limit shows in out[64]. The reply has 203 bytes; the last of the 64 places goes to the closing
  // zero instead of another 'v'.
  uint8_t out[65];
  std::fill(std::begin(out), std::end(out), 0xEE);
  ASSERT_EQ(query(0x51, {0x51, 0x00}, out, 64), 64);
  EXPECT_EQ(out[61], 'v');
  EXPECT_EQ(out[62], 'v');
  EXPECT_EQ(out[63], 0x00);
  EXPECT_EQ(out[64], 0xEE);
}

// Two wrappers on one link (two libraries on one hub) asking the hub at the
// same time: neither clears nor swallows the other's reply.
TEST_F(PortQuery, TwoWrappersAskingAtOnceEachGetTheirOwnReply) {
  CPortCommon other;
  // The fixture's open of this handle returned 1 and this one returns 2: opens are counted for the
  // link, across wrappers.
  ASSERT_EQ(other.Open(handle, 0, 1), 2);
  auto asker = [&](CPortCommon& wrapper, uint8_t command, const Bytes& marker, const std::string& text, int& wrong) {
    for (int i = 0; i < 30; ++i) {
      const uint8_t frame[7] = {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x01, command};
      uint8_t out[64] = {};
      const int32_t kept =
          wrapper.Query(frame, 7, 2000, marker.data(), int32_t(marker.size()), out, sizeof out, handle, 0);
      // The count covers marker, text and zero: 3 + 13 + 1 = 17 for the model name, so 13
      // characters are compared. The clamp turns the 0 of an unanswered query into an empty text;
      // a negative number cast to size_t would be huge.
      const std::string got(reinterpret_cast<const char*>(out) + marker.size(),
                            size_t(std::max<int32_t>(kept - int32_t(marker.size()) - 1, 0)));
      wrong += got != text;
    }
  };
  // Each thread has a counter of its own that is read after the joins, so plain ints need no lock.
  int modelWrong = 0;
  int firmwareWrong = 0;
  std::thread model(asker, std::ref(port), 0x50, Bytes{0x50, 0x00, 0x5F}, "KAVELOR_YH100", std::ref(modelWrong));
  std::thread firmware(asker, std::ref(other), 0x51, Bytes{0x51, 0x00}, "V1.00", std::ref(firmwareWrong));
  model.join();
  firmware.join();
  EXPECT_EQ(modelWrong, 0);
  EXPECT_EQ(firmwareWrong, 0);
  other.Close(handle, 0);
}

TEST_F(PortQuery, ClosedWrapperSendsNothingAndStopsWhenTheLinkDrops) {
  hub.setSilent(true);
  uint8_t out[64] = {};
  hub.disconnect();
  ASSERT_TRUE(hub.waitFor([&] { return !hub.connected(); }));
  // The link is gone: no reply can come, so a long time-out is not waited out.
  const uint8_t frame[7] = {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x01, 0x50};
  const uint8_t marker[3] = {0x50, 0x00, 0x5F};
  EXPECT_EQ(port.Query(frame, 7, 1500000, marker, 3, out, sizeof out, handle, 0), 0);

  // Opening belongs to the wrapper, not to the handle: this one never called Open(), so both calls
  // return 0 although `port` opened the same handle.
  CPortCommon closed;
  EXPECT_EQ(closed.WaitAvailable(10, 1, handle, 0), 0);
  EXPECT_EQ(closed.Query(frame, 7, 20, marker, 3, out, sizeof out, handle, 0), 0);
}

// A clock that moves a minute each time it is read: every wait that reads
// the clock seam ends at once however long its time-out; one that reads the
// system's clock would sit out its minutes.
struct RacingClock {
  // Atomic because the replaced clock serves the whole process, and threads other than the test's
  // may read it too.
  std::atomic<int64_t> reads{0};
  static int64_t steady(void* ctx) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // fetch_add returns the old count, so the first read adds nothing and the second adds 60000
    // ms. A limit of 600000 ms set at one read has passed ten reads later.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() +
           60000 * static_cast<RacingClock*>(ctx)->reads.fetch_add(1);
  }
  static int64_t wall(void*) { return 0; }
  // Pauses take no time at all; a loop that pauses and polls still reaches its deadline, because
  // reading the clock is what moves it.
  static void sleep(void*, int64_t) {}
};

TEST_F(PortQuery, EveryWaitReadsTheClockSeam) {
  hub.setSilent(true);
  RacingClock racing;
  const tarn::platform::ClockOps clock{&RacingClock::steady, &RacingClock::wall, &racing};
  const tarn::platform::SleepOps pauses{&RacingClock::sleep, nullptr};
  tarn::platform::setClockOps(&clock);
  tarn::platform::setSleepOps(&pauses);
  const uint8_t frame[7] = {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x01, 0x50};
  const uint8_t marker[3] = {0x50, 0x00, 0x5F};
  uint8_t out[64] = {};
  EXPECT_EQ(port.Query(frame, 7, 1500000, marker, 3, out, sizeof out, handle, 0), 0);
  EXPECT_EQ(port.WaitAvailable(600000, 1, handle, 0), 0);
  EXPECT_EQ(port.Read(out, sizeof out, 600000, handle, 0), 0);
  auto& presence = CTarnPresenceTable::of(handle);
  // These two waits take a point in time instead of a duration, so the deadline must come from the
  // same replaced clock that they compare it with.
  EXPECT_EQ(presence.waitFirstPresent(1, 9, tarn::platform::steadyMs() + 600000), 0);
  EXPECT_FALSE(presence.waitReportAfter(presence.reports(), tarn::platform::steadyMs() + 600000));
  tarn::platform::setClockOps(nullptr);
  tarn::platform::setSleepOps(nullptr);
  EXPECT_GT(racing.reads.load(), 0);
}

// The quiet end of an answer is the device's silence, not the port's read
// thread's lateness: a read thread held (here in a data receiver of the
// application) while the device sends the rest of the answer holds the end
// back until it has filed that rest, however long the quiet lasted.
struct HeldReader {
  std::mutex m;
  std::condition_variable moved;
  bool hold = false;
  bool holding = false;
  // The receiver is a plain function pointer without a context argument, so it can reach its state
  // only through a static object.
  static HeldReader& one() {
    static HeldReader held;
    return held;
  }
  static void receiver(const uint8_t*, int32_t) {
    auto& self = one();
    std::unique_lock lock(self.m);
    // With `hold` unset the wait below returns at once and data passes straight through. With it
    // set, the calling thread stays here, and the wait gives up the mutex so that the test can see
    // `holding` and later clear `hold`.
    self.holding = self.hold;
    self.moved.notify_all();
    self.moved.wait(lock, [&] { return !self.hold; });
    self.holding = false;
  }
};

// The steady clock is the real one plus `ahead`; reads by the asking thread
// are counted.
struct AheadClock {
  std::atomic<int64_t> ahead{0};
  // A default thread id equals that of no running thread, so nothing is counted until the asker
  // stores its own.
  std::atomic<std::thread::id> asker{};
  std::atomic<int> askerReads{0};
  static int64_t steady(void* ctx) {
    auto* self = static_cast<AheadClock*>(ctx);
    if (std::this_thread::get_id() == self->asker.load()) ++self->askerReads;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + self->ahead.load();
  }
  static int64_t wall(void*) { return 0; }
};

TEST(QuietEnd, WaitsForTheReadThreadToFileWhatTheDeviceSent) {
  kvltest::Pty pty;
  const std::u16string path(pty.path.begin(), pty.path.end());
  const int32_t handle = CreatePortW(32, path.c_str(), 0);
  ASSERT_NE(handle, 0);
  CPortCommon port;
  ASSERT_EQ(port.Open(handle, 0, 0), 1);
  auto& held = HeldReader::one();
  ASSERT_EQ(SetDataReceiver(handle, 0, &HeldReader::receiver), 1);
  AheadClock clock;
  const tarn::platform::ClockOps ops{&AheadClock::steady, &AheadClock::wall, &clock};
  tarn::platform::setClockOps(&ops);

  const uint8_t request[3] = {0x1D, 0x49, 0x43};
  const uint8_t marker[1] = {'K'};
  uint8_t out[64] = {};
  std::atomic<int32_t> kept{-1};
  std::thread asker([&] {
    clock.asker = std::this_thread::get_id();
    kept = port.Query(request, 3, 5000, marker, 1, out, sizeof out, handle, 0);
  });
  // Reading the request at the device's end shows that the query has been sent before any byte of
  // the answer is written.
  ASSERT_EQ(pty.read(3), Bytes(request, request + 3));
  {
    std::lock_guard lock(held.m);
    // Set before the device writes, so the call that delivers "KAV" is the one that blocks.
    held.hold = true;
  }
  ASSERT_EQ(::write(pty.master, "KAV", 3), 3);
  {
    // The read thread filed "KAV" and is held in the receiver.
    std::unique_lock lock(held.m);
    ASSERT_TRUE(held.moved.wait_for(lock, std::chrono::seconds(10), [&] { return held.holding; }));
  }
  // The held thread cannot fetch these bytes yet; they wait in the pseudo-terminal, and an answer
  // given now would end at "KAV".
  ASSERT_EQ(::write(pty.master, "ELOR\0", 5), 5);
  // Far past the quiet gap: the asker goes round its wait many times (or,
  // taking the held thread's silence for the device's, answers at once).
  const int readsBefore = clock.askerReads.load();
  // A jump of 1000 ms is well below the query's time-out of 5000 ms, so the jump alone does not
  // run that out.
  clock.ahead = 1000;
  // Goes on after 40 more clock reads by the asker, or once an answer is in (`kept` no longer -1).
  // The 10000 turns of at least 1 ms keep a stuck asker from hanging the loop.
  for (int i = 0; i < 10000 && clock.askerReads.load() < readsBefore + 40 && kept < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    std::lock_guard lock(held.m);
    held.hold = false;
  }
  held.moved.notify_all();
  // The asker reads `clock` during its query, so it is joined before the clock is put back. Its
  // result is the complete 8 bytes, "KAVELOR" and the zero.
  asker.join();
  tarn::platform::setClockOps(nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), size_t(std::max(kept.load(), 0))),
            std::string("KAVELOR\0", 8));
  SetDataReceiver(handle, 0, nullptr);
  port.Close(handle, 0);
  RemovePort(handle, 0);
}

}  // namespace

namespace {

// Time in the controller moves only by its pauses; the steady clock is the
// real one plus what was paused.
struct PausedTime {
  int64_t paused = 0;
  std::vector<int64_t> pauses;

  static int64_t steady(void* ctx) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + static_cast<PausedTime*>(ctx)->paused;
  }
  static int64_t wall(void*) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  }
  static void sleep(void* ctx, int64_t ms) {
    auto* self = static_cast<PausedTime*>(ctx);
    // Nothing really sleeps; the recorded lengths let the test check the number and size of the
    // pauses afterwards.
    self->pauses.push_back(ms);
    self->paused += ms;
  }
};

// A wired open to a loopback port in the ephemeral range with nothing
// listening: the connect that reaches itself is refused, and the retries
// pause between tries until their 3 s are over.
TEST(WiredOpen, ASelfConnectIsRefusedAndTheRetriesPause) {
  PausedTime time;
  const tarn::platform::ClockOps clock{&PausedTime::steady, &PausedTime::wall, &time};
  const tarn::platform::SleepOps sleep{&PausedTime::sleep, &time};
  tarn::platform::setClockOps(&clock);
  tarn::platform::setSleepOps(&sleep);
  int32_t result = -1;
  // The retries' 3 s are the pauses plus the real time the tries took, which
  // a slow machine makes more than nothing.
  int64_t realMs = 0;
  const bool ran = kvltest::inPrivateLoopback(40002, [&] {
    CTarnControllerDevices controller;
    controller.setDeviceIdBlock(10, 19);
    // A failing ASSERT leaves only the lambda, not the test, so the clock and the pauses are still
    // put back below.
    ASSERT_EQ(controller.selectInterface(2, u"127.0.0.1:40002"), 0);
    const auto start = std::chrono::steady_clock::now();
    result = controller.openServiceById(10, 100);
    realMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  });
  // This comes before the checks because FAIL() and GTEST_SKIP() return from the test, and `time`
  // ends with it.
  tarn::platform::setClockOps(nullptr);
  tarn::platform::setSleepOps(nullptr);
  if (!ran) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "network namespaces are required under CI";
    GTEST_SKIP() << "network namespaces are not permitted here (needs CAP_SYS_ADMIN)";
  }
  EXPECT_EQ(result, TARN_RESULT_PORT_FAILED);
  ASSERT_FALSE(time.pauses.empty());
  // For example, 2900 ms of pauses and 100 ms spent in tries make the 3000. With at most 40
  // pauses, and tries that take almost no time, a pause must average about 75 ms, which rules out
  // a loop that retries nearly without rest.
  EXPECT_GE(time.paused + realMs, 3000);
  EXPECT_LE(time.pauses.size(), 40u);
  for (const int64_t ms : time.pauses) EXPECT_GT(ms, 0);
}

}  // namespace
