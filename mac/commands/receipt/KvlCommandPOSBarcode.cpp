// Receipt builder: one-dimensional barcodes (GS w, GS h, GS H, GS k) and the
// two-dimensional and stacked symbols (GS ( k).
#include <unicode/ustring.h>

#include <initializer_list>

#include "KvlBarcodeUtil.h"
#include "KvlCommandPOS.h"

namespace tarn {

namespace {

// Checks run in order and each failing one returns at once with one of these texts or a literal of
// its own, so a call with several bad arguments reports only the first.
constexpr const char kNotSupportedBarcode[] = "Not supported barcode.";
constexpr const char kPleaseInputData[] = "Please Input data.";
constexpr const char kDataEncodingFail[] = "data encoding fail.";
constexpr const char kInvalidSymbol[] = "Invalid symbol value.";

constexpr uint8_t kCnPdf417 = 0x30;
constexpr uint8_t kCnQr = 0x31;
constexpr uint8_t kCnMaxiCode = 0x32;
constexpr uint8_t kCnDataBar = 0x33;
constexpr uint8_t kCnComposite = 0x34;
constexpr uint8_t kCnAztec = 0x35;
constexpr uint8_t kCode128 = 73;  // 'I'
// GS k carries the length in one byte, pL pH in sixteen bits.
constexpr size_t kMaxBarcodeLength = 255;
// The count in pL pH also covers cn, fn and the fixed bytes ahead of the data, so the builders
// subtract those: with cn, fn and one 0x30 the data may take 65535 - 3 = 65532 bytes.
constexpr size_t kMaxSymbolParameters = 65535;

// Both ends are included. Builders test the 64-bit argument before narrowing it to one byte; after
// the cast, 256 would already have become 0.
bool inRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// The unsigned loop variable matters: where char is signed, byte 0xE9 would be negative and pass.
// Empty text counts as ASCII, so the builders test for empty data themselves.
bool isAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c > 0x7F) return false;
  }
  return true;
}

std::string dataLengthRange(size_t maximum) {
  return "The data length value range is from 1 to " + std::to_string(maximum);
}

// Puts the length of the data in the log text and leaves out its content. Twelve bytes with the
// values 49 and 3 give "data length 12, 49, 3".
std::string describe(const std::string& data, std::initializer_list<int64_t> values) {
  std::string text = "data length " + std::to_string(data.size());
  for (int64_t v : values) text += ", " + std::to_string(v);
  return text;
}

// 1D 28 6B pL pH cn fn parameters; pL pH counts cn, fn and the parameters.
void appendSymbolCommand(KvlBytes& out, uint8_t cn, uint8_t fn,
                         std::initializer_list<std::span<const uint8_t>> parameters) {
  // Starts at 2 for cn and fn. One 0x30 and 300 data bytes make 303, or 0x012F, so pL is 0x2F and
  // pH is 0x01.
  size_t count = 2;
  for (auto part : parameters) count += part.size();
  // Only the low sixteen bits of count are written, so callers must bound their data first;
  // otherwise the announced length would be shorter than the bytes behind it.
  out.insert(out.end(),
             {0x1D, 0x28, 0x6B, static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>((count >> 8) & 0xFF), cn, fn});
  for (auto part : parameters) out.insert(out.end(), part.begin(), part.end());
}

// The named local keeps the setting bytes alive while appendSymbolCommand reads its span over
// them. A single value gives a count of 3.
void appendSetting(KvlBytes& out, uint8_t cn, uint8_t fn, std::initializer_list<uint8_t> values) {
  const KvlBytes bytes(values);
  appendSymbolCommand(out, cn, fn, {bytes});
}

