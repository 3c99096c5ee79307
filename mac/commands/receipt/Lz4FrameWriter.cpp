#include "Lz4FrameWriter.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TARN_LZ4_WIDE_COMPARES 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KvlCompressUtil.h"
#include "tarn/platform/cpu.h"

namespace tarn {

namespace {

// The differences of n bytes at a and b, ORed together without stopping at
// the first: a block is checked whole, and branches on every piece would
// cost more than the compares. Reads only the n bytes of each.
class Differences {
 public:
  void add(const uint8_t* a, const uint8_t* b, size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
      size_t i = 0;
      for (; i + 16 <= n; i += 16) acc_ = _mm_or_si128(acc_, diff16(a + i, b + i));
      if (i < n) acc_ = _mm_or_si128(acc_, diff16(a + n - 16, b + n - 16));
      return;
    }
#else
    for (; n >= 8; n -= 8, a += 8, b += 8) words_ |= word<uint64_t>(a, b);
#endif
    if (n >= 8) {
      words_ |= word<uint64_t>(a, b) | word<uint64_t>(a + n - 8, b + n - 8);
    } else if (n >= 4) {
      words_ |= word<uint32_t>(a, b) | word<uint32_t>(a + n - 4, b + n - 4);
    } else {
      for (size_t i = 0; i < n; ++i) words_ |= static_cast<uint64_t>(a[i] ^ b[i]);
    }
  }

  bool none() const {
#if defined(__SSE2__)
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(acc_, _mm_setzero_si128())) != 0xFFFF) return false;
#endif
    return words_ == 0;
  }

 private:
  template <typename T>
  static uint64_t word(const uint8_t* a, const uint8_t* b) {
    T x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return static_cast<uint64_t>(x ^ y);
  }
#if defined(__SSE2__)
  static __m128i diff16(const uint8_t* a, const uint8_t* b) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  }
  __m128i acc_ = _mm_setzero_si128();
#endif
  uint64_t words_ = 0;
};

#ifdef TARN_LZ4_WIDE_COMPARES
// The same, 32 bytes a compare where a piece has 32 or more: literal runs of
// a line record or two take half the compares, about a sixth of the check.
class WideDifferences : public Differences {
 public:
  __attribute__((target("avx2"))) WideDifferences() : wide_(_mm256_setzero_si256()) {}

  __attribute__((target("avx2"))) void add(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n < 32) return Differences::add(a, b, n);
    const size_t last = n - 32;
    wide_ = _mm256_or_si256(wide_, diff32(a + last, b + last));
    for (size_t i = 0; i < last; i += 32) wide_ = _mm256_or_si256(wide_, diff32(a + i, b + i));
  }

  __attribute__((target("avx2"))) bool none() const { return _mm256_testz_si256(wide_, wide_) && Differences::none(); }

 private:
  __attribute__((target("avx2"))) static __m256i diff32(const uint8_t* a, const uint8_t* b) {
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
  }
  __m256i wide_;
};
#endif

// A length's extra bytes: each 255 says another follows. False when the
// block ends first.
inline bool addLengthBytes(const uint8_t*& ip, const uint8_t* end, size_t& length) {
  unsigned s;
  do {
    if (ip == end) return false;
    s = *ip++;
    length += s;
  } while (s == 255);
  return true;
}

// The same where the first extra byte, at ip, has been read already.
inline bool addLengthBytes(const uint8_t*& ip, const uint8_t* end, size_t& length, uint64_t first) {
  ++ip;
  length += first;
  return first != 255 || addLengthBytes(ip, end, length);
}

