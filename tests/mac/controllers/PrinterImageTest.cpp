// The receipt printer's pictures, PDF pages, lines and boxes end to end: a
// real network port on loopback against the emulated receipt printer. What
// the printer receives is compared with the receipt builder's bytes for the
// parameters each operation should pass on.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SparseFile.h"
#include "KvlCommandPOS.h"
#include "KvlPDFUtil.h"
#include "PrinterLoopback.h"
#include "TarnControllerPrinterBind.h"
#include "mac/commands/PictureFixtures.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A fixed recognition sequence, so that builder bytes can be compared.
class FixedCode : public KvlSecurityCodeSource {
 public:
  KvlBytes shortForm() override { return {0x08, 0x53, 0x43, 0x11, 0xB4}; }
  KvlBytes longForm() override { return {0x08, 0x53, 0x53, 0x04, 1, 2, 3, 4, 0xA1}; }
};

// A gray ramp left to right: every threshold cuts it somewhere else.
platform::PictureRef ramp(uint32_t w, uint32_t h) {
  // The rows are identical, so the picture varies across its width only. The width must be at
  // least 2, as the ramp divides by w - 1.
  Bytes rgba;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Column 0 gives 0 and the last column 255. For w = 64, column 32 gives 32 * 255 / 63 = 129,
      // so a threshold of 128 cuts near the middle.
      const auto v = static_cast<uint8_t>(x * 255 / (w - 1));
      rgba.insert(rgba.end(), {v, v, v, 255});
    }
  return platform::Picture::fromRgba(std::move(rgba), w, h);
}

// Slanted black bars.
bool bar(uint32_t x, uint32_t y) { return (x / 4 + y / 3) % 2 != 0; }

// The PNG of the bars, as a file would hold it.
Bytes barsPng(uint32_t w, uint32_t h) {
  // The widths used here (16, 24 and 48) are multiples of 8, so the inversion below has no padding
  // bits at the row ends to turn over.
  std::vector<uint8_t> rows = testing::rowRaster(w, h, bar);
  for (uint8_t& b : rows) b = static_cast<uint8_t>(~b);  // 1 is white here
  // The stride is in bytes, rounded up to whole ones: 48 pixels give 6.
  return platform::encodeOneBitPng(rows.data(), w, h, (w + 7) / 8).value();
}

// A PDF of `pages` pages, each a filled bar at a height of its own, so that a
// page printed for another shows.
std::string pdfOfPages(int pages) {
  // A count of 0 leaves the list empty and gives a document without pages, which PdfRefusals
  // needs.
  std::vector<testing::PdfPage> list;
  // The bars start 20, 80 and 140 points above the page's foot for pages 0, 1 and 2. A fifth page
  // would start at 260, outside the 240-point page, and so show no bar.
  for (int p = 0; p < pages; ++p) list.push_back({200, 240, "0 g 10 " + std::to_string(20 + 60 * p) + " 150 30 re f"});
  return testing::pdfDocument(list);
}

// Runs each operation on an open printer and compares what the emulator received with bytes from a
// separate builder. The builder's code source is shared by the whole process, so it is set and
// withdrawn around each test, and files go to a folder that lives as long as the test.
class PrinterImage : public test::PrinterLoopback {
 protected:
  void SetUp() override {
    // The sending side and the test's own builders both take their recognition sequence from this
    // static source. It has to be in place before either makes bytes, or equal pictures would
    // compare as different.
    KvlCommandPOS::setSecurityCodeSource(std::make_shared<FixedCode>());
    // The process id and the test's name keep test processes running side by side out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("tarn-printer-image-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The binding goes before the base class takes down what the test ran on, and the code source
    // is withdrawn after both, so no later test in this process inherits it.
    bind_.reset();
    PrinterLoopback::TearDown();
    KvlCommandPOS::setSecurityCodeSource(nullptr);
    fs::remove_all(dir_);
  }

