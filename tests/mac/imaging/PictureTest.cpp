// The picture layer: decoding through the shared decoders, the orientation
// tag, premultiplied alpha, the nearest-neighbour sampler and the limits.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FifoWithoutWriter.h"
#include "Picture.h"
#include "SparseFile.h"
#include "TestPictures.h"
#include "tarn/picture/Decode.h"

using tarn::platform::Picture;

namespace {

std::vector<uint8_t> redOf(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < rgba.size(); i += 4) out.push_back(rgba[i]);
  return out;
}

// Every file holds the same upright 2 x 3 picture, stored turned or mirrored
// as its tag says; drawn, each stands upright again.
TEST(PictureTest, EveryOrientationTagDrawsUpright) {
  const std::vector<int> upright = {0, 50, 100, 150, 200, 250};
  for (int tag = 1; tag <= 8; ++tag) {
    SCOPED_TRACE(tag);
    const auto pic = Picture::fromFile(testpic::fixture("tag" + std::to_string(tag) + ".jpg"));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->orientation(), tag);
    EXPECT_EQ(pic->width(), 2);
    EXPECT_EQ(pic->height(), 3);
    const auto drawn = pic->draw(2, 3);
    ASSERT_TRUE(drawn);
    const auto red = redOf(*drawn);
    for (size_t i = 0; i < upright.size(); ++i) EXPECT_NEAR(red[i], upright[i], 4) << i;
    // Doubled, each pixel becomes a 2 x 2 block.
    const auto big = redOf(*pic->draw(4, 6));
    EXPECT_NEAR(big[5 * 4 + 3], 250, 4);
    EXPECT_NEAR(big[2 * 4 + 1], 100, 4);
    EXPECT_NEAR(big[3 * 4 + 2], 150, 4);
  }
}

TEST(PictureTest, ExifOrientationReader) {
  auto exif = [](bool little, uint16_t type, uint32_t count, uint16_t value) {
    std::vector<uint8_t> d = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](uint16_t v) {
      little ? d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8)}) : d.insert(d.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    auto u32 = [&](uint32_t v) { little ? (u16(v & 0xFFFF), u16(v >> 16)) : (u16(v >> 16), u16(v & 0xFFFF)); };
    d.push_back(little ? 'I' : 'M');
    d.push_back(little ? 'I' : 'M');
    u16(42);
    u32(8);
    u16(2);                                         // entries
    u16(0x0100), u16(3), u32(1), u16(640), u16(0);  // another tag first
    u16(0x0112), u16(type), u32(count), u16(value), u16(0);
    return d;
  };
  EXPECT_EQ(tarn::picture::exifOrientation(exif(true, 3, 1, 6).data(), exif(true, 3, 1, 6).size()), 6);
  const auto big = exif(false, 3, 1, 8);
  EXPECT_EQ(tarn::picture::exifOrientation(big.data(), big.size()), 8);
  const auto outOfRange = exif(true, 3, 1, 9);
  EXPECT_EQ(tarn::picture::exifOrientation(outOfRange.data(), outOfRange.size()), 1);
  const auto wrongType = exif(true, 4, 1, 6);
  EXPECT_EQ(tarn::picture::exifOrientation(wrongType.data(), wrongType.size()), 1);
  // Cut anywhere inside the entry: no read past the block.
  const auto whole = exif(true, 3, 1, 6);
  for (size_t n = 0; n + 4 < whole.size(); ++n) {
    EXPECT_EQ(tarn::picture::exifOrientation(whole.data(), n), 1) << n;
  }
}

TEST(PictureTest, AlphaIsPremultiplied) {
  const auto pic = Picture::fromFile(testpic::fixture("half_alpha.png"));
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->rgba(), (std::vector<uint8_t>{128, 128, 128, 128, 0, 0, 0, 128}));
}

