// Texts, barcodes, blocks, circles and RFID lines of the builder.
#include <initializer_list>

#include "LineText.h"
#include "tarn/labelprinter/CLabelPrinterImpl.h"

using namespace tarn::labelprinter;

namespace {

// Null entries pass, because hasLineBreak treats a null text as having no break.
bool anyLineBreak(std::initializer_list<const char16_t*> texts) {
  for (const char16_t* t : texts) {
    if (hasLineBreak(t)) return true;
  }
  return false;
}

// Any non-zero flag counts as set, so 1 and -1 give the same letter.
const char16_t* flagLetter(int32_t flag, const char16_t* set, const char16_t* clear) { return flag != 0 ? set : clear; }

// Gives %c the int it expects, holding the same low byte that isLineSafeLetter checked. Passing
// the full value could print a character that was not checked.
int letterArg(int32_t value) { return static_cast<int>(lowByte(value)); }

}  // namespace

// The page changes only once the line is in the buffer, so a failed text leaves the old one. After
// a text in font 'J' the page is 932; a following font 'A' has no entry and keeps 932, while 'U'
// sets 0.
int32_t CLabelPrinterImpl::addText(const XStringW& line, int32_t font) {
  // The font's page stays in force for every later line.
  const int32_t page = codepageForFont(font);
  const int32_t rc = addLine(line, page);
  if (rc == TARN_RESULT_SUCCESS) conversionCodepage = page;
  return rc;
}

// Text "Hi" at 10,20 in font 'a', width and height 1, no spacing, rotation or flags, and alignment
// 1 gives T10,20,a,1,1,0,0,N,N,L,'Hi'.
int32_t CLabelPrinterImpl::drawTextDeviceFont(const char16_t* data, int32_t x, int32_t y, int32_t font, int32_t width,
                                              int32_t height, int32_t rightSpace, int32_t rotation, int32_t reverse,
                                              int32_t bold, int32_t rightToLeft, int32_t alignment) {
  if (hasLineBreak(data) || !isLineSafeLetter(font)) return TARN_RESULT_INVALID_ARGUMENT;
  // Right-to-left text is sent as "R" and alignment is not looked at. Otherwise 1 means "L", 0
  // means "F" and any other value is refused.
  const char16_t* align = u"R";
  if (rightToLeft == 0) {
    if (alignment == 1) {
      align = u"L";
    } else if (alignment == 0) {
      align = u"F";
    } else {
      return TARN_RESULT_INVALID_ARGUMENT;
    }
  }
  XStringW line;
  line.Format(u"T%d,%d,%c,%d,%d,%d,%d,%s,%s,%s,'%s'\r\n", x, y, letterArg(font), width, height, rightSpace, rotation,
              flagLetter(reverse, u"R", u"N"), flagLetter(bold, u"B", u"N"), align, data);
  // Goes through addText rather than addLine, because the font letter decides the code page of the
  // line.
  return addText(line, font);
}

// Its alignment numbers differ from those of drawTextDeviceFont: here 0 is "L", 1 is "R" and 2 is
// "C". rightToLeft does not override them but has its own field near the end of the line.
int32_t CLabelPrinterImpl::drawTextVectorFont(const char16_t* data, int32_t x, int32_t y, int32_t font, int32_t width,
                                              int32_t height, int32_t rightSpace, int32_t rotation, int32_t reverse,
                                              int32_t bold, int32_t italic, int32_t rightToLeft, int32_t alignment) {
  if (hasLineBreak(data) || !isLineSafeLetter(font)) return TARN_RESULT_INVALID_ARGUMENT;
  const char16_t* align = nullptr;
  switch (alignment) {
    case 0: align = u"L"; break;
    case 1: align = u"R"; break;
    case 2: align = u"C"; break;
    // Leaving here means align is non-null whenever the Format call below is reached.
    default: return TARN_RESULT_INVALID_ARGUMENT;
  }
  XStringW line;
  // Bold comes before reverse here, the other way round from the device-font line, and rotation
  // follows the three style letters. Swapping arguments would still compile, as neighbours share a
  // type.
  line.Format(u"V%d,%d,%c,%d,%d,%d,%s,%s,%s,%d,%s,%s,'%s'\r\n", x, y, letterArg(font), width, height, rightSpace,
              flagLetter(bold, u"B", u"N"), flagLetter(reverse, u"R", u"N"), flagLetter(italic, u"I", u"N"), rotation,
              align, flagLetter(rightToLeft, u"1", u"0"), data);
  return addText(line, font);
}

// The caller's numbers go out as given, without range checks; only the data is tested, since a CR
// or LF in it would end the command early.
int32_t CLabelPrinterImpl::drawBarcode1D(const char16_t* data, int32_t x, int32_t y, int32_t type, int32_t narrow,
                                         int32_t wide, int32_t height, int32_t hri, int32_t quietZone,
                                         int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  // x follows the command name with no separator, so x 10 and y 20 start the line as "B110,20".
  // Rotation is sent before hri and quietZone, although it is the last parameter.
  line.Format(u"B1%d,%d,%d,%d,%d,%d,%d,%d,%d,'%s'\r\n", x, y, type, narrow, wide, height, rotation, hri, quietZone,
              data);
  return addLine(line);
}

