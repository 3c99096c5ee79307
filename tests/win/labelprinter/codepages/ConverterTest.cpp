/*
 * Checks the conversion of UTF-16 text to printer bytes over many code pages, along with the free
 * text functions, the tokenizer and very long lines. Most conversions go through the convert
 * helper, which sets up a fresh object, runs it and copies its output queue. The long-line tests
 * build their expected bytes from short words or pieces, so inputs of hundreds or thousands of
 * units can be compared in full. The wipe test works on its own object instead, because it has to
 * watch what happens when that object is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "tarn/codepages/Arabic.h"
#include "tarn/codepages/CKVLCharacterset.h"
#include "tarn/codepages/CKVLTokenizer.h"
#include "tarn/codepages/Farsi.h"
#include "tarn/codepages/TableCharsets.h"
#include "tarn/core/Wipe.h"

namespace {

std::vector<uint8_t> convert(int32_t page, const std::u16string& text, char defaultChar = '?', bool shape = true,
                             bool reorder = true) {
  auto cs = createCharacterset(page);
  cs->m_defaultChar = static_cast<uint8_t>(defaultChar);
  cs->SetInputText(text.data(), static_cast<int32_t>(text.size()));
  cs->m_codePage = static_cast<uint32_t>(page);
  cs->m_shape = shape;
  cs->m_reorder = reorder;
  cs->ConvertUni2Codepage();
  const CKVLQueue& q = cs->OutputQueue();
  // Copies the bytes while cs is alive, since the queue is reached through a reference obtained
  // from it.
  return {q.data, q.data + q.length};
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(CharactersetFactory, PicksTheClassByNumber) {
  const struct {
    int32_t page;
    // A reference, because type_info objects cannot be copied.
    const std::type_info& type;
  } cases[] = {
      {1, typeid(KATAKANA)},
      {23, typeid(Thai42)},
      {27, typeid(Farsi)},
      {31, typeid(Thai14)},
      {34, typeid(Thai11)},
      {35, typeid(Thai18)},
      {39, typeid(Thai16)},
      {42, typeid(Khmer)},
      {49, typeid(TCVN3)},
      {50, typeid(TCVN3_CAPITAL)},
      {51, typeid(VISCII)},
      {52, typeid(CP912)},
      {437, typeid(CP437)},
      {864, typeid(Arabic)},
      {928, typeid(CP928)},
      {1256, typeid(Arabic)},
      {1258, typeid(Windows1258)},
      {0, typeid(CKVLCharacterset)},
      {-1, typeid(CKVLCharacterset)},
      {932, typeid(CKVLCharacterset)},
      {8651252, typeid(CKVLCharacterset)},
  };
  for (const auto& c : cases) {
    auto cs = createCharacterset(c.page);
    // typeid needs an expression of the class type to report the object's real class; on cs itself
    // it would name the smart pointer. The comparison is exact, so a derived class does not pass
    // for CKVLCharacterset.
    const CKVLCharacterset& ref = *cs;
    EXPECT_EQ(typeid(ref), c.type) << "page " << c.page;
    EXPECT_EQ(cs->m_codePage, 0u) << "the factory leaves the code page to the caller";
  }
}

TEST(CharactersetConversion, ArabicNumbersGiveTheSameBytes) {
  const std::u16string text = u"T1,'\u0625\u0633\u0644\u0627\u0645 12.5 abc \u0661\u0662'\r\n\u0628  x";
  EXPECT_EQ(convert(864, text), convert(1256, text));
  // Two empty results would also be equal, so the comparison above needs this check beside it.
  EXPECT_FALSE(convert(864, text).empty());
}

// Pages 42 and 51 put m_defaultChar where a character is lacking, while 1252 and 932 give '?'
// although '*' was set. The lone U+0301 has no base letter before it to combine with, so page 51
// treats it as lacking.
TEST(CharactersetConversion, DefaultCharacterOnlyForTablePages) {
  EXPECT_EQ(convert(42, u"A\u00E9", '*'), bytes("A*"));
  EXPECT_EQ(convert(51, u"\u0301", '*'), bytes("*"));
  EXPECT_EQ(convert(1252, u"A\u0100", '*'), bytes("A?"));
  EXPECT_EQ(convert(932, u"A\u0E01", '*'), bytes("A?"));
}

// With shaping and reordering off, the letters stay in input order at one byte each, but the
// closing 0x0A is still added: four letters, five bytes.
TEST(CharactersetConversion, RightToLeftSwitchesOff) {
  // Table bytes of seen, lam, alef, meem, one line each.
  EXPECT_EQ(convert(27, u"\u0633\u0644\u0627\u0645", '?', false, false),
            (std::vector<uint8_t>{0xA7, 0xF3, 0x90, 0xF4, 0x0A}));
  EXPECT_EQ(convert(864, u"\u0633\u0644\u0627\u0645", '?', false, false),
            (std::vector<uint8_t>{0xBC, 0xFB, 0xC7, 0xEF, 0x0A}));
}

// Covers both ways of having no input: SetInputText not called yet, and called with a valid
// pointer but length 0.
TEST(CharactersetConversion, NoInputLeavesAnEmptyQueue) {
  for (int32_t page : {0, 1, 27, 51, 864, 932}) {
    auto cs = createCharacterset(page);
    cs->m_codePage = static_cast<uint32_t>(page);
    EXPECT_EQ(cs->ConvertUni2Codepage(), 0) << page;
    EXPECT_EQ(cs->OutputQueue().length, 0u) << page;
    cs->SetInputText(u"abc", 0);
    EXPECT_EQ(cs->ConvertUni2Codepage(), 0) << page;
  }
}

// The printed bytes may be sensitive: whichever buffer held them is wiped
// before it is given back.
TEST(CharactersetConversion, WipesTheBytesItHeld) {
  struct Range {
    const uint8_t* data;
    size_t size;
  };
  std::vector<Range> wiped;
  setWipeHook(
      [](const void* data, size_t size, void* ctx) {
        // The lambda captures nothing; the vector reaches it through ctx. Only addresses and sizes
        // are noted, so nothing here reads the wiped memory.
        static_cast<std::vector<Range>*>(ctx)->push_back({static_cast<const uint8_t*>(data), size});
      },
      &wiped);
  const std::u16string text = u"Label \u0105 " + std::u16string(100, u'x') + u"\u3042\u0633";
  for (int32_t page : {52, 51, 1250, 932, 27, 864}) {
    // A range left from the previous page could match by chance if the allocator hands out the
    // same address again.
    wiped.clear();
    auto cs = createCharacterset(page);
    cs->SetInputText(text.data(), static_cast<int32_t>(text.size()));
    cs->m_codePage = static_cast<uint32_t>(page);
    cs->ConvertUni2Codepage();
    // Noted before cs.reset(), as the queue goes away with the object; afterwards the pointer is
    // only compared, not read.
    const uint8_t* data = cs->OutputQueue().data;
    const size_t length = cs->OutputQueue().length;
    ASSERT_GT(length, 0u) << page;
    cs.reset();
    // One single wipe has to span all the output bytes. A longer one counts too: 256 bytes wiped
    // from data on would cover a length of 110.
    const bool covered = std::any_of(
        wiped.begin(), wiped.end(), [&](const Range& r) { return r.data <= data && data + length <= r.data + r.size; });
    EXPECT_TRUE(covered) << page;
  }
  // The hook holds the address of the local vector, so it is removed before that goes out of
  // scope.
  setWipeHook(nullptr, nullptr);
}

TEST(TextFunctions, CopyWideTextKeepsNulUnitsAndTerminates) {
  std::unique_ptr<char16_t[]> out;
  const char16_t text[] = {u'a', 0, u'b', u'c'};
  EXPECT_EQ(copyWideText(text, 3, out), 3);
  // The source has u'c' at index 3, so a 0 there shows that the terminator was written and the
  // count of 3 obeyed.
  EXPECT_EQ(std::u16string(out.get(), 4), (std::u16string{u'a', 0, u'b', 0}));

  auto* before = out.get();
  EXPECT_EQ(copyWideText(nullptr, 3, out), 0);
  EXPECT_EQ(copyWideText(text, 0, out), 0);
  // Calls that copy nothing must leave the earlier buffer in place, which the unchanged address
  // shows.
  EXPECT_EQ(out.get(), before);
}

TEST(TextFunctions, WideToCodepageStoresOnlyOnSuccess) {
  std::unique_ptr<uint8_t[]> out;
  // The result counts bytes, not units: U+3042 takes two in page 932 and A takes one, which makes
  // 3. The closing zero is stored but not counted.
  EXPECT_EQ(wideToCodepage(u"\u3042A", 2, out, 932), 3);
  EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + 4), (std::vector<uint8_t>{0x82, 0xA0, 0x41, 0x00}));

  auto* before = out.get();
  EXPECT_EQ(wideToCodepage(u"A", 1, out, 12345), 0);
  EXPECT_EQ(wideToCodepage(nullptr, 1, out, 1252), 0);
  EXPECT_EQ(wideToCodepage(u"A", 0, out, 1252), 0);
  EXPECT_EQ(out.get(), before);
}

TEST(TextFunctions, NarrowCopies) {
  std::unique_ptr<char[]> out;
  EXPECT_EQ(copyNarrowText("abc", out), 3);
  EXPECT_STREQ(out.get(), "abc");
  auto* before = out.get();
  // Empty text is treated like null: the result is 0 and the buffer from the first call stays.
  EXPECT_EQ(copyNarrowText("", out), 0);
  EXPECT_EQ(copyNarrowText(nullptr, out), 0);
  EXPECT_EQ(out.get(), before);

  char dest[8] = {};
  // The last argument caps the copy, so four characters with a limit of 2 leave "ab".
  EXPECT_EQ(copyNarrowTextInto("abcd", dest, 2), 2);
  EXPECT_STREQ(dest, "ab");
  EXPECT_EQ(copyNarrowTextInto(nullptr, dest, 2), 0);
  char longer[8] = {};
  // A count beyond the text copies no more than the text and its zero byte.
  EXPECT_EQ(copyNarrowTextInto("ab", longer, 7), 2);
}

TEST(Tokenizer, CutsAtDelimitersLikeStrtok) {
  // Runs of delimiters give no empty tokens, and the carriage return stays because only "\n" was
  // named. After the last token NextToken keeps returning null.
  CKVLTokenizer t("\n\nab\r\n\ncd\n", "\n");
  EXPECT_STREQ(t.NextToken(), "ab\r");
  EXPECT_STREQ(t.NextToken(), "cd");
  EXPECT_EQ(t.NextToken(), nullptr);
  EXPECT_EQ(t.NextToken(), nullptr);

  CKVLTokenizer empty("", "\n");
  EXPECT_EQ(empty.NextToken(), nullptr);
}

// Lines far longer than a 256-entry position store.
TEST(LongLines, FarsiLatinWordsComeOutInReverseOrder) {
  std::u16string text;
  std::string expected;
  std::vector<std::string> words;
  for (int i = 0; i < 200; ++i) words.push_back("w" + std::string(1, char('a' + i % 26)) + "x");
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) text += u' ';
    for (char c : words[i]) text += static_cast<char16_t>(c);
  }
  // i is lowered right after the test, so the body sees 199 down to 0, and word 0, written last,
  // gets no blank after it.
  for (size_t i = words.size(); i-- > 0;) {
    expected += words[i];
    if (i) expected += ' ';
  }
  // 200 words of three letters and 199 blanks make 799 units.
  ASSERT_GE(text.size(), 700u);
  expected += '\n';
  EXPECT_EQ(convert(27, text), bytes(expected));
}

TEST(LongLines, FarsiReorderIsDefinedForAnyLength) {
  // Digits and letters only: one segment, reversed twice, so unchanged.
  std::vector<uint8_t> line(1000);
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i % 2 ? 'a' : '7');
  std::vector<uint8_t> out(line.size());
  Farsi::ReorderLine(line.data(), static_cast<int32_t>(line.size()), out.data());
  EXPECT_EQ(out, line);

  std::u16string farsi;
  for (int i = 0; i < 250; ++i) farsi += u"\u0633\u0644\u0627 ";
  const auto converted = convert(27, farsi);
  // Only the size is checked: 250 times four units is 1000, and with the closing line feed 1001
  // bytes. Lam followed by alef therefore still takes two bytes.
  EXPECT_EQ(converted.size(), farsi.size() + 1);
}

// Texts longer than the output queue's first buffer take another way to it
// than command-sized ones; the bytes must not differ.
TEST(LongLines, LongTextsGiveTheBytesOfTheirPieces) {
  const struct {
    int32_t page;
    std::u16string piece;
  } cases[] = {
      {52, u"Za\u017C\u00F3\u0142\u0107 \u3042"},       // own table, one lacking
      {51, u"a\u0301e\u0303 \u0301"},                   // combined marks
      {1250, u"\u017Elu\u0165ou\u010Dk\u00FD \u3042"},  // host single-byte page
      {0, u"caf\u00E9 \u20AC \u0105"},                  // host default page
      {932, u"\u3042A\U0001F600\u00E9"},                // double-byte page, a lacking pair
  };
  for (const auto& c : cases) {
    // The piece converted alone is the reference for 500 joined copies. This works because no
    // piece starts with a combining mark or splits a surrogate pair, so nothing combines across a
    // joint.
    const std::vector<uint8_t> one = convert(c.page, c.piece);
    ASSERT_FALSE(one.empty()) << c.page;
    std::u16string text;
    std::vector<uint8_t> expected;
    for (int i = 0; i < 500; ++i) {
      text += c.piece;
      expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(convert(c.page, text), expected) << c.page;
  }
}

TEST(LongLines, ArabicTenThousandCharacters) {
  std::u16string text;
  std::vector<uint8_t> expected;
  const int kWords = 2000;
  for (int i = 0; i < kWords; ++i) {
    if (i) text += u' ';
    text += u"\u0625\u0633\u0644\u0645";  // alef with hamza below takes the code-table switch
  }
  // 2000 words of four letters and 1999 blanks make exactly 9999 units.
  ASSERT_GE(text.size(), 9999u);
  // Each word shapes to the switch, seen, lam, meem (last), and the run of
  // words is reversed as a whole.
  const std::vector<uint8_t> word = {0xEF, 0xE4, 0xD3, 0x1B, 0x74, 0x28, 0xC5, 0x1B, 0x74, 0x16};
  for (int i = 0; i < kWords; ++i) {
    expected.insert(expected.end(), word.begin(), word.end());
    // A blank follows the last word too, so the 1999 blanks of the text become 2000 and the whole
    // output is 2000 * 11 + 1 = 22001 bytes.
    expected.push_back(0x20);
  }
  expected.push_back(0x0A);
  EXPECT_EQ(convert(864, text), expected);
}

}  // namespace
