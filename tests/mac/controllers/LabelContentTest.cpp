// Label content through the controller, end to end against the emulated
// label printer (bare and at id 2 behind the hub): text, barcodes, shapes,
// pictures, PDF pages, RFID, and the integer-flag subclass.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "CatalogueModelNames.h"
#include "KVLLogger.h"
#include "KvlCommandKLAN.h"
#include "KvlDataLogger.h"
#include "KvlPDFUtil.h"
#include "LabelPrinterFixture.h"
#include "SparseFile.h"
#include "TestLogFolder.h"
#include "TarnControllerLabelPrinter.h"
#include "TarnControllerLabelPrinterBind.h"
#include "mac/commands/PictureFixtures.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using platform::PictureRef;
using testing::picture;
using testing::rowRaster;

// Checks the label printer controller's drawing, PDF and RFID calls in two ways. Either the bytes
// a call appends to the job are compared with those of a KvlCommandKLAN builder given the
// arguments already mapped, or the job is printed and read back from the emulator as text lines
// and graphics blocks. Drawing calls gather in the job until printBuffer(), so the tests that read
// back first wait for the job's last line and only then compare; the RFID setup and password calls
// go out without it. A printer must be open first, or its calls answer TARN_FAIL_NO_OPEN.
const std::string kPlainModel = "KAVELOR_LE202";              // 432 dots, no RFID
const std::string kRfidModel = model_names::rowName("L030");  // RFID encoder
const std::string kUnknownModel = "ACME LABEL PRINTER";

// Irregular on purpose of comparison: the rule repeats every 7 dots across, not every 8, so a
// raster shifted by a byte or with swapped rows no longer matches. Row 0 starts on, off, off, on,
// off, off, on, on (0, 5, 3, 1, 6, 4, 2, 0 modulo 7). The diagonal adds dots the first rule leaves
// out, such as (3, 3), where 24 % 7 is 3.
bool pattern(uint32_t x, uint32_t y) { return (x * 5 + y * 3) % 7 < 3 || x == y; }

// A scratch folder that goes with the test.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp() writes the unique name over the six X's in place, so it needs a writable string of
    // our own; path_ is set only when the folder was made.
    std::string name = (fs::temp_directory_path() / "tarn-labelcontent-XXXXXX").string();
    if (mkdtemp(name.data())) path_ = name;
  }
  ~TempFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path file(const std::string& name, const std::string& content) const {
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the path is handed to the printer. Binary mode keeps PNG and PDF bytes unchanged.
    std::ofstream(path_ / name, std::ios::binary) << content;
    return path_ / name;
  }

 private:
  fs::path path_;
};

