/*
 * Checks the bytes a receipt builder emits for pictures, NV graphics and NV bit images, and the
 * parser for a printer's list of NV key codes. Small black pictures are compared with literal
 * frames, while patterned ones go through the builder and back through a stream reader, so the
 * expected raster comes from the pattern and not from the encoder. Tables handed to runBuilderRows
 * pair a model and a call with bytes or an error text, and also fix which check wins when two
 * arguments are bad.
 */
#include <gtest/gtest.h>
#include <lz4.h>

#include "KvlCompressUtil.h"
#include "KvlImageUtil.h"
#include "Picture.h"
#include "PictureFixtures.h"
#include "ReceiptFixtures.h"
#include "ReceiptStreamReader.h"

namespace tarn::testing {
namespace {

using platform::PictureRef;

// Sets two columns of every five, moving along from row to row: row 0 has columns 0 and 3 set, row
// 1 has 1 and 4. A period of five does not match the eight dots of a byte, so swapped bytes or
// shifted rows tend to show.
bool pattern(uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 5 < 2 || x == y; }

// Returns the bytes for one picture. The check is an EXPECT because ASSERT macros need a function
// returning void, so after a refusal the caller compares whatever the buffer holds. The false
// given to the constructor leaves out the security code that a default-built builder adds after an
// image.
Bytes imageBytes(int64_t compressType, const PictureRef& pic, double w, double h, uint64_t split) {
  KvlCommandPOS builder(thermalModel(), 0, false);
  EXPECT_TRUE(builder.addImage(pic, w, h, 128, 0, split, compressType, 0)) << builder.lastErrorMsg().value_or("");
  return builder.getBuffer();
}

// With 8 dots by 2 lines and a split of 2, the picture is one strip of two 0xFF bytes. Types 0 and
// 1 are compared literally. Types 2 and 3 carry compressed data whose exact bytes are not fixed
// here, so header, length and trailer are checked and the rest is decompressed.
TEST(ReceiptImage, BlackStripInEveryFrame) {
  const auto pic = black(8, 2);
  EXPECT_EQ(imageBytes(0, pic, 8, 2, 2), (Bytes{0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF}));
  // Here the width field counts dots, 8, where type 0 counts bytes. The two equal raster bytes
  // become the pair FF 02, value then count, and a five-byte trailer closes the frame.
  EXPECT_EQ(imageBytes(1, pic, 8, 2, 2),
            (Bytes{0x08, 0x43, 0x52, 0, 0, 0, 0, 0, 0x08, 0x00, 0x02, 0x00, 0xFF, 0x02, 0x08, 0x43, 0x52, 0xFF, 0x00}));

  const Bytes lzma = imageBytes(2, pic, 8, 2, 2);
  ASSERT_GT(lzma.size(), 8u + 13u + 4u);
  EXPECT_EQ(Bytes(lzma.begin(), lzma.begin() + 5), (Bytes{0x08, 0x43, 0x4C, 0x00, 0x00}));
  // Three-byte length, low byte first. The assertion after it ties the length to the frame size,
  // which keeps the iterators that cut out the stream inside the buffer.
  const size_t len = lzma[5] | (lzma[6] << 8) | (lzma[7] << 16);
  ASSERT_EQ(lzma.size(), 8 + len + 4);
  const Bytes stream(lzma.begin() + 8, lzma.begin() + 8 + len);
  // The header of the legacy .lzma format: a properties byte, the dictionary size 0x00100000 (1
  // MiB) low byte first, and an eight-byte uncompressed size of 10.
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 13), (Bytes{0x5D, 0x00, 0x00, 0x10, 0x00, 10, 0, 0, 0, 0, 0, 0, 0}));
  // The ten bytes are the whole plain strip with its own 8-byte header, not just the 2 raster
  // bytes, so type 2 wraps what type 0 sends.
  EXPECT_EQ(xzDecodeAlone(stream), (Bytes{0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(lzma.end() - 4, lzma.end()), (Bytes{0x08, 0x43, 0x4C, 0xFF}));

  const Bytes lz4 = imageBytes(3, pic, 8, 2, 2);
  ASSERT_GT(lz4.size(), 10u);
  EXPECT_EQ(Bytes(lz4.begin(), lz4.begin() + 5), (Bytes{0x1D, 0x28, 0x7D, 0xFC, 0x01}));
  // Compressed size, high byte first, unlike the LZMA length. The field after it holds the
  // unpacked size, 10: two lines of 1 raster byte plus 4 record bytes.
  const unsigned c = (lz4[5] << 8) | lz4[6];
  EXPECT_EQ((Bytes{lz4[7], lz4[8]}), (Bytes{0x00, 0x0A}));
  ASSERT_EQ(lz4.size(), 9 + c + 1);
  Bytes records(10);
  ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(lz4.data() + 9), reinterpret_cast<char*>(records.data()),
                                static_cast<int>(c), 10),
            10);
  EXPECT_EQ(records, (Bytes{0x16, 0x01, 0xFF, 0x15, 0x01, 0x16, 0x01, 0xFF, 0x15, 0x01}));
  // A CRC over the whole frame including its own CRC byte comes out 0.
  EXPECT_EQ(KvlCompressUtil::crc8(lz4.data(), lz4.size()), 0);
}

