// The LZ4 frame's pieces on their own: the rows packed as line records, and
// the block check against liblz4's own decoder.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <cstring>
#include <random>

#include "KvlCommandPOS.h"
#include "KvlImageUtil.h"
#include "internal/LineRecordRaster.h"
#include "Lz4FrameWriter.h"
#include "PictureFixtures.h"

namespace tarn::testing {
namespace {

TEST(LineRecordRaster, IsThePrintRasterAsLineRecords) {
  const auto pic = picture(2040, 5, [](uint32_t x, uint32_t y) { return (x * 5 + y * 3) % 7 < 3; });
  for (double width : {1.0, 12.0, 575.0, 576.0, 2040.0}) {
    const auto raster = KvlImageUtil().getPrintImageData(pic, width, 5.0, 128, 0, 1);
    const auto records = lineRecordRaster(pic, width, 5.0, 128, 0, 1);
    ASSERT_TRUE(raster && records) << width;
    EXPECT_EQ(*records, KvlCommandPOS::originalBmpToPrintByte(*raster, 0, 0, 0, static_cast<int32_t>(width), 5))
        << width;
  }
  // A count byte holds at most 255 bytes of a line; no picture, no rows.
  EXPECT_FALSE(lineRecordRaster(pic, 2041.0, 5.0, 128, 0, 1));
  EXPECT_FALSE(lineRecordRaster(nullptr, 8.0, 5.0, 128, 0, 1));
  EXPECT_FALSE(lineRecordRaster(pic, 0.0, 5.0, 128, 0, 1));
}

using Bytes = std::vector<uint8_t>;

bool decoderAgrees(const Bytes& block, const Bytes& data) {
  Bytes back(data.size() + 64);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(back.data()),
                                    int(block.size()), int(data.size()));
  return n == int(data.size()) && (data.empty() || std::memcmp(back.data(), data.data(), data.size()) == 0);
}

Bytes compressed(const Bytes& data, int level) {
  Bytes block(size_t(LZ4_compressBound(int(data.size()))));
  const char* in = reinterpret_cast<const char*>(data.data());
  char* out = reinterpret_cast<char*>(block.data());
  const int n = level == 0 ? LZ4_compress_default(in, out, int(data.size()), int(block.size()))
                           : LZ4_compress_HC(in, out, int(data.size()), int(block.size()), level);
  // Exactly the block: a read past its end is then one the sanitizers see.
  return Bytes(block.begin(), block.begin() + (n > 0 ? n : 0));
}

// Inputs whose blocks have every kind of sequence: long literal runs and
// long matches (extra length bytes), offset-1 runs that overlap themselves,
// short inputs that are literals only, and line records.
std::vector<Bytes> samples() {
  std::mt19937 rng(7);
  auto random = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  };
  std::vector<Bytes> out{Bytes{0x16, 1, 0xAB, 0x15, 1}, Bytes(12, 0), Bytes(13, 0), Bytes(5000, 0), random(700)};
  Bytes mixed = random(300);
  mixed.insert(mixed.end(), 900, 0x55);
  Bytes tail = random(40);
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 600);  // a long match far back
  out.push_back(mixed);
  Bytes records;
  for (int line = 0; line < 256; ++line) {
    records.insert(records.end(), {0x16, 72});
    for (int i = 0; i < 72; ++i) records.push_back(uint8_t((line / 9 + i / 5) % 3 == 0 ? 0xFF : 0));
    records.insert(records.end(), {0x15, 0x01});
  }
  out.push_back(records);
  return out;
}

// Each form of the check: the one this processor runs (32-byte compares
// where it has AVX2) and the 16-byte one.
using Check = bool (*)(std::span<const uint8_t>, std::span<const uint8_t>, const uint8_t*);
const std::pair<const char*, Check> kChecks[] = {{"dispatch", lz4BlockDecodesTo}, {"narrow", lz4BlockDecodesToNarrow}};

TEST(Lz4BlockCheck, AcceptsWhatTheCompressorWritesAndRefusesOtherData) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx2")) GTEST_LOG_(INFO) << "no AVX2 here: the 32-byte compares are not checked";
#endif
  for (const auto& [form, check] : kChecks) {
    for (const Bytes& data : samples()) {
      for (int level : {0, 9}) {
        const Bytes block = compressed(data, level);
        ASSERT_FALSE(block.empty());
        EXPECT_TRUE(check(block, data, nullptr)) << form << ", " << data.size() << " bytes";
        // A change at any byte, whichever compare covers it.
        Bytes other = data;
        for (size_t at = 0; at < data.size(); ++at) {
          other[at] ^= 0x40;
          EXPECT_FALSE(check(block, other, nullptr)) << form << ", " << data.size() << " bytes, byte " << at;
          other[at] ^= 0x40;
        }
        Bytes longer = data;
        longer.push_back(0);
        EXPECT_FALSE(check(block, longer, nullptr)) << form;
        EXPECT_FALSE(check(block, std::span(data).first(data.size() - 1), nullptr)) << form;
      }
    }
  }
}

