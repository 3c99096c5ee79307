/*
 * Resolves embedding levels by the Unicode bidirectional algorithm and reorders text from logical
 * to visual order. run() takes classes through isolate matching, explicit levels and isolating run
 * sequences, where one reused BidiIsolatingRunSequence applies the weak, bracket, neutral and
 * implicit rules in that order. runWhole() is a shorter path for paragraphs without explicit
 * controls and works directly in the result arrays. Line levels and orderings are derived
 * afterwards from the resolved levels, and getReorderedText drives everything for whole strings
 * through a worker kept per thread. Scratch arrays persist between runs, so each step must refill
 * what later steps read.
 */
#include "BidiReference.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "BidiTables.h"

namespace tarn {

namespace {

using C = BidiClass;
namespace tables = tarn::bidi_tables;

// The class must be below 32, or the shift is undefined. isIn checks this itself.
constexpr uint32_t bit(uint8_t c) { return uint32_t{1} << c; }

constexpr uint32_t kRemovedByX9 = bit(C::LRE) | bit(C::LRO) | bit(C::RLE) | bit(C::RLO) | bit(C::PDF) | bit(C::BN);
constexpr uint32_t kIsolateInitiators = bit(C::LRI) | bit(C::RLI) | bit(C::FSI);
// Isolate initiators and PDI stay in the sequences after the explicit rules and are resolved like
// other neutrals.
constexpr uint32_t kNeutrals = bit(C::B) | bit(C::S) | bit(C::WS) | bit(C::ON) | kIsolateInitiators | bit(C::PDI);
// Classes whose presence can make any level of a left-to-right paragraph non-zero.
constexpr uint32_t kNeedsFullRun = bit(C::R) | bit(C::AL) | bit(C::AN) | bit(C::LRE) | bit(C::LRO) | bit(C::RLE) |
                                   bit(C::RLO) | bit(C::PDF) | kIsolateInitiators | bit(C::PDI);
// Explicit controls that never reach the printed output.
constexpr uint32_t kDroppedClasses =
    bit(C::LRE) | bit(C::LRO) | bit(C::RLE) | bit(C::RLO) | bit(C::PDF) | kIsolateInitiators | bit(C::PDI);

bool isIn(uint8_t c, uint32_t set) { return c < 32 && (set & bit(c)) != 0; }

bool isIsolateInitiator(uint8_t c) { return isIn(c, kIsolateInitiators); }

// The binary search needs kBrackets sorted by ch. Units that are not brackets give null.
const tables::BracketEntry* findBracket(char16_t unit) {
  const auto* end = tables::kBrackets + tables::kBracketCount;
  const auto* it = std::lower_bound(tables::kBrackets, end, unit,
                                    [](const tables::BracketEntry& e, char16_t u) { return e.ch < u; });
  return it != end && it->ch == unit ? it : nullptr;
}

// A unit without an entry is its own mirror, so callers can write the result unconditionally.
char16_t mirrorOfAnyUnit(char16_t unit) {
  const auto* end = tables::kMirrors + tables::kMirrorCount;
  const auto* it =
      std::lower_bound(tables::kMirrors, end, unit, [](const tables::MirrorEntry& e, char16_t u) { return e.ch < u; });
  return it != end && it->ch == unit ? it->mirror : unit;
}

// ASCII punctuation is most of what gets mirrored in printed lines: a table
// spares it the search.
const std::array<char16_t, 128> kAsciiMirrors = [] {
  std::array<char16_t, 128> t{};
  for (char16_t u = 0; u < t.size(); ++u) t[u] = mirrorOfAnyUnit(u);
  return t;
}();

char16_t mirrorOf(char16_t unit) { return unit < kAsciiMirrors.size() ? kAsciiMirrors[unit] : mirrorOfAnyUnit(unit); }

bool isParagraphSeparator(char16_t unit) { return tables::kClassMap[unit] == C::B; }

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

// Openers are replaced by their closers, so the two sides of a pair carry the same value and can
// be matched by a plain comparison.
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

void BidiIsolatingRunSequence::init(const BidiReference& owner, std::span<const uint32_t> indexes) {
  // There must be at least one index: the first and last are read below. A filled indexes_ also
  // tells resolvePairedBrackets that this sequence is only part of a paragraph.
  indexes_.assign(indexes.begin(), indexes.end());
  text_ = {};
  const size_t length = indexes_.size();
  ownTypes_.resize(length);
  ownLevels_.resize(length);
  // The spans are taken after the resize, which may move the storage. This sequence works on
  // copies, and applyLevelsAndTypes writes them back.
  types_ = ownTypes_;
  resolvedLevels_ = ownLevels_;
  present_ = 0;
  for (size_t i = 0; i < length; ++i) {
    // The result types are used, not the initial ones, so that directional overrides count.
    types_[i] = owner.resultTypes_[indexes_[i]];
    present_ |= bit(types_[i]);
  }
  // Levels of the explicit rules: earlier sequences have already resolved theirs.
  const std::vector<uint8_t>& levels = owner.explicitLevels_;
  level_ = levels[indexes_[0]];

  // The sequence starts with the direction of the higher of its own level and that of the nearest
  // unit before it not removed by X9. Level 1 text after level 0 text gets max(0, 1) = 1, so sos
  // is R.
  size_t prev = indexes_[0];
  while (prev > 0 && BidiUtil::isRemoveByX9(owner.initialTypes_[prev - 1])) --prev;
  const uint8_t prevLevel = prev > 0 ? levels[prev - 1] : owner.paragraphEmbeddingLevel_;
  sos_ = typeForLevel(std::max(prevLevel, level_));

  uint8_t succLevel = owner.paragraphEmbeddingLevel_;
  // A sequence that ends in an isolate initiator has no matching PDI to continue with, so its end
  // is compared with the paragraph level and not with the isolate's content.
  if (!isIsolateInitiator(owner.initialTypes_[indexes_[length - 1]])) {
    size_t limit = indexes_[length - 1] + 1;
    while (limit < owner.textLength_ && BidiUtil::isRemoveByX9(owner.initialTypes_[limit])) ++limit;
    if (limit < owner.textLength_) succLevel = levels[limit];
  }
  eos_ = typeForLevel(std::max(succLevel, level_));
}

void BidiIsolatingRunSequence::initWhole(BidiReference& owner, std::u16string_view text) {
  indexes_.clear();
  text_ = text;
  // These spans point into the owner's arrays, which must already have their final size. Results
  // land there directly, so applyLevelsAndTypes is not needed.
  types_ = owner.resultTypes_;
  resolvedLevels_ = owner.resultLevels_;
  present_ = owner.present_;
  level_ = owner.paragraphEmbeddingLevel_;
  // Nothing before or after the paragraph: both ends take its direction.
  sos_ = eos_ = typeForLevel(level_);
}

// Returns the first position at or after index whose class is outside the set, or limit if there
// is none.
size_t BidiIsolatingRunSequence::findRunLimit(size_t index, size_t limit, uint32_t validSet) const {
  while (index < limit && isIn(types_[index], validSet)) ++index;
  return index;
}

void BidiIsolatingRunSequence::setTypes(size_t start, size_t limit, uint8_t newType) {
  for (size_t i = start; i < limit; ++i) types_[i] = newType;
}

void BidiIsolatingRunSequence::resolveWeakTypes() {
  const size_t length = types_.size();
  // A clear bit in present_ proves that a class is absent, which lets whole passes be skipped.
  // Passes that may remove classes rebuild the mask.
  auto has = [this](uint32_t set) { return (present_ & set) != 0; };

  // W1 to W3 in one forward pass: a nonspacing mark takes the class before
  // it (ON after an isolate initiator or PDI); EN after AL becomes AN; AL
  // becomes R. Run only when marks or Arabic letters are there to change.
  if (has(bit(C::NSM) | bit(C::AL))) {
    uint8_t preceding = sos_;
    uint8_t lastStrong = sos_;
    uint32_t present = 0;
    for (size_t i = 0; i < length; ++i) {
      uint8_t t = types_[i];
      if (t == C::NSM) {
        t = preceding;
      } else {
        // The class is remembered as it was before W2 and W3, so a mark goes through the same
        // changes as its base: AL NSM EN NSM becomes R R AN AN.
        preceding = (isIsolateInitiator(t) || t == C::PDI) ? C::ON : t;
      }
      if (t == C::EN) {
        if (lastStrong == C::AL) t = C::AN;
      } else if (t == C::L || t == C::R || t == C::AL) {
        // AL is remembered before it turns into R, because W2 must still tell it from R when a
        // number follows.
        lastStrong = t;
        if (t == C::AL) t = C::R;
      }
      types_[i] = t;
      present |= bit(t);
    }
    present_ = present;
  }

  if (has(bit(C::ES) | bit(C::ET) | bit(C::CS) | bit(C::EN))) resolveNumberSeparation();
}

// W4 to W7 in one forward pass. W4: a single separator between two numbers of
// the same kind joins them. W5: a run of terminators next to a European
// number becomes EN. W6: other separators and terminators become ON. W7: EN
// after L (or sos L) becomes L. Each rule reads the classes as the rules
// before it left them, so the pass keeps the previous position's class after
// W4 apart from what W5 to W7 made of it.
void BidiIsolatingRunSequence::resolveNumberSeparation() {
  const size_t length = types_.size();
  uint8_t lastStrong = sos_;  // for W7: L and R are not changed by W4 to W6
  uint8_t previousW4 = sos_;  // class of position i - 1 after W4
  uint32_t present = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t t = types_[i];
    if (t == C::ET) {
      // W5 over the whole run of terminators: EN on either side (after W4;
      // no separator next to a terminator is joined by W4).
      const size_t limit = findRunLimit(i, length, bit(C::ET));
      const uint8_t after = limit == length ? eos_ : types_[limit];
      const uint8_t runType = (previousW4 == C::EN || after == C::EN) ? C::EN : C::ON;
      const uint8_t written = (runType == C::EN && lastStrong == C::L) ? C::L : runType;
      setTypes(i, limit, written);
      present |= bit(written);
      // W4 comes before W5, so a separator after this run must see ET even if the run became EN.
      // In "1%,2" the comma is therefore not joined to the numbers.
      previousW4 = C::ET;
      // The loop's increment then moves on to the first unit after the run.
      i = limit - 1;
      continue;
    }
    const uint8_t before = previousW4;
    // Saved before W7 can turn EN into L, so that in "a1,2" the comma still finds a number on its
    // left.
    previousW4 = t;
    if (t == C::ES || t == C::CS) {
      const uint8_t after = i + 1 < length ? types_[i + 1] : eos_;
      // The position checks keep the sequence's ends from standing in for a number. The unit after
      // is still unprocessed, so in "1,,2" the first comma sees CS, and neither comma is joined.
      if (i > 0 && i + 1 < length && before == C::EN && after == C::EN) {
        t = C::EN;
      } else if (i > 0 && i + 1 < length && t == C::CS && before == C::AN && after == C::AN) {
        t = C::AN;
      } else {
        t = C::ON;
      }
      // An unjoined separator is remembered by its own class, still held in types_[i], because it
      // becomes ON only in W6.
      previousW4 = t == C::ON ? types_[i] : t;
    }
    if (t == C::EN) {
      if (lastStrong == C::L) t = C::L;
    } else if (t == C::L || t == C::R) {
      lastStrong = t;
    }
    types_[i] = t;
    present |= bit(t);
  }
  present_ = present;
}

void BidiIsolatingRunSequence::resolvePairedBrackets(const BidiReference& owner) {
  // Brackets have class ON, so without ON there is nothing to pair. Brackets that an override made
  // L or R are left out by the same class test in the pairing.
  if ((present_ & bit(C::ON)) == 0) return;
  if (indexes_.empty()) {
    pba_.resolvePairedBracketsInText(text_, types_, sos_, level_);
  } else if (owner.hasBrackets_) {
    pba_.resolvePairedBrackets(indexes_, owner.initialTypes_, types_, owner.pairTypes_, owner.pairValues_, sos_,
                               level_);
  }
}

void BidiIsolatingRunSequence::resolveNeutralTypes() {
  // The mask may still show ON after bracket pairing changed the last of them; that costs a scan
  // and changes nothing.
  if ((present_ & kNeutrals) == 0) return;
  const size_t length = types_.size();
  for (size_t i = 0; i < length; ++i) {
    if (!isIn(types_[i], kNeutrals)) continue;
    const size_t runStart = i;
    const size_t runLimit = findRunLimit(runStart, length, kNeutrals);

    // At the sequence's ends sos and eos stand for the missing neighbour. Numbers count as R, so a
    // space between R and EN becomes R even in a left-to-right paragraph.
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
    // The unit at runLimit is not neutral, so the increment may pass over it.
    i = runLimit;
  }
}

// The types must be down to L, R, AN and EN by now. At level 0, R goes to 1 and numbers to 2; at
// level 1, R stays while L and numbers go to 2, so direction and parity agree again.
void BidiIsolatingRunSequence::resolveImplicitLevels() {
  const size_t length = types_.size();
  const uint8_t level = level_;
  uint8_t* levels = resolvedLevels_.data();
  const uint8_t* types = types_.data();
  if ((level & 1) == 0) {
    for (size_t i = 0; i < length; ++i) {
      const uint8_t t = types[i];
      levels[i] = level + (t == C::R ? 1 : (t == C::AN || t == C::EN) ? 2 : 0);
    }
  } else {
    for (size_t i = 0; i < length; ++i) {
      const uint8_t t = types[i];
      levels[i] = level + ((t == C::L || t == C::AN || t == C::EN) ? 1 : 0);
    }
  }
}

// Sequences cover separate positions, so one sequence's results never overwrite another's.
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
                             std::span<const char16_t> pairValues, uint8_t paragraphEmbeddingLevel) {
  initialTypes_.assign(types.begin(), types.end());
  present_ = 0;
  for (uint8_t& t : initialTypes_) {
    if (t >= C::Count) t = C::ON;  // unknown classes count as neutrals
    present_ |= bit(t);
  }
  pairTypes_.clear();
  pairValues_.clear();
  hasBrackets_ = false;
  // Pair arrays shorter than the types are ignored as a whole, and the text is then resolved as if
  // it had no brackets.
  if (pairTypes.size() >= types.size() && pairValues.size() >= types.size()) {
    pairTypes_.assign(pairTypes.begin(), pairTypes.begin() + types.size());
    pairValues_.assign(pairValues.begin(), pairValues.begin() + types.size());
    hasBrackets_ = std::any_of(pairTypes_.begin(), pairTypes_.end(), [](uint8_t t) { return t != 0; });
  }
  paragraphEmbeddingLevel_ = paragraphEmbeddingLevel;
  run();
}

