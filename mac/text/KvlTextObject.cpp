#include "KvlTextObject.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "StringEncoding.h"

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

// Texts at least this long get a lookup built for the call; shorter ones scan.
constexpr size_t kIndexedLength = 256;
// The output grows by this many bytes at a time, so that the zero fill of a
// step is still in the nearest cache when the encoded bytes overwrite it.
constexpr size_t kStep = 4096;

// The byte for one unit by the first-match rule.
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
    if (!byteFor_) byteFor_.reset(new uint8_t[0x10000]);
    if (!blockReady_[high]) {
      uint8_t* block = byteFor_.get() + (high << 8);
      std::fill(block, block + 256, kKvlReplacementByte);
      for (int b = 255; b >= 0; --b) {
        if ((cells_[b] >> 8) == static_cast<int32_t>(high)) block[cells_[b] & 0xFF] = static_cast<uint8_t>(b);
      }
      blockReady_[high] = true;
    }
    return byteFor_[unit];
  }

 private:
  const int32_t* cells_;
  bool asciiLow_;
  bool indexed_;
  std::unique_ptr<uint8_t[]> byteFor_;
  std::array<bool, 256> blockReady_{};
};

// Two units before which encoding ends; none when first is 0xFFFF.
struct Stop {
  char16_t first = 0xFFFF;
  char16_t second = 0xFFFF;
};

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
    while (to - i >= 16) {
      __m128i a, b;
      std::memcpy(&a, p + i, 16);
      std::memcpy(&b, p + i + 8, 16);
      __m128i other = _mm_and_si128(_mm_or_si128(a, b), high);
      if (kStops) other = _mm_or_si128(other, _mm_or_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, first)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(other, _mm_setzero_si128())) != 0xFFFF) {
        if (!oneByOne(i + 16)) return i;
        continue;
      }
      const __m128i bytes = _mm_packus_epi16(a, b);
      std::memcpy(dst, &bytes, 16);
      dst += 16;
      i += 16;
    }
  }
#endif
  oneByOne(to);
  return i;
}

// Appends the bytes of text up to a stop (all of it when there is none) to
// out; returns the units encoded.
template <bool kStops>
size_t encodeWithTable(const KvlCodePageTable& table, bool asciiLow, std::u16string_view text, Stop stop,
                       std::vector<uint8_t>& out) {
  ByteOf byteOf(table, asciiLow, text.size());
  size_t i = 0;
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

KvlTableEncoder::KvlTableEncoder(const KvlCodePageTable& table)
    : table_(table), asciiLow_(lowerHalfIsAscii(table)) {}

bool KvlTableEncoder::append(KvlTextObject& page, std::u16string_view text, std::vector<uint8_t>& out) const {
  if (page.encodingValue() != kKvlTableEncoding) return page.KvlTextObject::appendEncodedText(text, 0, out);
  encodeWithTable<false>(table_, asciiLow_, text, {}, out);
  return true;
}

std::optional<size_t> KvlTableEncoder::appendUpTo(KvlTextObject& page, std::u16string_view text, char16_t first,
                                                  char16_t second, std::vector<uint8_t>& out) const {
  if (page.encodingValue() != kKvlTableEncoding) return std::nullopt;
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

bool KvlTextObject::appendEncodedText(std::u16string_view text, uint8_t embeddingLevel,
                                      std::vector<uint8_t>& out) {
  const KvlEncodedText bytes = encodeWithText(std::u16string(text), embeddingLevel);
  if (!bytes) return false;
  out.insert(out.end(), bytes->begin(), bytes->end());
  return true;
}

std::optional<size_t> KvlTextObject::appendEncodedTextUpTo(std::u16string_view, char16_t, char16_t,
                                                           std::vector<uint8_t>&) {
  return std::nullopt;
}


}  // namespace tarn
