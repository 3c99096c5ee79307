/*
 * Drives the emulator over real loopback connections and checks its replies, pushes, records,
 * injected faults and life cycle. The fixture starts an emulator and connects one client, after
 * which a test sends bytes, reads the replies and inspects what was recorded. The emulator works
 * on its own IO thread, so tests wait for a state or a count before they check records or change a
 * setting. To show that nothing was sent, they ask for the model name and expect that reply to
 * come next.
 */
#include "tarn/emulator/Emulator.h"

#include "LoopbackPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace tarn::emu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Id 0 addresses the hub itself and id 255 carries presence. A frame is "KVL", the id, a two-byte
// length with the high byte first, then the payload, so this query is 4B 56 4C 00 00 01 51.
const Bytes kFirmwareQuery = frame(0, {0x51});
const Bytes kPresenceOn = frame(255, {0x01});
const Bytes kPresenceOff = frame(255, {0x00});

// For KAVELOR_YH100 the payload is 3 + 13 + 1 = 17 bytes, giving a length of 00 11 and 23 bytes on
// the wire.
Bytes modelReply(const std::string& name) { return frame(0, bytes({0x50, 0x00, 0x5F}) + text(name) + bytes({0})); }

class EmulatorTest : public ::testing::Test {
 protected:
  void start(Options o = {}) {
    emu = std::make_unique<Emulator>(std::move(o));
    emu->start();
    peer = connect();
  }
  // The count is read before connecting, so the wait ends when this very client has been accepted.
  // Without the wait, a push right after connect() could go out before the emulator knew the
  // client.
  std::unique_ptr<LoopbackPeer> connect() {
    size_t before = emu->connections();
    auto p = std::make_unique<LoopbackPeer>(emu->port());
    EXPECT_TRUE(emu->waitFor([&] { return emu->connections() > before; }));
    return p;
  }
  // The emulator answers in order, so the next reply proves nothing was sent before it.
  void expectNothingPendingThenModelReply() {
    peer->send(kModelQuery);
    Bytes expected = modelReply("KAVELOR_YH100");
    EXPECT_EQ(peer->read(expected.size()), expected);
  }
  // Drops the time stamps so that ids and data can be compared as plain pairs, in order of
  // arrival.
  std::vector<std::pair<int, Bytes>> framesReceived() {
    std::vector<std::pair<int, Bytes>> out;
    for (const auto& p : emu->payloads()) out.emplace_back(p.id, p.data);
    return out;
  }

  std::unique_ptr<Emulator> emu;
  std::unique_ptr<LoopbackPeer> peer;
};

// ---- hub queries ----

struct HubQueryCase {
  // An empty model or firmware keeps the emulator's default.
  const char* name;
  std::string model;
  std::string firmware;
  Bytes request;
  Bytes reply;
};

// Lets GoogleTest show the case's name on a failure.
void PrintTo(const HubQueryCase& c, std::ostream* os) { *os << c.name; }

class HubQueries : public EmulatorTest, public ::testing::WithParamInterface<HubQueryCase> {};

TEST_P(HubQueries, AnswerByteExact) {
  const auto& c = GetParam();
  Options o;
  if (!c.model.empty()) o.hubModel = c.model;
  if (!c.firmware.empty()) o.hubFirmware = c.firmware;
  start(o);
  peer->send(c.request);
  EXPECT_EQ(peer->read(c.reply.size()), c.reply);
}

