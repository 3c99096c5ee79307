// Reverse lookup from a UTF-16 unit to the printer byte that prints it.
// Built once per table and shared read-only by every converter object, so a
// converter costs no table building per command line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "CodePageTables.h"

namespace tarn::codepages {

class UnitMap {
 public:
  UnitMap();

  // Enters every byte of the table in ascending order, skipping kNoChar; a
  // character found at several bytes keeps the highest of them.
  void enterTable(const ByteTable& table);
  void set(char16_t unit, uint8_t byte);

  // The byte for the unit, or -1 when the map has none.
  int lookup(char16_t unit) const { return pages_[index_[unit >> 8]][unit & 0xFF]; }

  // Raw view for hot loops: held in locals, it need not be reloaded after
  // every byte stored (byte stores may alias anything).
  struct View {
    const uint8_t* index;
    const std::array<int16_t, 256>* pages;
    int lookup(char16_t unit) const { return pages[index[unit >> 8]][unit & 0xFF]; }
  };
  View view() const { return {index_.data(), pages_.data()}; }

 private:
  using Page = std::array<int16_t, 256>;
  std::array<uint8_t, 256> index_{};  // high byte -> page; page 0 is empty
  std::vector<Page> pages_;
};

// One byte per unit: the map's byte, or the fallback when it has none.
inline void convertWithMap(const UnitMap& map, const char16_t* text, size_t count, uint8_t fallback,
                           uint8_t* dest) {
  const UnitMap::View v = map.view();
  for (size_t i = 0; i < count; ++i) {
    const int b = v.lookup(text[i]);
    dest[i] = b < 0 ? fallback : static_cast<uint8_t>(b);
  }
}

// Shared maps, built on first use.
enum class TableId {
  Katakana,
  Khmer,
  Tcvn3,
  Tcvn3Capital,
  Thai11,
  Thai14,
  Thai16,
  Thai42,
  Viscii,
  Cp928,
  Cp912,
  Arabic,
  Farsi,
};
const UnitMap& unitMapFor(TableId id);
const ByteTable& byteTableFor(TableId id);

// Characters the Arabic and Farsi pages map beyond their tables.
using ExtraEntry = std::pair<char16_t, uint8_t>;
extern const std::array<ExtraEntry, 39> kArabicExtraEntries;
extern const std::array<ExtraEntry, 13> kFarsiExtraEntries;

}  // namespace tarn::codepages
