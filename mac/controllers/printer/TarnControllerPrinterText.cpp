// The receipt printer controller's output: the one road every print
// operation takes, text and code pages, page mode, paper and drawer.

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "internal/Log.h"
#include "KvlCommandYHV.h"
#include "CatalogueModelNames.h"
#include "KvlCommandPOS.h"
#include "PrinterSupport.h"
#include "TarnControllerPrinter.h"
#include "AllocationFailure.h"

namespace tarn {

using printer::isAlignment;

namespace {

// Text encoding -> the receipt builder's code page. The keys are exactly the
// encodings setTextEncoding() takes; for the single-byte pages the key is
// also the printer's own code-page number.
constexpr std::array<std::pair<int64_t, int64_t>, 46> kCodePages = {{
    {0, 0},    {1, 1},    {2, 2},      {3, 4},      {4, 5},      {5, 6},      {16, 7},  {17, 16}, {18, 3},   {19, 23},
    {21, 15},  {22, 20},  {23, 27},    {24, 12},    {25, 13},    {26, 22},    {27, 33}, {28, 17}, {29, 10},  {30, 21},
    {31, 28},  {32, 32},  {33, 18},    {34, 29},    {35, 30},    {36, 14},    {37, 9},  {38, 19}, {39, 31},  {40, 24},
    {41, 25},  {42, 26},  {47, 11},    {48, 34},    {49, 35},    {50, 36},    {51, 37}, {52, 38}, {932, 43}, {936, 42},
    {949, 40}, {950, 41}, {54936, 49}, {54937, 44}, {54938, 45}, {54939, 46},
}};

}  // namespace

// ---- The output road ----

bool TarnControllerPrinter::modelNameContains(const char* part) const {
  // A plain, case-sensitive substring search, so a family marker matches anywhere in the model
  // name. `part` must not be null, and an empty one would match every model.
  return modelName().find(part) != std::string::npos;
}

// Takes a builder that is already filled and does not check the open state; outputCommand() has
// done so before it calls this.
int64_t TarnControllerPrinter::writeOutput(KvlCommandObjectCommon& builder) {
  const OperationLock operation(*this);
  // The base write: this class's directIO() would frame the bytes again.
  return TarnControllerDevices::directIO(routeCommand(builder));
}

// `add` fills the builder and says whether the command stands. When it returns false, whatever it
// had already added is dropped with the builder and nothing is written. A lambda that ends in
// `return true` therefore always gets its bytes sent.
int64_t TarnControllerPrinter::outputCommand(const std::function<bool(KvlCommandPOS&)>& add,
                                             const OutputOptions& options) {
  const OperationLock operation(*this);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // A fresh builder per call: its code page and page-mode state are this call's only.
  const auto pos =
      options.unknownModel ? std::make_unique<KvlCommandPOS>() : std::make_unique<KvlCommandPOS>(modelName());
  // A new builder knows nothing of an earlier setPagemode(), so the state is copied in from
  // pageMode_. Calls with pageModeFlag = false leave the builder in its own initial state.
  if (options.pageModeFlag) pos->setInPageMode(pageMode_ == 1);
  if (!add(*pos)) {
    TARN_LOG(LogLevel::trace, "TarnControllerPrinter::outputCommand", "refused: %s",
             pos->lastErrorMsg().value_or(std::string()).c_str());
    return TARN_FAIL;
  }
  return writeOutput(*pos);
}

// ---- Page mode ----

int64_t TarnControllerPrinter::setPagemode(int64_t mode) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::setPagemode:", "mode = %ld", static_cast<long>(mode));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The model is judged before the argument, so on an impact printer even an invalid mode answers
  // TARN_FAIL_NOT_SUPPORTED.
  if (modelNameContains(model_names::kImpactFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  if (mode != 0 && mode != 1) return TARN_FAIL_INVALID_PARAMETER;
  if (mode == 1) {
    // From here on every write is collected until the page goes out.
    pageMode_ = 1;
    // Switched on before the write below, so that the initialise and page-mode-in commands are the
    // first thing collected.
    setTransactionMode(1);
    return outputCommand([](KvlCommandPOS& pos) { return pos.addInitialize() && pos.addPageModeIn(); },
                         {.pageModeFlag = false});
  }
  pageMode_ = 0;
  // The collecting ends before the closing write at the end of this method, which is the one that
  // carries the page out.
  setTransactionMode(0);
  // Built by hand instead of through outputCommand(): the page's end and the status request must
  // share one buffer, and the write has to run under writeWithEndOfJob().
  KvlCommandPOS pos(modelName());
  pos.addPageModeOut();
  // The end-of-job answer is the controller's, not the application's data
  // (every receipt printer class asks for it).
  setInternal(true);
  // These models need the extra byte directly ahead of the status request, so it is appended after
  // the page's end and before the request.
  if (isPrefixedRequestModel()) {
    static const uint8_t kPrefix[] = {0x10};
    pos.appendData(kPrefix);
  }
  pos.addCheckPrinterStatusWithTransmitsId(66);
  Bytes framed;
  if (inHubMode()) {
    // One hub frame: the page's end and its request stay together.
    KvlCommandYHV hub(modelName());
    // The hub frame takes a one-byte id, so only the low eight bits of deviceId() are used.
    hub.appendDataWithDeviceID(static_cast<uint8_t>(deviceId() & 0xFF), pos.getBuffer());
    framed = hub.getBuffer();
  } else {
    framed = routeCommand(pos);
  }
  // Everything collected since page mode in goes out with it in one write.
  const auto write = [&] { return TarnControllerDevices::directIO(framed); };
  // The write is passed on unstarted, so that writeWithEndOfJob() can run it as part of its own
  // sequence. It holds `framed` by reference and must have run before this method returns.
  return writeWithEndOfJob(write);
}

int64_t TarnControllerPrinter::setPagemodePrintArea(int64_t x, int64_t y, int64_t width, int64_t height) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::setPagemodePrintArea:y:width:height:", "%ld, %ld, %ld, %ld",
           static_cast<long>(x), static_cast<long>(y), static_cast<long>(width), static_cast<long>(height));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kImpactFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // With unknownModel the builder gets no model name to go by, unlike the other page mode
  // commands, which pass it.
  return outputCommand(
      [&](KvlCommandPOS& pos) {
        pos.addPageModePrintAreaWithPosX(x, y, width, height);
        return true;
      },
      {.pageModeFlag = false, .unknownModel = true});
}