  // Opens the printer on the emulated printer, bare or behind the hub at id
  // 10, and forgets what the open sent.
  test::PagePrinter& openOn(const std::string& model = "KAVELOR_RP82", bool hub = false) {
    start(model, hub);
    // A failure here is recorded but does not stop the test: gtest's ASSERT macros return without
    // a value and cannot be used in a function that returns one.
    EXPECT_EQ(open(), TARN_SUCCESS);
    settleOpen(hub);
    return *printer_;
  }
  // The counterpart of openOn() for the binding class, which it creates and opens step by step on
  // the same emulator, without a hub. The fixture owns the binding, so the reference holds until
  // TearDown().
  test::ReopenCounting<TarnControllerPrinterBind>& openBind() {
    start();
    bind_ = std::make_unique<test::ReopenCounting<TarnControllerPrinterBind>>();
    EXPECT_EQ(bind_->selectInterface(TARN_INTERFACE_WIRED_LAN, emu_->address()), TARN_SUCCESS);
    EXPECT_EQ(bind_->selectCommandMode(1), TARN_SUCCESS);
    EXPECT_EQ(bind_->openService(), TARN_SUCCESS);
    settleOpen(*bind_, false);
    return *bind_;
  }
  // Page mode keeps the bytes back; the end of the collection sends them.
  void endPage() {
    // The qualified name calls the base class's version directly, past the receipt printer's own,
    // whose end of a transaction also sends an end-of-job request. Those extra bytes would break
    // the comparison. It acts on printer_, not on the binding.
    printer_->TarnControllerDevices::setTransaction(0);
    printer_->page(false);
  }

  // What the printer gets once `expected` bytes have come; they must be those.
  void expectReceived(const Bytes& expected) {
    // An empty expectation means the builder refused the input, and the wait below would then end
    // at once and show nothing. The count runs from the last clearRecords(), so a test that
    // compares several times clears in between.
    ASSERT_FALSE(expected.empty());
    // Not an ASSERT, so that after a timeout the size check below still prints what did arrive.
    EXPECT_TRUE(emu_->waitFor([&] { return emu_->receivedCount() >= expected.size(); }));
    const Bytes got = emu_->receivedBytes();
    // Bytes beyond the expected ones fail too, if they are in by now. A failed ASSERT leaves this
    // helper only; the calling test goes on.
    ASSERT_EQ(got.size(), expected.size()) << "got " << ::testing::PrintToString(got);
    EXPECT_TRUE(got == expected) << "the bytes differ";
  }

  std::string file(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    // The name may hold folders of its own, as "file:/bars.png" does.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is handed out.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  std::string file(const std::string& name, const std::string& text) {
    return file(name, Bytes(text.begin(), text.end()));
  }

  fs::path dir_;
  // Null unless the test called openBind().
  std::unique_ptr<test::ReopenCounting<TarnControllerPrinterBind>> bind_;
};

// The builder's bytes for one picture.
Bytes imageBytes(const platform::PictureRef& image, int64_t width, std::optional<uint8_t> alignment, uint64_t threshold,
                 int64_t brightness, uint64_t split, int64_t compress, uint64_t dither, bool pageMode = false,
                 const std::string& model = "KAVELOR_RP82") {
  // Takes the values the builder should get, after the printer's clamping and conversion, not the
  // arguments of the printer's call. Without an alignment no alignment command is written; with
  // one, it comes before the picture.
  KvlCommandPOS builder(model);
  builder.setInPageMode(pageMode);
  if (alignment) builder.addSetAlignment(*alignment);
  builder.addImage(image, width, threshold, brightness, split, compress, dither);
  return builder.getBuffer();
}

