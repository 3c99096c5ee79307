/*
 * Gives the application compile-time integers to pass as symbology, model, error correction and
 * text encoding arguments. They are int64_t, the type the controllers' parameters use, so no cast
 * is needed, and inline lets several sources include the header and share one definition. The QR
 * sets for the two printer kinds use different numbers for the same choice, so a constant must go
 * to the method named above its group. The text encodings are one shared set, of which each device
 * takes its own part.
 */
#pragma once
// Named values for the numbers the controllers take. Plain numbers work as
// well: these are the same values.

#include <cstdint>

#pragma GCC visibility push(default)

namespace tarn {

// TarnControllerPrinter::print1DBarcode symbology. 105 is no symbology.
inline constexpr int64_t TARN_BARCODE_UPCA = 101;
inline constexpr int64_t TARN_BARCODE_UPCE = 102;
inline constexpr int64_t TARN_BARCODE_EAN8 = 103;
inline constexpr int64_t TARN_BARCODE_EAN13 = 104;
// The numbering jumps from 104 to 106, so a range check of 101 to 114 alone would let 105 through.
inline constexpr int64_t TARN_BARCODE_ITF = 106;
inline constexpr int64_t TARN_BARCODE_CODABAR = 107;
inline constexpr int64_t TARN_BARCODE_CODE39 = 108;
inline constexpr int64_t TARN_BARCODE_CODE93 = 109;
inline constexpr int64_t TARN_BARCODE_CODE128 = 110;
inline constexpr int64_t TARN_BARCODE_GS1_128 = 111;
inline constexpr int64_t TARN_BARCODE_GS1_DATABAR_OMNIDIRECTIONAL = 112;
inline constexpr int64_t TARN_BARCODE_GS1_DATABAR_TRUNCATED = 113;
inline constexpr int64_t TARN_BARCODE_GS1_DATABAR_LIMITED = 114;

// TarnControllerPrinter::printQRCode model and error correction level.
inline constexpr int64_t TARN_QRCODE_MODEL_1 = 204;
inline constexpr int64_t TARN_QRCODE_MODEL_2 = 205;
// The four levels are the character codes of '0' to '3', not the numbers 0 to 3: level M is 49,
// and passing 1 is a different value.
inline constexpr int64_t TARN_QRCODE_ECC_L = 48;  // '0'
inline constexpr int64_t TARN_QRCODE_ECC_M = 49;
inline constexpr int64_t TARN_QRCODE_ECC_Q = 50;
inline constexpr int64_t TARN_QRCODE_ECC_H = 51;

// TarnControllerPrinter::printPDF417 symbol.
inline constexpr int64_t TARN_PDF417_STANDARD = 201;
inline constexpr int64_t TARN_PDF417_TRUNCATED = 202;

// TarnControllerLabelPrinter::drawBarcodeQRCode model and error correction level.
inline constexpr int64_t TARN_LABEL_QRCODE_MODEL_1 = 1;
inline constexpr int64_t TARN_LABEL_QRCODE_MODEL_2 = 2;
// The value is the letter's character code, 76 in ASCII. The codes do not rise with the strength
// of the correction: H is 72, below L, so levels can't be compared by size as the 48 to 51 set
// can.
inline constexpr int64_t TARN_LABEL_QRCODE_ECC_L = 'L';
inline constexpr int64_t TARN_LABEL_QRCODE_ECC_M = 'M';
inline constexpr int64_t TARN_LABEL_QRCODE_ECC_Q = 'Q';
inline constexpr int64_t TARN_LABEL_QRCODE_ECC_H = 'H';

// Text encodings (code-page indexes) of setTextEncoding and setCharacterset.
// The receipt printer takes every one; the customer display 0-5, 16-19, 21,
// 22, 24-30, 32, 33, 36-38, 40, 41, 47 and 49-51; the label printer 0-22.
inline constexpr int64_t TARN_TEXT_ENCODING_PC437 = 0;
inline constexpr int64_t TARN_TEXT_ENCODING_KATAKANA = 1;
inline constexpr int64_t TARN_TEXT_ENCODING_PC850 = 2;
inline constexpr int64_t TARN_TEXT_ENCODING_PC860 = 3;
inline constexpr int64_t TARN_TEXT_ENCODING_PC863 = 4;
inline constexpr int64_t TARN_TEXT_ENCODING_PC865 = 5;
// Values jump from 5 to 16, so these can't be walked as a dense list. The label printer controller
// starts with this encoding.
inline constexpr int64_t TARN_TEXT_ENCODING_PC1252 = 16;
inline constexpr int64_t TARN_TEXT_ENCODING_PC866 = 17;
inline constexpr int64_t TARN_TEXT_ENCODING_PC852 = 18;
inline constexpr int64_t TARN_TEXT_ENCODING_PC858 = 19;
inline constexpr int64_t TARN_TEXT_ENCODING_PC862 = 21;
inline constexpr int64_t TARN_TEXT_ENCODING_PC864 = 22;
// First value past the label printer's range of 0-22; the customer display's list leaves it out
// too.
inline constexpr int64_t TARN_TEXT_ENCODING_THAI42 = 23;
inline constexpr int64_t TARN_TEXT_ENCODING_PC1253 = 24;
inline constexpr int64_t TARN_TEXT_ENCODING_PC1254 = 25;
inline constexpr int64_t TARN_TEXT_ENCODING_PC1257 = 26;
inline constexpr int64_t TARN_TEXT_ENCODING_FARSI = 27;  // reshaped
inline constexpr int64_t TARN_TEXT_ENCODING_PC1251 = 28;
inline constexpr int64_t TARN_TEXT_ENCODING_PC737 = 29;
inline constexpr int64_t TARN_TEXT_ENCODING_PC775 = 30;
inline constexpr int64_t TARN_TEXT_ENCODING_THAI14 = 31;
inline constexpr int64_t TARN_TEXT_ENCODING_HEBREW_OLD = 32;
inline constexpr int64_t TARN_TEXT_ENCODING_PC1255 = 33;
inline constexpr int64_t TARN_TEXT_ENCODING_THAI11 = 34;
inline constexpr int64_t TARN_TEXT_ENCODING_THAI18 = 35;
inline constexpr int64_t TARN_TEXT_ENCODING_PC855 = 36;
inline constexpr int64_t TARN_TEXT_ENCODING_PC857 = 37;
inline constexpr int64_t TARN_TEXT_ENCODING_PC928 = 38;
inline constexpr int64_t TARN_TEXT_ENCODING_THAI16 = 39;
inline constexpr int64_t TARN_TEXT_ENCODING_PC1256 = 40;
inline constexpr int64_t TARN_TEXT_ENCODING_PC1258 = 41;
inline constexpr int64_t TARN_TEXT_ENCODING_KHMER = 42;
inline constexpr int64_t TARN_TEXT_ENCODING_PC1250 = 47;
inline constexpr int64_t TARN_TEXT_ENCODING_TCVN3 = 49;
inline constexpr int64_t TARN_TEXT_ENCODING_TCVN3_CAPITAL = 50;
inline constexpr int64_t TARN_TEXT_ENCODING_VISCII = 51;
inline constexpr int64_t TARN_TEXT_ENCODING_PC912 = 52;
// From here the values are no longer small indexes: 932, 936, 949, 950 and 54936 equal the Windows
// code page numbers, so a table can't sensibly be indexed by them.
inline constexpr int64_t TARN_TEXT_ENCODING_SHIFT_JIS = 932;
inline constexpr int64_t TARN_TEXT_ENCODING_GB2312 = 936;
inline constexpr int64_t TARN_TEXT_ENCODING_KS5601 = 949;
inline constexpr int64_t TARN_TEXT_ENCODING_BIG5 = 950;
inline constexpr int64_t TARN_TEXT_ENCODING_GB18030 = 54936;
// The Unicode values simply count on from 54936; they are not Windows code page numbers, where
// UTF-8 is 65001.
inline constexpr int64_t TARN_TEXT_ENCODING_UTF8 = 54937;
inline constexpr int64_t TARN_TEXT_ENCODING_UTF16 = 54938;
inline constexpr int64_t TARN_TEXT_ENCODING_UTF32 = 54939;

}  // namespace tarn

#pragma GCC visibility pop