BidiReference::BidiReference(std::span<const uint8_t> types, uint8_t paragraphEmbeddingLevel)
    : BidiReference(types, {}, {}, paragraphEmbeddingLevel) {}

BidiReference BidiReference::initWithText(std::u16string_view text, uint8_t paragraphEmbeddingLevel) {
  BidiReference ref;
  ref.resetFromText(text, paragraphEmbeddingLevel);
  ref.run();
  return ref;
}

// Fills only the inputs; run() must follow before any result is read. Just ON units are searched
// for brackets, which spares letters and digits the lookup.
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

// The implicit case reads initialTypes_ and the isolate matches, so both must be ready. runWhole
// fills neither and calls this for an explicit level only.
void BidiReference::setParagraphLevel() {
  if (paragraphEmbeddingLevel_ == kImplicitEmbeddingLevel) {
    paragraphEmbeddingLevel_ = determineParagraphEmbeddingLevel(0, textLength_);
  } else if (paragraphEmbeddingLevel_ > kMaxDepth) {
    // Deeper levels would overflow the implicit rules; keep the direction.
    paragraphEmbeddingLevel_ = (paragraphEmbeddingLevel_ & 1) ? kMaxDepth : kMaxDepth - 1;
  }
}

void BidiReference::run() {
  textLength_ = initialTypes_.size();
  // Positions are kept as uint32_t with kNone set apart, so the length has to be bounded before
  // any are stored.
  if (textLength_ > kMaxLength) throw std::length_error("bidi paragraph too long");
  resultTypes_.assign(initialTypes_.begin(), initialTypes_.end());
  // Isolates are matched first because the search for the paragraph level jumps over them.
  determineMatchingIsolates();
  setParagraphLevel();
  resultLevels_.assign(textLength_, paragraphEmbeddingLevel_);
  if (textLength_ == 0) return;
  determineExplicitEmbeddingLevels();
  determineIsolatingRunSequences();
  // This comes last because it copies resolved levels from the left neighbour.
  assignLevelsToCharactersRemovedByX9();
}

