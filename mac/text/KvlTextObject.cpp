#include "KvlTextObject.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "StringEncoding.h"
#include "tarn/platform/cpu.h"

namespace tarn {
namespace {

// First cell at or after begin (a multiple of 16) equal to value, or -1.
// Works in blocks of 16 so the compiler can compare a block at once; the
// result is the same as a plain scan from begin.
int scanFrom(const int32_t* cells, int begin, int32_t value) {
  for (int block = begin; block < 256; block += 16) {
    bool hit = false;
    for (int i = 0; i < 16; ++i) hit |= cells[block + i] == value;
    if (hit) {
      for (int i = 0; i < 16; ++i)
        if (cells[block + i] == value) return block + i;
    }
  }
  return -1;
}

// True when cells 0x00-0x7F hold U+0000-U+007F. Then a unit below 0x80 is
// first found in its own cell, and no higher unit can match the lower half.
bool lowerHalfIsAscii(const KvlCodePageTable& table) {
  static constexpr std::array<int32_t, 0x80> kAscii = [] {
    std::array<int32_t, 0x80> a{};
    for (int i = 0; i < 0x80; ++i) a[i] = i;
    return a;
  }();
  return std::memcmp(table.data(), kAscii.data(), sizeof kAscii) == 0;
}

// Texts with at least this many units still to encode get a lookup built for
// the call; shorter ones scan.
constexpr size_t kIndexedLength = 256;
// The output grows by this many bytes at a time, so that the zero fill of a
// step is still in the nearest cache when the encoded bytes overwrite it.
constexpr size_t kStep = 4096;
// A short text's bytes are made on the stack and appended in one step.
constexpr size_t kShort = kIndexedLength;

// The byte for one unit by the first-match rule. textLength: the units it
// will be asked for at most (0 when it should only scan).
class ByteOf {
 public:
  ByteOf(const KvlCodePageTable& table, bool asciiLow, size_t textLength)
      : cells_(table.data()), asciiLow_(asciiLow), indexed_(textLength >= kIndexedLength) {}

  bool asciiLow() const { return asciiLow_; }

  uint8_t operator()(char16_t unit) {
    if (asciiLow_ && unit < 0x80) return static_cast<uint8_t>(unit);
    if (!indexed_) {
      const int found = scanFrom(cells_, asciiLow_ ? 0x80 : 0, unit);
      return found < 0 ? kKvlReplacementByte : static_cast<uint8_t>(found);
    }
    // A long text: the byte for every unit of a block of 256, filled as the
    // text first reaches the block; lowest byte first, as the scan finds it.
    const unsigned high = unit >> 8;
    if (!index_) index_.reset(new Index);  // no zero fill of the 64 kB
    uint8_t* block = index_->byteFor + (high << 8);
    if (!index_->ready[high]) {
      std::fill(block, block + 256, kKvlReplacementByte);
      for (int b = 255; b >= 0; --b) {
        if ((cells_[b] >> 8) == static_cast<int32_t>(high)) block[cells_[b] & 0xFF] = static_cast<uint8_t>(b);
      }
      index_->ready[high] = true;
    }
    return block[unit & 0xFF];
  }

 private:
  struct Index {
    uint8_t byteFor[0x10000];  // filled block by block
    std::array<bool, 256> ready{};
  };
  const int32_t* cells_;
  bool asciiLow_;
  bool indexed_;
  std::unique_ptr<Index> index_;
};

// Two units before which encoding ends (where the encoder looks for them).
struct Stop {
  char16_t first = 0;
  char16_t second = 0;
};

#if defined(__x86_64__)
const bool kHasAvx2 = platform::hasAvx2();

__attribute__((target("avx2"))) inline __m256i loadAvx2(const char16_t* units) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units));
}

// Set lanes where a unit of a or b is above 0x7F or (kStops) equal to stop.
template <bool kStops>
__attribute__((target("avx2"))) inline __m256i notPlainAvx2(__m256i a, __m256i b, __m256i high, __m256i stop) {
  const __m256i other = _mm256_and_si256(_mm256_or_si256(a, b), high);
  if (!kStops) return other;
  return _mm256_or_si256(other, _mm256_or_si256(_mm256_cmpeq_epi16(a, stop), _mm256_cmpeq_epi16(b, stop)));
}

