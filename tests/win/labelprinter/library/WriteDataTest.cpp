// The chunked raw write: piece sizes and pauses by interface, and a device
// that stops reading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "tarn/core/CTarnControllerRegistry.h"
#include "tarn/core/TarnControllerFactory.h"
#include "tarn/emulator/Emulator.h"
#include "tarn/labelprinter/CTarnControllerLabelPrinter.h"
#include "tarn/labelprinter/FirmwareDownload.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class WriteDataTest : public ::testing::Test {
 protected:
  void open(int32_t interfaceType, const std::string& model = "KAVELOR_LE202") {
    tarn::emu::Options o;
    o.labelPrinter = true;
    o.labelModel = model;
    o.attached = {1};
    emu = std::make_unique<tarn::emu::Emulator>(o);
    emu->start();
    key = createController(interfaceType, emu->address16());
    printer = std::dynamic_pointer_cast<CTarnControllerLabelPrinter>(CTarnControllerRegistry::instance().find(key));
    ASSERT_TRUE(printer);
    ASSERT_EQ(printer->selectInterface(interfaceType, emu->address16()), 0);
    ASSERT_EQ(printer->openService(), 0);
    emu->clearRecords();
  }

  void TearDown() override {
    if (printer) {
      printer->closeService(0);
      CTarnControllerRegistry::instance().remove(key);
    }
  }

  // The received chunks grouped into pieces: chunks closer than 50 ms
  // belong to one write.
  struct Piece {
    std::chrono::steady_clock::time_point at;
    size_t size;
  };
  std::vector<Piece> pieces() const {
    std::vector<Piece> out;
    for (const auto& r : emu->received()) {
      if (!out.empty() && r.at - out.back().at < 50ms)
        out.back().size += r.bytes.size();
      else
        out.push_back({r.at, r.bytes.size()});
    }
    return out;
  }

  std::unique_ptr<tarn::emu::Emulator> emu;
  int32_t key = 0;
  std::shared_ptr<CTarnControllerLabelPrinter> printer;
};

TEST_F(WriteDataTest, WiredNetworkTakesPausedPiecesOf2048AndKeepsThatSize) {
  open(2);
  const Bytes data(10000, 0x55);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(printer->WriteData(data.data(), int32_t(data.size()), printer->getDeviceId()), 10000);
  // A pause of 100 ms after each piece. Timed on the caller's side: a busy
  // machine only lengthens the call, where the gaps between arrivals shrink
  // when one arrival is read late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5 * 100ms);
  ASSERT_TRUE(emu->waitFor([&] { return emu->receivedCount() >= 10000; }));
  EXPECT_EQ(emu->receivedBytes(), data) << "the bytes go out raw, without hub frames";
  const auto got = pieces();
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].size, i < 4 ? 2048u : 1808u) << "piece " << i;

  // The frame writer keeps the smaller pieces.
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "SS1\r\n";
  ASSERT_EQ(printer->printRawData(reinterpret_cast<const uint8_t*>(lines.data()), int32_t(lines.size())), 0);
  ASSERT_TRUE(emu->waitFor([&] { return emu->labelLines().size() == 1000; }));
  std::vector<size_t> sizes;
  for (const auto& p : emu->payloads(1)) sizes.push_back(p.data.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{2048, 2048, 904}));

  EXPECT_EQ(printer->WriteData(nullptr, 10, 1), 0);
  EXPECT_EQ(printer->WriteData(data.data(), 0, 1), 0);
}

TEST_F(WriteDataTest, OtherInterfacesTakeWholePiecesWithoutPauses) {
  open(1);
  const Bytes data(9000, 0x55);
  EXPECT_EQ(printer->WriteData(data.data(), int32_t(data.size()), printer->getDeviceId()), 9000);
  ASSERT_TRUE(emu->waitFor([&] { return emu->receivedCount() >= 9000; }));
  EXPECT_EQ(emu->receivedBytes(), data);
}

// The port write gives back a short count when the device takes nothing
// within the send time-out (the port library's own tests wait that out for
// real); here the device stops taking after two pieces.
std::atomic<int> g_pieces{0};
tarn::labelprinter::PortWriteFn g_realWrite = nullptr;
int32_t stopsAfterTwoPieces(const uint8_t* data, int32_t length, int32_t pauseMs, int32_t handle) {
  return ++g_pieces <= 2 ? g_realWrite(data, length, pauseMs, handle) : 0;
}

TEST_F(WriteDataTest, ADeviceThatStopsReadingEndsTheWriteWith1005) {
  open(1);
  g_pieces = 0;
  g_realWrite = tarn::labelprinter::portWrite();
  tarn::labelprinter::setPortWriteForTesting(&stopsAfterTwoPieces);
  const Bytes data(1u << 20, 0x55);
  const int32_t written = printer->WriteData(data.data(), int32_t(data.size()), printer->getDeviceId());
  tarn::labelprinter::setPortWriteForTesting(nullptr);
  EXPECT_EQ(written, 2 * 4074) << "the pieces taken count, the refused ones do not";
  EXPECT_EQ(g_pieces, 2 + CTarnControllerLabelPrinter::kMaxFailedPieces) << "gives up after that many refusals";
  EXPECT_EQ(printer->lastResult(), TARN_RESULT_TIMEOUT);

  // The write mutex and the port's write lock are free again.
  const Bytes line = {'S', 'S', '1', '\r', '\n'};
  EXPECT_EQ(printer->printRawData(line.data(), int32_t(line.size())), 0);
  EXPECT_TRUE(emu->waitFor([&] { return !emu->labelLines().empty(); }));
}

TEST_F(WriteDataTest, ALongDeviceNameIsCutToTheCallersBuffer) {
  open(2, std::string(100, 'M'));
  std::u16string buffer(80, u'\xAAAA');
  EXPECT_EQ(printer->getDeviceName(buffer.data()), 0);
  const size_t units = CTarnControllerDevices::kDeviceTextUnits;
  EXPECT_EQ(buffer.substr(0, units - 1), std::u16string(units - 1, u'M'));
  EXPECT_EQ(buffer[units - 1], u'\0');
  EXPECT_EQ(buffer.substr(units), std::u16string(80 - units, u'\xAAAA')) << "written past the buffer";
}

}  // namespace