// Whole receipts in every frame type, read back by the independent reader.
TEST(ReceiptImage, ReceiptsReadBackToThePicture) {
  ScopedFixedSecurityCode code;
  // 20 dots need 3 bytes a line, 5 dots leave spare bits in a single byte, 500 need 63 bytes, and
  // 64 fill 8 bytes exactly. The first three splits leave a short last strip; 100 is taller than
  // its picture, which gives one strip of 9 lines.
  struct Case {
    uint32_t w, h;
    uint64_t split;
  } cases[] = {{20, 13, 4}, {5, 5, 2}, {500, 3, 2}, {64, 9, 100}};
  for (const auto& c : cases) {
    const auto pic = picture(c.w, c.h, pattern);
    const Bytes want = rowRaster(c.w, c.h, pattern);
    for (int64_t type : {0, 1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " split " << c.split << " type " << type);
      KvlCommandPOS builder(thermalModel());
      // The same picture goes in twice through one builder, so state left behind by the first
      // image would show in the second.
      ASSERT_TRUE(builder.addImage(pic, double(c.w), double(c.h), 128, 0, c.split, type, 0));
      ASSERT_TRUE(builder.addImage(pic, double(c.w), double(c.h), 128, 0, c.split, type, 0));
      const Bytes out = builder.getBuffer();
      ReceiptStreamReader reader(out);
      ASSERT_TRUE(reader.readAll());
      EXPECT_EQ(reader.securityCodes, 2);
      const size_t perImage = (c.h + c.split - 1) / c.split;
      ASSERT_EQ(reader.strips.size(), 2 * perImage);
      for (size_t i = 0; i < reader.strips.size(); ++i) {
        const auto& st = reader.strips[i];
        EXPECT_EQ(st.kind, type);
        EXPECT_EQ(st.bytesPerLine, (c.w + 7) / 8);
        // Strips of both images lie in one list, so the remainder gives the position within an
        // image. For 13 lines split by 4, positions 0 to 2 have 4 lines and position 3 has 13 - 3
        // * 4 = 1.
        const size_t k = i % perImage;
        EXPECT_EQ(st.lines, k + 1 < perImage ? c.split : c.h - k * c.split);
      }
      Bytes twice = want;
      twice.insert(twice.end(), want.begin(), want.end());
      EXPECT_EQ(reader.picture(), twice);
    }
  }
}

// The width goes out as padded bytes turned back into dots: 500 dots need 63 bytes, and 63 * 8 =
// 504 = 0x01F8, low byte first at offsets 8 and 9.
TEST(ReceiptImage, RunLengthWidthFieldIsWholeBytes) {
  const Bytes out = imageBytes(1, black(500, 1), 500, 1, 1);
  ASSERT_GT(out.size(), 12u);
  EXPECT_EQ((Bytes{out[8], out[9]}), (Bytes{0xF8, 0x01}));  // 504 dots
}

