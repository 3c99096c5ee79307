#pragma once
// What the BLE scanner and the BLE port read from an advertisement's
// manufacturer data: its hex text and the module version.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/Log.h"

namespace tarn::comm {

// Upper-case hex, two digits per byte.
inline std::string bleHexText(const std::vector<uint8_t>& bytes) { return hexText(bytes, true); }

// The module version: "5.0" for 8 or more bytes beginning 58 2B 61; for 9 or
// more other bytes, bytes 6 to 8 as Latin-1 characters ("KVL" is "4.1").
// None for shorter data and for 8 bytes of another kind.
inline std::optional<std::string> bleModuleVersion(const std::vector<uint8_t>& data) {
  if (data.size() < 8) return std::nullopt;
  if (data[0] == 0x58 && data[1] == 0x2B && data[2] == 0x61) return std::string("5.0");
  if (data.size() < 9) return std::nullopt;
  std::string text;
  for (size_t i = 6; i <= 8; ++i) {
    const uint8_t c = data[i];
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return text == "KVL" ? std::string("4.1") : text;
}

}  // namespace tarn::comm
