/*
 * Checks Arabic shaping from both sides: whole strings go through reshapeWithText, and the static
 * table queries are asked directly. Strings stay in logical order here, because shaping picks a
 * form for each letter from its neighbours and does not reorder. The last test builds reshapers on
 * eight threads at once and requires the same complete replacement map in each.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ArabicReshaper.h"
#include "Utf16Hex.h"

namespace {

using namespace tarn;

using test::utf16Hex;

// Medial and final forms may be swapped for others after shaping. Three behs would be FE91 FE92
// FE90 in plain Unicode shaping, but the expected result is FE91 FE91 FE8F: the medial became the
// initial form and the final became the isolated one. Heh keeps its medial FEEC, so the
// replacement depends on the letter.
TEST(ArabicReshaper, ShapesByNeighbours) {
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string expected;
  };
  const Case cases[] = {
      {"empty", u"", u""},
      {"no arabic", u"abc 123", u"abc 123"},
      {"single beh", u"\u0628", u"\uFE8F"},
      {"three beh, medial and final replaced", u"\u0628\u0628\u0628", u"\uFE91\uFE91\uFE8F"},
      {"alef does not join forward", u"\u0627\u0628", u"\uFE8D\uFE8F"},
      {"lam alef alone", u"\u0644\u0627", u"\uFEFB"},
      {"lam alef after a joining letter", u"\u0628\u0644\u0627", u"\uFE91\uFEFC"},
      {"lam with each alef", u"\u0644\u0622 \u0644\u0623 \u0644\u0625", u"\uFEF5 \uFEF7 \uFEF9"},
      {"fatha is transparent", u"\u0628\u064E\u0628", u"\uFE91\u064E\uFE8F"},
      {"arabic decimal separator", u"1\u066B5", u"1,5"},
      {"arabic signs", u"\u066A\u066C\u066D", u"%'*"},
      {"alef maksura does not join forward", u"\u0649\u0628", u"\uFEEF\uFE8F"},
      {"seen lam alef meem", u"\u0633\u0644\u0627\u0645", u"\uFEB3\uFEFC\uFEE1"},
      {"tatweel keeps its form", u"\u0628\u0640\u0628", u"\uFE91\u0640\uFE8F"},
      {"heh medial stays", u"\u0628\u0647\u0628", u"\uFE91\uFEEC\uFE8F"},
      {"tah forms become isolated", u"\u0637\u0628", u"\uFEC1\uFE8F"},
      {"alef with hamza below after beh", u"\u0628\u0625", u"\uFE91\u0625"},
      {"farsi yeh medial", u"\u0628\u06CC\u0628", u"\uFE91\uFBFE\uFE8F"},
      // Marks between lam and alef: no ligature, the mark stays, the alef appears once.
      {"lam, mark, alef", u"\u0644\u064E\u0627", u"\uFEDF\u064E\uFE8E"},
      {"letters outside the table pass", u"\u0679\u06BE", u"\u0679\u06BE"},
  };
  const ArabicReshaper reshaper;
  for (const Case& c : cases) EXPECT_EQ(utf16Hex(reshaper.reshapeWithText(c.text)), utf16Hex(c.expected)) << c.name;
}

TEST(ArabicReshaper, TableQueries) {
  for (char16_t u :
       {u'\u0621', u'\u063A', u'\u0640', u'\u064A', u'\u067E', u'\u0686', u'\u0698', u'\u06A9', u'\u06AF', u'\u06CC'}) {
    ASSERT_TRUE(ArabicReshaper::containsCharacterMapWithChar(u));
    // Entry 0 of a row is the letter itself, so a lookup that landed on a neighbouring row would
    // show here.
    EXPECT_EQ(ArabicReshaper::getCharRepWithChar(u)[0], u);
  }
  EXPECT_EQ(ArabicReshaper::getCharRepWithChar(u'\u063B'), nullptr);
  // Entry 5 of the lam-alef row is FEFC, the ligature form expected above after a joining letter.
  EXPECT_EQ(ArabicReshaper::getCombCharRep(u'\u0644', u'\u0627')[5], u'\uFEFC');
  EXPECT_EQ(ArabicReshaper::getCombCharRep(u'\u0644', u'\u0628'), nullptr);
  int transparent = 0;
  for (char32_t u = 0x0600; u < 0x0700; ++u) transparent += ArabicReshaper::isTransparentWithChar(char16_t(u));
  EXPECT_EQ(transparent, 39);
}

TEST(ArabicReshaper, ThreadsCreatingReshapersSeeTheWholeMap) {
  // Sized before the threads start, so the vector does not reallocate and each thread writes its
  // own element without a lock.
  std::vector<size_t> sizes(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < sizes.size(); ++t) {
    threads.emplace_back([&sizes, t] {
      const ArabicReshaper reshaper;
      sizes[t] = reshaper.notSupportCharacter().size();
      // Use it too: a half-built map would miss replacements.
      if (reshaper.reshapeWithText(u"\u0628\u0628\u0628") != u"\uFE91\uFE91\uFE8F") sizes[t] = 0;
    });
  }
  // The sizes may be read only after the joins; a 0 then marks a thread whose shaping went wrong.
  for (auto& th : threads) th.join();
  for (size_t size : sizes) EXPECT_EQ(size, 66u);
}

}  // namespace
