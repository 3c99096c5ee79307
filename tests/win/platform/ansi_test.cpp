/*
 * Checks the single-byte and Unicode text conversions in both directions. The Ansi tests start
 * from single bytes and units, then run whole buffers, where the capacity and the returned length
 * come into play. The Unicode test does the same for UTF-8 and UTF-16, with U+FFFD standing in for
 * ill-formed input.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarn/platform/ansi.h"
#include "tarn/platform/unicode.h"

using namespace tarn::platform;

// Passing for all 256 bytes also proves that no two bytes share a unit.
TEST(Ansi, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    const char16_t unit = ansiToUnit(static_cast<unsigned char>(b));
    EXPECT_EQ(unitToAnsi(unit), b) << "byte " << b << " -> U+" << std::hex << int(unit);
  }
}

TEST(Ansi, KnownMappings) {
  struct Case {
    unsigned char byte;
    char16_t unit;
  };
  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the control unit of the same value, whereas 0x80
  // becomes U+20AC.
  const Case cases[] = {
      {0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090},
      {0x9D, 0x009D}, {0x8A, 0x0160}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ansiToUnit(c.byte), c.unit) << int(c.byte);
    EXPECT_EQ(unitToAnsi(c.unit), c.byte) << int(c.byte);
  }
}

TEST(Ansi, UnencodableUnitsBecomeQuestionMark) {
  // U+0080 has no byte because 0x80 already means U+20AC; 0xD83D is half of a surrogate pair.
  for (char16_t unit : {char16_t(0x0100), char16_t(0x4E2D), char16_t(0xFFFD), char16_t(0xD83D), char16_t(0x0080)}) {
    EXPECT_EQ(unitToAnsi(unit), '?') << std::hex << int(unit);
  }
}

TEST(Ansi, BufferConversionsRespectCapacity) {
  const char16_t text[] = u"\u00E9t\u20AC\u4E2D";
  char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // The result is the full length needed, whatever the capacity, so a null buffer of size 0
  // measures.
  EXPECT_EQ(utf16ToAnsi(text, 4, nullptr, 0), 4u);
  EXPECT_EQ(utf16ToAnsi(text, 4, out, 2), 4u);
  EXPECT_EQ(std::string(out, 3), std::string("\xE9tx"));  // nothing past the capacity
  EXPECT_EQ(utf16ToAnsi(text, 4, out, 8), 4u);
  EXPECT_EQ(std::string(out, 4), std::string("\xE9t\x80?"));

  char16_t wide[4] = {};
  EXPECT_EQ(ansiToUtf16("\x80\xE9", 2, wide, 4), 2u);
  EXPECT_EQ(std::u16string(wide, 2), std::u16string(u"\u20AC\u00E9"));
}

TEST(Unicode, PathTextConversions) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case valid[] = {
      {"", u""},
      {"/tmp/app", u"/tmp/app"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case& c : valid) {
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  // Ill-formed input: truncated sequence, overlong form, lone surrogate.
  EXPECT_EQ(utf8ToUtf16("a\xC3"), u"a\uFFFD");
  // The literal is split because "\xAFb" would be read as one hex escape.
  EXPECT_EQ(utf8ToUtf16("\xC0\xAF"
                        "b"),
            u"\uFFFDb");
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