// On an impact model the split and the compress type have no effect on the output. The expected
// bands come from KvlImageUtil with the same arguments, so the test fixes what the builder does
// with the bands, not how a band is made. The builder uses its defaults, hence the security code S
// at the end.
TEST(ReceiptImage, ImpactModelsGetBandsWhateverTheCompression) {
  ScopedFixedSecurityCode code;
  const auto pic = picture(30, 17, pattern);
  const auto bands = KvlImageUtil().getDotPrintImageData(pic, 30.0, 17.0, 128, 0, 0);
  ASSERT_TRUE(bands);
  for (int64_t type : {0, 3}) {
    KvlCommandPOS builder(impactModel());
    ASSERT_TRUE(builder.addImage(pic, 30.0, 17.0, 128, 0, 4, type, 0));
    Bytes want = *bands;
    want.push_back('S');
    EXPECT_EQ(builder.getBuffer(), want);
  }
}

// Type 3 is asked for, yet in page mode the output is the uncompressed strip that type 0 gives for
// this picture.
TEST(ReceiptImage, PageModeSendsPlainStrips) {
  KvlCommandPOS builder(thermalModel(), 0, false);
  builder.setInPageMode(true);
  ASSERT_TRUE(builder.addImage(black(8, 2), 8.0, 2.0, 128, 0, 2, 3, 0));
  EXPECT_EQ(builder.getBuffer(), (Bytes{0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF}));
}

// The last two columns are the expected bytes and error text, with nullptr where no error is
// expected. Height 0 and compress type 7 are of that kind with empty output: nothing is sent and
// no error is reported. Other rows fix the order of checks: the split before the picture, the
// picture before the LZ4 width limit.
TEST(ReceiptImage, WidthFormAndRefusals) {
  const auto pic = black(8, 4);
  // An LZ4 record counts its bytes in one byte, and 2048 dots are 256 bytes, past 2040 / 8 = 255.
  // The unpacked size has 16 bits, and 1000 lines of 576 / 8 + 4 = 76 bytes make 76000, past
  // 65535. In the width form the height follows the aspect, so 8 x 4 at width 16 becomes 16 x 8: 2
  // bytes on each of 8 lines.
  runBuilderRows({
      {"width form keeps the aspect", thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, int64_t{16}, 128, 0, 8, 0, 0); },
       Bytes{0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       nullptr},
      {"height 0 sends no strip", thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, 8.0, 0.0, 128, 0, 2, 3, 0); }, Bytes{}, nullptr},
      {"unknown compress type", thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, 8.0, 2.0, 128, 0, 2, 7, 0); }, Bytes{}, nullptr},
      {"split 0",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, 8.0, 2.0, 128, 0, 0, 0, 0); },
       {},
       "splitHeight is less than 1"},
      {"split 0 on impact",
       impactModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, 8.0, 2.0, 128, 0, 0, 0, 0); },
       {},
       "splitHeight is less than 1"},
      {"negative width, unknown model",
       unknownModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, int64_t{-1}, 128, 0, 2, 0, 0); },
       {},
       "Unknown model."},
      {"no picture",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(nullptr, 8.0, 2.0, 128, 0, 2, 0, 0); },
       {},
       "Image Process Error"},
      {"no picture, width form",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(nullptr, int64_t{8}, 128, 0, 2, 0, 0); },
       {},
       "Image Process Error"},
      {"no picture, width form, split 0: the split is checked first",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(nullptr, int64_t{8}, 128, 0, 0, 0, 0); },
       {},
       "splitHeight is less than 1"},
      {"unknown dither type",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, 8.0, 2.0, 128, 0, 2, 1, 99); },
       {},
       "Image Process Error"},
      {"LZ4 record count past a byte",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, 2048.0, 1.0, 128, 0, 1, 3, 0); },
       {},
       "width is over 2040 dots for LZ4"},
      {"LZ4, no picture",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(nullptr, 8.0, 2.0, 128, 0, 2, 3, 0); },
       {},
       "Image Process Error"},
      {"LZ4, unknown dither type",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, 8.0, 2.0, 128, 0, 2, 3, 99); },
       {},
       "Image Process Error"},
      {"LZ4, no picture and too wide: the picture is checked first",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(nullptr, 2048.0, 1.0, 128, 0, 1, 3, 0); },
       {},
       "Image Process Error"},
      {"LZ4 R past 16 bits",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, 576.0, 1000.0, 128, 0, 1000, 3, 0); },
       {},
       "splitHeight x (width / 8 + 4) is over 65535 for LZ4"},
      {"width past 16 bits",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addImage(pic, 70000.0, 1.0, 128, 0, 1, 0, 0); },
       {},
       "Image Process Error"},
  });
}

