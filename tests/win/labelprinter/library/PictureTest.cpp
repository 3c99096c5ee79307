// Pictures on a label through the exports: the emulated printer decodes the
// graphics blocks back to rasters, which are compared with rasters computed
// from the fixture's own pixel formula.
#include <gmock/gmock.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "SparseFile.h"
#include "LabelPrinterFixture.h"

namespace lptest {
namespace {

using ::testing::ElementsAre;

// The fixture grey.png: 37 x 23, grey level (29 x + 53 y) mod 256.
constexpr int kW = 37, kH = 23;
// Rounds up to whole bytes: (37 + 7) / 8 = 5, so the last byte of a row carries 5 pixels and 3
// padding bits.
constexpr int kBytesPerRow = (kW + 7) / 8;

std::string fixture(const char* name) { return std::string(TARN_IMAGE_FIXTURES) + "/" + name; }

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The raster a printer should receive: dark where the grey level is below
// the threshold, leftmost pixel in the high bit, rows padded with zero bits.
Bytes expectedRaster(int threshold) {
  // Starting from zeros means only dark pixels are written and the padding bits stay clear.
  Bytes raster(size_t(kBytesPerRow) * kH, 0);
  // For example, x = 9, y = 0 has grey level 261 mod 256 = 5, so at threshold 128 it is dark and
  // sets 0x80 >> 1 = 0x40 in byte 1 of the first row.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if ((x * 29 + y * 53) % 256 < threshold) raster[size_t(y) * kBytesPerRow + x / 8] |= uint8_t(0x80 >> (x % 8));
  return raster;
}

// Encodes with '=' padding, as the UTF-16 text the export takes. A lineLength above 0 breaks the
// text with CR LF; 0 leaves it on one line.
std::u16string base64(const Bytes& in, size_t lineLength = 0) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::u16string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    // The group fills 24 bits from the top, so bytes lacking at the end of the input count as zero
    // bits.
    uint32_t v = uint32_t(in[i]) << 16;
    if (n > 1) v |= uint32_t(in[i + 1]) << 8;
    if (n > 2) v |= in[i + 2];
    // n input bytes give n + 1 digits and '=' for the rest: the single byte 0x41 becomes "QQ==".
    for (size_t k = 0; k < 4; ++k) out += k <= n ? char16_t(alphabet[(v >> (18 - 6 * k)) & 63]) : u'=';
  }
  // Each inserted break shifts the rest by two characters, hence the step of lineLength + 2: at 76
  // the breaks go in at 76, 154 and so on. Text that ends exactly at a line's end gets no trailing
  // break.
  if (lineLength > 0)
    for (size_t at = lineLength; at < out.size(); at += lineLength + 2) out.insert(at, u"\r\n");
  return out;
}

