/*
 * Checks the bidi resolver through its three entries: getReorderedText for printed lines,
 * initWithText for the classes of characters, and the constructor that takes class codes directly.
 * Text is given in logical order and expected in visual order, left to right. The bracket table
 * that feeds the pairing of brackets is queried at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BidiReference.h"
#include "BidiUtil.h"
#include "Utf16Hex.h"

namespace {

using namespace tarn;

using test::utf16Hex;

// For alef, bet, space and 123 the levels are 1 1 1 2 2 2. Reversing the level 2 run gives 321,
// and reversing the whole line turns it back, so the result is 123, space, bet, alef. Level 2 as a
// parameter takes the paragraph direction from the text.
TEST(BidiReorderedText, VisualOrderOfPrintedLines) {
  const std::u16string alef = u"\u05D0", bet = u"\u05D1", gimel = u"\u05D2";
  struct Case {
    const char* name;
    std::u16string text;
    uint8_t level;
    bool mirror;
    std::u16string expected;
  };
  // Mirroring and reversal cancel out for a bracketed word: "(" alef ")" at level 1 reverses to
  // ")" alef "(", and swapping each bracket gives the input again. Separators differ as well: a
  // line feed stays at the end of its line, while U+000D and U+2029 are reordered with their
  // paragraph and come first when it is right-to-left.
  const Case cases[] = {
      {"empty", u"", 2, true, u""},
      {"line feeds only", u"\n\n\n", 2, true, u"\n\n\n"},
      {"latin stays", u"abc", 2, true, u"abc"},
      {"hebrew reversed", alef + bet + gimel, 2, true, gimel + bet + alef},
      {"digits keep their order, auto", alef + bet + u" 123", 2, true, u"123 " + bet + alef},
      {"digits keep their order, ltr", alef + bet + u" 123", 0, true, u"123 " + bet + alef},
      {"digits keep their order, rtl", alef + bet + u" 123", 1, true, u"123 " + bet + alef},
      {"ltr paragraph, rtl word", u"ab " + alef + bet, 0, true, u"ab " + bet + alef},
      {"override reverses, controls dropped", u"ab\u202Ecd\u202Cef", 0, true, u"abdcef"},
      {"marks and embeddings dropped", u"a\u200Fb\u200E\u202A\u202B\u202C\u202D\u202Ec", 0, true, u"abc"},
      {"zero width joiner stays", u"a\u200Db", 0, true, u"a\u200Db"},
      {"mirrored at odd level", u"(" + alef + u")", 1, true, u"(" + alef + u")"},
      {"not mirrored without the flag", u"(" + alef + u")", 1, false, u")" + alef + u"("},
      {"mirrored beyond ASCII", u"\u00AB" + alef + u"\u2264", 1, true, u"\u2265" + alef + u"\u00BB"},
      {"trailing spaces at rtl level", alef + bet + u"  ", 1, true, u"  " + bet + alef},
      {"trailing spaces at ltr level", alef + bet + u"  ", 0, true, bet + alef + u"  "},
      {"carriage return ends a paragraph", alef + u"\ra", 2, true, u"\r" + alef + u"a"},
      {"paragraph separator restarts the level", alef + u"\u2029" + u"b" + alef, 2, true,
       u"\u2029" + alef + u"b" + alef},
      {"each line resolved apart", alef + bet + u"\nab\n", 2, true, bet + alef + u"\nab\n"},
      {"isolate controls are left-to-right and stay", u"a\u2067b\u2069", 0, true, u"a\u2067b\u2069"},
      {"paragraph level above the limit keeps its direction", alef + u"a", 201, true, u"a" + alef},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16Hex(BidiReference::getReorderedText(c.text, c.level, c.mirror)), utf16Hex(c.expected)) << c.name;
  }
}

TEST(BidiReorderedText, LongLinesKeepEveryIndex) {
  // More than 255 units, so an index kept in one byte would wrap and pick wrong characters.
  const std::u16string as(300, u'a');
  EXPECT_EQ(BidiReference::getReorderedText(as + u"\u202Exy\u202C", 0, true), as + u"yx");
  // Beyond the maximum explicit depth the extra embeddings are ignored, not wrapped.
  std::u16string deep;
  // The last embedding that still counts leaves an odd level. The Latin pair sits one level deeper
  // and keeps its order, but comes after the alef on the printed line.
  for (int i = 0; i < 200; ++i) deep += u"\u202B";
  EXPECT_EQ(BidiReference::getReorderedText(deep + u"ab\u05D0", 0, true), u"\u05D0ab");
}

// Classes are those of Unicode 5.1, also where later versions changed them.
TEST(BidiReference, ClassesAreThoseOfUnicode51) {
  using C = BidiClass;
  const std::pair<char16_t, uint8_t> cases[] = {
      {u'A', C::L},       {u'\u05D0', C::R},  {u'\u0627', C::AL}, {u'\u0660', C::AN},
      {u'\u0600', C::AL}, {u'\u0603', C::AL}, {u'\u06DD', C::AL}, {u'\u06DE', C::NSM},
      {u'\u070F', C::BN}, {u'\u180E', C::WS}, {u'\u2066', C::L},  {u'\u0604', C::L},
  };
  for (const auto& [unit, cls] : cases) {
    const BidiReference ref = BidiReference::initWithText(std::u16string(1, unit), 0);
    // Stops the test before the element access below if no class came back.
    ASSERT_EQ(ref.getInitialTypes().size(), 1u);
    EXPECT_EQ(ref.getInitialTypes()[0], cls) << std::hex << static_cast<unsigned>(unit);
  }
}

TEST(BidiReference, ClassArrayEntryGivesLevelsAndOrder) {
  using C = BidiClass;
  // R EN ES EN at auto level: the number stays left-to-right inside the RTL paragraph.
  const std::vector<uint8_t> types = {C::R, C::WS, C::EN, C::ES, C::EN, C::B};
  const BidiReference ref(types, BidiReference::kImplicitEmbeddingLevel);
  EXPECT_EQ(ref.getBaseLevel(), 1);
  const std::vector<size_t> breaks = {types.size()};
  EXPECT_EQ(ref.getLevels(breaks), (std::vector<uint8_t>{1, 1, 2, 2, 2, 1}));
  // Traced from the levels 1 1 2 2 2 1: reversing positions 2 to 4 gives 0 1 4 3 2 5, and
  // reversing the whole line gives 5 2 3 4 1 0. The ES between two numbers took their level, which
  // keeps the number in one run.
  EXPECT_EQ(ref.getReordering(breaks), (std::vector<size_t>{5, 2, 3, 4, 1, 0}));
}

TEST(BidiBracket, TableQueries) {
  EXPECT_EQ(BidiBracket::getBracketType(u'('), 1);
  EXPECT_EQ(BidiBracket::getBracketType(u']'), 2);
  EXPECT_EQ(BidiBracket::getBracketType(u'a'), 0);
  EXPECT_EQ(BidiBracket::getPairBracket(u'{'), u'}');
  EXPECT_EQ(BidiBracket::getPairBracket(u'<'), BidiBracket::kNoPair);
  // An opener is given the value of its closer and other units keep their own, so matching
  // brackets can be found by comparing values for equality.
  EXPECT_EQ(BidiBracket::getBracketValue(u"(a)"), (std::vector<char16_t>{u')', u'a', u')'}));
  // Canonically equivalent angle brackets are kept apart.
  EXPECT_EQ(BidiBracket::getBracketValue(u"\u2329\u3008"), (std::vector<char16_t>{0x232A, 0x3009}));
}

}  // namespace
