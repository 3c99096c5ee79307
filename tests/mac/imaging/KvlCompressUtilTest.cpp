#include "KvlCompressUtil.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <random>
#include <string>

#include "../commands/ReceiptStreamReader.h"
#include "Crc8.h"
#include "tarn/compress/LzmaAlone.h"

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
  EXPECT_EQ(KvlCompressUtil::crc8(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xF4);
  EXPECT_EQ(KvlCompressUtil::crc8(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()), 0x5F);
  // Feeding the running value on gives the same as one pass.
  const uint8_t first = KvlCompressUtil::crc8(reinterpret_cast<const uint8_t*>(check.data()), 4);
  EXPECT_EQ(KvlCompressUtil::crc8(reinterpret_cast<const uint8_t*>(check.data()) + 4, 5, first), 0xF4);
}

// Every form this processor runs, and the one crc8 picks, against the
// bit-by-bit definition: every length up to three 127-byte chunks (the
// folding forms hand short runs to the tables and add a part chunk at the
// front), lengths around whole chunks further on, every start offset within
// 16 bytes, and start values that set the top and bottom bits.
TEST(KvlCompressUtil, Crc8FormsMatchTheBitwiseDefinition) {
  auto bitwise = [](const uint8_t* p, size_t n, uint8_t crc) {
    for (size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
  };
  struct Form {
    const char* name;
    crc8Forms::Function crc;
  };
  std::vector<Form> forms = {{"table", crc8Forms::byTable}, {"dispatch", KvlCompressUtil::crc8}};
  const auto narrow = crc8Forms::narrowFolding(), fastest = crc8Forms::folding();
  if (narrow) forms.push_back({"folding", narrow});
  if (fastest && fastest != narrow) forms.push_back({"wide folding", fastest});
  if (!fastest || fastest == narrow)
    GTEST_LOG_(INFO) << "no 64-byte registers here: the wide folding form is not checked";

  std::mt19937 rng(3);
  Bytes data(4096 + 16);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 400; ++n) lengths.push_back(n);
  for (size_t chunks = 4; chunks <= 32; chunks += 7)
    for (size_t n = 127 * chunks - 1; n <= 127 * chunks + 1; ++n) lengths.push_back(n);
  for (size_t n : {1000, 4095, 4096}) lengths.push_back(n);
  for (size_t n : lengths)
    for (size_t offset = 0; offset < 16; offset += (n > 400 ? 5 : 1))
      for (uint8_t start : {0x00, 0x01, 0x80, 0xFF}) {
        const uint8_t* p = data.data() + offset;
        const uint8_t want = bitwise(p, n, start);
        for (const Form& form : forms)
          ASSERT_EQ(form.crc(p, n, start), want)
              << form.name << " length " << n << " offset " << offset << " start " << int(start);
      }
  // All ones and all zeros: the folding constants see extreme inputs.
  for (uint8_t fill : {0x00, 0xFF}) {
    const Bytes same(3000, fill);
    for (const Form& form : forms)
      EXPECT_EQ(form.crc(same.data(), same.size(), 0), bitwise(same.data(), same.size(), 0))
          << form.name << " fill " << int(fill);
  }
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
    const int n =
        LZ4_decompress_safe(reinterpret_cast<const char*>(block->data()), reinterpret_cast<char*>(back.data()),
                            static_cast<int>(block->size()), static_cast<int>(back.size()));
    ASSERT_EQ(n, static_cast<int>(data.size())) << level;
    EXPECT_EQ(back, data) << level;
    EXPECT_EQ(util.lz4DecompressWithData(*block, data.size()), data);
  }
  // An empty input is one empty block at every level (liblz4's optimal
  // parser, levels 12 and up, faults on it).
  for (uint64_t level : {0ull, 1ull, 11ull, 12ull, 1000ull, ~0ull}) {
    auto empty = util.lz4CompressWithData(level, {});
    ASSERT_TRUE(empty) << level;
    EXPECT_EQ(*empty, Bytes{0x00}) << level;
    EXPECT_EQ(util.lz4DecompressWithData(*empty, 0), Bytes{}) << level;
  }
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

// Inputs of the shapes the frames carry: a strip of bars on white as large as
// a strip gets, noise, runs, a short text-like piece and nothing.
std::vector<Bytes> lzmaInputs() {
  std::vector<Bytes> in;
  Bytes strip = {0x1D, 0x76, 0x30, 0x00, 72, 0, 0xB0, 0x03};
  std::mt19937 bits(7);
  for (int line = 0; line < 944; ++line) {
    for (int x = 0; x < 72; ++x) strip.push_back(line % 24 < 16 && x % 9 < 5 ? static_cast<uint8_t>(bits()) : 0);
  }
  in.push_back(strip);
  Bytes noise(20000);
  for (auto& b : noise) b = static_cast<uint8_t>(bits());
  in.push_back(noise);
  in.push_back(repeat(0x00, 65536));
  Bytes text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>(i * i % 251));
  in.push_back(text);
  in.push_back({});
  return in;
}

uint64_t fnv1a(const Bytes& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// The streams are pinned: the same bytes from a new encoder for each input
// and from one encoder kept across all of them, in either order.
TEST(KvlCompressUtil, LzmaStreamsArePinnedAndAKeptEncoderGivesTheSame) {
  const std::pair<size_t, uint64_t> pinned[] = {
      {27837, 0x905655a7002eb674ull}, {20288, 0x0dec35c66455b8b8ull}, {96, 0xdf1386a6c38d2e2dull},
      {305, 0x05a496567e5bd821ull},   {23, 0x146358eab67393e1ull},
  };
  const auto inputs = lzmaInputs();
  std::vector<Bytes> fresh;
  for (size_t i = 0; i < inputs.size(); ++i) {
    Bytes out;
    ASSERT_EQ(kvlSimpleCompress(inputs[i].data(), inputs[i].size(), out), 0);
    EXPECT_EQ(std::pair(out.size(), fnv1a(out)), pinned[i]) << i;
    EXPECT_EQ(testing::xzDecodeAlone(out), inputs[i]) << i;
    fresh.push_back(out);
  }
  KvlLzmaAloneEncoder kept;
  Bytes out;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < inputs.size(); ++k) {
      const size_t i = pass == 0 ? k : inputs.size() - 1 - k;
      ASSERT_EQ(kept.compress(inputs[i].data(), inputs[i].size(), out), 0);
      EXPECT_EQ(out, fresh[i]) << "pass " << pass << ", input " << i;
    }
  }
}

}  // namespace
}  // namespace tarn