TEST_F(PrinterImage, ThresholdFormPassesItsParameters) {
  const auto image = ramp(64, 12);
  struct Case {
    const char* name;
    // These and `page` are what the test hands to the printer; the fields from builderAlignment on
    // are what the builder must get for the same bytes.
    int64_t alignment, threshold, dithering, compress;
    bool page;
    std::optional<uint8_t> builderAlignment;
    uint64_t builderThreshold, split;
    int64_t builderCompress;
    uint64_t dither;
  };
  // Thresholds 1 to 256 reach the builder as 256 - t: 1 gives 255, 100 gives 156, 256 gives 0.
  // Values outside that range, such as 0 and 257, give 128. Alignments -1 and 3 are left out, and
  // dithering counts only when it is 1. LZMA (2) raises the split from 246 to 984 and keeps it in
  // page mode, although compression itself is dropped there. An unknown compression such as 3
  // means none.
  const Case cases[] = {
      {"threshold 0", 1, 0, 0, 0, false, 1, 128, 246, 0, 0},
      {"threshold 1", 1, 1, 0, 0, false, 1, 255, 246, 0, 0},
      {"threshold 256", 1, 256, 0, 0, false, 1, 0, 246, 0, 0},
      {"threshold 257", 1, 257, 0, 0, false, 1, 128, 246, 0, 0},
      {"threshold 100", 3, 100, 1, 1, false, std::nullopt, 156, 246, 1, 1},
      {"dithering 2, compress 3", -1, 128, 2, 3, false, std::nullopt, 128, 246, 0, 0},
      {"LZMA", 0, 128, 1, 2, false, 0, 128, 984, 2, 1},
      {"LZMA in page mode", 2, 128, 0, 2, true, 2, 128, 984, 0, 0},
      {"run-length in page mode", 2, 128, 0, 1, true, 2, 128, 246, 0, 0},
  };
  auto& p = openOn();
  // Each threshold cuts the ramp elsewhere, so a wrong one shows.
  EXPECT_NE(imageBytes(image, 64, {}, 128, 0, 246, 0, 0), imageBytes(image, 64, {}, 255, 0, 246, 0, 0));
  EXPECT_NE(imageBytes(image, 64, {}, 0, 0, 246, 0, 0), imageBytes(image, 64, {}, 128, 0, 246, 0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.page(c.page);
    ASSERT_EQ(p.printImage(image, 64, c.alignment, c.threshold, c.dithering, c.compress), TARN_SUCCESS);
    // In page mode nothing would arrive to compare until the page is ended.
    if (c.page) endPage();
    expectReceived(
        imageBytes(image, 64, c.builderAlignment, c.builderThreshold, 0, c.split, c.builderCompress, c.dither, c.page));
    emu_->clearRecords();
  }
}

TEST_F(PrinterImage, BrightnessFormClampsAndCompressesOutsidePageMode) {
  const auto image = ramp(40, 10);
  struct Case {
    const char* name;
    int64_t width, brightness;
    bool dither, compress, page;
    int64_t builderWidth, builderBrightness, builderCompress;
  };
  // Brightness is held to -100..100, so 150 becomes 100 and -300 becomes -100. A width of 0 or
  // less reaches the builder as -1, and the compress flag has no effect in page mode.
  const Case cases[] = {
      {"plain", 40, 20, false, false, false, 40, 20, 0},
      {"brightness 150", 40, 150, true, true, false, 40, 100, 1},
      {"brightness -300", 40, -300, false, true, false, 40, -100, 1},
      {"compress in page mode", 40, 0, true, true, true, 40, 0, 0},
      {"width 0", 0, 0, false, false, false, -1, 0, 0},
      {"width -5", -5, 0, false, false, false, -1, 0, 0},
  };
  auto& p = openOn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.page(c.page);
    ASSERT_EQ(p.printBitmap(image, c.width, 0, c.brightness, c.dither, c.compress), TARN_SUCCESS);
    if (c.page) endPage();
    // This form has no threshold argument, so the builder's is 128 in each case.
    expectReceived(imageBytes(image, c.builderWidth, 0, 128, c.builderBrightness, 246, c.builderCompress,
                              c.dither ? 1 : 0, c.page));
    emu_->clearRecords();
  }
}