// The text must hold no embedding or isolate controls, no PDF or PDI and no BN. initialTypes_ is
// left as it was, so getLevels and getReordering, which read it, do not fit after this path.
void BidiReference::runWhole(std::u16string_view text, uint8_t paragraphEmbeddingLevel) {
  textLength_ = text.size();
  if (textLength_ > kMaxLength) throw std::length_error("bidi paragraph too long");
  resultTypes_.resize(textLength_);
  present_ = 0;
  for (size_t i = 0; i < textLength_; ++i) {
    const uint8_t c = tables::kClassMap[text[i]];
    resultTypes_[i] = c;
    present_ |= bit(c);
  }
  paragraphEmbeddingLevel_ = paragraphEmbeddingLevel;
  if (paragraphEmbeddingLevel_ == kImplicitEmbeddingLevel) {
    // P2 and P3 without isolates: the first strong class decides.
    paragraphEmbeddingLevel_ = 0;
    for (uint8_t t : resultTypes_) {
      if (t == C::L) break;
      if (t == C::R || t == C::AL) {
        paragraphEmbeddingLevel_ = 1;
        break;
      }
    }
  } else {
    setParagraphLevel();
  }
  // Without explicit controls every unit keeps its class and the paragraph
  // level through the explicit rules, and the paragraph is one level run.
  resultLevels_.assign(textLength_, paragraphEmbeddingLevel_);
  if (textLength_ == 0) return;
  sequence_.initWhole(*this, text);
  sequence_.resolveWeakTypes();
  sequence_.resolvePairedBrackets(*this);
  sequence_.resolveNeutralTypes();
  sequence_.resolveImplicitLevels();
}