int64_t TarnControllerPrinter::setPagemodeDirection(int64_t direction) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::setPagemodeDirection:", "direction = %ld",
           static_cast<long>(direction));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kImpactFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // The cast folds both limits into one test: a negative direction becomes a huge unsigned number,
  // so -1 fails just as 4 does. The other unsigned casts in the checks below work the same way.
  if (static_cast<uint64_t>(direction) > 3) return TARN_FAIL_INVALID_PARAMETER;
  return outputCommand(
      [&](KvlCommandPOS& pos) {
        // ESC T followed by the direction as a binary value, not a digit: direction 2 goes out as
        // 1B 54 02.
        const uint8_t command[] = {0x1B, 0x54, static_cast<uint8_t>(direction)};
        pos.appendData(command);
        return true;
      },
      {.pageModeFlag = false});
}

int64_t TarnControllerPrinter::setPagemodePosition(int64_t x, int64_t y) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::setPagemodePosition:y:", "%ld, %ld", static_cast<long>(x),
           static_cast<long>(y));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kImpactFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // Goes out through the same road as text, so while page mode is on the position is collected in
  // order with the text around it.
  return outputCommand(
      [&](KvlCommandPOS& pos) {
        pos.addPageModePositionWithPosX(x, y);
        return true;
      },
      {.pageModeFlag = false});
}

// ---- Code pages ----

int64_t TarnControllerPrinter::getCodepageValue(int64_t textEncoding) {
  // Returns the builder's page for a key: 16 gives 7, while 20 is not in the table and gives -1.
  // Zero is a valid page (key 0), so callers must test for a negative result, not for zero.
  const auto at = std::find_if(kCodePages.begin(), kCodePages.end(),
                               [&](const auto& entry) { return entry.first == textEncoding; });
  return at == kCodePages.end() ? -1 : at->second;
}

int64_t TarnControllerPrinter::setTextEncoding(int64_t textEncoding) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::setTextEncoding:", "encoding = %ld",
           static_cast<long>(textEncoding));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (getCodepageValue(textEncoding) < 0) return TARN_FAIL_INVALID_PARAMETER;
  // The caller's key is stored, not the page it maps to; printText() looks the page up again.
  // Nothing is sent to the printer here, which setCharacterset() does in addition.
  textEncoding_ = textEncoding;
  return TARN_SUCCESS;
}

int64_t TarnControllerPrinter::setCharacterset(int64_t textEncoding) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::setCharacterset:", "encoding = %ld",
           static_cast<long>(textEncoding));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  const int64_t codePage = getCodepageValue(textEncoding);
  // The same lookup failure has its own code here, TARN_FAIL_INVALID_CODEPAGE, where
  // setTextEncoding() answers TARN_FAIL_INVALID_PARAMETER.
  if (codePage < 0) return TARN_FAIL_INVALID_CODEPAGE;
  // Stored even when the printer has no selection for it: text is still
  // encoded in that page.
  setTextEncoding(textEncoding);
  // The printer is sent the mapped page, not the key: encoding 932 selects page 43. A refusal by
  // the builder ends as TARN_FAIL with nothing written.
  return outputCommand([&](KvlCommandPOS& pos) { return pos.addSetCodePage(codePage); }, {.pageModeFlag = false});
}

