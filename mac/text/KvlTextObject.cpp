#include "KvlTextObject.h"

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
  for (int i = 0; i < 0x80; ++i)
    if (table[i] != i) return false;
  return true;
}

}  // namespace

int kvlFindInTable(const KvlCodePageTable& table, char16_t unit) {
  return scanFrom(table.data(), 0, static_cast<int32_t>(unit));
}

void kvlEncodeWithTable(const KvlCodePageTable& table, const std::u16string& text,
                        std::vector<uint8_t>& out) {
  out.reserve(out.size() + text.size());
  const int32_t* cells = table.data();
  if (lowerHalfIsAscii(table)) {
    for (char16_t unit : text) {
      if (unit < 0x80) {
        out.push_back(static_cast<uint8_t>(unit));
        continue;
      }
      int byte = scanFrom(cells, 0x80, unit);
      out.push_back(byte < 0 ? kKvlReplacementByte : static_cast<uint8_t>(byte));
    }
    return;
  }
  for (char16_t unit : text) {
    int byte = scanFrom(cells, 0, unit);
    out.push_back(byte < 0 ? kKvlReplacementByte : static_cast<uint8_t>(byte));
  }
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

}  // namespace tarn
