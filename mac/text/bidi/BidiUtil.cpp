#include "BidiUtil.h"

#include <algorithm>

namespace tarn {

void BidiUtil::setLevels(std::span<uint8_t> levels, int64_t start, int64_t limit, uint8_t newLevel) {
  // Positions are signed: a range that starts before the array is set from its first entry.
  const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
  const size_t to = limit < 0 ? 0 : std::min(static_cast<size_t>(limit), levels.size());
  for (size_t p = from; p < to; ++p) levels[p] = newLevel;
}

void BidiDirectionalStatusStack::pushWithLevel(uint8_t level, uint8_t overrideStatus, bool isolateStatus) {
  const Entry entry{level, overrideStatus, isolateStatus};
  if (depth_ < kInline) {
    inline_[depth_] = entry;
  } else {
    spill_.push_back(entry);
  }
  ++depth_;
}

}  // namespace tarn
