#include "BidiUtil.h"

#include <algorithm>

bool BidiUtil::isRemoveByX9(uint8_t c) {
    return c == BidiClass::LRE || c == BidiClass::LRO || c == BidiClass::RLE || c == BidiClass::RLO ||
           c == BidiClass::PDF || c == BidiClass::BN;
}

bool BidiUtil::isWhitespace(uint8_t c) {
    return isRemoveByX9(c) || c == BidiClass::WS || c == BidiClass::LRI || c == BidiClass::RLI ||
           c == BidiClass::FSI || c == BidiClass::PDI;
}

void BidiUtil::setLevels(std::span<uint8_t> levels, size_t start, size_t limit, uint8_t newLevel) {
    limit = std::min(limit, levels.size());
    for (size_t p = start; p < limit; ++p) levels[p] = newLevel;
}

void BidiDirectionalStatusStack::pushWithLevel(uint8_t level, uint8_t overrideStatus, bool isolateStatus) {
    if (depth_ < kCapacity) entries_[depth_++] = Entry{level, overrideStatus, isolateStatus};
}
