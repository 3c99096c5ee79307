// Label builder: linear barcodes (B1) and the two-dimensional, stacked and
// postal symbols (B2, B3). The printer computes check digits and layout; the
// builder checks the arguments and writes the line.
#include <unicode/utf8.h>

#include "KvlCommandKLAN.h"
#include "KvlTextUtil.h"
#include "internal/LabelText.h"

namespace tarn {

namespace {

using label::format;

constexpr char kNoData[] = "Please Input data.";
constexpr char kEncodingFail[] = "data encoding fail.";
constexpr char kInvalidRotation[] = "Invalid rotation value.";
constexpr char kDataBreaksLine[] = "data must not hold CR or LF.";

// The loop has no increment because U8_NEXT moves i past the bytes it reads. Empty text counts as
// valid.
bool isUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative code point for an ill-formed sequence. The bytes C3 A9 are read in
    // one step as U+00E9, while a C3 at the very end gives a negative value and the whole text is
    // refused.
    if (c < 0) return false;
  }
  return true;
}

// Puts the length of the data in the log line, not the data, so barcode contents stay out of the
// log.
std::string dataParam(const std::string& data, const std::string& rest) {
  return "data length " + std::to_string(data.size()) + ", " + rest;
}

}  // namespace

// Short form with a quiet zone of 0. The overload it calls logs the arguments, so this entry
// leaves them blank.
bool KvlCommandKLAN::addBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                                        int64_t wideBarWidth, int64_t height, uint8_t type, uint8_t rotation,
                                        uint8_t hri) {
  logCall("addBarcodeWithData:", "");
  return addBarcodeWithData(data, posX, posY, narrowBarWidth, wideBarWidth, height, type, rotation, hri, 0);
}

