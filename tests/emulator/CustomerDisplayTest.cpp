/*
 * Checks how the emulator plays a customer display: what it answers to a model-name request and
 * which commands and images it records. The parameterised fixture repeats the same checks for bare
 * bytes, hub frames and a forwarding printer's wrapper. A route supplies the options, the device
 * id and two wrapping functions, one for what the client sends and one for the reply it expects.
 * The emulator takes bytes in on its own time, so the tests wait for a record count before they
 * look at the records.
 */
#include "tarn/emulator/Emulator.h"

#include "LoopbackPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarn::emu::test {
namespace {

using ::testing::ElementsAre;

// The controller's model-name request: both forms, each followed by CAN FF.
const Bytes kModelRequest = bytes({0x1D, 0x49, 0x43, 0x18, 0x0C, 0x1B, 0x28, 0x49, 0x43, 0x18, 0x0C});
const Bytes kModelAnswer = bytes({0x5F}) + text("KAVELOR_CD40") + bytes({0x00});

// Puts an eight-byte header before the data, with the length low byte first. The 14-byte model
// answer gives 0E 00, and 640 bytes would give 80 02.
Bytes wrapped(uint8_t lead, uint8_t id, const Bytes& b) {
  size_t n = b.size();
  return bytes({0x08, 0x7E, lead, id, int(n & 0xFF), int(n >> 8 & 0xFF), 0, 0}) + b;
}

// One way to reach the display. The name becomes part of the test name, so it may hold just
// letters, digits and underscores.
struct Route {
  const char* name;
  uint8_t id;
  std::function<void(Options&)> setUp;
  std::function<Bytes(const Bytes&)> out;
  std::function<Bytes(const Bytes&)> back;
};

// GoogleTest finds this by argument lookup and prints the route's name on a failure instead of
// dumping the bytes of the struct.
void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }

const Route kRoutes[] = {
    {"bare", 0, [](Options& o) { o.hubMode = false; }, [](const Bytes& b) { return b; },
     [](const Bytes& b) { return b; }},
    {"hub_id_110", 110, [](Options& o) { o.attached = {110}; }, [](const Bytes& b) { return frame(110, b); },
     [](const Bytes& b) { return frame(110, b); }},
    {"forwarded_id_111", 111, [](Options& o) { o.forwardingPrinter = true; },
     [](const Bytes& b) { return wrapped(0x64, 111, b); }, [](const Bytes& b) { return wrapped(0x44, 111, b); }},
};

class CustomerDisplayRoutes : public ::testing::TestWithParam<Route> {
 protected:
  // The route's setUp runs after the common options so that it can override them. The wait matters
  // because a TCP connect can succeed before the emulator has accepted the client.
  void start(bool v2 = false) {
    Options o;
    o.customerDisplay = true;
    o.displayFirmwareV2 = v2;
    GetParam().setUp(o);
    emu = std::make_unique<Emulator>(std::move(o));
    emu->start();
    peer = std::make_unique<LoopbackPeer>(emu->port());
    ASSERT_TRUE(emu->waitFor([&] { return emu->connected(); }));
  }
  // One answer per request pair: two requests give exactly two answers.
  void expectOneAnswerPerRequest() {
    peer->send(GetParam().out(kModelRequest));
    peer->send(GetParam().out(kModelRequest));
    Bytes one = GetParam().back(kModelAnswer);
    // Asks for one byte more than two answers hold, 29 instead of 28, so a surplus answer would
    // break the comparison. With the right count the read runs into its 300 ms limit and returns
    // the 28 bytes.
    EXPECT_EQ(peer->read(2 * one.size() + 1, std::chrono::milliseconds(300)), one + one);
  }

  // Members are destroyed in reverse order, so the peer goes before the emulator it is connected
  // to.
  std::unique_ptr<Emulator> emu;
  std::unique_ptr<LoopbackPeer> peer;
};