// Must come after the 0x50 command that stores the data under the same cn; every GS ( k builder
// below ends its sequence with it.
void appendPrint(KvlBytes& out, uint8_t cn) { appendSetting(out, cn, 0x51, {0x30}); }

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Sends width, height, text position and the barcode itself as four commands in one block. All
// checks come before that block is built, so a refused call never reaches appendWithSecurityCode.
bool KvlCommandPOS::addPrint1DBarcodeWithData(const std::string& data, uint8_t symbology, uint8_t textPosition,
                                              int64_t height, int64_t barWidth) {
  logCall("addPrint1DBarcodeWithData:symbology:textPosition:height:barWidth:",
          describe(data, {symbology, textPosition, height, barWidth}));
  // The refusal needs both answers to be true: while isKnown() is false, the command is built
  // whatever the printer type.
  if (isKnown() && isImpact()) return setResult(false, kNotSupportedBarcode);
  if (!inRange(symbology, 65, 77)) return setResult(false, "Invalid symbology value.");
  if (!inRange(textPosition, 0x30, 0x33)) return setResult(false, "Invalid textPosition value.");
  if (data.empty()) return setResult(false, kPleaseInputData);
  if (!KvlBarcodeUtil::validatePosBarcodeDataAndLength(data, symbology)) {
    return setResult(false, "Invalid data");
  }
  if (!isAscii(data)) return setResult(false, "data error");
  if (!inRange(height, 1, 255)) return setResult(false, "The height value range is from 1 to 255.");
  if (!inRange(barWidth, 1, 6)) return setResult(false, "The barWidth value range is from 1 to 6.");
  KvlBytes sent(data.begin(), data.end());
  if (symbology == kCode128) {
    // The conversion can change the length, so it has to run before the size check and before the
    // length byte is taken.
    std::optional<KvlBytes> converted = KvlBarcodeUtil::convertCode128SubsetWithData(sent);
    if (!converted) return setResult(false, "Invalid data");
    sent = std::move(*converted);
  }
  // A longer form would get a cut length byte and a corrupt command.
  if (sent.size() > kMaxBarcodeLength) return setResult(false, dataLengthRange(kMaxBarcodeLength));
  // The last byte of the head is the converted length. Width 2, height 100, text position 0x32,
  // symbology 73 and ten sent bytes give 1D 77 02 1D 68 64 1D 48 32 1D 6B 49 0A, followed by those
  // ten bytes.
  const KvlBytes command =
      kvlJoinBytes({0x1D, 0x77, static_cast<uint8_t>(barWidth), 0x1D, 0x68, static_cast<uint8_t>(height), 0x1D, 0x48,
                    textPosition, 0x1D, 0x6B, symbology, static_cast<uint8_t>(sent.size())},
                   sent);
  return appendWithSecurityCode(command);
}

// Sends model, size and error correction as settings, then stores the data and prints it. model
// and ecc are digit bytes such as 0x31 and go out as given, while size is a plain number.
bool KvlCommandPOS::addPrintQRCodeWithData(const std::string& data, uint8_t model, uint8_t ecc, int64_t size) {
  logCall("addPrintQRCodeWithData:model:ecc:size:", describe(data, {model, ecc, size}));
  if (isKnown() && isImpact()) return setResult(false, kNotSupportedBarcode);
  if (data.empty()) return setResult(false, kPleaseInputData);
  if (model != 0x31 && model != 0x32) return setResult(false, "Invalid model value.");
  if (!inRange(ecc, 0x30, 0x33)) return setResult(false, "Invalid ecc value.");
  // Unlike the other builders here, this one accepts bytes above 0x7F as long as they form valid
  // UTF-8. The length limit below therefore counts bytes, not characters.
  if (!kvlIsUtf8(data)) return setResult(false, kDataEncodingFail);
  // A known device sets the upper bound; otherwise it is 255, the most that the one-byte size
  // setting can hold.
  const int64_t maximum = isKnown() ? static_cast<int64_t>(device_.maxQrCodeSize()) : 255;
  if (!inRange(size, 0, maximum)) {
    return setResult(false, "size range is from 0 to " + std::to_string(maximum));
  }
  const size_t limit = kMaxSymbolParameters - 3;
  if (data.size() > limit) return setResult(false, dataLengthRange(limit));
  KvlBytes command;
  appendSetting(command, kCnQr, 0x41, {model, 0x00});
  appendSetting(command, kCnQr, 0x43, {static_cast<uint8_t>(size)});
  appendSetting(command, kCnQr, 0x45, {ecc});
  const uint8_t store[] = {0x30};
  appendSymbolCommand(command, kCnQr, 0x50, {store, bytesOf(data)});
  appendPrint(command, kCnQr);
  return appendWithSecurityCode(command);
}

