// Pictures to LD, LCR and LCL blocks: layouts, the pixel test, sizes, result
// codes, and the LZMA-alone stream decoded by liblzma and by xz.
#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestPictures.h"
#include "tarn/labelgraphics/CLabelImage.h"
#include "tarn/labelgraphics/Compression.h"
#include "tarn/labelgraphics/ImageBlock.h"

using namespace tarn::labelgraphics;
using Bytes = std::vector<uint8_t>;

namespace {

// Copies the queued bytes out, so the result stays valid after the queue is gone.
Bytes bytesOf(const CKVLQueue& q) { return Bytes(q.data, q.data + q.length); }

// block is replaced whatever the result code, so an empty block after a failure means that nothing
// was put into the queue.
int32_t fromMemory(const Bytes& picture, const ImageRequest& r, Bytes& block) {
  CKVLData q;
  const int32_t rc = buildImageBlockFromMemory(picture.data(), static_cast<uint32_t>(picture.size()), r, q);
  block = bytesOf(q);
  return rc;
}

Bytes blockOf(const Bytes& picture, ImageRequest r) {
  Bytes block;
  EXPECT_EQ(fromMemory(picture, r, block), TARN_RESULT_SUCCESS);
  return block;
}

// Leaves the origin at the defaults of ImageRequest; tests that need another set x and y
// afterwards. As used here, width -2 keeps the picture's own width, and compression 0, 1 and 2
// choose LD, LCR and LCL.
ImageRequest request(int32_t width, int32_t threshold, int32_t method, int32_t compression) {
  ImageRequest r;
  r.width = width;
  r.threshold = threshold;
  r.method = method;
  r.compression = compression;
  return r;
}

// liblzma as the independent decoder of an LZMA-alone stream.
Bytes lzmaDecode(const uint8_t* data, size_t n) {
  lzma_stream s = LZMA_STREAM_INIT;
  // UINT64_MAX lifts the memory limit, so a refusal has to come from the stream itself.
  EXPECT_EQ(lzma_alone_decoder(&s, UINT64_MAX), LZMA_OK);
  Bytes out(1 << 20);
  Bytes result;
  s.next_in = data;
  s.avail_in = n;
  lzma_ret rc;
  // All input is supplied up front, hence LZMA_FINISH from the first call. Each round hands over
  // up to 1 MiB and reuses the buffer; anything but LZMA_OK, be it the end or an error, leaves the
  // loop.
  do {
    s.next_out = out.data();
    s.avail_out = out.size();
    rc = lzma_code(&s, LZMA_FINISH);
    result.insert(result.end(), out.data(), s.next_out);
  } while (rc == LZMA_OK);
  EXPECT_EQ(rc, LZMA_STREAM_END);
  lzma_end(&s);
  return result;
}

TEST(LDBlock, OneBlackPixel) {
  const Bytes block = blockOf(testpic::pgm(1, 1, {0}), request(-2, 128, -2, 0));
  EXPECT_EQ(block, (Bytes{0x4C, 0x44, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x00}));
}

TEST(LDBlock, RowsArePaddedToWholeBytes) {
  // 10 x 2: columns 0, 8 and 9 black. Bits 5..0 of every second byte stay 0.
  Bytes px(20, 255);
  // Column 0 is the top bit of the first byte, 0x80. Columns 8 and 9 are the top two bits of the
  // second, 0xC0.
  for (int y = 0; y < 2; ++y) px[y * 10] = px[y * 10 + 8] = px[y * 10 + 9] = 0;
  ImageRequest r = request(-2, 128, -2, 0);
  r.x = 0x1234;
  // 70000 is 0x11170; the low 16 bits are 0x1170, stored low byte first as 70 11.
  r.y = 70000;  // low 16 bits
  const Bytes block = blockOf(testpic::pgm(10, 2, px), r);
  // The width field counts bytes per row, not pixels: 10 pixels need 2 bytes. The height field
  // counts rows.
  EXPECT_EQ(block, (Bytes{'L', 'D', 0x34, 0x12, 0x70, 0x11, 2, 0, 2, 0, 0x80, 0xC0, 0x80, 0xC0}));
}

TEST(Blocks, NegativeOriginBecomesZero) {
  const Bytes pic = testpic::pgm(2, 1, {0, 0});
  for (int c = 0; c <= 2; ++c) {
    ImageRequest r = request(-2, 128, -2, c);
    r.x = -5;
    r.y = -1;
    const Bytes b = blockOf(pic, r);
    // The origin follows the two letters of LD, but comes at offset 4 in the other two blocks,
    // whose three letters are followed by a zero byte.
    const size_t at = c == 0 ? 2 : 4;
    ASSERT_GT(b.size(), at + 4);
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 4), (Bytes{0, 0, 0, 0})) << c;
  }
}