TEST(ReceiptImage, NegativeWidthPrintsAtTheModelWidth) {
  KvlCommandPOS builder(thermalModel(), 0, false);
  const uint64_t maxWidth = builder.getDevice().maxWidth();
  ASSERT_GT(maxWidth, 0u);
  // The height scales with the width, so on a 576-dot model, for example, this picture would
  // become 576 x 72. The split must exceed that height, or the line field of the first strip would
  // hold the split instead.
  ASSERT_TRUE(builder.addImage(black(8, 1), int64_t{-1}, 128, 0, 1000, 0, 0));
  const Bytes out = builder.getBuffer();
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(out[4] | (out[5] << 8), (maxWidth + 7) / 8);
  EXPECT_EQ(out[6] | (out[7] << 8), maxWidth / 8);  // an 8 x 1 picture scaled up
}

// Builds records of the shape the LZ4 frame carries: 16, a count, margin zeros, raster bytes, 15
// 01. The count covers margin and raster together: 17 dots of margin are 2 whole bytes and 12 dots
// of width take 2 more, which makes 4.
TEST(ReceiptImage, LineRecords) {
  const Bytes raster{1, 2, 3, 4};
  EXPECT_EQ(KvlCommandPOS::originalBmpToPrintByte(raster, 0, 0, 0, 12, 2),
            (Bytes{0x16, 2, 1, 2, 0x15, 1, 0x16, 2, 3, 4, 0x15, 1}));
  // Other alignments put the margin, in whole bytes, before each line.
  EXPECT_EQ(KvlCommandPOS::originalBmpToPrintByte(raster, 1, 17, 0, 12, 1), (Bytes{0x16, 4, 0, 0, 1, 2, 0x15, 1}));
  // The left margin counts only beside an alignment, in whole bytes rounded
  // toward zero: -7 to -1 dots are no margin, -8 is one that cannot be.
  const Bytes unmargined{0x16, 2, 1, 2, 0x15, 1};
  EXPECT_EQ(KvlCommandPOS::originalBmpToPrintByte(raster, 0, -16, 0, 12, 1), unmargined);
  EXPECT_EQ(KvlCommandPOS::originalBmpToPrintByte(raster, 2, -7, 0, 12, 1), unmargined);
  EXPECT_FALSE(KvlCommandPOS::originalBmpToPrintByte(raster, 2, -8, 0, 12, 1));
  EXPECT_FALSE(KvlCommandPOS::originalBmpToPrintByte(raster, 0, 0, 0, 12, 3));  // too short
  EXPECT_FALSE(KvlCommandPOS::originalBmpToPrintByte(Bytes(256), 0, 0, 0, 2048, 1));
  // Widths from one byte to the most a count byte holds, the usual paper
  // widths (48, 72, 104 bytes) among them, with and without a margin,
  // against records made byte by byte.
  for (int32_t bytes : {1, 15, 16, 17, 48, 63, 64, 65, 72, 80, 104, 253}) {
    // A margin of 16 dots adds 2 bytes, so the longest case, 253 + 2, fills the count byte exactly
    // at 255.
    for (int32_t left : {0, 16}) {
      Bytes lines(static_cast<size_t>(bytes) * 3);
      for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<uint8_t>(i * 7 + 1);
      const size_t margin = static_cast<size_t>(left) / 8;
      Bytes want;
      for (size_t r = 0; r < 3; ++r) {
        want.push_back(0x16);
        want.push_back(static_cast<uint8_t>(margin + static_cast<size_t>(bytes)));
        want.insert(want.end(), margin, 0);
        const uint8_t* line = lines.data() + r * static_cast<size_t>(bytes);
        for (int32_t i = 0; i < bytes; ++i) want.push_back(line[i]);
        want.push_back(0x15);
        want.push_back(0x01);
      }
      EXPECT_EQ(KvlCommandPOS::originalBmpToPrintByte(lines, left ? 1 : 0, left, 0, bytes * 8, 3), want)
          << bytes << " bytes, margin " << left;
    }
  }
}

