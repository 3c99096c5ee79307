// The chunked raw write: piece sizes and pauses by interface, and a device
// that stops reading.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tarn/core/CTarnControllerRegistry.h"
#include "tarn/core/TarnControllerFactory.h"
#include "tarn/emulator/Emulator.h"
#include "tarn/labelprinter/CTarnControllerLabelPrinter.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class WriteDataTest : public ::testing::Test {
protected:
    void open(int32_t interfaceType, const std::string& model = "KAVELOR_LE202")
    {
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

    void TearDown() override
    {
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
    std::vector<Piece> pieces() const
    {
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

TEST_F(WriteDataTest, WiredNetworkTakesPausedPiecesOf2048AndKeepsThatSize)
{
    open(2);
    const Bytes data(10000, 0x55);
    EXPECT_EQ(printer->WriteData(data.data(), int32_t(data.size()), printer->getDeviceId()), 10000);
    ASSERT_TRUE(emu->waitFor([&] { return emu->receivedCount() >= 10000; }));
    EXPECT_EQ(emu->receivedBytes(), data) << "the bytes go out raw, without hub frames";
    const auto got = pieces();
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].size, i < 4 ? 2048u : 1808u) << "piece " << i;
        if (i > 0) {
            EXPECT_GE(got[i].at - got[i - 1].at, 90ms) << "piece " << i;
        }
    }

    // The frame writer keeps the smaller pieces.
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "SS1\r\n";
    ASSERT_EQ(printer->printRawData(reinterpret_cast<const uint8_t*>(lines.data()), int32_t(lines.size())), 0);
    ASSERT_TRUE(emu->waitFor([&] { return emu->labelLines().size() == 1000; }));
    std::vector<size_t> sizes;
    for (const auto& p : emu->payloads(1))
        sizes.push_back(p.data.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{2048, 2048, 904}));

    EXPECT_EQ(printer->WriteData(nullptr, 10, 1), 0);
    EXPECT_EQ(printer->WriteData(data.data(), 0, 1), 0);
}

TEST_F(WriteDataTest, OtherInterfacesTakeWholePiecesWithoutPauses)
{
    open(1);
    const Bytes data(9000, 0x55);
    EXPECT_EQ(printer->WriteData(data.data(), int32_t(data.size()), printer->getDeviceId()), 9000);
    ASSERT_TRUE(emu->waitFor([&] { return emu->receivedCount() >= 9000; }));
    EXPECT_EQ(emu->receivedBytes(), data);
}

TEST_F(WriteDataTest, ADeviceThatStopsReadingEndsTheWriteWith1005)
{
    open(1);
    emu->setReading(false);
    const Bytes data(64u << 20, 0x55);
    const int32_t written = printer->WriteData(data.data(), int32_t(data.size()), printer->getDeviceId());
    EXPECT_LT(written, int32_t(data.size()));
    EXPECT_EQ(printer->lastResult(), 1005);

    // The write mutex and the port's write lock are free again.
    emu->setReading(true);
    const Bytes line = {'S', 'S', '1', '\r', '\n'};
    EXPECT_EQ(printer->printRawData(line.data(), int32_t(line.size())), 0);
}

TEST_F(WriteDataTest, ALongDeviceNameIsCutToTheCallersBuffer)
{
    open(2, std::string(100, 'M'));
    std::u16string buffer(80, u'\xAAAA');
    EXPECT_EQ(printer->getDeviceName(buffer.data()), 0);
    const size_t units = CTarnControllerDevices::kDeviceTextUnits;
    EXPECT_EQ(buffer.substr(0, units - 1), std::u16string(units - 1, u'M'));
    EXPECT_EQ(buffer[units - 1], u'\0');
    EXPECT_EQ(buffer.substr(units), std::u16string(80 - units, u'\xAAAA')) << "written past the buffer";
}

}  // namespace