TEST(LCRBlock, HeaderAndRuns) {
  // 16 x 3: row 0 black, rows 1 and 2 white -> raster FF FF 00 00 00 00.
  Bytes px(48, 255);
  for (int x = 0; x < 16; ++x) px[x] = 0;
  const Bytes b = blockOf(testpic::pgm(16, 3, px), request(-2, 128, -2, 1));
  // After the 12-byte header, the runs go on across row ends: the two white rows form one run of
  // four zero bytes, not two runs of two.
  EXPECT_EQ(b, (Bytes{'L', 'C', 'R', 0, 0, 0, 0, 0, 2, 0, 3, 0, 0xFF, 2, 0x00, 4}));
}

TEST(RunLengthCode, Vectors) {
  struct Case {
    const char* name;
    Bytes in, out;
  };
  Bytes ff256(256, 0xFF);
  // Only 0x00 and 0xFF are followed by a count; other bytes are copied as they are, even when
  // repeated. A count stops at 255, so 300 zeros become 255 and 45 (0x2D), and a lone 0x00 or 0xFF
  // grows to two bytes.
  const Case cases[] = {
      {"mixed", {0, 0, 0, 0x12, 0xFF}, {0, 3, 0x12, 0xFF, 1}},
      {"300 zeros", Bytes(300, 0), {0, 0xFF, 0, 0x2D}},
      {"255 FF", Bytes(255, 0xFF), {0xFF, 0xFF}},
      {"256 FF", ff256, {0xFF, 0xFF, 0xFF, 1}},
      {"alternating", {0, 0xFF, 0, 0xFF}, {0, 1, 0xFF, 1, 0, 1, 0xFF, 1}},
      {"other bytes", {1, 1, 0xFE}, {1, 1, 0xFE}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    CKVLQueue q(4);
    encodeRle(c.in.data(), static_cast<uint32_t>(c.in.size()), q);
    EXPECT_EQ(bytesOf(q), c.out) << c.name;
  }
}

TEST(LCLBlock, LayoutAndStreamDecodeBack) {
  Bytes px(40 * 30);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37);
  const Bytes pic = testpic::pgm(40, 30, px);
  const Bytes raw = blockOf(pic, request(-2, 128, -2, 0));
  const Bytes lcl = blockOf(pic, request(-2, 128, -2, 2));
  // The uncompressed LD block carries the same raster behind its 10-byte header, so it serves as
  // the reference for the compressed one.
  const Bytes raster(raw.begin() + 10, raw.end());
  ASSERT_EQ(raster.size(), 5u * 30);

  // 15 bytes are the 12-byte block header and a 3-byte stream length; 13 are the LZMA-alone header
  // at the start of the stream.
  ASSERT_GT(lcl.size(), 15u + 13u);
  EXPECT_EQ(Bytes(lcl.begin(), lcl.begin() + 12), (Bytes{'L', 'C', 'L', 0, 0, 0, 0, 0, 5, 0, 30, 0}));
  // The stream length takes three bytes, lowest first, and doesn't count itself or the header
  // before it.
  const size_t n = lcl[12] | lcl[13] << 8 | lcl[14] << 16;
  EXPECT_EQ(n, lcl.size() - 15);
  const Bytes stream(lcl.begin() + 15, lcl.end());
  // After the properties byte come the dictionary size, 0x00100000 or 1 MiB, and the unpacked size
  // in eight bytes. Both are low byte first, and 150 is 5 bytes by 30 rows.
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 13), (Bytes{0x5D, 0, 0, 0x10, 0, 150, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(lzmaDecode(stream.data(), stream.size()), raster);

  // And with xz's own command-line decoder.
  char path[] = "/tmp/tarn-lcl-XXXXXX";
  // mkstemp writes the chosen name over the X's, so path has to be a writable array and holds the
  // real name from here on.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  close(fd);
  const std::string cmd = std::string("xz --format=lzma -dc ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  Bytes decoded;
  int ch;
  while ((ch = fgetc(p)) != EOF) decoded.push_back(static_cast<uint8_t>(ch));
  // pclose waits for xz and gives its exit status, so zero means that the stream was accepted and
  // not merely that some bytes came out.
  EXPECT_EQ(pclose(p), 0);
  unlink(path);
  EXPECT_EQ(decoded, raster);
}

TEST(LzmaAlone, EmptyAndLargeInputs) {
  std::vector<uint8_t> out;
  ASSERT_EQ(kvlSimpleCompress(nullptr, 0, out), 0);
  ASSERT_GT(out.size(), 13u);  // header and the end marker
  EXPECT_EQ(out[0], 0x5D);
  EXPECT_TRUE(lzmaDecode(out.data(), out.size()).empty());
  // 3 MiB exceed both the 1 MiB dictionary and the decoder's 1 MiB output buffer, so matches can't
  // reach back over the whole input and lzmaDecode has to loop.
  Bytes big(3 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * i) >> 7);
  ASSERT_EQ(kvlSimpleCompress(big.data(), big.size(), out), 0);
  // The unpacked size starts at byte 5 of the stream header. 3 << 20 is 0x300000, which fits the
  // three bytes read here.
  EXPECT_EQ(out[5] | out[6] << 8 | out[7] << 16, 3 << 20);
  EXPECT_EQ(lzmaDecode(out.data(), out.size()), big);
}

TEST(LCLBlock, FailedCompressionAddsNothing) {
  // A compressor reports success with 0, so 2 stands for a failure. The replacement is shared by
  // the whole process and must be taken out again before another test compresses.
  setBlockCompressorForTesting([](const uint8_t*, size_t, std::vector<uint8_t>&) { return 2; });
  Bytes block{1, 2, 3};
  EXPECT_EQ(fromMemory(testpic::pgm(1, 1, {0}), request(-2, 128, -2, 2), block), TARN_RESULT_FAILURE);
  setBlockCompressorForTesting(nullptr);
  EXPECT_TRUE(block.empty());
}

TEST(PixelTest, Thresholds) {
  // Levels 0, 128, 254, 255: threshold 0 prints nothing, 255 all but white,
  // 128 the levels below it.
  const Bytes pic = testpic::pgm(4, 1, {0, 128, 254, 255});
  // Index 10 is the first raster byte after the LD header; the four pixels are its top four bits.
  EXPECT_EQ(blockOf(pic, request(-2, 0, -2, 0)).at(10), 0x00);
  // A level prints when it is below the threshold. 0, 128 and 254 are below 255 and give 1110
  // 0000; at 128 the level 128 itself no longer prints.
  EXPECT_EQ(blockOf(pic, request(-2, 255, -2, 0)).at(10), 0xE0);
  EXPECT_EQ(blockOf(pic, request(-2, 128, -2, 0)).at(10), 0x80);
  // Only the low byte of the threshold counts: 0x180 is 128.
  EXPECT_EQ(blockOf(pic, request(-2, 0x180, -2, 0)).at(10), 0x80);
}

TEST(PixelTest, AlphaScalesAndTransparentNeverPrints) {
  CLabelImageFacade img;
  img.image = std::make_unique<tarn::imaging::Bitmap>();
  // Black transparent, black half-transparent, white half-transparent,
  // white opaque, red opaque.
  const uint8_t rgb[] = {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0};
  const uint8_t alpha[] = {0, 128, 128, 255, 255};
  ASSERT_TRUE(img.image->CreateRgb(5, 1, rgb));
  ASSERT_TRUE(img.image->SetAlpha(alpha));
  // The façade keeps its size apart from the bitmap. Since the picture isn't loaded through it
  // here, both fields have to be set by hand.
  img.width = 5;
  img.height = 1;
  // White at alpha 128 scales to 128: dark below 129, not below 128.
  const bool at255[] = {false, true, true, false, true};
  const bool at128[] = {false, true, false, false, true};
  // Opaque red prints even at threshold 1. Its grey level of 76, as the bitmap's reduction
  // computes it, would not be below 1, so the test can't rest on that grey; the zero green and
  // blue channels decide.
  const bool at1[] = {false, true, false, false, true};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(img.IsDarkPixel(x, 0, 255), at255[x]) << x;
    EXPECT_EQ(img.IsDarkPixel(x, 0, 128), at128[x]) << x;
    EXPECT_EQ(img.IsDarkPixel(x, 0, 1), at1[x]) << x;
  }
  EXPECT_TRUE(img.IsDarkPixel(2, 0, 129));
  EXPECT_FALSE(img.IsDarkPixel(5, 0, 255));  // outside
  uint8_t packed = 0;
  img.PackMonochrome(1, 255, &packed);
  EXPECT_EQ(packed, 0x68);  // 0 1 1 0 1

  // The transparent pixels of the fixture never print, whatever the method.
  const Bytes rgba = testpic::readFile(testpic::fixture("rgba.png"));
  for (int method : {-2, -1, 0, 1, 6}) {
    for (int threshold : {-1, 255}) {
      const Bytes b = blockOf(rgba, request(-2, threshold, method, 0));
      // A fixture row takes 5 bytes here, and the loop below steps through the raster with that
      // number.
      ASSERT_EQ(b.size(), 10u + 5u * testpic::kH);
      // The mask 0xF8 covers columns 0 to 4, which are fully transparent in the fixture. The rest
      // of the byte is left out, since later columns may print.
      for (int y = 0; y < testpic::kH; ++y)
        EXPECT_EQ(b[10 + y * 5] & 0xF8, 0) << method << "/" << threshold << " row " << y;
    }
  }
}

