/*
 * Drives the emulator as a forwarding printer over a loopback connection and compares its replies
 * byte for byte, then runs the stream reader by itself without a socket. The fixture's start() has
 * to come first, as it builds the emulator from the options and connects the peer. Tests then send
 * wire bytes through the peer and either read the reply or, where none is due, wait for the
 * emulator's recorded state to change. Replies keep the order of the requests, so silence is
 * proven by a later request's answer instead of a timeout. The reader tests feed one stream in
 * several chunk sizes and expect the same events from them.
 */
#include "tarn/emulator/Emulator.h"

#include "ForwardStream.h"
#include "LoopbackPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace tarn::emu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The probe and its answer are bare, while presence requests and reports lead with 08 7E.
const Bytes kProbe = bytes({0x1D, 0x49, 0x04});
const Bytes kPnpOn = bytes({0x08, 0x7E, 0x50, 0x01});
const Bytes kPnpOff = bytes({0x08, 0x7E, 0x50, 0x00});

// The report is the switch-on request followed by a one-byte count and the ids: 14 28 gives 08 7E
// 50 01 02 14 28.
Bytes pnpReport(const Bytes& ids) { return bytes({0x08, 0x7E, 0x50, 0x01, int(ids.size())}) + ids; }

class ForwardingPrinterTest : public ::testing::Test {
 protected:
  void start(Options o = {}) {
    o.forwardingPrinter = true;
    emu = std::make_unique<Emulator>(std::move(o));
    emu->start();
    peer = std::make_unique<LoopbackPeer>(emu->port());
    // A TCP connect can finish on the client's side before the server has accepted it, so pushes
    // and state checks have to wait until the emulator sees the connection.
    ASSERT_TRUE(emu->waitFor([&] { return emu->connected(); }));
  }
  // Replies come in order: the presence report proves nothing came before it.
  void expectOnlyThePresenceReport(const Bytes& ids) {
    peer->send(kPnpOn);
    Bytes want = pnpReport(ids);
    EXPECT_EQ(peer->read(want.size()), want);
  }

  std::unique_ptr<Emulator> emu;
  // Declared after emu and so destroyed before it: the client's end closes first.
  std::unique_ptr<LoopbackPeer> peer;
};

struct ProbeCase {
  const char* name;
  ProbeAnswer answer;
  // Empty when no answer is due; the presence report is then the first thing to arrive.
  Bytes wire;
};

class ForwardingProbe : public ForwardingPrinterTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ForwardingProbe, AnswersTheIdentificationRequestAsSet) {
  Options o;
  o.probeAnswer = GetParam().answer;
  start(o);
  peer->send(kProbe);
  if (!GetParam().wire.empty()) {
    EXPECT_EQ(peer->read(GetParam().wire.size()), GetParam().wire);
  }
  // Surplus bytes after the probe's answer, or an answer where none is due, would shift this
  // report and fail the comparison.
  expectOnlyThePresenceReport({});
}

INSTANTIATE_TEST_SUITE_P(Answers, ForwardingProbe,
                         ::testing::Values(ProbeCase{"forwarding", ProbeAnswer::Forwarding,
                                                     bytes({0x5F, 0, 0, 0x10, 0, 0})},
                                           ProbeCase{"plain", ProbeAnswer::Plain, bytes({0x5F, 0, 0, 0, 0, 0})},
                                           ProbeCase{"none", ProbeAnswer::None, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ForwardingPrinterTest, PresenceReportsOnEveryRequestAndOnChangesWhileOn) {
  Options o;
  // Attached as 40, 20 but reported as 14 28: the ids are listed in ascending order.
  o.attached = {40, 20};
  start(o);
  expectOnlyThePresenceReport(bytes({0x14, 0x28}));
  expectOnlyThePresenceReport(bytes({0x14, 0x28}));
  // With presence on, the report comes unasked.
  emu->attach(130);
  EXPECT_EQ(peer->read(8), pnpReport(bytes({0x14, 0x28, 0x82})));
  // The three detaches are done before a report is read, yet each has its own report: changes are
  // not merged into the final state.
  emu->detach(20);
  emu->detach(40);
  emu->detach(130);
  EXPECT_EQ(peer->read(7), pnpReport(bytes({0x28, 0x82})));
  EXPECT_EQ(peer->read(6), pnpReport(bytes({0x82})));
  EXPECT_EQ(peer->read(5), pnpReport({}));  // none: a count of 0

  peer->send(kPnpOff);
  // Switching off brings no reply, so the state is polled; an attach made too early could still be
  // reported.
  ASSERT_TRUE(emu->waitFor([&] { return !emu->presenceOn(); }));
  emu->attach(41);
  expectOnlyThePresenceReport(bytes({0x29}));
}

TEST_F(ForwardingPrinterTest, RoutesDataPerPeripheralAndKeepsThePrintersOwnBytes) {
  Options o;
  o.attached = {40};
  start(o);
  emu->answerRaw(0, text("Q?"), text("ok"));
  // Printer bytes, data for 40, printer bytes, a read-mode switch, sent one
  // byte at a time; then data appended for 10 without a length, which ends
  // with what has arrived, so it goes in one send.
  Bytes stream = text("Q") + bytes({0x08, 0x7E, 0x64, 0x28, 0x03, 0, 0, 0, 0x08, 0x7E, 0x41}) + text("?") +
                 bytes({0x08, 0x7E, 0x52, 0x28, 0x01});
  // The payload for 40 is 08 7E 41, which looks like the start of a command. It must be passed
  // over by its little-endian length, 03 00 00 00, and kept as data.
  for (uint8_t b : stream) peer->send({b});
  ASSERT_TRUE(emu->waitFor([&] { return emu->forwardingCommands().size() == 1; }));
  // Here the byte after 08 7E is the id itself, 0x0A for 10, with the data right behind it.
  peer->send(bytes({0x08, 0x7E, 0x0A, 0x1D, 0x61, 0xFF}));
  // The split request still finds its answer; the read-mode switch is accepted.
  EXPECT_EQ(peer->read(8), text("ok") + bytes({0x08, 0x7E, 0x52, 0x28, 0x01, 0x00}));
  ASSERT_TRUE(emu->waitFor([&] { return emu->payloads().size() == 2; }));
  EXPECT_EQ(emu->payloads(40).at(0).data, bytes({0x08, 0x7E, 0x41}));
  EXPECT_EQ(emu->payloads(10).at(0).data, bytes({0x1D, 0x61, 0xFF}));
  auto cmds = emu->forwardingCommands();
  // Routed and appended data do not count as forwarding commands, so the read-mode switch is still
  // the single entry; its args leave out 08 7E and the opcode.
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].opcode, 0x52);
  EXPECT_EQ(cmds[0].args, bytes({0x28, 0x01}));
}