bool KvlCommandKLAN::addBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                                        int64_t wideBarWidth, int64_t height, uint8_t type, uint8_t rotation,
                                        uint8_t hri, int64_t quietZoneWidth) {
  logCall("addBarcodeWithData:quietZoneWidth:",
          dataParam(data, format("%ld, %ld, %ld, %ld, %ld, %d, %d, %d, %ld", posX, posY, narrowBarWidth, wideBarWidth,
                                 height, type, rotation, hri, quietZoneWidth)));
  // The type is unsigned, so one upper bound is enough: 0 to 16 pass. The number goes to the
  // printer as it is, and the data is not checked against the symbology's own rules.
  if (type > 16) return setResult(false, "Invalid type value.");
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (hri > 8) return setResult(false, "Invalid hri value.");
  if (quietZoneWidth < 0 || quietZoneWidth > 20) {
    return setResult(false, "The quietZoneWidth value range is from 0 to 20.");
  }
  // The whole line goes out as ASCII: data that is not ASCII cannot be sent.
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  // Tested last among the checks: a line break in the data would close the command line before its
  // end quote.
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // The type moves ahead of the bar widths here, although the parameters name it after the height.
  // No comma separates B1 from the x position, so x 100 starts the line with B1100. Type 1 at
  // 100,200 with bars 2 and 6, height 80, rotation 0, hri 1 and quiet zone 0 gives
  // B1100,200,1,2,6,80,0,1,0,' before the data.
  appendQuoted(format("B1%ld,%ld,%d,%ld,%ld,%ld,%d,%d,%ld,'", posX, posY, type, narrowBarWidth, wideBarWidth, height,
                      rotation, hri, quietZoneWidth),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

// Shows the pattern the other symbol methods follow: log, refuse empty data, test the arguments,
// then append one line. setResult(true) comes after the append, so a success result means the line
// is in the buffer.
bool KvlCommandKLAN::addMaxiCodeWithData(const std::string& data, int64_t posX, int64_t posY, uint8_t mode) {
  logCall("addMaxiCodeWithData:", dataParam(data, format("%ld, %ld, %d", posX, posY, mode)));
  if (data.empty()) return setResult(false, kNoData);
  if (!label::isAscii(data)) return setResult(false, "data encoded fail.");
  // Accepts 0, 2, 3 and 4; mode 1 is the gap in the range.
  if (mode == 1 || mode > 4) return setResult(false, "Invalid mode value.");
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // The letter after the position selects the symbol within the B2 family, here M. Mode 2 at 10,20
  // gives B210,20,M,2,' before the data.
  appendQuoted(format("B2%ld,%ld,M,%d,'", posX, posY, mode), label::bytesOf(data));
  return setResult(true, std::nullopt);
}

// The first failing test decides the message, so the order of the checks is visible to callers: a
// row count of 2 is reported even when the data is also not ASCII.
bool KvlCommandKLAN::addPDF417WithData(const std::string& data, int64_t posX, int64_t posY, int64_t maximumRowCount,
                                       int64_t maximumColumnCount, int64_t moduleWidth, int64_t barHeight, bool hri,
                                       uint8_t eccLevel, uint8_t compressMethod, uint8_t barcodeOriginPoint,
                                       uint8_t rotation) {
  logCall("addPDF417WithData:",
          dataParam(data, format("%ld, %ld, %ld, %ld, %ld, %ld, %s, %d, %d, %d, %d", posX, posY, maximumRowCount,
                                 maximumColumnCount, moduleWidth, barHeight, label::yn(hri), eccLevel, compressMethod,
                                 barcodeOriginPoint, rotation)));
  if (data.empty()) return setResult(false, kNoData);
  // The 64-bit arguments are signed, so both ends need a test; the unsigned 8-bit ones further
  // down need an upper bound alone.
  if (maximumRowCount < 3 || maximumRowCount > 90) {
    return setResult(false, "The maximumRowCount value range is from 3 to 90.");
  }
  if (maximumColumnCount < 1 || maximumColumnCount > 30) {
    return setResult(false, "The maximumColumnCount value range is from 1 to 30.");
  }
  if (moduleWidth < 2 || moduleWidth > 9) {
    return setResult(false, "The moduleWidth value range is from 2 to 9.");
  }
  if (barHeight < 4 || barHeight > 99) {
    return setResult(false, "The barHeight value range is from 4 to 99.");
  }
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  if (eccLevel > 8) return setResult(false, "Invalid eccLevel value.");
  if (compressMethod > 2) return setResult(false, "Invalid compressMethod value.");
  if (barcodeOriginPoint > 1) return setResult(false, "Invalid barcodeOriginPoint value.");
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // The option digits come before the module width and bar height, unlike in the parameter list.
  // At 10,20 with 30 rows, 5 columns, eccLevel 3, compressMethod 0, no hri, origin 1, module width
  // 2, bar height 8 and rotation 0, the line starts B210,20,P,30,5,3,0,0,1,2,8,0,'.
  appendQuoted(format("B2%ld,%ld,P,%ld,%ld,%d,%d,%d,%d,%ld,%ld,%d,'", posX, posY, maximumRowCount, maximumColumnCount,
                      eccLevel, compressMethod, hri ? 1 : 0, barcodeOriginPoint, moduleWidth, barHeight, rotation),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

// Takes UTF-8 where the other symbol methods insist on ASCII. The bytes go out as given: neither
// codePage_ nor the embedding level plays a part.
bool KvlCommandKLAN::addQRCodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t size,
                                       uint8_t qrModel, char eccLevel, uint8_t rotation) {
  logCall("addQRCodeWithData:",
          dataParam(data, format("%ld, %ld, %ld, %d, %c, %d", posX, posY, size, qrModel, eccLevel, rotation)));
  if (data.empty()) return setResult(false, kNoData);
  if (size < 1 || size > 9) return setResult(false, "The size value range is from 1 to 9.");
  if (!isUtf8(data)) return setResult(false, kEncodingFail);
  if (qrModel != 1 && qrModel != 2) return setResult(false, "Invalid qrModel value.");
  // Upper case is required: 'l' is refused, not converted.
  if (eccLevel != 'L' && eccLevel != 'M' && eccLevel != 'Q' && eccLevel != 'H') {
    return setResult(false, "Invalid eccLevel value.");
  }
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // Size is the first setting in the parameters but the third in the line, after model and
  // eccLevel. Model 2, level M, size 4 and rotation 0 at 10,20 give B210,20,Q,2,M,4,0,'.
  appendQuoted(format("B2%ld,%ld,Q,%d,%c,%ld,%d,'", posX, posY, qrModel, eccLevel, size, rotation),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addDataMatrixWithData(const std::string& data, int64_t posX, int64_t posY, int64_t size,
                                           bool reversePrint, uint8_t rotation) {
  logCall("addDataMatrixWithData:",
          dataParam(data, format("%ld, %ld, %ld, %s, %d", posX, posY, size, label::yn(reversePrint), rotation)));
  if (data.empty()) return setResult(false, kNoData);
  if (size < 1 || size > 4) return setResult(false, "The size value range is from 1 to 4.");
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // The reverse flag travels as a letter, R or N, not as the 1 or 0 used for flags in most other
  // symbol lines. Size 2 at 10,20 without reversal or rotation gives B210,20,D,2,N,0,'.
  appendQuoted(format("B2%ld,%ld,D,%ld,%c,%d,'", posX, posY, size, reversePrint ? 'R' : 'N', rotation),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

// The one symbol with a second piece of caller text. The data must be ASCII and goes between the
// quotes; the ID is encoded with the builder's code page and sits unquoted among the settings, so
// it has its own length and line-break tests.
bool KvlCommandKLAN::addAztecWithData(const std::string& data, const std::optional<std::u16string>& optionalID,
                                      int64_t posX, int64_t posY, int64_t size, int64_t errorControlAndSymbolSize,
                                      int64_t numberOfSymbols, bool isExtendedChannel, bool enableMenuSymbol,
                                      uint8_t rotation) {
  logCall("addAztecWithData:",
          dataParam(data, format("optionalID %s, %ld, %ld, %ld, %ld, %ld, %s, %s, %d", optionalID ? "given" : "none",
                                 posX, posY, size, errorControlAndSymbolSize, numberOfSymbols,
                                 label::yn(isExtendedChannel), label::yn(enableMenuSymbol), rotation)));
  if (data.empty()) return setResult(false, kNoData);
  if (size < 1 || size > 10) return setResult(false, "The size value range is from 1 to 10.");
  const int64_t e = errorControlAndSymbolSize;
  // One number carries several kinds of setting, so the valid values form separate bands: 0 to 99,
  // 101 to 104, 201 to 232, and 300 alone. Values between the bands, such as 100, 150 or 250, are
  // refused.
  const bool controlOk = (e >= 0 && e <= 99) || (e >= 101 && e <= 104) || (e >= 201 && e <= 232) || e == 300;
  if (!controlOk) return setResult(false, "The errorControlAndSymbolSize value invalidate.");
  if (numberOfSymbols < 1 || numberOfSymbols > 26) {
    return setResult(false, "The numbreOfSymbols value range is from 1 to 26.");
  }
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  // Stays without a value when no ID is given and also when the encoding yields none; in both
  // cases the ID field of the line becomes 0.
  KvlEncodedText id;
  if (optionalID) id = KvlTextUtil::encodeWithText(*optionalID, codePage_, embeddingLevel_);
  // The limit counts encoded bytes, not characters. Twelve two-byte characters make 24 and pass;
  // thirteen make 26 and are refused.
  if (id && id->size() >= 25) return setResult(false, "encodedOptionalID maximum length 24");
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  if (id && label::breaksLine(std::span<const uint8_t>(*id))) {
    return setResult(false, "optionalID must not hold CR or LF.");
  }
  // The head is built in pieces because the ID field varies in length. Size 4, no extended
  // channel, control value 23, no menu symbol, one symbol and rotation 0 at 10,20 give
  // B210,20,A,4,0,23,0,1,0,0,' without an ID, and B210,20,A,4,0,23,0,1,AB,0,' with the ID AB.
  std::string head = format("B2%ld,%ld,A,%ld,%d,%ld,%d,%ld,", posX, posY, size, isExtendedChannel ? 1 : 0,
                            errorControlAndSymbolSize, enableMenuSymbol ? 1 : 0, numberOfSymbols);
  if (id) {
    // The encoded ID is added byte by byte with its own length, so it never passes through the
    // format string.
    head.append(id->begin(), id->end());
    head += ',';
  } else {
    head += "0,";
  }
  // Brings the rotation and the opening quote that appendQuoted relies on; nothing may be added to
  // the head after this.
  head += format("%d,'", rotation);
  appendQuoted(head, label::bytesOf(data));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addCode49WithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                                       int64_t wideBarWidth, int64_t barHeight, uint8_t hri, uint8_t startingMode,
                                       uint8_t rotation) {
  logCall("addCode49WithData:",
          dataParam(data, format("%ld, %ld, %ld, %ld, %ld, %d, %d, %d", posX, posY, narrowBarWidth, wideBarWidth,
                                 barHeight, hri, startingMode, rotation)));
  if (data.empty()) return setResult(false, kNoData);
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  if (hri > 2) return setResult(false, "Invalid hri value.");
  // Accepts 0 to 5 and 7; 6 is left out of the range.
  if (startingMode == 6 || startingMode > 7) return setResult(false, "Invalid startingMode value.");
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // The three bar dimensions go out as given, without a range test here. Bars 2 and 4, height 20,
  // hri 1, startingMode 7 and rotation 0 at 10,20 give B210,20,F,2,4,20,1,7,0,'.
  appendQuoted(format("B2%ld,%ld,F,%ld,%ld,%ld,%d,%d,%d,'", posX, posY, narrowBarWidth, wideBarWidth, barHeight, hri,
                      startingMode, rotation),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

// The mode picks both the letter sent to the printer and the permitted number of rows, so the two
// are settled in one branch. This symbol has no rotation argument.
bool KvlCommandKLAN::addCodablockWithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                                          int64_t wideBarWidth, int64_t barHeight, int64_t dataColumns,
                                          int64_t numberOfRows, bool enableSecurityLevel, int64_t mode) {
  logCall("addCodablockWithData:",
          dataParam(data, format("%ld, %ld, %ld, %ld, %ld, %ld, %ld, %s, %ld", posX, posY, narrowBarWidth, wideBarWidth,
                                 barHeight, dataColumns, numberOfRows, label::yn(enableSecurityLevel), mode)));
  if (data.empty()) return setResult(false, kNoData);
  if (dataColumns < 2 || dataColumns > 62) {
    return setResult(false, "The dataColumns value range is from 2 to 62.");
  }
  // Zero marks a mode that matched no branch. It is tested after the ASCII check, so mode 3 with
  // non-ASCII data reports the encoding message, and the row count is not examined for such a
  // mode.
  char letter = 0;
  if (mode == 0) {
    letter = 'A';
    if (numberOfRows < 1 || numberOfRows > 18) {
      return setResult(false, "The numberOfRows value range is from 1 to 18.");
    }
  } else if (mode == 1 || mode == 2) {
    // Modes 1 and 2 share the range of 2 to 4 rows and differ in the letter alone. With 5 rows,
    // mode 0 passes while modes 1 and 2 are refused.
    letter = mode == 1 ? 'E' : 'F';
    if (numberOfRows < 2 || numberOfRows > 4) {
      return setResult(false, "The numberOfRows value range is from 2 to 4.");
    }
  }
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  if (letter == 0) return setResult(false, "Invalid mode value.");
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // The security flag goes before the columns, and the 0 ahead of the quote is a constant, not an
  // argument. Bars 2 and 6, height 30, security on, 40 columns, mode 2 and 4 rows at 10,20 give
  // B210,20,C,2,6,30,1,40,F,4,0,'.
  appendQuoted(format("B2%ld,%ld,C,%ld,%ld,%ld,%d,%ld,%c,%ld,0,'", posX, posY, narrowBarWidth, wideBarWidth, barHeight,
                      enableSecurityLevel ? 1 : 0, dataColumns, letter, numberOfRows),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addMicroPDF417WithData(const std::string& data, int64_t posX, int64_t posY, int64_t moduleWidth,
                                            int64_t barHeight, int64_t mode, uint8_t rotation) {
  logCall("addMicroPDF417WithData:",
          dataParam(data, format("%ld, %ld, %ld, %ld, %ld, %d", posX, posY, moduleWidth, barHeight, mode, rotation)));
  if (data.empty()) return setResult(false, kNoData);
  // Narrower than addPDF417WithData at the top (8, not 9), while the bar height below may go down
  // to 1 instead of 4. The two methods cannot share their limits.
  if (moduleWidth < 2 || moduleWidth > 8) {
    return setResult(false, "The moduleWidth value range is from 2 to 8.");
  }
  if (barHeight < 1 || barHeight > 99) {
    return setResult(false, "The barHeight value range is from 1 to 99.");
  }
  if (mode < 0 || mode > 33) return setResult(false, "The mode value range is from 0 to 33.");
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // Fields follow the order of the parameters. Module width 3, height 10, mode 5 and rotation 0 at
  // 10,20 give B210,20,B,3,10,5,0,'.
  appendQuoted(format("B2%ld,%ld,B,%ld,%ld,%ld,%d,'", posX, posY, moduleWidth, barHeight, mode, rotation),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

// Checks that the data is ASCII but not that its length or digits suit the symbol.
bool KvlCommandKLAN::addInteligentMailBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, bool hri,
                                                      uint8_t rotation) {
  logCall("addInteligentMailBarcodeWithData:",
          dataParam(data, format("%ld, %ld, %s, %d", posX, posY, label::yn(hri), rotation)));
  if (data.empty()) return setResult(false, kNoData);
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // Rotation comes before hri in the line, the reverse of the parameters. Both are small numbers,
  // so a swap would still look like a valid line. Rotation 0 with hri on at 10,20 gives
  // B310,20,I,0,1,'.
  appendQuoted(format("B3%ld,%ld,I,%d,%d,'", posX, posY, rotation, hri ? 1 : 0), label::bytesOf(data));
  return setResult(true, std::nullopt);
}

// checkDigit and printCheckDigit are separate settings: the first is a number from 0 to 3, the
// second a plain flag, and both are sent whatever the other holds.
bool KvlCommandKLAN::addMsiBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t narrowBarWidth,
                                           int64_t wideBarWidth, int64_t barHeight, bool printCheckDigit,
                                           uint8_t checkDigit, uint8_t hri, uint8_t rotation) {
  logCall("addMsiBarcodeWithData:",
          dataParam(data, format("%ld, %ld, %ld, %ld, %ld, %s, %d, %d, %d", posX, posY, narrowBarWidth, wideBarWidth,
                                 barHeight, label::yn(printCheckDigit), checkDigit, hri, rotation)));
  if (data.empty()) return setResult(false, kNoData);
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  if (checkDigit > 3) return setResult(false, "Invalid checkDigit value.");
  if (hri > 2) return setResult(false, "Invalid hri value.");
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // The last four fields are checkDigit, printCheckDigit, rotation, hri, so both pairs are swapped
  // against the parameter list. Bars 2 and 5, height 50, checkDigit 1, not printed, rotation 0 and
  // hri 2 at 10,20 give B310,20,M,2,5,50,1,0,0,2,'.
  appendQuoted(format("B3%ld,%ld,M,%ld,%ld,%ld,%d,%d,%d,%d,'", posX, posY, narrowBarWidth, wideBarWidth, barHeight,
                      checkDigit, printCheckDigit ? 1 : 0, rotation, hri),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addPlesseyBarcodeWithData(const std::string& data, int64_t posX, int64_t posY,
                                               int64_t narrowBarWidth, int64_t wideBarWidth, int64_t barHeight,
                                               bool printCheckDigit, uint8_t hri, uint8_t rotation) {
  logCall("addPlesseyBarcodeWithData:",
          dataParam(data, format("%ld, %ld, %ld, %ld, %ld, %s, %d, %d", posX, posY, narrowBarWidth, wideBarWidth,
                                 barHeight, label::yn(printCheckDigit), hri, rotation)));
  if (data.empty()) return setResult(false, kNoData);
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  if (hri > 2) return setResult(false, "Invalid hri value.");
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // The same layout as the MSI line without the checkDigit field, so the two formats are not
  // interchangeable. Bars 2 and 5, height 50, check digit printed, rotation 0 and hri 2 give
  // B310,20,P,2,5,50,1,0,2,'.
  appendQuoted(format("B3%ld,%ld,P,%ld,%ld,%ld,%d,%d,%d,'", posX, posY, narrowBarWidth, wideBarWidth, barHeight,
                      printCheckDigit ? 1 : 0, rotation, hri),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

// Carries two sets of dimensions: the linear part's bars and height go out as given, while the two
// microPDF417 values are held to their ranges.
bool KvlCommandKLAN::addTLC39BarcodeWithData(const std::string& data, int64_t posX, int64_t posY,
                                             int64_t narrowBarWidth, int64_t wideBarWidth, int64_t barHeight,
                                             int64_t microPDF417Height, int64_t microPDF417NarrowBarWidth,
                                             uint8_t rotation) {
  logCall("addTLC39BarcodeWithData:",
          dataParam(data, format("%ld, %ld, %ld, %ld, %ld, %ld, %ld, %d", posX, posY, narrowBarWidth, wideBarWidth,
                                 barHeight, microPDF417Height, microPDF417NarrowBarWidth, rotation)));
  if (data.empty()) return setResult(false, kNoData);
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  if (microPDF417Height < 1 || microPDF417Height > 255) {
    return setResult(false, "The microPDF417Height value range is from 1 to 255.");
  }
  if (microPDF417NarrowBarWidth < 1 || microPDF417NarrowBarWidth > 10) {
    return setResult(false, "The microPDF417NarrowBarWidth value range is from 1 to 10.");
  }
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // Both height fields precede the microPDF417 bar width. Bars 2 and 4, height 40, then 4 and 2
  // for the microPDF417 part and rotation 0 at 10,20 give B310,20,T,2,4,40,4,2,0,'.
  appendQuoted(format("B3%ld,%ld,T,%ld,%ld,%ld,%ld,%ld,%d,'", posX, posY, narrowBarWidth, wideBarWidth, barHeight,
                      microPDF417Height, microPDF417NarrowBarWidth, rotation),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addRssBarcodeWithData(const std::string& data, int64_t posX, int64_t posY, int64_t magnification,
                                           int64_t separatorHeight, int64_t barHeight, int64_t segmentWidth,
                                           uint8_t barcodeType, uint8_t rotation) {
  logCall("addRssBarcodeWithData:",
          dataParam(data, format("%ld, %ld, %ld, %ld, %ld, %ld, %d, %d", posX, posY, magnification, separatorHeight,
                                 barHeight, segmentWidth, barcodeType, rotation)));
  if (data.empty()) return setResult(false, kNoData);
  if (!label::isAscii(data)) return setResult(false, kEncodingFail);
  if (magnification < 1 || magnification > 10) {
    return setResult(false, "The magnification value range is from 1 to 10.");
  }
  if (separatorHeight < 1 || separatorHeight > 2) {
    return setResult(false, "The separatorHeight value range is from 1 to 2.");
  }
  if (barcodeType > 11) return setResult(false, "Invalid barcodeType value.");
  // The segment width is tested for type 5 alone, where it must be even and from 0 to 22: 22
  // passes, 7 is refused. For the other types the value is still written to the line, but as
  // given.
  if (barcodeType == 5 && (segmentWidth < 0 || segmentWidth > 22 || segmentWidth % 2 != 0)) {
    return setResult(false, "The segmentWidth value range is from 0 to 22 and even Number Only.");
  }
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (label::breaksLine(data)) return setResult(false, kDataBreaksLine);
  // The type leads the settings although it is nearly last among the parameters. Type 5,
  // magnification 2, separator 1, height 30, segment width 22 and rotation 0 at 10,20 give
  // B310,20,R,5,2,1,30,22,0,'.
  appendQuoted(format("B3%ld,%ld,R,%d,%ld,%ld,%ld,%ld,%d,'", posX, posY, barcodeType, magnification, separatorHeight,
                      barHeight, segmentWidth, rotation),
               label::bytesOf(data));
  return setResult(true, std::nullopt);
}

}  // namespace tarn
