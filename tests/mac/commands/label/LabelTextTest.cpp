// Label builder: construction, device-font and vector-font text.
#include <gtest/gtest.h>

#include "KvlTextUtil.h"
#include "LabelFixtures.h"

namespace tarn::testing {
namespace {

using K = KvlCommandKLAN;

// Fixes the arguments its callers do not vary: y 20, both multipliers 1, no style flags, rotation
// 0. The expected line therefore starts with T10,20 unless a row passes its own x.
bool deviceText(K& b, const std::u16string& text, char font, char align, int64_t x = 10) {
  return b.addDeviceFontWithText(text, x, 20, font, 1, 1, 0, false, false, 0, align);
}

TEST(LabelText, DeviceAndVectorFontLines) {
  // Text goes between the apostrophes as it is, so AB'C stays unescaped, while CR and LF are
  // refused because they would end the line early. Font a with alignment R gets its text reversed
  // and is sent as F; font 3 keeps both. The style flags are printed in the opposite order to the
  // arguments: true, false comes out as N,B. Rotation 4 with width 0 reports the rotation, which
  // is checked first.
  runLabelRows({
      {"apostrophe unescaped", "", [](K& b) { return deviceText(b, u"AB'C", '3', 'F'); },
       "T10,20,3,1,1,0,0,N,N,F,'AB'C'\r\n", nullptr},
      {"negative x", "", [](K& b) { return deviceText(b, u"A", '3', 'L', -5); }, "T-5,20,3,1,1,0,0,N,N,L,'A'\r\n",
       nullptr},
      {"reverse before bold", "",
       [](K& b) { return b.addDeviceFontWithText(u"A", 1, 2, '0', 2, 3, 4, true, false, 3, 'L'); },
       "T1,2,0,2,3,4,3,N,B,L,'A'\r\n", nullptr},
      {"double-byte font R reversed as F", "", [](K& b) { return deviceText(b, u"xyz", 'a', 'R'); },
       "T10,20,a,1,1,0,0,N,N,F,'zyx'\r\n", nullptr},
      {"single-byte font R kept", "", [](K& b) { return deviceText(b, u"xyz", '3', 'R'); },
       "T10,20,3,1,1,0,0,N,N,R,'xyz'\r\n", nullptr},
      {"fontType g refused", "",
       [](K& b) { return b.addDeviceFontWithTextFontType(u"A", 1, 2, 'g', 1, 1, 0, false, false, 0, 'F'); }, "",
       "Invalid fontType value."},
      {"font g accepted in the plain form", "", [](K& b) { return deviceText(b, u"A", 'g', 'F'); },
       "T10,20,g,1,1,0,0,N,N,F,'A'\r\n", nullptr},
      {"rotation checked before widthMulti", "",
       [](K& b) { return b.addDeviceFontWithTextData(Bytes{'A'}, 1, 2, '3', 0, 1, 0, false, false, 4, 'F'); }, "",
       "Invalid rotation value."},
      {"alignment C is not a device-font letter", "", [](K& b) { return deviceText(b, u"A", '3', 'C'); }, "",
       "Invalid textAlignment value."},
      {"widthMulti 10", "",
       [](K& b) { return b.addDeviceFontWithText(u"A", 1, 2, '3', 10, 1, 0, false, false, 0, 'F'); }, "",
       "widthMulti value range is from 1 to 9"},
      {"heightMulti 0", "",
       [](K& b) { return b.addDeviceFontWithText(u"A", 1, 2, '3', 1, 0, 0, false, false, 0, 'F'); }, "",
       "heightMulti value range is from 1 to 9"},
      {"no data", "",
       [](K& b) { return b.addDeviceFontWithTextData(std::nullopt, 1, 2, '3', 1, 1, 0, false, false, 0, 'F'); }, "",
       "text encoding fail."},
      {"empty data", "",
       [](K& b) { return b.addDeviceFontWithTextData(Bytes{}, 1, 2, '3', 1, 1, 0, false, false, 0, 'F'); },
       "T1,2,3,1,1,0,0,N,N,F,''\r\n", nullptr},
      {"text with LF refused", "", [](K& b) { return deviceText(b, u"A\n@", '3', 'F'); }, "",
       "text must not hold CR or LF."},
      {"text with CR refused", "", [](K& b) { return deviceText(b, u"A\rPI", '3', 'F'); }, "",
       "text must not hold CR or LF."},
      {"vector line", "",
       [](K& b) { return b.addVectorFontWithText(u"Hi", 5, 6, 'U', 30, 40, 2, true, true, true, false, 1, 'C'); },
       "V5,6,U,30,40,2,B,R,I,1,C,0,'Hi'\r\n", nullptr},
      {"vector K right to left reversed, flag 0", "",
       [](K& b) { return b.addVectorFontWithText(u"xyz", 0, 0, 'K', 1, 1, 0, false, false, false, true, 0, 'L'); },
       "V0,0,K,1,1,0,N,N,N,0,L,0,'zyx'\r\n", nullptr},
      {"vector U right to left kept, flag 1", "",
       [](K& b) { return b.addVectorFontWithText(u"xyz", 0, 0, 'U', 1, 1, 0, false, false, false, true, 0, 'L'); },
       "V0,0,U,1,1,0,N,N,N,0,L,1,'xyz'\r\n", nullptr},
      {"vector alignment F", "",
       [](K& b) { return b.addVectorFontWithText(u"x", 0, 0, 'U', 1, 1, 0, false, false, false, false, 0, 'F'); }, "",
       "Invalid textAlignment value."},
      {"vector font 3", "",
       [](K& b) { return b.addVectorFontWithText(u"x", 0, 0, '3', 1, 1, 0, false, false, false, false, 0, 'L'); }, "",
       "Invalid fontType value."},
      {"vector no data", "",
       [](K& b) {
         // Absent data is reported as a failed encoding. Empty data is different: the device-font
         // row above turns it into a valid line with nothing between the apostrophes.
         return b.addVectorFontWithTextData(std::nullopt, 0, 0, 'U', 1, 1, 0, false, false, false, false, 0, 'L');
       },
       "", "text encoding fail."},
      {"vector text with CR", "",
       [](K& b) { return b.addVectorFontWithText(u"a\rb", 0, 0, 'U', 1, 1, 0, false, false, false, false, 0, 'L'); },
       "", "text must not hold CR or LF."},
  });
}

// A combining mark stays after its base, and a surrogate pair stays whole;
// the bytes are those of the font's own page for the reversed text.
TEST(LabelText, ClusterReversalKeepsClusters) {
  // Six UTF-16 units form four clusters: e with its accent, x, the emoji and k. Reversing unit by
  // unit would move the accent onto the x and swap the two halves of the surrogate pair, which is
  // no longer valid text.
  const std::u16string text = u"e\u0301x\U0001F600k";
  const std::u16string reversed = u"k\U0001F600xe\u0301";
  for (char font : {'a', 'j', 'm', 'n'}) {
    SCOPED_TRACE(font);
    // These fonts bring their own page, which must win over the builder's default page 0: a takes
    // 40, j 43, m 42 and n 41.
    const int64_t page = font == 'a' ? 40 : font == 'j' ? 43 : font == 'm' ? 42 : 41;
    KvlCommandKLAN builder;
    ASSERT_TRUE(builder.addDeviceFontWithText(text, 0, 0, font, 1, 1, 0, false, false, 0, 'R'));
    const KvlEncodedText expected = KvlTextUtil::encodeWithText(reversed, page, 2);
    ASSERT_TRUE(expected);
    // Alignment R was asked for but F is expected, since the text itself has already been
    // reversed.
    std::string head = std::string("T0,0,") + font + ",1,1,0,0,N,N,F,'";
    EXPECT_EQ(builder.getBuffer(), ascii(head) + *expected + ascii("'\r\n"));
  }
  KvlCommandKLAN vector;
  // Vector font J uses page 43 like device font j. Its right-to-left flag is printed as 0 because
  // the reversal has been done here and not left to the printer.
  ASSERT_TRUE(vector.addVectorFontWithText(text, 0, 0, 'J', 1, 1, 0, false, false, false, true, 0, 'L'));
  EXPECT_EQ(vector.getBuffer(),
            ascii("V0,0,J,1,1,0,N,N,N,0,L,0,'") + *KvlTextUtil::encodeWithText(reversed, 43, 2) + ascii("'\r\n"));
}

TEST(LabelText, CodePageOfConstructionAndFonts) {
  // A page left out of the constructor is 0, and the embedding level starts at 2, the level passed
  // to encodeWithText for the expected bytes in these tests.
  EXPECT_EQ(KvlCommandKLAN(fullModel()).codePage(), 0);
  EXPECT_EQ(KvlCommandKLAN(fullModel(), 5).codePage(), 5);
  EXPECT_EQ(KvlCommandKLAN().embeddingLevel(), 2);
  // The model given to the constructor does not show up in modelName().
  EXPECT_EQ(KvlCommandKLAN(fullModel()).modelName(), "");

  // A font without a page of its own uses the builder's page.
  KvlCommandKLAN builder(unknownModel(), 5);
  // This letter lies outside ASCII, so its bytes depend on the page; a plain A could hide the use
  // of a wrong one.
  ASSERT_TRUE(builder.addDeviceFontWithText(u"\u00e9", 0, 0, '3', 1, 1, 0, false, false, 0, 'F'));
  EXPECT_EQ(builder.getBuffer(),
            ascii("T0,0,3,1,1,0,0,N,N,F,'") + *KvlTextUtil::encodeWithText(u"\u00e9", 5, 2) + ascii("'\r\n"));
  // A page the factory cannot supply.
  KvlCommandKLAN noPage(unknownModel(), 34);
  // Even a plain A fails when the page is not available; there is no fallback to another page.
  EXPECT_FALSE(noPage.addDeviceFontWithText(u"A", 0, 0, '3', 1, 1, 0, false, false, 0, 'F'));
  EXPECT_EQ(noPage.lastErrorMsg(), std::optional<std::string>("text encoding fail."));
  EXPECT_FALSE(noPage.addVectorFontWithText(u"A", 0, 0, 'U', 1, 1, 0, false, false, false, false, 0, 'L'));
  // The vector text form reports this without the final full stop that the device form has, so a
  // comparison of messages must allow for both.
  EXPECT_EQ(noPage.lastErrorMsg(), std::optional<std::string>("text encoding fail"));
  // Neither refused call may leave the beginning of a line in the buffer.
  EXPECT_TRUE(noPage.getBuffer().empty());
}

TEST(LabelText, DeviceInformationByName) {
  KvlCommandKLAN builder;
  EXPECT_FALSE(builder.getDevice().isSupportModel());
  EXPECT_TRUE(builder.setDeviceInformationWithModelName(rfidModel()));
  EXPECT_TRUE(builder.getDevice().isSupportRFID());
  // An unknown name returns false but still replaces the device set before, so the RFID model's
  // support is gone afterwards.
  EXPECT_FALSE(builder.setDeviceInformationWithModelName(unknownModel()));
  EXPECT_FALSE(builder.getDevice().isSupportModel());
  // Choosing a device is a setting of the builder only and adds no bytes for the printer.
  EXPECT_TRUE(builder.getBuffer().empty());
}

}  // namespace
}  // namespace tarn::testing