void BidiReference::determineMatchingIsolates() {
  // Only read for isolate initiators and PDI.
  if ((present_ & (kIsolateInitiators | bit(C::PDI))) == 0) return;
  matchingPDI_.assign(textLength_, kNone);
  matchingIsolateInitiator_.assign(textLength_, kNone);
  isolateStack_.clear();
  for (size_t i = 0; i < textLength_; ++i) {
    const uint8_t t = initialTypes_[i];
    if (isIsolateInitiator(t)) {
      // Nesting is not limited here, so initiators that later overflow the level limit still get
      // their PDI.
      isolateStack_.push_back(static_cast<uint32_t>(i));
    } else if (t == C::PDI) {
      if (!isolateStack_.empty()) {
        const uint32_t initiator = isolateStack_.back();
        isolateStack_.pop_back();
        matchingPDI_[initiator] = static_cast<uint32_t>(i);
        matchingIsolateInitiator_[i] = initiator;
      }
    } else if (t == C::B) {
      // A paragraph separator closes all open isolates; their initiators keep kNone.
      isolateStack_.clear();
    }
  }
}

// Returns 1 if the first strong class in the range is R or AL, otherwise 0. It also serves FSI,
// with the range set to the isolate's content.
uint8_t BidiReference::determineParagraphEmbeddingLevel(size_t startIdx, size_t endIdx) const {
  endIdx = std::min(endIdx, textLength_);
  for (size_t i = startIdx; i < endIdx; ++i) {
    const uint8_t t = initialTypes_[i];
    if (t == C::L) return 0;
    if (t == C::R || t == C::AL) return 1;
    if (isIsolateInitiator(t)) {
      // Everything after an unmatched initiator belongs to the isolate, so no deciding class can
      // follow.
      if (matchingPDI_[i] == kNone) break;
      i = matchingPDI_[i];
    }
  }
  return 0;
}