// The PNG of a rule-drawn picture.
std::string pngOf(uint32_t w, uint32_t h, bool (*on)(uint32_t, uint32_t)) {
  // The raster has 1 for a black dot, so each byte is complemented before encoding. The stride is
  // the width rounded up to whole bytes: 40 dots give (40 + 7) / 8 = 5 bytes per row. A failed
  // encoding comes back as an empty string.
  Bytes rows = rowRaster(w, h, on);
  for (uint8_t& b : rows) b = static_cast<uint8_t>(~b);  // the PNG's 1 is white
  const auto png = platform::encodeOneBitPng(rows.data(), w, h, (w + 7) / 8);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// A PDF whose pages have the given media boxes (width, height in points),
// each page a black bar across its lower half. No pages: an empty document.
std::string pdfOf(const std::vector<std::pair<int, int>>& pages) {
  std::vector<testing::PdfPage> list;
  // PDF coordinates start at the lower left corner, so a rectangle from 0 0 with half the height
  // covers the lower half: a 100 by 300 page gets "0 g 0 0 100 150 re f", black fill of 150
  // points.
  for (const auto& [w, h] : pages)
    list.push_back({w, h, "0 g 0 0 " + std::to_string(w) + " " + std::to_string(h / 2) + " re f"});
  return testing::pdfDocument(list);
}

// Each TEST_P of this fixture runs once per entry of kLabelRoutes, and openRoute() must be the way
// in: it passes the route's hub flag on to open(). A test that calls open() itself would not
// follow its route.
class LabelRoutes : public test::LabelLoopback<TarnControllerLabelPrinter, ::testing::TestWithParam<test::LabelRoute>> {
 protected:
  void openRoute(const std::string& model = kPlainModel) { open(model, GetParam().hub); }
};

// The route's name becomes the end of the test's name, so gtest needs it unique within the table
// and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Routes, LabelRoutes, ::testing::ValuesIn(test::kLabelRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// The same loopback without a route parameter: its tests run once, through open() with the
// fixture's own defaults or a given model.
class LabelContent : public test::LabelLoopback<TarnControllerLabelPrinter> {};

// ---------------------------------------------------------------- text, barcodes, shapes

// Each call's mapped arguments as the printer reads them; text goes with the
// code page and character set in force.
TEST_P(LabelRoutes, ArgumentPoliciesReachThePrinter) {
  openRoute();
  auto& p = printer_;
  const std::u16string abc = u"ABC";
  // One call and the lines the printer must read for it. The calls share one job, so their lines
  // follow each other in the order of the table.
  struct Case {
    std::function<int64_t()> call;
    std::vector<std::string> lines;
  };
  // Several values are out of range and come back limited: the 1D barcode's -3 is read as 0 and
  // its 50 as 20, PDF417's 99 and 12 as 30 and 8, the circle's 0 and 9 as 1 and 4. For the QR code
  // 7 becomes 2, 12 becomes 9 and the unknown letter 'q' becomes L. The expected lines run the
  // command into the first coordinate: "B110,20" is B1 at 10,20, and "B21,2" is B2 at 1,2.
  const std::vector<Case> cases = {
      // Alignment 7 is taken as 'F'; right-to-left wins over any alignment.
      {[&] { return p.drawTextDeviceFont(abc, 10, 20, '0', 1, 1, 0, 0, false, false, false, 7); },
       {"CS0,16", "T10,20,0,1,1,0,0,N,N,F,'ABC'"}},
      {[&] { return p.drawTextDeviceFont(abc, 10, 20, '0', 1, 1, 0, 0, false, true, true, 0); },
       {"CS0,16", "T10,20,0,1,1,0,0,N,B,R,'ABC'"}},
      {[&] { return p.drawTextVectorFont(abc, 5, 6, 'U', 30, 30, 0, 0, false, false, false, false, 2); },
       {"CS0,16", "V5,6,U,30,30,0,N,N,N,0,C,0,'ABC'"}},
      {[&] { return p.drawBarcode1D("12345", 10, 20, 1, 2, 4, 50, 3, -3, 0); }, {"B110,20,1,2,4,50,0,3,0,'12345'"}},
      {[&] { return p.drawBarcode1D("12345", 10, 20, 1, 2, 4, 50, 3, 50, 0); }, {"B110,20,1,2,4,50,0,3,20,'12345'"}},
      {[&] { return p.drawBarcodeMaxiCode("MAXI", 1, 2, 0); }, {"B21,2,M,0,'MAXI'"}},
      {[&] { return p.drawBarcodePDF417("PDF", 1, 2, 0, 99, 12, 0, false, 0, 3, 1, 0); },
       {"B21,2,P,3,30,8,0,0,0,3,4,0,'PDF'"}},
      {[&] { return p.drawBarcodeQRCode("QR", 1, 2, 4, 7, 'q', 0); }, {"B21,2,Q,2,L,4,0,'QR'"}},
      {[&] { return p.drawBarcodeQRCode("QR", 1, 2, 12, 0, 'H', 9); }, {"B21,2,Q,1,H,9,3,'QR'"}},
      {[&] { return p.drawBarcodeCodaBlock("CB", 1, 2, 0, 3, 40, false, 10, 'A', 5); },
       {"B21,2,C,1,3,40,0,10,A,5,0,'CB'"}},
      {[&] { return p.drawBlock(1, 2, 30, 40, 'B', 3); }, {"BD1,2,30,40,B,3"}},
      {[&] { return p.drawCircle(10, 20, 0, 9); }, {"CD10,20,1,4"}},
  };
  std::vector<std::string> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].call(), TARN_SUCCESS) << "case " << i;
    expected.insert(expected.end(), cases[i].lines.begin(), cases[i].lines.end());
  }
  // printBuffer(1) closes the job with this line. Once the printer has read it, everything before
  // it has been read too, so lines() can be compared as a whole, which also catches a line too
  // many.
  expected.push_back("P1,1");
  ASSERT_EQ(printer_.printBuffer(1), TARN_SUCCESS);
  ASSERT_TRUE(printerRead("P1,1"));
  EXPECT_EQ(lines(), expected);
}

