// Bidi class numbering, level utilities and the directional status stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn {

// Bidirectional classes as the algorithm stores them.
struct BidiClass {
  static constexpr uint8_t L = 0;
  static constexpr uint8_t LRE = 1;
  static constexpr uint8_t LRO = 2;
  static constexpr uint8_t R = 3;
  static constexpr uint8_t AL = 4;
  static constexpr uint8_t RLE = 5;
  static constexpr uint8_t RLO = 6;
  static constexpr uint8_t PDF = 7;
  static constexpr uint8_t EN = 8;
  static constexpr uint8_t ES = 9;
  static constexpr uint8_t ET = 10;
  static constexpr uint8_t AN = 11;
  static constexpr uint8_t CS = 12;
  static constexpr uint8_t NSM = 13;
  static constexpr uint8_t BN = 14;
  static constexpr uint8_t B = 15;
  static constexpr uint8_t S = 16;
  static constexpr uint8_t WS = 17;
  static constexpr uint8_t ON = 18;
  static constexpr uint8_t LRI = 19;
  static constexpr uint8_t RLI = 20;
  static constexpr uint8_t FSI = 21;
  static constexpr uint8_t PDI = 22;
  static constexpr uint8_t Count = 23;
};

class BidiUtil {
  static constexpr uint32_t kRemovedByX9 = (1u << BidiClass::LRE) | (1u << BidiClass::LRO) | (1u << BidiClass::RLE) |
                                           (1u << BidiClass::RLO) | (1u << BidiClass::PDF) | (1u << BidiClass::BN);
  static constexpr uint32_t kWhitespace = kRemovedByX9 | (1u << BidiClass::WS) | (1u << BidiClass::LRI) |
                                          (1u << BidiClass::RLI) | (1u << BidiClass::FSI) | (1u << BidiClass::PDI);

 public:
  // Classes that rule X9 takes out of the later rules.
  static bool isRemoveByX9(uint8_t bidiClass) { return bidiClass < 32 && ((kRemovedByX9 >> bidiClass) & 1u) != 0; }
  // Classes that rule L1 resets together with whitespace.
  static bool isWhitespace(uint8_t bidiClass) { return bidiClass < 32 && ((kWhitespace >> bidiClass) & 1u) != 0; }
  // Sets levels[start, limit) to newLevel; the range is clamped to the array.
  static void setLevels(std::span<uint8_t> levels, int64_t start, int64_t limit, uint8_t newLevel);
};

// Directional status stack of the explicit rules. The driver never pushes a
// level above 125, so its entries fit the inline part; deeper stacks spill.
class BidiDirectionalStatusStack {
 public:
  static constexpr size_t kInline = 128;

  void empty() {
    depth_ = 0;
    spill_.clear();
  }
  void pushWithLevel(uint8_t level, uint8_t overrideStatus, bool isolateStatus);
  void pop() {
    if (depth_ == 0) return;
    if (depth_ > kInline) spill_.pop_back();
    --depth_;
  }
  size_t depth() const { return depth_; }
  // On an empty stack the queries answer 0, L and false.
  uint8_t lastEmbeddingLevel() const { return depth_ ? top().level : 0; }
  uint8_t lastDirectionalOverrideStatus() const { return depth_ ? top().overrideStatus : BidiClass::L; }
  bool lastDirectionalIsolateStatus() const { return depth_ ? top().isolateStatus : false; }

 private:
  struct Entry {
    uint8_t level;
    uint8_t overrideStatus;
    bool isolateStatus;
  };
  const Entry& top() const { return depth_ <= kInline ? inline_[depth_ - 1] : spill_.back(); }

  std::array<Entry, kInline> inline_{};
  std::vector<Entry> spill_;  // entries past the inline ones, bottom first
  size_t depth_ = 0;
};

}  // namespace tarn

#pragma GCC visibility pop