// The builder's log: each LZ4 strip's check, and "call" alone for the
// operations without arguments.
TEST(ReceiptImage, LogLines) {
  // The switch is static and outlives the builder, so it is turned off again below. The checks up
  // to there are EXPECTs: an ASSERT would return with the log on and stdout still captured.
  KvlCommandObject::setEnableLog(true, false, false);
  ::testing::internal::CaptureStdout();
  KvlCommandPOS builder(thermalModel(), 0, false);
  EXPECT_TRUE(builder.addImage(black(8, 3), 8.0, 3.0, 128, 0, 2, 3, 0));
  EXPECT_TRUE(builder.addRemoveAllNVgraphicsData());
  EXPECT_TRUE(builder.addTransmitsNVgraphicsKeyCodeList());
  EXPECT_TRUE(builder.addRemoveNVBitImage());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  KvlCommandObject::setEnableLog(false, false, false);

  size_t checks = 0;
  for (size_t at = printed.find("LZ4 validation success."); at != std::string::npos;
       at = printed.find("LZ4 validation success.", at + 1))
    ++checks;
  EXPECT_EQ(checks, 2u) << printed;  // one per strip
  EXPECT_EQ(printed.find("LZ4 validation failed."), std::string::npos);
  for (const char* name : {"addRemoveAllNVgraphicsData: call\n", "addTransmitsNVgraphicsKeyCodeList: call\n",
                           "addRemoveNVBitImage: call\n"})
    EXPECT_NE(printed.find(name), std::string::npos) << name << " in\n" << printed;
}

// NV graphics and NV bit images.