// Refused calls append nothing, also when the builder is the one to refuse.
TEST_F(LabelContent, RefusalsLeaveTheJobAlone) {
  open();
  auto& p = printer_;
  const std::u16string abc = u"ABC";
  // All of these run against one open printer without printing in between, so the single check for
  // empty printData() at the end covers every refusal: one stray line from any of them would fail
  // it.
  const std::vector<std::function<int64_t()>> refused = {
      [&] { return p.drawTextDeviceFont(u"", 0, 0, '0', 1, 1, 0, 0, false, false, false, 0); },
      [&] { return p.drawTextDeviceFont(abc, 0, 0, 'A', 1, 1, 0, 0, false, false, false, 0); },
      // Width 10 passes here and not the builder: no code-page line alone.
      [&] { return p.drawTextDeviceFont(abc, 0, 0, '0', 10, 1, 0, 0, false, false, false, 0); },
      [&] { return p.drawTextVectorFont(abc, 0, 0, 'U', 30, 30, 0, 0, false, false, false, false, 3); },
      [&] { return p.drawTextVectorFont(abc, 0, 0, '0', 30, 30, 0, 0, false, false, false, false, 0); },
      [&] { return p.drawBarcode1D("1", 0, 0, 17, 2, 4, 50, 0, 0, 0); },
      [&] { return p.drawBarcode1D("1", 0, 0, 1, 2, 4, 50, -1, 0, 0); },
      [&] { return p.drawBarcode1D("", 0, 0, 1, 2, 4, 50, 0, 0, 0); },
      [&] { return p.drawBarcodeMaxiCode("MAXI", 0, 0, 1); },
      [&] { return p.drawBarcodeAztec("AZ", 0, 0, 1, false, 0, false, 1, u"", 0); },
      [&] { return p.drawBarcodeRSS("123", 0, 0, 1, 1, 0, 10, 2, 0); },
      [&] { return p.drawBarcodeRSS("123", 0, 0, 12, 1, 1, 10, 2, 0); },
      [&] { return p.drawBlock(0, 0, 10, 10, 'b', 1); },
      [&] { return p.drawBlock(0, 0, -1, 10, 'B', 1); },
      [&] { return p.drawCircle(-1, 0, 1, 1); },
  };
  for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(refused[i](), TARN_FAIL_INVALID_PARAMETER) << "case " << i;
  // A page index without a printer page.
  ASSERT_EQ(printer_.setTextEncoding(23), TARN_SUCCESS);
  // The arguments themselves are acceptable; it is the encoding just set, accepted by
  // setTextEncoding(), that makes the text call fail. The refusal therefore comes at drawing time
  // and must leave no code-page line behind.
  EXPECT_EQ(p.drawTextDeviceFont(abc, 0, 0, '0', 1, 1, 0, 0, false, false, false, 0), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_TRUE(printer_.printData().empty());

  // The arguments are wrong here as well (empty text, a negative position, no picture), yet the
  // answer is TARN_FAIL_NO_OPEN: the check for an open printer comes before the checks of
  // arguments.
  TarnControllerLabelPrinter closed;
  EXPECT_EQ(closed.drawTextDeviceFont(u"", 0, 0, 'A', 1, 1, 0, 0, false, false, false, 0), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.drawCircle(-1, 0, 1, 1), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.drawImage(nullptr, 0, 0, 8), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.lockRFID(), TARN_FAIL_NO_OPEN);
}

// The character set chosen before reaches each text line: the page of a
// letter font is the builder's, the set the controller's.
TEST_F(LabelContent, TextCarriesTheSelectedCharacterSet) {
  open();
  ASSERT_EQ(printer_.setCharacterset(0, 3), TARN_SUCCESS);
  ASSERT_EQ(printer_.drawTextDeviceFont(u"\u00C9t\u00E9", 0, 0, '1', 1, 1, 0, 0, false, false, false, 1), TARN_SUCCESS);
  ASSERT_EQ(printer_.printBuffer(1), TARN_SUCCESS);
  ASSERT_TRUE(printerRead("P1,1"));
  const auto read = lines();
  // The four lines are the character set's own command, the same command repeated by the text
  // call, the text and "P1,1". The arguments 0 and 3 travel in the opposite order, as "CS3,0".
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0], "CS3,0");
  EXPECT_EQ(read[1], "CS3,0");
  // Page 0 is the PC437 page: É 0x90, é 0x82.
  EXPECT_EQ(read[2], std::string("T0,0,1,1,1,0,0,N,N,L,'\x90t\x82'"));
}

// ---------------------------------------------------------------- pictures