TEST(PixelTest, PackingAgreesWithThePixelTest) {
  // Every storage kind (dithered, grey, colour, with alpha) packs as the
  // pixel test decides, tail bits included.
  for (const char* file : {"grey.png", "rgb.png", "rgba.png"}) {
    const Bytes bytes = testpic::readFile(testpic::fixture(file));
    for (int method : {-2, 0}) {
      for (int t : {0, 1, 100, 255}) {
        CLabelImageFacade img;
        ASSERT_TRUE(img.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())));
        ASSERT_TRUE(img.Dither(-2, method, t));
        Bytes raster(static_cast<size_t>(img.bytesPerRow()) * img.height);
        img.PackMonochrome(img.height, static_cast<uint8_t>(t), raster.data());
        for (int y = 0; y < img.height; ++y)
          for (int x = 0; x < img.bytesPerRow() * 8; ++x) {
            // Bits run from the top down: column 10 is byte 1, mask 0x80 >> 2 = 0x20.
            const bool bit = raster[y * img.bytesPerRow() + x / 8] & (0x80 >> (x % 8));
            ASSERT_EQ(bit, img.IsDarkPixel(x, y, static_cast<uint8_t>(t)))
                << file << " method " << method << " t " << t << " at " << x << "," << y;
          }
      }
    }
  }
}

