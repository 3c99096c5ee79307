#include "BidiReference.h"

#include <algorithm>

#include "BidiTables.h"

namespace tarn {

namespace {

using C = BidiClass;
namespace tables = tarn::bidi_tables;

constexpr uint32_t bit(uint8_t c) {
  return uint32_t{1} << c;
}

constexpr uint32_t kRemovedByX9 =
    bit(C::LRE) | bit(C::LRO) | bit(C::RLE) | bit(C::RLO) | bit(C::PDF) | bit(C::BN);
constexpr uint32_t kIsolateInitiators = bit(C::LRI) | bit(C::RLI) | bit(C::FSI);
constexpr uint32_t kNeutrals =
    bit(C::B) | bit(C::S) | bit(C::WS) | bit(C::ON) | kIsolateInitiators | bit(C::PDI);
// Classes whose presence can make any level of a left-to-right paragraph non-zero.
constexpr uint32_t kNeedsFullRun = bit(C::R) | bit(C::AL) | bit(C::AN) | bit(C::LRE) | bit(C::LRO) |
                                   bit(C::RLE) | bit(C::RLO) | bit(C::PDF) | kIsolateInitiators |
                                   bit(C::PDI);
// Explicit controls that never reach the printed output.
constexpr uint32_t kDroppedClasses = bit(C::LRE) | bit(C::LRO) | bit(C::RLE) | bit(C::RLO) |
                                     bit(C::PDF) | kIsolateInitiators | bit(C::PDI);

bool isIn(uint8_t c, uint32_t set) {
  return c < 32 && (set & bit(c)) != 0;
}

bool isIsolateInitiator(uint8_t c) {
  return isIn(c, kIsolateInitiators);
}

const tables::BracketEntry* findBracket(char16_t unit) {
  const auto* end = tables::kBrackets + tables::kBracketCount;
  const auto* it =
      std::lower_bound(tables::kBrackets, end, unit,
                       [](const tables::BracketEntry& e, char16_t u) { return e.ch < u; });
  return it != end && it->ch == unit ? it : nullptr;
}

char16_t mirrorOf(char16_t unit) {
  const auto* end = tables::kMirrors + tables::kMirrorCount;
  const auto* it =
      std::lower_bound(tables::kMirrors, end, unit,
                       [](const tables::MirrorEntry& e, char16_t u) { return e.ch < u; });
  return it != end && it->ch == unit ? it->mirror : unit;
}

bool isParagraphSeparator(char16_t unit) {
  return tables::kClassMap[unit] == C::B;
}

}  // namespace

// ---------------------------------------------------------------------------
// Brackets

uint8_t BidiBracket::getBracketType(char16_t unit) {
  const auto* e = findBracket(unit);
  return e ? e->type : 0;
}

char16_t BidiBracket::getPairBracket(char16_t unit) {
  const auto* e = findBracket(unit);
  return e ? e->pair : kNoPair;
}

std::vector<uint8_t> BidiBracket::getBracketTypes(std::u16string_view text) {
  std::vector<uint8_t> types(text.size());
  for (size_t i = 0; i < text.size(); ++i) types[i] = getBracketType(text[i]);
  return types;
}

std::vector<char16_t> BidiBracket::getBracketValue(std::u16string_view text) {
  std::vector<char16_t> values(text.begin(), text.end());
  for (char16_t& v : values) {
    const auto* e = findBracket(v);
    if (e && e->type == 1) v = e->pair;
  }
  return values;
}

// ---------------------------------------------------------------------------
// Isolating run sequence

void BidiIsolatingRunSequence::init(const BidiReference& owner, std::span<const size_t> indexes) {
  indexes_.assign(indexes.begin(), indexes.end());
  const size_t length = indexes_.size();
  types_.resize(length);
  present_ = 0;
  for (size_t i = 0; i < length; ++i) {
    types_[i] = owner.resultTypes_[indexes_[i]];
    present_ |= bit(types_[i]);
  }
  // Levels of the explicit rules: earlier sequences have already resolved theirs.
  const std::vector<uint8_t>& levels = owner.explicitLevels_;
  level_ = levels[indexes_[0]];

  size_t prev = indexes_[0];
  while (prev > 0 && BidiUtil::isRemoveByX9(owner.initialTypes_[prev - 1])) --prev;
  const uint8_t prevLevel = prev > 0 ? levels[prev - 1] : owner.paragraphEmbeddingLevel_;
  sos_ = typeForLevel(std::max(prevLevel, level_));

  uint8_t succLevel = owner.paragraphEmbeddingLevel_;
  if (!isIsolateInitiator(owner.initialTypes_[indexes_[length - 1]])) {
    size_t limit = indexes_[length - 1] + 1;
    while (limit < owner.textLength_ && BidiUtil::isRemoveByX9(owner.initialTypes_[limit])) ++limit;
    if (limit < owner.textLength_) succLevel = levels[limit];
  }
  eos_ = typeForLevel(std::max(succLevel, level_));
}

size_t BidiIsolatingRunSequence::findRunLimit(size_t index, size_t limit, uint32_t validSet) const {
  while (index < limit && isIn(types_[index], validSet)) ++index;
  return index;
}

void BidiIsolatingRunSequence::setTypes(size_t start, size_t limit, uint8_t newType) {
  for (size_t i = start; i < limit; ++i) types_[i] = newType;
}

void BidiIsolatingRunSequence::resolveWeakTypes() {
  const size_t length = types_.size();
  // Each rule runs only when the classes it changes are present.
  auto has = [this](uint32_t set) { return (present_ & set) != 0; };

  // W1: a nonspacing mark takes the class before it; after an isolate
  // initiator or PDI it becomes ON.
  if (has(bit(C::NSM))) {
    uint8_t preceding = sos_;
    present_ = 0;
    for (size_t i = 0; i < length; ++i) {
      const uint8_t t = types_[i];
      if (t == C::NSM) {
        types_[i] = preceding;
      } else {
        preceding = (isIsolateInitiator(t) || t == C::PDI) ? C::ON : t;
      }
      present_ |= bit(types_[i]);
    }
  }

  // W2 and W3 in one forward pass: EN after AL becomes AN, AL becomes R.
  if (has(bit(C::AL))) resolveArabicLetters();
  if (has(bit(C::ES) | bit(C::CS)) && has(bit(C::EN) | bit(C::AN))) resolveSeparators();
  if (has(bit(C::ET)) && has(bit(C::EN))) resolveTerminators();

  // W6: remaining separators and terminators become ON.
  if (has(bit(C::ES) | bit(C::ET) | bit(C::CS))) {
    for (uint8_t& t : types_) {
      if (t == C::ES || t == C::ET || t == C::CS) t = C::ON;
    }
    present_ |= bit(C::ON);
  }

  // W7: EN after L (or sos L) becomes L.
  if (has(bit(C::EN))) {
    uint8_t lastStrong = sos_;
    for (size_t i = 0; i < length; ++i) {
      const uint8_t t = types_[i];
      if (t == C::EN) {
        if (lastStrong == C::L) types_[i] = C::L;
      } else if (t == C::L || t == C::R) {
        lastStrong = t;
      }
    }
  }
}

void BidiIsolatingRunSequence::resolveArabicLetters() {
  const size_t length = types_.size();
  uint8_t lastStrong = sos_;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t t = types_[i];
    if (t == C::EN) {
      if (lastStrong == C::AL) types_[i] = C::AN;
    } else if (t == C::L || t == C::R || t == C::AL) {
      lastStrong = t;
      if (t == C::AL) types_[i] = C::R;
    }
  }
  present_ |= bit(C::R) | bit(C::AN);
}

