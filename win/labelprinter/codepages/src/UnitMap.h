// Reverse lookup from a UTF-16 unit to the printer byte that prints it.
// Built once per table and shared read-only by every converter object, so a
// converter costs no table building per command line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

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
  int lookup(char16_t unit) const {
    const uint16_t e = entries_[unit];
    return e ? (e & 0xFF) : -1;
  }

  // One entry per unit: kHas | byte, or 0 when the map has none.
  static constexpr uint16_t kHas = 0x100;
  const uint16_t* entries() const { return entries_; }

 private:
  // One flat entry per UTF-16 unit: a single load per unit in the hot loops.
  // Allocated on the first set; until then every lookup finds nothing.
  std::unique_ptr<uint16_t[]> owned_;
  const uint16_t* entries_;
};

// One byte per unit: the map's byte, or the fallback when it has none.
inline void convertWithMap(const UnitMap& map, const char16_t* text, size_t count, uint8_t fallback, uint8_t* dest) {
  // Held in a local: byte stores may alias anything, so a member would be
  // reloaded after every store.
  const uint16_t* entries = map.entries();
  for (size_t i = 0; i < count; ++i) {
    const uint16_t e = entries[text[i]];
    dest[i] = e ? static_cast<uint8_t>(e) : fallback;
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