TEST_F(ForwardingPrinterTest, PushesPeripheralDataAsDeliveriesAndItsOwnRaw) {
  start();
  // Peripheral data goes out as 08 7E 44, the id, a 4-byte little-endian length and the bytes. Id
  // 0 is the printer itself, whose data has no wrapping.
  emu->pushData(40, bytes({0x30, 0x31, 0x0D}));
  emu->pushData(0, text("S"));
  EXPECT_EQ(peer->read(12), bytes({0x08, 0x7E, 0x44, 0x28, 0x03, 0, 0, 0, 0x30, 0x31, 0x0D}) + text("S"));
  // 300 is 0x012C, sent as 2C 01 00 00; with the 8-byte head that makes 308 bytes.
  emu->pushData(131, Bytes(300, 0x55));
  EXPECT_EQ(peer->read(308), bytes({0x08, 0x7E, 0x44, 0x83, 0x2C, 0x01, 0, 0}) + Bytes(300, 0x55));
}

TEST_F(ForwardingPrinterTest, FaultsApplyToItsReplies) {
  Options o;
  o.attached = {40};
  start(o);
  emu->setSilent(true);
  peer->send(kProbe + kPnpOn);
  // The presence request follows the probe, so once it is recorded both have been taken in.
  // Lifting the silence earlier could let an answer through.
  ASSERT_TRUE(emu->waitFor([&] { return emu->forwardingCommands().size() == 1; }));
  emu->setSilent(false);
  emu->setJunkBeforeFrames(bytes({0xEE}));
  emu->setSplitReplies(true);
  peer->send(kPnpOn);
  EXPECT_EQ(peer->read(7), bytes({0xEE}) + pnpReport(bytes({0x28})));
  // The junk goes before pushed data as well as before replies.
  emu->pushData(40, text("x"));
  EXPECT_EQ(peer->read(10), bytes({0xEE, 0x08, 0x7E, 0x44, 0x28, 1, 0, 0, 0}) + text("x"));

  emu->disconnect();
  EXPECT_TRUE(peer->closedByPeer());
  peer = std::make_unique<LoopbackPeer>(emu->port());
  ASSERT_TRUE(emu->waitFor([&] { return emu->connected(); }));
  emu->setJunkBeforeFrames({});
  peer->send(kProbe);
  EXPECT_EQ(peer->read(6), bytes({0x5F, 0, 0, 0x10, 0, 0}));
}

