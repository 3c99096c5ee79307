/*
 * Encodes Hebrew and Arabic text for printer code pages and compares the bytes. Cases give UTF-16
 * units and expected bytes as hex text; runCases converts the units, calls encodeWithText with
 * page and level, and formats the result. The bytes come in visual order, after shaping where the
 * page calls for it, with 3F for what the page lacks. Pages with several tables also emit 1B 74 n
 * to select a table.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "KvlRightToLeftPages.h"
#include "KvlTextUtil.h"

namespace {

using namespace tarn;

std::u16string units(const std::string& hexUnits) {
  std::u16string text;
  std::istringstream in(hexUnits);
  std::string u;
  while (in >> u) text.push_back(static_cast<char16_t>(std::stoul(u, nullptr, 16)));
  return text;
}

// Keeps "absent" apart from an empty result, so a page that returns nothing at all cannot pass a
// case that expects no bytes.
std::string hexBytes(const KvlEncodedText& bytes) {
  if (!bytes) return "absent";
  std::string out;
  // Exactly two digits, the space and the terminating zero.
  char buf[4];
  for (uint8_t b : *bytes) {
    snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Level 0 is a left-to-right paragraph, 1 a right-to-left one, and 2 takes the direction from the
// text.
struct Case {
  int64_t codePage;
  const char* text;  // UTF-16 units in hex
  uint8_t level;
  const char* bytes;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(hexBytes(KvlTextUtil::encodeWithText(units(c.text), c.codePage, c.level)), c.bytes)
        << "page " << c.codePage << " text " << c.text << " level " << int(c.level);
  }
}

// Shows what shaping does per page. Page 864 joins lam and alef, so four Arabic letters become
// three bytes, last letter first: EF 9E D3. Page 862 makes no ligature and answers with four 3F.
// For lam with alef hamza below, 864 gives a single 3F, as the two letters were one unit by then.
TEST(RightToLeftPages, HebrewAndArabicDosPages) {
  const int64_t pc862 = 15, pc864 = 20;
  runCases({
      {pc862, "", 2, ""},
      {pc864, "", 2, ""},
      {pc862, "0061 0062 0063", 2, "61 62 63"},
      {pc864, "0061 0062 0063", 2, "61 62 63"},
      {pc862, "05E9 05DC 05D5 05DD", 2, "8D 85 8C 99"},
      {pc864, "05E9 05DC 05D5 05DD", 2, "3F 3F 3F 3F"},
      {pc862, "0633 0644 0627 0645", 2, "3F 3F 3F 3F"},
      {pc864, "0633 0644 0627 0645", 2, "EF 9E D3"},
      {pc862, "05D0 000A 0061", 2, "80 0A 61"},
      {pc864, "05D0 000A 0061", 2, "3F 0A 61"},
      {pc862, "0644 0625", 2, "3F 3F"},
      {pc864, "0644 0625", 2, "3F"},
      {pc862, "0025", 2, "25"},
      {pc864, "0025", 2, "25"},
      {pc862, "066A", 2, "3F"},
      {pc864, "066A", 2, "25"},
      {pc862, "20AC", 2, "3F"},
      {pc864, "20AC", 2, "A7"},
      {pc862, "0661", 2, "3F"},
      {pc864, "0661", 2, "B1"},
      {pc862, "06F1", 2, "3F"},
      {pc864, "06F1", 2, "3F"},
      {pc862, "0640", 2, "3F"},
      {pc864, "0640", 2, "E0"},
      {pc862, "200F", 2, ""},
      {pc864, "200F", 2, ""},
      {pc862, "FEFF", 2, "3F"},
      {pc864, "FEFF", 2, "9B"},
      // Mirrored brackets around a right-to-left word.
      {pc862, "0028 05D0 0029", 1, "28 80 29"},
  });
}

// Shaping happens before the lookup, so 1256 gives three 3F for a word of four letters: the
// ligature already replaced two of them. A word in one direction gives the same bytes at levels 0,
// 1 and 2, because only its own run is reversed.
TEST(RightToLeftPages, ArabicScriptSingleTablePages) {
  const int64_t pc1256 = 24, farsi = 33;
  runCases({
      {pc1256, "", 2, ""},
      {farsi, "", 2, ""},
      {pc1256, "0061 0062 0063", 2, "61 62 63"},
      {farsi, "0061 0062 0063", 2, "61 62 63"},
      {pc1256, "0633 0644 0627 0645", 2, "3F 3F 3F"},
      {farsi, "0633 0644 0627 0645", 2, "F4 F2 A8"},
      {farsi, "0633 0644 0627 0645", 0, "F4 F2 A8"},
      {farsi, "0633 0644 0627 0645", 1, "F4 F2 A8"},
      {pc1256, "0633 0644 0627 0645 000A 0061 0062", 2, "3F 3F 3F 0A 61 62"},
      {farsi, "0633 0644 0627 0645 000A 0061 0062", 2, "F4 F2 A8 0A 61 62"},
      {pc1256, "0061 0062 000A", 2, "61 62 0A"},
      {farsi, "0061 000A 000A 0062", 2, "61 0A 0A 62"},
      {pc1256, "0647 0645", 2, "3F 3F"},
      {farsi, "0647 0645", 2, "F4 3F"},
      {pc1256, "0640", 2, "DC"},
      {farsi, "0640", 2, "8B"},
      {pc1256, "0625", 2, "C5"},
      {farsi, "0625", 2, "3F"},
      {pc1256, "06F1", 2, "3F"},
      {farsi, "06F1", 2, "81"},
      {pc1256, "0661", 2, "3F"},
      {farsi, "0661", 2, "3F"},
      {pc1256, "066A", 2, "25"},
      {farsi, "066A", 2, "25"},
      {pc1256, "00E9", 2, "E9"},
      {farsi, "00E9", 2, "3F"},
      {pc1256, "0061 200F 0062", 2, "61 62"},
      {farsi, "200F", 2, ""},
      {pc1256, "FEFF", 2, "3F"},
      {farsi, "FEFF", 2, "FF"},
  });
}

// The output opens with 1B 74 16, even for empty text, and another table is selected when the
// current one lacks the character. In "0628 067E" the 067E comes first in visual order and needs
// table 1B; the 0628 then stays there as 93 without a switch back. For "4E00", which no table has,
// 3F is sent without a switch.
TEST(RightToLeftPages, ArabicMultiTablePageSwitchesOnlyWhereNeeded) {
  const int64_t arabic = 47;
  runCases({
      {arabic, "", 2, "1B 74 16"},
      {arabic, "0061 0062", 2, "1B 74 16 61 62"},
      {arabic, "0633 0644 0627 0645", 2, "1B 74 16 EF 9E D3"},
      {arabic, "0628", 2, "1B 74 16 A9"},
      {arabic, "067E", 2, "1B 74 16 1B 74 1B 94"},
      {arabic, "067E 0627", 2, "1B 74 16 A8 1B 74 1B 95"},
      {arabic, "0628 067E", 2, "1B 74 16 1B 74 1B 94 93"},
      {arabic, "00E9", 2, "1B 74 16 1B 74 28 E9"},
      {arabic, "00E9 0627", 2, "1B 74 16 1B 74 28 E9 1B 74 16 C7"},
      {arabic, "0625", 2, "1B 74 16 1B 74 28 C5"},
      {arabic, "06F1 0061", 2, "1B 74 16 1B 74 1B 81 61"},
      {arabic, "0644 0625", 2, "1B 74 16 3F"},
      {arabic, "4E00", 2, "1B 74 16 3F"},
  });
}

// The byte of a letter depends on the table in force: 05D0 alone is 80 in table 15, but after 20AA
// has switched to table 21 it is E0, with no switch back.
TEST(RightToLeftPages, HebrewPages) {
  const int64_t pc1255 = 18, hebrew = 48;
  runCases({
      {hebrew, "", 2, "1B 74 15"},
      {hebrew, "0041", 2, "1B 74 15 41"},
      {hebrew, "05D0", 2, "1B 74 15 80"},
      {hebrew, "20AA 0041", 2, "1B 74 15 1B 74 21 A4 41"},
      {hebrew, "4E00", 2, "1B 74 15 3F"},
      {hebrew, "05D0 05D1 0020 20AA", 2, "1B 74 15 1B 74 21 A4 20 E1 E0"},
      {pc1255, "05D0 05D1", 2, "E1 E0"},
      {pc1255, "05D0", 0, "E0"},
      {pc1255, "0028 05D0 0029", 1, "28 E0 29"},
      {pc1255, "05BA", 2, "CA"},
      {pc1255, "20AA", 2, "A4"},
  });
}

// The text must give different bytes at levels 0 and 2 on each page listed, even where the Arabic
// letter becomes 3F: 3F 20 61 against 61 20 3F.
TEST(RightToLeftPages, OneArgumentEncodingTakesTheLevelFromTheText) {
  // An Arabic word then a Latin one: at level 2 the paragraph is right-to-left.
  const std::u16string text = units("0628 0020 0061");
  for (int64_t n : {15, 18, 20, 24, 33, 47, 48}) {
    auto page = KvlTextUtil::textObjectWithCodePage(n);
    ASSERT_NE(page, nullptr) << n;
    EXPECT_EQ(page->encodeWithText(text), page->encodeWithText(text, 2)) << n;
    EXPECT_NE(page->encodeWithText(text), page->encodeWithText(text, 0)) << n;
  }
}

}  // namespace
