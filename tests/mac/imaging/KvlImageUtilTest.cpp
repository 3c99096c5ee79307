// The raster makers: layouts, the worked numbers, and no result for a
// picture that cannot be converted.
#include <gtest/gtest.h>

#include <string>

#include "KvlImageUtil.h"
#include "TestPictures.h"

using tarn::KvlImageUtil;

namespace {

// Black where the pattern says '#', white elsewhere; rows of equal length.
tarn::platform::PictureRef pattern(const std::vector<std::string>& rows) {
  std::vector<uint8_t> levels;
  for (const auto& r : rows)
    for (char c : r) levels.push_back(c == '#' ? 0 : 255);
  return testpic::grey(static_cast<uint32_t>(rows[0].size()), static_cast<uint32_t>(rows.size()), levels);
}

const KvlImageUtil util;

TEST(KvlImageUtilTest, RowRaster) {
  // 10 wide: two bytes a row, pixels 9 and 10 in the top bits of the second.
  const auto pic = pattern({"#.......##", "........#."});
  EXPECT_EQ(*util.getPrintImageData(pic, 10.0, 2.0, 128, 0, 0), (std::vector<uint8_t>{0x80, 0xC0, 0x00, 0x80}));
  // The width form keeps the aspect ratio, rounding the height up: 5 x ceil(2 x 5 / 10).
  EXPECT_EQ(util.getPrintImageData(pic, int64_t{5}, 128, 0, 0)->size(), 1u * 1u);
  EXPECT_EQ(util.getPrintImageData(pic, int64_t{20}, 128, 0, 0)->size(), 3u * 4u);
  // Orientation 3 of 16 x 8: 8 wide, 16 rows.
  const auto wide = testpic::grey(16, 8, std::vector<uint8_t>(128, 0));
  EXPECT_EQ(*util.getPrintImageData(wide, 16.0, 8.0, 128, 0, 0, 3), std::vector<uint8_t>(16, 0xFF));
  for (int64_t bad : {8, -1}) EXPECT_FALSE(util.getPrintImageData(wide, 16.0, 8.0, 128, 0, 0, bad));
}

TEST(KvlImageUtilTest, ColumnRaster) {
  // 10 x 20: 10 columns of 3 bytes, then 6 blank columns: 48 bytes.
  std::vector<std::string> rows(20, "..........");
  rows[0][0] = '#';   // column 0, top bit of its first byte
  rows[19][9] = '#';  // column 9, row 19: third byte, bit 0x10
  const auto out = util.getNVimageData(pattern(rows), 10.0, 20.0, 128, 0, 0);
  ASSERT_TRUE(out);
  std::vector<uint8_t> expect(48, 0);
  expect[0] = 0x80;
  expect[9 * 3 + 2] = 0x10;
  EXPECT_EQ(*out, expect);
}

TEST(KvlImageUtilTest, ImpactBands) {
  // Requested 100 x 20: converted at 100 x 10, two bands of 3 + 5 + 100 + 5.
  const auto black = testpic::grey(100, 20, std::vector<uint8_t>(2000, 0));
  const auto out = util.getDotPrintImageData(black, 100.0, 20.0, 128, 0, 0);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u * 113u);
  for (size_t band : {0u, 113u}) {
    EXPECT_EQ(std::vector<uint8_t>(out->begin() + band, out->begin() + band + 8),
              (std::vector<uint8_t>{0x1B, 0x72, 0x00, 0x1B, 0x2A, 0x01, 100, 0}));
    EXPECT_EQ(std::vector<uint8_t>(out->begin() + band + 108, out->begin() + band + 113),
              (std::vector<uint8_t>{0x0D, 0x00, 0x1B, 0x4A, 0x10}));
  }
  EXPECT_EQ((*out)[8], 0xFF);
  // Rows 10 to 15 of the second band are white.
  EXPECT_EQ((*out)[113 + 8], 0xC0);
  EXPECT_TRUE(util.getDotPrintImageData(black, 100.0, 1.0, 128, 0, 0)->empty());
}

