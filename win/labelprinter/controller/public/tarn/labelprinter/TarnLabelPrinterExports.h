/* The label printer library's own exports, beside the sixteen every
 * controller library has. Texts are NUL-terminated UTF-16 (char16_t); a
 * returned text belongs to the controller and stays valid until the next call
 * of the same export on the same controller.
 *
 * The draw..., set... and RFID functions only add one command line to the
 * label the controller builds (printBuffer sends it): they need no open
 * device and send nothing. Numbers go into the line in decimal as given, and
 * letters as the low byte of their argument: the library checks no range, the
 * printer judges the values (positions and sizes in dots). Each returns 0 when
 * its line was added and, adding nothing:
 * TARN_RESULT_INVALID_ARGUMENT (1004) for a text holding CR or LF (it would
 * end the line and run the rest as commands) and for the cases its comment
 * names; TARN_RESULT_CODEPAGE_NOT_SUPPORTED (1012) when the line converts to
 * no bytes in the code page in force (setCharacterset, and the device fonts
 * of the text functions, choose it). A key that names no controller gets
 * TARN_RESULT_FAILURE (1000), or null from the functions that return a text.
 * Every function runs on the calling thread; calls on one controller from two
 * threads mix their lines in one label. */
#ifndef TARN_LABEL_PRINTER_EXPORTS_H
#define TARN_LABEL_PRINTER_EXPORTS_H

#include "tarn/core/TarnControllerExports.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the status request (^cp) and waits up to 1.5 s for the printer's two
 * status bytes. Returns 0 when the printer reports no condition, else one code
 * of 1, 2, 4, ... 256 (one per status bit of the printer) for the condition
 * that ranks first (2 outranks 1); the status callback gets the same code,
 * on this thread. TARN_RESULT_TIMEOUT (1005) when no answer came (also on a
 * lost link, at once); TARN_RESULT_FAILURE (1000) for an answer shorter than
 * two bytes. The answer carries no marker: anything the printer sends of its
 * own on its id while the query waits is taken as the status; ask while the
 * printer is quiet. */
TARN_EXPORT int32_t checkPrinterStatus(int32_t key);
/* Sends the label built so far as one print job: the setup block (orientation,
 * length, margins), the added lines in call order, the cut line (setAutoCutter)
 * and, for `copies` 1 and up, the print line "P<copies>"; 0 or less sends the
 * label without printing it. The builder then starts a new label; its settings
 * stay. Returns 0 written; TARN_RESULT_FAILURE (1000) not all written (also
 * when not open: the label is gone all the same); 1012 when the setup, cut
 * or print line converts to no bytes (nothing sent, the label stays). */
TARN_EXPORT int32_t printBuffer(int32_t key, int32_t copies);
/* Sends `length` bytes as they are (in hub mode framed to the printer's id),
 * beside the label being built, which it leaves alone. Returns 0 written;
 * TARN_RESULT_FAILURE (1000) not all written; TARN_RESULT_INVALID_ARGUMENT
 * (1004) for a negative length or null bytes with a length above 0. */
TARN_EXPORT int32_t printRawData(int32_t key, const uint8_t* data, int32_t length);
/* Text in a printer font at x, y ("T" line). `font`: the font's letter (low
 * byte; NUL, CR and LF are refused with 1004); the Asian fonts B and n choose
 * code page 950, G and m 936, J and j 932, K and a to f 949, U page 0 (the
 * default), for this line and every later one; other letters keep the page.
 * width, height: magnification; rightSpace: extra dots between characters;
 * rotation: the printer's rotation code.
 * reverse, bold, rightToLeft: flags (non-zero sets). alignment (looked at only
 * when rightToLeft is 0): 0 full ("F"), 1 left ("L"); any other value 1004.
 * rightToLeft non-zero aligns right ("R"). */
TARN_EXPORT int32_t drawTextDeviceFont(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t font,
                                       int32_t width, int32_t height, int32_t rightSpace, int32_t rotation,
                                       int32_t reverse, int32_t bold, int32_t rightToLeft, int32_t alignment);
/* Text in a vector font at x, y ("V" line). `font`: the font's letter (its
 * code page chosen as for drawTextDeviceFont); width, height: the character
 * size; rightSpace: extra dots between characters; rotation: the printer's
 * rotation code.
 * reverse, bold, italic, rightToLeft: flags (non-zero sets). alignment: 0 left,
 * 1 right, 2 centre; any other value 1004. */
TARN_EXPORT int32_t drawTextVectorFont(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t font,
                                       int32_t width, int32_t height, int32_t rightSpace, int32_t rotation,
                                       int32_t reverse, int32_t bold, int32_t italic, int32_t rightToLeft,
                                       int32_t alignment);
