// The string edits and the hex reader of the configuration library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XStringWEdits.h"

namespace {

using tarn::config::Delete;
using tarn::config::HexToBytes;
using tarn::config::Insert;
using tarn::config::Replace;

// Copies by the stored length, not up to the terminator, so a wrong GetLength() shows up in the
// comparison.
std::u16string textOf(const XStringW& s) { return std::u16string(s.GetText(), size_t(s.GetLength())); }

struct ReplaceCase {
  const char16_t* text;
  const char16_t* find;
  // A null replacement counts as empty: "abc" with "c" replaced by null gives "ab".
  const char16_t* replacement;
  const char16_t* expected;
};

TEST(ConfigStrings, Replace) {
  const ReplaceCase cases[] = {
      {u"5B 3E", u" ", u"", u"5B3E"},        {u" a  b ", u" ", u"", u"ab"},
      {u"abcabc", u"b", u"XY", u"aXYcaXYc"},                               // longer: inserts
      {u"aXYbXY", u"XY", u"Z", u"aZbZ"},                                   // shorter: deletes the surplus
      {u"abab", u"ab", u"cd", u"cdcd"},                                    // same length: overwrites
      {u"aaa", u"a", u"aa", u"aaaaaa"},                                    // inserted text is not searched again
      {u"aaaa", u"aa", u"a", u"aa"},         {u"abc", u"", u"x", u"abc"},  // empty text to find
      {u"abc", u"b", u"b", u"abc"},                                        // equal replacement
      {u"abc", u"zz", u"y", u"abc"},         {u"", u"a", u"b", u""},
      {u"xyz", u"xyzw", u"", u"xyz"},  // longer than the text
      {u"abc", u"c", nullptr, u"ab"},
  };
  for (const auto& c : cases) {
    // Narrows each UTF-16 unit to a char, which keeps the trace readable only while the case texts
    // are ASCII.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    XStringW s(c.text);
    Replace(s, c.find, c.replacement);
    EXPECT_EQ(textOf(s), c.expected);
    // textOf stops at the length and cannot notice a missing terminator. After "aXYbXY" shrinks to
    // "aZbZ", the unit at index 4 must be zero.
    EXPECT_EQ(s.GetText()[s.GetLength()], u'\0');
  }
}

TEST(ConfigStrings, InsertAndDelete) {
  struct Case {
    const char16_t* text;
    bool insert;
    // Insert takes 0 up to and including the length; Delete at the length removes nothing. An
    // index outside the text leaves it unchanged instead of being clamped.
    int32_t index;
    // The character when inserting, the number of units to remove when deleting. It is signed so
    // that a negative count can be passed, which must change nothing.
    int32_t countOrChar;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"abc", true, 0, 'X', u"Xabc"},    {u"abc", true, 2, 'X', u"abXc"},
      {u"abc", true, 3, 'X', u"abcX"},  // index equal to the length appends
      {u"abc", true, 4, 'X', u"abc"},     {u"abc", true, -1, 'X', u"abc"},
      {u"", true, 0, 'X', u"X"},          {u"abcdef", false, 1, 2, u"adef"},
      {u"abcdef", false, 4, 10, u"abcd"},  // count cut at the end
      {u"abcdef", false, 0, 6, u""},      {u"abc", false, 3, 1, u"abc"},
      {u"abc", false, -1, 1, u"abc"},     {u"abc", false, 1, 0, u"abc"},
      {u"abc", false, 1, -2, u"abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.insert ? "insert " : "delete ") << c.index);
    XStringW s(c.text);
    if (c.insert)
      Insert(s, c.index, char16_t(c.countOrChar));
    else
      Delete(s, c.index, c.countOrChar);
    EXPECT_EQ(textOf(s), c.expected);
    EXPECT_EQ(s.GetText()[s.GetLength()], u'\0');
  }
}

TEST(ConfigStrings, HexToBytes) {
  struct Case {
    const char16_t* text;
    // Counts the decoded bytes without the spare one: "5b3e" returns 2 while the vector holds
    // three.
    int32_t count;
    std::vector<uint8_t> bytes;  // with the spare zero byte
  };
  // Spaces are skipped even inside a pair: " 5 B3e " yields the digits 5, B, 3, E and so 0x5B,
  // 0x3E.
  const Case cases[] = {
      {u"5b3e", 2, {0x5B, 0x3E, 0x00}},         {u"5B 3E", 2, {0x5B, 0x3E, 0x00}},
      {u" 5 B3e ", 2, {0x5B, 0x3E, 0x00}},      {u"0a", 1, {0x0A, 0x00}},  // the spare byte reads as a second byte 00
      {u"0a5c02", 3, {0x0A, 0x5C, 0x02, 0x00}}, {u"fFaA09", 3, {0xFF, 0xAA, 0x09, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    std::vector<uint8_t> out;
    EXPECT_EQ(HexToBytes(XStringW(c.text), out), c.count);
    EXPECT_EQ(out, c.bytes);
  }
}

// Zero is the failure result, covering text without digits, an odd digit left over as in "5b3",
// and characters that are neither digit nor space, including a "0x" prefix.
TEST(ConfigStrings, HexToBytesRejectsWhatIsNoHexByteText) {
  for (const char16_t* text : {u"", u"   ", u"5b3", u"5g3e", u"0x5b", u"5b-3e"}) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    // Starts non-empty so that clearing or partial output is noticed: "5b-3e" has a valid 5B
    // before the bad character, and that byte must not appear here.
    std::vector<uint8_t> out = {0xEE};
    EXPECT_EQ(HexToBytes(XStringW(text), out), 0);
    EXPECT_EQ(out, std::vector<uint8_t>{0xEE});  // untouched
  }
}

}  // namespace