// Each bitmap pixel takes the source pixel under its centre.
TEST(PictureTest, NearestNeighbourSampler) {
  // 3 x 2 source, values 10 * (row * 3 + column + 1).
  const auto pic = testpic::grey(3, 2, {10, 20, 30, 40, 50, 60});
  const auto up = redOf(*pic->draw(5, 3));
  EXPECT_EQ(up, (std::vector<uint8_t>{10, 10, 20, 30, 30,  //
                                      40, 40, 50, 60, 60,  //
                                      40, 40, 50, 60, 60}));
  const auto five = testpic::grey(5, 1, {1, 2, 3, 4, 5});
  EXPECT_EQ(redOf(*five->draw(2, 1)), (std::vector<uint8_t>{2, 4}));
  EXPECT_EQ(redOf(*five->draw(3, 2)), (std::vector<uint8_t>{1, 3, 5, 1, 3, 5}));
  EXPECT_TRUE(pic->draw(0, 3)->empty());
}

// Picture files of both families: what is no regular file gives no picture
// at once, a pipe without a writer included.
TEST(PictureTest, FilesThatAreNoRegularFileGiveNothingAtOnce) {
  FifoWithoutWriter fifo(::testing::TempDir() + "tarn_picture_fifo");
  ASSERT_TRUE(fifo.made());
  EXPECT_TRUE(fifo.returnsWithin([&] {
    EXPECT_FALSE(tarn::picture::decodeFile(fifo.path()));
    EXPECT_FALSE(Picture::fromFile(fifo.path()));
  })) << "waited for a writer";
  for (const std::string& path : {std::string("/dev/zero"), ::testing::TempDir()}) {
    EXPECT_FALSE(tarn::picture::decodeFile(path)) << path;
  }
  ASSERT_TRUE(tarn::picture::decodeFile(testpic::fixture("half_alpha.png")));
}

// Files that only start like a picture, a hole of 1 GiB after their first
// bytes: refused from what they hold, the hole never read.
TEST(PictureTest, SparseFilesAreRefusedWithoutReadingTheHole) {
  const auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  const auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const std::string png = "\x89PNG\r\n\x1a\n";
  // 8193 x 8193: each side allowed, the pixels over the limit.
  const std::string pngHeader =
      png + be32(13) + "IHDR" + be32(8193) + be32(8193) + std::string("\x08\x00\x00\x00\x00", 5);
  const std::string bmpHeader = "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(8193) + le32(8193) +
                                std::string("\x01\x00\x18\x00", 4) + le32(0);
  const struct {
    const char* what;
    std::string head;
  } cases[] = {
      {"PNG signature", png},
      {"PNG header over the limit", pngHeader},
      {"BMP signature", "BM"},
      {"BMP header over the limit", bmpHeader},
      {"GIF signature", "GIF89a"},
      {"TIFF signature", std::string("II*\0", 4)},
      {"PNM header over the limit", "P6\n8193 8193\n255\n"},
  };
  for (const auto& c : cases) {
    SparseFile file(::testing::TempDir() + "tarn_picture_hole", c.head, tarn::picture::kMaxFileSize);
    ASSERT_TRUE(file.made()) << c.what;
    const uint64_t before = bytesReadSoFar();
    EXPECT_FALSE(tarn::picture::decodeFile(file.path())) << c.what;
    EXPECT_FALSE(Picture::fromFile(file.path())) << c.what;
    EXPECT_LT(bytesReadSoFar() - before, kLittleRead) << c.what;
  }
}

TEST(PictureTest, DecodingAndDrawingAreBounded) {
  EXPECT_FALSE(Picture::fromFile(testpic::fixture("too_wide.png")));
  EXPECT_FALSE(Picture::fromFile(testpic::fixture("too_many.png")));
  EXPECT_FALSE(Picture::fromFile(testpic::fixture("no-such-file.png")));
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
  EXPECT_FALSE(Picture::fromData(junk));
  const auto pic = testpic::grey(1, 1, {0});
  EXPECT_FALSE(pic->draw(65536, 1));
  EXPECT_FALSE(pic->draw(8193, 8193));
  EXPECT_TRUE(pic->draw(65535, 1));
  EXPECT_FALSE(Picture::fromRgba(std::vector<uint8_t>(7), 1, 2));
}

}  // namespace
