// The seeds a property test runs: `defaultCount` fixed ones from 1, or, with
// the count variable set to N, N seeds from the base variable's value
// (random when it is not set; the test prints it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

struct SeedRange {
  uint32_t base;
  int count;
};

inline SeedRange seedRangeFromEnvironment(const char* countVariable, const char* baseVariable, int defaultCount) {
  const char* seeds = std::getenv(countVariable);
  const char* base = std::getenv(baseVariable);
  SeedRange range{1, defaultCount};
  if (seeds) range.count = std::max(1, std::atoi(seeds));
  if (base)
    range.base = static_cast<uint32_t>(std::strtoul(base, nullptr, 10));
  else if (seeds)
    range.base = std::random_device()() % 1000000;
  return range;
}