TEST_F(ForwardingPrinterTest, AnswersTheConfigurationTwinsAndKeepsWhatTheySet) {
  start();
  emu->setUsbDevice(40, 0x1234, 0x5678);
  emu->setUsbSerial(40, "A1B2");
  // The order matters, since later exchanges read what earlier ones left. The second 43 41 finds
  // the entry already listed and ends in 01 instead of 00, and 43 49 empties the list, so the last
  // 43 47 returns no entries.
  const std::vector<std::pair<Bytes, Bytes>> exchanges = {
      {bytes({0x73, 0x05}), bytes({0x73, 0x05, 0x00, 0, 0, 0, 0x00, 0x01})},
      {bytes({0x53, 0x05, 0x03, 0x01, 0x00, 0x02, 0x01}), bytes({0x53, 0x05, 0x00})},
      {bytes({0x73, 0x05}), bytes({0x73, 0x05, 0x00, 0x03, 0x01, 0x00, 0x02, 0x01})},
      {bytes({0x43, 0x41, 0x03, 0x1A, 0x2B, 0x3C, 0x4D}), bytes({0x43, 0x41, 0x03, 0x1A, 0x2B, 0x3C, 0x4D, 0x00})},
      {bytes({0x43, 0x41, 0x03, 0x1A, 0x2B, 0x3C, 0x4D}), bytes({0x43, 0x41, 0x03, 0x1A, 0x2B, 0x3C, 0x4D, 0x01})},
      {bytes({0x43, 0x47, 0x03}), bytes({0x43, 0x47, 0x03, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D})},
      {bytes({0x43, 0x49, 0x03}), bytes({0x43, 0x49, 0x03, 0x00})},
      {bytes({0x43, 0x47, 0x03}), bytes({0x43, 0x47, 0x03, 0x00, 0x00})},
      {bytes({0x49, 0x28}), bytes({0x49, 0x28, 0x00, 0x12, 0x34, 0x56, 0x78})},
      {bytes({0x49, 0x29}), bytes({0x49, 0x29, 0x01, 0, 0, 0, 0})},
      {bytes({0x4E, 0x28}), bytes({0x4E, 0x28, 0x04}) + text("A1B2")},
      {bytes({0x4E, 0x29}), bytes({0x4E, 0x29, 0x00})},
  };
  for (const auto& [request, reply] : exchanges) {
    SCOPED_TRACE(::testing::PrintToString(request));
    peer->send(bytes({0x08, 0x7E}) + request);
    Bytes want = bytes({0x08, 0x7E}) + reply;
    EXPECT_EQ(peer->read(want.size()), want);
  }
  EXPECT_EQ(emu->printerSerialSettings(5), (std::array<uint8_t, 5>{0x03, 0x01, 0x00, 0x02, 0x01}));
  EXPECT_EQ(emu->serialSettings(5), (std::array<uint8_t, 5>{}));  // the hub's own stay apart
}

// ---- the stream reader alone ----

struct Events {
  // Joined over all calls, because the cuts between raw pieces depend on the chunk size; the lists
  // below keep one entry per call.
  Bytes raw;
  std::vector<std::pair<int, Bytes>> commands, routed, appended;
};

Events readAll(const Bytes& stream, size_t chunk) {
  Events e;
  // One reader serves the whole stream, as a command split between chunks is completed from what
  // it remembers.
  detail::ForwardReader r;
  detail::ForwardReader::Sink s;
  s.raw = [&](const uint8_t* p, size_t n) { e.raw.insert(e.raw.end(), p, p + n); };
  s.command = [&](uint8_t l, const Bytes& a) { e.commands.emplace_back(l, a); };
  s.routed = [&](uint8_t id, const Bytes& d) { e.routed.emplace_back(id, d); };
  s.appended = [&](uint8_t id, const Bytes& d) { e.appended.emplace_back(id, d); };
  for (size_t off = 0; off < stream.size(); off += chunk)
    r.feed(stream.data() + off, std::min(chunk, stream.size() - off), s);
  return e;
}

TEST(ForwardReader, CommandsSurviveAnyChunking) {
  Bytes stream = text("AB") + bytes({0x08}) + text("C") +                              // a lone 08 is printer data
                 bytes({0x08, 0x7E, 0x43, 0x41, 0x03, 0x1A, 0x2B, 0x3C, 0x4D}) +       // custom append
                 bytes({0x08, 0x7E, 0x43, 0x47, 0x03}) +                               // custom list
                 bytes({0x08, 0x7E, 0x53, 0x05, 0x03, 0x01, 0x00, 0x02, 0x01}) +       // serial settings
                 bytes({0x08, 0x7E, 0x64, 0x8B, 0x00, 0, 0, 0}) +                      // empty data for 139
                 bytes({0x08, 0x7E, 0x64, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}) + text("Z");  // absurd length: junk
  for (size_t chunk : {size_t(1), size_t(2), size_t(5), stream.size()}) {
    SCOPED_TRACE(chunk);
    Events e = readAll(stream, chunk);
    // When the length is refused, 08 7E 64 is dropped and reading resumes right after it, so the
    // id 01 and the four FF bytes come out as printer data ahead of Z.
    EXPECT_EQ(e.raw, text("AB") + bytes({0x08}) + text("C") + bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF}) + text("Z"));
    EXPECT_THAT(e.commands, ElementsAre(std::pair<int, Bytes>{0x43, bytes({0x41, 0x03, 0x1A, 0x2B, 0x3C, 0x4D})},
                                        std::pair<int, Bytes>{0x43, bytes({0x47, 0x03})},
                                        std::pair<int, Bytes>{0x53, bytes({0x05, 0x03, 0x01, 0x00, 0x02, 0x01})}));
    // A length of zero still makes a delivery, with an empty payload.
    EXPECT_THAT(e.routed, ElementsAre(std::pair<int, Bytes>{0x8B, {}}));
    EXPECT_THAT(e.appended, IsEmpty());
  }
}

}  // namespace
}  // namespace tarn::emu::test
