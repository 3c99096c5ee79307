#pragma once
// Small helpers the receipt printer's sources share.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "KvlCommandObject.h"

#include "Clock.h"
#include "ControllerRoutes.h"
#include "tarn/platform/asciicase.h"

namespace tarn::printer {

inline double secondsSince(platform::SteadyTime start) {
  return std::chrono::duration<double>(platform::steadyNow() - start).count();
}

inline bool containsIgnoringCase(const std::string& text, const std::string& part) {
  return platform::asciiContainsIgnoringCase(text, part);
}

// Alignment 0 left, 1 centre, 2 right; anything else (tested unsigned) adds none.
inline bool isAlignment(int64_t alignment) { return static_cast<uint64_t>(alignment) <= 2; }

using tarn::identificationText;

inline constexpr double kRequestWrite = 2.0;
// A reader looks at the response buffer this often.
inline constexpr double kPollInterval = 0.01;

}  // namespace tarn::printer
