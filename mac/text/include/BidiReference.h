// The Unicode bidirectional algorithm: explicit levels, isolating run
// sequences, weak, neutral and implicit rules, and the visual reordering of
// printed lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BidiPBAReference.h"
#include "BidiUtil.h"

namespace tarn {

class BidiBracket {
 public:
  static constexpr char16_t kNoPair = 0xFFEF;

  // 0 no bracket, 1 opening, 2 closing.
  static uint8_t getBracketType(char16_t unit);
  // The paired bracket, kNoPair when the unit is no bracket.
  static char16_t getPairBracket(char16_t unit);
  static std::vector<uint8_t> getBracketTypes(std::u16string_view text);
  // Opening brackets carry their closing partner, every other unit itself.
  static std::vector<char16_t> getBracketValue(std::u16string_view text);
};

class BidiReference;

// One isolating run sequence while the implicit rules run over it. It works
// either on copies gathered through its text positions, or, when it is the
// whole paragraph, in place in the paragraph's own arrays.
class BidiIsolatingRunSequence {
 public:
  static uint8_t typeForLevel(uint8_t level) { return (level & 1) ? BidiClass::R : BidiClass::L; }

 private:
  friend class BidiReference;

  void init(const BidiReference& owner, std::span<const uint32_t> indexes);
  // The whole paragraph of text, free of explicit controls, as one sequence.
  void initWhole(BidiReference& owner, std::u16string_view text);
  void resolveWeakTypes();
  void resolveNumberSeparation();
  void resolvePairedBrackets(const BidiReference& owner);
  void resolveNeutralTypes();
  void resolveImplicitLevels();
  void applyLevelsAndTypes(std::vector<uint8_t>& resultTypes, std::vector<uint8_t>& resultLevels) const;
  size_t findRunLimit(size_t index, size_t limit, uint32_t validSet) const;
  void setTypes(size_t start, size_t limit, uint8_t newType);

  std::vector<uint32_t> indexes_;  // empty for the whole paragraph
  std::u16string_view text_;       // the whole paragraph's text
  std::vector<uint8_t> ownTypes_;
  std::vector<uint8_t> ownLevels_;
  std::span<uint8_t> types_;
  std::span<uint8_t> resolvedLevels_;
  uint8_t level_ = 0;
  uint8_t sos_ = 0;
  uint8_t eos_ = 0;
  uint32_t present_ = 0;  // bit per class found in types_
  BidiPBAReference pba_;
};

class BidiReference {
 public:
  static constexpr uint8_t kImplicitEmbeddingLevel = 2;
  static constexpr uint8_t kMaxDepth = 125;
  static constexpr size_t npos = static_cast<size_t>(-1);
  // Paragraphs are indexed with 32 bits; a longer one is refused.
  static constexpr size_t kMaxLength = UINT32_MAX - 1;

  // Runs the algorithm over one paragraph of classes; a paragraph separator
  // ends the paragraph. pairTypes and pairValues are indexed like types; when
  // they are shorter no bracket takes part in pairing. Paragraph level 2 is
  // taken from the classes; any other is the level itself (above 125 it
  // becomes 124 or 125, keeping its direction).
  BidiReference(std::span<const uint8_t> types, std::span<const uint8_t> pairTypes,
                std::span<const char16_t> pairValues, uint8_t paragraphEmbeddingLevel);
  // Classes without text (no brackets): the conformance data drives this.
  BidiReference(std::span<const uint8_t> types, uint8_t paragraphEmbeddingLevel);
  // One paragraph of UTF-16 text, classes and brackets from the fixed tables.
  static BidiReference initWithText(std::u16string_view text, uint8_t paragraphEmbeddingLevel);

  // Levels after rule L1 for lines ending at the given (ascending) offsets.
  std::vector<uint8_t> getLevels(std::span<const size_t> linebreaks) const;
  // Logical indexes in visual order, line by line.
  std::vector<size_t> getReordering(std::span<const size_t> linebreaks) const;
  static std::vector<size_t> computeMultilineReordering(std::span<const uint8_t> levels,
                                                        std::span<const size_t> linebreaks);
  static std::vector<size_t> computeReordering(std::span<const uint8_t> levels);

  uint8_t getBaseLevel() const { return paragraphEmbeddingLevel_; }
  const std::vector<uint8_t>& getResultTypes() const { return resultTypes_; }
  const std::vector<uint8_t>& getInitialTypes() const { return initialTypes_; }

  // Visual order of every line of the text (lines end at U+000A); drops the
  // explicit directional controls and U+200E/U+200F; with mirror, units at
  // odd levels become their mirror characters.
  static std::u16string getReorderedText(std::u16string_view text, uint8_t paragraphEmbeddingLevel, bool mirror);

 private:
  friend class BidiIsolatingRunSequence;

  static constexpr uint32_t kNone = UINT32_MAX;

  BidiReference() = default;
  void resetFromText(std::u16string_view text, uint8_t paragraphEmbeddingLevel);
  void run();
  void setParagraphLevel();
  // Resolves a paragraph of text without explicit controls as one sequence,
  // in place: only its classes and levels are stored.
  void runWhole(std::u16string_view text, uint8_t paragraphEmbeddingLevel);
  void determineMatchingIsolates();
  uint8_t determineParagraphEmbeddingLevel(size_t startIdx, size_t endIdx) const;
  void determineExplicitEmbeddingLevels();
  void determineLevelRuns();
  void determineIsolatingRunSequences();
  void assignLevelsToCharactersRemovedByX9();
  void computeLineLevels(std::vector<uint8_t>& levels) const;
  template <typename Index>
  static void reorderLine(std::span<const uint8_t> levels, std::span<Index> order);
  void appendVisualParagraph(std::u16string_view paragraph, uint8_t level, bool mirror, std::u16string& out);

  std::vector<uint8_t> initialTypes_;
  uint32_t present_ = 0;  // bit per class found in initialTypes_
  bool hasBrackets_ = false;
  std::vector<uint8_t> pairTypes_;
  std::vector<char16_t> pairValues_;
  uint8_t paragraphEmbeddingLevel_ = kImplicitEmbeddingLevel;
  size_t textLength_ = 0;
  std::vector<uint32_t> matchingPDI_;
  std::vector<uint32_t> matchingIsolateInitiator_;
  std::vector<uint8_t> resultTypes_;
  std::vector<uint8_t> resultLevels_;

  // Scratch of one run, kept to reuse its capacity.
  std::vector<uint32_t> runChars_;   // non-removed positions, run after run
  std::vector<uint32_t> runStarts_;  // offsets into runChars_, one past the end last
  std::vector<uint32_t> runForCharacter_;
  std::vector<uint32_t> sequenceIndexes_;
  std::vector<uint32_t> isolateStack_;
  std::vector<uint8_t> explicitLevels_;
  BidiIsolatingRunSequence sequence_;
};

}  // namespace tarn