TEST_F(LabelPrinterTest, AWholeLabelWithPicturesReachesThePrinter) {
  open();
  // Cleared after opening, so that the exact line list below begins with this label.
  emu->clearRecords();
  const std::u16string path = fs::path(fixture("grey.png")).u16string();
  const std::u16string text = base64(readFile(fixture("grey.png")));

  EXPECT_EQ(setLength(key, 500, 24, u"G", 0), 0);
  EXPECT_EQ(setSpeed(key, 3), 0);
  EXPECT_EQ(drawTextDeviceFont(key, u"Tarn", 10, 20, '3', 1, 1, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(drawBarcodeQRCode(key, u"https://example.com", 40, 60, 5, 2, 1, 0), 0);
  // The three pictures differ in compression (2, 1, 0) and threshold (128, 64, 200), so a mix-up
  // between them shows in the kind or in the raster.
  EXPECT_EQ(drawImageFile(key, path.c_str(), 16, 8, -2, 128, -2, 2), 0);
  // The width is the picture's own 37 here and -2 in the other two calls; the same 5 x 23 byte
  // raster size is expected from all three, so neither may scale.
  EXPECT_EQ(drawBase64Image(key, text.c_str(), 300, 9, kW, 64, -2, 1), 0);
  EXPECT_EQ(drawBase64Image(key, text.c_str(), 7, 310, -2, 200, -2, 0), 0);
  EXPECT_EQ(drawBlock(key, 0, 0, 400, 300, u"S", 3), 0);
  EXPECT_EQ(printBuffer(key, 1), 0);

  // The pictures are recorded apart from the lines, so ten counts text lines only. The assertion
  // also guards received[6] and received[7] below.
  ASSERT_TRUE(waitLines(10));
  const auto received = emu->labelLines();
  // SL500 stands twice: once among the opening lines, which a label without setLength has too, and
  // once in call order, ahead of the speed.
  EXPECT_THAT(lines(),
              ElementsAre("SOT", "SL500,24,G,0", "SM0,0", "SL500,24,G,0", "SS3", "T10,20,3,1,1,0,0,N,N,F,'Tarn'",
                          "B240,60,Q,2,1,5,0,'https://example.com'", "BD0,0,400,300,S,3", "CUTn", "P1"));

  struct Expected {
    tarn::emu::GraphicsKind kind;
    uint16_t x, y;
    int threshold;
  };
  // In call order: compression 2 arrives as LCL, 1 as LCR and 0 as LD.
  const Expected expected[] = {
      {tarn::emu::GraphicsKind::LCL, 16, 8, 128},
      {tarn::emu::GraphicsKind::LCR, 300, 9, 64},
      {tarn::emu::GraphicsKind::LD, 7, 310, 200},
  };
  const auto graphics = emu->labelGraphics();
  // Must stop the test on a mismatch, as the loop indexes expected by the number of graphics
  // received.
  ASSERT_EQ(graphics.size(), std::size(expected));
  for (size_t i = 0; i < graphics.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& g = graphics[i];
    EXPECT_EQ(g.kind, expected[i].kind);
    EXPECT_EQ(g.x, expected[i].x);
    EXPECT_EQ(g.y, expected[i].y);
    EXPECT_EQ(g.bytesPerRow, kBytesPerRow);
    EXPECT_EQ(g.rows, kH);
    EXPECT_TRUE(g.decoded);
    EXPECT_TRUE(g.lineEnd);
    EXPECT_EQ(g.raster, expectedRaster(expected[i].threshold));
    // The pictures sit between the barcode and the block in the label.
    EXPECT_GE(g.at, received[6].at);
    // Counted from SOT at 0, received[6] is the B2 barcode line and received[7] the BD block line.
    EXPECT_LE(g.at, received[7].at);
  }
  // The LZMA length counts the 13-byte stream header and its data.
  EXPECT_GT(graphics[0].codedLength, 13u);
}

// Not every refusal shows in the result: a compression outside 0 to 2 answers 0, yet it must leave
// the label as empty as the calls that fail.
TEST_F(LabelPrinterTest, RefusedPicturesAddNothingToTheLabel) {
  open();
  emu->clearRecords();
  const fs::path dir = fs::temp_directory_path() / ("lp-pictures-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The unnamed stream closes at the end of the statement, so the text is written out before a
  // picture call reads it.
  std::ofstream(dir / "label.txt", std::ios::binary) << "SW800\r\n";
  const std::u16string grey = fs::path(fixture("grey.png")).u16string();
  const std::u16string missing = (dir / "missing.png").u16string();
  const std::u16string notPicture = (dir / "label.txt").u16string();
  const std::u16string truncated = fs::path(fixture("truncated.png")).u16string();
  // A picture whose name holds U+FFFD where the refused names hold a lone
  // surrogate: nothing may stand in for what the caller wrote.
  fs::copy_file(fixture("grey.png"), dir / "grey\xEF\xBF\xBD.png", fs::copy_options::overwrite_existing);
  const std::u16string replaced = (dir / "grey\xEF\xBF\xBD.png").u16string();
  // U+FFFD is one UTF-16 unit and ".png" four, so it sits five from the end; this proves the index
  // before the loop overwrites that unit.
  ASSERT_EQ(replaced.substr(replaced.size() - 5), u"\uFFFD.png");
  std::u16string lone[3];
  for (size_t i = 0; i < 3; ++i) {
    lone[i] = replaced;
    // Low, high and last surrogate, in the order of the table rows below. A path conversion that
    // put U+FFFD in their place would find the copied picture and answer 0.
    lone[i][replaced.size() - 5] = std::u16string(u"\xDC00\xD800\xDFFF")[i];
  }

  struct FileCase {
    const char* what;
    const char16_t* path;
    int32_t width, compression, result;
  };
  // Width -2 is accepted while its neighbours -3 and -1 are refused. The pointers borrow from the
  // strings above, which must outlive the table.
  const FileCase files[] = {
      {"missing file", missing.c_str(), -2, 0, TARN_RESULT_NOT_SUPPORTED},
      {"empty path", u"", -2, 0, TARN_RESULT_INVALID_ARGUMENT},
      {"null path", nullptr, -2, 0, TARN_RESULT_INVALID_ARGUMENT},
      {"not a picture", notPicture.c_str(), -2, 0, TARN_RESULT_NOT_SUPPORTED},
      {"truncated picture", truncated.c_str(), -2, 2, TARN_RESULT_NOT_SUPPORTED},
      {"width below 0", grey.c_str(), -3, 0, TARN_RESULT_INVALID_ARGUMENT},
      {"width check before the file", missing.c_str(), -1, 0, TARN_RESULT_INVALID_ARGUMENT},
      {"compression 3", grey.c_str(), -2, 3, 0},
      {"compression -1", grey.c_str(), -2, -1, 0},
      {"lone low surrogate", lone[0].c_str(), -2, 0, TARN_RESULT_NOT_SUPPORTED},
      {"lone high surrogate", lone[1].c_str(), -2, 0, TARN_RESULT_NOT_SUPPORTED},
      {"lone last surrogate", lone[2].c_str(), -2, 0, TARN_RESULT_NOT_SUPPORTED},
  };
  for (const auto& c : files)
    EXPECT_EQ(drawImageFile(key, c.path, 0, 0, c.width, 128, -2, c.compression), c.result) << c.what;
  {
    // Refused without reading the hole after the signature.
    SparseFile hole((dir / "hole.png").string(), "\x89PNG\r\n\x1a\n", uint64_t{1} << 30);
    ASSERT_TRUE(hole.made());
    const std::u16string path = fs::path(hole.path()).u16string();
    // Read just before the call, because only the difference counts as the call's own reading.
    const uint64_t before = bytesReadSoFar();
    EXPECT_EQ(drawImageFile(key, path.c_str(), 0, 0, -2, 128, -2, 0), TARN_RESULT_NOT_SUPPORTED);
    // The result would be the same after reading the whole 1 GiB, so the amount read is checked as
    // well.
    EXPECT_LT(bytesReadSoFar() - before, kLittleRead);
  }

  const Bytes png = readFile(fixture("grey.png"));
  const std::u16string good = base64(png);
  const std::u16string wrapped = base64(png, 76);
  const std::u16string cut = base64(readFile(fixture("truncated.png")));
  struct TextCase {
    const char* what;
    const char16_t* text;
    int32_t width, compression, result;
  };
  // Undecodable content is an invalid argument here, where the file call answers not supported.
  // "QUJD" is well-formed base64 for "ABC", so it fails as a picture and not as text.
  const TextCase texts[] = {
      {"empty text", u"", -2, 0, TARN_RESULT_INVALID_ARGUMENT},
      {"null text", nullptr, -2, 0, TARN_RESULT_INVALID_ARGUMENT},
      {"not a picture", u"QUJD", -2, 0, TARN_RESULT_INVALID_ARGUMENT},
      {"outside the alphabet", u"!!!!****", -2, 0, TARN_RESULT_INVALID_ARGUMENT},
      {"line breaks are not skipped", wrapped.c_str(), -2, 0, TARN_RESULT_INVALID_ARGUMENT},
      {"truncated picture", cut.c_str(), -2, 1, TARN_RESULT_INVALID_ARGUMENT},
      {"width below 0", good.c_str(), -7, 0, TARN_RESULT_INVALID_ARGUMENT},
      {"compression 3", good.c_str(), -2, 3, 0},
  };
  for (const auto& c : texts)
    EXPECT_EQ(drawBase64Image(key, c.text, 0, 0, c.width, 128, -2, c.compression), c.result) << c.what;
  fs::remove_all(dir);

  // Printing shows what the label holds: just its opening lines, the cut and the print command.
  ASSERT_EQ(printBuffer(key, 1), 0);
  ASSERT_TRUE(waitLines(5));
  EXPECT_THAT(lines(), ElementsAre("SOT", "SL1261,0,G,0", "SM0,0", "CUTn", "P1"));
  EXPECT_TRUE(emu->labelGraphics().empty());
}

TEST_F(LabelPrinterTest, PicturesNeedNoOpenPrinter) {
  // Drawing only adds to the label; the picture goes out once the printer is open.
  tarn::emu::Options o;
  o.labelPrinter = true;
  o.attached = {1};
  emu = std::make_unique<tarn::emu::Emulator>(o);
  emu->start();
  // The setup of open() is repeated without its openService call, so that the drawing comes first.
  key = selectInterface(2, emu->address16().c_str());
  ASSERT_GT(key, 0);
  const std::u16string path = fs::path(fixture("grey.png")).u16string();
  EXPECT_EQ(drawImageFile(key, path.c_str(), -5, 4, -2, 128, -2, 2), 0);
  ASSERT_EQ(openService(key), 0);
  emu->clearRecords();
  ASSERT_EQ(printBuffer(key, 1), 0);
  ASSERT_TRUE(waitLines(5));
  const auto graphics = emu->labelGraphics();
  ASSERT_EQ(graphics.size(), 1u);
  // The x of -5 arrives as 0, and the raster is still complete: the picture is moved to the edge,
  // not cropped.
  EXPECT_EQ(graphics[0].x, 0);
  EXPECT_EQ(graphics[0].raster, expectedRaster(128));
}

}  // namespace
}  // namespace lptest