// Each picture call with its arguments mapped as the builder receives them.
TEST_F(LabelContent, PictureArgumentsMapOntoTheBuilder) {
  open();
  const PictureRef pic = picture(40, 10, pattern);
  TempFolder folder;
  const std::string pngBytes = pngOf(40, 10, pattern);
  // Line breaks are put into the encoded text below, one CR LF and one lone LF, so the calls that
  // take base64 must skip them to get the same picture as the others.
  std::string base64 = platform::base64Encode(Bytes(pngBytes.begin(), pngBytes.end()));
  const std::string png = folder.file("p.png", pngBytes).string();
  base64.insert(20, "\r\n");
  base64.insert(50, "\n");
  auto& p = printer_;
  // A call and the arguments the builder should receive for it; position and picture are the same
  // in every case. The expected bytes then come from the builder itself, so the test checks the
  // mapping and not the encoding.
  struct Case {
    std::function<int64_t()> call;
    int64_t width;
    uint64_t threshold;
    int64_t brightness, compress;
    uint64_t dither;
  };
  // Width 0 or -20 reaches the builder as -1, and brightness stops at 100 and -100. For the
  // threshold calls 1 becomes 255 and 256 becomes 0, that is 256 minus the value, while 0 and 257
  // fall outside that range and give the default 128. A compression of 3 and a dither of 2 both
  // fall back to 0. In the calls with two booleans the first is the dither and the second the
  // compression.
  const std::vector<Case> cases = {
      {[&] { return p.drawImage(pic, 1, 2, 40); }, 40, 128, 0, 1, 1},
      {[&] { return p.drawImage(pic, 1, 2, 0, 150, false, false); }, -1, 128, 100, 0, 0},
      {[&] { return p.drawImage(pic, 1, 2, -20, -150, true, false); }, -1, 128, -100, 0, 1},
      {[&] { return p.drawImageFile("file://" + png, 1, 2, 40, 5, false, true); }, 40, 128, 5, 1, 0},
      {[&] { return p.drawImageWithBase64(base64, 1, 2, 40, 0, false, false); }, 40, 128, 0, 0, 0},
      {[&] { return p.drawImageThreshold(pic, 1, 2, 40, 1, 1, 2); }, 40, 255, 0, 2, 1},
      {[&] { return p.drawImageThreshold(pic, 1, 2, 40, 256, 2, 3); }, 40, 0, 0, 0, 0},
      {[&] { return p.drawImageFileThreshold(png, 1, 2, 40, 257, 0, 1); }, 40, 128, 0, 1, 0},
      {[&] { return p.drawBase64Image(base64, 1, 2, 0, 0, 1, 0); }, -1, 128, 0, 0, 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    KvlCommandKLAN builder(kPlainModel);
    ASSERT_TRUE(builder.addImage(pic, 1, 2, c.width, c.threshold, c.brightness, c.compress, c.dither)) << i;
    int64_t result = -1;
    // appended() yields only what this call added, so the cases can share one printer without
    // disturbing each other's comparison, while each gets a fresh builder.
    EXPECT_EQ(appended(c.call, &result), framed(builder)) << "case " << i;
    EXPECT_EQ(result, TARN_SUCCESS) << "case " << i;
  }

  // Three kinds of failure keep their own results: no picture at all is an invalid parameter, a
  // path that leads nowhere is TARN_FAIL_NO_FILE, and base64 that holds no picture is TARN_FAIL.
  EXPECT_EQ(p.drawImage(nullptr, 0, 0, 8), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(p.drawImageThreshold(nullptr, 0, 0, 8, 0, 0, 0), TARN_FAIL_INVALID_PARAMETER);
  // The empty file "x" is written only to learn the folder's path: the folder exists and
  // missing.png in it does not.
  EXPECT_EQ(p.drawImageFile((folder.file("x", "").parent_path() / "missing.png").string(), 0, 0, 8, 0, false, false),
            TARN_FAIL_NO_FILE);
  EXPECT_EQ(p.drawImageFileThreshold("file:///no/such/picture.png", 0, 0, 8, 0, 0, 0), TARN_FAIL_NO_FILE);
  EXPECT_EQ(p.drawImageWithBase64("bm90IGEgcGljdHVyZQ==", 0, 0, 8, 0, false, false), TARN_FAIL);
  EXPECT_EQ(p.drawBase64Image("", 0, 0, 8, 0, 0, 0), TARN_FAIL);
}

// A bare name is one of the application's own pictures or documents first.
TEST_F(LabelContent, ResourceNamesComeBeforePaths) {
  open();
  // The process id keeps the name apart from that of another run of the tests at the same time.
  const std::string stem = "label-resource-" + std::to_string(::getpid());
  const test::ResourceFile image(stem + ".png", pngOf(40, 10, pattern));
  const PictureRef pic = picture(40, 10, pattern);
  KvlCommandKLAN bright(kPlainModel);
  ASSERT_TRUE(bright.addImage(pic, 1, 2, 40, 128, 0, 0, 0));
  int64_t result = -1;
  // A picture is found by its bare stem here and with its extension in the threshold call below;
  // both must give the bytes of the picture drawn directly.
  EXPECT_EQ(appended([&] { return printer_.drawImageFile(stem, 1, 2, 40, 0, false, false); }, &result), framed(bright));
  EXPECT_EQ(result, TARN_SUCCESS);
  KvlCommandKLAN threshold(kPlainModel);
  ASSERT_TRUE(threshold.addImage(pic, 1, 2, 40, 128, 0, 1, 0));
  EXPECT_EQ(appended([&] { return printer_.drawImageFileThreshold(stem + ".png", 1, 2, 40, 0, 0, 1); }, &result),
            framed(threshold));
  EXPECT_EQ(result, TARN_SUCCESS);

  // The picture half above counts in any build, so the test returns here instead of being skipped
  // as a whole.
  if (!KvlPDFUtil::isSupported()) return;
  const test::ResourceFile document(stem + ".pdf", pdfOf({{100, 100}}));
  const std::string path = document.path().string();
  KvlCommandKLAN page(kPlainModel);
  // The builder counts pages from 1 and the controller from 0: page 1 here is the 0 passed to
  // drawPDFFile() below.
  ASSERT_TRUE(page.addPrintPdfWithUrl(path, 4, 8, int64_t{64}, 1, 128, 0, std::nullopt, 0, 0));
  EXPECT_EQ(appended([&] { return printer_.drawPDFFile(stem + ".pdf", 4, 8, 64, 0, 0, 0, 0); }, &result), framed(page));
  EXPECT_EQ(result, TARN_SUCCESS);
  // A document is named with its extension.
  EXPECT_EQ(printer_.drawPDFFile(stem, 4, 8, 64, 0, 0, 0, 0), TARN_FAIL_NO_FILE);
}

TEST_F(LabelContent, TheModelsWidthNeedsAModelTheCatalogueKnows) {
  open(kUnknownModel);
  const PictureRef pic = picture(40, 10, pattern);
  // Width 0 asks for the model's own width, which an unknown model name cannot supply, so the call
  // is refused. With 40 given, the same picture on the same printer is accepted.
  EXPECT_EQ(printer_.drawImage(pic, 0, 0, 0), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_.drawImage(pic, 0, 0, 40), TARN_SUCCESS);
}

// Pictures as the printer decodes them: the block at its place, its raster
// the picture's dots, the model's width for width 0 and -20.
TEST_P(LabelRoutes, PicturesReadBackAsTheirRasters) {
  openRoute();
  const PictureRef pic = picture(40, 10, pattern);
  // The first two pictures keep their own 40 dots and go to different places; the last two ask for
  // the model's width with 0 and with -20. Between them they use the three compressions, read back
  // below as LD, LCR and LCL.
  ASSERT_EQ(printer_.drawImageThreshold(pic, 8, 16, 40, 0, 0, 0), TARN_SUCCESS);
  ASSERT_EQ(printer_.drawImage(pic, 24, 32, 40, 0, false, true), TARN_SUCCESS);
  ASSERT_EQ(printer_.drawImageThreshold(pic, 0, 0, 0, 0, 0, 2), TARN_SUCCESS);
  ASSERT_EQ(printer_.drawImageThreshold(pic, 0, 0, -20, 0, 0, 2), TARN_SUCCESS);
  ASSERT_EQ(printer_.printBuffer(1), TARN_SUCCESS);
  ASSERT_TRUE(printerRead("P1,1"));
  const auto blocks = emulator_->labelGraphics();
  ASSERT_EQ(blocks.size(), 4u);
  const emu::GraphicsKind kinds[] = {emu::GraphicsKind::LD, emu::GraphicsKind::LCR};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].kind, kinds[i]);
    // The places follow from the calls: block 0 lies at 8,16 and block 1 at 24,32.
    EXPECT_EQ(blocks[i].x, 8 + 16 * i);
    EXPECT_EQ(blocks[i].y, 16 + 16 * i);
    EXPECT_TRUE(blocks[i].decoded);
    EXPECT_EQ(blocks[i].raster, rowRaster(40, 10, pattern));
  }
  for (size_t i = 2; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].kind, emu::GraphicsKind::LCL);
    // A row of 432 dots takes 54 bytes. The height grows in the same proportion as the width: 10 *
    // 432 / 40 = 108 rows.
    EXPECT_EQ(blocks[i].bytesPerRow, 432 / 8);
    EXPECT_EQ(blocks[i].rows, 108);
    EXPECT_TRUE(blocks[i].decoded);
  }
}

