#include "BidiPBAReference.h"

#include <algorithm>

#include "BidiUtil.h"

namespace tarn {

namespace {
constexpr uint8_t kOpening = 1;
constexpr uint8_t kClosing = 2;
}  // namespace

bool BidiPBAReference::matchOpenerWithPairValue(size_t idxOpener, size_t idxCloser) const {
  return pairValue_[indexes_[idxOpener]] == pairValue_[indexes_[idxCloser]];
}

void BidiPBAReference::locateBrackets() {
  openers_.clear();
  pairPositions_.clear();
  for (size_t i = 0; i < codes_.size(); ++i) {
    const size_t pos = indexes_[i];
    if (pos >= pairTypes_.size() || pos >= pairValue_.size()) continue;
    const uint8_t type = pairTypes_[pos];
    if (type != kOpening && type != kClosing) continue;
    if (codes_[i] != BidiClass::ON) continue;
    if (type == kOpening) {
      if (openers_.size() == kMaxPairingDepth) {
        openers_.clear();
        break;
      }
      openers_.push_back(i);
      continue;
    }
    for (size_t k = openers_.size(); k-- > 0;) {
      if (matchOpenerWithPairValue(openers_[k], i)) {
        pairPositions_.emplace_back(openers_[k], i);
        openers_.resize(k);
        break;
      }
    }
  }
  std::sort(pairPositions_.begin(), pairPositions_.end(),
            [](const BidiBracketPair& a, const BidiBracketPair& b) { return a.compareTo(b) < 0; });
}

bool BidiPBAReference::isInitialNsm(size_t runPosition) const {
  const size_t pos = indexes_[runPosition];
  return pos < initialCodes_.size() && initialCodes_[pos] == BidiClass::NSM;
}

uint8_t BidiPBAReference::getStrongTypeN0(size_t runPosition) const {
  switch (codes_[runPosition]) {
    case BidiClass::L: return BidiClass::L;
    case BidiClass::R:
    case BidiClass::AL:
    case BidiClass::EN:
    case BidiClass::AN: return BidiClass::R;
    default: return BidiClass::ON;
  }
}

uint8_t BidiPBAReference::classifyPairContent(const BidiBracketPair& pair, uint8_t dirEmbed) const {
  uint8_t dirOpposite = BidiClass::ON;
  for (size_t p = pair.idxOpener() + 1; p < pair.idxCloser(); ++p) {
    const uint8_t dir = getStrongTypeN0(p);
    if (dir == BidiClass::ON) continue;
    if (dir == dirEmbed) return dir;
    dirOpposite = dir;
  }
  return dirOpposite;
}

uint8_t BidiPBAReference::classBeforePair(const BidiBracketPair& pair) {
  for (; sweepPosition_ < pair.idxOpener(); ++sweepPosition_) {
    const uint8_t dir = getStrongTypeN0(sweepPosition_);
    if (dir != BidiClass::ON) strongBeforeSweep_ = dir;
  }
  return strongBeforeSweep_;
}

void BidiPBAReference::assignBracketType(const BidiBracketPair& pair, uint8_t dirEmbed) {
  // Keep the sweep in step even for pairs that need no look-back.
  const uint8_t before = classBeforePair(pair);
  const uint8_t dirPair = classifyPairContent(pair, dirEmbed);
  if (dirPair == BidiClass::ON) return;
  if (dirPair != dirEmbed) {
    setBracketsToType(pair, before == dirPair ? dirPair : dirEmbed);
  } else {
    setBracketsToType(pair, dirEmbed);
  }
}

void BidiPBAReference::setBracketsToType(const BidiBracketPair& pair, uint8_t dirPair) {
  const size_t n = codes_.size();
  codes_[pair.idxOpener()] = dirPair;
  codes_[pair.idxCloser()] = dirPair;
  for (size_t p = pair.idxOpener() + 1; p < pair.idxCloser(); ++p) {
    if (!isInitialNsm(p)) break;
    codes_[p] = dirPair;
  }
  for (size_t p = pair.idxCloser() + 1; p < n; ++p) {
    if (!isInitialNsm(p)) break;
    codes_[p] = dirPair;
  }
}

void BidiPBAReference::resolveBrackets(uint8_t dirEmbed) {
  sweepPosition_ = 0;
  strongBeforeSweep_ = sos_;
  for (const BidiBracketPair& pair : pairPositions_) assignBracketType(pair, dirEmbed);
}

void BidiPBAReference::resolvePairedBrackets(std::span<const size_t> indexes,
                                             std::span<const uint8_t> initialCodes,
                                             std::span<uint8_t> codes,
                                             std::span<const uint8_t> pairTypes,
                                             std::span<const char16_t> pairValue, uint8_t sos,
                                             uint8_t level) {
  indexes_ = indexes.first(std::min(indexes.size(), codes.size()));
  initialCodes_ = initialCodes;
  codes_ = codes.first(indexes_.size());
  pairTypes_ = pairTypes;
  pairValue_ = pairValue;
  sos_ = sos;
  locateBrackets();
  resolveBrackets((level & 1) ? BidiClass::R : BidiClass::L);
}

}  // namespace tarn