// The first two cases spell out their bytes instead of calling frame(), so they check the header
// on their own. Every name ends up in a test name and must consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, HubQueries,
    ::testing::Values(HubQueryCase{"default_model", "", "", bytes({0x4B, 0x56, 0x4C, 0x00, 0x00, 0x01, 0x50}),
                                   bytes({0x4B, 0x56, 0x4C, 0x00, 0x00, 0x11, 0x50, 0x00, 0x5F, 'K', 'A', 'V',
                                          'E',  'L',  'O',  'R',  '_',  'Y',  'H',  '1',  '0',  '0', 0x00})},
                      HubQueryCase{
                          "default_firmware", "", "", bytes({0x4B, 0x56, 0x4C, 0x00, 0x00, 0x01, 0x51}),
                          bytes({0x4B, 0x56, 0x4C, 0x00, 0x00, 0x08, 0x51, 0x00, 'V', '1', '.', '0', '0', 0x00})},
                      HubQueryCase{"other_model", "KAVELOR_TP80", "", kModelQuery, modelReply("KAVELOR_TP80")},
                      HubQueryCase{"other_firmware", "", "V2.10", kFirmwareQuery,
                                   frame(0, bytes({0x51, 0x00}) + text("V2.10") + bytes({0}))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatorTest, DeviceQueryRecordsTheBracketsAndAnswersForTheDevice) {
  start();
  // The answer is registered as plain text. The emulator adds the leading 5F and the closing zero
  // and frames it with the device's id.
  emu->answerQuery(110, bytes({0x1D, 0x49, 0x43}), "KVD-200");
  // Read mode 1, page start, the query and page finish, in one write as the kit sends them.
  peer->send(
      bytes({0x4B, 0x56, 0x4C, 0x00, 0x00, 0x03, 0x72, 0x6E, 0x01, 0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x70, 0x6E,
             0x4B, 0x56, 0x4C, 0x6E, 0x00, 0x03, 0x1D, 0x49, 0x43, 0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x71, 0x6E}));
  Bytes reply = frame(110, bytes({0x5F}) + text("KVD-200") + bytes({0x00}));
  EXPECT_EQ(peer->read(reply.size()), reply);

  // The reply to the query does not prove that the page finish behind it has been taken in, hence
  // the wait. The query is addressed to device 110 and does not count as a hub command.
  ASSERT_TRUE(emu->waitFor([&] { return emu->hubCommands().size() == 3; }));
  auto cmds = emu->hubCommands();
  // A hub command is an id 0 payload split up: the first byte is the opcode and the rest are the
  // arguments.
  EXPECT_EQ(cmds[0].opcode, 0x72);
  EXPECT_EQ(cmds[0].args, bytes({0x6E, 0x01}));
  EXPECT_EQ(cmds[1].opcode, 0x70);
  EXPECT_EQ(cmds[1].args, bytes({0x6E}));
  EXPECT_EQ(cmds[2].opcode, 0x71);
  EXPECT_EQ(cmds[2].args, bytes({0x6E}));
  auto dev = emu->payloads(110);
  ASSERT_EQ(dev.size(), 1u);
  EXPECT_EQ(dev[0].data, bytes({0x1D, 0x49, 0x43}));
}

TEST_F(EmulatorTest, AnswersMatchOnIdAndPrefixAndTheLatestWins) {
  start();
  // The same request is registered twice. The reply must carry 01, from the second registration,
  // and not 00.
  emu->answerRaw(12, bytes({0x1D, 0x49, 0x01}), bytes({0x00}));
  emu->answerRaw(12, bytes({0x1D, 0x49, 0x01}), bytes({0x01}));
  peer->send(frame(13, bytes({0x1D, 0x49, 0x01})));        // other device: no answer
  peer->send(frame(12, bytes({0x1D, 0x49})));              // shorter than the request: no answer
  peer->send(frame(12, bytes({0x1D, 0x49, 0x01, 0x99})));  // begins with it: answered
  // Seven bytes are a 6-byte header and one byte of data. Had either of the first two frames been
  // answered, that reply would come first or be left over for the check below.
  EXPECT_EQ(peer->read(7), frame(12, bytes({0x01})));
  expectNothingPendingThenModelReply();
}

TEST_F(EmulatorTest, RegisteredAnswerOverridesTheHubsOwnReply) {
  start();
  // Id 0 with the opcode as prefix matches the model query, so this answer takes the place of the
  // built-in one.
  emu->answerRaw(0, bytes({0x50}), bytes({0x50, 0x00, 0x5F, 'A', 'B', 0x00}));  // a short model name
  peer->send(kModelQuery);
  EXPECT_EQ(peer->read(12), frame(0, bytes({0x50, 0x00, 0x5F, 'A', 'B', 0x00})));
}

// ---- receiving ----

TEST_F(EmulatorTest, RecordsEveryChunkAndEveryFrameWithTimeStamps) {
  start();
  auto before = Clock::now();
  peer->send(text("KV"));
  // Waiting here keeps the two writes apart. Sent back to back, they could arrive as one chunk and
  // the counts below would not hold.
  ASSERT_TRUE(emu->waitFor([&] { return emu->receivedCount() == 2; }));
  EXPECT_THAT(emu->payloads(), IsEmpty());
  peer->send(bytes({0x4C, 0x05, 0x00, 0x03, 0x41, 0x42, 0x43}));  // "KV" then "L" 05 00 03 A B C
  ASSERT_TRUE(emu->waitFor([&] { return emu->payloads().size() == 1; }));
  auto after = Clock::now();

  auto chunks = emu->received();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].bytes, text("KV"));
  EXPECT_LE(before, chunks[0].at);
  EXPECT_LE(chunks[0].at, chunks[1].at);
  EXPECT_LE(chunks[1].at, after);
  // The received bytes are the chunks joined together, with the headers still in them.
  EXPECT_EQ(emu->receivedBytes(), frame(5, text("ABC")));
  auto p = emu->payloads(5);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].data, text("ABC"));
  // A payload carries the time of the chunk that completed it, not of the one that began it.
  EXPECT_EQ(p[0].at, chunks[1].at);

  emu->clearRecords();
  EXPECT_THAT(emu->received(), IsEmpty());
  EXPECT_THAT(emu->payloads(), IsEmpty());
  EXPECT_EQ(emu->receivedCount(), 0u);
}

