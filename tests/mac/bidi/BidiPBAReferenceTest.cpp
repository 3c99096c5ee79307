/*
 * Runs the paired-bracket rule N0 on its own, without the rest of the bidi algorithm. The helper
 * resolve turns a string of brackets into the index, type and value arrays that
 * resolvePairedBrackets expects, and returns the class codes that the call changed in place. The
 * tests cover the choice of direction, marks after brackets, the limit on open brackets and the
 * comparison of pairs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BidiPBAReference.h"
#include "BidiUtil.h"

namespace {

using namespace tarn;

using C = BidiClass;
constexpr uint8_t L = C::L, R = C::R, ON = C::ON, EN = C::EN, NSM = C::NSM, WS = C::WS, CS = C::CS;

// Runs N0 over one sequence whose run positions equal its text positions.
// brackets: '(' '[' open, ')' ']' close, anything else no bracket.
std::vector<uint8_t> resolve(std::vector<uint8_t> codes, const std::string& brackets, uint8_t sos = L,
                             uint8_t level = 0, std::vector<uint8_t> initial = {}) {
  // Without separate initial classes the codes serve as both, which means no mark was reclassified
  // before N0.
  if (initial.empty()) initial = codes;
  std::vector<uint32_t> indexes(codes.size());
  std::vector<uint8_t> pairTypes(codes.size(), 0);
  std::vector<char16_t> pairValue(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    indexes[i] = static_cast<uint32_t>(i);
    const char b = brackets[i];
    pairTypes[i] = (b == '(' || b == '[') ? 1 : (b == ')' || b == ']') ? 2 : 0;
    // An opener and its closer both get the closing character, so equal values mean a match. Each
    // '-' gets a value of its own, 0x103 at position 3 for example, so that two fillers cannot
    // look alike.
    pairValue[i] = b == '(' ? u')' : b == '[' ? u']' : static_cast<char16_t>(b == '-' ? 0x100 + i : b);
  }
  BidiPBAReference pba;
  pba.resolvePairedBrackets(indexes, initial, codes, pairTypes, pairValue, sos, level);
  return codes;
}

TEST(BidiPBAReference, ResolvesPairsByContentAndContext) {
  struct Case {
    const char* name;
    std::vector<uint8_t> codes;
    std::string brackets;
    uint8_t sos, level;
    std::vector<uint8_t> expected;
  };
  // Outer pairs have to be resolved first. In "-([-]-)" the pair 1..6 holds the L at 5 and becomes
  // L; the pair 2..4 holds only R, looks back, finds the new L at 1 and becomes L too. Resolved
  // first, the inner pair would have seen the R at 0 and become R.
  const Case cases[] = {
      {"no brackets", {L, ON, R}, "---", L, 0, {L, ON, R}},
      {"only neutrals inside", {L, ON, WS, CS, ON, L}, "-(--)-", L, 0, {L, ON, WS, CS, ON, L}},
      {"embedding direction inside (b)", {L, ON, L, ON, L}, "-(-)-", L, 0, {L, L, L, L, L}},
      {"opposite inside, opposite before (c1)", {R, ON, R, ON, L}, "-(-)-", L, 0, {R, R, R, R, L}},
      {"opposite inside, embedding before (c2)", {L, ON, R, ON, L}, "-(-)-", L, 0, {L, L, R, L, L}},
      {"sos counts when nothing is before", {ON, R, ON}, "(-)", R, 0, {R, R, R}},
      {"EN counts as R at level 0", {L, ON, EN, ON}, "-(-)", L, 0, {L, L, EN, L}},
      {"EN counts as R at level 1", {L, ON, EN, ON}, "-(-)", L, 1, {L, R, EN, R}},
      {"overlapping pairs", {ON, ON, L, ON, ON}, "([-)]", L, 0, {L, ON, L, L, ON}},
      {"nested pairs outer first", {R, ON, ON, R, ON, L, ON}, "-([-]-)", L, 0, {R, L, L, R, L, L, L}},
      {"unmatched brackets stay", {L, ON, R, ON, ON}, "-)-(]", L, 0, {L, ON, R, ON, ON}},
      {"overridden bracket is not paired", {R, L, R, ON}, "-(-)", L, 0, {R, L, R, ON}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve(c.codes, c.brackets, c.sos, c.level), c.expected) << c.name;
  }
}

TEST(BidiPBAReference, MarksAfterBracketsTakeThePairDirection) {
  // NSM before W1 at 2 and 5; 6 is no mark and stays.
  const std::vector<uint8_t> initial = {L, ON, NSM, L, ON, NSM, ON};
  // The marks are already ON here, so only the initial classes still tell them from a plain
  // neutral. The pair 1..4 holds an L and becomes L, and the marks right after its two brackets
  // follow it.
  const std::vector<uint8_t> codes = {L, ON, ON, L, ON, ON, ON};
  EXPECT_EQ(resolve(codes, "-(--)--", L, 0, initial), (std::vector<uint8_t>{L, L, L, L, L, L, ON}));
}

TEST(BidiPBAReference, SixtyFourthOpenerStopsPairingButKeepsEarlierPairs) {
  // A resolved pair first, then 63 openers and one more, then closers.
  std::string brackets = "-(-)";
  std::vector<uint8_t> codes = {L, ON, L, ON};
  for (int i = 0; i < 64; ++i) {
    brackets += '(';
    codes.push_back(ON);
  }
  codes.push_back(L);
  brackets += '-';
  codes.push_back(ON);
  brackets += ')';
  const auto out = resolve(codes, brackets);
  EXPECT_EQ(out[1], L);
  EXPECT_EQ(out[3], L);
  EXPECT_EQ(out.back(), ON);  // its opener was dropped with the list
  // Index 67 is the 64th of the added openers, after the four units of the first pair.
  EXPECT_EQ(out[4 + 63], ON);

  // With exactly 63 open the innermost still pairs.
  std::string b63 = std::string(63, '(') + "-)";
  std::vector<uint8_t> c63(63, ON);
  c63.push_back(L);
  c63.push_back(ON);
  // Openers fill 0 to 62, the L is at 63 and the closer at 64, so the closer pairs with the opener
  // at 62.
  const auto out63 = resolve(c63, b63);
  EXPECT_EQ(out63[62], L);
  EXPECT_EQ(out63.back(), L);
}

// A compareTo of 0 does not mean equal pairs: (2, 5) and (2, 9) compare as 0 but differ in
// isEqualValue. Sorting by opener is what puts outer pairs before inner ones.
TEST(BidiBracketPair, EqualityAndOrderUseTheRightPositions) {
  const BidiBracketPair a(2, 5), b(2, 9), c(4, 5);
  EXPECT_TRUE(a.isEqualValue(BidiBracketPair(2, 5)));
  EXPECT_FALSE(a.isEqualValue(b));
  EXPECT_EQ(a.compareTo(b), 0);  // ordered by opener alone
  EXPECT_EQ(a.compareTo(c), -1);
  EXPECT_EQ(c.compareTo(a), 1);
}

}  // namespace
