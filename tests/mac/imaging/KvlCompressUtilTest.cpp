#include "KvlCompressUtil.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <random>
#include <string>

#include "../commands/ReceiptStreamReader.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }

TEST(KvlCompressUtil, RunLengthCode) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{}, {}},
      {repeat(0x00, 300), {0x00, 0xFF, 0x00, 0x2D}},
      {{0x01, 0x00, 0x00, 0xFF}, {0x01, 0x00, 0x02, 0xFF, 0x01}},
      {repeat(0xFF, 255), {0xFF, 0xFF}},
      {repeat(0xFF, 256), {0xFF, 0xFF, 0xFF, 0x01}},
      {{0x7E, 0x00, 0x7E}, {0x7E, 0x00, 0x01, 0x7E}},
  };
  KvlCompressUtil util;
  for (const auto& c : cases) EXPECT_EQ(util.rleCompressWithData(c.in), c.out);
}

TEST(KvlCompressUtil, Crc8MatchesPublishedValues) {
  const std::string check = "123456789", abc = "abc";
  EXPECT_EQ(KvlCompressUtil::crc8(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
            0xF4);
  EXPECT_EQ(KvlCompressUtil::crc8(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()), 0x5F);
  // Feeding the running value on gives the same as one pass.
  const uint8_t first = KvlCompressUtil::crc8(reinterpret_cast<const uint8_t*>(check.data()), 4);
  EXPECT_EQ(KvlCompressUtil::crc8(reinterpret_cast<const uint8_t*>(check.data()) + 4, 5, first),
            0xF4);
  // Long inputs, at every length around the eight-byte steps, from every
  // kind of start value, against the bit-by-bit definition.
  auto bitwise = [](const uint8_t* p, size_t n, uint8_t crc) {
    for (size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
  };
  std::mt19937 rng(3);
  Bytes data(1030);  // read from offset 1, off any alignment
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 1000, 1029})
    for (uint8_t start : {0x00, 0x01, 0x80, 0xFF})
      EXPECT_EQ(KvlCompressUtil::crc8(data.data() + 1, n, start), bitwise(data.data() + 1, n, start))
          << n << " " << int(start);
}

TEST(KvlCompressUtil, Lz4BlocksDecodeWithLiblz4AtEveryLevel) {
  std::mt19937 rng(7);
  Bytes data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (i % 97 < 40) ? 0 : static_cast<uint8_t>(rng());
  KvlCompressUtil util;
  for (uint64_t level : {0ull, 1ull, 9ull, 12ull, 1000ull, ~0ull}) {
    auto block = util.lz4CompressWithData(level, data);
    ASSERT_TRUE(block) << level;
    Bytes back(data.size());
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block->data()),
                                      reinterpret_cast<char*>(back.data()),
                                      static_cast<int>(block->size()), static_cast<int>(back.size()));
    ASSERT_EQ(n, static_cast<int>(data.size())) << level;
    EXPECT_EQ(back, data) << level;
    EXPECT_EQ(util.lz4DecompressWithData(*block, data.size()), data);
  }
  auto empty = util.lz4CompressWithData(0, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(util.lz4DecompressWithData(*empty, 0), Bytes{});
}

TEST(KvlCompressUtil, Lz4DecompressRefusesCorruptOrOversizedBlocks) {
  KvlCompressUtil util;
  const Bytes data = repeat(0xAA, 1000);
  auto block = util.lz4CompressWithData(0, data);
  ASSERT_TRUE(block);
  EXPECT_FALSE(util.lz4DecompressWithData(*block, 999));  // output would not fit
  Bytes cut(block->begin(), block->end() - 3);
  EXPECT_FALSE(util.lz4DecompressWithData(cut, 1000));
  EXPECT_FALSE(util.lz4DecompressWithData({0xF0}, 1000));  // literal run past the input
}

TEST(KvlCompressUtil, LzmaStreamHasTheAloneHeaderAndDecodesWithXz) {
  Bytes data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<uint8_t>(i * i % 251));
  KvlCompressUtil util;
  auto stream = util.lzmaCompressWithData(data);
  ASSERT_TRUE(stream);
  ASSERT_GT(stream->size(), 13u);
  const Bytes header{0x5D, 0x00, 0x00, 0x10, 0x00, 0xB8, 0x0B, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(stream->begin(), stream->begin() + 13), header);
  EXPECT_EQ(testing::xzDecodeAlone(*stream), data);
}

}  // namespace
}  // namespace tarn