/* A linear barcode of `data` at x, y ("B1" line). type: the printer's
 * symbology code; narrow, wide: bar widths; height: bar height; hri: the
 * printer's code for the human-readable text under or over the bars;
 * quietZone: its width; rotation: the printer's rotation code. All are sent as
 * given (rotation before hri in the line), unchecked. */
TARN_EXPORT int32_t drawBarcode1D(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t type, int32_t narrow,
                                  int32_t wide, int32_t height, int32_t hri, int32_t quietZone, int32_t rotation);
/* A MaxiCode symbol of `data` at x, y ("B2 ... M" line); mode: the symbol's
 * mode, sent unchecked. */
TARN_EXPORT int32_t drawBarcodeMaxiCode(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t mode);
/* A PDF417 symbol of `data` at x, y ("B2 ... P" line): maximum rows and columns,
 * error-correction level, compression method, hri (human-readable text), origin
 * (start position), module width, bar height and rotation, sent in this order,
 * unchecked. */
TARN_EXPORT int32_t drawBarcodePDF417(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t maxRows,
                                      int32_t maxColumns, int32_t errorCorrection, int32_t compression, int32_t hri,
                                      int32_t origin, int32_t moduleWidth, int32_t barHeight, int32_t rotation);
/* A QR Code of `data` at x, y ("B2 ... Q" line): size (module size), model,
 * errorCorrection (the level as a number) and rotation, sent unchecked (model
 * and level before size in the line). */
TARN_EXPORT int32_t drawBarcodeQRCode(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t size,
                                      int32_t model, int32_t errorCorrection, int32_t rotation);
/* A Data Matrix symbol of `data` at x, y ("B2 ... D" line): size, reverse (flag:
 * reverse print) and rotation, sent unchecked. */
TARN_EXPORT int32_t drawBarcodeDataMatrix(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t size,
                                          int32_t reverse, int32_t rotation);
/* An Aztec symbol of `data` at x, y ("B2 ... A" line): size, extendedChannel,
 * errorCorrection (error control and symbol size), menuSymbol, symbolCount and
 * optionalId (text; CR or LF in it is refused with 1004) and rotation, sent
 * unchecked. */
TARN_EXPORT int32_t drawBarcodeAztec(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t size,
                                     int32_t extendedChannel, int32_t errorCorrection, int32_t menuSymbol,
                                     int32_t symbolCount, const char16_t* optionalId, int32_t rotation);
/* A Code 49 symbol of `data` at x, y ("B2 ... F" line): narrow and wide bar
 * widths, bar height, hri, startingMode and rotation, sent unchecked. */
TARN_EXPORT int32_t drawBarcodeCode49(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                      int32_t wide, int32_t height, int32_t hri, int32_t startingMode,
                                      int32_t rotation);
/* A Codablock symbol of `data` at x, y ("B2 ... C" line): narrow and wide bar
 * widths, bar height, securityLevel, dataColumns, mode (a letter, low byte; NUL,
 * CR and LF are refused with 1004) and rows, sent unchecked. */
TARN_EXPORT int32_t drawBarcodeCodaBlock(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                         int32_t wide, int32_t height, int32_t securityLevel, int32_t dataColumns,
                                         int32_t mode, int32_t rows);
/* A MicroPDF417 symbol of `data` at x, y ("B2 ... B" line): module width, bar
 * height, mode and rotation, sent unchecked. */
TARN_EXPORT int32_t drawBarcodeMicroPDF(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t moduleWidth,
                                        int32_t height, int32_t mode, int32_t rotation);
/* An Intelligent Mail barcode of `data` at x, y ("B3 ... I" line): hri and
 * rotation, sent unchecked (rotation first in the line). */
TARN_EXPORT int32_t drawBarcodeIMB(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t hri,
                                   int32_t rotation);
/* An MSI barcode of `data` at x, y ("B3 ... M" line): narrow and wide bar
 * widths, bar height, checkDigit (the check digit type), printCheckDigit
 * (flag), hri and rotation, sent unchecked (rotation before hri in the line). */
TARN_EXPORT int32_t drawBarcodeMSI(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                   int32_t wide, int32_t height, int32_t checkDigit, int32_t printCheckDigit,
                                   int32_t hri, int32_t rotation);
/* A Plessey barcode of `data` at x, y ("B3 ... P" line): narrow and wide bar
 * widths, bar height, printCheckDigit (flag), hri and rotation, sent unchecked
 * (rotation before hri in the line). */
TARN_EXPORT int32_t drawBarcodePlessey(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                       int32_t wide, int32_t height, int32_t printCheckDigit, int32_t hri,
                                       int32_t rotation);
