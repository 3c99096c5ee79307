/*
 * Checks the bytes and the error texts the receipt builder gives for barcodes and two-dimensional
 * symbols, against sequences written out by hand. The Code 128 conversion and the data rules are
 * tried first on KvlBarcodeUtil directly; builder calls then go through tables of rows. A row
 * holds a name, a model, a call, the bytes expected and the error text, which is nullptr where the
 * call should succeed. Data at the length limits is added to a separate KvlCommandPOS and read
 * back with getBuffer(). The last test adds two symbols to one builder to see what follows each of
 * them.
 */
#include <gtest/gtest.h>

#include <string>

#include "KvlBarcodeUtil.h"
#include "ReceiptFixtures.h"

namespace tarn {
namespace {

using namespace tarn::testing;

// The model decides the function byte of a DataMatrix command: OtherSymbols expects 0x33 for an
// unknown model and 0x3D for this one.
std::string datamatrixModel() { return model_names::rowName("R06"); }  // function byte 0x3D

// 0x7B followed by A, B or C selects a code set. Without such a pair in the input the conversion
// picks the sets itself: two digits become one byte in set C, and a digit left over goes to set B.
// "12345" becomes a switch to C, 12 as 0x0C, 34 as 0x22, a switch to B and '5' as 0x35. If the
// caller selects A or B, digits stay single characters.
TEST(Code128Subsets, ConversionBetweenCodeSets) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  };
  // A switch is written where the current set cannot hold the next character. In 'A', 0x09, 'B'
  // the text starts in B, the tab forces A, and the last letter stays there because A has capitals
  // too. A lone digit after a pair goes to B even when A was in use before C. The two-byte input
  // "12" comes back as it is, without any set selection, and a switch with no data after it is
  // dropped.
  const Case cases[] = {
      {"two bytes unchanged", {'1', '2'}, {'1', '2'}},
      {"digit pair then single digit", {'1', '2', '3'}, {0x7B, 0x43, 0x0C, 0x7B, 0x42, 0x33}},
      {"odd digit run", {'1', '2', '3', '4', '5'}, {0x7B, 0x43, 0x0C, 0x22, 0x7B, 0x42, 0x35}},
      {"caller's set A keeps digits unpaired", {0x7B, 0x41, '1', '2'}, {0x7B, 0x41, '1', '2'}},
      {"caller's set B keeps digits unpaired", {0x7B, 0x42, '1', '2', '3', '4'}, {0x7B, 0x42, '1', '2', '3', '4'}},
      {"letters in B", {'A', 'B', '1'}, {0x7B, 0x42, 'A', 'B', '1'}},
      {"control stays in A for what follows", {'A', 0x09, 'B'}, {0x7B, 0x42, 'A', 0x7B, 0x41, 0x09, 'B'}},
      {"after C a letter goes to B", {0x01, '1', '2', '3'}, {0x7B, 0x41, 0x01, 0x7B, 0x43, 0x0C, 0x7B, 0x42, '3'}},
      {"caller's set C with a letter", {0x7B, 0x43, 'A', '9', '9'}, {0x7B, 0x42, 'A', 0x7B, 0x43, 99}},
      {"brace without set letter is data in B", {'a', 'b', 0x7B}, {0x7B, 0x42, 'a', 'b', 0x7B}},
      {"trailing switch writes nothing", {'a', 0x7B, 0x41}, {0x7B, 0x42, 'a'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KvlBarcodeUtil::convertCode128SubsetWithData(c.in), c.out);
  }
  // 0x80 is the first value outside ASCII. One such byte makes the whole conversion give no
  // result, not a shortened one.
  EXPECT_FALSE(KvlBarcodeUtil::convertCode128SubsetWithData(Bytes{'1', 0x80, '2'}));
  EXPECT_FALSE(KvlBarcodeUtil::convertCode128SubsetWithString("ab\xC3\xA9"));
  EXPECT_EQ(KvlBarcodeUtil::convertCode128SubsetWithString("123"), (Bytes{0x7B, 0x43, 0x0C, 0x7B, 0x42, 0x33}));
}

// The types run from 'A' (65) to 'M' (77), and each has its own rule for length and characters. A
// failing text is either of a length the type refuses, such as 10 digits for 'A' or an odd count
// for 'F', or holds a character it does not take, such as lower case for 'E' or the final letter
// for 'M'. The trace shows the type as a letter, since the rows have no names.
TEST(BarcodeDataRules, EverySymbology) {
  struct Case {
    uint8_t type;
    const char* pass;
    const char* fail;
  };
  const Case cases[] = {
      {'A', "12345678901", "1234567890"},
      {'B', "123456789012", "1234567890123"},
      {'C', "123456789012", "12345678901"},
      {'D', "1234567", "123456"},
      {'E', "AB, $%+-./9", "abc"},
      {'F', "1234", "123"},
      {'G', "A12$+-./:D", "E12"},
      {'H', "a\x01~", "a"},
      {'I', "12", "\xC3\xA9z"},
      {'J', "(01)123", "1"},
      {'K', "0123456789012", "012345678901"},
      {'L', "0123456789012", "01234567890123"},
      {'M', "0123456789012", "012345678901A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.type)));
    EXPECT_TRUE(KvlBarcodeUtil::validatePosBarcodeDataAndLength(c.pass, c.type));
    EXPECT_FALSE(KvlBarcodeUtil::validatePosBarcodeDataAndLength(c.fail, c.type));
  }
  // 64 and 78 lie just outside 'A' to 'M'. The texts would suit a neighbouring type, 11 digits for
  // 'A' and 13 for 'M', so the refusal comes from the type alone.
  EXPECT_FALSE(KvlBarcodeUtil::validatePosBarcodeDataAndLength("12345678901", 64));
  EXPECT_FALSE(KvlBarcodeUtil::validatePosBarcodeDataAndLength("0123456789012", 78));
  // This limit counts the text before conversion. 255 letters pass here, yet the builder refuses
  // them later, once the set selection has made them 257 bytes.
  EXPECT_TRUE(KvlBarcodeUtil::validatePosBarcodeDataAndLength(std::string(255, 'a'), 'I'));
  EXPECT_FALSE(KvlBarcodeUtil::validatePosBarcodeDataAndLength(std::string(256, 'a'), 'I'));
  // The label check lets an empty text with type 0 pass, so a true result from it does not mean
  // there is data to print.
  EXPECT_TRUE(KvlBarcodeUtil::validateLabelBarcodeDataAndLength("", 0));
}

// The 13 bytes before the data: bar width, height and text position take three bytes each, then
// the print command takes four, ending in type and length. The length counts the bytes sent, not
// the characters given: "123" as Code 128 needs 6, as GS1-128 only 3.
Bytes barcodeHead(uint8_t width, uint8_t height, uint8_t position, uint8_t type, uint8_t length) {
  return {0x1D, 0x77, width, 0x1D, 0x68, height, 0x1D, 0x48, position, 0x1D, 0x6B, type, length};
}

TEST(ReceiptBarcodes, OneDimensional) {
  const std::string u = unknownModel();
  // The two extra bytes are the 0x7B 0x42 that selects set B in front of the letters.
  const std::string longLetters(255, 'a');  // valid, but 257 bytes once converted
  // The impact row gets everything else wrong as well, with empty data, type 'Z' and zero sizes,
  // and must still report the model, so that check comes first. Height and bar width are tried on
  // both sides of their ranges. The heights 256 and -1 must be refused, not cut to a byte, where
  // they would become 0 and 255. A refused call is expected to give no bytes.
  runBuilderRows({
      {"Code 128 123", u, [](auto& b) { return b.addPrint1DBarcodeWithData("123", 'I', '2', 80, 3); },
       concat({barcodeHead(3, 80, '2', 'I', 6), {0x7B, 0x43, 0x0C, 0x7B, 0x42, 0x33}}), nullptr},
      {"Code 128 two digits unchanged", u, [](auto& b) { return b.addPrint1DBarcodeWithData("12", 'I', '0', 1, 1); },
       concat({barcodeHead(1, 1, '0', 'I', 2), {'1', '2'}}), nullptr},
      {"UPC-A on a known thermal model", thermalModel(),
       [](auto& b) { return b.addPrint1DBarcodeWithData("12345678901", 'A', '3', 255, 6); },
       concat({barcodeHead(6, 255, '3', 'A', 11), {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1'}}), nullptr},
      {"GS1-128 is not converted", u, [](auto& b) { return b.addPrint1DBarcodeWithData("123", 'J', '0', 10, 2); },
       concat({barcodeHead(2, 10, '0', 'J', 3), {'1', '2', '3'}}), nullptr},
      {"impact model first",
       impactModel(),
       [](auto& b) { return b.addPrint1DBarcodeWithData("", 'Z', 0, 0, 0); },
       {},
       "Not supported barcode."},
      {"symbology below",
       u,
       [](auto& b) { return b.addPrint1DBarcodeWithData("12", 64, '0', 1, 1); },
       {},
       "Invalid symbology value."},
      {"symbology above",
       u,
       [](auto& b) { return b.addPrint1DBarcodeWithData("12", 78, '0', 1, 1); },
       {},
       "Invalid symbology value."},
      {"text position",
       u,
       [](auto& b) { return b.addPrint1DBarcodeWithData("12", 'I', '4', 1, 1); },
       {},
       "Invalid textPosition value."},
      {"empty data",
       u,
       [](auto& b) { return b.addPrint1DBarcodeWithData("", 'I', '0', 1, 1); },
       {},
       "Please Input data."},
      {"ITF odd length",
       u,
       [](auto& b) { return b.addPrint1DBarcodeWithData("123", 'F', '0', 1, 1); },
       {},
       "Invalid data"},
      {"UPC-A 10 digits",
       u,
       [](auto& b) { return b.addPrint1DBarcodeWithData("1234567890", 'A', '0', 1, 1); },
       {},
       "Invalid data"},
      {"height 256",
       u,
       [](auto& b) { return b.addPrint1DBarcodeWithData("12", 'I', '0', 256, 1); },
       {},
       "The height value range is from 1 to 255."},
      {"height negative",
       u,
       [](auto& b) { return b.addPrint1DBarcodeWithData("12", 'I', '0', -1, 1); },
       {},
       "The height value range is from 1 to 255."},
      {"bar width 0",
       u,
       [](auto& b) { return b.addPrint1DBarcodeWithData("12", 'I', '0', 1, 0); },
       {},
       "The barWidth value range is from 1 to 6."},
      {"bar width 7",
       u,
       [](auto& b) { return b.addPrint1DBarcodeWithData("12", 'I', '0', 1, 7); },
       {},
       "The barWidth value range is from 1 to 6."},
      {"converted Code 128 over 255 bytes",
       u,
       [&](auto& b) { return b.addPrint1DBarcodeWithData(longLetters, 'I', '0', 1, 1); },
       {},
       "The data length value range is from 1 to 255"},
  });
  // 253 letters convert to exactly 255 bytes.
  KvlCommandPOS builder(u, 0, false);
  ASSERT_TRUE(builder.addPrint1DBarcodeWithData(std::string(253, 'a'), 'I', '0', 1, 1));
  const Bytes out = builder.getBuffer();
  // The 13 head bytes plus the largest count the length byte can hold; one more letter would make
  // 256.
  ASSERT_EQ(out.size(), 13u + 255u);
  // Index 12 is the last head byte, the length. It must count the 255 converted bytes, not the 253
  // letters passed in.
  EXPECT_EQ(out[12], 255);
}

// Prints the symbol stored before it, so it has to come last, after the settings and the data. The
// 0x03 0x00 is the count of the bytes that follow, low byte first.
const Bytes kPrintQr{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30};

TEST(ReceiptBarcodes, QRCode) {
  const std::string u = unknownModel();
  // Three commands in a fixed order: model '2', module size 3, then error correction level '1'.
  // The call takes the level before the size, so the arguments and the bytes are in different
  // orders.
  const Bytes settings = {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00, 0x1D, 0x28, 0x6B, 0x03,
                          0x00, 0x31, 0x43, 0x03, 0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31};
  // The store command's length is the data plus three bytes: "AB" gives 5, and so does the single
  // character sent as 0xC3 0xA9, because bytes are counted. The empty-data row also has a wrong
  // model, level and size, which shows that the data is checked before them. The upper size limit
  // depends on the model: 255 for an unknown one, 8 for the known thermal one. 65533 bytes of data
  // would need a length of 65536, one more than two bytes hold.
  runBuilderRows({
      {"model 2, level M, size 3", u, [](auto& b) { return b.addPrintQRCodeWithData("AB", '2', '1', 3); },
       concat({settings, {0x1D, 0x28, 0x6B, 0x05, 0x00, 0x31, 0x50, 0x30, 'A', 'B'}, kPrintQr}), nullptr},
      {"data sent as UTF-8", u, [](auto& b) { return b.addPrintQRCodeWithData("\xC3\xA9", '1', '0', 0); },
       concat({{0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x31, 0x00},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x00},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x30},
               {0x1D, 0x28, 0x6B, 0x05, 0x00, 0x31, 0x50, 0x30, 0xC3, 0xA9},
               kPrintQr}),
       nullptr},
      {"impact model",
       impactModel(),
       [](auto& b) { return b.addPrintQRCodeWithData("A", '2', '1', 3); },
       {},
       "Not supported barcode."},
      {"empty data", u, [](auto& b) { return b.addPrintQRCodeWithData("", '9', '9', -1); }, {}, "Please Input data."},
      {"model 3", u, [](auto& b) { return b.addPrintQRCodeWithData("A", '3', '1', 3); }, {}, "Invalid model value."},
      {"level 4", u, [](auto& b) { return b.addPrintQRCodeWithData("A", '2', '4', 3); }, {}, "Invalid ecc value."},
      {"not UTF-8",
       u,
       [](auto& b) { return b.addPrintQRCodeWithData("A\xFF", '2', '1', 3); },
       {},
       "data encoding fail."},
      {"size 300, unknown model",
       u,
       [](auto& b) { return b.addPrintQRCodeWithData("A", '2', '1', 300); },
       {},
       "size range is from 0 to 255"},
      {"size 9, known model",
       thermalModel(),
       [](auto& b) { return b.addPrintQRCodeWithData("A", '2', '1', 9); },
       {},
       "size range is from 0 to 8"},
      {"size negative",
       u,
       [](auto& b) { return b.addPrintQRCodeWithData("A", '2', '1', -1); },
       {},
       "size range is from 0 to 255"},
      {"store length over 16 bits",
       u,
       [](auto& b) { return b.addPrintQRCodeWithData(std::string(65533, 'a'), '2', '1', 3); },
       {},
       "The data length value range is from 1 to 65532"},
  });
  KvlCommandPOS builder(u, 0, false);
  // The longest data accepted: 65532 + 3 = 65535, which fills both length bytes with 0xFF.
  ASSERT_TRUE(builder.addPrintQRCodeWithData(std::string(65532, 'a'), '2', '1', 3));
  const Bytes out = builder.getBuffer();
  const Bytes store{0x1D, 0x28, 0x6B, 0xFF, 0xFF, 0x31, 0x50, 0x30};
  // Only the store command's head is compared. It starts after the 25 bytes of settings, which are
  // the same as in the table because model, level and size are the same.
  EXPECT_TRUE(std::equal(store.begin(), store.end(), out.begin() + settings.size()));
}

TEST(ReceiptBarcodes, OtherSymbols) {
  const std::string u = unknownModel();
  // The print command differs between symbol families only in this one byte, for example 0x30 for
  // PDF417 and 0x32 for MaxiCode.
  auto print = [](uint8_t cn) { return Bytes{0x1D, 0x28, 0x6B, 0x03, 0x00, cn, 0x51, 0x30}; };
  // Several calls write their arguments in another order than they take them. PDF417 takes the
  // symbol kind first but writes it last before the data, and sends level 1 as the digit 0x31. The
  // mobile composite takes width 2, height 3 and writes 3, 2. It joins its two texts with '|', so
  // "12" and "AB" make 5 bytes and a length of 8. Its segment count is written for symbol '<', cut
  // to the low byte (0x105 becomes 0x05), and left out for symbol '2'. MaxiCode and the mobile
  // composite also work on an impact model.
  runBuilderRows({
      {"PDF417", u, [](auto& b) { return b.addPrintPDF417WithData("A", 1, 2, 3, 2, 3, 1); },
       concat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x41, 0x02},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x42, 0x03},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x43, 0x02},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x44, 0x03},
               {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x30, 0x45, 0x30, 0x31},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x30, 0x46, 0x01},
               {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x30, 0x50, 0x30, 'A'},
               print(0x30)}),
       nullptr},
      {"GS1 DataBar", u, [](auto& b) { return b.addPrintGS1DataBarWithData("0123", 2, 'H'); },
       concat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x33, 0x43, 0x02},
               {0x1D, 0x28, 0x6B, 0x08, 0x00, 0x33, 0x50, 0x30, 'H', '0', '1', '2', '3'},
               print(0x33)}),
       nullptr},
      {"composite CC-C on GS1-128", u,
       [](auto& b) { return b.addPrintCompositeSymbologyWithData("12", "AB", 'M', 'B', 3); },
       concat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x34, 0x43, 0x03},
               {0x1D, 0x28, 0x6B, 0x07, 0x00, 0x34, 0x50, 0x30, 0x30, 'M', '1', '2'},
               {0x1D, 0x28, 0x6B, 0x07, 0x00, 0x34, 0x50, 0x30, 0x31, 'B', 'A', 'B'},
               print(0x34)}),
       nullptr},
      {"DataMatrix, unknown model", u, [](auto& b) { return b.addPrintDataMatrixWithData("AB", 2); },
       concat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x33, 0x43, 0x02},
               {0x1D, 0x28, 0x6B, 0x05, 0x00, 0x33, 0x50, 0x30, 'A', 'B'},
               print(0x33)}),
       nullptr},
      {"DataMatrix, the model's function byte", datamatrixModel(),
       [](auto& b) { return b.addPrintDataMatrixWithData("AB", 3); },
       concat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x3D, 0x43, 0x03},
               {0x1D, 0x28, 0x6B, 0x05, 0x00, 0x3D, 0x50, 0x30, 'A', 'B'},
               print(0x3D)}),
       nullptr},
      {"Aztec", u, [](auto& b) { return b.addPrintAztecWithData("A", '1', 1, 4); },
       concat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x35, 0x41, 0x04},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x34, 0x46, '1'},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x35, 0x43, 0x01},
               {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x35, 0x50, 0x30, 'A'},
               print(0x35)}),
       nullptr},
      {"MaxiCode on an impact model", impactModel(), [](auto& b) { return b.addPrintMaxiCodeWithData("A", '2'); },
       concat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x32, 0x41, '2'},
               {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x32, 0x50, 0x30, 'A'},
               print(0x32)}),
       nullptr},
      {"mobile DataBar composite with segments", impactModel(),
       [](auto& b) { return b.addPrintGS1DataBarMobileWithData("12", "AB", '<', 2, 3, 0x105, 1); },
       concat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x34, 0x41, '<'},
               {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x34, 0x42, 0x03, 0x02},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x34, 0x44, 0x05},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x34, 0x46, 0x01},
               {0x1D, 0x28, 0x6B, 0x08, 0x00, 0x34, 0x50, 0x30, '1', '2', '|', 'A', 'B'},
               print(0x34)}),
       nullptr},
      {"mobile DataBar composite without segments", u,
       [](auto& b) { return b.addPrintGS1DataBarMobileWithData("1", "A", '2', 1, 1, 9, 2); },
       concat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x34, 0x41, '2'},
               {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x34, 0x42, 0x01, 0x01},
               {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x34, 0x46, 0x02},
               {0x1D, 0x28, 0x6B, 0x06, 0x00, 0x34, 0x50, 0x30, '1', '|', 'A'},
               print(0x34)}),
       nullptr},
  });
}