TEST(ReceiptNV, Commands) {
  const auto pic16 = black(16, 2);
  // The length after 28 4C has two bytes and after 38 4C four, low byte first. The 16 x 2
  // definition has 11 bytes before its 4 raster bytes, 15 = 0x0F; at width 8 it shrinks to one
  // line and 1 raster byte, 12 = 0x0C. An impact model is refused before its key code is looked
  // at, and the key code is checked before the picture. Print mode 0x34 passes on impact because
  // the command there has no mode byte.
  runBuilderRows({
      {"remove all", thermalModel(), [](KvlCommandPOS& b) { return b.addRemoveAllNVgraphicsData(); },
       Bytes{0x1D, 0x28, 0x4C, 0x05, 0x00, 0x30, 0x41, 0x43, 0x4C, 0x52}, nullptr},
      {"remove one", thermalModel(), [](KvlCommandPOS& b) { return b.addRemoveNVgraphicsDataWithKeyCode("AB"); },
       Bytes{0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x42, 'A', 'B'}, nullptr},
      {"key list", thermalModel(), [](KvlCommandPOS& b) { return b.addTransmitsNVgraphicsKeyCodeList(); },
       Bytes{0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x40, 0x4B, 0x43}, nullptr},
      {"print", unknownModel(), [](KvlCommandPOS& b) { return b.addPrintNVgraphicsWithKeyCode("Z9"); },
       Bytes{0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 'Z', '9', 0x01, 0x01}, nullptr},
      {"define 16 x 2", thermalModel(),
       [&](KvlCommandPOS& b) { return b.addDefineNVgraphicsImage(pic16, "AB", 16.0, 2.0, 128, 0, 0); },
       Bytes{0x1D, 0x38, 0x4C, 0x0F, 0,    0,    0,    0x30, 0x43, 0x34, 'A',
             'B',  0x01, 0x10, 0x00, 0x02, 0x00, 0x31, 0xFF, 0xFF, 0xFF, 0xFF},
       nullptr},
      {"define, width form", thermalModel(),
       [&](KvlCommandPOS& b) { return b.addDefineNVgraphicsImage(pic16, "AB", int64_t{8}, 128, 0, 0); },
       Bytes{0x1D, 0x38, 0x4C, 0x0C, 0, 0, 0, 0x30, 0x43, 0x34, 'A', 'B', 0x01, 0x08, 0x00, 0x01, 0x00, 0x31, 0xFF},
       nullptr},
      {"one character",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addRemoveNVgraphicsDataWithKeyCode("A"); },
       {},
       "keyCode is 2 bytes of ASCII character."},
      {"three characters",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addPrintNVgraphicsWithKeyCode("ABC"); },
       {},
       "keyCode is 2 bytes of ASCII character."},
      {"not ASCII",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addDefineNVgraphicsImage(pic16, "\xC3\xA9", 16.0, 2.0, 128, 0, 0); },
       {},
       "keyCode is 2 bytes of ASCII character."},
      {"impact, bad key",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addPrintNVgraphicsWithKeyCode("A"); },
       {},
       "Not support NV Graphics."},
      {"impact, list",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addTransmitsNVgraphicsKeyCodeList(); },
       {},
       "Not support NV Graphics."},
      {"define, no picture",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addDefineNVgraphicsImage(nullptr, "AB", 16.0, 2.0, 128, 0, 0); },
       {},
       "Image Process Error"},
      {"define, width form, no picture",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addDefineNVgraphicsImage(nullptr, "AB", int64_t{8}, 128, 0, 0); },
       {},
       "Image Process Error"},
      {"define, width form, no picture: the key code is checked first",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addDefineNVgraphicsImage(nullptr, "A", int64_t{8}, 128, 0, 0); },
       {},
       "keyCode is 2 bytes of ASCII character."},
      {"bit image, width form, no picture",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addDefineNVbitImage(nullptr, int64_t{8}, 128, 0, 0); },
       {},
       "Image Process Error"},
      {"start 0",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addStartNVBitImageDownloadWithImageCount(0); },
       {},
       "imageNumber range is from 1 to 255"},
      {"start 11 on impact",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addStartNVBitImageDownloadWithImageCount(11); },
       {},
       "imageNumber range is from 1 to 10"},
      {"start 255", thermalModel(), [](KvlCommandPOS& b) { return b.addStartNVBitImageDownloadWithImageCount(255); },
       Bytes{0x1C, 0x71, 0xFF}, nullptr},
      {"start on impact", impactModel(), [](KvlCommandPOS& b) { return b.addStartNVBitImageDownloadWithImageCount(3); },
       Bytes{0x1B, 0x67, 0x00, 0x03}, nullptr},
      {"print mode 3", thermalModel(), [](KvlCommandPOS& b) { return b.addPrintNVbitImageWithImageNumber(2, 0x33); },
       Bytes{0x1C, 0x70, 0x02, 0x33}, nullptr},
      {"print mode 4",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addPrintNVbitImageWithImageNumber(2, 0x34); },
       {},
       "Invalid mode value."},
      {"print mode 4 on impact", impactModel(),
       [](KvlCommandPOS& b) { return b.addPrintNVbitImageWithImageNumber(2, 0x34); }, Bytes{0x1B, 0x67, 0x02}, nullptr},
      {"print 256",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addPrintNVbitImageWithImageNumber(256, 0x30); },
       {},
       "imageNumber range is from 1 to 255"},
      {"remove bit images", thermalModel(), [](KvlCommandPOS& b) { return b.addRemoveNVBitImage(); },
       Bytes{0x1C, 0x71, 0x01, 0x01, 0x01, 0x00, 0x00}, nullptr},
      {"bit image past a size byte",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addDefineNVbitImage(pic16, 2048.0, 8.0, 128, 0, 0); },
       {},
       "Image Process Error"},
  });
}

