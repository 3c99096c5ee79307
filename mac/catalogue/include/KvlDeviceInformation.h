#pragma once
// The built-in model catalogue: capability dictionaries of the receipt
// printer (and hub-carrying printer), label printer and customer display
// models, looked up by model name.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn {

// One capability value: text (only the model name), a 64- or 32-bit integer,
// a boolean, or a list of 64- or 32-bit integers.
class CatalogueValue {
 public:
  enum class Kind { Text, Int64, Int32, Bool, Int64List, Int32List };
  // Alternatives in the order of Kind.
  using Storage = std::variant<std::string, int64_t, int32_t, bool, std::vector<int64_t>, std::vector<int32_t>>;

  explicit CatalogueValue(Storage value) : value_(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Storage& storage() const { return value_; }

  // Read as a number, as a boxed number is read: integers and booleans give
  // their value; text and lists give nothing.
  std::optional<int64_t> integer() const;
  // Read as a flag: any non-zero number is true.
  std::optional<bool> boolean() const;
  // The text of a text value; null for any other kind.
  const std::string* text() const;
  // The elements of either list kind.
  std::optional<std::vector<int64_t>> integerList() const;

  bool operator==(const CatalogueValue&) const = default;

 private:
  Storage value_;
};

// A look-up's answer: only the keys the model's row lists, plus kModelName.
using CapabilityDictionary = std::map<std::string, CatalogueValue, std::less<>>;

// The number a row holds under `key`, read as a boxed number is read; none
// when the row does not list the key or holds no number there.
inline std::optional<int64_t> capabilityInteger(const CapabilityDictionary& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  return it->second.integer();
}

// Keys. kLabelPrinterDPI and kPosPrinterDPI hold the same string, and so do
// kLabelPrinterWidth and kPosPrinterWidth.
extern const char kModelName[];
extern const char kDeviceType[];
extern const char kInterfaceType[];
extern const char kSupportDownloadSound[];
extern const char kSupportDownloadFont[];
extern const char kVdsMaxX[];
extern const char kVdsMaxY[];
extern const char kVdsImageHeight[];
extern const char kVdsImageWidth[];
extern const char kLabelPrinterDPI[];
extern const char kLabelPrinterWidth[];
extern const char kLabelPrinterLength[];
extern const char kLabelPrinterLengthZPL[];
extern const char kLabelPrinterRFTransPosition[];
extern const char kLabelPrinterMediaType[];
extern const char kLabelPrinterOption[];
extern const char kLabelPrinterSpeed[];
extern const char kLabelPrinterHandlingTearOff[];
extern const char kLabelPrinterPlatform[];
extern const char kLabelPrinterSupportExternalBT[];
extern const char kLabelPrinterSupportRealTimeClock[];
extern const char kPosPrinterDPI[];
extern const char kPosPrinterWidth[];
extern const char kPosPrinterSavePaperWidth[];
extern const char kPosPrinterNVMemSize[];
extern const char kPosDatamatrixValue[];
extern const char kPosPowerSavingMode[];
extern const char kPosCutterDepthAdjust[];
extern const char kPosMobilePrinterTearOffPosition[];
extern const char kPosHasExtType[];
extern const char kPosHasBattery[];
extern const char kPosSupportMSR[];

// Bits of kDeviceType.
inline constexpr int64_t DeviceTypeReceiptPrinter = 1;
inline constexpr int64_t DeviceTypeLabelPrinter = 2;
inline constexpr int64_t DeviceTypeMobile = 4;
inline constexpr int64_t DeviceTypeImpact = 8;
inline constexpr int64_t DeviceTypeCustomerDisplay = 16;
inline constexpr int64_t DeviceTypeHub = 32;

// Each look-up tests the table's rows in order and answers a new dictionary
// for the first row that holds, or nothing for an absent, empty or unknown
// name. Names are compared exactly (case counts, nothing trimmed).
class KvlDeviceInformation {
 public:
  KvlDeviceInformation() = delete;

  // Receipt printers and the receipt printers that carry the hub.
  static std::optional<CapabilityDictionary> getPosDeviceInformation(const std::optional<std::string>& modelName);
  static std::optional<CapabilityDictionary> getLabelDeviceInformation(const std::optional<std::string>& modelName);
  static std::optional<CapabilityDictionary> getVdsDeviceInformation(const std::optional<std::string>& modelName);
};

}  // namespace tarn

#pragma GCC visibility pop
