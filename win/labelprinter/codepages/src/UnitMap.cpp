/*
 * Builds the reverse maps from UTF-16 unit to printer byte out of the byte tables, and hands out
 * one shared map per table id. unitMapFor runs buildMap on the first request for an id and returns
 * the stored map from then on. Arabic and Farsi maps also take in their extra entries.
 */
#include "UnitMap.h"

#include <mutex>

namespace tarn::codepages {

namespace {
// Has a zero for each possible char16_t, so an empty map can be read without a null or range
// check.
const uint16_t kNoEntries[0x10000] = {};
}  // namespace

UnitMap::UnitMap() : entries_(kNoEntries) {}

// The kHas bit keeps byte 0 apart from "no entry": 0xC1 is stored as 0x1C1, and 0x00 as 0x100. A
// later call for the same unit replaces the earlier byte.
void UnitMap::set(char16_t unit, uint8_t byte) {
  if (!owned_) {
    // make_unique zeroes the array, so units not yet set still read as missing.
    owned_ = std::make_unique<uint16_t[]>(0x10000);
    entries_ = owned_.get();
  }
  owned_[unit] = static_cast<uint16_t>(kHas | byte);
}

void UnitMap::enterTable(const ByteTable& table) {
  for (unsigned b = 0; b < table.size(); ++b) {
    if (table[b] != kNoChar) set(table[b], static_cast<uint8_t>(b));
  }
}

// Isolated forms for the Arabic letters (U+0626 takes its initial form, the
// only one the table has) and four Arabic signs printed as ASCII.
const std::array<ExtraEntry, 39> kArabicExtraEntries = {{
    {0x0621, 0xC1}, {0x0622, 0xC2}, {0x0623, 0xC3}, {0x0624, 0xC4}, {0x0626, 0xC6}, {0x0627, 0xC7}, {0x0628, 0xA9},
    {0x0629, 0xC9}, {0x062A, 0xAA}, {0x062B, 0xAB}, {0x062C, 0xAD}, {0x062D, 0xAE}, {0x062E, 0xAF}, {0x062F, 0xCF},
    {0x0630, 0xD0}, {0x0631, 0xD1}, {0x0632, 0xD2}, {0x0633, 0xBC}, {0x0634, 0xBD}, {0x0635, 0xBE}, {0x0636, 0xEB},
    {0x0637, 0xD7}, {0x0638, 0xD8}, {0x0639, 0xDF}, {0x063A, 0xEE}, {0x0641, 0xBA}, {0x0642, 0xF8}, {0x0643, 0xFC},
    {0x0644, 0xFB}, {0x0645, 0xEF}, {0x0646, 0xF2}, {0x0647, 0xF3}, {0x0648, 0xE8}, {0x0649, 0xE9}, {0x064A, 0xFD},
    {0x066A, 0x25}, {0x066B, 0x2C}, {0x066C, 0x27}, {0x066D, 0x2A},
}};

// Extended digits share the bytes of the Arabic-Indic ones.
const std::array<ExtraEntry, 13> kFarsiExtraEntries = {{
    {0x06F0, 0x80},
    {0x06F1, 0x81},
    {0x06F2, 0x82},
    {0x06F3, 0x83},
    {0x06F4, 0x84},
    {0x06F5, 0x85},
    {0x06F6, 0x86},
    {0x06F7, 0x87},
    {0x06F8, 0x88},
    {0x06F9, 0x89},
    {0x0640, 0x8B},
    {0x0626, 0x8E},
    {0x0621, 0x8F},
}};

const ByteTable& byteTableFor(TableId id) {
  switch (id) {
    case TableId::Katakana: return kKatakanaTable;
    case TableId::Khmer: return kKhmerTable;
    case TableId::Tcvn3: return kTcvn3Table;
    case TableId::Tcvn3Capital: return kTcvn3CapitalTable;
    case TableId::Thai11: return kThai11Table;
    case TableId::Thai14: return kThai14Table;
    case TableId::Thai16: return kThai16Table;
    case TableId::Thai42: return kThai42Table;
    case TableId::Viscii: return kVisciiTable;
    case TableId::Cp928: return kCp928Table;
    case TableId::Cp912: return kCp912Table;
    case TableId::Arabic: return kArabicTable;
    case TableId::Farsi: return kFarsiTable;
  }
  return kKatakanaTable;  // unreachable
}

namespace {

UnitMap buildMap(TableId id) {
  UnitMap map;
  if (id == TableId::Arabic) {
    // The extras and the table share no character, so order is free.
    for (const auto& [unit, byte] : kArabicExtraEntries) map.set(unit, byte);
    map.enterTable(kArabicTable);
  } else if (id == TableId::Farsi) {
    // The table goes in first, so an extra entry wins if both give a byte for the same unit.
    map.enterTable(kFarsiTable);
    for (const auto& [unit, byte] : kFarsiExtraEntries) map.set(unit, byte);
  } else {
    map.enterTable(byteTableFor(id));
  }
  return map;
}

}  // namespace

const UnitMap& unitMapFor(TableId id) {
  // Relies on Farsi being the last TableId; a value added after it would index past both arrays.
  constexpr size_t kCount = static_cast<size_t>(TableId::Farsi) + 1;
  static std::array<std::once_flag, kCount> once;
  static std::array<UnitMap, kCount> maps;
  const auto i = static_cast<size_t>(id);
  // Threads asking for the same id wait until its map is complete. If building throws, the flag
  // stays unset and the next call tries again. The move hands over the heap array without
  // relocating it, so the copied entries_ pointer stays valid.
  std::call_once(once[i], [&] { maps[i] = buildMap(id); });
  return maps[i];
}

}  // namespace tarn::codepages
