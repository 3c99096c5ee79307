// The bitmap layer: decoders against the fixtures' formulas, refusal of bad
// input, shrinking and colour reduction.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "TestPictures.h"
#include "tarn/imaging/Bitmap.h"

using tarn::imaging::Bitmap;

namespace {

// One grey fixture and the largest difference from the formula that a single pixel may show.
struct GreyCase {
  const char* file;
  int tolerance;  // JPEG is lossy
};

// googletest finds this through argument-dependent lookup, so it has to stay in the namespace of
// GreyCase. Without it the parameter would be printed as raw bytes.
void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.file; }

class GreyDecode : public ::testing::TestWithParam<GreyCase> {};

TEST_P(GreyDecode, MatchesFormulaAsEightBitGrey) {
  Bitmap bmp;
  ASSERT_TRUE(bmp.LoadFromFile(testpic::fixture(GetParam().file)));
  ASSERT_EQ(bmp.Width(), testpic::kW);
  ASSERT_EQ(bmp.Height(), testpic::kH);
  EXPECT_EQ(bmp.Bpp(), 8);
  EXPECT_FALSE(bmp.HasAlpha());
  // Keeps the largest error over the whole picture, so a failure reports one number to hold
  // against the tolerance instead of one message per pixel. The red channel stands for the grey
  // level.
  int worst = 0;
  for (int y = 0; y < testpic::kH; ++y)
    for (int x = 0; x < testpic::kW; ++x)
      worst = std::max(worst, std::abs(bmp.GetPixelColor(x, y).r - testpic::grey(x, y)));
  EXPECT_LE(worst, GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, GreyDecode,
                         ::testing::Values(GreyCase{"grey.png", 0}, GreyCase{"grey16.png", 0}, GreyCase{"grey.bmp", 0},
                                           GreyCase{"grey.gif", 0}, GreyCase{"grey.tif", 0},
                                           GreyCase{"grey_lzw.tif", 0}, GreyCase{"grey.tga", 0},
                                           GreyCase{"grey.pgm", 0}, GreyCase{"grey.jpg", 12}),
                         [](const auto& info) {
                           // googletest accepts only letters, digits and underscores in a
                           // parameter name, so "grey.png" becomes "grey_png". The names must also
                           // differ from each other, which the extension ensures for files with
                           // the same stem.
                           std::string n = info.param.file;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

TEST(BitmapDecode, ColourFormatsKeepEveryChannel) {
  for (const char* file : {"rgb.png", "rgb.bmp", "rgb.tif", "rgb.ppm", "opaque_rgba.png"}) {
    SCOPED_TRACE(file);
    Bitmap bmp;
    ASSERT_TRUE(bmp.LoadFromFile(testpic::fixture(file)));
    EXPECT_EQ(bmp.Bpp(), 24);
    // An alpha plane that is opaque everywhere is dropped.
    EXPECT_FALSE(bmp.HasAlpha());
    // Samples every fifth row and every third column. Swapped channels, flipped rows or a shifted
    // line still show, as the expected colours come from the position.
    for (int y = 0; y < testpic::kH; y += 5)
      for (int x = 0; x < testpic::kW; x += 3) {
        const auto c = bmp.GetPixelColor(x, y);
        ASSERT_EQ(c.r, testpic::red(x, y));
        ASSERT_EQ(c.g, testpic::green(x, y));
        ASSERT_EQ(c.b, testpic::blue(x, y));
      }
  }
}

TEST(BitmapDecode, TransparencyIsKept) {
  Bitmap bmp;
  ASSERT_TRUE(bmp.LoadFromFile(testpic::fixture("rgba.png")));
  ASSERT_TRUE(bmp.HasAlpha());
  // The columns 0, 7 and 12 lie in three different alpha bands: transparent, half and opaque. The
  // colour is checked in the opaque one.
  EXPECT_EQ(bmp.GetPixelColor(0, 3).a, 0);
  EXPECT_EQ(bmp.GetPixelColor(7, 3).a, 128);
  EXPECT_EQ(bmp.GetPixelColor(12, 3).a, 255);
  EXPECT_EQ(bmp.GetPixelColor(12, 3).r, testpic::red(12, 3));
}

TEST(BitmapDecode, BilevelFilesBecomeBlackAndWhiteGrey) {
  for (const char* file : {"bilevel.png", "bilevel.tif", "bilevel.bmp"}) {
    SCOPED_TRACE(file);
    Bitmap bmp;
    ASSERT_TRUE(bmp.LoadFromFile(testpic::fixture(file)));
    // The loops below rely on this width. The pattern is black where x / 2 + y is divisible by 3:
    // in row 0 columns 0 and 1 are black, 2 to 5 white, 6 and 7 black again.
    ASSERT_EQ(bmp.Width(), 16);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(bmp.GetPixelColor(x, y).r, (x / 2 + y) % 3 ? 255 : 0) << x << "," << y;
  }
}

TEST(BitmapDecode, RefusesBadInputAndKeepsNoPicture) {
  const std::vector<uint8_t> png = testpic::readFile(testpic::fixture("grey.png"));
  std::vector<uint8_t> corrupt = png;
  // The PNG signature and its IHDR chunk fill the first 33 bytes and stay intact, so the file
  // still looks like a PNG and has to fail further on.
  for (size_t i = 40; i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
  const std::vector<uint8_t> jpeg = testpic::readFile(testpic::fixture("grey.jpg"));
  const std::vector<uint8_t> tiff = testpic::readFile(testpic::fixture("grey.tif"));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The 70000-column picture comes with all its 70000 pixels, so its width alone must be the
  // ground for refusal. The 10 x 10 one has 5 bytes where 100 are needed.
  const Case cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"png signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8)},
      {"truncated png", testpic::readFile(testpic::fixture("truncated.png"))},
      {"corrupt png", corrupt},
      {"jpeg header only", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20)},
      {"tiff header only", std::vector<uint8_t>(tiff.begin(), tiff.begin() + 8)},
      {"pgm short of pixels", testpic::pgm(10, 10, std::vector<uint8_t>(5, 0))},
      {"pgm of 70000 columns", testpic::pgm(70000, 1, std::vector<uint8_t>(70000, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bmp;
    // Starts from a valid picture, so that the checks below prove a failed load drops the old
    // content instead of leaving it in place.
    ASSERT_TRUE(bmp.CreateGrey(2, 2, nullptr));
    EXPECT_FALSE(bmp.LoadFromMemory(c.bytes.data(), c.bytes.size()));
    EXPECT_FALSE(bmp.IsValid());
    EXPECT_EQ(bmp.Width(), 0);
  }
  Bitmap bmp;
  EXPECT_FALSE(bmp.LoadFromFile(testpic::fixture("no-such-file.png")));
}

// Whether the bytes gave a picture; the file must give the same.
bool expectSameDecode(const std::string& path, const std::vector<uint8_t>& bytes) {
  const auto fromMemory = tarn::picture::decode(bytes.data(), bytes.size());
  const auto fromFile = tarn::picture::decodeFile(path);
  EXPECT_EQ(fromFile.has_value(), fromMemory.has_value());
  // False also covers the case where both ways refuse the bytes. That is agreement and fails
  // nothing here; a caller that needs a picture must check the return value.
  if (!fromMemory || !fromFile) return false;
  EXPECT_EQ(fromFile->width, fromMemory->width);
  EXPECT_EQ(fromFile->height, fromMemory->height);
  EXPECT_EQ(fromFile->channels, fromMemory->channels);
  EXPECT_EQ(fromFile->orientation, fromMemory->orientation);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole sample buffers.
  EXPECT_TRUE(fromFile->samples == fromMemory->samples);
  return true;
}

// Writes the first length bytes, which must not exceed the size of the vector. Truncating matters
// because the tests reuse one path, and the temporary stream is closed by the end of the
// statement, so the file is complete on return.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes, size_t length) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
}

// A file is decoded in pieces as the decoder asks for them: whole or cut
// short, each format gives what its bytes give from memory.
TEST(BitmapDecode, FilesDecodeAsTheirBytesDo) {
  const std::string cut = ::testing::TempDir() + "tarn_bitmap_cut";
  for (const char* name : {"bilevel.bmp", "bilevel.png", "bilevel.tif", "grey.bmp", "grey.gif", "grey.jpg", "grey.pgm",
                           "grey.png", "grey.tga", "grey.tif", "grey16.png", "grey_lzw.tif", "rgb.bmp", "rgb.png",
                           "rgb.ppm", "rgb.tif", "rgba.png", "opaque_rgba.png", "truncated.png"}) {
    const std::vector<uint8_t> whole = testpic::readFile(testpic::fixture(name));
    ASSERT_FALSE(whole.empty()) << name;
    // Fixtures named above must have at least 20 bytes, as the last length is taken from
    // whole.begin() without a further check.
    for (const size_t length : {whole.size(), whole.size() * 3 / 4, whole.size() / 2, size_t{20}}) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
      writeFile(cut, whole, length);
      expectSameDecode(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length)));
    }
  }
  // A file past the size that stb_image's formats are held whole up to.
  {
    SCOPED_TRACE("large BMP");
    // A row takes 2400 * 3 = 7200 bytes, a multiple of four, so the BMP needs no row padding and
    // the pixels can be written in one run of 17,280,000 bytes.
    const uint32_t side = 2400, pixels = side * side * 3;
    // Appends the low n bytes of v, lowest first: 54 in four bytes becomes 36 00 00 00 in hex.
    const auto le = [](std::vector<uint8_t>& out, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The fields up to the pixels add up to the 54 given as their offset: 2 + 12 + 12 + 4 + 24.
    // Changing one of them means changing the offset and the file size too.
    std::vector<uint8_t> bmp = {'B', 'M'};
    le(bmp, 54 + pixels, 4);
    le(bmp, 0, 4);
    le(bmp, 54, 4);
    for (const uint32_t v : {40u, side, side}) le(bmp, v, 4);
    le(bmp, 1, 2);
    le(bmp, 24, 2);
    for (int i = 0; i < 6; ++i) le(bmp, 0, 4);
    for (uint32_t i = 0; i < pixels; ++i) bmp.push_back(static_cast<uint8_t>(i * 7 / 5));
    writeFile(cut, bmp, bmp.size());
    // Here a shared refusal is not enough: the large file has to decode.
    EXPECT_TRUE(expectSameDecode(cut, bmp));
  }
  std::remove(cut.c_str());
}

TEST(BitmapShrink, AveragesBoxesAndRounds) {
  // 4x2 -> 2x1: each new pixel averages a 2x2 box.
  const uint8_t levels[] = {0, 1, 10, 20, 2, 2, 30, 41};
  Bitmap bmp;
  ASSERT_TRUE(bmp.CreateGrey(4, 2, levels));
  // Alpha is averaged on its own and doesn't weigh the colours. In the first box only the pixel of
  // level 2 is opaque, so a weighted mean would be 2, while the plain mean of 0, 1, 2 and 2 gives
  // the expected 1.
  const uint8_t alpha[] = {0, 0, 255, 255, 255, 0, 255, 254};
  ASSERT_TRUE(bmp.SetAlpha(alpha));
  ASSERT_TRUE(bmp.QIShrink(2, 1));
  EXPECT_EQ(bmp.GetPixelColor(0, 0).r, 1);    // 5 / 4 = 1.25
  EXPECT_EQ(bmp.GetPixelColor(1, 0).r, 25);   // 101 / 4 = 25.25
  EXPECT_EQ(bmp.GetPixelColor(0, 0).a, 64);   // 255 / 4 = 63.75
  EXPECT_EQ(bmp.GetPixelColor(1, 0).a, 255);  // 1019 / 4 = 254.75

  // 3 columns -> 2: boxes [0,1) and [1,3).
  const uint8_t rgb[] = {10, 20, 30, 0, 0, 0, 101, 100, 100};
  ASSERT_TRUE(bmp.CreateRgb(3, 1, rgb));
  ASSERT_TRUE(bmp.QIShrink(2, 1));
  EXPECT_EQ(bmp.GetPixelColor(0, 0).g, 20);
  // Halves round up: (0 + 101) / 2 gives 51, while the blue (0 + 100) / 2 is exactly 50.
  EXPECT_EQ(bmp.GetPixelColor(1, 0).r, 51);  // 101 / 2 = 50.5
  EXPECT_EQ(bmp.GetPixelColor(1, 0).b, 50);

  // Never enlarges, never empties.
  EXPECT_FALSE(bmp.QIShrink(3, 1));
  // Refused sizes must leave the picture as it was, which the width of 2 from the earlier shrink
  // confirms.
  EXPECT_FALSE(bmp.QIShrink(0, 1));
  EXPECT_EQ(bmp.Width(), 2);
}

TEST(BitmapColourReduction, NearerOfBlackAndWhiteOrGrey) {
  const uint8_t rgb[] = {127, 127, 127, 128, 128, 128, 255, 0, 0, 255, 255, 0, 0, 0, 255};
  Bitmap bmp;
  ASSERT_TRUE(bmp.CreateRgb(5, 1, rgb));
  // DecreaseBpp changes the picture in place, so the grey case needs its own copy of the colours.
  Bitmap grey;
  ASSERT_TRUE(grey.CreateRgb(5, 1, rgb));
  ASSERT_TRUE(bmp.DecreaseBpp(1));
  EXPECT_EQ(bmp.Bpp(), 1);
  // 127 goes to black and 128 to white. Pure red and pure blue end up black, yellow white.
  const int expected[] = {0, 255, 0, 255, 0};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(bmp.GetPixelColor(x, 0).r, expected[x]) << x;

  ASSERT_TRUE(grey.DecreaseBpp(8));
  EXPECT_EQ(grey.Bpp(), 8);
  // 78030 >> 10 is 76, and the blue below gives 29835 >> 10 = 29; both are cut down, not rounded.
  EXPECT_EQ(grey.GetPixelColor(2, 0).r, (306 * 255) >> 10);  // pure red
  EXPECT_EQ(grey.GetPixelColor(4, 0).b, (117 * 255) >> 10);  // pure blue
  EXPECT_FALSE(grey.DecreaseBpp(4));
}

}  // namespace