int64_t TarnControllerPrinter::setInternationalCharacterset(int64_t characterSet) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::setInternationalCharacterset:", "set = %ld",
           static_cast<long>(characterSet));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // Sets 0 to 15 pass; 16 and negative values are refused with a code of their own.
  if (static_cast<uint64_t>(characterSet) > 15) return TARN_FAIL_INVALID_INTERNATIONAL_CHARSET;
  return outputCommand([&](KvlCommandPOS& pos) { return pos.addSetInternationalCharacterSet(characterSet); },
                       {.pageModeFlag = false});
}

// ---- Text ----

namespace {

// The code-page selection, then the text in that page. A page the printer
// cannot select (HebrewOld) still encodes the text: the printer may have it
// set by its own switches.
bool addTextInEncoding(KvlCommandPOS& pos, const std::u16string& text, int64_t textEncoding) {
  const int64_t codePage = TarnControllerPrinter::getCodepageValue(textEncoding);
  // FontAttributes can carry a codepage that nobody has checked. One outside the table prints with
  // no page selected and none named to the builder.
  if (codePage < 0) return pos.addPrintText(text);
  pos.addSetCodePage(codePage);
  return pos.addPrintText(text, codePage);
}

}  // namespace

int64_t TarnControllerPrinter::printText(const std::u16string& text) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printText:", "text length = %zu", text.size());
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (text.empty()) return TARN_FAIL_INVALID_PARAMETER;
  // No page is named by the caller, so the one last stored by setTextEncoding() or
  // setCharacterset() applies.
  const int64_t encoding = textEncoding();
  return outputCommand([&](KvlCommandPOS& pos) { return addTextInEncoding(pos, text, encoding); });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printText");
}

int64_t TarnControllerPrinter::printText(const std::u16string& text, const FontAttributes& a) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::printText:fontAttributes:",
           "text length = %zu, codepage = %ld, font = %ld, width = %ld, height = %ld, underline = %ld, "
           "alignment = %ld, bold = %d, reverse = %d, color = %d",
           text.size(), static_cast<long>(a.codepage), static_cast<long>(a.fontType), static_cast<long>(a.width),
           static_cast<long>(a.height), static_cast<long>(a.underline), static_cast<long>(a.alignment), a.bold,
           a.reverse, a.color);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (text.empty()) return TARN_FAIL_INVALID_PARAMETER;
  // Impact printers and the others take different settings: the first use `color` and a plain
  // double width or height, the second use `reverse` and a numeric size. The fields of the other
  // kind are ignored.
  const bool impact = modelNameContains(model_names::kImpactFamilyMarker);
  // Settings the builder refuses are left out; the text still prints.
  return outputCommand([&](KvlCommandPOS& pos) {
    if (isAlignment(a.alignment)) pos.addSetAlignment(static_cast<uint8_t>(a.alignment));
    // Only exactly 1 switches bold on, and the same holds for `reverse`; the overload with
    // separate arguments turns its positive values into 1 to fit this.
    pos.addSetFontEmphasized(a.bold == 1);
    if (impact) {
      pos.addSetFontUseBlackColor(a.color == 0);
      // Any size above 0 means double here, so width 1 and width 5 print alike.
      pos.addSetFontSizeDoubleMode(a.width > 0, a.height > 0);
      // The builder wants a letter: 0 becomes 'A' and 1 becomes 'B'. Impact models stop there,
      // while the other branch also takes 2, 'C'.
      if (a.fontType == 0 || a.fontType == 1) pos.addSetFontType(static_cast<uint8_t>('A' + a.fontType));
    } else {
      pos.addSetFontColorReverse(a.reverse == 1);
      // A size with no successor is as far out of range as 0.
      const auto plusOne = [](int64_t v) { return v < INT64_MAX ? v + 1 : 0; };
      // The attributes count from 0 and the builder from 1: width 0 becomes 1, the normal size,
      // and 1 becomes 2. INT64_MAX is caught because adding to it would overflow.
      pos.addSetFontSizeWithWidth(plusOne(a.width), plusOne(a.height));
      if (static_cast<uint64_t>(a.fontType) <= 2) pos.addSetFontType(static_cast<uint8_t>('A' + a.fontType));
    }
    // Underline 0 to 2 goes out as the digits '0' to '2'; with another value no underline command
    // is added.
    if (static_cast<uint64_t>(a.underline) <= 2) pos.addSetFontUnderLine(static_cast<uint8_t>('0' + a.underline));
    // The text comes last, so that the settings above apply to it, and its result alone decides
    // whether the whole command is sent.
    return addTextInEncoding(pos, text, a.codepage);
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printText");
}

int64_t TarnControllerPrinter::printText(const std::u16string& text, int64_t fontType, int64_t fontWidth,
                                         int64_t fontHeight, int64_t bold, int64_t underline, int64_t reverse,
                                         int64_t alignment) try {
  const OperationLock operation(*this);
  FontAttributes attributes;
  // This overload has no codepage argument, so the stored encoding stands in for it.
  attributes.codepage = textEncoding();
  attributes.fontType = fontType;
  attributes.width = fontWidth;
  attributes.height = fontHeight;
  attributes.underline = underline;
  attributes.alignment = alignment;
  // Any positive value counts as on. It is brought to 1 because the overload called below compares
  // with exactly 1, so bold = 5 would otherwise print plain.
  attributes.bold = bold > 0 ? 1 : 0;
  attributes.reverse = reverse > 0 ? 1 : 0;
  attributes.color = 0;
  // The open state and the empty text are checked in there, once for both overloads.
  return printText(text, attributes);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::printText");
}

// ---- Paper and drawer ----

int64_t TarnControllerPrinter::lineFeed(int64_t lines) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::lineFeed:", "lines = %ld", static_cast<long>(lines));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // Zero lines is an error, not a call without effect, and more than 255 must be split by the
  // caller.
  if (lines < 1 || lines > 255) return TARN_FAIL_INVALID_PARAMETER;
  return outputCommand([&](KvlCommandPOS& pos) { return pos.addLineFeed(static_cast<uint64_t>(lines)); });
}

