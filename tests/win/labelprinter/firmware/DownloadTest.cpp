// Whole firmware downloads through sendFile against the emulated printer
// behind the hub. Pauses run on a virtual clock that the emulator reads too;
// the port library's writes are recorded on their way to the link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <kvlport.h>

#include "Fixtures.h"
#include "tarn/core/CTarnControllerRegistry.h"
#include "tarn/core/TarnControllerFactory.h"
#include "tarn/emulator/Emulator.h"
#include "tarn/labelprinter/CTarnControllerLabelPrinter.h"
#include "tarn/labelprinter/FirmwareDownload.h"
#include "tarn/platform/clock.h"

namespace {

using namespace std::chrono_literals;
using namespace fwtest;
using tarn::emu::FirmwareLayout;

// One call of the port library's paced write: bytes asked and the pause.
struct PortWrite {
  int32_t size;
  int32_t pauseMs;
  bool operator==(const PortWrite&) const = default;
};

struct PortLog {
  std::mutex mu;
  std::vector<PortWrite> writes;
  uint64_t taken = 0;
};
PortLog g_port;

// Stands in for the paced write: the bytes go to the link as they are, the
// pause is only noted.
int32_t recordPortWrite(const uint8_t* data, int32_t length, int32_t pauseMs, int32_t handle) {
  const int32_t sent = Write(data, length, handle);
  std::lock_guard lock(g_port.mu);
  g_port.writes.push_back({length, pauseMs});
  g_port.taken += uint64_t(std::max(sent, 0));
  return sent;
}

class DownloadTest : public ::testing::Test {
 protected:
  // The printer `model` behind the emulated hub, opened over the network;
  // the controller then takes `interfaceType` as its own (the loopback link
  // stands in for the USB, serial, Bluetooth or parallel line).
  void open(const std::string& model, FirmwareLayout layout, int32_t interfaceType) {
    tarn::emu::Options o;
    o.labelPrinter = true;
    o.labelModel = model;
    o.attached = {1};
    o.firmware = layout;
    o.clockMs = [this] { return now_.load(); };
    emu = std::make_unique<tarn::emu::Emulator>(o);
    emu->start();
    linkType_ = interfaceType == 2 ? 2 : 1;
    key_ = createController(linkType_, emu->address16());
    printer = std::dynamic_pointer_cast<CTarnControllerLabelPrinter>(CTarnControllerRegistry::instance().find(key_));
    ASSERT_TRUE(printer);
    ASSERT_EQ(printer->selectInterface(linkType_, emu->address16()), 0);
    ASSERT_EQ(printer->openService(), 0);
    if (interfaceType != linkType_) printer->registerAs(key_, interfaceType, emu->address16());
    emu->clearRecords();
    tarn::labelprinter::setPortWriteForTesting(&recordPortWrite);
    tarn::platform::setSleepOps(&sleepOps_);
  }

  void TearDown() override {
    tarn::platform::setSleepOps(nullptr);
    tarn::labelprinter::setPortWriteForTesting(nullptr);
    if (printer) {
      printer->registerAs(key_, linkType_, emu->address16());
      printer->closeService(0);
      CTarnControllerRegistry::instance().remove(key_);
    }
    std::lock_guard lock(g_port.mu);
    g_port.writes.clear();
    g_port.taken = 0;
  }

  // Sends the file and waits until the printer has read what went out.
  int32_t download(const std::string& name) {
    const std::string path = fixturePath(name);
    const int32_t result = printer->sendFile(std::u16string(path.begin(), path.end()).c_str());
    EXPECT_TRUE(emu->waitFor([&] { return readAll(); }));
    return result;
  }

  bool readAll() const {
    std::lock_guard lock(g_port.mu);
    return emu->firmwareBytes() >= g_port.taken || !emu->connected();
  }

  std::vector<PortWrite> portWrites() {
    std::lock_guard lock(g_port.mu);
    return g_port.writes;
  }

  // Time moves on only once the printer has read what went out before.
  static void sleep(void* ctx, int64_t ms) {
    auto* self = static_cast<DownloadTest*>(ctx);
    self->emu->waitFor([&] { return self->readAll(); });
    self->pauses.push_back(ms);
    self->now_ += ms;
  }

  std::unique_ptr<tarn::emu::Emulator> emu;
  std::shared_ptr<CTarnControllerLabelPrinter> printer;
  std::vector<int64_t> pauses;