// Never passes a block liblz4's safe decoder would refuse or decode to other
// bytes: every block of the samples with a byte changed, cut short or grown.
TEST(Lz4BlockCheck, NeverPassesWhatTheDecoderRefuses) {
  std::mt19937 rng(11);
  size_t passed = 0, tried = 0;
  for (const Bytes& data : samples()) {
    for (int level : {0, 9}) {
      const Bytes block = compressed(data, level);
      std::vector<Bytes> variants;
      for (size_t at = 0; at < block.size(); at += 1 + block.size() / 400)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x10), uint8_t(0xFF), uint8_t(rng() | 1)}) {
          Bytes v = block;
          v[at] ^= flip;
          variants.push_back(v);
        }
      for (size_t cut = 1; cut <= 3 && cut < block.size(); ++cut)
        variants.emplace_back(block.begin(), block.end() - long(cut));
      Bytes grown = block;
      grown.push_back(0);
      variants.push_back(grown);
      for (const Bytes& v : variants) {
        ++tried;
        // Room to warm for a copy changes nothing of the answer.
        const Bytes room(v.size());
        const bool ok = lz4BlockDecodesTo(v, data);
        EXPECT_EQ(lz4BlockDecodesTo(v, data, room.data()), ok);
        EXPECT_EQ(lz4BlockDecodesToNarrow(v, data), ok);
        if (!ok) continue;
        ++passed;
        EXPECT_TRUE(decoderAgrees(v, data)) << data.size() << " bytes, level " << level;
      }
    }
  }
  EXPECT_GT(tried, 5000u);
  EXPECT_LT(passed, tried / 10);  // a changed block rarely still decodes right
}

// Blocks written by hand: the format's rules for a block's end and its
// offsets. What the format forbids is refused even where a decoder might
// still write the right bytes (offset 0 over zeros).
TEST(Lz4BlockCheck, KeepsTheRulesOfABlocksEnd) {
  const Bytes zeros(20, 0);
  struct Case {
    const char* what;
    Bytes block;
    bool ok;
  };
  const std::vector<Case> cases = {
      // one zero, a match of 14 at offset 1, five literal zeros
      {"match then five literals", {0x1A, 0, 1, 0, 0x50, 0, 0, 0, 0, 0}, true},
      {"offset 0", {0x1A, 0, 0, 0, 0x50, 0, 0, 0, 0, 0}, false},
      {"offset before the start", {0x1A, 0, 2, 0, 0x50, 0, 0, 0, 0, 0}, false},
      // the match reaches into the last five bytes
      {"four literals at the end", {0x1B, 0, 1, 0, 0x40, 0, 0, 0, 0}, false},
      // a match starting in the last twelve bytes
      {"late match", {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x70, 0, 0, 0, 0, 0, 0, 0}, false},
      {"no last literals", {0x1F, 0, 1, 0, 0}, false},
      {"literals only",
       [&] {
         Bytes b{0xF0, 5};
         b.insert(b.end(), zeros.begin(), zeros.end());
         return b;
       }(),
       true},
      {"literal length past the block", {0xF0, 6, 0, 0}, false},
      {"extra length bytes never end", {0xF0, 255, 255}, false},
      // A token seven, eight and nine bytes before the end, its length
      // bytes running on to the end: read in one load or byte by byte.
      {"length bytes to the end, 7", {0xF0, 255, 255, 255, 255, 255, 255}, false},
      {"length bytes to the end, 8", {0xF0, 255, 255, 255, 255, 255, 255, 255}, false},
      {"length bytes to the end, 9", {0xF0, 255, 255, 255, 255, 255, 255, 255, 255}, false},
  };
  for (const auto& [form, check] : kChecks) {
    for (const Case& c : cases) {
      EXPECT_EQ(check(c.block, zeros, nullptr), c.ok) << form << ", " << c.what;
      if (c.ok) {
        EXPECT_TRUE(decoderAgrees(c.block, zeros)) << c.what;
      }
    }
    // Nothing decodes from the one empty sequence only: a match length in its
    // token is not an empty block.
    EXPECT_TRUE(check(Bytes{0x00}, Bytes{}, nullptr)) << form;
    EXPECT_FALSE(check(Bytes{0x05}, Bytes{}, nullptr)) << form;
    EXPECT_FALSE(check(Bytes{}, Bytes{}, nullptr)) << form;
    // Literal-only blocks whose token is 6 to 10 bytes before the end.
    for (size_t n = 5; n <= 9; ++n) {
      Bytes block{uint8_t(n << 4)};
      block.insert(block.end(), zeros.begin(), zeros.begin() + long(n));
      EXPECT_TRUE(check(block, std::span(zeros).first(n), nullptr)) << form << ", " << n;
    }
  }
  EXPECT_TRUE(decoderAgrees(Bytes{0x00}, Bytes{}));
}

}  // namespace
}  // namespace tarn::testing