// ---------------------------------------------------------------- PDF pages

class LabelPdf : public LabelContent {
 protected:
  void SetUp() override {
    // GTEST_SKIP() in SetUp() ends the test as skipped before its body runs, so the tests of this
    // fixture may use PDF calls without asking again.
    if (!KvlPDFUtil::isSupported()) GTEST_SKIP() << "built without PDF support";
  }
};

// Pages count from 0 and stay within the document; the printer gets the
// page rendered at the width.
TEST_F(LabelPdf, PagesStayWithinTheDocument) {
  open();
  TempFolder folder;
  // Heights at 64 dots: 32, 64, 192.
  const std::string pdf = folder.file("three.pdf", pdfOf({{200, 100}, {100, 100}, {100, 300}})).string();
  struct Case {
    int64_t pageNumber;
    uint64_t page;
  };
  // A page number is limited to the document and then moved up by one for the builder: -4 and 0
  // give page 1, 1 gives page 2, and 5 gives page 3, the last one.
  for (const Case c : {Case{-4, 1}, Case{0, 1}, Case{1, 2}, Case{5, 3}}) {
    KvlCommandKLAN builder(kPlainModel);
    ASSERT_TRUE(builder.addPrintPdfWithUrl(pdf, 4, 8, int64_t{64}, c.page, 128, 0, std::nullopt, 0, 0));
    int64_t result = -1;
    EXPECT_EQ(appended([&] { return printer_.drawPDFFile(pdf, 4, 8, 64, c.pageNumber, 0, 0, 0); }, &result),
              framed(builder))
        << c.pageNumber;
    EXPECT_EQ(result, TARN_SUCCESS);
  }
  ASSERT_EQ(printer_.drawPDFFile("file://" + pdf, 0, 0, 64, 9, 300, 0, 2), TARN_SUCCESS);
  ASSERT_EQ(printer_.printBuffer(1), TARN_SUCCESS);
  ASSERT_TRUE(printerRead("P1,1"));
  const auto blocks = emulator_->labelGraphics();
  ASSERT_EQ(blocks.size(), 5u);
  // The four calls of the loop left their pages in the job as well, so they print first: pages 1,
  // 1, 2 and 3, then page 3 from the last call. At 64 dots the 200 by 100 page is 64 * 100 / 200 =
  // 32 rows high.
  const uint16_t rows[] = {32, 32, 64, 192, 192};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(blocks[i].rows, rows[i]) << i;
  // The lower half of the last page is black.
  EXPECT_EQ(blocks[4].raster.back(), 0xFF);
  // The raster starts at the top of the page, so its first byte lies in the white upper half and
  // its last one in the black bar.
  EXPECT_EQ(blocks[4].raster.front(), 0x00);
}

