// Paired-bracket resolution (rule N0) for one isolating run sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarn {

class BidiBracketPair {
 public:
  BidiBracketPair(uint32_t idxOpener, uint32_t idxCloser) : opener_(idxOpener), closer_(idxCloser) {}

  size_t idxOpener() const { return opener_; }
  size_t idxCloser() const { return closer_; }
  bool isEqualValue(const BidiBracketPair& other) const { return opener_ == other.opener_ && closer_ == other.closer_; }
  bool operator==(const BidiBracketPair& other) const { return isEqualValue(other); }
  // Orders by the opening position alone.
  int compareTo(const BidiBracketPair& other) const {
    return opener_ == other.opener_ ? 0 : (opener_ < other.opener_ ? -1 : 1);
  }

 private:
  uint32_t opener_;
  uint32_t closer_;
};

class BidiPBAReference {
 public:
  static constexpr size_t kMaxPairingDepth = 63;

  // indexes: text position of each run position. initialCodes, pairTypes and
  // pairValue are indexed by text position, codes by run position; codes is
  // changed in place. Positions outside the text arrays are not paired.
  void resolvePairedBrackets(std::span<const uint32_t> indexes, std::span<const uint8_t> initialCodes,
                             std::span<uint8_t> codes, std::span<const uint8_t> pairTypes,
                             std::span<const char16_t> pairValue, uint8_t sos, uint8_t level);
  // The same over a sequence that is the whole text, run position = text
  // position: the initial classes and the brackets come from the fixed tables.
  void resolvePairedBracketsInText(std::u16string_view text, std::span<uint8_t> codes, uint8_t sos, uint8_t level);

  // The pairs of the last call, in opening order.
  const std::vector<BidiBracketPair>& pairPositions() const { return pairPositions_; }

 private:
  struct Opener {
    uint32_t position;  // run position
    char16_t closing;   // the bracket that closes it
  };
  struct Bracket {
    uint8_t type;  // 0 none, 1 opening, 2 closing
    char16_t value;
  };

  Bracket bracketAt(size_t runPosition) const;
  void locateBrackets();
  bool isInitialNsm(size_t runPosition) const;
  uint8_t classifyPairContent(const BidiBracketPair& pair, uint8_t dirEmbed) const;
  uint8_t classBeforePair(const BidiBracketPair& pair);
  void assignBracketType(const BidiBracketPair& pair, uint8_t dirEmbed);
  void setBracketsToType(const BidiBracketPair& pair, uint8_t dirPair);
  void resolveBrackets(uint8_t dirEmbed);

  // Either indexes and the arrays, or the text alone.
  std::span<const uint32_t> indexes_;
  std::span<const uint8_t> initialCodes_;
  std::span<const uint8_t> pairTypes_;
  std::span<const char16_t> pairValue_;
  std::u16string_view text_;
  std::span<uint8_t> codes_;
  uint8_t sos_ = 0;
  std::vector<BidiBracketPair> pairPositions_;
  std::vector<Opener> openers_;  // most recent last
  // The pairs are resolved in opening order and only change positions at or
  // after their opener, so the strong class before each opener can be found
  // with one forward sweep instead of a backward scan per pair.
  size_t sweepPosition_ = 0;
  uint8_t strongBeforeSweep_ = 0;
};

}  // namespace tarn