void BidiReference::determineExplicitEmbeddingLevels() {
  BidiDirectionalStatusStack stack;
  stack.empty();
  stack.pushWithLevel(paragraphEmbeddingLevel_, C::ON, false);
  // The counters record controls that did not fit on the stack, so that their closing PDI or PDF
  // is used up without popping an entry that belongs to something else.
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
          const size_t end = matchingPDI_[i] == kNone ? textLength_ : matchingPDI_[i];
          isRtl = determineParagraphEmbeddingLevel(i + 1, end) == 1;
        }
        if (isIsolate) {
          // The initiator belongs to the text around the isolate: it takes the outer level and
          // override before the new entry is pushed.
          resultLevels_[i] = stack.lastEmbeddingLevel();
          if (stack.lastDirectionalOverrideStatus() != C::ON) {
            resultTypes_[i] = stack.lastDirectionalOverrideStatus();
          }
        }
        const unsigned last = stack.lastEmbeddingLevel();
        // Picks the next higher odd level for right-to-left and the next higher even one for
        // left-to-right: from 0 that is 1 or 2, from 1 it is 3 or 2.
        const unsigned newLevel = isRtl ? ((last + 1) | 1u) : ((last + 2) & ~1u);
        // Once something has overflowed, deeper controls are refused even if their level would
        // fit, which keeps openers and closers in step.
        if (newLevel <= kMaxDepth && overflowIsolateCount == 0 && overflowEmbeddingCount == 0) {
          if (isIsolate) ++validIsolateCount;
          stack.pushWithLevel(static_cast<uint8_t>(newLevel), t == C::LRO ? C::L : (t == C::RLO ? C::R : C::ON),
                              isIsolate);
          // Removed by X9 later; a level keeps the runs tidy meanwhile.
          if (!isIsolate) resultLevels_[i] = static_cast<uint8_t>(newLevel);
        } else if (isIsolate) {
          ++overflowIsolateCount;
        } else if (overflowIsolateCount == 0) {
          // Embeddings inside an overflowing isolate are not counted, as PDF is ignored there too.
          ++overflowEmbeddingCount;
        }
        break;
      }
      case C::PDI:
        if (overflowIsolateCount > 0) {
          --overflowIsolateCount;
        } else if (validIsolateCount > 0) {
          // The closing PDI also ends embeddings left open inside the isolate: entries are popped
          // down to the isolate's own, which goes last.
          overflowEmbeddingCount = 0;
          while (stack.depth() > 0 && !stack.lastDirectionalIsolateStatus()) stack.pop();
          stack.pop();
          --validIsolateCount;
        }
        // Read after the pops, so the PDI gets the same level as its initiator.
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