TEST_F(LabelPdf, MissingDocumentsAndRefusedPages) {
  open();
  TempFolder folder;
  const std::string pdf = folder.file("one.pdf", pdfOf({{100, 100}})).string();
  // An empty name is an invalid parameter, a missing file and one that is no PDF are both
  // TARN_FAIL_NO_FILE, and a readable document without pages is TARN_FAIL.
  EXPECT_EQ(printer_.drawPDFFile("", 0, 0, 64, 0, 0, 0, 0), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_.drawPDFFile(pdf + ".missing", 0, 0, 64, 0, 0, 0, 0), TARN_FAIL_NO_FILE);
  EXPECT_EQ(printer_.drawPDFFile(folder.file("junk.pdf", "not a pdf").string(), 0, 0, 64, 0, 0, 0, 0),
            TARN_FAIL_NO_FILE);
  EXPECT_EQ(printer_.drawPDFFile(folder.file("none.pdf", pdfOf({})).string(), 0, 0, 64, 0, 0, 0, 0), TARN_FAIL);
  // Compression 3 reaches the builder, which refuses it.
  EXPECT_EQ(printer_.drawPDFFile(pdf, 0, 0, 64, 0, 0, 0, 3), TARN_FAIL_INVALID_PARAMETER);
  // Files that only start like a picture or a document are refused without
  // reading the hole after their first bytes.
  SparseFile holePdf(folder.file("hole.pdf", "").string(), "%PDF-1.4\n", 1'900'000'000);
  SparseFile holePng(folder.file("hole.png", "").string(), "\x89PNG\r\n\x1a\n", uint64_t{1} << 30);
  ASSERT_TRUE(holePdf.made() && holePng.made());
  // The count is taken after the sparse files are made and covers all three calls together.
  // Reading even one of the holes, of about 1 GB and more, would show in the difference.
  const uint64_t before = bytesReadSoFar();
  EXPECT_EQ(printer_.drawPDFFile(holePdf.path(), 0, 0, 64, 0, 0, 0, 0), TARN_FAIL_NO_FILE);
  EXPECT_EQ(printer_.drawImageFile(holePng.path(), 0, 0, 8, 0, false, false), TARN_FAIL_NO_FILE);
  EXPECT_EQ(printer_.drawImageFileThreshold(holePng.path(), 0, 0, 8, 0, 0, 0), TARN_FAIL_NO_FILE);
  EXPECT_LT(bytesReadSoFar() - before, kLittleRead);
  EXPECT_TRUE(printer_.printData().empty());
}

// ---------------------------------------------------------------- RFID

// Setup, calibration, position and passwords reach the printer at once,
// also inside a transaction, ahead of the job buffered before them.
TEST_P(LabelRoutes, ImmediateRfidCommandsGoAheadOfTheJob) {
  openRoute(kRfidModel);
  // Inside the transaction the density command stays buffered. It is the job the RFID commands
  // must overtake: "SD5" may not show among the lines until the transaction ends.
  ASSERT_EQ(printer_.setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_.setDensity(5), TARN_SUCCESS);
  EXPECT_EQ(printer_.setupRFID(6, 1, 1, 1), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_.setupRFID(-1, 1, 1, 1), TARN_FAIL_INVALID_PARAMETER);
  // Values beyond the range are limited, not refused: 50, 9 and 99 go out as 10, 5 and 30, and
  // each -1 as 0. Only the first argument is refused, as the 6 and the -1 above show.
  EXPECT_EQ(printer_.setupRFID(2, 50, 9, 99), TARN_SUCCESS);
  EXPECT_EQ(printer_.setupRFID(1, -1, -1, -1), TARN_SUCCESS);
  EXPECT_EQ(printer_.calibrateRFID(), TARN_SUCCESS);
  EXPECT_EQ(printer_.setRFIDPosition(100000), TARN_SUCCESS);  // the model's range ends at 8000
  EXPECT_EQ(printer_.setRFIDPassword("00000000", "11111111", "A2345678", "B2345678"), TARN_SUCCESS);
  ASSERT_TRUE(printerRead(">RFZ,'00000000,11111111,A2345678,B2345678'"));
  EXPECT_EQ(lines(), (std::vector<std::string>{">RFS,2,10,5,30", ">RFS,1,0,0,0", ">RFCP", ">RFTP,8000",
                                               ">RFZ,'00000000,11111111,A2345678,B2345678'"}));
  // Ending the transaction lets the buffered job go, and the density command reaches the printer
  // after all.
  ASSERT_EQ(printer_.setTransaction(0), TARN_SUCCESS);
  EXPECT_TRUE(printerRead("SD5"));
}

TEST_F(LabelContent, PasswordsAreCheckedBeforeTheEncoder) {
  open(kPlainModel);
  const std::string eight = "12345678";
  // On a model without an encoder a password of seven characters is still reported as an invalid
  // parameter; only well-formed ones get as far as TARN_FAIL_NOT_SUPPORTED. For setupRFID() the
  // order is the other way round: the invalid 6 is answered with TARN_FAIL_NOT_SUPPORTED.
  EXPECT_EQ(printer_.setRFIDPassword(eight, eight, "1234567", eight), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_.setRFIDPassword(eight, eight, eight, eight), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_.setupRFID(6, 0, 0, 0), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_.lockRFID(), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_.setEPCDataStructure(32, "16,8,8"), TARN_FAIL_NOT_SUPPORTED);
}

TEST_F(LabelContent, TagWritesAndTheEpcStructureTravelWithTheJob) {
  open(kRfidModel);
  auto& p = printer_;
  // The EPC field lists must add up to the given total: 16 + 8 + 8 is accepted for 32 and refused
  // for 33. Sixteen fields of 1 are refused although they add up to 16, and a number too long for
  // 64 bits is refused, not wrapped. Spaces and tabs around the numbers are dropped, and the empty
  // field in "8," goes out as 0.
  const std::vector<std::pair<std::function<int64_t()>, int64_t>> calls = {
      {[&] { return p.writeRFID('H', 10, 7, std::string(14, 'A')); }, TARN_FAIL_INVALID_PARAMETER},
      {[&] { return p.writeRFID('a', 4, 4, "WXYZ"); }, TARN_FAIL_INVALID_PARAMETER},
      {[&] { return p.writeRFID('A', 3, 4, "WXYZ"); }, TARN_FAIL_INVALID_PARAMETER},
      {[&] { return p.writeRFID('U', 4, 13, std::string(26, '0')); }, TARN_FAIL_INVALID_PARAMETER},
      {[&] { return p.writeRFID('A', 4, 4, "WXY"); }, TARN_FAIL_INVALID_PARAMETER},  // the builder's check
      {[&] { return p.setEPCDataStructure(32, "16,8,x"); }, TARN_FAIL_INVALID_PARAMETER},
      {[&] { return p.setEPCDataStructure(33, "16,8,8"); }, TARN_FAIL_INVALID_PARAMETER},
      {[&] { return p.setEPCDataStructure(16, "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"); }, TARN_FAIL_INVALID_PARAMETER},
      {[&] { return p.setEPCDataStructure(1, "99999999999999999999999,1"); }, TARN_FAIL_INVALID_PARAMETER},
      {[&] { return p.writeRFID('H', 10, 6, "0123456789AB"); }, TARN_SUCCESS},
      {[&] { return p.writeRFID('E', 0, 0, "3034"); }, TARN_SUCCESS},
      {[&] { return p.setEPCDataStructure(32, "16, 8 ,\t8"); }, TARN_SUCCESS},
      {[&] { return p.setEPCDataStructure(8, "8,"); }, TARN_SUCCESS},
      {[&] { return p.lockRFID(); }, TARN_SUCCESS},
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].first(), calls[i].second) << "case " << i;
  // Nothing has reached the printer yet: unlike the setup commands, tag writes, EPC structures and
  // the lock wait in the job until printBuffer().
  EXPECT_TRUE(lines().empty());
  ASSERT_EQ(printer_.printBuffer(1), TARN_SUCCESS);
  ASSERT_TRUE(printerRead("P1,1"));
  // Only the five accepted calls are there, in their order. The 'E' write goes out without its
  // position and length arguments.
  EXPECT_EQ(lines(), (std::vector<std::string>{">RFW,H,10,6,'0123456789AB'", ">RFW,E,'3034'", ">RFES,32,'16,8,8'",
                                               ">RFES,8,'8,0'", ">RFLK", "P1,1"}));
}

