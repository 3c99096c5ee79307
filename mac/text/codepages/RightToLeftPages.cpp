/*
 * Encodes Arabic, Persian and Hebrew text for printer code pages that expect bytes in visual
 * order. Text is first shaped if the script needs it, then reordered and mirrored, and only then
 * looked up in a table. The single-table pages use the table the page object itself returns, while
 * Arabic and Hebrew move between several device tables and write the switch commands into the
 * output. No state is kept between calls.
 */
#include <array>

#include "ArabicReshaper.h"
#include "BidiReference.h"
#include "CodePageTables.h"
#include "KvlRightToLeftPages.h"
#include "RightToLeftTables.h"

namespace tarn {
namespace {

// Same value as BidiReference::kImplicitEmbeddingLevel: the paragraph direction is taken from the
// text, not forced.
constexpr uint8_t kAutoLevel = 2;

// Shaping (Arabic script only), then visual order with mirroring.
std::u16string visualText(const std::u16string& text, uint8_t level, bool shape) {
  // Shaping must see logical order, because a letter's form depends on its neighbours there.
  // Reordering also drops the explicit directional controls, so they never reach a table lookup.
  if (!shape) return BidiReference::getReorderedText(text, level, true);
  const ArabicReshaper reshaper;
  return BidiReference::getReorderedText(reshaper.reshapeWithText(text), level, true);
}

// The page's own table, asked of the page so that a subclass's table serves.
KvlEncodedText encodeRightToLeft(KvlTextObject& page, const std::u16string& text, uint8_t level, bool shape) {
  const std::u16string visual = visualText(text, level, shape);
  std::vector<uint8_t> bytes;
  const std::optional<KvlCodePageTable> table = page.encodingTable();
  if (table) kvlEncodeWithTable(*table, visual, bytes);
  return bytes;
}

struct SwitchedTable {
  const KvlCodePageTable* table;
  uint8_t deviceTable;  // n of ESC t n
};

// Starts on the first table and switches, with ESC t n, to the first table in
// order that holds a unit the current one lacks. No switch back at the end.
template <size_t N>
std::vector<uint8_t> encodeSwitching(const std::array<SwitchedTable, N>& tables, const std::u16string& text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() + 3);
  size_t current = 0;
  auto select = [&bytes](const SwitchedTable& t) { bytes.insert(bytes.end(), {0x1B, 0x74, t.deviceTable}); };
  select(tables[current]);
  for (char16_t unit : text) {
    // The current table is tried first, so a unit held by several tables causes no switch. In
    // Arabic, a unit found only in table 40 emits 1B 74 28 and then its cell, and later units stay
    // on 40 while it holds them.
    int cell = kvlFindInTable(*tables[current].table, unit);
    if (cell >= 0) {
      bytes.push_back(static_cast<uint8_t>(cell));
      continue;
    }
    for (size_t i = 0; i < N; ++i) {
      if (i == current) continue;
      cell = kvlFindInTable(*tables[i].table, unit);
      if (cell >= 0) {
        current = i;
        select(tables[current]);
        break;
      }
    }
    // When no table holds the unit, cell is still negative and current is unchanged, so one
    // replacement byte goes out without a switch.
    bytes.push_back(cell >= 0 ? static_cast<uint8_t>(cell) : kKvlReplacementByte);
  }
  return bytes;
}

}  // namespace

#define TARN_KVL_RTL_PAGE_IMPL(Name, tableName, shape)                                                         \
  std::optional<KvlCodePageTable> Name::encodingTable() { return codepages::tableName; }                       \
  uint64_t Name::encodingValue() { return kKvlTableEncoding; }                                                 \
  KvlEncodedText Name::encodeWithText(const std::u16string& text) { return encodeWithText(text, kAutoLevel); } \
  KvlEncodedText Name::encodeWithText(const std::u16string& text, uint8_t level) {                             \
    return encodeRightToLeft(*this, text, level, shape);                                                       \
  }

TARN_KVL_RTL_PAGE_IMPL(PC862, kPC862, false)
TARN_KVL_RTL_PAGE_IMPL(PC1255, kPC1255, false)
TARN_KVL_RTL_PAGE_IMPL(PC864, kPC864, true)
TARN_KVL_RTL_PAGE_IMPL(PC1256, kPC1256, true)
TARN_KVL_RTL_PAGE_IMPL(FarsiWithReshaper, kFarsiWithReshaper, true)

#undef TARN_KVL_RTL_PAGE_IMPL

KvlEncodedText Arabic::encodeWithText(const std::u16string& text) { return encodeWithText(text, kAutoLevel); }

KvlEncodedText Arabic::encodeWithText(const std::u16string& text, uint8_t level) {
  // Order matters: the first entry is selected at the start, even for empty text, and the rest are
  // searched in this order.
  static const std::array<SwitchedTable, 3> tables = {{
      {&codepages::kPC864, 22},
      {&codepages::kPC1256, 40},
      {&codepages::kFarsiWithReshaper, 27},
  }};
  return encodeSwitching(tables, visualText(text, level, true));
}

KvlEncodedText Hebrew::encodeWithText(const std::u16string& text) { return encodeWithText(text, kAutoLevel); }

KvlEncodedText Hebrew::encodeWithText(const std::u16string& text, uint8_t level) {
  static const std::array<SwitchedTable, 2> tables = {{
      {&codepages::kPC862, 21},
      {&codepages::kPC1255, 33},
  }};
  return encodeSwitching(tables, visualText(text, level, false));
}

}  // namespace tarn
