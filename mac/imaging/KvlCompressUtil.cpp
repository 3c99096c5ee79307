#include "KvlCompressUtil.h"

#include <lz4.h>
#include <lz4hc.h>

#include <array>
#include <limits>

#include "tarn/compress/LzmaAlone.h"
#include "tarn/compress/Rle.h"

namespace tarn {

KvlCompressUtil::Bytes KvlCompressUtil::rleCompressWithData(const Bytes& data) const {
  Bytes out(2 * data.size());
  out.resize(kvlRleEncode(data.data(), data.size(), out.data()));
  return out;
}

std::optional<KvlCompressUtil::Bytes> KvlCompressUtil::lzmaCompressWithData(
    const Bytes& data) const {
  Bytes out;
  if (kvlSimpleCompress(data.data(), data.size(), out) != 0) return std::nullopt;
  return out;
}

std::optional<KvlCompressUtil::Bytes> KvlCompressUtil::lz4CompressWithData(
    uint64_t level, const Bytes& data) const {
  if (data.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) return std::nullopt;
  const int inSize = static_cast<int>(data.size());
  const int bound = LZ4_compressBound(inSize);
  if (bound <= 0) return std::nullopt;
  Bytes out(static_cast<size_t>(bound));
  const char* src = reinterpret_cast<const char*>(data.data());
  char* dst = reinterpret_cast<char*>(out.data());
  int n;
  if (level == 0) {
    n = LZ4_compress_default(src, dst, inSize, bound);
  } else {
    // Levels past the highest mean the highest, not a wrapped negative int.
    const int hc = level > static_cast<uint64_t>(LZ4HC_CLEVEL_MAX) ? LZ4HC_CLEVEL_MAX
                                                                   : static_cast<int>(level);
    n = LZ4_compress_HC(src, dst, inSize, bound, hc);
  }
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<KvlCompressUtil::Bytes> KvlCompressUtil::lz4DecompressWithData(
    const Bytes& data, uint64_t size) const {
  constexpr uint64_t kMaxInt = static_cast<uint64_t>(std::numeric_limits<int>::max());
  if (data.size() > kMaxInt || size > kMaxInt) return std::nullopt;
  Bytes out(static_cast<size_t>(size));
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(data.data()),
                                    reinterpret_cast<char*>(out.data()),
                                    static_cast<int>(data.size()), static_cast<int>(size));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {

// One table step per byte: the bitwise loop is the slowest part of an LZ4 frame.
constexpr std::array<uint8_t, 256> makeCrc8Table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    table[static_cast<size_t>(i)] = crc;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kCrc8Table = makeCrc8Table();

}  // namespace

uint8_t KvlCompressUtil::crc8(const uint8_t* bytes, size_t count, uint8_t crc) {
  for (size_t i = 0; i < count; ++i) crc = kCrc8Table[crc ^ bytes[i]];
  return crc;
}

}  // namespace tarn
