#include "BidiUtil.h"

#include <algorithm>

namespace tarn {

void BidiUtil::setLevels(std::span<uint8_t> levels, size_t start, size_t limit, uint8_t newLevel) {
  limit = std::min(limit, levels.size());
  for (size_t p = start; p < limit; ++p) levels[p] = newLevel;
}

void BidiDirectionalStatusStack::pushWithLevel(uint8_t level, uint8_t overrideStatus,
                                               bool isolateStatus) {
  const Entry entry{level, overrideStatus, isolateStatus};
  if (depth_ < kInline) {
    inline_[depth_] = entry;
  } else {
    spill_.push_back(entry);
  }
  ++depth_;
}

}  // namespace tarn