// The passwords reach the printer and no log: neither the console, the
// trace, the builders' log nor the port's dump.
TEST_F(LabelContent, RfidPasswordsReachNoLog) {
  open(kRfidModel);
  std::string logs = (fs::temp_directory_path() / "tarn-labellog-XXXXXX").string();
  ASSERT_NE(mkdtemp(logs.data()), nullptr);
  auto& trace = KVLLogger::shared();
  auto& builders = KvlDataLogger::shared();
  // Four different mixed texts, so that a find in the logs can only come from the passwords, and
  // so that it would show which one was written.
  const std::string secret[] = {"Qx7Kp2Za", "Wm4Rt9Lb", "Hn3Vc8Ys", "Jd6Fg1Pe"};
  int64_t result = -1;
  std::string console, files;
  {
    // Must stand before logging is switched on, so that the log files go to the scratch folder
    // searched below.
    ScopedStateHome state(logs);
    TarnControllerDevices::setEnableLog(true, true, true);
    ::testing::internal::CaptureStdout();
    result = printer_.setRFIDPassword(secret[0], secret[1], secret[2], secret[3]);
    // The port may still be writing (and logging) the command: logging stays
    // on until the printer has it. Then logging goes off before the queues
    // are emptied, so no write is queued after them: a queued write reads the
    // state folder's variable, which the scope's end sets back.
    EXPECT_TRUE(printerRead(">RFZ,'" + secret[0] + "," + secret[1] + "," + secret[2] + "," + secret[3] + "'"));
    TarnControllerDevices::setEnableLog(false, false, false);
    for (KvlLoggerBase* logger : {static_cast<KvlLoggerBase*>(&trace), static_cast<KvlLoggerBase*>(&builders)}) {
      // An empty block run with sync() returns once the blocks queued before it are done, so the
      // files are complete before they are read.
      logger->fileWriteQueue().sync([] {});
      logger->dumpWriteQueue().sync([] {});
    }
    console = ::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(result, TARN_SUCCESS);

  for (const auto& entry : fs::recursive_directory_iterator(logs)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::remove_all(logs);
  // Shows that the command was logged at all. Without this check the searches below would also
  // pass with logging switched off.
  EXPECT_NE(files.find("password lengths 8, 8, 8, 8"), std::string::npos);
  const std::string written = console + files;
  for (const std::string& s : secret) {
    // A dump may show the bytes as hexadecimal digits, so each password is also searched for in
    // that form, in small and in capital letters. The unsigned char keeps each byte at two digits,
    // which with the ending zero fill the three characters of the buffer.
    std::string hexLower, hexUpper;
    for (unsigned char c : s) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hexLower += two;
      std::snprintf(two, sizeof two, "%02X", c);
      hexUpper += two;
    }
    EXPECT_EQ(written.find(s), std::string::npos) << s;
    EXPECT_EQ(written.find(hexLower), std::string::npos) << s;
    EXPECT_EQ(written.find(hexUpper), std::string::npos) << s;
  }
}

// ---------------------------------------------------------------- a whole label

TEST_P(LabelRoutes, AWholeLabelIsReadBackAsBuilt) {
  openRoute(kRfidModel);
  ASSERT_EQ(printer_.setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_.setLength(400, 24, 'G', 0), TARN_SUCCESS);
  ASSERT_EQ(printer_.drawTextDeviceFont(u"Tarn", 20, 20, '3', 2, 2, 0, 0, false, true, false, 1), TARN_SUCCESS);
  ASSERT_EQ(printer_.drawBarcode1D("0123456789", 20, 80, 1, 2, 6, 60, 1, 10, 0), TARN_SUCCESS);
  ASSERT_EQ(printer_.drawBlock(10, 10, 400, 300, 'B', 2), TARN_SUCCESS);
  ASSERT_EQ(printer_.drawImage(picture(64, 24, pattern), 300, 40, 64, 0, false, true), TARN_SUCCESS);
  ASSERT_EQ(printer_.writeRFID('A', 4, 4, "WXYZ"), TARN_SUCCESS);
  ASSERT_EQ(printer_.printBuffer(1), TARN_SUCCESS);
  ASSERT_EQ(printer_.setTransaction(0), TARN_SUCCESS);
  // "^PI2" is the last line once the transaction ends, after "P1,1", so waiting for it means the
  // whole label has been read.
  ASSERT_TRUE(printerRead("^PI2"));
  const std::vector<std::string> expected = {"SL400,24,G,0",
                                             "CS0,16",
                                             "T20,20,3,2,2,0,0,N,B,L,'Tarn'",
                                             "B120,80,1,2,6,60,0,1,10,'0123456789'",
                                             "BD10,10,400,300,B,2",
                                             ">RFW,A,4,4,'WXYZ'",
                                             "P1,1",
                                             "^PI2"};
  EXPECT_EQ(lines(), expected);
  const auto blocks = emulator_->labelGraphics();
  // The picture was drawn between the block and the tag write but is no text line: it is missing
  // from the list above and comes back as the only graphics block, at its own width and therefore
  // dot for dot.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].kind, emu::GraphicsKind::LCR);
  EXPECT_EQ(blocks[0].x, 300);
  EXPECT_EQ(blocks[0].y, 40);
  EXPECT_TRUE(blocks[0].decoded);
  EXPECT_EQ(blocks[0].raster, rowRaster(64, 24, pattern));
}

// ---------------------------------------------------------------- the binding subclass

class LabelBind : public test::LabelLoopback<TarnControllerLabelPrinterBind> {};

// Any non-zero integer is YES, the whole value tested: each call appends
// what the inherited operation does with the boolean.
TEST_F(LabelBind, IntegerFlagsAreBooleans) {
  open(model_names::rowName("L001"));  // cutter and rewinder
  // Both references name the same printer. The static type picks the overload, integers through
  // one and booleans through the other, so the model and settings are equal for the two calls of a
  // case.
  TarnControllerLabelPrinterBind& bind = printer_;
  TarnControllerLabelPrinter& base = printer_;
  const PictureRef pic = picture(16, 4, pattern);
  struct Case {
    std::function<int64_t()> integer;
    std::function<int64_t()> boolean;
  };
  const std::vector<Case> cases = {
      {[&] { return bind.setRewinder(256); }, [&] { return base.setRewinder(true); }},
      {[&] { return bind.setRewinder(0); }, [&] { return base.setRewinder(false); }},
      {[&] { return bind.setAutoCutter(-1, 5); }, [&] { return base.setAutoCutter(true, 5); }},
      {[&] { return bind.setBackFeedOption(512, 3); }, [&] { return base.setBackFeedOption(true, 3); }},
      {[&] { return bind.drawBarcodeDataMatrix("DM", 1, 2, 3, 256, 0); },
       [&] { return base.drawBarcodeDataMatrix("DM", 1, 2, 3, true, 0); }},
      {[&] { return bind.drawTextDeviceFont(u"A", 0, 0, '0', 1, 1, 0, 0, 256, -1, 0, 1); },
       [&] { return base.drawTextDeviceFont(u"A", 0, 0, '0', 1, 1, 0, 0, true, true, false, 1); }},
      {[&] { return bind.drawTextVectorFont(u"A", 0, 0, 'U', 9, 9, 0, 0, 0, 0, 256, 2, 0); },
       [&] { return base.drawTextVectorFont(u"A", 0, 0, 'U', 9, 9, 0, 0, false, false, true, true, 0); }},
      {[&] { return bind.drawBarcodeMSI("123", 0, 0, 2, 4, 30, 1, 256, 1, 0); },
       [&] { return base.drawBarcodeMSI("123", 0, 0, 2, 4, 30, 1, true, 1, 0); }},
      {[&] { return bind.drawImage(pic, 0, 0, 16, 0, 256, 256); },
       [&] { return base.drawImage(pic, 0, 0, 16, 0, true, true); }},
      // The inherited refusal comes back unchanged.
      {[&] { return bind.drawBarcodeIMB("", 0, 0, 256, 0); }, [&] { return base.drawBarcodeIMB("", 0, 0, true, 0); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The two results start with different values, so a pair of calls that set neither would not
    // compare as equal.
    int64_t integerResult = -1, booleanResult = -2;
    const Bytes integer = appended(cases[i].integer, &integerResult);
    const Bytes boolean = appended(cases[i].boolean, &booleanResult);
    EXPECT_EQ(integer, boolean) << "case " << i;
    EXPECT_EQ(integerResult, booleanResult) << "case " << i;
  }
  // 256 means YES, not its low byte 0.
  KvlCommandKLAN reverse(printer_.modelName());
  // Compared with the builder directly, since the loop above only shows that both classes agree
  // with each other.
  reverse.addDataMatrixWithData("DM", 1, 2, 3, true, 0);
  EXPECT_EQ(appended([&] { return bind.drawBarcodeDataMatrix("DM", 1, 2, 3, 256, 0); }), framed(reverse));
}

}  // namespace
}  // namespace tarn