bool KvlCommandPOS::addPrintPDF417WithData(const std::string& data, uint8_t symbol, int64_t columNumber,
                                           int64_t rowNumber, int64_t moduleWidth, int64_t moduleHeight,
                                           int64_t eccLevel) {
  logCall("addPrintPDF417WithData:symbol:columNumber:rowNumber:moduleWidth:moduleHeight:eccLevel:",
          describe(data, {symbol, columNumber, rowNumber, moduleWidth, moduleHeight, eccLevel}));
  if (isKnown() && isImpact()) return setResult(false, kNotSupportedBarcode);
  if (data.empty()) return setResult(false, kPleaseInputData);
  // symbol is the raw value 0 or 1, not the digit '0' or '1', and goes unchanged into setting
  // 0x46.
  if (symbol > 1) return setResult(false, kInvalidSymbol);
  if (!isAscii(data)) return setResult(false, kDataEncodingFail);
  if (!inRange(columNumber, 0, 30)) return setResult(false, "columnNumber range is from 0 to 30");
  // Zero is a case of its own outside the range: 0 passes, 1 and 2 are refused, and 3 to 90 pass.
  if (rowNumber != 0 && !inRange(rowNumber, 3, 90)) {
    return setResult(false, "rowNumber range is from 3 to 90 or 0");
  }
  if (!inRange(moduleWidth, 1, 4)) return setResult(false, "moduleWidth range is from 1 to 4");
  if (!inRange(moduleHeight, 2, 8)) return setResult(false, "moduleHeight range is from 2 to 8");
  if (!inRange(eccLevel, 0, 8)) return setResult(false, "eccLevel range is from 0 to 8");
  const size_t limit = kMaxSymbolParameters - 3;
  if (data.size() > limit) return setResult(false, dataLengthRange(limit));
  KvlBytes command;
  appendSetting(command, kCnPdf417, 0x41, {static_cast<uint8_t>(columNumber)});
  appendSetting(command, kCnPdf417, 0x42, {static_cast<uint8_t>(rowNumber)});
  appendSetting(command, kCnPdf417, 0x43, {static_cast<uint8_t>(moduleWidth)});
  appendSetting(command, kCnPdf417, 0x44, {static_cast<uint8_t>(moduleHeight)});
  // The level goes out as a digit byte behind a fixed 0x30, so eccLevel 5 gives 30 35.
  appendSetting(command, kCnPdf417, 0x45, {0x30, static_cast<uint8_t>(0x30 + eccLevel)});
  appendSetting(command, kCnPdf417, 0x46, {symbol});
  const uint8_t store[] = {0x30};
  appendSymbolCommand(command, kCnPdf417, 0x50, {store, bytesOf(data)});
  appendPrint(command, kCnPdf417);
  return appendWithSecurityCode(command);
}

// The symbol type travels in the store command, between 0x30 and the data, which is why the limit
// gives up four bytes here instead of three.
bool KvlCommandPOS::addPrintGS1DataBarWithData(const std::string& data, int64_t moduleSize, uint8_t symbol) {
  logCall("addPrintGS1DataBarWithData:moduleSize:symbol:", describe(data, {moduleSize, symbol}));
  if (isKnown() && isImpact()) return setResult(false, kNotSupportedBarcode);
  if (data.empty()) return setResult(false, kPleaseInputData);
  if (!isAscii(data)) return setResult(false, kDataEncodingFail);
  if (!inRange(moduleSize, 1, 8)) return setResult(false, "moduleSize range is from 1 to 8");
  if (symbol != 0x48 && symbol != 0x49) return setResult(false, kInvalidSymbol);
  const size_t limit = kMaxSymbolParameters - 4;
  if (data.size() > limit) return setResult(false, dataLengthRange(limit));
  KvlBytes command;
  appendSetting(command, kCnDataBar, 0x43, {static_cast<uint8_t>(moduleSize)});
  const uint8_t store[] = {0x30, symbol};
  appendSymbolCommand(command, kCnDataBar, 0x50, {store, bytesOf(data)});
  appendPrint(command, kCnDataBar);
  return appendWithSecurityCode(command);
}