TEST_F(EmulatorTest, JunkAndFramesSplitByteByByteAreReassembled) {
  start();
  // Both stretches of junk end in K, right before a frame that starts with K. A parser that drops
  // the second K after the false start would lose the frame.
  Bytes stream = text("\x01zK") + frame(7, text("hello")) + bytes({0xFF, 0x4B}) + frame(0, bytes({0x70, 0x07}));
  for (uint8_t b : stream) peer->send({b});
  ASSERT_TRUE(emu->waitFor([&] { return emu->payloads().size() == 2; }));
  // TCP may merge some of the single-byte writes, so the test checks the frames and the joined
  // bytes, not the number of chunks.
  EXPECT_THAT(framesReceived(), ElementsAre(std::make_pair(7, text("hello")), std::make_pair(0, bytes({0x70, 0x07}))));
  EXPECT_EQ(emu->receivedBytes(), stream);
}

TEST_F(EmulatorTest, WithoutRecordsOnlyTheCountIsKept) {
  Options o;
  o.record = false;
  start(o);
  peer->send(frame(0, bytes({0x70, 0x05})) + frame(5, Bytes(1000, 0x20)));
  peer->send(kFirmwareQuery);
  // The reply is 6 header bytes plus 8 of payload. As the query was sent last, its reply also
  // shows that the earlier bytes were taken in, so the count can be checked without a wait.
  EXPECT_EQ(peer->read(14).size(), 14u);  // still answers
  EXPECT_EQ(emu->receivedCount(), 8u + 1006u + 7u);
  EXPECT_THAT(emu->received(), IsEmpty());
  EXPECT_THAT(emu->payloads(), IsEmpty());
  EXPECT_THAT(emu->hubCommands(), IsEmpty());
}

// ---- presence ----

TEST_F(EmulatorTest, PresenceOnAnswersWithTheListEveryTimeAndAttachDetachSendUpdates) {
  Options o;
  // Given out of order on purpose: the lists below come out in ascending order, 5 (0x05) before 40
  // (0x28).
  o.attached = {40, 5};
  start(o);
  EXPECT_FALSE(emu->presenceOn());
  peer->send(kPresenceOn);
  EXPECT_EQ(peer->read(8), frame(255, bytes({0x05, 0x28})));
  EXPECT_TRUE(emu->presenceOn());
  peer->send(kPresenceOn);
  EXPECT_EQ(peer->read(8), frame(255, bytes({0x05, 0x28})));

  emu->attach(131);
  EXPECT_EQ(peer->read(9), frame(255, bytes({0x05, 0x28, 0x83})));
  // If this sent a list, the next read would get it instead of the one for detach(5).
  emu->attach(131);  // no change, no list
  emu->detach(5);
  EXPECT_EQ(peer->read(8), frame(255, bytes({0x28, 0x83})));
  emu->detach(40);
  emu->detach(131);
  EXPECT_EQ(peer->read(7), frame(255, bytes({0x83})));
  EXPECT_EQ(peer->read(7), frame(255, bytes({0x00})));  // none present: a lone 0
  EXPECT_THAT(emu->present(), IsEmpty());
}

TEST_F(EmulatorTest, PresenceOffStopsTheUpdates) {
  start();
  peer->send(kPresenceOn);
  EXPECT_EQ(peer->read(7), frame(255, bytes({0x00})));
  peer->send(kPresenceOff);
  // attach() is called from the test's thread and could otherwise overtake the request still on
  // its way, in which case a list would be sent.
  ASSERT_TRUE(emu->waitFor([&] { return !emu->presenceOn(); }));
  emu->attach(7);
  EXPECT_THAT(emu->present(), ElementsAre(7));
  expectNothingPendingThenModelReply();
}