/* A TLC39 symbol of `data` at x, y ("B3 ... T" line): narrow and wide bar widths
 * and bar height of the Code 39 part, row height and narrow bar width of its
 * MicroPDF417 part, and rotation, sent unchecked. */
TARN_EXPORT int32_t drawBarcodeTLC39(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t narrow,
                                     int32_t wide, int32_t height, int32_t microPdfHeight, int32_t microPdfNarrow,
                                     int32_t rotation);
/* A GS1 DataBar (RSS) symbol of `data` at x, y ("B3 ... R" line): type (the
 * printer's code), magnification, separator height, bar height, segment width
 * and rotation, sent unchecked. */
TARN_EXPORT int32_t drawBarcodeRSS(int32_t key, const char16_t* data, int32_t x, int32_t y, int32_t type,
                                   int32_t magnification, int32_t separatorHeight, int32_t height, int32_t segmentWidth,
                                   int32_t rotation);
/* A block or line from startX, startY to endX, endY ("BD" line). option, one
 * upper-case letter as a text: "O", "E" or "D" (thickness not sent), "S" or "B"
 * (with thickness); any other text, empty or null included, 1004. */
TARN_EXPORT int32_t drawBlock(int32_t key, int32_t startX, int32_t startY, int32_t endX, int32_t endY,
                              const char16_t* option, int32_t thickness);
/* A circle at x, y ("CD" line): size and multiplier, sent unchecked. */
TARN_EXPORT int32_t drawCircle(int32_t key, int32_t x, int32_t y, int32_t size, int32_t multiplier);
/* Chooses the printer's character set ("CS" line) and the code page the
 * following lines are converted with: characterset 1 to 22 is a code-page
 * index (1 850, 2 852, 3 860, 4 863, 5 865, 6 1252, 8 857, 9 737, 10 1250,
 * 11 1253, 12 1254, 13 855, 14 862, 15 866, 16 1251, 17 1255, 18 928, 19 864,
 * 20 775, 21 1257, 22 858; 7 has no table of its own), any other value is
 * sent as 0 and chooses page 0 (the default); internationalCharset is sent
 * unchecked. */
TARN_EXPORT int32_t setCharacterset(int32_t key, int32_t characterset, int32_t internationalCharset);
/* A picture file (PNG, JPEG, TIFF, BMP, GIF: found from its content) at
 * x, y as a graphics block. width: the width in dots it is scaled to, -2 its
 * own width; threshold: 0 to 255 (low byte; a pixel darker than it prints),
 * -1 chosen from the picture; dithering: 0 to 7 the diffusion method (above 7 as
 * 7), negative none; compression: 0 raw, 1 run-length, 2 LZMA, any other value
 * adds nothing and returns 0. Returns 0; TARN_RESULT_INVALID_ARGUMENT (1004)
 * for a null or empty path, a width below 0 other than -2, or a picture too
 * large for a block; TARN_RESULT_NOT_SUPPORTED (1003) for a file that cannot
 * be read as a picture; TARN_RESULT_FAILURE (1000) when the block could not be
 * made or held. */
TARN_EXPORT int32_t drawImageFile(int32_t key, const char16_t* path, int32_t x, int32_t y, int32_t width,
                                  int32_t threshold, int32_t dithering, int32_t compression);
/* As drawImageFile, with the picture's bytes as Base64 text. Returns as
 * drawImageFile (without its path check), but 1004, not 1003, for a text that
 * does not decode to a picture (an empty one included). */
TARN_EXPORT int32_t drawBase64Image(int32_t key, const char16_t* base64, int32_t x, int32_t y, int32_t width,
                                    int32_t threshold, int32_t dithering, int32_t compression);
/* The printing type ("ST" line): a letter (low byte), the printer's code;
 * NUL, CR and LF are refused with 1004. The builder starts with "d". */
TARN_EXPORT int32_t setPrintingType(int32_t key, int32_t printingType);
/* The horizontal and vertical margins in dots ("SM" line), repeated in every
 * job's setup block; 0 and 0 at the start. */
TARN_EXPORT int32_t setMargin(int32_t key, int32_t horizontal, int32_t vertical);
/* The print width in dots ("SW" line), sent unchecked. */
TARN_EXPORT int32_t setWidth(int32_t key, int32_t width);
/* The print speed ("SS" line): the printer's speed setting, sent unchecked;
 * getSupportedSpeeds lists those the model takes. */
TARN_EXPORT int32_t setSpeed(int32_t key, int32_t speed);
/* The label length and the gap between labels in dots, the media type (a text,
 * the printer's letter) and the offset ("SL" line), repeated in every job's
 * setup block (without the offset when the media type is "C");
 * 1261, 0, "G" and 0 at the start. A media text holding CR or LF is 1004. */
