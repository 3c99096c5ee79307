// kvlport against the hub emulator: the same bytes a controller library sends
// and receives on the road to a device behind the hub.
#include "Recorder.h"
#include "kvlport.h"

#include <tarn/emulator/Emulator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kvltest {
namespace {

tarn::emu::Options hubWith(std::vector<uint8_t> attached) {
  tarn::emu::Options options;
  options.attached = std::move(attached);
  return options;
}

// Runs one port against one emulator. The callbacks record into the shared Recorder, so it is
// reset before each test, and the ports are removed before the emulator is destroyed with the
// fixture.
class KvlEmulator : public ::testing::Test {
 protected:
  void SetUp() override { Recorder::get().reset(); }
  void TearDown() override {
    for (int32_t id : opened_) RemovePort(handle_, id);
  }

  // Replaces an emulator from an earlier round, so that round's port has to be removed first.
  void start(tarn::emu::Options options = {}) {
    emu_ = std::make_unique<tarn::emu::Emulator>(std::move(options));
    emu_->start();
  }
  // Opens one id, in hub mode unless told otherwise. A failed ASSERT here leaves only this helper,
  // not the test that called it.
  void open(int32_t id, int32_t mode = 1) {
    handle_ = CreatePortW(2, emu_->address16().c_str(), 40);
    ASSERT_NE(handle_, 0);
    ASSERT_EQ(SetConnectMode(handle_, mode), 1);
    // Set before the open, so the power event of the connect already has its receiver.
    ASSERT_EQ(SetPowerStatusReceiver(handle_, id, onPower), 1);
    ASSERT_EQ(OpenPort(handle_, id), 1);
    opened_.push_back(id);
    // OpenPort speaks for this side alone; the emulator may take the connection a little later.
    ASSERT_TRUE(emu_->waitFor([&] { return emu_->connected(); }));
  }
  void write(const Bytes& bytes) {
    ASSERT_EQ(Write(bytes.data(), static_cast<int32_t>(bytes.size()), handle_), static_cast<int32_t>(bytes.size()));
  }
  // Gathers up to n bytes of one id and returns fewer when about two seconds pass, which the
  // caller's comparison then reports.
  Bytes read(int32_t id, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 2000ms;
    Bytes out;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      Bytes chunk(n - out.size());
      const int32_t got = Read(chunk.data(), static_cast<int32_t>(chunk.size()), 200, handle_, id);
      out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    return out;
  }

  std::unique_ptr<tarn::emu::Emulator> emu_;
  int32_t handle_ = 0;
  std::vector<int32_t> opened_;
};

TEST_F(KvlEmulator, HubRepliesArriveUnderIdZeroWhetherWholeOrByteByByte) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "whole");
    start();
    emu_->setSplitReplies(split);
    // The junk ends in the first two bytes of a frame header, so the stream reads 00 4B 56 4B 56
    // 4C and so on. The parser must give up the false start without losing the real one.
    emu_->setJunkBeforeFrames({0x00, 0x4B, 0x56});
    open(0);
    write(frame(0, {0x50}));
    const std::string model = "KAVELOR_YH100";
    Bytes want{0x50, 0x00, 0x5F};
    want.insert(want.end(), model.begin(), model.end());
    want.push_back(0x00);
    EXPECT_EQ(read(0, want.size()), want);
    // Called by hand to remove this round's port before start() replaces the emulator. The ids are
    // then cleared, so the fixture's own TearDown does not remove them a second time.
    TearDown();
    opened_.clear();
  }
}

TEST_F(KvlEmulator, PresenceListsReachTheReceiverOnlyWhilePresenceIsOn) {
  start(hubWith({10, 40}));
  open(40);
  ASSERT_EQ(SetPnPMode(1, handle_, onPresence), 1);
  // This request to id 255 makes the hub send its list; later changes such as the detach below
  // bring a new list unasked.
  write(frame(255, {0x01}));
  ASSERT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.presence.size() == 1; }));
  EXPECT_EQ(Recorder::get().snapshot().presence[0], (Bytes{10, 40}));

  emu_->detach(10);
  ASSERT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.presence.size() == 2; }));
  EXPECT_EQ(Recorder::get().snapshot().presence[1], Bytes{40});

  ASSERT_EQ(SetPnPMode(0, handle_, nullptr), 1);
  EXPECT_EQ(GetPnPMode(handle_), 0);
  emu_->attach(10);
  // A data frame sent after the list settles that the list was handled and dropped.
  emu_->pushData(40, {0x2A});
  EXPECT_EQ(read(40, 1), Bytes{0x2A});
  // Still two lists: the one caused by attaching id 10 did not reach the receiver.
  EXPECT_EQ(Recorder::get().snapshot().presence.size(), 2u);
}

TEST_F(KvlEmulator, DeviceDataAndAlarmsReachTheirIds) {
  start(hubWith({40}));
  open(40);
  ASSERT_EQ(SetDataReceiver(handle_, 40, onData<40>), 1);
  ASSERT_EQ(SetYhiveAlarmReceiver(handle_, 40, onAlarm<40>), 1);
  emu_->pushData(40, {0x31, 0x32, 0x33, 0x0D});
  emu_->pushWritingAlarm(40, 0x02);
  ASSERT_TRUE(Recorder::get().waitFor([](const Record& r) {
    // Waits for four bytes in total and not for one call, so the test holds however the data is
    // divided among callbacks.
    auto it = r.data.find(40);
    return it != r.data.end() && it->second.size() == 4 && r.alarms.size() == 1;
  }));
  const Record r = Recorder::get().snapshot();
  EXPECT_EQ(r.data.at(40), (Bytes{0x31, 0x32, 0x33, 0x0D}));
  EXPECT_EQ(r.alarms[0], (Alarm{40, 0x7E, 40, 0x02}));
}

