// The customer display on the receipt printer's own port, and the request
// route that the card reader and the smart card reader share.

#include <array>
#include <utility>

#include "internal/Log.h"
#include "internal/DisplayLineCommands.h"
#include "CatalogueModelNames.h"
#include "Files.h"
#include "KvlCommandPOS.h"
#include "KvlCommandVDS.h"
#include "PrinterSupport.h"
#include "TarnControllerPrinter.h"
#include "ControllerRoutes.h"
#include "AllocationFailure.h"

namespace tarn {

using printer::kRequestWrite;

namespace {

// These two values are what addSelectPeripheral receives: the first opens a display command in
// displayBuilder, the second closes it in sendDisplayCommand.
constexpr int32_t kSelectDisplay = 0x20;
constexpr int32_t kSelectPrinter = 0x30;
constexpr uint64_t kImageThreshold = 128;
// The image area of the printer-attached display.
constexpr int64_t kImageWidth = 160;
// Both extents are exclusive limits in displayImage: x runs from 0 to 159 and y from 0 to 31.
constexpr int64_t kImageHeight = 32;

// The printer's code-page index and the text layer's number for the pages
// the attached display knows.
constexpr std::array<std::pair<int64_t, int64_t>, 6> kDisplayCodePages = {
    {{0, 0}, {17, 16}, {18, 3}, {22, 20}, {27, 33}, {37, 9}}};

// Translates by a linear search, so 17 gives 16 and 37 gives 9. An index absent from the table,
// such as 5, gives -1; zero cannot serve as that mark because printer index 0 maps to text layer
// 0.
int64_t displayCodePage(int64_t index) {
  for (const auto& [printerIndex, textLayer] : kDisplayCodePages)
    if (printerIndex == index) return textLayer;
  return -1;
}

// Slots count from 1, so 0 and 6 are both refused; storing, showing and clearing an image share
// this check.
bool validSlot(int64_t slot) { return slot >= 1 && slot <= 5; }

// A builder for the attached display, already switched to it.
KvlCommandVDS displayBuilder() {
  // The builder gets the attached display's model name, not the printer's own. The switch has to
  // be the first command in it, because whatever a caller adds next is meant for the display.
  KvlCommandVDS builder(model_names::kPrinterAttachedDisplayModel);
  builder.addSelectPeripheral(kSelectDisplay);
  return builder;
}

}  // namespace

// The closing half of displayBuilder: the switch back to the printer joins the same builder, so
// the display commands and the return go to writeOutput together. Without it, later receipt output
// would still be addressed to the display. The display methods already hold an OperationLock when
// they call this, so the lock must allow nesting.
int64_t TarnControllerPrinter::sendDisplayCommand(KvlCommandVDS& builder) {
  const OperationLock operation(*this);
  builder.addSelectPeripheral(kSelectPrinter);
  return writeOutput(builder);
}

int64_t TarnControllerPrinter::clearScreen() {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(VDS)::clearScreen", "call");
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  KvlCommandVDS builder = displayBuilder();
  builder.addClearDisplay();
  return sendDisplayCommand(builder);
}

// Shown text is logged by its length only.
int64_t TarnControllerPrinter::displayString(const std::u16string& text, int64_t codePage,
                                             int64_t internationalCharacterSet, int64_t line) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(VDS)::displayString:codePage:internationalCharacterSet:line:",
           "text length = %zu, codePage = %ld, characterSet = %ld, line = %ld", text.size(),
           static_cast<long>(codePage), static_cast<long>(internationalCharacterSet), static_cast<long>(line));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // A negative page is the table's mark for an unknown index. Both this and the character set are
  // refused, not replaced by a default, and that happens before a builder exists, so a bad call
  // sends nothing.
  const int64_t page = displayCodePage(codePage);
  if (page < 0) return TARN_FAIL_INVALID_PARAMETER;
  if (internationalCharacterSet < 0 || internationalCharacterSet > 15) return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandVDS builder = displayBuilder();
  addDisplayLine(builder, line, page, internationalCharacterSet, text);
  return sendDisplayCommand(builder);
} catch (const std::bad_alloc&) {
  // The locals of the function body are destroyed before this handler runs, so the OperationLock
  // has already been let go.
  return allocationFailure("TarnControllerPrinter::displayString");
}

int64_t TarnControllerPrinter::storeImage(const platform::PictureRef& image, int64_t width, int64_t imageNumber) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter(VDS)::storeImage:width:imageNumber:", "image = %s, width = %ld, imageNumber = %ld",
           image ? "yes" : "none", static_cast<long>(width), static_cast<long>(imageNumber));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // storeBase64Image and storeImageFile both end in this method, so the slot and null-image rules
  // hold for all three ways in.
  if (!validSlot(imageNumber) || !image) return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandVDS builder = displayBuilder();
  builder.addStoreImage(image, width, kImageThreshold, 0, imageNumber, 0);
  return sendDisplayCommand(builder);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::storeImage");
}

