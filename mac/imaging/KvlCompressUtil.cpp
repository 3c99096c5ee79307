/*
 * Packs bytes as RLE, LZMA or LZ4, unpacks LZ4, and computes CRC-8. For LZ4, lz4Bound gives the
 * room needed, lz4CompressTo fills a caller's buffer of at least that size, and lz4DecodesTo
 * checks a block by decoding it. LZMA and LZ4 failures come back as 0, false or nullopt.
 */
#include "KvlCompressUtil.h"

#include <lz4.h>
#include <lz4hc.h>

#include <cstring>
#include <limits>

#include "Crc8.h"
#include "tarn/compress/LzmaAlone.h"
#include "tarn/compress/Rle.h"

namespace tarn {

KvlCompressUtil::Bytes KvlCompressUtil::rleCompressWithData(const Bytes& data) const {
  // The encoder gets room for two bytes per input byte and must not need more; the buffer is then
  // cut to the length it returns.
  Bytes out(2 * data.size());
  out.resize(kvlRleEncode(data.data(), data.size(), out.data()));
  return out;
}

std::optional<KvlCompressUtil::Bytes> KvlCompressUtil::lzmaCompressWithData(const Bytes& data) const {
  Bytes out;
  // Any non-zero code drops whatever out already holds.
  if (kvlSimpleCompress(data.data(), data.size(), out) != 0) return std::nullopt;
  return out;
}

size_t KvlCompressUtil::lz4Bound(size_t size) {
  // The limit fits in an int, so the cast below cannot wrap. 0 means too large; an empty input
  // still has a positive bound, and 1000 bytes give 1000 + 3 + 16 = 1019.
  if (size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) return 0;
  const int bound = LZ4_compressBound(static_cast<int>(size));
  return bound > 0 ? static_cast<size_t>(bound) : 0;
}

size_t KvlCompressUtil::lz4CompressTo(uint64_t level, std::span<const uint8_t> data, std::span<uint8_t> out) {
  const size_t bound = lz4Bound(data.size());
  // Always the whole bound: the compressor's output is then the same as in
  // any other call on these bytes.
  if (bound == 0 || out.size() < bound) return 0;
  const int inSize = static_cast<int>(data.size());
  const char* src = reinterpret_cast<const char*>(data.data());
  char* dst = reinterpret_cast<char*>(out.data());
  int n;
  // An empty input is the same one-byte block at every level; liblz4's
  // optimal parser (HC levels 12 and up) faults on it.
  if (level == 0 || data.empty()) {
    n = LZ4_compress_default(src, dst, inSize, static_cast<int>(bound));
  } else {
    // Levels past the highest mean the highest, not a wrapped negative int.
    const int hc = level > static_cast<uint64_t>(LZ4HC_CLEVEL_MAX) ? LZ4HC_CLEVEL_MAX : static_cast<int>(level);
    n = LZ4_compress_HC(src, dst, inSize, static_cast<int>(bound), hc);
  }
  // 0 can only mean failure, since even an empty input yields one byte.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::optional<KvlCompressUtil::Bytes> KvlCompressUtil::lz4CompressWithData(uint64_t level, const Bytes& data) const {
  // An oversized input makes this buffer empty, and lz4CompressTo then returns 0.
  Bytes out(lz4Bound(data.size()));
  const size_t n = lz4CompressTo(level, data, out);
  if (n == 0) return std::nullopt;
  out.resize(n);
  return out;
}

bool KvlCompressUtil::lz4DecodesTo(std::span<const uint8_t> block, std::span<const uint8_t> data,
                                   std::span<uint8_t> scratch) {
  constexpr size_t kMaxInt = static_cast<size_t>(std::numeric_limits<int>::max());
  // These checks keep the int casts from wrapping and the decoder inside scratch, whose contents
  // are overwritten.
  if (block.size() > kMaxInt || data.size() > kMaxInt || scratch.size() < data.size()) return false;
  const int n =
      LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(scratch.data()),
                          static_cast<int>(block.size()), static_cast<int>(data.size()));
  // A malformed block gives a negative count and a short one a different size. memcmp is skipped
  // for empty data, whose pointer may be null.
  return n >= 0 && static_cast<size_t>(n) == data.size() &&
         (data.empty() || std::memcmp(scratch.data(), data.data(), data.size()) == 0);
}

std::optional<KvlCompressUtil::Bytes> KvlCompressUtil::lz4DecompressWithData(const Bytes& data, uint64_t size) const {
  constexpr uint64_t kMaxInt = static_cast<uint64_t>(std::numeric_limits<int>::max());
  if (data.size() > kMaxInt || size > kMaxInt) return std::nullopt;
  Bytes out(static_cast<size_t>(size));
  // size is an upper limit: with 100, a block holding 60 bytes returns 60, while one holding 101
  // fails.
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                                    static_cast<int>(data.size()), static_cast<int>(size));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

uint8_t KvlCompressUtil::crc8(const uint8_t* bytes, size_t count, uint8_t crc) {
  // Chosen once, at the first call; static initialisation is thread-safe.
  static const crc8Forms::Function pick = [] {
    const crc8Forms::Function fast = crc8Forms::folding();
    return fast ? fast : crc8Forms::byTable;
  }();
  return pick(bytes, count, crc);
}

}  // namespace tarn
