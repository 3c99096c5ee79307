// What arrives on the link: hub frames by id, presence reports, alarms, bypass.
#include "PortFixture.h"

namespace kvltest {
namespace {

class KvlHubStream : public PortTest {};

TEST_F(KvlHubStream, FrameSplitOverTwoSendsReachesItsId) {
  open(5);
  // This send ends inside the magic 4B 56 4C, so a start that arrives alone has to be kept until
  // the rest follows.
  peer_.send({0x4B, 0x56});
  peer_.send({0x4C, 0x05, 0x00, 0x03, 0x41, 0x42, 0x43});
  EXPECT_EQ(readId(5, 3), (Bytes{0x41, 0x42, 0x43}));
  EXPECT_EQ(ReadAvailable(handle_, 5), 0);
}

TEST_F(KvlHubStream, JunkBeforeAFrameIsDroppedAndHalfAFrameWaits) {
  open(5);
  // 4B 56 13 is a false start: the third byte is not 4C, so the search must go on to the real
  // frame behind it.
  peer_.send(Bytes{0x00, 0x4B, 0x56, 0x13} + frame(5, {0x41}));
  EXPECT_EQ(readId(5, 1), Bytes{0x41});

  // 4 payload bytes announced, 2 sent: nothing is delivered until the rest comes.
  peer_.send({0x4B, 0x56, 0x4C, 0x05, 0x00, 0x04, 0x61, 0x62});
  uint8_t buffer[8];
  EXPECT_EQ(Read(buffer, sizeof buffer, 150, handle_, 5), 0);
  peer_.send({0x63, 0x64});
  EXPECT_EQ(readId(5, 4), (Bytes{0x61, 0x62, 0x63, 0x64}));
}

TEST_F(KvlHubStream, PayloadsAreFiledPerIdAndReadInPieces) {
  open(5);
  // Ids 0 and 9 were never opened: their data is kept all the same.
  peer_.send(frame(5, {1, 2, 3}) + frame(9, {9}) + frame(0, {0x50, 0x00, 0x5F}) + frame(5, {4, 5}));
  EXPECT_EQ(readId(9, 1), Bytes{9});
  EXPECT_EQ(readId(0, 3), (Bytes{0x50, 0x00, 0x5F}));
  // Frames of one id join into one run of bytes: of 1 2 3 4 5 two are read here, and the 3 4 5
  // left over are what Clear removes and counts.
  ASSERT_EQ(readId(5, 2), (Bytes{1, 2}));
  EXPECT_EQ(ReadAvailable(handle_, 5), 3);
  EXPECT_EQ(Clear(handle_, 5), 3);
  EXPECT_EQ(ReadAvailable(handle_, 5), 0);

  // A length above 255 is big-endian.
  Bytes big(300);
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<uint8_t>(i);
  }
  // 300 goes out as the length bytes 01 2C. Taken in the wrong order they would announce 11265
  // bytes, and the read below would not get its data.
  peer_.send(frame(5, big));
  EXPECT_EQ(readId(5, 300), big);
}

TEST_F(KvlHubStream, ReadWaitsForDataUpToItsTimeOut) {
  open(5);
  uint8_t byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(&byte, 1, 100, handle_, 5), 0);
  // The bound is 10 ms below the time-out asked for, so a wait that ends slightly early still
  // passes.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);

  std::thread late([&] { peer_.send(frame(5, {0x2A})); });
  // The 5000 ms are only an upper limit: the read returns as soon as the other thread's byte is
  // filed.
  EXPECT_EQ(Read(&byte, 1, 5000, handle_, 5), 1);
  EXPECT_EQ(byte, 0x2A);
  late.join();
  EXPECT_EQ(Read(nullptr, 1, 0, handle_, 5), 0);
  EXPECT_EQ(Read(&byte, 0, 0, handle_, 5), 0);
}

