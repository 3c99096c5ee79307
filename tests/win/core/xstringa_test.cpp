/*
 * Checks the byte string XStringA: growth, assignment, wiping of released buffers, formatting and
 * conversion to and from UTF-16. The local fmt helper passes its arguments to FormatV, so the
 * cases exercise the same formatter a caller would reach with a va_list.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarn/core/XStringA.h"
#include "test_support.h"

namespace {

std::string str(const XStringA& s) { return std::string(s.GetText(), static_cast<size_t>(s.GetLength())); }

std::string fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  XStringA s;
  s.FormatV(format, args);
  va_end(args);
  return str(s);
}

}  // namespace

TEST(XStringA, BasicsAndGrowth) {
  const XStringA null(static_cast<const char*>(nullptr));
  ASSERT_NE(null.GetText(), nullptr);
  EXPECT_EQ(null.GetText()[0], 0);

  XStringA s("xy");
  s.Append("abc", 3);
  EXPECT_EQ(str(s), "xyabc");
  // Capacity is counted without the terminator and grows to exactly what is needed: 2 + 3 = 5.
  EXPECT_EQ(s.GetCapacity(), 5);
  s.Append("z", 0);
  s += static_cast<const char*>(nullptr);
  EXPECT_EQ(str(s), "xyabc");
  XStringA copy(s);
  const XStringA& same = copy;
  copy = same;
  EXPECT_EQ(str(copy), "xyabc");
  copy = "q";
  EXPECT_EQ(str(copy), "q");

  WipeRecorder wipes;
  // The old address serves only as a key for the recorder and is not read after the assignment.
  const char* held = s.GetText();
  s = "other";
  ASSERT_NE(wipes.find(held), nullptr);
  // Five characters and the terminator are wiped.
  EXPECT_EQ(wipes.find(held)->size, 6u);
  EXPECT_TRUE(wipes.find(held)->zeroed);
}

TEST(XStringA, Formatter) {
  XStringA abc("abc");
  struct Case {
    const char* format;
    std::string got;
    std::string want;
  };
  // "%c" keeps the low byte, so 0x141 prints "A". A byte above 0x7F inside a specification is
  // skipped, but outside one it is copied.
  const Case cases[] = {
      {"%s(%d) : ", fmt("%s(%d) : ", "open", 12), "open(12) : "},
      {"%c", fmt("%c", 0x141), "A"},
      {"%@", fmt("<%@>", &abc), "<abc>"},
      {"%S null", fmt("<%S>", static_cast<const char*>(nullptr)), "<>"},
      {"0xE9 literal", fmt("\xE9%d", 3),
       "\xE9"
       "3"},
      {"0xE9 inside", fmt("%\xE9s", "abc"), "abc"},
      {"%ld", fmt("%ld/%lx", -2, 255), "-2/ff"},
      {"%08.3f", fmt("%08.3f", 2.5), "0002.500"},
      {"100%%d", fmt("100%%d", 7), "100%d"},
      {"%.2s", fmt("%.2s", "abcdef"), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.format;
}

TEST(XStringA, WideConversions) {
  XStringA s("\x80 caf\xE9\x81");
  const char16_t* wide = s.ToWideChar();
  ASSERT_NE(wide, nullptr);
  // The bytes are read as Windows-1252: 0x80 becomes the euro sign, while 0x81 maps to U+0081.
  EXPECT_EQ(std::u16string(wide), u"\u20AC caf\u00E9\u0081");
  XStringA empty;
  ASSERT_NE(empty.ToWideChar(), nullptr);
  EXPECT_EQ(empty.ToWideChar()[0], 0);

  XStringA t("a");
  t += std::u16string(u"\u00E9\u4E2D");
  t += std::u16string();
  t += std::u16string(u"b\0c", 3);  // up to the first zero
  // U+4E2D has no byte in the code page and becomes "?".
  EXPECT_EQ(str(t), "a\xE9?b");
}
