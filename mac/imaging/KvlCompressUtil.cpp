#include "KvlCompressUtil.h"

#include <lz4.h>
#include <lz4hc.h>

#include <array>
#include <cstring>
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

size_t KvlCompressUtil::lz4CompressTo(uint64_t level, std::span<const uint8_t> data, Bytes& out) {
  if (data.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) return 0;
  const int inSize = static_cast<int>(data.size());
  const int bound = LZ4_compressBound(inSize);
  if (bound <= 0) return 0;
  // Grown only: strips of one picture reuse the buffer without clearing it.
  if (out.size() < static_cast<size_t>(bound)) out.resize(static_cast<size_t>(bound));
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
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::optional<KvlCompressUtil::Bytes> KvlCompressUtil::lz4CompressWithData(
    uint64_t level, const Bytes& data) const {
  Bytes out;
  const size_t n = lz4CompressTo(level, data, out);
  if (n == 0) return std::nullopt;
  out.resize(n);
  return out;
}

bool KvlCompressUtil::lz4DecodesTo(std::span<const uint8_t> block, std::span<const uint8_t> data,
                                   Bytes& scratch) {
  constexpr size_t kMaxInt = static_cast<size_t>(std::numeric_limits<int>::max());
  if (block.size() > kMaxInt || data.size() > kMaxInt) return false;
  if (scratch.size() < data.size()) scratch.resize(data.size());
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                    reinterpret_cast<char*>(scratch.data()),
                                    static_cast<int>(block.size()), static_cast<int>(data.size()));
  return n >= 0 && static_cast<size_t>(n) == data.size() &&
         (data.empty() || std::memcmp(scratch.data(), data.data(), data.size()) == 0);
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

// CRC-8 sixteen bytes at a time: the register is linear in its input, so the
// CRC of a run of bytes is the XOR of each byte's CRC followed by the zero
// bytes after it; table k holds a byte's CRC followed by k zero bytes. Only
// the first byte's lookup waits on the running value; the other fifteen are
// independent of it.
constexpr size_t kSlice = 16;
using Crc8Tables = std::array<std::array<uint8_t, 256>, kSlice>;

constexpr Crc8Tables makeCrc8Tables() {
  Crc8Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    t[0][static_cast<size_t>(i)] = crc;
  }
  for (size_t k = 1; k < kSlice; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = t[0][t[k - 1][i]];
  return t;
}

constexpr Crc8Tables kCrc8 = makeCrc8Tables();

}  // namespace

uint8_t KvlCompressUtil::crc8(const uint8_t* bytes, size_t count, uint8_t crc) {
  size_t i = 0;
  for (; i + kSlice <= count; i += kSlice) {
    const uint8_t* b = bytes + i;
    auto at = [b](size_t k) { return kCrc8[kSlice - 1 - k][b[k]]; };
    uint8_t rest =
        static_cast<uint8_t>(((at(1) ^ at(2)) ^ (at(3) ^ at(4))) ^ ((at(5) ^ at(6)) ^ (at(7) ^ at(8))) ^
                             ((at(9) ^ at(10)) ^ (at(11) ^ at(12))) ^ ((at(13) ^ at(14)) ^ at(15)));
#if defined(__GNUC__)
    // Kept whole: regrouped, the XORs would all queue behind the running value.
    asm("" : "+r"(rest));
#endif
    crc = static_cast<uint8_t>(rest ^ kCrc8[kSlice - 1][crc ^ b[0]]);
  }
  for (; i < count; ++i) crc = kCrc8[0][crc ^ bytes[i]];
  return crc;
}

}  // namespace tarn