// W4: a single separator between two numbers of the same kind.
void BidiIsolatingRunSequence::resolveSeparators() {
  const size_t length = types_.size();
  for (size_t i = 1; i + 1 < length; ++i) {
    const uint8_t t = types_[i];
    if (t != C::ES && t != C::CS) continue;
    const uint8_t before = types_[i - 1];
    const uint8_t after = types_[i + 1];
    if (before == C::EN && after == C::EN) {
      types_[i] = C::EN;
    } else if (t == C::CS && before == C::AN && after == C::AN) {
      types_[i] = C::AN;
    }
  }
}

// W5: terminators next to a European number become EN.
void BidiIsolatingRunSequence::resolveTerminators() {
  const size_t length = types_.size();
  for (size_t i = 0; i < length; ++i) {
    if (types_[i] != C::ET) continue;
    const size_t runStart = i;
    const size_t runLimit = findRunLimit(runStart, length, bit(C::ET));
    uint8_t t = runStart == 0 ? sos_ : types_[runStart - 1];
    if (t != C::EN) t = runLimit == length ? eos_ : types_[runLimit];
    if (t == C::EN) setTypes(runStart, runLimit, C::EN);
    i = runLimit;
  }
}

void BidiIsolatingRunSequence::resolvePairedBrackets(const BidiReference& owner) {
  if (!owner.hasBrackets_ || (present_ & bit(C::ON)) == 0) return;
  pba_.resolvePairedBrackets(indexes_, owner.initialTypes_, types_, owner.pairTypes_,
                             owner.pairValues_, sos_, level_);
}

