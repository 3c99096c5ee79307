/*
 * Checks the UTF-16 string XStringW along with duplicateText and releaseText. The tests go from
 * storage (byte counts, exact growth, wiping) through formatting to cutting, trimming, searching
 * and splitting. Lengths passed to Append are bytes, while GetLength, Left, Mid and Find count
 * characters, a difference many expected values rest on. A WipeRecorder has to be alive before a
 * buffer is released, as it reports on releases by address.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tarn/core/XStringList.h"
#include "tarn/core/XStringW.h"
#include "test_support.h"

namespace {

// The types of the arguments must fit the format, since a va_list carries none. Each call starts
// with a new string, so no text is left from an earlier case.
std::u16string fmt(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  XStringW s;
  s.FormatV(format, args);
  va_end(args);
  return str(s);
}

}  // namespace

TEST(XStringW, EmptyAndNullTexts) {
  const XStringW empty;
  ASSERT_NE(empty.GetText(), nullptr);
  EXPECT_EQ(empty.GetText()[0], 0);
  EXPECT_EQ(empty.GetLength(), 0);
  // An empty string reports no capacity, yet its text pointer still leads to a terminator and can
  // be read without a check.
  EXPECT_EQ(empty.GetCapacity(), 0);

  XStringW s(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(s.GetLength(), 0);
  s = u"abc";
  s = static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(str(s), u"");
  s += static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(s.GetText()[0], 0);
}

TEST(XStringW, AppendCountsBytesAndGrowsExactly) {
  XStringW s(u"xy");
  EXPECT_EQ(s.GetByteLength(), 4);
  // The count is in bytes: 6 stands for the three characters of "abc". A count of zero or less, as
  // further down, appends nothing.
  s.Append(u"abc", 6);
  EXPECT_EQ(str(s), u"xyabc");
  EXPECT_EQ(s.GetByteLength(), 10);
  EXPECT_EQ(s.GetCapacity(), 10);  // no spare room after growth
  EXPECT_EQ(s.GetText()[5], 0);
  s.Append(u"zz", 0);
  s.Append(u"zz", -2);
  EXPECT_EQ(str(s), u"xyabc");

  XStringW reserved(8);
  // The constructor takes characters and the capacity is given in bytes, so 8 becomes 16.
  EXPECT_EQ(reserved.GetCapacity(), 16);
  reserved.Append(u"abcd", 8);
  EXPECT_EQ(reserved.GetCapacity(), 16);  // fits: no growth

  // Appending the string to itself reads its text before growing.
  XStringW self(u"ab");
  self.Append(self.GetText(), self.GetByteLength());
  self += self;
  // Two doublings: "ab" becomes "abab" and then "abababab".
  EXPECT_EQ(str(self), u"abababab");
}

TEST(XStringW, ReleasedBuffersAreWiped) {
  WipeRecorder wipes;
  const char16_t* first;
  const char16_t* second;
  {
    XStringW s(u"secret");
    // The addresses are kept for lookup in the recorder. The first buffer is gone after the append
    // and the second after the block.
    first = s.GetText();
    s += u"!";  // growth releases the first buffer
    second = s.GetText();
  }
  const auto* grown = wipes.find(first);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->size, 14u);  // six characters and the terminator
  EXPECT_TRUE(grown->zeroed);
  const auto* destroyed = wipes.find(second);
  ASSERT_NE(destroyed, nullptr);
  // Seven characters and the terminator make 8 * 2 = 16 bytes.
  EXPECT_EQ(destroyed->size, 16u);
  EXPECT_TRUE(destroyed->zeroed);

  XStringW f(u"old text");
  const char16_t* before = f.GetText();
  f.Format(u"%d", 1);
  // Format replaces the text, and the buffer with the old text has to be wiped just as on growth
  // or destruction.
  ASSERT_NE(wipes.find(before), nullptr);
  EXPECT_TRUE(wipes.find(before)->zeroed);
}

TEST(XStringW, Formatter) {
  XStringW abc(u"abc");
  XStringW none;
  struct Case {
    const char16_t* format;
    std::u16string got;
    std::u16string want;
  };
  // Each format is run when the table is built, and the loop only compares. A width has no effect
  // on "%s", so "[%5s]" gives "[ab]", though it pads numbers. "%c" keeps the low 16 bits: 0x10042
  // prints "B". "%hd" reads 32 bits and prints the low 16: 0x12345 becomes 0x2345, which is 9029.
  // Null texts and null string pointers print nothing, and an unfinished specification at the end
  // is dropped.
  const Case cases[] = {
      {u"%s(%d) : ", fmt(u"%s(%d) : ", u"open", 12), u"open(12) : "},
      {u"%5d", fmt(u"%5d", 42), u"   42"},
      {u"%5s", fmt(u"[%5s]", u"ab"), u"[ab]"},
      {u"%04X", fmt(u"%04X", 255), u"00FF"},
      {u"%c", fmt(u"%c%C", 0x41, 0x10042), u"AB"},
      {u"%@ empty", fmt(u"<%@>", &none), u"<>"},
      {u"%@", fmt(u"<%@>", &abc), u"<abc>"},
      {u"%@ null", fmt(u"<%@>", static_cast<XStringW*>(nullptr)), u"<>"},
      {u"%s null", fmt(u"<%s>", static_cast<const char16_t*>(nullptr)), u"<>"},
      {u"%s UTF-16", fmt(u"%s", u"\u00E9\u4E2D\U0001F600"), u"\u00E9\u4E2D\U0001F600"},
      {u"100%%d", fmt(u"100%%d", 7), u"100%d"},
      {u"%qs", fmt(u"%qs", u"abc"), u"abc"},
      {u"lone %", fmt(u"ab%"), u"ab"},
      {u"unfinished", fmt(u"ab%-0"), u"ab"},
      // 32-bit arguments whatever the size prefix says.
      {u"%ld", fmt(u"%ld|%lu|%lld|%I64d|%hd", -5, 0xFFFFFFFFu, 7, 8, 0x12345), u"-5|4294967295|7|8|9029"},
      {u"%x negative", fmt(u"%x", -1), u"ffffffff"},
      {u"floats", fmt(u"%.2f %g %lf", 3.14159, 0.5, 2.0), u"3.14 0.5 2.000000"},
      // Letters the C library would take for pointers or for a write.
      {u"%nd", fmt(u"%nd", 5), u"d"},
      {u"%pd", fmt(u"%pd", 5), u"d"},
      {u"%ed", fmt(u"%ed", 2), u"2.000000e+00d"},
      {u"literal non-ASCII", fmt(u"\u00E9%d\u4E2D", 1), u"\u00E91\u4E2D"},
  };
  for (const Case& c : cases) EXPECT_EQ(u8(c.got), u8(c.want)) << u8(c.format);
}

TEST(XStringW, FormatterStaysInsideItsBuffers) {
  // A number never exceeds 255 characters, whatever the width asks.
  EXPECT_EQ(fmt(u"%300d", 1).size(), 255u);
  // The number is cut to 255 characters and the "|" after it still arrives, which makes 256. The
  // width itself is too large for 32 bits.
  EXPECT_EQ(fmt(u"%999999999999d|", 1).size(), 256u);
  // The full result would have 302 characters, "1." and 300 zeros.
  EXPECT_EQ(fmt(u"%.300f", 1.0).size(), 255u);
  // A precision bounds how far a text argument is read: no terminator here.
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(fmt(u"%.3s|", unterminated), u"abc|");
  EXPECT_EQ(fmt(u"%.2s", u"abcdef"), u"ab");
  EXPECT_EQ(fmt(u"%.0s", u"abc"), u"");
}

TEST(XStringW, AppendFormatKeepsText) {
  XStringW s(u"a");
  s.AppendFormat(u"-%d", 1);
  s.AppendFormat(u"-%s", u"b");
  EXPECT_EQ(str(s), u"a-1-b");
  // Format starts over, whereas AppendFormat keeps what is there.
  s.Format(u"%d", 2);
  EXPECT_EQ(str(s), u"2");
}

TEST(XStringW, Pieces) {
  const XStringW s(u"mnopqr");
  const XStringW empty;
  struct Case {
    const char* name;
    XStringW got;
    std::u16string want;
  };
  // Out-of-range requests give a shorter or empty piece, not an error. Mid takes a start and a
  // count, and a count of 0 means up to the end: Mid(2, 0) is "opqr", while Left(0) and Right(0)
  // are empty. SubString takes a start and an end that is not included, so (1, 3) gives "no", and
  // an end of -1 means the end of the text.
  const Case cases[] = {
      {"Left(3)", s.Left(3), u"mno"},
      {"Left(10)", s.Left(10), u"mnopqr"},
      {"Left(0)", s.Left(0), u""},
      {"Left(-1)", s.Left(-1), u""},
      {"empty.Left", empty.Left(2), u""},
      {"Mid(2,0)", s.Mid(2, 0), u"opqr"},
      {"Mid(2,10)", s.Mid(2, 10), u"opqr"},
      {"Mid(2,2)", s.Mid(2, 2), u"op"},
      {"Mid(6,1)", s.Mid(6, 1), u""},
      {"Mid(1,-1)", s.Mid(1, -1), u""},
      {"Mid(-1,2)", s.Mid(-1, 2), u""},
      {"Right(2)", s.Right(2), u"qr"},
      {"Right(9)", s.Right(9), u"mnopqr"},
      {"Right(0)", s.Right(0), u""},
      {"SubString(1,3)", s.SubString(1, 3), u"no"},
      {"SubString(1,-1)", s.SubString(1, -1), u"nopqr"},
      {"SubString(2,99)", s.SubString(2, 99), u"opqr"},
      {"SubString(3,3)", s.SubString(3, 3), u""},
      {"SubString(3,1)", s.SubString(3, 1), u""},
      {"SubString(6,7)", s.SubString(6, 7), u""},
      {"Copy", s.Copy(), u"mnopqr"},
      {"s + text", s + u"!", u"mnopqr!"},
      {"text + s", u"<" + s, u"<mnopqr"},
      {"s + s", s + s, u"mnopqrmnopqr"},
      {"s + null", s + static_cast<const char16_t*>(nullptr), u"mnopqr"},
  };
  for (const Case& c : cases) EXPECT_EQ(u8(str(c.got)), u8(c.want)) << c.name;
  EXPECT_EQ(str(s), u"mnopqr");  // the source is unchanged
}

TEST(XStringW, ConcatenationStopsAtAnEmbeddedZero) {
  XStringW withZero(u"ab");
  // Four bytes are two characters, the zero and "c", so the length becomes 4.
  withZero.Append(u"\0c", 4);
  EXPECT_EQ(withZero.GetLength(), 4);
  // The operator reads its left side as a terminated text and loses what follows the zero, unlike
  // the copy constructor below.
  EXPECT_EQ(str(withZero + u"!"), u"ab!");
  EXPECT_EQ(str(XStringW(withZero)).size(), 4u);  // a copy keeps every byte
}

TEST(XStringW, Trims) {
  XStringW s(u"  a b \t\r\n");
  s.TrimRight();
  EXPECT_EQ(str(s), u"  a b");
  // Trimming has to move the terminator as well as the length; otherwise readers of GetText would
  // still see the blanks.
  EXPECT_EQ(s.GetText()[5], 0);
  s.TrimLeft();
  EXPECT_EQ(str(s), u"a b");
  EXPECT_EQ(s.GetText()[3], 0);
  XStringW blanks(u"   ");
  blanks.TrimRight();
  EXPECT_EQ(blanks.GetLength(), 0);
  XStringW leading(u" \v\fx");
  // The trimmed string is also the return value, so calls can be chained. Vertical tab and form
  // feed count as blanks.
  EXPECT_EQ(str(leading.TrimLeft()), u"x");
}

TEST(XStringW, Find) {
  const XStringW path(u"usb#vid_1234&pid_5678");
  struct Case {
    const char16_t* text;
    int32_t start;
    int32_t want;
  };
  // "usb#" has 4 characters, "vid_1234" has 8 and "&" one, which puts "pid_" at 13 and its digits
  // at 17. The start position itself is included in the search. A start equal to the length of 21,
  // a negative start and a null text all give -1.
  const Case cases[] = {
      {u"pid_", 0, 13}, {u"pid_", 13, 13}, {u"pid_", 14, -1}, {u"x", 0, -1},     {u"u", 0, 0},
      {u"5678", 0, 17}, {u"56789", 0, -1}, {u"pid_", 21, -1}, {u"pid_", -1, -1}, {nullptr, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path.Find(c.text, c.start), c.want) << u8(c.text ? c.text : u"(null)") << " from " << c.start;
  }
  EXPECT_EQ(XStringW().Find(u"a", 0), -1);
  XStringW withZero(u"ab");
  withZero.Append(u"\0c", 4);
  EXPECT_EQ(withZero.Find(u"", 0), 2);  // an empty text matches a held zero only
  // The terminator lies outside the text and is not matched.
  EXPECT_EQ(path.Find(u"", 0), -1);
}

TEST(XStringW, IsHexString) {
  struct Case {
    const char16_t* text;
    bool want;
  };
  // Blanks are ignored and the digits that remain must be even in number and at least two. "1 D"
  // therefore passes, "1D4" has three digits, and a text of blanks has none.
  const Case cases[] = {
      {u"1D 49 41", true}, {u"1D4", false}, {u"   ", false}, {u"", false},   {u"1G", false},
      {u"1 D", true},      {u" ab ", true}, {u"aBcD", true}, {u"0x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(XStringW(c.text).IsHexString(), c.want) << u8(c.text);
}

TEST(XStringW, ToMultiByte) {
  XStringW s(u"caf\u00E9 \u20AC\u4E2D");
  const char* ansi = s.ToMultiByte();
  ASSERT_NE(ansi, nullptr);
  // U+00E9 and the euro sign have bytes in the code page, 0xE9 and 0x80. U+4E2D has none and
  // becomes "?".
  EXPECT_EQ(std::string(ansi), "caf\xE9 \x80?");
  XStringW empty;
  const char* none = empty.ToMultiByte();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], 0);
}

TEST(XStringW, DuplicateAndReleaseText) {
  char16_t* copy = nullptr;
  // An empty or null source returns 0 and leaves the pointer null, so there is nothing to release.
  EXPECT_EQ(duplicateText(u"", &copy), 0);
  EXPECT_EQ(duplicateText(nullptr, &copy), 0);
  EXPECT_EQ(copy, nullptr);
  // The return value counts characters without the terminator. The copy belongs to the caller
  // until releaseText wipes it and sets the pointer to null.
  ASSERT_EQ(duplicateText(u"abc", &copy), 3);
  EXPECT_EQ(std::u16string(copy), u"abc");
  WipeRecorder wipes;
  const char16_t* held = copy;
  releaseText(&copy);
  EXPECT_EQ(copy, nullptr);
  ASSERT_NE(wipes.find(held), nullptr);
  // Three characters and the terminator, two bytes each.
  EXPECT_EQ(wipes.find(held)->size, 8u);
  releaseText(&copy);  // already released: nothing
}

TEST(XStringW, Split) {
  struct Case {
    const char16_t* text;
    const char16_t* separators;
    std::vector<std::u16string> want;
  };
  // Every character of the second text is a separator by itself, so "&|" cuts at either one. Empty
  // fields are kept, also at the start and the end: "a,b," gives three. An empty text gives no
  // field at all, and without separators the text stays whole.
  const Case cases[] = {
      {u"a,b,", u",", {u"a", u"b", u""}},
      {u",a", u",", {u"", u"a"}},
      {u"a,,b", u",", {u"a", u"", u"b"}},
      {u"", u",", {}},
      {u"a,b", u"", {u"a,b"}},
      {u"vid_1234&pid_5678|x", u"&|", {u"vid_1234", u"pid_5678", u"x"}},
  };
  for (const Case& c : cases) {
    const auto list = XStringW(c.text).Split(c.separators);
    std::vector<std::u16string> got;
    for (int32_t i = 0; i < list->GetCount(); ++i) got.push_back(str(list->GetAt(i)));
    EXPECT_EQ(got, c.want) << u8(c.text);
  }
}
