// UTF-16 units as hex, so a failed comparison shows which unit differs.
#pragma once

#include <cstdio>
#include <string>

namespace tarn::test {

inline std::string utf16Hex(const std::u16string& s) {
  std::string out;
  char buf[8];
  for (char16_t u : s) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

}  // namespace tarn::test
