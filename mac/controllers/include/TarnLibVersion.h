#pragma once
// The library's version text: "V3.0.1_" and the build stamp.

#include <string>

#pragma GCC visibility push(default)

namespace tarn {

class TarnLibVersion {
 public:
  // "V3.0.1_yyyyMMddHHmm".
  static std::string getVersionInfo();
  // The library's build time, "yyyyMMddHHmm".
  static std::string getBuildDate();
};

}  // namespace tarn

#pragma GCC visibility pop