TEST_F(PrinterImage, PicturesFromFilesAndBase64) {
  const Bytes png = barsPng(48, 20);
  const auto picture = platform::Picture::fromData(png);
  // One expectation serves every source below: alignment -1 adds no command, and threshold 128
  // becomes 256 - 128 = 128, the value the brightness form uses as well.
  const Bytes expected = imageBytes(picture, 48, {}, 128, 0, 246, 0, 0);
  const std::string plain = file("bars.png", png);
  // A folder named "file:" : the path holds "file:///" without being a URL.
  const std::string inside = file("file:/bars.png", png);
  const std::string spaced = file("two words.png", png);
  auto& p = openOn();
  const std::string sources[] = {plain, "file://" + plain, dir_.string() + "/file:///bars.png",
                                 "file://" + (dir_ / "two%20words.png").string(), "file://" + spaced};
  ASSERT_TRUE(fs::exists(inside));
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    ASSERT_EQ(p.printImageFile(source, 48, -1, 128, 0, 0), TARN_SUCCESS);
    expectReceived(expected);
    emu_->clearRecords();
  }
  const std::string base64 = platform::base64Encode(png);
  // The line break falls after 10 characters, inside a group of four, so decoding each line by
  // itself would not give the picture.
  ASSERT_EQ(p.printBase64Image(base64.substr(0, 10) + "\r\n" + base64.substr(10), 48, -1, 128, 0, 0), TARN_SUCCESS);
  expectReceived(expected);
  emu_->clearRecords();
  ASSERT_EQ(p.printBitmapWithBase64(base64, 48, -1, 0, false, false), TARN_SUCCESS);
  expectReceived(expected);
}

