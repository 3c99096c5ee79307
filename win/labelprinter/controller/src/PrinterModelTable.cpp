/*
 * Parses the comma separated rows of the printer model table into a map keyed by model name, and
 * looks up a reported name in it. Loading replaces the map's whole content. A lookup hands out
 * pointers to rows the map owns, so they end with the next load or clear.
 */
#include "tarn/labelprinter/PrinterModelTable.h"

#include <limits>
#include <vector>

// Slots that get no row are null, which loadPrinterInfo skips like the empty last one.
const char* const printerModelTable[kPrinterModelTableEntries] = {
#include "PrinterModelTable.inc"
    "",
};

namespace tarn::labelprinter {

namespace {

constexpr size_t kMaxEntryChars = 255;

std::u16string widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Stops at the first character that is no digit: "12ms" gives 12 and "x" gives 0. Larger numbers
// are held at the int32_t maximum.
int32_t leadingNumber(std::string_view piece) {
  int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return int32_t(value);
}

}  // namespace

// Pieces 2 to 8 fill the numbers in the order listed: X,Y,21,5,6,7,8,9,10 gives type 21, usbPause
// 7 and bluetoothPause 10. Missing pieces leave their fields unwritten, extra ones are ignored.
KVLPRT_INFO parsePrinterInfo(std::string_view entry) {
  entry = entry.substr(0, kMaxEntryChars);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = entry.find(',', start);
    pieces.push_back(entry.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  KVLPRT_INFO info;
  int32_t* const numbers[] = {&info.type,    &info.serialPause,  &info.parallelPause, &info.usbPause,
                              &info.seventh, &info.networkPause, &info.bluetoothPause};
  if (pieces.size() > 0) info.modelName = widen(pieces[0]);
  if (pieces.size() > 1) info.productId = widen(pieces[1]);
  for (size_t i = 2; i < pieces.size() && i < 9; ++i) *numbers[i - 2] = leadingNumber(pieces[i]);
  return info;
}

void loadPrinterInfo(PrinterInfoMap& map) {
  map.clear();
  for (const char* entry : printerModelTable) {
    if (entry == nullptr || *entry == '\0') continue;
    auto info = std::make_unique<KVLPRT_INFO>(parsePrinterInfo(entry));
    const std::u16string name = info->modelName;
    // A later row with the same model name replaces the earlier one.
    map[name] = std::move(info);
  }
}

const KVLPRT_INFO* findPrinterInfoIn(const PrinterInfoMap& map, const std::u16string& name) {
  if (name.empty()) return nullptr;
  if (const auto exact = map.find(name); exact != map.end()) return exact->second.get();
  // Several rows may lie inside a reported name ("..._LP410R-B" holds
  // "..._LP410" too): the most specific one is meant.
  const KVLPRT_INFO* best = nullptr;
  for (const auto& [model, info] : map) {
    if (model.empty() || name.find(model) == std::u16string::npos) continue;
    if (best == nullptr || model.size() > best->modelName.size()) best = info.get();
  }
  return best;
}

}  // namespace tarn::labelprinter