// Range rows use values one step outside the limit, such as 31 columns or module width 5, so a
// limit moved by one shows up here. PDF417 rows may be 0 or 3 to 90, which is why 2 is refused
// although 0 passes in other rows. The composite row with 'D' and 'B' expects the message about
// the pair, not the one about the symbol, so the order of those two checks matters.
TEST(ReceiptBarcodes, SymbolRefusals) {
  const std::string u = unknownModel();
  const std::string i = impactModel();
  // One byte too many for a store command: 65533 + 3 = 65536 no longer fits its two length bytes.
  const std::string big(65533, 'a');
  runBuilderRows({
      {"PDF417 impact",
       i,
       [](auto& b) { return b.addPrintPDF417WithData("A", 0, 0, 0, 1, 2, 0); },
       {},
       "Not supported barcode."},
      {"PDF417 symbol 2",
       u,
       [](auto& b) { return b.addPrintPDF417WithData("A", 2, 0, 0, 1, 2, 0); },
       {},
       "Invalid symbol value."},
      {"PDF417 not ASCII",
       u,
       [](auto& b) { return b.addPrintPDF417WithData("\xC3\xA9", 0, 0, 0, 1, 2, 0); },
       {},
       "data encoding fail."},
      {"PDF417 31 columns",
       u,
       [](auto& b) { return b.addPrintPDF417WithData("A", 0, 31, 0, 1, 2, 0); },
       {},
       "columnNumber range is from 0 to 30"},
      {"PDF417 rows 2",
       u,
       [](auto& b) { return b.addPrintPDF417WithData("A", 0, 0, 2, 1, 2, 0); },
       {},
       "rowNumber range is from 3 to 90 or 0"},
      {"PDF417 rows 91",
       u,
       [](auto& b) { return b.addPrintPDF417WithData("A", 0, 0, 91, 1, 2, 0); },
       {},
       "rowNumber range is from 3 to 90 or 0"},
      {"PDF417 module width 5",
       u,
       [](auto& b) { return b.addPrintPDF417WithData("A", 0, 0, 3, 5, 2, 0); },
       {},
       "moduleWidth range is from 1 to 4"},
      {"PDF417 row height 1",
       u,
       [](auto& b) { return b.addPrintPDF417WithData("A", 0, 0, 3, 1, 1, 0); },
       {},
       "moduleHeight range is from 2 to 8"},
      {"PDF417 level 9",
       u,
       [](auto& b) { return b.addPrintPDF417WithData("A", 0, 0, 3, 1, 2, 9); },
       {},
       "eccLevel range is from 0 to 8"},
      {"PDF417 store length",
       u,
       [&](auto& b) { return b.addPrintPDF417WithData(big, 0, 0, 3, 1, 2, 0); },
       {},
       "The data length value range is from 1 to 65532"},
      {"DataBar impact",
       i,
       [](auto& b) { return b.addPrintGS1DataBarWithData("1", 1, 'H'); },
       {},
       "Not supported barcode."},
      {"DataBar empty", u, [](auto& b) { return b.addPrintGS1DataBarWithData("", 1, 'H'); }, {}, "Please Input data."},
      {"DataBar size 9",
       u,
       [](auto& b) { return b.addPrintGS1DataBarWithData("1", 9, 'H'); },
       {},
       "moduleSize range is from 1 to 8"},
      {"DataBar symbol J",
       u,
       [](auto& b) { return b.addPrintGS1DataBarWithData("1", 1, 'J'); },
       {},
       "Invalid symbol value."},
      {"composite impact",
       i,
       [](auto& b) { return b.addPrintCompositeSymbologyWithData("1", "A", 'M', 'A', 1); },
       {},
       "Not supported barcode."},
      {"composite empty cData",
       u,
       [](auto& b) { return b.addPrintCompositeSymbologyWithData("1", "", 'M', 'A', 1); },
       {},
       "input data."},
      {"composite cData not ASCII",
       u,
       [](auto& b) { return b.addPrintCompositeSymbologyWithData("1", "\xC3\xA9", 'M', 'A', 1); },
       {},
       "cData encoding fail."},
      {"composite size 0",
       u,
       [](auto& b) { return b.addPrintCompositeSymbologyWithData("1", "A", 'M', 'A', 0); },
       {},
       "moduleSize range is from 1 to 8"},
      {"composite CC-C before the symbol check",
       u,
       [](auto& b) { return b.addPrintCompositeSymbologyWithData("1", "A", 'D', 'B', 1); },
       {},
       "pos_composite_cc_c Only support pos_composite_gs1_128"},
      {"composite symbol L",
       u,
       [](auto& b) { return b.addPrintCompositeSymbologyWithData("1", "A", 'L', 'A', 1); },
       {},
       "Invalid symbol value."},
      {"composite cSymbol C",
       u,
       [](auto& b) { return b.addPrintCompositeSymbologyWithData("1", "A", 'A', 'C', 1); },
       {},
       "Invalid cSymbol value."},
      {"DataMatrix impact",
       i,
       [](auto& b) { return b.addPrintDataMatrixWithData("A", 2); },
       {},
       "Not supported barcode."},
      {"DataMatrix size 4",
       u,
       [](auto& b) { return b.addPrintDataMatrixWithData("A", 4); },
       {},
       "size range is from 2 to 3."},
      {"Aztec impact",
       i,
       [](auto& b) { return b.addPrintAztecWithData("A", '0', 0, 1); },
       {},
       "Not supported barcode."},
      {"Aztec level 4",
       u,
       [](auto& b) { return b.addPrintAztecWithData("A", '4', 0, 1); },
       {},
       "Invalid errorCorrectionLevel value."},
      {"Aztec mode 3", u, [](auto& b) { return b.addPrintAztecWithData("A", '0', 3, 1); }, {}, "Invalid mode value."},
      {"Aztec size 9",
       u,
       [](auto& b) { return b.addPrintAztecWithData("A", '0', 0, 9); },
       {},
       "size range is from 1 to 8"},
      {"MaxiCode empty", u, [](auto& b) { return b.addPrintMaxiCodeWithData("", '2'); }, {}, "Please Input data."},
      {"MaxiCode mode 5",
       u,
       [](auto& b) { return b.addPrintMaxiCodeWithData("A", '5'); },
       {},
       "Invalid maxicode mode value."},
      {"mobile composite symbol 6",
       u,
       [](auto& b) { return b.addPrintGS1DataBarMobileWithData("1", "A", '6', 1, 1, 0, 1); },
       {},
       "Invalid symbol value."},
      {"mobile composite width 9",
       u,
       [](auto& b) { return b.addPrintGS1DataBarMobileWithData("1", "A", '2', 9, 1, 0, 1); },
       {},
       "moduleWidth range is from 1 to 8."},
      {"mobile composite height 0",
       u,
       [](auto& b) { return b.addPrintGS1DataBarMobileWithData("1", "A", '2', 1, 0, 0, 1); },
       {},
       "moduleHeight range is from 1 to 8."},
      {"mobile composite separator 3",
       u,
       [](auto& b) { return b.addPrintGS1DataBarMobileWithData("1", "A", '2', 1, 1, 0, 3); },
       {},
       "separatorHeight range is from 1 to 2."},
      {"mobile composite joined store length",
       u,
       [](auto& b) {
         // Neither text is too long alone; the sum is. 40000 + 25532 = 65532, and the '|' between
         // them and the three command bytes bring the length to 65536. The separator is also why
         // the limit in the message is 65531 and not 65532.
         return b.addPrintGS1DataBarMobileWithData(std::string(40000, '1'), std::string(25532, 'A'), '2', 1, 1, 0, 1);
       },
       {},
       "The data length value range is from 1 to 65531"},
  });
}

