// The built-in table of label printer models with the pauses their firmware
// transfer needs, and its parsed rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// One parsed row; the values before parsing are the defaults below.
struct KVLPRT_INFO {
  std::u16string modelName;
  std::u16string productId;  // "pid_" and four hex digits
  int32_t type = 11;         // 21: sectioned file; any other: three sections
  int32_t serialPause = 25;
  int32_t parallelPause = 25;
  int32_t usbPause = 25;
  int32_t seventh = 25;  // not read
  int32_t networkPause = 100;
  int32_t bluetoothPause = 100;
};

constexpr size_t kPrinterModelTableEntries = 76;
// 75 filled rows "name,pid_xxxx,type,serial,parallel,USB,seventh,network,Bluetooth"
// and an empty last entry.
extern const char* const printerModelTable[kPrinterModelTableEntries];

namespace tarn::labelprinter {

// Keyed by model name; the controller owns the records.
using PrinterInfoMap = std::map<std::u16string, std::unique_ptr<KVLPRT_INFO>>;

// Splits one entry (at most its first 255 characters) at ","; pieces set the
// fields in order, numbers from their leading digits (none: 0); missing
// pieces keep the defaults, pieces past the ninth are ignored.
KVLPRT_INFO parsePrinterInfo(std::string_view entry);

// Every filled entry in order; a later row of the same name replaces an earlier one.
void loadPrinterInfo(PrinterInfoMap& map);

// The row named exactly `name`; otherwise the row with the longest model name
// found inside `name` (the first in name order among equals); null when none
// or `name` is empty.
const KVLPRT_INFO* findPrinterInfoIn(const PrinterInfoMap& map, const std::u16string& name);

}  // namespace tarn::labelprinter
