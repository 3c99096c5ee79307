// The firmware files written by make_fls_fixtures.py and the units each
// should reach the printer as.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fwtest {

using Bytes = std::vector<uint8_t>;

// TARN_FLS_FIXTURES comes from the build and names the directory without a trailing slash, since
// one is added here.
inline std::string fixturePath(const std::string& name) { return std::string(TARN_FLS_FIXTURES) + "/" + name; }

// A file that can't be opened gives an empty result and no error, so a caller that needs the bytes
// has to check for that.
inline Bytes readFixture(const std::string& name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Unit {
  int kind, sub, flag;
  uint64_t offset, size;
  bool trailer;
};

// Opens name + ".units". A line that doesn't begin with six numbers is skipped silently, so the
// caller should check the count.
inline std::vector<Unit> readUnits(const std::string& name) {
  std::ifstream in(fixturePath(name + ".units"));
  std::vector<Unit> units;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Unit u{};
    int trailer = 0;
    if (fields >> u.kind >> u.sub >> u.flag >> u.offset >> u.size >> trailer) {
      u.trailer = trailer != 0;
      units.push_back(u);
    }
  }
  return units;
}

}  // namespace fwtest