// A builder made with the model alone adds a recognition sequence after every symbol, here the two
// bytes 'L', 'L'. The other builders made in these tests pass 0 and false as well, and the exact
// size checked for 253 letters leaves no room for such a sequence.
TEST(ReceiptBarcodes, RecognitionSequenceFollowsSymbols) {
  // Stays in scope for the whole test, so that the sequence can be compared with fixed bytes.
  ScopedFixedSecurityCode fixed;
  KvlCommandPOS builder(unknownModel());
  ASSERT_TRUE(builder.addPrintMaxiCodeWithData("A", '3'));
  ASSERT_TRUE(builder.addPrint1DBarcodeWithData("12", 'I', '0', 1, 1));
  // Two successful calls in a row must leave no error text behind.
  EXPECT_FALSE(builder.lastErrorMsg());
  const Bytes out = builder.getBuffer();
  // The sequence comes after the complete symbol: behind MaxiCode's print command, not its store
  // command, and behind the last data byte of the barcode. Each symbol gets its own, so it appears
  // twice and not once at the end of the buffer.
  const Bytes maxi = concat({{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x32, 0x41, '3'},
                             {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x32, 0x50, 0x30, 'A'},
                             {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x32, 0x51, 0x30},
                             {'L', 'L'},
                             barcodeHead(1, 1, '0', 'I', 2),
                             {'1', '2'},
                             {'L', 'L'}});
  EXPECT_EQ(out, maxi);
}

}  // namespace
}  // namespace tarn