void BidiIsolatingRunSequence::resolveNeutralTypes() {
  if ((present_ & kNeutrals) == 0) return;
  const size_t length = types_.size();
  for (size_t i = 0; i < length; ++i) {
    if (!isIn(types_[i], kNeutrals)) continue;
    const size_t runStart = i;
    const size_t runLimit = findRunLimit(runStart, length, kNeutrals);

    uint8_t leading = sos_;
    if (runStart > 0) {
      leading = types_[runStart - 1];
      if (leading == C::AN || leading == C::EN) leading = C::R;
    }
    uint8_t trailing = eos_;
    if (runLimit < length) {
      trailing = types_[runLimit];
      if (trailing == C::AN || trailing == C::EN) trailing = C::R;
    }
    // N1 when both sides agree, else N2: the embedding direction.
    setTypes(runStart, runLimit, leading == trailing ? leading : typeForLevel(level_));
    i = runLimit;
  }
}

void BidiIsolatingRunSequence::resolveImplicitLevels() {
  const size_t length = types_.size();
  resolvedLevels_.assign(length, level_);
  if ((level_ & 1) == 0) {
    for (size_t i = 0; i < length; ++i) {
      const uint8_t t = types_[i];
      if (t == C::R) {
        resolvedLevels_[i] += 1;
      } else if (t == C::AN || t == C::EN) {
        resolvedLevels_[i] += 2;
      }
    }
  } else {
    for (size_t i = 0; i < length; ++i) {
      const uint8_t t = types_[i];
      if (t == C::L || t == C::AN || t == C::EN) resolvedLevels_[i] += 1;
    }
  }
}

void BidiIsolatingRunSequence::applyLevelsAndTypes(std::vector<uint8_t>& resultTypes,
                                                   std::vector<uint8_t>& resultLevels) const {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    resultTypes[indexes_[i]] = types_[i];
    resultLevels[indexes_[i]] = resolvedLevels_[i];
  }
}

// ---------------------------------------------------------------------------
// Driver

BidiReference::BidiReference(std::span<const uint8_t> types, std::span<const uint8_t> pairTypes,
                             std::span<const char16_t> pairValues,
                             uint8_t paragraphEmbeddingLevel) {
  initialTypes_.assign(types.begin(), types.end());
  present_ = 0;
  for (uint8_t& t : initialTypes_) {
    if (t >= C::Count) t = C::ON;  // unknown classes count as neutrals
    present_ |= bit(t);
  }
  pairTypes_.clear();
  pairValues_.clear();
  hasBrackets_ = false;
  if (pairTypes.size() >= types.size() && pairValues.size() >= types.size()) {
    pairTypes_.assign(pairTypes.begin(), pairTypes.begin() + types.size());
    pairValues_.assign(pairValues.begin(), pairValues.begin() + types.size());
    hasBrackets_ =
        std::any_of(pairTypes_.begin(), pairTypes_.end(), [](uint8_t t) { return t != 0; });
  }
  paragraphEmbeddingLevel_ = paragraphEmbeddingLevel;
  run();
}