TEST_F(KvlEmulator, WrittenUnitsArriveIntactAndDisconnectDropsPower) {
  start(hubWith({40}));
  open(40);
  ASSERT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.power == std::vector<int32_t>{1}; }));
  // Three frames in one write, two for the hub around one for id 40. The emulator must see these
  // bytes unchanged and file just the middle payload under id 40.
  const Bytes unit = frame(0, {0x70, 40}) + frame(40, {0x1B, 0x40}) + frame(0, {0x71, 40});
  write(unit);
  ASSERT_TRUE(emu_->waitFor([&] { return emu_->payloads(40).size() == 1; }));
  EXPECT_EQ(emu_->receivedBytes(), unit);
  EXPECT_EQ(emu_->payloads(40)[0].data, (Bytes{0x1B, 0x40}));

  emu_->disconnect();
  // The receiver gets a second event, 0 after the 1 of the connect, and IsPowerState agrees with
  // it.
  ASSERT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.power.size() == 2; }));
  EXPECT_EQ(Recorder::get().snapshot().power.back(), 0);
  EXPECT_EQ(IsPowerState(handle_), 0);
}

// Two users of one link asking the hub at once: each holds id 0's exchange
// across clear, request and reply, so neither clears nor reads the other's.
TEST_F(KvlEmulator, ExchangeLockKeepsConcurrentHubRepliesApart) {
  start();
  open(0);
  // The expected replies differ in code, length and text, so a mix-up cannot pass: the model is 50
  // 00 5F, the text and 00, the firmware 51 00, the text and 00.
  auto reply = [](uint8_t code, const std::string& text) {
    Bytes out{code, 0x00};
    if (code == 0x50) out.push_back(0x5F);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
    return out;
  };
  std::atomic<int> wrong{0};
  auto asker = [&](uint8_t code, const Bytes& want) {
    for (int i = 0; i < 40; ++i) {
      if (SetExchangeLock(1, handle_, 0, 5000) != 1) {
        // Without the lock the round is counted as wrong and skipped, so the release below is
        // never called by a thread that does not hold it.
        ++wrong;
        continue;
      }
      // Drops leftovers of id 0, which would otherwise be read as the start of this reply.
      Clear(handle_, 0);
      write(frame(0, {code}));
      if (read(0, want.size()) != want) ++wrong;
      EXPECT_EQ(SetExchangeLock(0, handle_, 0, 0), 1);
    }
  };
  std::thread model(asker, 0x50, reply(0x50, "KAVELOR_YH100"));
  std::thread firmware(asker, 0x51, reply(0x51, "V1.00"));
  model.join();
  firmware.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The lock belongs to a thread and counts its takings: two need two releases. Other threads do the
// probing, because the owner's own attempt would succeed by recursion.
TEST_F(KvlEmulator, ExchangeLockIsPerIdRecursiveAndReleasedOnlyByItsOwner) {
  start();
  open(0);
  ASSERT_EQ(SetExchangeLock(1, handle_, 0, 0), 1);
  ASSERT_EQ(SetExchangeLock(1, handle_, 0, 0), 1) << "the owner may take it again";
  std::thread other([&] {
    EXPECT_EQ(SetExchangeLock(1, handle_, 0, 50), 0) << "held by the first thread";
    EXPECT_EQ(SetExchangeLock(0, handle_, 0, 0), 0) << "only the owner releases";
    // Id 40 was never opened on this port, yet its lock can be taken.
    EXPECT_EQ(SetExchangeLock(1, handle_, 40, 0), 1) << "another id is free";
    EXPECT_EQ(SetExchangeLock(0, handle_, 40, 0), 1);
  });
  other.join();
  EXPECT_EQ(SetExchangeLock(0, handle_, 0, 0), 1);
  std::thread still([&] { EXPECT_EQ(SetExchangeLock(1, handle_, 0, 0), 0) << "released once, held once"; });
  still.join();
  EXPECT_EQ(SetExchangeLock(0, handle_, 0, 0), 1);
  std::thread after([&] {
    EXPECT_EQ(SetExchangeLock(1, handle_, 0, 0), 1);
    EXPECT_EQ(SetExchangeLock(0, handle_, 0, 0), 1);
  });
  after.join();
  EXPECT_EQ(SetExchangeLock(0, handle_, 0, 0), 0) << "nothing held";
  // Ids run from 0 to 255, so 256 and -1 are refused, as is handle 0.
  EXPECT_EQ(SetExchangeLock(1, handle_, 256, 0), 0);
  EXPECT_EQ(SetExchangeLock(1, handle_, -1, 0), 0);
  EXPECT_EQ(SetExchangeLock(1, 0, 0, 0), 0);
}

TEST_F(KvlEmulator, BypassFilesRawBytesUnderIdZero) {
  tarn::emu::Options bypass;
  bypass.hubMode = false;
  start(bypass);
  open(0, 0);
  // These bytes form a complete hub frame for id 5 with one payload byte. In mode 0 they must not
  // be parsed: all seven arrive under id 0 and id 5 stays empty.
  emu_->pushRaw({0x4B, 0x56, 0x4C, 0x05, 0x00, 0x01, 0x41});
  EXPECT_EQ(read(0, 7), (Bytes{0x4B, 0x56, 0x4C, 0x05, 0x00, 0x01, 0x41}));
  EXPECT_EQ(ReadAvailable(handle_, 5), 0);
  write({0x1B, 0x40});
  ASSERT_TRUE(emu_->waitFor([&] { return emu_->receivedBytes().size() == 2; }));
}

}  // namespace
}  // namespace kvltest