// The eight bytes at p, the first in the lowest bits.
inline uint64_t eightBytes(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

template <class Compares>
inline bool walkBlock(std::span<const uint8_t> block, std::span<const uint8_t> data, const uint8_t* copyTo) {
  // Each match copies bytes already decoded, which must equal data's: so a
  // match at pos with offset o is right when data[pos..] equals
  // data[pos - o..], overlapping or not, and nothing needs decoding.
  constexpr size_t kLastLiterals = 5, kMatchStartLimit = 12, kMinMatch = 4;
  const uint8_t* ip = block.data();
  const uint8_t* const end = ip + block.size();
  const uint8_t* const d = data.data();
  const size_t total = data.size();
  // Nothing decodes to nothing but the one empty sequence.
  if (total == 0) return block.size() == 1 && block[0] == 0;
  size_t pos = 0;
  Compares differences;
  // A sequence is about a cache line of block: fetching the copy's lines
  // here, a few ahead, lets their misses wait alongside the walk's own
  // chain of loads rather than stall the copy. They go to the second-level
  // cache, leaving the first to the walk's own bytes. Without room, the
  // block's own lines ahead. A prefetch never faults: one past the room's
  // end only fetches a line for nothing. One distance, not a pointer, a
  // clamp and a branch: the walk has no registers to spare.
  constexpr uintptr_t kAhead = 256;
  const uintptr_t ahead =
      (copyTo != nullptr ? reinterpret_cast<uintptr_t>(copyTo) - reinterpret_cast<uintptr_t>(ip) : 0) + kAhead;
  for (;;) {
    if (ip == end) return false;
    const uintptr_t warm = reinterpret_cast<uintptr_t>(ip) + ahead;
    __builtin_prefetch(reinterpret_cast<const void*>(warm), 1, 2);
    // The token and its first extra length byte in one load where eight
    // bytes remain: the walk's pace is its chain of dependent loads.
    unsigned token;
    size_t literals;
    if (end - ip >= 8) {
      const uint64_t word = eightBytes(ip);
      token = static_cast<unsigned>(word & 0xFF);
      literals = token >> 4;
      ++ip;
      if (literals == 15 && !addLengthBytes(ip, end, literals, word >> 8 & 0xFF)) return false;
    } else {
      token = *ip++;
      literals = token >> 4;
      if (literals == 15 && !addLengthBytes(ip, end, literals)) return false;
    }
    if (literals > static_cast<size_t>(end - ip) || literals > total - pos) return false;
    differences.add(ip, d + pos, literals);
    ip += literals;
    pos += literals;
    if (ip == end) return pos == total && differences.none();  // the last sequence
    // A match follows: it starts at least twelve bytes before the end, and
    // its offset, the last sequence's token and five literals still follow.
    if (total - pos < kMatchStartLimit || end - ip < 8) return false;
    const uint64_t word = eightBytes(ip);
    const size_t offset = static_cast<size_t>(word & 0xFFFF);
    ip += 2;
    if (offset == 0 || offset > pos) return false;
    size_t length = token & 15;
    if (length == 15 && !addLengthBytes(ip, end, length, word >> 16 & 0xFF)) return false;
    length += kMinMatch;
    if (length > total - pos || total - pos - length < kLastLiterals) return false;
    differences.add(d + pos, d + pos - offset, length);
    pos += length;
  }
}

#ifdef TARN_LZ4_WIDE_COMPARES
// flatten: when optimising, the walk and its compares are compiled here, for
// AVX2 (unoptimised, the compares are AVX2 functions called only from here).
__attribute__((target("avx2"), flatten)) bool wideWalk(std::span<const uint8_t> block, std::span<const uint8_t> data,
                                                       const uint8_t* copyTo) {
  return walkBlock<WideDifferences>(block, data, copyTo);
}
#endif

}  // namespace

bool lz4BlockDecodesTo(std::span<const uint8_t> block, std::span<const uint8_t> data, const uint8_t* copyTo) {
#ifdef TARN_LZ4_WIDE_COMPARES
  if (platform::hasAvx2()) return wideWalk(block, data, copyTo);
#endif
  return walkBlock<Differences>(block, data, copyTo);
}

bool lz4BlockDecodesToNarrow(std::span<const uint8_t> block, std::span<const uint8_t> data, const uint8_t* copyTo) {
  return walkBlock<Differences>(block, data, copyTo);
}

// Not zero-filled: every byte used is written first.
Lz4FrameWriter::Lz4FrameWriter(size_t recordBytes, size_t maxLines)
    : recordBytes_(recordBytes),
      maxRecords_(maxLines * recordBytes),
      blockRoom_(KvlCompressUtil::lz4Bound(maxRecords_)),
      block_(std::make_unique_for_overwrite<uint8_t[]>(blockRoom_)) {}

Lz4FrameWriter::Outcome Lz4FrameWriter::append(std::vector<uint8_t>& out, const uint8_t* records, size_t lines) {
  const size_t length = lines * recordBytes_;
  if (length > maxRecords_) return Outcome::kNoBlock;
  const std::span<const uint8_t> input(records, length);
  const size_t blockLength = KvlCompressUtil::lz4CompressTo(0, input, std::span<uint8_t>(block_.get(), blockRoom_));
  const std::span<const uint8_t> block(block_.get(), blockLength);
  if (blockLength == 0 || blockLength > 0xFFFF) return Outcome::kNoBlock;
  // The printer gets the block only when it decodes back to the records;
  // where `out` already has room, the check warms it for the copy.
  const size_t start = out.size();
  constexpr size_t kHeaderBytes = 9;
  const uint8_t* copyTo =
      out.capacity() - start >= kHeaderBytes + blockLength + 1 ? out.data() + start + kHeaderBytes : nullptr;
  if (!lz4BlockDecodesTo(block, input, copyTo)) return Outcome::kNotDecoded;
  const uint8_t header[kHeaderBytes] = {0x1D,
                                        0x28,
                                        0x7D,
                                        0xFC,
                                        0x01,
                                        static_cast<uint8_t>(blockLength >> 8),
                                        static_cast<uint8_t>(blockLength),
                                        static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length)};
  out.insert(out.end(), header, header + sizeof header);
  out.insert(out.end(), block.begin(), block.end());
  out.push_back(KvlCompressUtil::crc8(out.data() + start, out.size() - start));
  return Outcome::kAppended;
}

}  // namespace tarn