// Stores two blocks and prints them with a single print command. The bytes after fn tell them
// apart: 30 30 and symbol lead the linear data, 30 31 and cSymbol lead cData.
bool KvlCommandPOS::addPrintCompositeSymbologyWithData(const std::string& data, const std::string& cData,
                                                       uint8_t symbol, uint8_t cSymbol, int64_t size) {
  logCall("addPrintCompositeSymbologyWithData:cData:symbol:cSymbol:size:",
          describe(data, {static_cast<int64_t>(cData.size()), symbol, cSymbol, size}));
  if (isKnown() && isImpact()) return setResult(false, kNotSupportedBarcode);
  if (data.empty() || cData.empty()) return setResult(false, "input data.");
  if (!isAscii(data)) return setResult(false, kDataEncodingFail);
  if (!isAscii(cData)) return setResult(false, "cData encoding fail.");
  if (!inRange(size, 1, 8)) return setResult(false, "moduleSize range is from 1 to 8");
  // Runs before the check of symbol itself, so with cSymbol 'B' any symbol but 'M' gets this
  // message, even one outside 'A' to 'M'.
  if (cSymbol == 'B' && symbol != 'M') {
    return setResult(false, "pos_composite_cc_c Only support pos_composite_gs1_128");
  }
  if (!inRange(symbol, 'A', 'M') || symbol == 'D' || symbol == 'L') {
    return setResult(false, kInvalidSymbol);
  }
  if (cSymbol != 'A' && cSymbol != 'B') return setResult(false, "Invalid cSymbol value.");
  const size_t limit = kMaxSymbolParameters - 5;
  // Each text has a store command and a count of its own, so each may reach 65530 bytes and their
  // sum is not limited.
  if (data.size() > limit || cData.size() > limit) return setResult(false, dataLengthRange(limit));
  KvlBytes command;
  appendSetting(command, kCnComposite, 0x43, {static_cast<uint8_t>(size)});
  const uint8_t linear[] = {0x30, 0x30, symbol};
  appendSymbolCommand(command, kCnComposite, 0x50, {linear, bytesOf(data)});
  const uint8_t component[] = {0x30, 0x31, cSymbol};
  appendSymbolCommand(command, kCnComposite, 0x50, {component, bytesOf(cData)});
  appendPrint(command, kCnComposite);
  return appendWithSecurityCode(command);
}

bool KvlCommandPOS::addPrintDataMatrixWithData(const std::string& data, int64_t size) {
  logCall("addPrintDataMatrixWithData:size:", describe(data, {size}));
  if (isKnown() && isImpact()) return setResult(false, kNotSupportedBarcode);
  if (data.empty()) return setResult(false, kPleaseInputData);
  if (!isAscii(data)) return setResult(false, kDataEncodingFail);
  if (!inRange(size, 2, 3)) return setResult(false, "size range is from 2 to 3.");
  const size_t limit = kMaxSymbolParameters - 3;
  if (data.size() > limit) return setResult(false, dataLengthRange(limit));
  // The cn byte comes from the device, not from a constant. It is read once because the setting,
  // the store and the print command must all carry the same value.
  const uint8_t cn = device_.refDataMatrixCN();
  KvlBytes command;
  appendSetting(command, cn, 0x43, {static_cast<uint8_t>(size)});
  const uint8_t store[] = {0x30};
  appendSymbolCommand(command, cn, 0x50, {store, bytesOf(data)});
  appendPrint(command, cn);
  return appendWithSecurityCode(command);
}

// Function bytes do not carry over from the QR builder: here 0x41 sets the size and 0x43 the mode,
// while there 0x41 sets the model and 0x43 the size.
bool KvlCommandPOS::addPrintAztecWithData(const std::string& data, uint8_t errorCorrectionLevel, uint8_t mode,
                                          int64_t size) {
  logCall("addPrintAztecWithData:errorCorrectionLevel:mode:size:", describe(data, {errorCorrectionLevel, mode, size}));
  if (isKnown() && isImpact()) return setResult(false, kNotSupportedBarcode);
  if (data.empty()) return setResult(false, kPleaseInputData);
  if (!isAscii(data)) return setResult(false, kDataEncodingFail);
  if (!inRange(errorCorrectionLevel, 0x30, 0x33)) {
    return setResult(false, "Invalid errorCorrectionLevel value.");
  }
  if (mode > 2) return setResult(false, "Invalid mode value.");
  if (!inRange(size, 1, 8)) return setResult(false, "size range is from 1 to 8");
  const size_t limit = kMaxSymbolParameters - 3;
  if (data.size() > limit) return setResult(false, dataLengthRange(limit));
  KvlBytes command;
  appendSetting(command, kCnAztec, 0x41, {static_cast<uint8_t>(size)});
  // The printer takes this one setting under the composite symbols' function byte.
  appendSetting(command, kCnComposite, 0x46, {errorCorrectionLevel});
  appendSetting(command, kCnAztec, 0x43, {mode});
  const uint8_t store[] = {0x30};
  appendSymbolCommand(command, kCnAztec, 0x50, {store, bytesOf(data)});
  appendPrint(command, kCnAztec);
  return appendWithSecurityCode(command);
}

