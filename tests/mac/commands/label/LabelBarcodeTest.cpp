// Label builder: B1, B2 and B3 lines, one passing and the refusals of each.
#include <gtest/gtest.h>

#include "KvlTextUtil.h"
#include "LabelFixtures.h"

namespace tarn::testing {
namespace {

using K = KvlCommandKLAN;

// Fixes position, bar sizes and height, so that a row names only what it tests; the defaults are
// all accepted, and a refusal can then come only from the value the row changes. The builder takes
// the type after the sizes but writes it before them: 10, 20, 2, 6, 100 with type 3 goes out as
// 10,20,3,2,6,100, followed by rotation 0, hri 1 and quiet zone 5. Keep the defaults valid, since
// most B1 refusal rows lean on them.
bool b1(K& b, const std::string& data, uint8_t type = 3, uint8_t rotation = 0, uint8_t hri = 1, int64_t quiet = 5) {
  return b.addBarcodeWithData(data, 10, 20, 2, 6, 100, type, rotation, hri, quiet);
}
// The defaults sit on the edges of the accepted ranges: rows 3, module 2 and height 4 are the
// lowest values, columns 30, ecc 8, compress 2, origin 1 and rotation 3 the highest. The one
// passing row therefore tests all these limits at once, and the refusal rows step just past them,
// such as rows 2 or columns 31. The line puts ecc and compress before module and height: 3,30,8,2,
// then 1,1 for the fixed true and the origin, then 2,4 and rotation 3.
bool pdf417(K& b, const std::string& data, int64_t rows = 3, int64_t cols = 30, int64_t module = 2, int64_t height = 4,
            uint8_t ecc = 8, uint8_t compress = 2, uint8_t origin = 1, uint8_t rotation = 3) {
  return b.addPDF417WithData(data, 1, 2, rows, cols, module, height, true, ecc, compress, origin, rotation);
}
// Model and ecc go out ahead of the size, so the defaults give 2,M,4,0 for model 2, ecc M, size 4
// and rotation 0. The data travels as UTF-8, unlike the other barcodes tested here with é, which
// refuse it: C3 A9 passes unchanged, while a lone C3 is an incomplete character and is refused.
// The ecc letter is case-sensitive, so a row with 'm' must fail although 'M' is the default.
bool qr(K& b, const std::string& data, int64_t size = 4, uint8_t model = 2, char ecc = 'M', uint8_t rotation = 0) {
  return b.addQRCodeWithData(data, 1, 2, size, model, ecc, rotation);
}
// The id is optional in three ways that a change must keep apart: nullopt writes 0 in its field,
// an empty string leaves the field empty, and a text is written as it stands up to 24 bytes, with
// 25 refused. The control value has gaps rather than one range: the rows accept 0, 104, 232 and
// 300, and refuse 100, 105, 200, 233 and 299, the neighbours of the accepted groups. It goes out
// after the size and before the number of symbols.
bool aztec(K& b, std::optional<std::u16string> id, int64_t control = 0, int64_t size = 3, int64_t symbols = 1,
           const std::string& data = "AZ") {
  return b.addAztecWithData(data, id, 1, 2, size, control, symbols, true, false, 1);
}
// The mode decides both the letter and the row limit: mode 0 writes A and takes up to 18 rows,
// mode 1 allows 2 to 4, and mode 2 writes F. Columns come before the letter and rows after it, so
// 62 columns and 18 rows in mode 0 give 62,A,18. Mode 3 with 99 rows must report the mode, not the
// rows, because no row limit belongs to it; with é as data the encoding error comes first.
bool codablock(K& b, int64_t mode, int64_t rows, int64_t columns = 2, const std::string& data = "CB") {
  return b.addCodablockWithData(data, 1, 2, 3, 4, 5, columns, rows, true, mode);
}
// The builder takes the type near the end but writes it first: type 5 with segment 22 goes out as
// 5,1,2,33,22,0, where 1 and 2 are magnification and separator and 33 is fixed here. The segment
// rule depends on the type. Type 5 needs an even number up to 22, so 23 fails on range and 3 on
// being odd, yet type 4 takes 23. A row for the segment must therefore choose its type with care.
bool rss(K& b, uint8_t type, int64_t segment, int64_t magnification = 1, int64_t separator = 2) {
  return b.addRssBarcodeWithData("0123", 1, 2, magnification, separator, 33, segment, type, 0);
}

// A passing row holds the whole line with its CR LF and a nullptr, a refused one an empty line and
// the message. Since CR LF ends a line, data and ids holding either are refused, while a quote
// inside the data goes out undoubled, as in 'A'1'. Arguments get different values where possible,
// so that two swapped fields show: Plessey's last arguments 2 and 3 must come out as 3,2, because
// rotation precedes hri. Messages differ between barcodes even for the same cause, as with
// MaxiCode's encoding error, so copy them from the matching method.
TEST(LabelBarcode, LinesAndRefusals) {
  runLabelRows({
      // B1
      {"B1", "", [](K& b) { return b1(b, "A'1"); }, "B110,20,3,2,6,100,0,1,5,'A'1'\r\n", nullptr},
      {"B1 short form quiet zone 0", "", [](K& b) { return b.addBarcodeWithData("12", 1, 2, 3, 4, 5, 16, 3, 8); },
       "B11,2,16,3,4,5,3,8,0,'12'\r\n", nullptr},
      {"B1 type 17", "", [](K& b) { return b1(b, "1", 17); }, "", "Invalid type value."},
      {"B1 rotation 4", "", [](K& b) { return b1(b, "1", 3, 4); }, "", "Invalid rotation value."},
      {"B1 hri 9", "", [](K& b) { return b1(b, "1", 3, 0, 9); }, "", "Invalid hri value."},
      {"B1 quiet zone -1", "", [](K& b) { return b1(b, "1", 3, 0, 1, -1); }, "",
       "The quietZoneWidth value range is from 0 to 20."},
      {"B1 quiet zone 21", "", [](K& b) { return b1(b, "1", 3, 0, 1, 21); }, "",
       "The quietZoneWidth value range is from 0 to 20."},
      {"B1 non-ASCII data", "", [](K& b) { return b1(b, "\xC3\xA9"); }, "", "data encoding fail."},
      {"B1 data with CR LF", "", [](K& b) { return b1(b, "1'\r\nPI"); }, "", "data must not hold CR or LF."},
      // MaxiCode
      {"maxi mode 0", "", [](K& b) { return b.addMaxiCodeWithData("M'", 1, 2, 0); }, "B21,2,M,0,'M''\r\n", nullptr},
      {"maxi mode 1", "", [](K& b) { return b.addMaxiCodeWithData("M", 1, 2, 1); }, "", "Invalid mode value."},
      {"maxi mode 5", "", [](K& b) { return b.addMaxiCodeWithData("M", 1, 2, 5); }, "", "Invalid mode value."},
      {"maxi empty", "", [](K& b) { return b.addMaxiCodeWithData("", 1, 2, 2); }, "", "Please Input data."},
      {"maxi non-ASCII", "", [](K& b) { return b.addMaxiCodeWithData("\xC3\xA9", 1, 2, 2); }, "", "data encoded fail."},
      // PDF417
      {"pdf417", "", [](K& b) { return pdf417(b, "P"); }, "B21,2,P,3,30,8,2,1,1,2,4,3,'P'\r\n", nullptr},
      {"pdf417 empty", "", [](K& b) { return pdf417(b, ""); }, "", "Please Input data."},
      {"pdf417 rows 2", "", [](K& b) { return pdf417(b, "P", 2); }, "",
       "The maximumRowCount value range is from 3 to 90."},
      {"pdf417 cols 31", "", [](K& b) { return pdf417(b, "P", 3, 31); }, "",
       "The maximumColumnCount value range is from 1 to 30."},
      {"pdf417 module 10", "", [](K& b) { return pdf417(b, "P", 3, 1, 10); }, "",
       "The moduleWidth value range is from 2 to 9."},
      {"pdf417 height 100", "", [](K& b) { return pdf417(b, "P", 3, 1, 2, 100); }, "",
       "The barHeight value range is from 4 to 99."},
      {"pdf417 non-ASCII", "", [](K& b) { return pdf417(b, "\xC3\xA9"); }, "", "data encoding fail."},
      {"pdf417 ecc 9", "", [](K& b) { return pdf417(b, "P", 3, 1, 2, 4, 9); }, "", "Invalid eccLevel value."},
      {"pdf417 compress 3", "", [](K& b) { return pdf417(b, "P", 3, 1, 2, 4, 0, 3); }, "",
       "Invalid compressMethod value."},
      {"pdf417 origin 2", "", [](K& b) { return pdf417(b, "P", 3, 1, 2, 4, 0, 0, 2); }, "",
       "Invalid barcodeOriginPoint value."},
      {"pdf417 rotation 4", "", [](K& b) { return pdf417(b, "P", 3, 1, 2, 4, 0, 0, 0, 4); }, "",
       "Invalid rotation value."},
      // QR: UTF-8 data
      {"qr utf-8", "", [](K& b) { return qr(b, "\xC3\xA9'"); }, "B21,2,Q,2,M,4,0,'\xC3\xA9''\r\n", nullptr},
      {"qr size 10", "", [](K& b) { return qr(b, "Q", 10); }, "", "The size value range is from 1 to 9."},
      {"qr bad utf-8", "", [](K& b) { return qr(b, "\xC3"); }, "", "data encoding fail."},
      {"qr model 3", "", [](K& b) { return qr(b, "Q", 4, 3); }, "", "Invalid qrModel value."},
      {"qr ecc m", "", [](K& b) { return qr(b, "Q", 4, 1, 'm'); }, "", "Invalid eccLevel value."},
      {"qr rotation 4", "", [](K& b) { return qr(b, "Q", 4, 1, 'H', 4); }, "", "Invalid rotation value."},
      {"qr LF", "", [](K& b) { return qr(b, "a\nb"); }, "", "data must not hold CR or LF."},
      // DataMatrix
      {"datamatrix", "", [](K& b) { return b.addDataMatrixWithData("D", 1, 2, 4, true, 2); }, "B21,2,D,4,R,2,'D'\r\n",
       nullptr},
      {"datamatrix size 5", "", [](K& b) { return b.addDataMatrixWithData("D", 1, 2, 5, true, 2); }, "",
       "The size value range is from 1 to 4."},
      {"datamatrix non-ASCII", "", [](K& b) { return b.addDataMatrixWithData("\xC3\xA9", 1, 2, 1, false, 0); }, "",
       "data encoding fail."},
      // Aztec
      {"aztec no id", "", [](K& b) { return aztec(b, std::nullopt, 300); }, "B21,2,A,3,1,300,0,1,0,1,'AZ'\r\n",
       nullptr},
      {"aztec empty id", "", [](K& b) { return aztec(b, u""); }, "B21,2,A,3,1,0,0,1,,1,'AZ'\r\n", nullptr},
      {"aztec id 24 bytes", "", [](K& b) { return aztec(b, std::u16string(24, u'I'), 232); },
       "B21,2,A,3,1,232,0,1," + std::string(24, 'I') + ",1,'AZ'\r\n", nullptr},
      {"aztec id 25 bytes", "", [](K& b) { return aztec(b, std::u16string(25, u'I')); }, "",
       "encodedOptionalID maximum length 24"},
      {"aztec control 100", "", [](K& b) { return aztec(b, std::nullopt, 100); }, "",
       "The errorControlAndSymbolSize value invalidate."},
      {"aztec control 105", "", [](K& b) { return aztec(b, std::nullopt, 105); }, "",
       "The errorControlAndSymbolSize value invalidate."},
      {"aztec control 200", "", [](K& b) { return aztec(b, std::nullopt, 200); }, "",
       "The errorControlAndSymbolSize value invalidate."},
      {"aztec control 233", "", [](K& b) { return aztec(b, std::nullopt, 233); }, "",
       "The errorControlAndSymbolSize value invalidate."},
      {"aztec control 299", "", [](K& b) { return aztec(b, std::nullopt, 299); }, "",
       "The errorControlAndSymbolSize value invalidate."},
      {"aztec control 104", "", [](K& b) { return aztec(b, std::nullopt, 104); }, "B21,2,A,3,1,104,0,1,0,1,'AZ'\r\n",
       nullptr},
      {"aztec size 11", "", [](K& b) { return aztec(b, std::nullopt, 0, 11); }, "",
       "The size value range is from 1 to 10."},
      {"aztec symbols 27", "", [](K& b) { return aztec(b, std::nullopt, 0, 1, 27); }, "",
       "The numbreOfSymbols value range is from 1 to 26."},
      {"aztec id with LF", "", [](K& b) { return aztec(b, u"a\nb"); }, "", "optionalID must not hold CR or LF."},
      // Code 49
      {"code49 mode 7", "", [](K& b) { return b.addCode49WithData("C", 1, 2, 3, 4, 5, 2, 7, 1); },
       "B21,2,F,3,4,5,2,7,1,'C'\r\n", nullptr},
      {"code49 mode 6", "", [](K& b) { return b.addCode49WithData("C", 1, 2, 3, 4, 5, 2, 6, 1); }, "",
       "Invalid startingMode value."},
      {"code49 hri 3", "", [](K& b) { return b.addCode49WithData("C", 1, 2, 3, 4, 5, 3, 0, 1); }, "",
       "Invalid hri value."},
      // Codablock
      {"codablock A", "", [](K& b) { return codablock(b, 0, 18, 62); }, "B21,2,C,3,4,5,1,62,A,18,0,'CB'\r\n", nullptr},
      {"codablock F", "", [](K& b) { return codablock(b, 2, 4); }, "B21,2,C,3,4,5,1,2,F,4,0,'CB'\r\n", nullptr},
      {"codablock columns 63", "", [](K& b) { return codablock(b, 0, 1, 63); }, "",
       "The dataColumns value range is from 2 to 62."},
      {"codablock A rows 19", "", [](K& b) { return codablock(b, 0, 19); }, "",
       "The numberOfRows value range is from 1 to 18."},
      {"codablock E rows 5", "", [](K& b) { return codablock(b, 1, 5); }, "",
       "The numberOfRows value range is from 2 to 4."},
      {"codablock mode 3 after the data", "", [](K& b) { return codablock(b, 3, 99); }, "", "Invalid mode value."},
      {"codablock mode 3, data first", "", [](K& b) { return codablock(b, 3, 99, 2, "\xC3\xA9"); }, "",
       "data encoding fail."},
      // MicroPDF417
      {"micro", "", [](K& b) { return b.addMicroPDF417WithData("m", 1, 2, 8, 99, 33, 0); }, "B21,2,B,8,99,33,0,'m'\r\n",
       nullptr},
      {"micro module 9", "", [](K& b) { return b.addMicroPDF417WithData("m", 1, 2, 9, 1, 0, 0); }, "",
       "The moduleWidth value range is from 2 to 8."},
      {"micro height 0", "", [](K& b) { return b.addMicroPDF417WithData("m", 1, 2, 2, 0, 0, 0); }, "",
       "The barHeight value range is from 1 to 99."},
      {"micro mode 34", "", [](K& b) { return b.addMicroPDF417WithData("m", 1, 2, 2, 1, 34, 0); }, "",
       "The mode value range is from 0 to 33."},
      // B3
      {"intelligent mail rotation before hri", "",
       [](K& b) { return b.addInteligentMailBarcodeWithData("0123", 1, 2, true, 2); }, "B31,2,I,2,1,'0123'\r\n",
       nullptr},
      {"intelligent mail empty", "", [](K& b) { return b.addInteligentMailBarcodeWithData("", 1, 2, true, 2); }, "",
       "Please Input data."},
      {"msi", "", [](K& b) { return b.addMsiBarcodeWithData("9", 1, 2, 3, 4, 5, true, 3, 2, 1); },
       "B31,2,M,3,4,5,3,1,1,2,'9'\r\n", nullptr},
      {"msi check digit 4", "", [](K& b) { return b.addMsiBarcodeWithData("9", 1, 2, 3, 4, 5, true, 4, 2, 1); }, "",
       "Invalid checkDigit value."},
      {"msi hri 3", "", [](K& b) { return b.addMsiBarcodeWithData("9", 1, 2, 3, 4, 5, true, 1, 3, 1); }, "",
       "Invalid hri value."},
      {"plessey", "", [](K& b) { return b.addPlesseyBarcodeWithData("9", 1, 2, 3, 4, 5, false, 2, 3); },
       "B31,2,P,3,4,5,0,3,2,'9'\r\n", nullptr},
      {"plessey rotation 4", "", [](K& b) { return b.addPlesseyBarcodeWithData("9", 1, 2, 3, 4, 5, false, 2, 4); }, "",
       "Invalid rotation value."},
      {"tlc39", "", [](K& b) { return b.addTLC39BarcodeWithData("T", 1, 2, 3, 4, 5, 255, 10, 0); },
       "B31,2,T,3,4,5,255,10,0,'T'\r\n", nullptr},
      {"tlc39 height 256", "", [](K& b) { return b.addTLC39BarcodeWithData("T", 1, 2, 3, 4, 5, 256, 10, 0); }, "",
       "The microPDF417Height value range is from 1 to 255."},
      {"tlc39 narrow 11", "", [](K& b) { return b.addTLC39BarcodeWithData("T", 1, 2, 3, 4, 5, 1, 11, 0); }, "",
       "The microPDF417NarrowBarWidth value range is from 1 to 10."},
      {"rss type 5 width 22", "", [](K& b) { return rss(b, 5, 22); }, "B31,2,R,5,1,2,33,22,0,'0123'\r\n", nullptr},
      {"rss type 5 width 23", "", [](K& b) { return rss(b, 5, 23); }, "",
       "The segmentWidth value range is from 0 to 22 and even Number Only."},
      {"rss type 5 width 3", "", [](K& b) { return rss(b, 5, 3); }, "",
       "The segmentWidth value range is from 0 to 22 and even Number Only."},
      {"rss type 4 width 23", "", [](K& b) { return rss(b, 4, 23); }, "B31,2,R,4,1,2,33,23,0,'0123'\r\n", nullptr},
      {"rss type 12", "", [](K& b) { return rss(b, 12, 0); }, "", "Invalid barcodeType value."},
      {"rss magnification 11", "", [](K& b) { return rss(b, 0, 0, 11); }, "",
       "The magnification value range is from 1 to 10."},
      {"rss separator 3", "", [](K& b) { return rss(b, 0, 0, 1, 3); }, "",
       "The separatorHeight value range is from 1 to 2."},
  });
}

}  // namespace
}  // namespace tarn::testing