BidiReference::BidiReference(std::span<const uint8_t> types, uint8_t paragraphEmbeddingLevel)
    : BidiReference(types, {}, {}, paragraphEmbeddingLevel) {}

BidiReference BidiReference::initWithText(std::u16string_view text,
                                          uint8_t paragraphEmbeddingLevel) {
  BidiReference ref;
  ref.resetFromText(text, paragraphEmbeddingLevel);
  ref.run();
  return ref;
}

void BidiReference::resetFromText(std::u16string_view text, uint8_t paragraphEmbeddingLevel) {
  const size_t n = text.size();
  initialTypes_.resize(n);
  pairTypes_.resize(n);
  pairValues_.resize(n);
  present_ = 0;
  hasBrackets_ = false;
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    const uint8_t c = tables::kClassMap[u];
    initialTypes_[i] = c;
    present_ |= bit(c);
    pairTypes_[i] = 0;
    pairValues_[i] = u;
    if (c == C::ON) {
      if (const auto* e = findBracket(u)) {
        pairTypes_[i] = e->type;
        if (e->type == 1) pairValues_[i] = e->pair;
        hasBrackets_ = true;
      }
    }
  }
  paragraphEmbeddingLevel_ = paragraphEmbeddingLevel;
}

void BidiReference::run() {
  textLength_ = initialTypes_.size();
  resultTypes_.assign(initialTypes_.begin(), initialTypes_.end());
  determineMatchingIsolates();
  if (paragraphEmbeddingLevel_ == kImplicitEmbeddingLevel) {
    paragraphEmbeddingLevel_ = determineParagraphEmbeddingLevel(0, textLength_);
  } else if (paragraphEmbeddingLevel_ > kMaxDepth) {
    // Deeper levels would overflow the implicit rules; keep the direction.
    paragraphEmbeddingLevel_ = (paragraphEmbeddingLevel_ & 1) ? kMaxDepth : kMaxDepth - 1;
  }
  resultLevels_.assign(textLength_, 0);
  BidiUtil::setLevels(resultLevels_, 0, textLength_, paragraphEmbeddingLevel_);
  if (textLength_ == 0) return;
  determineExplicitEmbeddingLevels();
  determineIsolatingRunSequences();
  assignLevelsToCharactersRemovedByX9();
}

void BidiReference::determineMatchingIsolates() {
  // Only read for isolate initiators and PDI.
  if ((present_ & (kIsolateInitiators | bit(C::PDI))) == 0) return;
  matchingPDI_.assign(textLength_, npos);
  matchingIsolateInitiator_.assign(textLength_, npos);
  isolateStack_.clear();
  for (size_t i = 0; i < textLength_; ++i) {
    const uint8_t t = initialTypes_[i];
    if (isIsolateInitiator(t)) {
      isolateStack_.push_back(i);
    } else if (t == C::PDI) {
      if (!isolateStack_.empty()) {
        const size_t initiator = isolateStack_.back();
        isolateStack_.pop_back();
        matchingPDI_[initiator] = i;
        matchingIsolateInitiator_[i] = initiator;
      }
    } else if (t == C::B) {
      isolateStack_.clear();
    }
  }
}

uint8_t BidiReference::determineParagraphEmbeddingLevel(size_t startIdx, size_t endIdx) const {
  endIdx = std::min(endIdx, textLength_);
  for (size_t i = startIdx; i < endIdx; ++i) {
    const uint8_t t = initialTypes_[i];
    if (t == C::L) return 0;
    if (t == C::R || t == C::AL) return 1;
    if (isIsolateInitiator(t)) {
      if (matchingPDI_[i] == npos) break;
      i = matchingPDI_[i];
    }
  }
  return 0;
}