TEST(Sizes, WidthChoices) {
  const Bytes pic = testpic::pgm(200, 10, Bytes(2000, 0));
  // Reads back the width in bytes and the number of rows, both stored low byte first.
  auto header = [&](int32_t width) {
    const Bytes b = blockOf(pic, request(width, 128, -2, 0));
    return std::pair<int, int>(b.at(6) | b.at(7) << 8, b.at(8) | b.at(9) << 8);
  };
  EXPECT_EQ(header(-2), (std::pair{25, 10}));
  // 100 pixels need 12.5 bytes, rounded up to 13, and the height shrinks in proportion from 10 to
  // 5. Width 0 gives a valid block that is just the 10-byte header.
  EXPECT_EQ(header(100), (std::pair{13, 5}));
  EXPECT_EQ(header(0), (std::pair{0, 0}));
  EXPECT_EQ(blockOf(pic, request(0, 128, -2, 0)).size(), 10u);
  // 200 x 10 to width 400: 20 rows of 50 bytes; the picture is not enlarged
  // and what lies outside it stays white.
  const Bytes wide = blockOf(pic, request(400, 128, -2, 0));
  ASSERT_EQ(wide.size(), 10u + 50u * 20u);
  EXPECT_EQ(wide[6], 50);
  EXPECT_EQ(wide[8], 20);
  EXPECT_EQ(wide[10 + 50 * 9 + 24], 0xFF);  // row 9, pixels 192..199
  EXPECT_EQ(wide[10 + 50 * 9 + 25], 0x00);  // 200..207 lie outside
  EXPECT_EQ(wide[10 + 50 * 10], 0x00);      // row 10 lies outside
}

