/*
 * Resolves paired brackets (rule N0 of the Unicode bidirectional algorithm) within one isolating
 * run sequence. The two entry points store views of the caller's arrays, then locateBrackets
 * collects the pairs and resolveBrackets gives each a direction, written straight into the
 * caller's codes. An empty indexes_ means that run positions are text positions and that brackets
 * are looked up from text_; otherwise indexes_ maps run positions to the paragraph arrays. The
 * views are only good while the caller's buffers live, and each call replaces them.
 */
#include "BidiPBAReference.h"

#include <algorithm>
#include <array>

#include "BidiReference.h"
#include "BidiTables.h"
#include "BidiUtil.h"

namespace tarn {

namespace {
constexpr uint8_t kOpening = 1;
constexpr uint8_t kClosing = 2;

// N0 sees L as L, R, AL, EN and AN as R, everything else as neutral; a table
// keeps the scans over pair contents free of branches.
constexpr std::array<uint8_t, 256> kStrongN0 = [] {
  std::array<uint8_t, 256> t{};
  t.fill(BidiClass::ON);
  t[BidiClass::L] = BidiClass::L;
  for (uint8_t c : {BidiClass::R, BidiClass::AL, BidiClass::EN, BidiClass::AN}) t[c] = BidiClass::R;
  return t;
}();

inline uint8_t strongTypeN0(uint8_t code) { return kStrongN0[code]; }
}  // namespace

// An opener is reported with its closer as the value, so that both sides of a pair compare equal:
// '(' and ')' both yield ')'.
BidiPBAReference::Bracket BidiPBAReference::bracketAt(size_t runPosition) const {
  if (indexes_.empty()) {
    // Brackets are all of class ON, so other units need no table search.
    const char16_t u = text_[runPosition];
    if (bidi_tables::kClassMap[u] != BidiClass::ON) return {0, u};
    const uint8_t type = BidiBracket::getBracketType(u);
    return {type, type == kOpening ? BidiBracket::getPairBracket(u) : u};
  }
  const size_t pos = indexes_[runPosition];
  if (pos >= pairTypes_.size() || pos >= pairValue_.size()) return {0, 0};
  return {pairTypes_[pos], pairValue_[pos]};
}

void BidiPBAReference::locateBrackets() {
  openers_.clear();
  pairPositions_.clear();
  for (size_t i = 0; i < codes_.size(); ++i) {
    if (codes_[i] != BidiClass::ON) continue;
    const Bracket b = bracketAt(i);
    if (b.type == kOpening) {
      // When the stack is full the scan ends here, but the pairs closed so far are kept and still
      // resolved.
      if (openers_.size() == kMaxPairingDepth) {
        openers_.clear();
        break;
      }
      openers_.push_back({static_cast<uint32_t>(i), b.value});
      continue;
    }
    if (b.type != kClosing) continue;
    // The search goes from the innermost opener outwards, and a match also drops the unmatched
    // openers above it. In "([)" the ')' pairs positions 0 and 2 and the '[' is discarded. A
    // closer without a match leaves the stack alone.
    for (size_t k = openers_.size(); k-- > 0;) {
      if (openers_[k].closing == b.value) {
        pairPositions_.emplace_back(openers_[k].position, static_cast<uint32_t>(i));
        openers_.resize(k);
        break;
      }
    }
  }
  // Pairs were added in order of their closers, so an inner pair precedes its outer one.
  // classBeforePair only moves forward and needs them by opener.
  std::sort(pairPositions_.begin(), pairPositions_.end(),
            [](const BidiBracketPair& a, const BidiBracketPair& b) { return a.compareTo(b) < 0; });
}

// The original class is needed because W1 has already overwritten the marks in codes_.
bool BidiPBAReference::isInitialNsm(size_t runPosition) const {
  if (indexes_.empty()) return bidi_tables::kClassMap[text_[runPosition]] == BidiClass::NSM;
  const size_t pos = indexes_[runPosition];
  return pos < initialCodes_.size() && initialCodes_[pos] == BidiClass::NSM;
}

// One strong class equal to the embedding direction settles the pair at once; the opposite one
// counts only if the whole content lacks it. ON means no strong content.
uint8_t BidiPBAReference::classifyPairContent(const BidiBracketPair& pair, uint8_t dirEmbed) const {
  uint8_t dirOpposite = BidiClass::ON;
  for (size_t p = pair.idxOpener() + 1; p < pair.idxCloser(); ++p) {
    const uint8_t dir = strongTypeN0(codes_[p]);
    if (dir == BidiClass::ON) continue;
    if (dir == dirEmbed) return dir;
    dirOpposite = dir;
  }
  return dirOpposite;
}

// Carries the last strong class forward, so all pairs together cost one pass. Earlier pairs write
// only at or after sweepPosition_, so the sweep still sees the directions they were given.
uint8_t BidiPBAReference::classBeforePair(const BidiBracketPair& pair) {
  for (; sweepPosition_ < pair.idxOpener(); ++sweepPosition_) {
    const uint8_t dir = strongTypeN0(codes_[sweepPosition_]);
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
    // With embedding R, the brackets of "a(b)" become L because L also precedes them; after an R
    // they would become R.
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
    // Marks directly after a bracket follow its new direction; the first unit that was not a mark
    // ends the run.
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

void BidiPBAReference::resolvePairedBrackets(std::span<const uint32_t> indexes, std::span<const uint8_t> initialCodes,
                                             std::span<uint8_t> codes, std::span<const uint8_t> pairTypes,
                                             std::span<const char16_t> pairValue, uint8_t sos, uint8_t level) {
  // Both views are cut to one length. If that is zero, codes_ is empty too and no scan reaches the
  // empty text_.
  indexes_ = indexes.first(std::min(indexes.size(), codes.size()));
  initialCodes_ = initialCodes;
  codes_ = codes.first(indexes_.size());
  pairTypes_ = pairTypes;
  pairValue_ = pairValue;
  text_ = {};
  sos_ = sos;
  locateBrackets();
  resolveBrackets((level & 1) ? BidiClass::R : BidiClass::L);
}

void BidiPBAReference::resolvePairedBracketsInText(std::u16string_view text, std::span<uint8_t> codes, uint8_t sos,
                                                   uint8_t level) {
  indexes_ = {};
  initialCodes_ = {};
  pairTypes_ = {};
  pairValue_ = {};
  text_ = text;
  codes_ = codes.first(std::min(codes.size(), text.size()));
  sos_ = sos;
  locateBrackets();
  resolveBrackets((level & 1) ? BidiClass::R : BidiClass::L);
}

}  // namespace tarn