void BidiReference::determineExplicitEmbeddingLevels() {
  BidiDirectionalStatusStack stack;
  stack.empty();
  stack.pushWithLevel(paragraphEmbeddingLevel_, C::ON, false);
  size_t overflowIsolateCount = 0;
  size_t overflowEmbeddingCount = 0;
  size_t validIsolateCount = 0;

  for (size_t i = 0; i < textLength_; ++i) {
    const uint8_t t = resultTypes_[i];
    switch (t) {
      case C::RLE:
      case C::LRE:
      case C::RLO:
      case C::LRO:
      case C::RLI:
      case C::LRI:
      case C::FSI: {
        const bool isIsolate = isIsolateInitiator(t);
        bool isRtl = (t == C::RLE || t == C::RLO || t == C::RLI);
        if (t == C::FSI) {
          const size_t end = matchingPDI_[i] == npos ? textLength_ : matchingPDI_[i];
          isRtl = determineParagraphEmbeddingLevel(i + 1, end) == 1;
        }
        if (isIsolate) {
          resultLevels_[i] = stack.lastEmbeddingLevel();
          if (stack.lastDirectionalOverrideStatus() != C::ON) {
            resultTypes_[i] = stack.lastDirectionalOverrideStatus();
          }
        }
        const unsigned last = stack.lastEmbeddingLevel();
        const unsigned newLevel = isRtl ? ((last + 1) | 1u) : ((last + 2) & ~1u);
        if (newLevel <= kMaxDepth && overflowIsolateCount == 0 && overflowEmbeddingCount == 0) {
          if (isIsolate) ++validIsolateCount;
          stack.pushWithLevel(static_cast<uint8_t>(newLevel),
                              t == C::LRO ? C::L : (t == C::RLO ? C::R : C::ON), isIsolate);
          // Removed by X9 later; a level keeps the runs tidy meanwhile.
          if (!isIsolate) resultLevels_[i] = static_cast<uint8_t>(newLevel);
        } else if (isIsolate) {
          ++overflowIsolateCount;
        } else if (overflowIsolateCount == 0) {
          ++overflowEmbeddingCount;
        }
        break;
      }
      case C::PDI:
        if (overflowIsolateCount > 0) {
          --overflowIsolateCount;
        } else if (validIsolateCount > 0) {
          overflowEmbeddingCount = 0;
          while (stack.depth() > 0 && !stack.lastDirectionalIsolateStatus()) stack.pop();
          stack.pop();
          --validIsolateCount;
        }
        resultLevels_[i] = stack.lastEmbeddingLevel();
        if (stack.lastDirectionalOverrideStatus() != C::ON) {
          resultTypes_[i] = stack.lastDirectionalOverrideStatus();
        }
        break;
      case C::PDF:
        resultLevels_[i] = stack.lastEmbeddingLevel();
        if (overflowIsolateCount > 0) {
          // inside an overflowing isolate: ignored
        } else if (overflowEmbeddingCount > 0) {
          --overflowEmbeddingCount;
        } else if (!stack.lastDirectionalIsolateStatus() && stack.depth() >= 2) {
          stack.pop();
        }
        break;
      case C::B:
        // End of the paragraph: the separator takes the paragraph level.
        stack.empty();
        overflowIsolateCount = 0;
        overflowEmbeddingCount = 0;
        validIsolateCount = 0;
        resultLevels_[i] = paragraphEmbeddingLevel_;
        break;
      default:
        resultLevels_[i] = stack.lastEmbeddingLevel();
        if (stack.lastDirectionalOverrideStatus() != C::ON) {
          resultTypes_[i] = stack.lastDirectionalOverrideStatus();
        }
        break;
    }
  }
}