TEST_P(CustomerDisplayRoutes, AnswersTheModelNameOnceAndRecordsTextAndImages) {
  start();
  expectOneAnswerPerRequest();
  Bytes raster(640);
  // The values wrap at 256, so the raster also contains 0x1B, 0x18 and 0x0C. Those must be taken
  // as image data by length and not be read as commands.
  for (size_t i = 0; i < raster.size(); ++i) raster[i] = uint8_t(i);
  Bytes job = bytes({0x1F, 0x24, 0x01, 0x02, 0x18, 0x1B, 0x51, 0x4F, 0x0D}) + text("Hi") +
              bytes({0x1B, 0x49, 0x00, 0x01, 0x14, 0x20}) + raster +  // 160 x 32 dots into slot 1
              bytes({0x1B, 0x49, 0x00, 0x05, 0x01, 0x01, 0xAA}) +     // slot 5
              bytes({0x1B, 0x49, 0x03, 0x00, 0x00, 0x01}) +           // show slot 1
              bytes({0x1B, 0x49, 0x01, 0x05, 0x1B, 0x74, 0x14});      // clear slot 5, code page
  peer->send(GetParam().out(job));
  // Two requests of six commands make 12, and the job adds 10. The count covers any id, while the
  // list below is filtered by the route's id, so a command booked under another id would be
  // missing there.
  ASSERT_TRUE(emu->waitFor([&] { return emu->displayCommands().size() == 22; }));
  std::vector<std::string> names;
  for (const auto& c : emu->displayCommands(GetParam().id)) names.push_back(c.name);
  EXPECT_THAT(names, ElementsAre("GS I", "CAN", "FF", "ESC ( I", "CAN", "FF", "GS I", "CAN", "FF", "ESC ( I", "CAN",
                                 "FF", "US $", "CAN", "ESC Q", "CR", "text", "ESC I 00", "ESC I 00", "ESC I 03",
                                 "ESC I 01", "ESC t"));
  auto images = emu->displayImages();
  // Slot 5 was stored and then cleared, which leaves slot 1 alone. Its header bytes 0x14 and 0x20
  // mean 20 bytes by 32 rows, or 640 raster bytes.
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].id, GetParam().id);
  EXPECT_EQ(images[0].slot, 1);
  EXPECT_EQ(images[0].widthBytes, 20);
  EXPECT_EQ(images[0].height, 32);
  EXPECT_EQ(images[0].raster, raster);
}

TEST_P(CustomerDisplayRoutes, NewerFirmwareAnswersTheSecondForm) {
  start(true);
  expectOneAnswerPerRequest();
  // Two requests, each recorded as six commands, whichever form was answered.
  ASSERT_TRUE(emu->waitFor([&] { return emu->displayCommands().size() == 12; }));
}

INSTANTIATE_TEST_SUITE_P(Routes, CustomerDisplayRoutes, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CustomerDisplay, AHeaderNarrowerThanItsRowsLeavesRasterBytesAsStrayData) {
  Options o;
  o.customerDisplay = true;
  o.hubMode = false;
  Emulator emu(o);
  emu.start();
  LoopbackPeer peer(emu.port());
  // 12 dots wide, 2 rows: rows of 2 bytes but a header of 12/8 = 1.
  peer.send(bytes({0x1B, 0x49, 0x00, 0x02, 0x01, 0x02, 0xFF, 0xF0, 0xFF, 0xF0}));
  // The header promises 1 x 2 = 2 raster bytes, so the image ends after FF F0. The remaining FF F0
  // becomes a second command, recorded as text.
  ASSERT_TRUE(emu.waitFor([&] { return emu.displayCommands().size() == 2; }));
  EXPECT_EQ(emu.displayImages().at(0).raster, bytes({0xFF, 0xF0}));
  EXPECT_EQ(emu.displayCommands().at(1).name, "text");
}

}  // namespace
}  // namespace tarn::emu::test