TEST(KvlImageUtilTest, Pcx) {
  // 20 wide: 3 data bytes and a padding byte, X maximum 19.
  const auto twenty = testpic::grey(20, 2, std::vector<uint8_t>(40, 255));
  const auto pcx = util.getMonoChromePcxWithImage(twenty, 20.0, 2.0, 128, 0, 0, 0);
  ASSERT_TRUE(pcx);
  const std::vector<uint8_t> head(pcx->begin(), pcx->begin() + 20);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x0A, 5, 1, 1, 0, 0, 0, 0, 19, 0, 1, 0, 72, 0, 72, 0, 0, 0, 0, 0xFF}));
  EXPECT_EQ((*pcx)[65], 1);
  EXPECT_EQ((*pcx)[66], 4);
  EXPECT_EQ((*pcx)[67], 0);
  // White row: C2 FF, then F0 (last 4 bits unused, 0) and the padding 00.
  EXPECT_EQ(std::vector<uint8_t>(pcx->begin() + 128, pcx->end()),
            (std::vector<uint8_t>{0xC2, 0xFF, 0xC1, 0xF0, 0x00, 0xC2, 0xFF, 0xC1, 0xF0, 0x00}));

  // 16-pixel rows: all white C2 FF, all black C2 00, packed C5 00 as C1 C5 00.
  const auto rows = pattern({"................", "################", "..###.#.########"});
  const auto sixteen = util.getMonoChromePcxWithImage(rows, 16.0, 3.0, 128, 0, 0, 0);
  ASSERT_TRUE(sixteen);
  EXPECT_EQ(std::vector<uint8_t>(sixteen->begin() + 128, sixteen->end()),
            (std::vector<uint8_t>{0xC2, 0xFF, 0xC2, 0x00, 0xC1, 0xC5, 0x00}));
  EXPECT_FALSE(util.getMonoChromePcxWithImage(rows, 16.0, 3.0, 128, 0, 8, 0));

  // Runs stop at 63.
  const auto long_ = testpic::grey(1024, 1, std::vector<uint8_t>(1024, 255));
  const auto runs = util.getMonoChromePcxWithImage(long_, 1024.0, 1.0, 128, 0, 0, 0);
  EXPECT_EQ(std::vector<uint8_t>(runs->begin() + 128, runs->end()),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0xFF}));
}

TEST(KvlImageUtilTest, HexAndPngText) {
  const auto pic = pattern({"#..............#"});
  const auto hex = util.getConvertedBmp2AsciiWithImage(pic, 16.0, 1.0, 128, 0, 0);
  ASSERT_TRUE(hex);
  EXPECT_EQ(std::string(hex->begin(), hex->end()), "8001");
  EXPECT_FALSE(util.getConvertedBmp2AsciiWithImage(pic, 16.0, 1.0, 128, 0, 0, 9));

  const auto twelve = testpic::grey(12, 3, std::vector<uint8_t>(36, 0));
  int64_t size = -1, bpl = -1;
  const auto png = util.getConvertedPngBase64WithImage(twelve, 12.0, 3.0, 128, 0, 0, 0, &size, &bpl);
  ASSERT_TRUE(png);
  EXPECT_EQ(bpl, 2);
  EXPECT_EQ(size_t(size), png->size() / 4 * 3 - std::count(png->begin(), png->end(), '='));
  EXPECT_EQ(std::string(png->begin(), png->begin() + 4), "iVBO");  // 89 'P' 'N' 'G'
  EXPECT_EQ(util.getConvertedPngBase64WithImage(twelve, 12.0, 3.0, 128, 0, 0, 0, nullptr, nullptr), png);
}

TEST(KvlImageUtilTest, Base64) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(tarn::platform::base64Encode(std::vector<uint8_t>(in.begin(), in.end())), out);
    EXPECT_EQ(tarn::platform::base64Decode(out), std::vector<uint8_t>(in.begin(), in.end()));
  }
  // Decoding skips what is not in the alphabet; a lone last character is dropped.
  const std::vector<std::pair<std::string, std::string>> noisy = {
      {"Zm9v\r\nYg==", "foob"}, {" Z m 8 ", "fo"}, {"Zm9vY", "foo"}, {"!!*", ""}};
  for (const auto& [in, out] : noisy) {
    EXPECT_EQ(tarn::platform::base64Decode(in), std::vector<uint8_t>(out.begin(), out.end())) << in;
  }
}

// A picture that cannot be converted gives no raster at all, never an empty
// one under a header that announces its size.
TEST(KvlImageUtilTest, NoResultWithoutAPicture) {
  const auto pic = testpic::grey(8, 8, std::vector<uint8_t>(64, 0));
  int64_t size = -1;
  for (const tarn::platform::PictureRef& p : {tarn::platform::PictureRef(), pic}) {
    const uint64_t dither = p ? 2 : 1;  // an unknown dither type, or no picture
    SCOPED_TRACE(dither);
    EXPECT_FALSE(util.getPrintImageData(p, 8.0, 8.0, 128, 0, dither));
    EXPECT_FALSE(util.getPrintImageData(p, int64_t{8}, 128, 0, dither));
    EXPECT_FALSE(util.getNVimageData(p, 8.0, 8.0, 128, 0, dither));
    EXPECT_FALSE(util.getDotPrintImageData(p, 8.0, 16.0, 128, 0, dither));
    EXPECT_FALSE(util.getMonoChromePcxWithImage(p, 8.0, 8.0, 128, 0, 0, dither));
    EXPECT_FALSE(util.getConvertedBmp2AsciiWithImage(p, 8.0, 8.0, 128, 0, dither));
    EXPECT_FALSE(util.getConvertedPngBase64WithImage(p, 8.0, 8.0, 128, 0, dither, 0, &size, nullptr));
  }
  EXPECT_EQ(size, -1);
  // A size over the drawing limits cannot be drawn.
  EXPECT_FALSE(util.getPrintImageData(pic, 70000.0, 1.0, 128, 0, 0));
  // The PNG text has no orientation check of its own; the turn gives nothing.
  EXPECT_FALSE(util.getConvertedPngBase64WithImage(pic, 8.0, 8.0, 128, 0, 0, 8, nullptr, nullptr));
}

}  // namespace