void BidiReference::determineLevelRuns() {
  runChars_.clear();
  runStarts_.clear();
  runForCharacter_.assign(textLength_, npos);
  int currentLevel = -1;
  for (size_t i = 0; i < textLength_; ++i) {
    if (BidiUtil::isRemoveByX9(initialTypes_[i])) continue;
    if (resultLevels_[i] != currentLevel) {
      currentLevel = resultLevels_[i];
      runStarts_.push_back(runChars_.size());
    }
    runForCharacter_[i] = runStarts_.size() - 1;
    runChars_.push_back(i);
  }
  runStarts_.push_back(runChars_.size());
}

void BidiReference::determineIsolatingRunSequences() {
  determineLevelRuns();
  explicitLevels_.assign(resultLevels_.begin(), resultLevels_.end());
  const size_t numRuns = runStarts_.size() - 1;
  for (size_t r = 0; r < numRuns; ++r) {
    const size_t first = runChars_[runStarts_[r]];
    if (initialTypes_[first] == C::PDI && matchingIsolateInitiator_[first] != npos) continue;
    sequenceIndexes_.clear();
    size_t run = r;
    for (;;) {
      sequenceIndexes_.insert(sequenceIndexes_.end(), runChars_.begin() + runStarts_[run],
                              runChars_.begin() + runStarts_[run + 1]);
      const size_t last = sequenceIndexes_.back();
      if (!isIsolateInitiator(initialTypes_[last]) || matchingPDI_[last] == npos) break;
      run = runForCharacter_[matchingPDI_[last]];
    }
    sequence_.init(*this, sequenceIndexes_);
    sequence_.resolveWeakTypes();
    sequence_.resolvePairedBrackets(*this);
    sequence_.resolveNeutralTypes();
    sequence_.resolveImplicitLevels();
    sequence_.applyLevelsAndTypes(resultTypes_, resultLevels_);
  }
}

void BidiReference::assignLevelsToCharactersRemovedByX9() {
  if ((present_ & kRemovedByX9) == 0) return;
  for (size_t i = 0; i < textLength_; ++i) {
    if (!BidiUtil::isRemoveByX9(initialTypes_[i])) continue;
    resultTypes_[i] = initialTypes_[i];
    resultLevels_[i] = i == 0 ? paragraphEmbeddingLevel_ : resultLevels_[i - 1];
  }
}

void BidiReference::computeLineLevels(std::vector<uint8_t>& levels) const {
  levels.assign(resultLevels_.begin(), resultLevels_.end());
  const uint8_t para = paragraphEmbeddingLevel_;
  // L1: separators, the whitespace before them and at the end of the line.
  for (size_t i = 0; i < textLength_; ++i) {
    const uint8_t t = initialTypes_[i];
    if (t != C::B && t != C::S) continue;
    levels[i] = para;
    for (size_t j = i; j > 0 && BidiUtil::isWhitespace(initialTypes_[j - 1]); --j)
      levels[j - 1] = para;
  }
}

std::vector<uint8_t> BidiReference::getLevels(std::span<const size_t> linebreaks) const {
  std::vector<uint8_t> levels;
  computeLineLevels(levels);
  size_t start = 0;
  for (size_t limit : linebreaks) {
    limit = std::min(limit, textLength_);
    for (size_t j = limit; j > start && BidiUtil::isWhitespace(initialTypes_[j - 1]); --j) {
      levels[j - 1] = paragraphEmbeddingLevel_;
    }
    start = std::max(start, limit);
  }
  return levels;
}

std::vector<size_t> BidiReference::getReordering(std::span<const size_t> linebreaks) const {
  return computeMultilineReordering(getLevels(linebreaks), linebreaks);
}

std::vector<size_t> BidiReference::computeMultilineReordering(std::span<const uint8_t> levels,
                                                              std::span<const size_t> linebreaks) {
  std::vector<size_t> result(levels.size());
  size_t start = 0;
  for (size_t limit : linebreaks) {
    limit = std::min(limit, levels.size());
    if (limit <= start) continue;
    std::span<size_t> line(result.data() + start, limit - start);
    for (size_t i = 0; i < line.size(); ++i) line[i] = start + i;
    reorderLine(levels.subspan(start, limit - start), line);
    start = limit;
  }
  for (size_t i = start; i < levels.size(); ++i) result[i] = i;
  return result;
}