// The 32 bytes of a and b; the pack works per 128-bit lane, so the quarters
// are put back in order.
__attribute__((target("avx2"))) inline __m256i bytesAvx2(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// Thirty-two ASCII units a step from i (sixty-four while the text lasts)
// while no unit is above 0x7F or equal to first (when kStops); returns where
// that ended.
template <bool kStops>
__attribute__((target("avx2"))) size_t asciiRunAvx2(const char16_t* p, size_t i, size_t to, char16_t first,
                                                    uint8_t*& dst) {
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
  const __m256i stop = _mm256_set1_epi16(static_cast<short>(first));
  for (; to - i >= 64; i += 64, dst += 64) {
    const __m256i a = loadAvx2(p + i);
    const __m256i b = loadAvx2(p + i + 16);
    const __m256i c = loadAvx2(p + i + 32);
    const __m256i d = loadAvx2(p + i + 48);
    const __m256i other =
        _mm256_or_si256(notPlainAvx2<kStops>(a, b, high, stop), notPlainAvx2<kStops>(c, d, high, stop));
    if (!_mm256_testz_si256(other, other)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), bytesAvx2(a, b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), bytesAvx2(c, d));
  }
  for (; to - i >= 32; i += 32, dst += 32) {
    const __m256i a = loadAvx2(p + i);
    const __m256i b = loadAvx2(p + i + 16);
    const __m256i other = notPlainAvx2<kStops>(a, b, high, stop);
    if (!_mm256_testz_si256(other, other)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), bytesAvx2(a, b));
  }
  return i;
}
#endif

// Encodes text[from, to) into dst, ending early before a stop (whose second
// unit may lie past to). Returns where it ended.
template <bool kStops>
size_t encodeRange(ByteOf& byteOf, std::u16string_view text, size_t from, size_t to, Stop stop, uint8_t* dst) {
  const char16_t* p = text.data();
  size_t i = from;
  // False when it ended at a stop.
  auto oneByOne = [&](size_t end) {
    for (; i < end; ++i) {
      if (kStops && p[i] == stop.first && i + 1 < text.size() && p[i + 1] == stop.second) return false;
      *dst++ = byteOf(p[i]);
    }
    return true;
  };
#if defined(__SSE2__)
  // Where the lower half is ASCII, sixteen ASCII units at a time are their
  // own bytes (most receipt text is ASCII); the stop search rides along.
  if (byteOf.asciiLow()) {
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i first = _mm_set1_epi16(static_cast<short>(stop.first));
    // The bytes of 16 units, or false when one is not ASCII or may stop.
    auto sixteen = [&](const char16_t* units, __m128i& bytes) {
      __m128i a, b;
      std::memcpy(&a, units, 16);
      std::memcpy(&b, units + 8, 16);
      __m128i other = _mm_and_si128(_mm_or_si128(a, b), high);
      if (kStops) other = _mm_or_si128(other, _mm_or_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, first)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(other, _mm_setzero_si128())) != 0xFFFF) return false;
      bytes = _mm_packus_epi16(a, b);
      return true;
    };
    __m128i bytes;
    while (to - i >= 16) {
#if defined(__x86_64__)
      if (kHasAvx2) {
        i = asciiRunAvx2<kStops>(p, i, to, stop.first, dst);
        if (to - i < 16) break;
      }
#endif
      if (!sixteen(p + i, bytes)) {
        if (!oneByOne(i + 16)) return i;
        continue;
      }
      std::memcpy(dst, &bytes, 16);
      dst += 16;
      i += 16;
    }
    // Most printed lines end a few units short of a block: the same test on
    // the last sixteen units, done again over the ones before the end (the
    // same bytes again), or on a copy padded with NULs for a part that short.
    if (const size_t left = to - i; left > 0 && to - from >= 16) {
      if (sixteen(p + to - 16, bytes)) {
        std::memcpy(dst - (16 - left), &bytes, 16);
        dst += left;
        i = to;
      }
    } else if (left > 0) {
      char16_t padded[16] = {};
      std::memcpy(padded, p + i, left * sizeof(char16_t));
      if (sixteen(padded, bytes)) {
        std::memcpy(dst, &bytes, left);
        dst += left;
        i = to;
      }
    }
  }