TEST_F(PrinterImage, PictureRefusals) {
  {
    // Several of these calls also carry a null picture or an empty name, so they show that the
    // check for an open printer comes before the checks of the arguments.
    test::PagePrinter closed;
    EXPECT_EQ(closed.printBitmap(ramp(8, 8), 8, 0, 0, false, false), TARN_FAIL_NO_OPEN);
    EXPECT_EQ(closed.printImage(nullptr, 8, 0, 0, 0, 0), TARN_FAIL_NO_OPEN);
    EXPECT_EQ(closed.printImageFile("/nowhere.png", 8, 0, 0, 0, 0), TARN_FAIL_NO_OPEN);
    EXPECT_EQ(closed.printBase64Image("", 8, 0, 0, 0, 0), TARN_FAIL_NO_OPEN);
    EXPECT_EQ(closed.printBitmapFile("logo", 8, 0, 0, false, false), TARN_FAIL_NO_OPEN);
    EXPECT_EQ(closed.printPdfFile("", 0, 0, 8, 0, 0, false, false), TARN_FAIL_NO_OPEN);
    EXPECT_EQ(closed.printLine(0, 0, 1, 1, 1), TARN_FAIL_NO_OPEN);
  }
  const std::string png = file("bars.png", barsPng(16, 8));
  const std::string text = file("notes.txt", std::string("not a picture"));
  auto& p = openOn();
  EXPECT_EQ(p.printBitmap(nullptr, 8, 0, 0, false, false), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(p.printImage(nullptr, 8, 0, 0, 0, 0), TARN_FAIL_INVALID_PARAMETER);
  // Names of the application's own pictures, looked up beside its program; no path is tried.
  EXPECT_EQ(p.printBitmapFile(png, 16, 0, 0, false, false), TARN_FAIL_NO_FILE);
  EXPECT_EQ(p.printImageFile(dir_.string() + "/missing.png", 16, 0, 0, 0, 0), TARN_FAIL_NO_FILE);
  EXPECT_EQ(p.printImageFile(text, 16, 0, 0, 0, 0), TARN_FAIL_NO_FILE);
  // Only file URLs are loaded.
  EXPECT_EQ(p.printImageFile("http://127.0.0.1:1/bars.png", 16, 0, 0, 0, 0), TARN_FAIL_NO_FILE);
  // Base64 input that gives no picture is a plain TARN_FAIL; the codes for a missing file belong
  // to the forms that take a name.
  EXPECT_EQ(p.printBase64Image("bm90IGEgcGljdHVyZQ==", 16, 0, 0, 0, 0), TARN_FAIL);
  EXPECT_EQ(p.printBitmapWithBase64("", 16, 0, 0, false, false), TARN_FAIL);
  // A picture the builder refuses leaves nothing to write.
  EXPECT_EQ(p.printImage(ramp(8, 8), 70000, 3, 128, 0, 0), TARN_FAIL);
  // Covers each refusal above. Alignment 3 is not passed on, so the last of them leaves the
  // builder's buffer empty.
  EXPECT_EQ(emu_->receivedCount(), 0u);
  // ... unless an alignment came before it.
  EXPECT_EQ(p.printImage(ramp(8, 8), 70000, 1, 128, 0, 0), TARN_SUCCESS);
  // Alignment 1 did put its three bytes in the buffer, so there was something to write and the
  // call reports success without a picture.
  expectReceived({0x1B, 0x61, 0x01});
}

// A file that only starts like a picture or a document is refused from what
// it holds, without reading the hole after its first bytes.
TEST_F(PrinterImage, SparseFilesAreRefusedWithoutReadingThem) {
  SparseFile png((dir_ / "hole.png").string(), "\x89PNG\r\n\x1a\n", uint64_t{1} << 30);
  SparseFile pdf((dir_ / "hole.pdf").string(), "%PDF-1.4\n", 1'900'000'000);
  ASSERT_TRUE(png.made() && pdf.made());
  auto& p = openOn();
  // Taken after the open, so that the difference below covers the two print calls and not the
  // connection's set-up.
  const uint64_t before = bytesReadSoFar();
  EXPECT_EQ(p.printImageFile(png.path(), 16, 0, 0, 0, 0), TARN_FAIL_NO_FILE);
  if (KvlPDFUtil::isSupported()) {
    EXPECT_EQ(p.printPDFFile(pdf.path(), 100, 0, 0, 0, 0, 0, 0), TARN_FAIL_NO_FILE);
  }
  EXPECT_LT(bytesReadSoFar() - before, kLittleRead);
  EXPECT_EQ(emu_->receivedCount(), 0u);
}

TEST_F(PrinterImage, PdfPagesAreClampedAndGoInOneWrite) {
  if (!KvlPDFUtil::isSupported()) GTEST_SKIP() << "built without PDF support";
  const std::string pdf = file("three.pdf", pdfOfPages(3));
  // Builds the expected stream: one alignment command, then the pages one after another in a
  // single buffer, framed for hub device 10. Page numbers count from 1 here, while the printer's
  // calls take indexes from 0.
  auto pages = [&](std::initializer_list<uint64_t> list, uint64_t threshold, int64_t brightness, uint64_t split,
                   int64_t compress, uint64_t dither) {
    KvlCommandPOS builder("KAVELOR_RP82");
    builder.addSetAlignment(1);
    for (const uint64_t page : list) {
      EXPECT_TRUE(builder.addPrintPdfWithUrl("file://" + pdf, int64_t{100}, page, threshold, brightness, split,
                                             std::nullopt, compress, dither));
    }
    return builder.getBufferWithDeviceID(10);
  };
  // Pages differ, so a wrong page shows.
  ASSERT_NE(pages({1}, 128, 0, 246, 0, 0), pages({3}, 128, 0, 246, 0, 0));

  auto& p = openOn("KAVELOR_RP82", true);
  struct Case {
    int64_t first, last;
    std::initializer_list<uint64_t> printed;
  };
  // With three pages the last index is 2. A negative or too large `last` becomes 2, then `first`
  // is held between 0 and `last`. So {5, -1} becomes 2..2 and prints page 3, {1, 0} becomes 0..0
  // and prints page 1, and {-4, 1} becomes 0..1.
  const Case cases[] = {{5, -1, {3}}, {1, 0, {1}}, {0, 9, {1, 2, 3}}, {-4, 1, {1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last);
    ASSERT_EQ(p.printPdfFile("file://" + pdf, c.first, c.last, 100, 1, 0, false, true), TARN_SUCCESS);
    const Bytes expected = pages(c.printed, 128, 0, 246, 1, 0);
    // The page finish follows the pages' frames, so once it is in, the payloads read below are
    // complete.
    ASSERT_TRUE(emu_->waitFor([&] {
      const auto h = emu_->hubCommands();
      return std::count_if(h.begin(), h.end(), [](const auto& x) { return x.opcode == 0x71; }) == 1;
    }));
    // One page start and finish around every page's frames.
    const auto hub = emu_->hubCommands();
    EXPECT_EQ(std::count_if(hub.begin(), hub.end(), [](const auto& x) { return x.opcode == 0x70; }), 1);
    Bytes framed;
    // The emulator hands out payloads without their frames. They are framed again here to compare
    // with the builder's framed buffer.
    for (const auto& payload : emu_->payloads(10)) kvlAppendHubFrames(framed, 10, payload.data);
    EXPECT_TRUE(framed == expected) << "the pages differ";
    emu_->clearRecords();
  }
  // The threshold form, from a plain path.
  ASSERT_EQ(p.printPDFFile(pdf, 100, 1, 2, 2, 56, 1, 2), TARN_SUCCESS);
  ASSERT_TRUE(emu_->waitFor([&] { return !emu_->hubCommands().empty() && emu_->hubCommands().back().opcode == 0x71; }));
  Bytes framed;
  for (const auto& payload : emu_->payloads(10)) kvlAppendHubFrames(framed, 10, payload.data);
  EXPECT_TRUE(framed == pages({3}, 200, 0, 984, 2, 1));
}

TEST_F(PrinterImage, PdfRefusals) {
  if (!KvlPDFUtil::isSupported()) GTEST_SKIP() << "built without PDF support";
  const std::string text = file("notes.pdf", std::string("not a document"));
  auto& p = openOn();
  EXPECT_EQ(p.printPdfFile("", 0, 0, 100, 0, 0, false, false), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(p.printPDFFile("", 100, 0, 0, 0, 0, 0, 0), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(p.printPdfFile(dir_.string() + "/missing.pdf", 0, 0, 100, 0, 0, false, false), TARN_FAIL_NO_FILE);
  EXPECT_EQ(p.printPDFFile(text, 100, 0, 0, 0, 0, 0, 0), TARN_FAIL_NO_FILE);
  EXPECT_EQ(p.printPDFFile("file://", 100, 0, 0, 0, 0, 0, 0), TARN_FAIL_NO_FILE);
  // A readable document without pages is a plain TARN_FAIL, unlike a file that is missing or is no
  // document.
  const std::string empty = file("empty.pdf", pdfOfPages(0));
  EXPECT_EQ(p.printPdfFile(empty, 0, 0, 100, 0, 0, false, false), TARN_FAIL);
  EXPECT_EQ(emu_->receivedCount(), 0u);
}

// A bare name is a document the application ships (beside its program) first.
TEST_F(PrinterImage, PdfResourceNamesComeBeforePaths) {
  if (!KvlPDFUtil::isSupported()) GTEST_SKIP() << "built without PDF support";
  // The file is written beside the program, not in the test's own folder, so the process id keeps
  // its name unique.
  const std::string name = "printer-resource-" + std::to_string(::getpid()) + ".pdf";
  const test::ResourceFile resource(name, pdfOfPages(2));
  KvlCommandPOS builder("KAVELOR_RP82");
  // The builder gets the full URL and the printer the bare name, so equal bytes show that the name
  // led to this file. Page 2 here is index 1 in the call below.
  EXPECT_TRUE(builder.addPrintPdfWithUrl("file://" + resource.path().string(), int64_t{100}, 2, 128, 0, 246,
                                         std::nullopt, 0, 0));
  auto& p = openOn();
  ASSERT_EQ(p.printPDFFile(name, 100, -1, 1, 1, 0, 0, 0), TARN_SUCCESS);
  expectReceived(builder.getBuffer());
}

TEST_F(PrinterImage, LinesAndBoxes) {
  auto& p = openOn("KAVELOR_KP54");
  struct Case {
    const char* name;
    std::function<int64_t()> call;
    Bytes bytes;
  };
  // Coordinates go out as 16 bits, low byte first: 300 is 0x012C and gives 2C 01. Of 70000
  // (0x11170) the low 16 bits remain, 70 11. The thickness is one byte held to 0..16, so 20 gives
  // 16 and -1 gives 0.
  const Case cases[] = {
      {"line",
       [&] { return p.printLine(300, 2, 65535, 0, 20); },
       {0x1C, 'D', 'L', 'I', 'N', 'E', 0x2C, 0x01, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00, 16}},
      {"line, thickness -1",
       [&] { return p.printLine(-1, 70000, 1, 1, -1); },
       {0x1C, 'D', 'L', 'I', 'N', 'E', 0xFF, 0x00, 0x70, 0x11, 0x01, 0x00, 0x01, 0x00, 0}},
      {"box", [&] { return p.printBox(1, 2, 3, 4, 5); }, {0x1C, 'D', 'B', 'O', 'X', 1, 0, 2, 0, 3, 0, 4, 0, 5}},
      {"box by its sides",
       [&] { return p.printBoxTopRightBottomThickness(1, 2, 3, 4, 5); },
       {0x1C, 'D', 'B', 'O', 'X', 1, 0, 2, 0, 3, 0, 4, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.call(), TARN_SUCCESS);
    expectReceived(c.bytes);
    emu_->clearRecords();
  }
}

TEST_F(PrinterImage, LinesAndBoxesAreNotForTheFixedReceiptPrinters) {
  auto& p = openOn("KAVELOR_RP82");
  // The printer is open and the values are in range, so the refusal comes from the model alone.
  EXPECT_EQ(p.printLine(0, 0, 10, 10, 1), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(p.printBox(0, 0, 10, 10, 1), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(emu_->receivedCount(), 0u);
}

TEST_F(PrinterImage, BindingTakesIntegerFlags) {
  const auto image = ramp(40, 10);
  const Bytes png = barsPng(24, 8);
  auto& p = openBind();
  // Any nonzero flag counts as set, here 2 for dithering and -7 for compression below. The
  // threshold form differs: there a dithering of 2 means none.
  ASSERT_EQ(p.printBitmap(image, 40, 0, 0, 2, 0), TARN_SUCCESS);
  expectReceived(imageBytes(image, 40, 0, 128, 0, 246, 0, 1));
  emu_->clearRecords();
  ASSERT_EQ(p.printBitmap(image, 40, 0, 0, 0, -7), TARN_SUCCESS);
  expectReceived(imageBytes(image, 40, 0, 128, 0, 246, 1, 0));
  emu_->clearRecords();
  // The receipt printer's boolean form stays callable on the binding, and
  // 64-bit flags take the integer one.
  ASSERT_EQ(p.printBitmap(image, 40, 0, 0, true, false), TARN_SUCCESS);
  expectReceived(imageBytes(image, 40, 0, 128, 0, 246, 0, 1));
  emu_->clearRecords();
  ASSERT_EQ(p.printBitmap(image, 40, 0, 0, int64_t{0}, int64_t{3}), TARN_SUCCESS);
  expectReceived(imageBytes(image, 40, 0, 128, 0, 246, 1, 0));
  emu_->clearRecords();
  ASSERT_EQ(p.printBitmapWithBase64(platform::base64Encode(png), 24, 0, 0, 1, 1), TARN_SUCCESS);
  expectReceived(imageBytes(platform::Picture::fromData(png), 24, 0, 128, 0, 246, 1, 1));
  EXPECT_EQ(p.printBitmapFile("logo", 24, 0, 0, 1, 1), TARN_FAIL_NO_FILE);
  if (KvlPDFUtil::isSupported()) {
    emu_->clearRecords();
    const std::string pdf = file("two.pdf", pdfOfPages(2));
    // Index 1 to 1 is the builder's page 2, and the dither flag 5 reaches it as 1.
    ASSERT_EQ(p.printPdfFile(pdf, 1, 1, 80, 0, 0, 5, 0), TARN_SUCCESS);
    KvlCommandPOS builder("KAVELOR_RP82");
    builder.addSetAlignment(0);
    builder.addPrintPdfWithUrl("file://" + pdf, int64_t{80}, 2, 128, 0, 246, std::nullopt, 0, 1);
    expectReceived(builder.getBuffer());
  }
}

// What the printer makes of the rasters it got: the pictures themselves.
TEST_F(PrinterImage, PrintedRastersDecodeToThePictures) {
  const Bytes png = barsPng(48, 20);
  const std::string path = file("bars.png", png);
  // The expected raster comes from bar() itself, with 1 for black, and not from the PNG, so a
  // fault in encoding or decoding the file would show as well.
  const Bytes bars = testing::rowRaster(48, 20, bar);
  auto& p = openOn();
  struct Case {
    const char* name;
    std::function<int64_t()> print;
  };
  // Each case pairs another source with another encoding. All print 48 dots wide, the picture's
  // own width, so no scaling blurs the comparison.
  const Case cases[] = {
      {"PNG file, run-length", [&] { return p.printImageFile(path, 48, 1, 128, 0, 1); }},
      {"Base64, LZMA", [&] { return p.printBase64Image(platform::base64Encode(png), 48, 1, 128, 0, 2); }},
      {"picture, plain raster",
       [&] { return p.printBitmap(platform::Picture::fromData(png), 48, 1, 0, false, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.print(), TARN_SUCCESS);
    ASSERT_TRUE(emu_->waitFor([&] { return emu_->receiptPicture().height >= 20; }));
    const emu::ReceiptPicture got = emu_->receiptPicture();
    EXPECT_EQ(got.badFrames, 0);
    EXPECT_EQ(got.width, 48);
    EXPECT_EQ(got.height, 20);
    EXPECT_TRUE(got.rows == bars) << "the printed picture differs";
    // Without this the next case's wait would be met by the rows already printed.
    emu_->clearRecords();
  }

  // A plain return, as a skip would report the whole test as skipped although the pictures above
  // were checked.
  if (!KvlPDFUtil::isSupported()) return;
  // Pages 0..2, from page index 5 to the last: the third page only, its bar
  // 150 x 30 at (10, 140) from the page's foot, 240 high.
  const std::string pdf = file("three.pdf", pdfOfPages(3));
  ASSERT_EQ(p.printPDFFile(pdf, 200, 0, 5, -1, 128, 0, 1), TARN_SUCCESS);
  ASSERT_TRUE(emu_->waitFor([&] { return emu_->receiptPicture().height >= 240; }));
  const emu::ReceiptPicture page = emu_->receiptPicture();
  EXPECT_EQ(page.badFrames, 0);
  ASSERT_EQ(page.width, 200);
  ASSERT_EQ(page.height, 240);
  int wrong = 0;
  // PDF heights count from the foot and raster rows from the top: the bar from 140 to 170 covers
  // rows 240 - 170 = 70 up to 240 - 140 = 100. Missing and surplus black dots both count, and the
  // sum gives one failure instead of up to 48000.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 200; ++x) wrong += page.black(x, y) != (x >= 10 && x < 160 && y >= 70 && y < 100);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tarn