int64_t TarnControllerPrinter::storeBase64Image(const std::string& base64, int64_t width, int64_t imageNumber) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(VDS)::storeBase64Image:width:imageNumber:",
           "text length = %zu, width = %ld, imageNumber = %ld", base64.size(), static_cast<long>(width),
           static_cast<long>(imageNumber));
  const platform::PictureRef image = platform::Picture::fromData(platform::base64Decode(base64));
  // Text that yields no picture is an invalid parameter. The open check is left to storeImage, so
  // such text gets this answer on a closed port too.
  if (!image) return TARN_FAIL_INVALID_PARAMETER;
  return storeImage(image, width, imageNumber);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::storeBase64Image");
}

int64_t TarnControllerPrinter::storeImageFile(const std::string& name, int64_t width, int64_t imageNumber) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter(VDS)::storeImageFile:width:imageNumber:", "name = %s, width = %ld, imageNumber = %ld",
           name.c_str(), static_cast<long>(width), static_cast<long>(imageNumber));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  const platform::PictureRef image = platform::Picture::fromApplicationResource(name);
  // Tested here because storeImage would answer a null picture with TARN_FAIL_INVALID_PARAMETER,
  // and a missing resource is to be reported as a missing file.
  if (!image) return TARN_FAIL_NO_FILE;
  return storeImage(image, width, imageNumber);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::storeImageFile");
}

int64_t TarnControllerPrinter::displayImage(int64_t imageNumber, int64_t x, int64_t y) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerPrinter(VDS)::displayImage:xPos:yPos:", "imageNumber = %ld, x = %ld, y = %ld",
           static_cast<long>(imageNumber), static_cast<long>(x), static_cast<long>(y));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The position alone is tested, not how far the image reaches from it: 159, 31 is accepted and
  // 160, 0 is refused.
  if (!validSlot(imageNumber) || x < 0 || y < 0 || x >= kImageWidth || y >= kImageHeight)
    return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandVDS builder = displayBuilder();
  builder.addDisplayImageWithPosX(x, y, imageNumber);
  return sendDisplayCommand(builder);
}

int64_t TarnControllerPrinter::clearImage(int64_t imageNumber) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(VDS)::clearImage:", "imageNumber = %ld",
           static_cast<long>(imageNumber));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!validSlot(imageNumber)) return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandVDS builder = displayBuilder();
  builder.addClearImageWithNumber(imageNumber);
  return sendDisplayCommand(builder);
}

int64_t TarnControllerPrinter::showCursor(int64_t show) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(VDS)::showCursor:", "show = %ld", static_cast<long>(show));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // A strict flag: 2 or -1 is an error and not another way of saying visible.
  if (show != 0 && show != 1) return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandVDS builder = displayBuilder();
  builder.addSetVisibleCursor(show == 1);
  return sendDisplayCommand(builder);
}

// ---- The card readers' request route ----

int64_t TarnControllerPrinter::sendAccessoryRequest(KvlCommandPOS& builder, bool secret) {
  const OperationLock operation(*this);
  const auto port = devCommPort();
  // No port counts as nothing written; the 0 fails the greater-than-zero test in sendMsrRequest.
  if (!port) return 0;
  // The read mode command goes out ahead of the request. It is skipped in raw command mode and
  // also when the port has USB control enabled.
  if (!rawCommandMode(*this) && !port->getEnableUsbControl()) writeReadModeCommand(1);
  const Bytes bytes = routeCommand(builder);
  // Both branches write the same routed bytes with the same request flag; `secret` picks the
  // port's call for sensitive data.
  return secret ? port->writeSensitiveDataInSync(bytes, kRequestWrite) : port->writeDataInSync(bytes, kRequestWrite);
}

// The answer comes from the caller's request alone. A status request follows 20 ms later, even
// after a failed write, and its own result is dropped. It is left out when there is no port, or
// when USB control is enabled and the device id is not positive. The lock is held across the
// pause, which keeps the pair together as one operation.
bool TarnControllerPrinter::sendMsrRequest(KvlCommandPOS& builder) {
  const OperationLock operation(*this);
  const bool out = sendAccessoryRequest(builder) > 0;
  const auto port = devCommPort();
  if (!port || (deviceId() <= 0 && port->getEnableUsbControl())) return out;
  platform::sleepSeconds(0.02);
  KvlCommandPOS identify(modelName());
  identify.addCheckPrinterStatusWithTransmitsId('E');
  sendAccessoryRequest(identify);
  return out;
}

}  // namespace tarn
