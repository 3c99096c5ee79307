#pragma once
// Data rules of the receipt printer's one-dimensional barcodes and the
// conversion of Code 128 data into code sets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "KvlCommandObject.h"

#pragma GCC visibility push(default)

namespace tarn {

class KvlBarcodeUtil {
 public:
  // True when data (UTF-8) matches the rule of the symbology 65..77
  // ('A'..'M'); false for any other symbology. ITF needs an even length.
  static bool validatePosBarcodeDataAndLength(const std::string& data, uint8_t type);
  // The label builder checks its data itself.
  static bool validateLabelBarcodeDataAndLength(const std::string& data, uint8_t type);
  // Data with code-set switches ("{A", "{B", "{C") before each run; digit
  // pairs go in set C. None for a byte above 0x7F (or non-ASCII text).
  static std::optional<KvlBytes> convertCode128SubsetWithString(const std::string& data);
  static std::optional<KvlBytes> convertCode128SubsetWithData(std::span<const uint8_t> data);
};

}  // namespace tarn

#pragma GCC visibility pop
