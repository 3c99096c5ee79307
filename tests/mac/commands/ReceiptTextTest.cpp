/*
 * Checks the text side of the receipt builder by comparing its output bytes, error messages and
 * remembered state with fixed values. The attribute test runs a table of calls against three kinds
 * of model; the other tests drive a builder directly, for code page selection, name lookup and
 * printed text. Reading the buffer also empties it, so each comparison sees just what was added
 * since the previous read.
 */
#include <gtest/gtest.h>

#include "ReceiptFixtures.h"

namespace tarn {
namespace {

using namespace tarn::testing;

// A passing row gives the bytes and nullptr, a refused one no bytes and the message. The size byte
// holds width - 1 in the high half and height - 1 in the low half: 2x3 gives 0x12, 8x8 gives 0x77.
// Double mode adds one bit per direction in each of its two commands: width alone is 04 and 20,
// both are 0C and 30.
TEST(ReceiptTextAttributes, BytesAndRefusals) {
  const std::string u = unknownModel();
  const std::string t = thermalModel();
  const std::string i = impactModel();
  runBuilderRows({
      {"align 2", u, [](auto& b) { return b.addSetAlignment(2); }, {0x1B, 0x61, 2}, nullptr},
      {"align 3", u, [](auto& b) { return b.addSetAlignment(3); }, {}, "Invalid alignment value."},
      {"font B thermal", t, [](auto& b) { return b.addSetFontType('B'); }, {0x08, 0x4D, 0x00, 0x42}, nullptr},
      {"font B impact", i, [](auto& b) { return b.addSetFontType('B'); }, {0x1B, 0x4D, 0x31}, nullptr},
      {"font D", u, [](auto& b) { return b.addSetFontType('D'); }, {}, "Invalid fontType value."},
      {"underline 2", u, [](auto& b) { return b.addSetFontUnderLine('2'); }, {0x1B, 0x2D, 0x32}, nullptr},
      {"underline 3", u, [](auto& b) { return b.addSetFontUnderLine('3'); }, {}, "Not valid underLineType"},
      {"reverse on", t, [](auto& b) { return b.addSetFontColorReverse(true); }, {0x1D, 0x42, 1}, nullptr},
      {"reverse on impact",
       i,
       [](auto& b) { return b.addSetFontColorReverse(true); },
       {},
       "Not support color reverse."},
      {"bold off", u, [](auto& b) { return b.addSetFontEmphasized(false); }, {0x1B, 0x45, 0}, nullptr},
      {"size 2x3", u, [](auto& b) { return b.addSetFontSizeWithWidth(2, 3); }, {0x1D, 0x21, 0x12}, nullptr},
      {"size 1x1", u, [](auto& b) { return b.addSetFontSizeWithWidth(1, 1); }, {0x1D, 0x21, 0x00}, nullptr},
      {"size 8x8", u, [](auto& b) { return b.addSetFontSizeWithWidth(8, 8); }, {0x1D, 0x21, 0x77}, nullptr},
      {"size 9x1", u, [](auto& b) { return b.addSetFontSizeWithWidth(9, 1); }, {}, "width range is from 1 to 8"},
      {"size 1x0", u, [](auto& b) { return b.addSetFontSizeWithWidth(1, 0); }, {}, "height range is from 1 to 8"},
      {"size on impact",
       i,
       [](auto& b) { return b.addSetFontSizeWithWidth(1, 1); },
       {},
       "Not support addSetFontSizeWithWidth."},
      {"double width",
       u,
       [](auto& b) { return b.addSetFontSizeDoubleMode(true, false); },
       {0x1C, 0x21, 0x04, 0x1B, 0x21, 0x20},
       nullptr},
      {"double both",
       u,
       [](auto& b) { return b.addSetFontSizeDoubleMode(true, true); },
       {0x1C, 0x21, 0x0C, 0x1B, 0x21, 0x30},
       nullptr},
      {"black on unknown", u, [](auto& b) { return b.addSetFontUseBlackColor(true); }, {0x1B, 0x72, 0}, nullptr},
      {"second colour on impact",
       i,
       [](auto& b) { return b.addSetFontUseBlackColor(false); },
       {0x1B, 0x72, 1},
       nullptr},
      {"colour on thermal",
       t,
       [](auto& b) { return b.addSetFontUseBlackColor(true); },
       {},
       "Not support color change."},
      {"character set 15", u, [](auto& b) { return b.addSetInternationalCharacterSet(15); }, {0x1B, 0x52, 15}, nullptr},
      {"character set 16",
       u,
       [](auto& b) { return b.addSetInternationalCharacterSet(16); },
       {},
       "Not support characterSet"},
  });
}

// The number sent is looked up, not passed through: page 3 goes out as 0x12 and page 33 as 27,
// while 40 and 46 both go out as 0.
TEST(ReceiptCodePages, SelectionTable) {
  struct Case {
    int64_t number;
    int selection;  // -1: refused
  } cases[] = {{0, 0x00}, {3, 0x12}, {7, 0x10}, {8, -1}, {15, 0x15}, {32, -1}, {33, 27}, {34, 0x30},
               {38, 52},  {39, -1},  {40, 0},   {46, 0}, {47, -1},   {49, -1}, {-1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    KvlCommandPOS builder(unknownModel(), 5, false);
    builder.addSetInternationalCharacterSet(2);
    // Drops the bytes of the character set command, so that the later comparisons see the code
    // page command alone. The set itself, 2, must survive both outcomes.
    builder.getBuffer();
    const bool accepted = builder.addSetCodePage(c.number);
    if (c.selection < 0) {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(builder.lastErrorMsg(), "Not support codepage.");
      EXPECT_TRUE(builder.getBuffer().empty());
      // A refusal leaves the page given to the constructor in force.
      EXPECT_EQ(builder.codePage(), 5);
    } else {
      EXPECT_TRUE(accepted);
      EXPECT_EQ(builder.getBuffer(), (Bytes{0x1B, 0x74, static_cast<uint8_t>(c.selection)}));
      EXPECT_EQ(builder.codePage(), c.number);
    }
    EXPECT_EQ(builder.characterSet(), 2);
  }
}

// The spelling decides: "TCVN-3(Vietnam1" without its closing bracket gives 35, with the bracket
// it gives 0.
TEST(ReceiptCodePages, Names) {
  struct Case {
    const char* name;
    int64_t number;
  } cases[] = {
      {"TCVN-3", 35},          {"PC852e", 3},      {"pc437", 0},           {"GB18030", 49}, {"TCVN-3(Vietnam1", 35},
      {"TCVN-3(Vietnam1)", 0}, {"HEBREW OLD", 32}, {"CP912(ALBANIA)", 38}, {"WPC1256", 24}, {"", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(KvlCommandPOS::convertCodePageNameToKvlCodePage(c.name), c.number) << c.name;
  }
  KvlCommandPOS builder;
  // A known name need not be printable: this one maps to 49, which the selection table above
  // refuses.
  EXPECT_FALSE(builder.addSetCodePage(KvlCommandPOS::convertCodePageNameToKvlCodePage("GB18030")));
}

TEST(ReceiptPrintText, AppendsTextThenTheSequence) {
  // Makes the recognition sequence the constant bytes LL while it is in scope; without it the
  // expected bytes could not be written down.
  ScopedFixedSecurityCode fixed;
  KvlCommandPOS builder(unknownModel(), 0);
  EXPECT_TRUE(builder.addPrintText(u"Hi"));
  EXPECT_EQ(builder.getBuffer(), (Bytes{'H', 'i', 0x1B, 0x72, 0x00, 'L', 'L'}));
  // An empty text: only the sequence.
  EXPECT_TRUE(builder.addPrintText(u""));
  EXPECT_EQ(builder.getBuffer(), (Bytes{'L', 'L'}));
}

// The page argument counts for one call: é goes out as 0x82 under page 0, then as 0xE9 under the
// builder's own page 7. The constructor's false leaves out the recognition sequence.
TEST(ReceiptPrintText, CodePageArgumentAndSequencesLeaveTheBuilderPage) {
  KvlCommandPOS builder(unknownModel(), 7, false);
  // "é" is 0x82 in PC437 and 0xE9 in PC1252.
  EXPECT_TRUE(builder.addPrintText(u"\u00e9", 0));
  EXPECT_EQ(builder.getBuffer(), (Bytes{0x82, 0x1B, 0x72, 0x00}));
  EXPECT_TRUE(builder.addPrintText(u"\u00e9"));
  EXPECT_EQ(builder.getBuffer(), (Bytes{0xE9, 0x1B, 0x72, 0x00}));
  // A Hebrew text selects its tables inside the bytes, not in the builder.
  EXPECT_TRUE(builder.addPrintText(u"A", 15));
  EXPECT_EQ(builder.codePage(), 7);
}

TEST(ReceiptPrintText, SystemEncoding) {
  // Under the builder's page 0 the same letter would be the single byte 0x82, so the two bytes
  // below show that the encoding argument wins.
  KvlCommandPOS builder(unknownModel(), 0, false);
  EXPECT_TRUE(builder.addPrintTextEncoding(u"\u00e9", 4));  // UTF-8
  EXPECT_EQ(builder.getBuffer(), (Bytes{0xC3, 0xA9, 0x1B, 0x72, 0x00}));
}

}  // namespace
}  // namespace tarn