TEST(Results, CodesAndNothingAppended) {
  const Bytes pic = testpic::pgm(4, 4, Bytes(16, 0));
  Bytes block;
  // -3 lies below the special width -2 and is refused, even though the picture itself is good.
  EXPECT_EQ(fromMemory(pic, request(-3, 128, -2, 0), block), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(fromMemory({}, request(-2, 128, -2, 0), block), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(fromMemory({1, 2, 3}, request(-2, 128, -2, 0), block), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_TRUE(block.empty());
  // An unknown compression is no error: the call succeeds and adds nothing. Success alone
  // therefore doesn't promise a block.
  EXPECT_EQ(fromMemory(pic, request(-2, 128, -2, 3), block), TARN_RESULT_SUCCESS);
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(fromMemory(pic, request(-2, 128, -2, -1), block), TARN_RESULT_SUCCESS);
  EXPECT_TRUE(block.empty());
  // Rasters beyond the block's fields or 64 MiB are refused.
  EXPECT_EQ(fromMemory(pic, request(524281, 128, -2, 0), block), TARN_RESULT_INVALID_ARGUMENT);  // 65536 bytes per row
  // The height follows the width: 2 rows * 40000 / 1 = 80000, more than the 16-bit row field can
  // hold.
  EXPECT_EQ(fromMemory(testpic::pgm(1, 2, {0, 0}), request(40000, 128, -2, 0), block),
            TARN_RESULT_INVALID_ARGUMENT);                                                      // 80000 rows
  // 3750 * 30000 is 112,500,000 bytes, above the 67,108,864 of 64 MiB. The next case, 2500 * 20000
  // = 50,000,000, stays below.
  EXPECT_EQ(fromMemory(pic, request(30000, 128, -2, 0), block), TARN_RESULT_INVALID_ARGUMENT);  // 3750 x 30000
  EXPECT_EQ(fromMemory(pic, request(20000, 128, -2, 0), block), TARN_RESULT_SUCCESS);           // 2500 x 20000
  EXPECT_EQ(block.size(), 10u + 2500u * 20000u);

  // One queue serves all the failing calls, so its length of zero at the end shows that none of
  // them left anything behind.
  CKVLData q;
  EXPECT_EQ(buildImageBlockFromFile(u"", request(-2, 128, -2, 0), q), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(buildImageBlockFromFile(nullptr, request(-2, 128, -2, 0), q), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(buildImageBlockFromFile(u"/nonexistent/picture.png", request(-2, 128, -2, 0), q),
            TARN_RESULT_NOT_SUPPORTED);
  // A file that is no picture gets the same code as a missing one, unlike the bytes {1, 2, 3}
  // above, which give an invalid argument from memory.
  EXPECT_EQ(buildImageBlockFromFile(u"/etc/hostname", request(-2, 128, -2, 0), q), TARN_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(q.length, 0u);
}

TEST(Formats, SamePictureSameBlocks) {
  std::u16string dir;
  // Widens the fixture directory char by char, which is right for ASCII paths only.
  for (char c : testpic::fixture("")) dir += static_cast<char16_t>(c);
  const char16_t* files[] = {u"grey.png",     u"grey.bmp", u"grey.gif", u"grey.tif",
                             u"grey_lzw.tif", u"grey.pgm", u"grey.tga"};
  // The spelled-out tuple gives the list its element type; the bare braces after it rely on that.
  // Each setting is run over all the files.
  for (auto [width, threshold, method, compression] : {std::tuple{-2, 128, -2, 0},
                                                       {-2, -1, -1, 1},
                                                       {20, -1, 0, 2},
                                                       {-2, 200, 3, 0},
                                                       {30, 100, 7, 1},
                                                       {-2, -1, -2, 2}}) {
    // Starts empty for each setting, so the first file sets the reference and the others must
    // match it byte for byte. The JPEG is not in the list because its levels may differ from the
    // formula.
    Bytes first;
    for (const char16_t* f : files) {
      CKVLData q;
      ImageRequest r = request(width, threshold, method, compression);
      ASSERT_EQ(buildImageBlockFromFile((dir + f).c_str(), r, q), TARN_RESULT_SUCCESS);
      if (first.empty()) {
        first = bytesOf(q);
      } else {
        EXPECT_EQ(bytesOf(q), first) << "method " << method << " threshold " << threshold;
      }
    }
  }
}

TEST(Formats, ColourFilesAgree) {
  std::u16string dir;
  for (char c : testpic::fixture("")) dir += static_cast<char16_t>(c);
  for (auto [threshold, method] : {std::pair{150, -2}, {-1, -1}, {-1, 4}}) {
    Bytes first;
    // opaque_rgba.png belongs here because its alpha plane is dropped on loading, after which it
    // has to print like the plain colour files.
    for (const char16_t* f : {u"rgb.png", u"rgb.bmp", u"rgb.tif", u"rgb.ppm", u"opaque_rgba.png"}) {
      CKVLData q;
      ASSERT_EQ(buildImageBlockFromFile((dir + f).c_str(), request(-2, threshold, method, 1), q), TARN_RESULT_SUCCESS);
      if (first.empty()) first = bytesOf(q);
      EXPECT_EQ(bytesOf(q), first);
    }
  }
}

}  // namespace