std::vector<size_t> BidiReference::computeReordering(std::span<const uint8_t> levels) {
  std::vector<size_t> result(levels.size());
  for (size_t i = 0; i < result.size(); ++i) result[i] = i;
  reorderLine(levels, result);
  return result;
}

void BidiReference::reorderLine(std::span<const uint8_t> levels, std::span<size_t> order) {
  // L2: from the highest level down to the lowest odd one, reverse every
  // run at that level or above.
  const size_t n = levels.size();
  unsigned highest = 0;
  unsigned lowestOdd = kMaxDepth + 2;
  for (uint8_t level : levels) {
    highest = std::max<unsigned>(highest, level);
    if ((level & 1) && level < lowestOdd) lowestOdd = level;
  }
  for (unsigned level = highest; level >= lowestOdd && level > 0; --level) {
    for (size_t i = 0; i < n; ++i) {
      if (levels[i] < level) continue;
      size_t limit = i + 1;
      while (limit < n && levels[limit] >= level) ++limit;
      std::reverse(order.begin() + i, order.begin() + limit);
      i = limit;
    }
  }
}

void BidiReference::appendVisualParagraph(std::u16string_view paragraph, uint8_t level, bool mirror,
                                          std::u16string& out) {
  const size_t n = paragraph.size();
  // A left-to-right paragraph without right-to-left, Arabic-number or
  // explicit classes resolves to level 0 throughout: nothing moves.
  uint32_t present = 0;
  for (char16_t u : paragraph) present |= bit(tables::kClassMap[u]);
  if ((present & kNeedsFullRun) == 0 && (level & 1) == 0) {
    for (char16_t u : paragraph) {
      if (u != 0x200E) out.push_back(u);
    }
    return;
  }

  resetFromText(paragraph, level);
  run();
  computeLineLevels(lineLevels_);
  for (size_t j = n; j > 0 && BidiUtil::isWhitespace(initialTypes_[j - 1]); --j) {
    lineLevels_[j - 1] = paragraphEmbeddingLevel_;
  }
  order_.resize(n);
  for (size_t i = 0; i < n; ++i) order_[i] = i;
  reorderLine(lineLevels_, order_);

  const size_t base = out.size();
  out.resize(base + n);
  char16_t* dst = out.data() + base;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = order_[k];
    const char16_t u = paragraph[i];
    const uint8_t c = initialTypes_[i];
    if (isIn(c, kDroppedClasses) || u == 0x200E || u == 0x200F) continue;
    // Every mirrored character is of class ON or L.
    *dst++ = (mirror && (lineLevels_[i] & 1) && (c == C::ON || c == C::L)) ? mirrorOf(u) : u;
  }
  out.resize(static_cast<size_t>(dst - out.data()));
}

std::u16string BidiReference::getReorderedText(std::u16string_view text,
                                               uint8_t paragraphEmbeddingLevel, bool mirror) {
  // One worker per thread keeps its scratch arrays between lines and calls.
  thread_local BidiReference worker;
  std::u16string out;
  out.reserve(text.size());
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find(u'\n', lineStart);
    if (lineEnd == std::u16string_view::npos) lineEnd = text.size();
    // Each paragraph of the line (ended by a separator) is resolved on its own.
    size_t paraStart = lineStart;
    for (size_t i = lineStart; i < lineEnd; ++i) {
      if (isParagraphSeparator(text[i])) {
        worker.appendVisualParagraph(text.substr(paraStart, i + 1 - paraStart),
                                     paragraphEmbeddingLevel, mirror, out);
        paraStart = i + 1;
      }
    }
    if (paraStart < lineEnd) {
      worker.appendVisualParagraph(text.substr(paraStart, lineEnd - paraStart),
                                   paragraphEmbeddingLevel, mirror, out);
    }
    if (lineEnd == text.size()) break;
    out.push_back(u'\n');
    lineStart = lineEnd + 1;
  }
  return out;
}

}  // namespace tarn
