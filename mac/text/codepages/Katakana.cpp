#include "CodePageTables.h"
#include "KvlCodePages.h"

namespace tarn {
namespace {

constexpr uint8_t kVoicedMarkByte = 0xDE;      // cell of U+309B
constexpr uint8_t kSemiVoicedMarkByte = 0xDF;  // cell of U+309C

struct SplitKana {
  char16_t base;
  uint8_t mark;
};

// The 28 voiced and semi-voiced kana whose base kana has a cell. Others (VI,
// VE, the voiced iteration mark, hiragana) have no cell for their base.
std::optional<SplitKana> splitKana(char16_t unit) {
  if (unit >= u'\u30AC' && unit <= u'\u30C9') {
    // GA..DO: each voiced kana sits one above its base kana.
    switch (unit) {
      case u'\u30AC':
      case u'\u30AE':
      case u'\u30B0':
      case u'\u30B2':
      case u'\u30B4':
      case u'\u30B6':
      case u'\u30B8':
      case u'\u30BA':
      case u'\u30BC':
      case u'\u30BE':
      case u'\u30C0':
      case u'\u30C2':
      case u'\u30C5':
      case u'\u30C7':
      case u'\u30C9': return SplitKana{static_cast<char16_t>(unit - 1), kVoicedMarkByte};
      default: return std::nullopt;
    }
  }
  if (unit >= u'\u30D0' && unit <= u'\u30DD') {
    // HA-row triples: HA BA PA, HI BI PI, ...
    int offset = (unit - 0x30CF) % 3;  // 1 voiced, 2 semi-voiced, 0 the base
    if (offset == 0) return std::nullopt;
    return SplitKana{static_cast<char16_t>(unit - offset), offset == 1 ? kVoicedMarkByte : kSemiVoicedMarkByte};
  }
  switch (unit) {
    case u'\u30F4': return SplitKana{u'\u30A6', kVoicedMarkByte};  // VU
    case u'\u30F7': return SplitKana{u'\u30EF', kVoicedMarkByte};  // VA
    case u'\u30FA': return SplitKana{u'\u30F2', kVoicedMarkByte};  // VO
    default: return std::nullopt;
  }
}

uint8_t lookUp(const KvlCodePageTable& table, char16_t unit) {
  int byte = kvlFindInTable(table, unit);
  return byte < 0 ? kKvlReplacementByte : static_cast<uint8_t>(byte);
}

}  // namespace

KvlEncodedText Katakana::encodeWithText(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  std::optional<KvlCodePageTable> table = encodingTable();
  if (!table) return bytes;
  bytes.reserve(text.size() + text.size() / 4);
  for (char16_t unit : text) {
    if (std::optional<SplitKana> kana = splitKana(unit)) {
      bytes.push_back(lookUp(*table, kana->base));
      bytes.push_back(kana->mark);
    } else {
      bytes.push_back(lookUp(*table, unit));
    }
  }
  return bytes;
}

std::optional<KvlCodePageTable> Katakana::encodingTable() { return codepages::kKatakana; }

uint64_t Katakana::encodingValue() { return kKvlTableEncoding; }

}  // namespace tarn