TARN_EXPORT int32_t setLength(int32_t key, int32_t length, int32_t gap, const char16_t* mediaType, int32_t offset);
/* The print density ("SD" line): the printer's density setting, sent
 * unchecked; 10 at the start. */
TARN_EXPORT int32_t setDensity(int32_t key, int32_t density);
/* The print orientation ("SO" line): a letter (low byte), the printer's code,
 * "T" at the start; repeated in every job's setup block. NUL, CR and LF are
 * refused with 1004. */
TARN_EXPORT int32_t setOrientation(int32_t key, int32_t orientation);
/* The offset ("SA" line) in dots, sent unchecked; it also becomes the offset
 * of setLength in every later job's setup block. */
TARN_EXPORT int32_t setOffset(int32_t key, int32_t offset);
/* The cutting position ("TA" line) in dots, sent unchecked. */
TARN_EXPORT int32_t setCuttingPosition(int32_t key, int32_t position);
/* The cutter for the jobs that follow (no line of its own: each job's cut
 * line). enable 0: no cut ("CUTn"); non-zero: cut ("CUTy"), with the cutting
 * period for a period of 2 or more ("CUTy,<period>"). Returns 0. */
TARN_EXPORT int32_t setAutoCutter(int32_t key, int32_t enable, int32_t period);
/* The rewinder ("RWD" line): 0 off, any other value on. */
TARN_EXPORT int32_t setRewinder(int32_t key, int32_t rewinder);
/* The RFID settings (">RFS" line): tag type, retries, retryLabels (the
 * retry-write-label count) and power, sent unchecked. */
TARN_EXPORT int32_t setupRFID(int32_t key, int32_t tagType, int32_t retries, int32_t retryLabels, int32_t power);
/* The EPC data structure (">RFES" line): totalBits, and fieldLengths, the
 * fields' bit lengths as one text (CR or LF in it is refused with 1004). */
TARN_EXPORT int32_t setEPCDataStructure(int32_t key, int32_t totalBits, const char16_t* fieldLengths);
/* The transponder position (">RFTP" line), sent unchecked. */
TARN_EXPORT int32_t setRFIDPosition(int32_t key, int32_t position);
/* Calibrates the RFID transponder position (">RFCP" line). */
TARN_EXPORT int32_t calibrateRFID(int32_t key);
/* Writes `data` to the tag (">RFW" line): dataType 0 "A", 1 "H", 2 "E",
 * 3 "U" (the printer's data types), any other value 1004; startBlock and length, sent
 * unchecked. */
TARN_EXPORT int32_t writeRFID(int32_t key, int32_t dataType, int32_t startBlock, int32_t length, const char16_t* data);
/* Changes the tag's passwords (">RFZ" line): the old access and kill passwords,
 * then the new ones, as texts (null as empty). */
TARN_EXPORT int32_t setRFIDPassword(int32_t key, const char16_t* oldAccess, const char16_t* oldKill,
                                    const char16_t* newAccess, const char16_t* newKill);
/* Locks the tag (">RFLK" line). */
TARN_EXPORT int32_t lockRFID(int32_t key);
/* The printer's resolution in dots per inch, from the model's entry in the
 * kit's catalogue (the model name is asked first, up to 1.5 s).
 * TARN_RESULT_TIMEOUT (1005) when the printer gave no name, or its model is
 * not in the catalogue. */
TARN_EXPORT int32_t getPrinterDPI(int32_t key);
/* The printer's largest print width in dots, from the model's catalogue entry
 * as getPrinterDPI; TARN_RESULT_TIMEOUT (1005) as there. */
TARN_EXPORT int32_t getMaxWidth(int32_t key);
/* The speed settings the model takes (setSpeed), highest first, separated by
 * blanks ("3 2 1 0"), from its catalogue entry after asking its name; empty
 * when the entry has no highest speed; null when the printer gave no name, its
 * model is not in the catalogue, or its highest speed is 0. */
TARN_EXPORT const char16_t* getSupportedSpeeds(int32_t key);
/* The printer's statistics text as it sends it (^PI3): kind 1 to 5 chooses
 * which (the printer's selection), any other value the first. Null when no
 * answer came within 1.5 s or it was empty. */
TARN_EXPORT const char16_t* getStatisticsData(int32_t key, int32_t kind);
/* The printer's model name as it sends it (^PI0); null when no answer came within 1.5 s or it was empty. */
TARN_EXPORT const char16_t* getModelName(int32_t key);
/* The printer's firmware version as it sends it (^PI2); null when no answer
 * came within 1.5 s or it was empty. */
TARN_EXPORT const char16_t* getFirmwareVersion(int32_t key);

#ifdef __cplusplus
}
#endif

#endif
