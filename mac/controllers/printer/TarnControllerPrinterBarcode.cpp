// The receipt printer controller's barcodes and two-dimensional symbols: the
// application's symbol numbers become the printer's letters, sizes are
// clamped, and one builder operation forms each symbol.

#include <algorithm>
#include <functional>

#include "internal/Log.h"
#include "CatalogueModelNames.h"
#include "KvlCommandPOS.h"
#include "PrinterSupport.h"
#include "TarnControllerPrinter.h"
#include "AllocationFailure.h"

namespace tarn {

using printer::isAlignment;

namespace {

// Alignment first when one is given; `after` repeats it behind the symbol.
// A symbol the builder refuses fails the whole call: nothing is written.
bool addAligned(KvlCommandPOS& pos, int64_t alignment, bool after, const std::function<bool()>& symbol) {
  // An alignment that isAlignment rejects is no error: no command is added, and the symbol prints
  // under whatever alignment is already in force.
  const bool aligned = isAlignment(alignment);
  if (aligned) pos.addSetAlignment(static_cast<uint8_t>(alignment));
  // The symbol is added only now because the alignment must precede it in the byte stream. The
  // callback's false is returned as it is, and the lambdas below hand it on to outputCommand.
  if (!symbol()) return false;
  if (aligned && after) {
    // ESC a n, the ESC/POS alignment command, as raw bytes: alignment 1 appends 1B 61 01. Of the
    // callers, print1DBarcode and printQRCode ask for this repeat.
    const uint8_t command[] = {0x1B, 0x61, static_cast<uint8_t>(alignment)};
    pos.appendData(command);
  }
  return true;
}

}  // namespace

int64_t TarnControllerPrinter::print1DBarcode(const std::string& data, int64_t symbology, int64_t width, int64_t height,
                                              int64_t alignment, int64_t textPosition) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::print1DBarcode:symbology:width:height:alignment:textPosition:",
           "length = %zu, symbology = %ld, width = %ld, height = %ld, alignment = %ld, textPosition = %ld", data.size(),
           static_cast<long>(symbology), static_cast<long>(width), static_cast<long>(height),
           static_cast<long>(alignment), static_cast<long>(textPosition));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The model test comes before the arguments are examined, so an unsupported printer gives the
  // same answer for good and bad values.
  if (modelNameContains(model_names::kImpactFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // 101..114 by position in the letters; 105 is no symbology.
  const uint64_t index = static_cast<uint64_t>(symbology) - 101;
  // The subtraction is unsigned, so a symbology below 101 wraps to a huge index and fails the
  // first test. The mask has bits 0 to 13 set except bit 4: symbology 108 gives index 7, whose bit
  // is set, while 105 gives index 4 and is refused.
  if (index > 13 || ((0x3fefu >> index) & 1) == 0) return TARN_FAIL_INVALID_PARAMETER;
  // The letters do not follow the numbers in order: 103 gives 'D', 104 gives 'C' and 108 gives
  // 'E'. The second 'A', at index 4, only fills the gap left by 105 and is not reached; removing
  // it would shift each later letter by one.
  const uint8_t letter = static_cast<uint8_t>("ABDCAFGEHIJKLM"[index]);
  // Becomes an ASCII digit, so 2 is sent as '2'. The unsigned cast lets one comparison catch
  // negatives as well: -1 and 4 both fall back to '0'.
  const uint8_t position = static_cast<uint64_t>(textPosition) <= 3 ? static_cast<uint8_t>('0' + textPosition) : '0';
  // Sizes are pulled into range where a bad symbology is refused: width 0 becomes 1 and width 9
  // becomes 6.
  const int64_t barWidth = std::clamp<int64_t>(width, 1, 6);
  const int64_t barHeight = std::clamp<int64_t>(height, 1, 255);
  // The lambdas capture locals by reference, so they are valid only while this call runs. Note
  // that the builder takes the height before the width, the reverse of this method's own
  // parameters.
  return outputCommand([&](KvlCommandPOS& pos) {
    return addAligned(pos, alignment, true,
                      [&] { return pos.addPrint1DBarcodeWithData(data, letter, position, barHeight, barWidth); });
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::print1DBarcode");
}

int64_t TarnControllerPrinter::printQRCode(const std::string& data, int64_t model, int64_t alignment,
                                           int64_t moduleSize, int64_t eccLevel) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printQRCode:model:alignment:moduleSize:eccLevel:",
           "length = %zu, model = %ld, alignment = %ld, moduleSize = %ld, eccLevel = %ld", data.size(),
           static_cast<long>(model), static_cast<long>(alignment), static_cast<long>(moduleSize),
           static_cast<long>(eccLevel));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kImpactFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // Model numbers outside the pair are refused; 204 becomes '1' and 205 becomes '2'.
  if (model != 204 && model != 205) return TARN_FAIL_INVALID_PARAMETER;
  // The level is an ASCII digit, 48 to 51 as a number. A plain 0 to 3 lies below '0' and is
  // refused, not converted.
  if (eccLevel < '0' || eccLevel > '3') return TARN_FAIL_INVALID_PARAMETER;
  const uint8_t letter = model == 204 ? '1' : '2';
  // Unlike the level, the module size is never an error: 0 becomes 1 and 20 becomes 8.
  const int64_t size = std::clamp<int64_t>(moduleSize, 1, 8);
  return outputCommand([&](KvlCommandPOS& pos) {
    return addAligned(pos, alignment, true,
                      [&] { return pos.addPrintQRCodeWithData(data, letter, static_cast<uint8_t>(eccLevel), size); });
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printQRCode");
}

int64_t TarnControllerPrinter::printPDF417(const std::string& data, int64_t symbol, int64_t alignment,
                                           int64_t columnNumber, int64_t rowNumber, int64_t moduleWidth,
                                           int64_t moduleHeight, int64_t eccLevel) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter::printPDF417:symbol:alignment:columnNumber:rowNumber:moduleWidth:moduleHeight:"
           "eccLevel:",
           "length = %zu, symbol = %ld, alignment = %ld, columns = %ld, rows = %ld, width = %ld, height = %ld, "
           "eccLevel = %ld",
           data.size(), static_cast<long>(symbol), static_cast<long>(alignment), static_cast<long>(columnNumber),
           static_cast<long>(rowNumber), static_cast<long>(moduleWidth), static_cast<long>(moduleHeight),
           static_cast<long>(eccLevel));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kImpactFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // Zero stays within this range and is passed on as given; a negative count becomes 0 and 40
  // becomes 30.
  const int64_t columns = std::clamp<int64_t>(columnNumber, 0, 30);
  // 0 rows lets the printer choose; it takes no fewer than 3.
  const int64_t rows = rowNumber <= 2 ? 0 : (rowNumber > 90 ? 90 : rowNumber);
  // The row rule above maps 2 to 0, keeps 45 and cuts 95 to 90. A plain clamp from 0 would let 1
  // and 2 through, which is why it is written as a choice.
  const int64_t width = std::clamp<int64_t>(moduleWidth, 1, 4);
  const int64_t height = std::clamp<int64_t>(moduleHeight, 2, 8);
  const int64_t ecc = std::clamp<int64_t>(eccLevel, 0, 8);
  // The sizes above have been adjusted by now, but nothing has been built, so a refused symbol
  // still writes nothing.
  if (symbol != 201 && symbol != 202) return TARN_FAIL_INVALID_PARAMETER;
  // The builder takes a numeric 0 or 1 for the kind, not the ASCII digits printQRCode uses for its
  // model.
  const uint8_t kind = symbol == 201 ? 0 : 1;
  return outputCommand([&](KvlCommandPOS& pos) {
    return addAligned(pos, alignment, false,
                      [&] { return pos.addPrintPDF417WithData(data, kind, columns, rows, width, height, ecc); });
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printPDF417");
}

int64_t TarnControllerPrinter::printDataMatrix(const std::string& data, int64_t alignment, int64_t moduleSize) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printDataMatrix:alignment:moduleSize:",
           "length = %zu, alignment = %ld, moduleSize = %ld", data.size(), static_cast<long>(alignment),
           static_cast<long>(moduleSize));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kImpactFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // Two sizes exist here: anything below 3, negatives included, gives 2, and anything from 3 up
  // gives 3. A request for 8 therefore prints at 3.
  const int64_t size = moduleSize < 3 ? 2 : 3;
  return outputCommand([&](KvlCommandPOS& pos) {
    return addAligned(pos, alignment, false, [&] { return pos.addPrintDataMatrixWithData(data, size); });
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printDataMatrix");
}

namespace {

// A model qualifies when its name contains one of the listed fragments, with case mattering.
// printGS1Databar and printCompositeSymbology share this list of accepted models, whereas the
// other symbol methods turn away one family by its marker.
bool isGs1DataBarModel(const std::string& name) {
  for (const char* fragment : model_names::kGs1DataBarFragments) {
    if (name.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int64_t TarnControllerPrinter::printGS1Databar(const std::string& data, int64_t symbol, int64_t alignment,
                                               int64_t moduleSize) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printGS1Databar:symbol:alignment:moduleSize:",
           "length = %zu, symbol = %ld, alignment = %ld, moduleSize = %ld", data.size(), static_cast<long>(symbol),
           static_cast<long>(alignment), static_cast<long>(moduleSize));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isGs1DataBarModel(modelName())) return TARN_FAIL_NOT_SUPPORTED;
  // Left without a value because each branch below either sets it or returns.
  uint8_t letter;
  // Each letter can be asked for by its own ASCII code or by a second number. The second numbers
  // run the other way round: 134 goes with 'H' (72) and 133 with 'I' (73).
  if (symbol == 72 || symbol == 134) {
    letter = 'H';
  } else if (symbol == 73 || symbol == 133) {
    letter = 'I';
  } else {
    return TARN_FAIL_INVALID_PARAMETER;
  }
  const int64_t size = std::clamp<int64_t>(moduleSize, 1, 8);
  return outputCommand([&](KvlCommandPOS& pos) {
    return addAligned(pos, alignment, false, [&] { return pos.addPrintGS1DataBarWithData(data, size, letter); });
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printGS1Databar");
}

int64_t TarnControllerPrinter::printMaxicode(const std::string& data, int64_t mode, int64_t alignment) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter::printMaxicode:mode:alignment:", "length = %zu, mode = %ld, alignment = %ld",
           data.size(), static_cast<long>(mode), static_cast<long>(alignment));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The family turned away here is the one with the receipt marker; the bar code, QR, PDF417 and
  // Data Matrix methods test the impact marker instead.
  if (modelNameContains(model_names::kReceiptFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // The mode has no range test in this method. Its low byte goes to the builder, whose false
  // return fails the call through addAligned.
  return outputCommand([&](KvlCommandPOS& pos) {
    return addAligned(pos, alignment, false,
                      [&] { return pos.addPrintMaxiCodeWithData(data, static_cast<uint8_t>(mode & 0xFF)); });
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printMaxicode");
}

int64_t TarnControllerPrinter::printGS1DatabarMobile(const std::string& data, const std::string& cData, int64_t symbol,
                                                     int64_t alignment, int64_t moduleWidth, int64_t moduleHeight,
                                                     int64_t segmentHeight, int64_t separatorHeight) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter::printGS1DatabarMobile:cData:symbol:alignment:moduleWidth:moduleHeight:"
           "segmentHeight:separatorHeight:",
           "length = %zu, cLength = %zu, symbol = %ld, alignment = %ld, %ld, %ld, %ld, %ld", data.size(), cData.size(),
           static_cast<long>(symbol), static_cast<long>(alignment), static_cast<long>(moduleWidth),
           static_cast<long>(moduleHeight), static_cast<long>(segmentHeight), static_cast<long>(separatorHeight));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kReceiptFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // '2' to '5' and '8' to '='.
  if (!((symbol >= '2' && symbol <= '5') || (symbol >= '8' && symbol <= '='))) return TARN_FAIL_INVALID_PARAMETER;
  // As numbers the accepted symbols are 50 to 53 and 56 to 61, so '6' and '7' are refused. The
  // four size values are handed to the builder as they came, without the clamping the simpler
  // symbols get.
  return outputCommand([&](KvlCommandPOS& pos) {
    return addAligned(pos, alignment, false, [&] {
      return pos.addPrintGS1DataBarMobileWithData(data, cData, static_cast<uint8_t>(symbol), moduleWidth, moduleHeight,
                                                  segmentHeight, separatorHeight);
    });
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printGS1DatabarMobile");
}

int64_t TarnControllerPrinter::printCompositeSymbology(const std::string& data, const std::string& cData,
                                                       int64_t symbol, int64_t cSymbol, int64_t alignment,
                                                       int64_t size) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printCompositeSymbology:cData:symbol:cSymbol:alignment:size:",
           "length = %zu, cLength = %zu, symbol = %ld, cSymbol = %ld, alignment = %ld, size = %ld", data.size(),
           cData.size(), static_cast<long>(symbol), static_cast<long>(cSymbol), static_cast<long>(alignment),
           static_cast<long>(size));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isGs1DataBarModel(modelName())) return TARN_FAIL_NOT_SUPPORTED;
  // 'A' to 'M' without 'D' and 'L'.
  const uint64_t index = static_cast<uint64_t>(symbol) - 'A';
  // As in print1DBarcode, the unsigned index sends anything below 'A' out of range. Bits 3 and 11
  // of the mask are clear: 'E' gives index 4 and passes, 'D' gives index 3 and 'L' index 11, and
  // both are refused.
  if (index > 12 || ((0x17f7u >> index) & 1) == 0) return TARN_FAIL_INVALID_PARAMETER;
  if (cSymbol != 'A' && cSymbol != 'B') return TARN_FAIL_INVALID_PARAMETER;
  // An out-of-range size falls back to 2 and is not moved to the nearest limit, so 9 gives 2, not
  // 8.
  const int64_t moduleSize = size >= 2 && size <= 8 ? size : 2;
  return outputCommand([&](KvlCommandPOS& pos) {
    return addAligned(pos, alignment, false, [&] {
      return pos.addPrintCompositeSymbologyWithData(data, cData, static_cast<uint8_t>(symbol),
                                                    static_cast<uint8_t>(cSymbol), moduleSize);
    });
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printCompositeSymbology");
}

int64_t TarnControllerPrinter::printAztec(const std::string& data, int64_t alignment, int64_t moduleSize,
                                          int64_t eccLevel, int64_t mode) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printAztec:alignment:moduleSize:eccLevel:mode:",
           "length = %zu, alignment = %ld, moduleSize = %ld, eccLevel = %ld, mode = %ld", data.size(),
           static_cast<long>(alignment), static_cast<long>(moduleSize), static_cast<long>(eccLevel),
           static_cast<long>(mode));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kReceiptFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // The level is an ASCII digit as in printQRCode, but a wrong one is replaced and not refused: a
  // plain 3 lies below '0' and so becomes '0'.
  const uint8_t ecc = eccLevel >= '0' && eccLevel <= '3' ? static_cast<uint8_t>(eccLevel) : '0';
  // The mode is a plain number. The unsigned comparison covers negatives, so -1 and 3 both become
  // 0.
  const uint8_t kind = static_cast<uint64_t>(mode) <= 2 ? static_cast<uint8_t>(mode) : 0;
  const int64_t size = std::clamp<int64_t>(moduleSize, 1, 8);
  // Level, mode and size reach the builder in a different order from this method's parameters; the
  // size comes last.
  return outputCommand([&](KvlCommandPOS& pos) {
    return addAligned(pos, alignment, false, [&] { return pos.addPrintAztecWithData(data, ecc, kind, size); });
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printAztec");
}

}  // namespace tarn
