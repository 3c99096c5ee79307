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
// A short text's bytes are made on the stack and appended in one step.
constexpr size_t kShort = kIndexedLength;

void encodeWithTable(const KvlCodePageTable& table, bool asciiLow, std::u16string_view text,
                     std::vector<uint8_t>& out) {
  const int32_t* cells = table.data();
  if (text.size() < kIndexedLength) {
    uint8_t chunk[kShort];
    uint8_t* dst = chunk;
    for (char16_t unit : text) {
      if (asciiLow && unit < 0x80) {
        *dst++ = static_cast<uint8_t>(unit);
        continue;
      }
      const int found = scanFrom(cells, asciiLow ? 0x80 : 0, unit);
      *dst++ = found < 0 ? kKvlReplacementByte : static_cast<uint8_t>(found);
    }
    out.insert(out.end(), chunk, dst);
    return;
  }

  // A long text: byte for every unit, filled one block of 256 units at a time
  // as the text reaches it. It serves this call only; the result is the same
  // as the scan's (lowest byte first, 0x3F when no cell holds the unit).
  std::unique_ptr<uint8_t[]> byteFor(new uint8_t[0x10000]);
  std::array<bool, 256> blockReady{};
  const size_t start = out.size();
  out.resize(start + text.size());
  uint8_t* dst = out.data() + start;
  const char16_t* unitAt = text.data();
  const char16_t* const end = unitAt + text.size();
  auto one = [&](char16_t unit) {
    const unsigned high = unit >> 8;
    if (!blockReady[high]) {
      uint8_t* block = byteFor.get() + (high << 8);
      std::fill(block, block + 256, kKvlReplacementByte);
      for (int b = 255; b >= 0; --b) {
        if ((cells[b] >> 8) == static_cast<int32_t>(high)) block[cells[b] & 0xFF] = static_cast<uint8_t>(b);
      }
      blockReady[high] = true;
    }
    *dst++ = byteFor[unit];
  };
#if defined(__SSE2__)
  // Where the lower half is ASCII, sixteen ASCII units at a time are their
  // own bytes: most receipt text is ASCII.
  if (asciiLow) {
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (end - unitAt >= 16) {
      __m128i a, b;
      std::memcpy(&a, unitAt, 16);
      std::memcpy(&b, unitAt + 8, 16);
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high), _mm_setzero_si128())) ==
          0xFFFF) {
        const __m128i bytes = _mm_packus_epi16(a, b);
        std::memcpy(dst, &bytes, 16);
        dst += 16;
      } else {
        for (int i = 0; i < 16; ++i) one(unitAt[i]);
      }
      unitAt += 16;
    }
  }
#endif
  for (; unitAt != end; ++unitAt) one(*unitAt);
}

}  // namespace

void kvlEncodeWithTable(const KvlCodePageTable& table, std::u16string_view text, std::vector<uint8_t>& out) {
  encodeWithTable(table, lowerHalfIsAscii(table), text, out);
}

int kvlFindInTable(const KvlCodePageTable& table, char16_t unit) {
  return scanFrom(table.data(), 0, static_cast<int32_t>(unit));
}

KvlTableEncoder::KvlTableEncoder(const KvlCodePageTable& table)
    : table_(table), asciiLow_(lowerHalfIsAscii(table)) {}

bool KvlTableEncoder::append(KvlTextObject& page, std::u16string_view text, std::vector<uint8_t>& out) const {
  if (page.encodingValue() != kKvlTableEncoding) return page.KvlTextObject::appendEncodedText(text, 0, out);
  encodeWithTable(table_, asciiLow_, text, out);
  return true;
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


}  // namespace tarn
