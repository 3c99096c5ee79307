// What the customer display shows: text, cursor, and the image memory.

#include <cstring>
#include <string_view>

#include "internal/Log.h"
#include "CatalogueModelNames.h"
#include "internal/DisplayLineCommands.h"
#include "Files.h"
#include "HttpGet.h"
#include "KvlCommandVDS.h"
#include "TarnControllerVDS.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// Passed to the builder with every stored image; callers can vary only brightness and dithering.
constexpr uint64_t kImageThreshold = 128;
// The fetch runs while storeImageFile holds the operation lock, so a longer limit can hold that
// lock longer.
constexpr double kUrlTimeout = 10.0;

// substr cuts the count to the text's length, so a text shorter than the prefix compares unequal
// instead of throwing. The comparison is case-sensitive.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The picture a file name, path or URL names; null when none is found.
platform::PictureRef pictureFromFile(const std::string& file) {
  // One of the application's own pictures by this name comes first.
  if (auto picture = platform::Picture::fromApplicationResource(file)) return picture;
  // Local sources are tried before the network, so a name that already gives a picture costs no
  // request.
  if (auto picture = platform::Picture::fromPathOrFileUrl(file)) return picture;
  if (startsWith(file, "http://")) {
    const std::optional<platform::HttpResponse> response = platform::httpGetInForce(file, kUrlTimeout);
    // A cut answer is part of a file, which could still decode to a wrong picture.
    if (response && response->statusCode == 200 && !response->cut) return platform::Picture::fromData(response->body);
  }
  // Reached when the scheme is another one, no response came, the status is not 200 or the body
  // was cut. storeImageFile reports it as TARN_FAIL_NO_FILE.
  return nullptr;
}

}  // namespace

// The number may stand anywhere in the name, so a reported name with text around the number still
// matches. storeImage uses this to refuse displays without image memory before it builds any image
// data.
bool TarnControllerVDS::isImageDisplayModel(const std::string& modelName) const {
  for (const char* number : model_names::kImageDisplayModelNumbers) {
    if (modelName.find(number) != std::string::npos) return true;
  }
  return false;
}

// Shown text is logged by its length only.
int64_t TarnControllerVDS::displayString(const std::u16string& text) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::displayString:", "text length = %zu", text.size());
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // Refused before anything is built, so an empty text does not clear the cursor's line either.
  if (text.empty()) return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandVDS builder(modelName());
  // Order matters: the line is cleared first, then the code page is set, and the text comes last
  // so that it arrives under that page. All three travel in one send.
  builder.addClearCursorLine();
  // textEncoding() is a table index, not a page number: index 3 is sent as page 4. setTextEncoding
  // refuses an index whose entry is -1.
  builder.addSetCodePage(getCodepageValue(textEncoding()));
  builder.addDisplayText(text);
  return sendDisplayCommand(builder);
} catch (const std::bad_alloc&) {
  // This handler belongs to the whole function body, so the operation lock is already released
  // here. The caller gets a return value, not an exception.
  return allocationFailure("TarnControllerVDS::displayString");
}

int64_t TarnControllerVDS::displayString(const std::u16string& text, int64_t line) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::displayString:line:", "text length = %zu, line = %ld", text.size(),
           static_cast<long>(line));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (text.empty()) return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandVDS builder(modelName());
  // The page comes from the stored text encoding, and nullopt means no international character set
  // is given; the four-argument overload takes both from its caller.
  addDisplayLine(builder, line, getCodepageValue(textEncoding()), std::nullopt, text);
  return sendDisplayCommand(builder);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerVDS::displayString");
}

int64_t TarnControllerVDS::displayString(const std::u16string& text, int64_t codePage,
                                         int64_t internationalCharacterSet, int64_t line) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::displayString:codePage:internationalCharacterSet:line:",
           "text length = %zu, codePage = %ld, characterSet = %ld, line = %ld", text.size(),
           static_cast<long>(codePage), static_cast<long>(internationalCharacterSet), static_cast<long>(line));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // codePage is an index into the same table that setTextEncoding uses: 5 becomes page 6, while 6
  // has no page and is refused. The choice serves this call only; the stored text encoding stays
  // as it was.
  const int64_t page = getCodepageValue(codePage);
  if (page < 0) return TARN_FAIL_INVALID_CODEPAGE;
  if (internationalCharacterSet < 0 || internationalCharacterSet > 15) return TARN_FAIL_INVALID_INTERNATIONAL_CHARSET;
  // Lines count from 1, so 0 is refused, whereas 0 is a valid international character set. All
  // checks come before the builder, so a refused call sends nothing.
  if (line < 1 || line > 4) return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandVDS builder(modelName());
  addDisplayLine(builder, line, page, internationalCharacterSet, text);
  return sendDisplayCommand(builder);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerVDS::displayString");
}

int64_t TarnControllerVDS::clearScreen() {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::clearScreen", "call");
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  KvlCommandVDS builder(modelName());
  builder.addClearDisplay();
  return sendDisplayCommand(builder);
}

int64_t TarnControllerVDS::showCursor(int64_t show) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::showCursor:", "show = %ld", static_cast<long>(show));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // Only 0 and 1 are accepted; other non-zero values are refused, not read as true.
  if (show != 0 && show != 1) return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandVDS builder(modelName());
  builder.addSetVisibleCursor(show == 1);
  return sendDisplayCommand(builder);
}