// Takes no size: the mode, a digit byte from '2' to '4', is the only setting sent before the data
// is stored and printed.
bool KvlCommandPOS::addPrintMaxiCodeWithData(const std::string& data, uint8_t mode) {
  logCall("addPrintMaxiCodeWithData:mode:", describe(data, {mode}));
  if (data.empty()) return setResult(false, kPleaseInputData);
  if (!inRange(mode, 0x32, 0x34)) return setResult(false, "Invalid maxicode mode value.");
  if (!isAscii(data)) return setResult(false, kDataEncodingFail);
  const size_t limit = kMaxSymbolParameters - 3;
  if (data.size() > limit) return setResult(false, dataLengthRange(limit));
  KvlBytes command;
  appendSetting(command, kCnMaxiCode, 0x41, {mode});
  const uint8_t store[] = {0x30};
  appendSymbolCommand(command, kCnMaxiCode, 0x50, {store, bytesOf(data)});
  appendPrint(command, kCnMaxiCode);
  return appendWithSecurityCode(command);
}

// Puts both texts into one store command with a '|' between them, where
// addPrintCompositeSymbologyWithData uses two commands.
bool KvlCommandPOS::addPrintGS1DataBarMobileWithData(const std::string& data, const std::string& cData, uint8_t symbol,
                                                     int64_t moduleWidth, int64_t moduleHeight, int64_t segmentHeight,
                                                     int64_t separatorHeight) {
  logCall(
      "addPrintGS1DataBarMobileWithData:cData:symbol:moduleWidth:moduleHeight:"
      "segmentHeight:separatorHeight:",
      describe(data, {static_cast<int64_t>(cData.size()), symbol, moduleWidth, moduleHeight, segmentHeight,
                      separatorHeight}));
  if (data.empty() || cData.empty()) return setResult(false, kPleaseInputData);
  if (!inRange(symbol, 0x32, 0x35) && !inRange(symbol, 0x38, 0x3D)) {
    return setResult(false, kInvalidSymbol);
  }
  if (!inRange(moduleWidth, 1, 8)) return setResult(false, "moduleWidth range is from 1 to 8.");
  if (!inRange(moduleHeight, 1, 8)) return setResult(false, "moduleHeight range is from 1 to 8.");
  if (!inRange(separatorHeight, 1, 2)) {
    return setResult(false, "separatorHeight range is from 1 to 2.");
  }
  if (!isAscii(data)) return setResult(false, kDataEncodingFail);
  if (!isAscii(cData)) return setResult(false, "cData encoding fail.");
  const size_t limit = kMaxSymbolParameters - 4;
  // The texts share one count, so their sum is bounded. Testing data.size() first keeps the
  // subtraction from wrapping: with 65000 bytes of data, cData may have 65531 - 65000 = 531.
  if (data.size() > limit || cData.size() > limit - data.size()) {
    return setResult(false, dataLengthRange(limit));
  }
  KvlBytes command;
  appendSetting(command, kCnComposite, 0x41, {symbol});
  // Height goes before width, the reverse of the parameter list.
  appendSetting(command, kCnComposite, 0x42, {static_cast<uint8_t>(moduleHeight), static_cast<uint8_t>(moduleWidth)});
  // These are 0x3C and 0x3D, the last two accepted symbols; for the others segmentHeight is not
  // sent at all.
  if (symbol == '<' || symbol == '=') {
    appendSetting(command, kCnComposite, 0x44, {static_cast<uint8_t>(segmentHeight & 0xFF)});
  }
  appendSetting(command, kCnComposite, 0x46, {static_cast<uint8_t>(separatorHeight)});
  const uint8_t store[] = {0x30};
  // The bar is one of the four bytes taken off the limit. Data "01" with cData "AB" is stored as
  // 30 30 31 7C 41 42, which makes a count of 8.
  const uint8_t bar[] = {'|'};
  appendSymbolCommand(command, kCnComposite, 0x50, {store, bytesOf(data), bar, bytesOf(cData)});
  appendPrint(command, kCnComposite);
  return appendWithSecurityCode(command);
}

}  // namespace tarn