// A list computed before a change and sent after the change's own list
// would undo the change at the client: the reply to a presence request waits
// on the IO thread while a device is plugged in from another thread.
TEST(EmulatorPresenceOrder, TheLastListSentShowsTheLastChange) {
  // The two ways of asking for presence differ in their header, so each route says how long it is
  // and how to read the number of ids from it. In the hub form, 00 02 in the length field means
  // two ids.
  struct Route {
    const char* name;
    bool forwarding;
    Bytes request;
    size_t header;                              // bytes before the ids
    std::function<size_t(const Bytes&)> count;  // of ids, read from the header
  };
  const Route routes[] = {
      {"hub", false, kPresenceOn, 6, [](const Bytes& h) { return size_t(h[4]) << 8 | h[5]; }},
      {"forwarding", true, bytes({0x08, 0x7E, 0x50, 0x01}), 5, [](const Bytes& h) { return size_t(h[4]); }},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.name);
    Options o;
    o.forwardingPrinter = r.forwarding;
    o.attached = {40};
    Emulator emu(o);
    emu.start();
    LoopbackPeer peer(emu.port());
    ASSERT_TRUE(emu.waitFor([&] { return emu.connected(); }));
    // Holds the presence reply back long enough for attach() to fall between the request and its
    // answer.
    emu.setReplyDelay(std::chrono::milliseconds(300));
    peer.send(r.request);
    // Taken in: the reply is on its way.
    ASSERT_TRUE(emu.waitFor([&] { return emu.presenceOn(); }));
    emu.attach(41);
    Bytes last;
    // Two lists are due, one for the request and one for the attach. Either may come first and the
    // first is not compared; what counts is that the last one names both devices.
    for (int list = 0; list < 2; ++list) {
      const Bytes header = peer.read(r.header);
      // A read that times out returns fewer bytes, and count() would then index past the end.
      ASSERT_EQ(header.size(), r.header);
      last = peer.read(r.count(header));
    }
    EXPECT_EQ(last, bytes({40, 41}));
  }
}

// ---- sending ----