// Run r covers runChars_ from runStarts_[r] up to runStarts_[r + 1]; the extra last entry closes
// the final run. Levels 0 0 1 1 0 give starts 0, 2, 4, 5. Units removed by X9 are skipped and do
// not split a run.
void BidiReference::determineLevelRuns() {
  runChars_.clear();
  runStarts_.clear();
  runForCharacter_.assign(textLength_, kNone);
  int currentLevel = -1;
  for (size_t i = 0; i < textLength_; ++i) {
    if (BidiUtil::isRemoveByX9(initialTypes_[i])) continue;
    if (resultLevels_[i] != currentLevel) {
      currentLevel = resultLevels_[i];
      runStarts_.push_back(static_cast<uint32_t>(runChars_.size()));
    }
    runForCharacter_[i] = static_cast<uint32_t>(runStarts_.size() - 1);
    runChars_.push_back(static_cast<uint32_t>(i));
  }
  runStarts_.push_back(static_cast<uint32_t>(runChars_.size()));
}

void BidiReference::determineIsolatingRunSequences() {
  // Runs are built and the explicit levels copied before the loop, because each resolved sequence
  // overwrites entries of resultLevels_.
  determineLevelRuns();
  explicitLevels_.assign(resultLevels_.begin(), resultLevels_.end());
  const size_t numRuns = runStarts_.size() - 1;
  for (size_t r = 0; r < numRuns; ++r) {
    const uint32_t first = runChars_[runStarts_[r]];
    // A run that starts with a matched PDI was already appended to the sequence holding its
    // initiator.
    if (initialTypes_[first] == C::PDI && matchingIsolateInitiator_[first] != kNone) continue;
    sequenceIndexes_.clear();
    size_t run = r;
    for (;;) {
      sequenceIndexes_.insert(sequenceIndexes_.end(), runChars_.begin() + runStarts_[run],
                              runChars_.begin() + runStarts_[run + 1]);
      const uint32_t last = sequenceIndexes_.back();
      // For a, RLI, b, PDI, c at paragraph level 0 the levels are 0 0 1 0 0. The run ending in RLI
      // continues with the run of the PDI, giving sequences {0, 1, 3, 4} and {2}.
      if (!isIsolateInitiator(initialTypes_[last]) || matchingPDI_[last] == kNone) break;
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
    // Restores the class, which an override may have replaced. Going left to right, a series of
    // removed units all takes the level of the last kept unit before it.
    resultTypes_[i] = initialTypes_[i];
    resultLevels_[i] = i == 0 ? paragraphEmbeddingLevel_ : resultLevels_[i - 1];
  }
}

void BidiReference::computeLineLevels(std::vector<uint8_t>& levels) const {
  levels.assign(resultLevels_.begin(), resultLevels_.end());
  const uint8_t para = paragraphEmbeddingLevel_;
  // L1: separators, the whitespace before them and at the end of the line.
  for (size_t i = 0; i < textLength_; ++i) {
    // L1 goes by the original classes, because the resolved types no longer show whitespace or
    // separators.
    const uint8_t t = initialTypes_[i];
    if (t != C::B && t != C::S) continue;
    levels[i] = para;
    for (size_t j = i; j > 0 && BidiUtil::isWhitespace(initialTypes_[j - 1]); --j) levels[j - 1] = para;
  }
}

// Each break is the end position of a line, in ascending order, and is clamped to the text. Text
// after the last break counts as no line, so its trailing whitespace keeps its level; pass the
// text length as the last break to cover it.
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

// Entry v of the result is the logical index shown at visual position v. Levels 0 1 1 0 with a
// break at 4 give 0 2 1 3. Empty or backward lines are skipped, and units after the last break
// keep logical order.
std::vector<size_t> BidiReference::computeMultilineReordering(std::span<const uint8_t> levels,
                                                              std::span<const size_t> linebreaks) {
  std::vector<size_t> result(levels.size());
  size_t start = 0;
  for (size_t limit : linebreaks) {
    limit = std::min(limit, levels.size());
    if (limit <= start) continue;
    std::span<size_t> line(result.data() + start, limit - start);
    for (size_t i = 0; i < line.size(); ++i) line[i] = start + i;
    reorderLine<size_t>(levels.subspan(start, limit - start), line);
    start = limit;
  }
  for (size_t i = start; i < levels.size(); ++i) result[i] = i;
  return result;
}

std::vector<size_t> BidiReference::computeReordering(std::span<const uint8_t> levels) {
  std::vector<size_t> result(levels.size());
  for (size_t i = 0; i < result.size(); ++i) result[i] = i;
  reorderLine<size_t>(levels, result);
  return result;
}

// Permutes order in place, be it indexes or the characters themselves; it must be at least as long
// as levels. For levels 0 1 2 2 1, level 2 first gives 0 1 3 2 4, and level 1 then gives 0 4 2 3
// 1.
template <typename Index>
void BidiReference::reorderLine(std::span<const uint8_t> levels, std::span<Index> order) {
  // L2: from the highest level down to the lowest odd one, reverse every
  // run at that level or above. The levels stay in logical order: each run
  // found at a level holds whole runs of the higher levels, so reversals
  // inside it do not move its ends.
  const size_t n = levels.size();
  unsigned highest = 0;
  // Above the highest level the implicit rules can reach, so with no odd level present the loop
  // below does not run.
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
      // The unit at limit is below this level, so the search can resume after it.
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
  // European digits are not in the mask: with sos L and no R or AL in the text, W7 turns them into
  // L.
  if ((present & kNeedsFullRun) == 0 && (level & 1) == 0) {
    for (char16_t u : paragraph) {
      // U+200F has class R and cannot get here, so only U+200E needs dropping.
      if (u != 0x200E) out.push_back(u);
    }
    return;
  }

  if ((present & (kRemovedByX9 | kIsolateInitiators | bit(C::PDI))) == 0) {
    runWhole(paragraph, level);
  } else {
    resetFromText(paragraph, level);
    run();
  }
  // L1 on the resolved levels themselves: they are not needed afterwards.
  std::span<uint8_t> levels(resultLevels_);
  // Read after the run, which replaces an implicit level with the one it found.
  const uint8_t para = paragraphEmbeddingLevel_;
  // Classes come from the text because runWhole does not fill initialTypes_.
  auto classAt = [&](size_t i) { return tables::kClassMap[paragraph[i]]; };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t t = classAt(i);
    if (t != C::B && t != C::S) continue;
    levels[i] = para;
    for (size_t j = i; j > 0 && BidiUtil::isWhitespace(classAt(j - 1)); --j) levels[j - 1] = para;
  }
  // The paragraph is treated as one line, so whitespace at its end also goes back to the paragraph
  // level.
  for (size_t j = n; j > 0 && BidiUtil::isWhitespace(classAt(j - 1)); --j) levels[j - 1] = para;

  // The units go out in logical order, mirrored where their level is odd,
  // and are then reversed in place; what is not printed is dropped last, by
  // its value alone.
  const size_t base = out.size();
  out.resize(base + n);
  std::span<char16_t> line(out.data() + base, n);
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = paragraph[i];
    // Every mirrored character is of class ON or L.
    const uint8_t c = classAt(i);
    // Mirroring must come before the reversal, while levels[i] still belongs to line[i].
    line[i] = (mirror && (levels[i] & 1) && (c == C::ON || c == C::L)) ? mirrorOf(u) : u;
  }
  reorderLine<char16_t>(levels, line);
  char16_t* dst = line.data();
  for (char16_t u : line) {
    // The two marks have the strong classes L and R, which the class mask cannot single out, so
    // they are tested by value.
    if (isIn(tables::kClassMap[u], kDroppedClasses) || u == 0x200E || u == 0x200F) continue;
    *dst++ = u;
  }
  out.resize(static_cast<size_t>(dst - out.data()));
}

