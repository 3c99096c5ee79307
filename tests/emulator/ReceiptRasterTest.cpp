// The receipt printer's picture decoder, fed frames built here by hand from
// the wire layouts.
#include "ReceiptRaster.h"

#include "LoopbackPeer.h"
#include "LzmaAlone.h"
#include "ReceiptFrames.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarn::emu::test {
namespace {

using detail::decodeReceiptRaster;

// Checks the decoder's CRC and the test's own bitwise crc8 against the same value, F4 for
// "123456789". Frames built with the helper are only meaningful if the two agree.
TEST(ReceiptRaster, Crc8IsSmbus) {
  EXPECT_EQ(detail::receiptCrc8(reinterpret_cast<const uint8_t*>("abc"), 3), 0x5F);
  EXPECT_EQ(detail::receiptCrc8(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xF4);
  EXPECT_EQ(crc8(text("123456789")), 0xF4);
}

// The command name tells the decoder which layout to expect. The frame is a function, so its bytes
// are built when a test asks for them; rows holds whole bytes per line, with unused low bits
// clear.
struct Good {
  const char* what;
  const char* name;
  std::function<Bytes()> frame;
  int width, height;
  Bytes rows;
};

const Good kGood[] = {
    {"raster", "GS v 0", [] { return gsV0(2, 3, kRleRaster); }, 16, 3, kRleRaster},
    {"raster_no_lines", "GS v 0", [] { return gsV0(2, 0, {}); }, 16, 0, {}},
    {"rle", "RLE frame", [] { return rleFrame(kRleCode); }, 16, 3, kRleRaster},
    {"rle_long_run", "RLE frame",  // 300 white bytes: 00 FF 00 2D
     [] {
       // A run's count is one byte, so 300 is split into FF (255) and 2D (45). 800 dots are 100
       // bytes a line, and three lines make 300.
       return rleFrame(bytes({0x00, 0xFF, 0x00, 0x2D}), 8 * 100, 3);
     },
     800, 3, Bytes(300, 0x00)},
    {"lzma", "LZMA frame", [] { return lzmaFrame(lzmaAlone(gsV0(2, 3, kRleRaster))); }, 16, 3, kRleRaster},
    {"lz4", "LZ4 frame", [] { return lz4Frame(kLz4Block, 30); }, 8, 6, kLz4Raster},
    {"lz4_two_bytes", "LZ4 frame",
     [] {
       // Two records of six bytes: 16, the count 02, two data bytes, then 15 01. Together they are
       // the 12 bytes declared, and a count of 2 gives 16 dots.
       return lz4Frame(literalBlock(bytes({0x16, 0x02, 0xA5, 0x5A, 0x15, 0x01, 0x16, 0x02, 0x01, 0x80, 0x15, 0x01})),
                       12);
     },
     16, 2, bytes({0xA5, 0x5A, 0x01, 0x80})},
    // Three columns: top dot, bottom dot, all eight.
    {"impact_band", "ESC *",
     [] {
       return bytes({0x1B, 0x2A, 0x01, 0x03, 0x00, 0x80, 0x01, 0xFF});
     },
     3, 8, bytes({0xA0, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x60})},
    {"impact_24", "ESC *",
     [] {
       return bytes({0x1B, 0x2A, 0x21, 0x01, 0x00, 0x80, 0x00, 0x01});
     },
     1, 24,
     [] {
       Bytes r(24, 0);
       r[0] = r[23] = 0x80;
       return r;
     }()},
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw struct, so
// it must stay in the namespace of Good.
void PrintTo(const Good& g, std::ostream* os) { *os << g.what; }

class GoodFrames : public ::testing::TestWithParam<Good> {};

TEST_P(GoodFrames, DecodeToTheirRows) {
  const Good& g = GetParam();
  auto s = decodeReceiptRaster(g.name, g.frame());
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->bad);
  EXPECT_EQ(s->width, g.width);
  EXPECT_EQ(s->height, g.height);
  EXPECT_EQ(s->rows, g.rows);
}

// Every shorter piece of a good frame is refused, never read past (ASan).
TEST_P(GoodFrames, EveryCutPieceIsBad) {
  const Bytes f = GetParam().frame();
  for (size_t n = 0; n < f.size(); ++n) {
    // The piece is a copy of just n bytes, so that reading one byte further leaves the allocation.
    // Even the empty piece must give a result marked bad, not the empty result used for other
    // commands.
    auto s = decodeReceiptRaster(GetParam().name, Bytes(f.begin(), f.begin() + std::ptrdiff_t(n)));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->bad) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, GoodFrames, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.what); });

struct Bad {
  const char* what;
  const char* name;
  std::function<Bytes()> frame;
};