// B2 and B3 each serve several barcode types, told apart by the letter after the coordinates.
// Prefix and letter count together: "M" is MaxiCode under B2 but MSI under B3, and "P" is PDF417
// under B2 but Plessey under B3.
int32_t CLabelPrinterImpl::drawBarcodeMaxiCode(const char16_t* data, int32_t x, int32_t y, int32_t mode) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  line.Format(u"B2%d,%d,M,%d,'%s'\r\n", x, y, mode, data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodePDF417(const char16_t* data, int32_t x, int32_t y, int32_t maxRows,
                                             int32_t maxColumns, int32_t errorCorrection, int32_t compression,
                                             int32_t hri, int32_t origin, int32_t moduleWidth, int32_t barHeight,
                                             int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  // The nine numbers after "P" follow the parameter order, from maxRows to rotation.
  line.Format(u"B2%d,%d,P,%d,%d,%d,%d,%d,%d,%d,%d,%d,'%s'\r\n", x, y, maxRows, maxColumns, errorCorrection, compression,
              hri, origin, moduleWidth, barHeight, rotation, data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodeQRCode(const char16_t* data, int32_t x, int32_t y, int32_t size, int32_t model,
                                             int32_t errorCorrection, int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  // Model and error correction go before size, unlike in the parameter list: size 4, model 2,
  // error correction 1 and rotation 0 at 10,20 give "B210,20,Q,2,1,4,0" ahead of the data.
  line.Format(u"B2%d,%d,Q,%d,%d,%d,%d,'%s'\r\n", x, y, model, errorCorrection, size, rotation, data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodeDataMatrix(const char16_t* data, int32_t x, int32_t y, int32_t size,
                                                 int32_t reverse, int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  // reverse is sent as the letter "R" or "N", not as a number.
  line.Format(u"B2%d,%d,D,%d,%s,%d,'%s'\r\n", x, y, size, flagLetter(reverse, u"R", u"N"), rotation, data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodeAztec(const char16_t* data, int32_t x, int32_t y, int32_t size,
                                            int32_t extendedChannel, int32_t errorCorrection, int32_t menuSymbol,
                                            int32_t symbolCount, const char16_t* optionalId, int32_t rotation) {
  // Both caller texts end up in the line, so both are checked for breaks.
  if (anyLineBreak({data, optionalId})) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  // optionalId stands without quotes between symbolCount and rotation, while the data closes the
  // line in quotes.
  line.Format(u"B2%d,%d,A,%d,%d,%d,%d,%d,%s,%d,'%s'\r\n", x, y, size, extendedChannel, errorCorrection, menuSymbol,
              symbolCount, optionalId, rotation, data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodeCode49(const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide,
                                             int32_t height, int32_t hri, int32_t startingMode, int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  line.Format(u"B2%d,%d,F,%d,%d,%d,%d,%d,%d,'%s'\r\n", x, y, narrow, wide, height, hri, startingMode, rotation, data);
  return addLine(line);
}

// mode is a letter, not a number: its low byte is sent, so it gets the same NUL, CR and LF check
// as a font letter.
int32_t CLabelPrinterImpl::drawBarcodeCodaBlock(const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                                int32_t wide, int32_t height, int32_t securityLevel,
                                                int32_t dataColumns, int32_t mode, int32_t rows) {
  if (hasLineBreak(data) || !isLineSafeLetter(mode)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  // The field between rows and the data is fixed at 0; no parameter feeds it.
  line.Format(u"B2%d,%d,C,%d,%d,%d,%d,%d,%c,%d,0,'%s'\r\n", x, y, narrow, wide, height, securityLevel, dataColumns,
              letterArg(mode), rows, data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodeMicroPDF(const char16_t* data, int32_t x, int32_t y, int32_t moduleWidth,
                                               int32_t height, int32_t mode, int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  line.Format(u"B2%d,%d,B,%d,%d,%d,%d,'%s'\r\n", x, y, moduleWidth, height, mode, rotation, data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodeIMB(const char16_t* data, int32_t x, int32_t y, int32_t hri, int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  // Rotation goes before hri here, the reverse of the parameter order; the MSI and Plessey lines
  // do the same.
  line.Format(u"B3%d,%d,I,%d,%d,'%s'\r\n", x, y, rotation, hri, data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodeMSI(const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide,
                                          int32_t height, int32_t checkDigit, int32_t printCheckDigit, int32_t hri,
                                          int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  // checkDigit and printCheckDigit are separate fields; drawBarcodePlessey sends just the second.
  line.Format(u"B3%d,%d,M,%d,%d,%d,%d,%d,%d,%d,'%s'\r\n", x, y, narrow, wide, height, checkDigit, printCheckDigit,
              rotation, hri, data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodePlessey(const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide,
                                              int32_t height, int32_t printCheckDigit, int32_t hri, int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  line.Format(u"B3%d,%d,P,%d,%d,%d,%d,%d,%d,'%s'\r\n", x, y, narrow, wide, height, printCheckDigit, rotation, hri,
              data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodeTLC39(const char16_t* data, int32_t x, int32_t y, int32_t narrow, int32_t wide,
                                            int32_t height, int32_t microPdfHeight, int32_t microPdfNarrow,
                                            int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  // This line has no hri field; the two MicroPDF sizes come between height and rotation.
  line.Format(u"B3%d,%d,T,%d,%d,%d,%d,%d,%d,'%s'\r\n", x, y, narrow, wide, height, microPdfHeight, microPdfNarrow,
              rotation, data);
  return addLine(line);
}

int32_t CLabelPrinterImpl::drawBarcodeRSS(const char16_t* data, int32_t x, int32_t y, int32_t type,
                                          int32_t magnification, int32_t separatorHeight, int32_t height,
                                          int32_t segmentWidth, int32_t rotation) {
  if (hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  line.Format(u"B3%d,%d,R,%d,%d,%d,%d,%d,%d,'%s'\r\n", x, y, type, magnification, separatorHeight, height, segmentWidth,
              rotation, data);
  return addLine(line);
}

// For the corners 10,20 and 110,70, option "O" gives "BD10,20,110,70,O", while option "B" with
// thickness 3 gives "BD10,20,110,70,B,3". With "O", "E" and "D" the thickness is ignored.
int32_t CLabelPrinterImpl::drawBlock(int32_t startX, int32_t startY, int32_t endX, int32_t endY, const char16_t* option,
                                     int32_t thickness) {
  // The option must be exactly one character. The order of the tests matters: option[1] is read
  // only once option[0] is known not to be the terminator.
  if (option == nullptr || option[0] == 0 || option[1] != 0) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  switch (option[0]) {
    case u'O':
    case u'E':
    case u'D': line.Format(u"BD%d,%d,%d,%d,%s\r\n", startX, startY, endX, endY, option); break;
    case u'S':
    case u'B': line.Format(u"BD%d,%d,%d,%d,%s,%d\r\n", startX, startY, endX, endY, option, thickness); break;
    // Only the five letters above get through, so a CR or LF is refused here without a separate
    // check.
    default: return TARN_RESULT_INVALID_ARGUMENT;
  }
  return addLine(line);
}

// All arguments are numbers, so no text can break the line and the one error left is a failed
// conversion.
int32_t CLabelPrinterImpl::drawCircle(int32_t x, int32_t y, int32_t size, int32_t multiplier) {
  XStringW line;
  line.Format(u"CD%d,%d,%d,%d\r\n", x, y, size, multiplier);
  return addLine(line);
}

int32_t CLabelPrinterImpl::setupRFID(int32_t tagType, int32_t retries, int32_t retryLabels, int32_t power) {
  XStringW line;
  line.Format(u">RFS,%d,%d,%d,%d\r\n", tagType, retries, retryLabels, power);
  return addLine(line);
}

// fieldLengths is passed on as one quoted text; it is neither parsed nor compared with totalBits
// here.
int32_t CLabelPrinterImpl::setEPCDataStructure(int32_t totalBits, const char16_t* fieldLengths) {
  if (hasLineBreak(fieldLengths)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  line.Format(u">RFES,%d,'%s'\r\n", totalBits, fieldLengths);
  return addLine(line);
}

int32_t CLabelPrinterImpl::setRFIDPosition(int32_t position) {
  XStringW line;
  line.Format(u">RFTP,%d\r\n", position);
  return addLine(line);
}

int32_t CLabelPrinterImpl::calibrateRFID() { return addLine(XStringW(u">RFCP\r\n")); }

int32_t CLabelPrinterImpl::writeRFID(int32_t dataType, int32_t startBlock, int32_t length, const char16_t* data) {
  // A type without a letter is refused like every other unsupported selector.
  if (dataType < 0 || dataType > 3 || hasLineBreak(data)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  // Unlike the other commands, this one is sent with a space after each comma.
  line.Format(u">RFW, %c, %d, %d, '%s'\r\n", static_cast<int>(tarn::labelcommand::kRfidDataTypeLetters[dataType]),
              startBlock, length, data);
  return addLine(line);
}

// The four passwords are checked for breaks first, then joined by rfidPasswordField into the
// single quoted field of the line.
int32_t CLabelPrinterImpl::setRFIDPassword(const char16_t* oldAccess, const char16_t* oldKill,
                                           const char16_t* newAccess, const char16_t* newKill) {
  if (anyLineBreak({oldAccess, oldKill, newAccess, newKill})) return TARN_RESULT_INVALID_ARGUMENT;
  // A null password becomes an empty text, since building a string_view from a null pointer is
  // undefined.
  auto text = [](const char16_t* t) { return std::u16string_view(t != nullptr ? t : u""); };
  const std::u16string field =
      tarn::labelcommand::rfidPasswordField(text(oldAccess), text(oldKill), text(newAccess), text(newKill));
  XStringW line;
  line.Format(u">RFZ,'%s'\r\n", field.c_str());
  return addLine(line);
}

int32_t CLabelPrinterImpl::lockRFID() { return addLine(XStringW(u">RFLK\r\n")); }