std::u16string BidiReference::getReorderedText(std::u16string_view text, uint8_t paragraphEmbeddingLevel, bool mirror) {
  // One worker per thread keeps its scratch arrays between lines and calls.
  thread_local BidiReference worker;
  std::u16string out;
  // Units are only dropped, never added, so the result is no longer than the input.
  out.reserve(text.size());
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find(u'\n', lineStart);
    if (lineEnd == std::u16string_view::npos) lineEnd = text.size();
    // Each paragraph of the line (ended by a separator) is resolved on its own.
    size_t paraStart = lineStart;
    for (size_t i = lineStart; i < lineEnd; ++i) {
      if (isParagraphSeparator(text[i])) {
        // The separator goes with the paragraph it ends. With an implicit level, each paragraph
        // finds its own direction.
        worker.appendVisualParagraph(text.substr(paraStart, i + 1 - paraStart), paragraphEmbeddingLevel, mirror, out);
        paraStart = i + 1;
      }
    }
    if (paraStart < lineEnd) {
      worker.appendVisualParagraph(text.substr(paraStart, lineEnd - paraStart), paragraphEmbeddingLevel, mirror, out);
    }
    // Leaving before the push keeps a newline from being added to the last line. Text ending in
    // '\n' goes round once more with an empty line and stops here.
    if (lineEnd == text.size()) break;
    out.push_back(u'\n');
    lineStart = lineEnd + 1;
  }
  return out;
}

}  // namespace tarn