#endif
  if (i < to) oneByOne(to);
  return i;
}

// Appends the bytes of text up to a stop (all of it when there is none) to
// out; returns the units encoded.
template <bool kStops>
size_t encodeWithTable(const KvlCodePageTable& table, bool asciiLow, std::u16string_view text, Stop stop,
                       std::vector<uint8_t>& out) {
  // Receipt text often has one sequence right after another.
  if (kStops && text.size() >= 2 && text[0] == stop.first && text[1] == stop.second) return 0;
  // The first units go through the stack and by scanning: a short text, or a
  // short part before the next stop in a long one, takes neither the output's
  // steps nor the lookup.
  const size_t head = std::min(text.size(), kShort);
  size_t i = 0;
  {
    ByteOf scan(table, asciiLow, 0);
    uint8_t bytes[kShort];
    i = encodeRange<kStops>(scan, text, 0, head, stop, bytes);
    out.insert(out.end(), bytes, bytes + i);
    if (i < head || i == text.size()) return i;
  }
  ByteOf byteOf(table, asciiLow, text.size() - i);
  while (i < text.size()) {
    const size_t step = std::min(kStep, text.size() - i);
    const size_t start = out.size();
    out.resize(start + step);
    const size_t end = encodeRange<kStops>(byteOf, text, i, i + step, stop, out.data() + start);
    out.resize(start + (end - i));
    const bool stopped = end < i + step;
    i = end;
    if (stopped) break;
  }
  return i;
}

}  // namespace

void kvlEncodeWithTable(const KvlCodePageTable& table, std::u16string_view text, std::vector<uint8_t>& out) {
  encodeWithTable<false>(table, lowerHalfIsAscii(table), text, {}, out);
}

int kvlFindInTable(const KvlCodePageTable& table, char16_t unit) {
  return scanFrom(table.data(), 0, static_cast<int32_t>(unit));
}

KvlTableEncoder::KvlTableEncoder(const KvlCodePageTable& table) : table_(table), asciiLow_(lowerHalfIsAscii(table)) {}

bool KvlTableEncoder::append(KvlTextObject& page, std::u16string_view text, std::vector<uint8_t>& out) const {
  if (page.encodingValue() != kKvlTableEncoding) return page.KvlTextObject::appendEncodedText(text, 0, out);
  encodeWithTable<false>(table_, asciiLow_, text, {}, out);
  return true;
}

size_t KvlTableEncoder::appendUpTo(std::u16string_view text, char16_t first, char16_t second,
                                   std::vector<uint8_t>& out) const {
  return encodeWithTable<true>(table_, asciiLow_, text, Stop{first, second}, out);
}

KvlEncodedText KvlTextObject::encodeWithText(const std::u16string& text) {
  const uint64_t selector = encodingValue();
  std::vector<uint8_t> bytes;
  if (selector == kKvlTableEncoding) {
    std::optional<KvlCodePageTable> table = encodingTable();
    if (!table) return std::nullopt;
    kvlEncodeWithTable(*table, text, bytes);
    return bytes;
  }

  bytes.reserve(text.size() * 2);
  std::unique_ptr<platform::StringEncoder> encoder = platform::StringEncoder::open(selector);
  for (char16_t unit : text) {
    if (!encoder || encoder->convertUnit(unit, bytes) != platform::UnitConversion::Converted)
      bytes.push_back(kKvlReplacementByte);
  }
  return bytes;
}

std::optional<KvlCodePageTable> KvlTextObject::encodingTable() { return std::nullopt; }

uint64_t KvlTextObject::encodingValue() { return kKvlTableEncoding; }

KvlEncodedText KvlTextObject::encodeWithText(const std::u16string& text, uint8_t /*embeddingLevel*/) {
  return encodeWithText(text);
}

bool KvlTextObject::appendEncodedText(std::u16string_view text, uint8_t embeddingLevel, std::vector<uint8_t>& out) {
  const KvlEncodedText bytes = encodeWithText(std::u16string(text), embeddingLevel);
  if (!bytes) return false;
  out.insert(out.end(), bytes->begin(), bytes->end());
  return true;
}

const KvlTableEncoder* KvlTextObject::tableEncoder() { return nullptr; }

}  // namespace tarn