// Type 0 is a full cut without feeding first.
int64_t TarnControllerPrinter::cutPaper() { return cutPaper(0); }

int64_t TarnControllerPrinter::cutPaper(int64_t cutType) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::cutPaper:", "type = %ld", static_cast<long>(cutType));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kMobileFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  // The standard cut numbering -> (feed first, partial).
  int64_t feedFirst = 0, partial = 0;
  // Types 65 and 66 are 0 and 1 with a feed before the cut: 66 sets both flags, 65 only feedFirst.
  // A number outside these four is refused, not rounded to a near one.
  switch (cutType) {
    case 0: break;
    case 1: partial = 1; break;
    case 65: feedFirst = 1; break;
    case 66:
      feedFirst = 1;
      partial = 1;
      break;
    default: return TARN_FAIL_INVALID_PARAMETER;
  }
  return outputCommand([&](KvlCommandPOS& pos) { return pos.addCutPaper(feedFirst, partial, 0); });
}

// Same as openCashDrawer(), with its fixed pulse. The overload with pulse times goes its own way
// and, unlike this one, refuses mobile models.
int64_t TarnControllerPrinter::openDrawer(int64_t pin) { return openCashDrawer(pin); }

int64_t TarnControllerPrinter::openCashDrawer(int64_t pin) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::openCashDrawer:", "pin = %ld", static_cast<long>(pin));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (static_cast<uint64_t>(pin) > 1) return TARN_FAIL_INVALID_PARAMETER;
  return outputCommand(
      [&](KvlCommandPOS& pos) {
        // ESC p with the pin and the on and off times of the pulse. The pin is sent as the number
        // 0 or 1, so pin 1 goes out as 1B 70 01 19 FF.
        const uint8_t kick[] = {0x1B, 0x70, static_cast<uint8_t>(pin), 25, 255};
        pos.appendData(kick);
        return true;
      },
      {.pageModeFlag = false});
}

int64_t TarnControllerPrinter::openDrawer(int64_t pin, int64_t onTimePulse, int64_t offTimePulse) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::openDrawer:onTimePulse:offTimePulse:", "%ld, %ld, %ld",
           static_cast<long>(pin), static_cast<long>(onTimePulse), static_cast<long>(offTimePulse));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (modelNameContains(model_names::kMobileFamilyMarker)) return TARN_FAIL_NOT_SUPPORTED;
  if (static_cast<uint64_t>(pin) > 1) return TARN_FAIL_INVALID_PARAMETER;
  return outputCommand(
      [&](KvlCommandPOS& pos) {
        // The pulse times are left to the builder to judge, and its refusal comes back as
        // TARN_FAIL. A negative time reaches it as a very large unsigned number.
        return pos.addOpenDrawerWithPin(static_cast<uint8_t>(pin), static_cast<uint64_t>(onTimePulse),
                                        static_cast<uint64_t>(offTimePulse));
      },
      {.pageModeFlag = false});
}

// ---- Status posting ----

int64_t TarnControllerPrinter::asbEnable(bool enable) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::asbEnable:", "enable = %d", enable ? 1 : 0);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // Stored before the notification below, which therefore already runs under the new setting. That
  // call is made when switching off too.
  asbEnable_ = enable;
  // Switching on tells the application the current status at once.
  notifyfPrinterStatus(lastPrinterStatus_, false);
  return TARN_SUCCESS;
}

}  // namespace tarn