 private:
  std::atomic<int64_t> now_{0};
  tarn::platform::SleepOps sleepOps_{&DownloadTest::sleep, this};
  int32_t key_ = 0;
  int32_t linkType_ = 1;
};

// What a transfer of `units` should look like with the given chunking.
struct Expected {
  std::vector<PortWrite> writes;
  std::vector<int64_t> pauses;
  std::vector<int64_t> pauseBefore;  // per unit, as the printer sees it
};

Expected expectedTransfer(const std::vector<Unit>& units, int32_t chunk, int32_t chunkPause, int32_t piece,
                          int32_t piecePause, bool finalPauses) {
  Expected e;
  int64_t sinceLast = 0;
  size_t sections = 0;
  for (const Unit& u : units) {
    e.pauseBefore.push_back(sinceLast);
    sinceLast = 0;
    for (uint64_t at = 0; at < u.size; at += uint64_t(chunk)) {
      const int32_t n = int32_t(std::min<uint64_t>(uint64_t(chunk), u.size - at));
      for (int32_t p = 0; p < n; p += piece) e.writes.push_back({std::min(piece, n - p), piecePause});
      if (!u.trailer && chunkPause > 0) {
        e.pauses.push_back(chunkPause);
        sinceLast = at + uint64_t(chunk) >= u.size ? chunkPause : 0;
      }
    }
    if (!u.trailer) {
      const int64_t final = !finalPauses ? 0 : sections == 0 ? 1000 : sections == 1 ? 10000 : 0;
      if (final > 0) {
        e.pauses.push_back(final);
        sinceLast += final;
      }
      ++sections;
    }
  }
  return e;
}

// The printer read exactly the file's units, whole and in order.
void expectUnits(const tarn::emu::Emulator& emu, const Bytes& file, const std::vector<Unit>& units,
                 const std::vector<int64_t>& pauseBefore) {
  const auto got = emu.firmwareSections();
  ASSERT_EQ(got.size(), units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    const Bytes want(file.begin() + std::ptrdiff_t(u.offset), file.begin() + std::ptrdiff_t(u.offset + u.size));
    EXPECT_TRUE(got[i].complete) << "unit " << i;
    EXPECT_EQ(got[i].trailer, u.trailer) << "unit " << i;
    EXPECT_TRUE(got[i].bytes == want) << "unit " << i;
    EXPECT_EQ(got[i].pauseBeforeMs, pauseBefore[i]) << "unit " << i;
  }
}

TEST_F(DownloadTest, UsbSendsSlotAOfTenThousandBytesAs5120And4880) {
  open("KAVELOR_ML20", FirmwareLayout::Sectioned, 16);
  EXPECT_EQ(download("sectioned.fls"), 0);
  const auto writes = portWrites();
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ(std::vector<PortWrite>(writes.begin(), writes.begin() + 4),
            (std::vector<PortWrite>{{4074, 0}, {1046, 0}, {4074, 0}, {806, 0}}));
  ASSERT_GE(pauses.size(), 3u);
  EXPECT_EQ(std::vector<int64_t>(pauses.begin(), pauses.begin() + 3), (std::vector<int64_t>{25, 25, 1000}));
  const auto bursts = emu->firmwareBursts();
  ASSERT_GE(bursts.size(), 2u);
  EXPECT_EQ(bursts[0].size, 5120u);
  EXPECT_EQ(bursts[1].size, 4880u);
  EXPECT_EQ(bursts[1].atMs - bursts[0].atMs, 25);
  const auto sections = emu->firmwareSections();
  ASSERT_GE(sections.size(), 2u);
  EXPECT_TRUE(sections[1].trailer);
  EXPECT_EQ(sections[1].pauseBeforeMs, 25 + 1000) << "the trailer block follows the 1000 ms pause";
}

TEST_F(DownloadTest, SectionedFileGoesSlotBySlotWithTheRowsPausesOnEachInterface) {
  // Row KAVELOR_ML20: serial, parallel, USB and Bluetooth 25 ms, network 80 ms.
  struct Case {
    int32_t type, chunk, chunkPause, piece, piecePause;
  };
  const Case cases[] = {
      {2, 1460, 80, 2048, 100}, {1, 1460, 80, 4074, 0},  {4, 1024, 25, 4074, 0},
      {16, 5120, 25, 4074, 0},  {32, 1024, 25, 4074, 0}, {64, 2048, 25, 4074, 0},
  };
  const Bytes file = readFixture("sectioned.fls");
  const auto units = readUnits("sectioned.fls");
  for (const auto& c : cases) {
    SCOPED_TRACE("interface " + std::to_string(c.type));
    open("KAVELOR_ML20", FirmwareLayout::Sectioned, c.type);
    EXPECT_EQ(download("sectioned.fls"), 0);
    const Expected e = expectedTransfer(units, c.chunk, c.chunkPause, c.piece, c.piecePause, true);
    EXPECT_EQ(portWrites(), e.writes);
    EXPECT_EQ(pauses, e.pauses);
    expectUnits(*emu, file, units, e.pauseBefore);
    TearDown();
    pauses.clear();
    printer.reset();
  }
}

TEST_F(DownloadTest, ThreeSectionFilesPauseAfterTheFirstTwoUnlessFlaggedOtherwise) {
  // Row KAVELOR_LP410: type 11, network 100 ms.
  for (const std::string name : {"three.fls", "three_nopause.fls"}) {
    SCOPED_TRACE(name);
    const bool paced = name == "three.fls";
    open("KAVELOR_LP410", FirmwareLayout::ThreeSection, 2);
    EXPECT_EQ(download(name), 0);
    const auto units = readUnits(name);
    const Expected e = expectedTransfer(units, 1460, paced ? 100 : 0, 2048, 100, paced);
    EXPECT_EQ(portWrites(), e.writes);
    EXPECT_EQ(pauses, e.pauses);
    expectUnits(*emu, readFixture(name), units, e.pauseBefore);
    TearDown();
    pauses.clear();
    printer.reset();
  }
}

TEST_F(DownloadTest, PlainTransferSendsTheWholeFileIn4096ByteChunksWithoutPauses) {
  // Detail type 14, and 12 for a file that carries the signature all the same.
  for (const std::string model : {"KAVELOR_LE202", "KAVELOR_LS203"}) {
    SCOPED_TRACE(model);
    open(model, FirmwareLayout::Sectioned, 16);
    EXPECT_EQ(download("plain.fls"), 0);
    EXPECT_EQ(portWrites(), (std::vector<PortWrite>{{4074, 0}, {22, 0}, {4074, 0}, {22, 0}, {1808, 0}}));
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(emu->firmwareBytes(), 10000u);
    const Bytes got = emu->receivedBytes();
    const Bytes file = readFixture("plain.fls");
    ASSERT_GE(got.size(), file.size());
    EXPECT_TRUE(Bytes(got.end() - std::ptrdiff_t(file.size()), got.end()) == file) << "raw, without hub frames";
    TearDown();
    printer.reset();
  }
}

TEST_F(DownloadTest, BrokenFilesFailWithoutSendingAByte) {
  const std::pair<const char*, const char*> cases[] = {
      {"KAVELOR_ML20", "lying_length.fls"},  {"KAVELOR_ML20", "truncated.fls"},
      {"KAVELOR_ML20", "nosig.fls"},         {"KAVELOR_ML20", "fifth_group.fls"},
      {"KAVELOR_ML20", "many_headers.fls"},  {"KAVELOR_ML20", "continuation_first.fls"},
      {"KAVELOR_LP410", "two_sections.fls"}, {"KAVELOR_LP410", "lying_length.fls"},
      {"KAVELOR_ZZ900", "sectioned.fls"},  // not in the catalogue
  };
  for (const auto& [model, name] : cases) {
    SCOPED_TRACE(std::string(model) + " " + name);
    open(model, FirmwareLayout::Sectioned, 16);
    EXPECT_EQ(download(name), TARN_RESULT_FAILURE);
    EXPECT_EQ(printer->lastResult(), TARN_RESULT_FAILURE);
    EXPECT_TRUE(portWrites().empty());
    EXPECT_EQ(emu->firmwareBytes(), 0u);
    TearDown();
    printer.reset();
  }
}

TEST_F(DownloadTest, ModelsAreMatchedToTheirTableRow) {
  open("KAVELOR_ML20E", FirmwareLayout::Sectioned, 16);
  // A catalogue name with no row of its own takes the row it holds.
  EXPECT_EQ(download("sectioned.fls"), 0);
  EXPECT_EQ(emu->firmwareSections().size(), readUnits("sectioned.fls").size());

  // A sectioned model without any row sends nothing.
  emu->clearRecords();
  emu->answerRaw(1, {'^', 'P', 'I', '0'}, {'K', 'A', 'V', 'E', 'L', 'O', 'R', '_', 'Z', 'Z', '\r', '\n'});
  ASSERT_NE(printer->getModelName(), nullptr);
  const Bytes file = readFixture("sectioned.fls");
  EXPECT_FALSE(printer->transferFwKOTU(file.data(), file.size()));
  EXPECT_EQ(emu->firmwareBytes(), 0u);

  // Missing files, in any case of the extension.
  EXPECT_EQ(printer->sendFile(u"/nonexistent/FIRMWARE.FLS"), TARN_RESULT_FILE_ERROR);
}

TEST_F(DownloadTest, APrinterThatFailsPartWayEndsTheTransferWith1000) {
  open("KAVELOR_ML20", FirmwareLayout::Sectioned, 16);
  const auto units = readUnits("sectioned.fls");
  const uint64_t cut = units[0].size + units[1].size + 1000;
  emu->failFirmwareAfter(cut);
  EXPECT_EQ(download("sectioned.fls"), TARN_RESULT_FAILURE);
  EXPECT_EQ(emu->firmwareBytes(), cut);
  const auto got = emu->firmwareSections();
  ASSERT_EQ(got.size(), 3u) << "nothing after the unit that broke off";
  EXPECT_TRUE(got[1].complete);
  EXPECT_FALSE(got[2].complete);
  EXPECT_EQ(got[2].bytes.size(), 1000u);
}

}  // namespace