TEST(ReceiptNV, BitImageRecords) {
  const auto pic = picture(100, 20, pattern);
  const auto columns = KvlImageUtil().getNVimageData(pic, 100.0, 20.0, 128, 0, 0);
  ASSERT_TRUE(columns);
  // 100 x 20 is padded to 104 columns of 24 dots, 3 bytes each.
  ASSERT_EQ(columns->size(), 104u * 3);
  KvlCommandPOS builder(thermalModel(), 0, false);
  ASSERT_TRUE(builder.addDefineNVbitImage(pic, 100.0, 20.0, 128, 0, 0));
  // Both sizes are in units of 8 dots, low byte first: 104 / 8 = 13 = 0x0D across and 24 / 8 = 3
  // down.
  Bytes want{0x0D, 0x00, 0x03, 0x00};
  want.insert(want.end(), columns->begin(), columns->end());
  EXPECT_EQ(builder.getBuffer(), want);

  const auto bands = KvlImageUtil().getDotPrintImageData(pic, 100.0, 20.0, 128, 0, 0);
  ASSERT_TRUE(bands);
  KvlCommandPOS impact(impactModel(), 0, false);
  ASSERT_TRUE(impact.addDefineNVbitImage(pic, 100.0, 20.0, 128, 0, 0));
  // The impact record starts with a 16-bit byte count, high byte first, in place of the two sizes.
  Bytes wantImpact{static_cast<uint8_t>(bands->size() >> 8), static_cast<uint8_t>(bands->size())};
  wantImpact.insert(wantImpact.end(), bands->begin(), bands->end());
  EXPECT_EQ(impact.getBuffer(), wantImpact);
}

TEST(ReceiptNV, KeyCodeListReply) {
  // An accepted reply is 37 72, then 41 or 40, key codes of two characters and a closing 00. Bytes
  // outside it, such as the 06 before and the 0A after in the first row, come back joined in rest.
  struct Case {
    Bytes in;
    bool ok;
    Bytes rest;
    std::vector<std::string> codes;
  } cases[] = {
      {{0x06, 0x37, 0x72, 0x41, 0x41, 0x42, 0x43, 0x44, 0x00, 0x0A}, true, {0x06, 0x0A}, {"AB", "CD"}},
      {{0x37, 0x72, 0x40, 0x00}, true, {}, {}},
      {{0x37, 0x72, 0x41, 'A', 'B', 'C', 0x00}, true, {}, {"AB"}},  // odd last character dropped
      {{0x37, 0x72, 0x41, 'A', 0x80, 0x00}, true, {}, {}},          // not ASCII
      {{0x37, 0x72, 0x42, 'A', 'B', 0x00}, false, {}, {}},
      {{0x72, 0x37, 0x41, 0x00}, false, {}, {}},
  };
  for (const auto& c : cases) {
    // Old contents show both outcomes: an accepted reply must replace them, not append, and a
    // refused one must leave them alone.
    Bytes rest{0xEE};
    std::vector<std::string> codes{"old"};
    ASSERT_EQ(KvlCommandPOS::parseNVgraphicsKeyCodeList(c.in, &rest, &codes), c.ok);
    if (c.ok) {
      EXPECT_EQ(rest, c.rest);
      EXPECT_EQ(codes, c.codes);
    } else {
      EXPECT_EQ(rest, Bytes{0xEE});
      EXPECT_EQ(codes, std::vector<std::string>{"old"});
    }
    EXPECT_EQ(KvlCommandPOS::parseNVgraphicsKeyCodeList(c.in, nullptr, nullptr), c.ok);
  }
  // Every prefix of a reply is incomplete; each is copied to a buffer of its
  // own size so a read past it shows under the sanitizer.
  const Bytes reply{0x06, 0x37, 0x72, 0x41, 0x41, 0x42, 0x43, 0x44, 0x00};
  // Starts with the empty input and stops one byte short of the full reply, which would be
  // accepted.
  for (size_t n = 0; n < reply.size(); ++n) {
    const Bytes prefix(reply.begin(), reply.begin() + n);
    Bytes rest{0xEE};
    EXPECT_FALSE(KvlCommandPOS::parseNVgraphicsKeyCodeList(prefix, &rest, nullptr)) << n;
    EXPECT_EQ(rest, Bytes{0xEE});
  }
}

}  // namespace
}  // namespace tarn::testing