// The other store methods all end here, so the open check, the model check and the width rule hold
// for each of them. The result is that of the send.
int64_t TarnControllerVDS::storeImage(const platform::PictureRef& image, int64_t width, int64_t imageNumber,
                                      int64_t brightness, bool isDithering) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::storeImage:width:imageNumber:brightness:isDithering:",
           "image = %s, width = %ld, imageNumber = %ld, brightness = %ld, dithering = %s", image ? "yes" : "none",
           static_cast<long>(width), static_cast<long>(imageNumber), static_cast<long>(brightness),
           isDithering ? "Y" : "N");
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!image) return TARN_FAIL_INVALID_PARAMETER;
  // openService asks for the name without waiting, so it may still be unknown at the first image.
  // This asks again with a time-out of 1 and gives up if no name comes. The request also carries
  // clear-display commands, so what is shown can vanish before the image is stored.
  if (modelName().empty() && getModelName(nullptr, 1) != TARN_SUCCESS) return TARN_FAIL_NOT_SUPPORTED;
  // Read only now, because a successful request above has just set the name.
  const std::string model = modelName();
  if (!isImageDisplayModel(model)) return TARN_FAIL_NOT_SUPPORTED;
  KvlCommandVDS builder(model);
  // Every width below 1 reaches the builder as -1: 0 and -7 mean the same, while 200 passes
  // unchanged.
  builder.addStoreImage(image, width < 1 ? int64_t{-1} : width, kImageThreshold, brightness, imageNumber,
                        isDithering ? 1 : 0);
  return sendDisplayCommand(builder);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerVDS::storeImage");
}

int64_t TarnControllerVDS::storeImage(const platform::PictureRef& image, int64_t width, int64_t imageNumber) try {
  const OperationLock operation(*this);
  // Brightness 0 and no dithering are the defaults of the short forms. The operation lock is taken
  // again inside, so it has to be re-entrant on one thread.
  return storeImage(image, width, imageNumber, 0, false);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerVDS::storeImage");
}

int64_t TarnControllerVDS::storeImageWithBase64(const std::string& base64, int64_t width, int64_t imageNumber) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::storeImageWithBase64:width:imageNumber:",
           "text length = %zu, width = %ld, imageNumber = %ld", base64.size(), static_cast<long>(width),
           static_cast<long>(imageNumber));
  // Decoding comes before storeImage's open check, so text that yields no picture gives
  // TARN_FAIL_INVALID_PARAMETER even with no device open.
  const platform::PictureRef image = platform::Picture::fromData(platform::base64Decode(base64));
  if (!image) return TARN_FAIL_INVALID_PARAMETER;
  return storeImage(image, width, imageNumber, 0, false);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerVDS::storeImageWithBase64");
}

// A second name for storeImageWithBase64, with the same results.
int64_t TarnControllerVDS::storeBase64Image(const std::string& base64, int64_t width, int64_t imageNumber) try {
  const OperationLock operation(*this);
  return storeImageWithBase64(base64, width, imageNumber);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerVDS::storeBase64Image");
}

int64_t TarnControllerVDS::storeImageFile(const std::string& file, int64_t width, int64_t imageNumber) try {
  const OperationLock operation(*this);
  return storeImageFile(file, width, imageNumber, 0, false);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerVDS::storeImageFile");
}

int64_t TarnControllerVDS::storeImageFile(const std::string& file, int64_t width, int64_t imageNumber,
                                          int64_t brightness, bool isDithering) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::storeImageFile:width:imageNumber:brightness:isDithering:",
           "file = %s, width = %ld, imageNumber = %ld", file.c_str(), static_cast<long>(width),
           static_cast<long>(imageNumber));
  // storeImage checks this too, but checking here first spares a closed device the file read or
  // the download.
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  const platform::PictureRef image = pictureFromFile(file);
  // A missing or undecodable source has its own code here; passed on as null, it would come back
  // from storeImage as an invalid parameter.
  if (!image) return TARN_FAIL_NO_FILE;
  return storeImage(image, width, imageNumber, brightness, isDithering);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerVDS::storeImageFile");
}

int64_t TarnControllerVDS::displayImage(int64_t imageNumber, int64_t x, int64_t y) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::displayImage:xPos:yPos:", "imageNumber = %ld, x = %ld, y = %ld",
           static_cast<long>(imageNumber), static_cast<long>(x), static_cast<long>(y));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  KvlCommandVDS builder(modelName());
  // The builder takes the position first and the image number last, the reverse of this method's
  // order. All are int64_t, so a swap would still compile.
  builder.addDisplayImageWithPosX(x, y, imageNumber);
  return sendDisplayCommand(builder);
}

int64_t TarnControllerVDS::clearImage(bool all, int64_t imageNumber) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::clearImage:imageNumber:", "all = %s, imageNumber = %ld",
           all ? "Y" : "N", static_cast<long>(imageNumber));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  KvlCommandVDS builder(modelName());
  // With all set, imageNumber is ignored; it appears in the log only.
  if (all) {
    builder.addClearAllImage();
  } else {
    builder.addClearImageWithNumber(imageNumber);
  }
  return sendDisplayCommand(builder);
}

int64_t TarnControllerVDS::clearImage(int64_t imageNumber) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::clearImage:", "imageNumber = %ld", static_cast<long>(imageNumber));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // This overload takes image numbers 1 to 5; 0 and 6 are refused and nothing is sent.
  if (imageNumber < 1 || imageNumber > 5) return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandVDS builder(modelName());
  builder.addClearImageWithNumber(imageNumber);
  return sendDisplayCommand(builder);
}

}  // namespace tarn