struct PushCase {
  // A push and the exact bytes the client must see for it.
  const char* name;
  std::function<void(Emulator&)> push;
  Bytes wire;
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

class Pushes : public EmulatorTest, public ::testing::WithParamInterface<PushCase> {};

TEST_P(Pushes, ReachTheClientByteExact) {
  start();
  GetParam().push(*emu);
  EXPECT_EQ(peer->read(GetParam().wire.size()), GetParam().wire);
}

// Empty data still gives a frame, with length 0. The length field has two bytes, so a frame holds
// at most 65535: 70000 bytes become frames of 65535 and 4465. A raw push gets no header.
INSTANTIATE_TEST_SUITE_P(
    Wire, Pushes,
    ::testing::Values(PushCase{"data", [](Emulator& e) { e.pushData(7, text("AB")); },
                               bytes({0x4B, 0x56, 0x4C, 0x07, 0x00, 0x02, 0x41, 0x42})},
                      PushCase{"empty_data", [](Emulator& e) { e.pushData(9, {}); },
                               bytes({0x4B, 0x56, 0x4C, 0x09, 0x00, 0x00})},
                      PushCase{"writing_alarm", [](Emulator& e) { e.pushWritingAlarm(10, 2); },
                               bytes({0x4B, 0x56, 0x4C, 0x00, 0x00, 0x03, 0x7E, 0x0A, 0x02})},
                      PushCase{"system_alarm", [](Emulator& e) { e.pushSystemAlarm(1, 3); },
                               bytes({0x4B, 0x56, 0x4C, 0x00, 0x00, 0x03, 0x7F, 0x01, 0x03})},
                      PushCase{"raw", [](Emulator& e) { e.pushRaw(text("KV")); }, text("KV")},
                      PushCase{"data_beyond_one_frame", [](Emulator& e) { e.pushData(3, Bytes(70000, 0x61)); },
                               frame(3, Bytes(65535, 0x61)) + frame(3, Bytes(70000 - 65535, 0x61))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatorTest, PushesReachEveryClientAndRepliesOnlyTheAsker) {
  start();
  auto second = connect();
  emu->pushData(4, text("x"));
  EXPECT_EQ(peer->read(7), frame(4, text("x")));
  EXPECT_EQ(second->read(7), frame(4, text("x")));
  // Pushes are broadcast but a reply belongs to one connection, so the second client asks and the
  // first is then checked for stray bytes.
  second->send(kFirmwareQuery);
  EXPECT_EQ(second->read(14).size(), 14u);
  expectNothingPendingThenModelReply();  // the first client got no firmware reply
}

// ---- faults ----

TEST_F(EmulatorTest, SilentRecordsButAnswersNothing) {
  Options o;
  o.attached = {5};
  start(o);
  emu->answerQuery(5, bytes({0x1D, 0x49}), "x");
  emu->setSilent(true);
  peer->send(kPresenceOn + frame(5, bytes({0x1D, 0x49, 0x41})) + kFirmwareQuery);
  // All three requests must be in before silence is lifted, or a late one would be answered and
  // upset the check at the end.
  ASSERT_TRUE(emu->waitFor([&] { return emu->payloads().size() == 3; }));
  // Silence holds back the output, not the state: the presence request still takes effect. The
  // attach below would therefore send a list if the emulator were not silent.
  EXPECT_TRUE(emu->presenceOn());
  emu->attach(6);
  emu->setSilent(false);
  expectNothingPendingThenModelReply();
}

TEST_F(EmulatorTest, JunkGoesBeforeEveryFrameButNotBeforeRawPushes) {
  start();
  // The junk ends in KV, the start of a frame header, so a client has to recover from a false
  // start right before the real frame.
  emu->setJunkBeforeFrames(bytes({0x01, 0x4B, 0x56}));
  peer->send(kModelQuery);
  Bytes reply = modelReply("KAVELOR_YH100");
  EXPECT_EQ(peer->read(3 + reply.size()), bytes({0x01, 0x4B, 0x56}) + reply);
  emu->pushRaw(text("r"));
  emu->pushWritingAlarm(3, 1);
  // One raw byte with no junk before it, then 3 of junk and a 9-byte alarm frame: 13 in all.
  EXPECT_EQ(peer->read(13), text("r") + bytes({0x01, 0x4B, 0x56}) + frame(0, bytes({0x7E, 0x03, 0x01})));
  emu->setJunkBeforeFrames({});
  expectNothingPendingThenModelReply();
}

TEST_F(EmulatorTest, ReplyDelayHoldsRepliesNotPushesAndStopCutsItShort) {
  start();
  emu->setReplyDelay(std::chrono::milliseconds(300));
  auto sent = std::chrono::steady_clock::now();
  peer->send(kModelQuery);
  Bytes reply = modelReply("KAVELOR_YH100");
  EXPECT_EQ(peer->read(reply.size()), reply);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
  emu->pushData(2, text("p"));
  // The limit of 200 ms is shorter than the reply delay of 300 ms, so a push held back like a
  // reply would miss it.
  EXPECT_EQ(peer->read(7, std::chrono::milliseconds(200)), frame(2, text("p")));

  emu->setReplyDelay(std::chrono::minutes(5));
  peer->send(kModelQuery);
  // Makes sure the second query has been taken in before stop(), so that its reply falls under the
  // five-minute delay.
  ASSERT_TRUE(emu->waitFor([&] { return emu->payloads().size() == 2; }));
  emu->stop();  // does not wait out the delay
}

TEST_F(EmulatorTest, SplitRepliesKeepEveryByte) {
  start();
  emu->setSplitReplies(true);
  expectNothingPendingThenModelReply();
  // Splitting applies to pushes as well. The 306 bytes are the header plus 300 of data, which must
  // arrive complete and in order.
  emu->pushData(2, Bytes(300, 0x55));
  EXPECT_EQ(peer->read(306), frame(2, Bytes(300, 0x55)));
}

TEST_F(EmulatorTest, DisconnectClosesTheClientAndTheNextOneStartsClean) {
  start();
  // The header announces 16 bytes and one follows. If the parser kept this state, it would still
  // want 15 and would swallow the 9 bytes of the next client's frame, so the payload would never
  // show up.
  peer->send(bytes({0x4B, 0x56, 0x4C, 0x09, 0x00, 0x10, 0x01}));  // half a frame
  ASSERT_TRUE(emu->waitFor([&] { return emu->receivedCount() == 7; }));
  emu->disconnect();
  EXPECT_FALSE(emu->connected());
  EXPECT_TRUE(peer->closedByPeer());

  peer = connect();
  // The number counts connections made so far, not those open now, so it goes up after a
  // disconnect.
  EXPECT_EQ(emu->connections(), 2u);
  EXPECT_TRUE(emu->connected());
  peer->send(frame(9, text("new")));
  ASSERT_TRUE(emu->waitFor([&] { return !emu->payloads(9).empty(); }));
  EXPECT_EQ(emu->payloads(9)[0].data, text("new"));  // nothing left over from the old link
  expectNothingPendingThenModelReply();
}

TEST_F(EmulatorTest, ClientLeavingMidFrameOrWithAHugeLengthIsDropped) {
  start();
  peer->send(bytes({0x4B, 0x56, 0x4C, 0x01, 0xFF, 0xFF, 0x00}));  // announces 65535 bytes, sends one
  ASSERT_TRUE(emu->waitFor([&] { return emu->receivedCount() == 7; }));
  peer.reset();
  ASSERT_TRUE(emu->waitFor([&] { return !emu->connected(); }));
  peer = connect();
  expectNothingPendingThenModelReply();
  // The one payload is the model query. The unfinished frame is never recorded as one.
  EXPECT_EQ(emu->payloads().size(), 1u);
}

// ---- bypass ----

TEST_F(EmulatorTest, BypassRecordsRawBytesAndSendsRaw) {
  // Without the hub, the stream is neither split into frames nor answered by hub rules. Registered
  // answers for id 0 are matched against the raw bytes instead.
  Options o;
  o.hubMode = false;
  start(o);
  emu->answerQuery(0, bytes({0x1D, 0x49, 0x43}), "TP80");
  peer->send(kModelQuery + bytes({0x1B, 0x40, 0x1D}));  // no hub here: not answered
  peer->send(bytes({0x49, 0x43}));                      // the query completes across two writes
  // A hub reply to the model query would have come first and started with K.
  EXPECT_EQ(peer->read(6), bytes({0x5F, 'T', 'P', '8', '0', 0x00}));
  EXPECT_EQ(emu->receivedBytes(), kModelQuery + bytes({0x1B, 0x40, 0x1D, 0x49, 0x43}));
  EXPECT_THAT(emu->payloads(), IsEmpty());
  EXPECT_THAT(emu->hubCommands(), IsEmpty());

  // This must send nothing, so the next three bytes are the pushed data, without a header and
  // without its id.
  emu->pushWritingAlarm(1, 1);  // no hub, no alarm frames
  emu->pushData(5, text("raw"));
  EXPECT_EQ(peer->read(3), text("raw"));
}

// ---- life cycle ----

TEST_F(EmulatorTest, AddressesWaitingAndStop) {
  start();
  std::string port = std::to_string(emu->port());
  EXPECT_NE(emu->port(), 0);
  EXPECT_EQ(emu->address(), "127.0.0.1:" + port);
  // The port is made of ASCII digits, so widening it character by character gives the right UTF-16
  // text.
  EXPECT_EQ(emu->address16(), std::u16string(u"127.0.0.1:") + std::u16string(port.begin(), port.end()));
  EXPECT_THROW(emu->start(), std::logic_error);
  EXPECT_FALSE(emu->waitFor([] { return false; }, std::chrono::milliseconds(20)));

  emu->stop();
  EXPECT_FALSE(emu->connected());
  EXPECT_TRUE(peer->closedByPeer());
  // The emulator still reports its old port after stop(), but nothing listens there, so the client
  // fails to connect.
  EXPECT_THROW(LoopbackPeer{emu->port()}, std::runtime_error);
  emu->stop();  // twice is harmless
}

// Counts this process's threads by the name the Linux kernel lists for them. The kernel keeps at
// most 15 characters, so a longer name would never match. A thread that ends during the walk can
// no longer be read and is skipped.
int threadsNamed(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

TEST(EmulatorThread, IsNamedAndJoinedOnStop) {
  Emulator e;
  e.start();
  // Checked without waiting, so the thread must carry its name by the time start() returns.
  EXPECT_EQ(threadsNamed("tarn-emu-io"), 1);
  e.stop();
  // join returns once the thread is done, but the kernel may list its task
  // for a moment longer while it is reaped
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (threadsNamed("tarn-emu-io") != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop also ends at the deadline, so the result is checked once more: a thread that is still
  // listed after five seconds is a failure.
  EXPECT_EQ(threadsNamed("tarn-emu-io"), 0);
}

TEST(EmulatorOptions, BadHostIsRefused) {
  Options o;
  o.host = "not-an-address";
  // The constructor accepts the bad host; it is start() that refuses it.
  Emulator e(o);
  EXPECT_THROW(e.start(), std::invalid_argument);
}

}  // namespace
}  // namespace tarn::emu::test