TEST_F(KvlHubStream, DataReceiverAndBufferBothGetThePayload) {
  open(5);
  ASSERT_EQ(SetDataReceiver(handle_, 5, onData<5>), 1);
  peer_.send(frame(5, {7, 8}));
  // The count check comes first because at() throws while nothing is recorded for id 5.
  EXPECT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.data.count(5) && r.data.at(5) == Bytes{7, 8}; }));
  EXPECT_EQ(readId(5, 2), (Bytes{7, 8}));
}

TEST_F(KvlHubStream, PresenceReportsReachTheReceiverOnlyWhilePresenceModeIsOn) {
  open(10);
  const Bytes report = frame(255, {0x00, 0x0A, 0x84});
  EXPECT_EQ(GetPnPMode(handle_), 0);
  sendAndSettle(report);
  EXPECT_TRUE(Recorder::get().snapshot().presence.empty());

  ASSERT_EQ(SetPnPMode(1, handle_, onPresence), 1);
  EXPECT_EQ(GetPnPMode(handle_), 1);
  sendAndSettle(report);
  EXPECT_EQ(Recorder::get().snapshot().presence, std::vector<Bytes>{(Bytes{0x00, 0x0A, 0x84})});

  ASSERT_EQ(SetPnPMode(0, handle_, nullptr), 1);
  EXPECT_EQ(GetPnPMode(handle_), 0);
  sendAndSettle(report);
  // Still the one report from the time the mode was on; the last one added nothing.
  EXPECT_EQ(Recorder::get().snapshot().presence.size(), 1u);
  EXPECT_EQ(ReadAvailable(handle_, 255), 0) << "presence reports are not data";
  EXPECT_EQ(SetPnPMode(2, handle_, onPresence), 0);
}

TEST_F(KvlHubStream, AlarmsReachTheReceiversTheyConcern) {
  open(5);
  ASSERT_EQ(SetYhiveAlarmReceiver(handle_, 5, onAlarm<5>), 1);
  ASSERT_EQ(SetYhiveAlarmReceiver(handle_, 6, onAlarm<6>), 1);
  ASSERT_EQ(SetYhiveAlarmReceiver(handle_, 7, onAlarm<6>), 1);  // same receiver twice

  sendAndSettle(frame(0, {0x7E, 0x05, 0x02}) + frame(0, {0x7E, 0x08, 0x01}) + frame(0, {0x7F, 0x01, 0x03}));
  // Compared in order. The first number is the one the receiver was instantiated with, so 6 also
  // stands for the registration under id 7; the others are the three payload bytes of the frame.
  const std::vector<Alarm> expected = {
      {5, 0x7E, 5, 2},  // writing alarm for id 5 only; nobody listens for id 8
      {5, 0x7F, 1, 3},  // system alarm: every distinct receiver once
      {6, 0x7F, 1, 3},
  };
  EXPECT_EQ(Recorder::get().snapshot().alarms, expected);
  EXPECT_EQ(ReadAvailable(handle_, 0), 0) << "alarms are not hub replies";

  // Too short to be an alarm: an ordinary hub reply.
  sendAndSettle(frame(0, {0x7E, 0x05}));
  EXPECT_EQ(readId(0, 2), (Bytes{0x7E, 0x05}));
  EXPECT_EQ(Recorder::get().snapshot().alarms.size(), 3u);
}

TEST_F(KvlHubStream, BypassModeFilesRawBytesUnderIdZero) {
  open(0, 0);
  // Ten bytes: a complete seven-byte frame for id 5, then three loose ones ending in a possible
  // start. Cut as hub frames they would lose the header and land under id 5; here they must come
  // back unchanged.
  const Bytes raw = frame(5, {0x41}) + Bytes{0x00, 0xFF, 0x4B};
  peer_.send(raw);
  EXPECT_EQ(readId(0, raw.size()), raw);
  EXPECT_EQ(ReadAvailable(handle_, 5), 0);
  EXPECT_EQ(SetConnectMode(handle_, 2), 0);
}

}  // namespace
}  // namespace kvltest