// Most cases break one thing and keep the rest consistent, so that the intended check is the one
// that refuses them. The first two give 5 and 7 bytes where 2 bytes by 3 lines need 6.
const Bad kBad[] = {
    {"raster_short", "GS v 0", [] { return gsV0(2, 3, Bytes(5, 0)); }},
    {"raster_long", "GS v 0", [] { return gsV0(2, 3, Bytes(7, 0)); }},
    {"rle_trailer", "RLE frame",
     [] {
       Bytes f = rleFrame(kRleCode);
       // Second to last is the FF of the closing 08 43 52 FF 00.
       f[f.size() - 2] = 0xFE;
       return f;
     }},
    {"rle_header", "RLE frame",
     [] {
       Bytes f = rleFrame(kRleCode);
       f[4] = 1;
       return f;
     }},
    {"rle_width_not_bytes", "RLE frame", [] { return rleFrame(kRleCode, 15); }},
    {"rle_run_past_raster", "RLE frame",
     [] {
       // The raster is six bytes: a run of seven goes one past it, and the run of five in the next
       // case leaves it one short.
       return rleFrame(bytes({0x00, 0x07}));
     }},
    {"rle_too_little", "RLE frame",
     [] {
       return rleFrame(bytes({0x00, 0x05}));
     }},
    {"rle_run_without_count", "RLE frame",
     [] {
       return rleFrame(bytes({0x41, 0x42, 0x43, 0x44, 0x45, 0x00}));
     }},
    {"rle_zero_count", "RLE frame",
     [] {
       // The second run alone would fill all six bytes, so only the zero count is wrong.
       return rleFrame(bytes({0x00, 0x00, 0x00, 0x06}));
     }},
    {"lzma_cut_stream", "LZMA frame",
     [] {
       Bytes s = lzmaAlone(gsV0(2, 3, kRleRaster));
       // Cut before framing, so the frame's length and trailer still fit the shortened stream.
       s.resize(s.size() - 4);
       return lzmaFrame(s);
     }},
    {"lzma_length_past_trailer", "LZMA frame",
     [] {
       Bytes f = lzmaFrame(lzmaAlone(gsV0(2, 3, kRleRaster)));
       // Byte 5 is the low byte of the length; one more puts the expected trailer a byte too late.
       f[5] += 1;
       return f;
     }},
    {"lzma_not_a_stream", "LZMA frame", [] { return lzmaFrame(Bytes(20, 0x41)); }},
    {"lzma_holds_no_raster", "LZMA frame", [] { return lzmaFrame(lzmaAlone(text("hello world"))); }},
    {"lzma_raster_lengths", "LZMA frame", [] { return lzmaFrame(lzmaAlone(gsV0(2, 4, kRleRaster))); }},
    {"lz4_crc", "LZ4 frame",
     [] {
       // The block unpacks to 5 literals, 20 matched bytes and 5 literals, the 30 declared, which
       // leaves only the checksum wrong. The cases with 31 and 29 change that number instead.
       Bytes f = lz4Frame(kLz4Block, 30);
       f.back() ^= 0x01;
       return f;
     }},
    {"lz4_cut_block", "LZ4 frame",  // a sound CRC over a block that ends early
     [] { return lz4Frame(Bytes(kLz4Block.begin(), kLz4Block.end() - 3), 30); }},
    {"lz4_records_longer", "LZ4 frame", [] { return lz4Frame(kLz4Block, 31); }},
    {"lz4_records_shorter", "LZ4 frame", [] { return lz4Frame(kLz4Block, 29); }},
    {"lz4_no_records", "LZ4 frame", [] { return lz4Frame(literalBlock({}), 0); }},
    {"lz4_record_end", "LZ4 frame",
     [] {
       return lz4Frame(literalBlock(bytes({0x16, 0x01, 0xAA, 0x15, 0x02})), 5);
     }},
    {"lz4_record_start", "LZ4 frame",
     [] {
       return lz4Frame(literalBlock(bytes({0x17, 0x01, 0xAA, 0x15, 0x01})), 5);
     }},
    {"lz4_record_count_past_end", "LZ4 frame",
     [] {
       // The count claims nine data bytes, but only three bytes follow it.
       return lz4Frame(literalBlock(bytes({0x16, 0x09, 0xAA, 0x15, 0x01})), 5);
     }},
    {"lz4_widths_differ", "LZ4 frame",
     [] {
       // Records of five and six bytes add up to the declared 11, but their lines would be 8 and
       // 16 dots wide.
       return lz4Frame(literalBlock(bytes({0x16, 0x01, 0xAA, 0x15, 0x01, 0x16, 0x02, 1, 2, 0x15, 0x01})), 11);
     }},
    {"lz4_version", "LZ4 frame",
     [] {
       Bytes f = lz4Frame(kLz4Block, 30);
       f[4] = 0x02;
       // The checksum is made again over all bytes before it, so that the frame is refused for the
       // changed byte and not for its CRC.
       f.back() = crc8(Bytes(f.begin(), f.end() - 1));
       return f;
     }},
    {"impact_band_short", "ESC *",
     [] {
       // Two columns of three bytes need six; five are given.
       return bytes({0x1B, 0x2A, 0x21, 0x02, 0x00, 1, 2, 3, 4, 5});
     }},
};

void PrintTo(const Bad& b, std::ostream* os) { *os << b.what; }

class BadFrames : public ::testing::TestWithParam<Bad> {};

// A refused frame must hand back no rows, even when part of it could be decoded before the error.
TEST_P(BadFrames, AreRefused) {
  auto s = decodeReceiptRaster(GetParam().name, GetParam().frame());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->bad);
  EXPECT_TRUE(s->rows.empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, BadFrames, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.what); });

// Commands that carry no picture give an empty result, which callers can tell apart from a picture
// marked bad.
TEST(ReceiptRaster, OtherCommandsAreNoPicture) {
  EXPECT_FALSE(decodeReceiptRaster("GS ( k", bytes({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x05})));
  EXPECT_FALSE(decodeReceiptRaster("text", text("abc")));
}

}  // namespace
}  // namespace tarn::emu::test
