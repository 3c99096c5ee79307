// Customer display commands (US and ESC sequences) and its information reply.

#include "KvlCommandVDS.h"

#include <array>
#include <cmath>
#include <sstream>

#include "KvlCommandPOS.h"
#include "KvlImageUtil.h"
#include "KvlTextUtil.h"

namespace tarn {

namespace {

constexpr const char* kImageNumberRange = "The imageNumber value range is from 1 to 5.";
constexpr const char* kNoImageSupport = "Device is not support image";
constexpr const char* kImageError = "Image Process Error";
constexpr const char* kTextEncodingFail = "Text encodeing fail.";
constexpr const char* kNotSupport = "Not Support";

// Display table after ESC t for code-page numbers 0..37; -1 refuses.
constexpr std::array<int16_t, 38> kDisplayTables = {0,  1,  2,  18, 3,  4,  5,  16, -1, 31, 29, 14, 30,
                                                    25, 36, 21, 17, 15, 33, 38, 27, 28, 26, 19, 40, 41,
                                                    -1, -1, -1, -1, -1, -1, 32, 20, -1, 49, 50, 51};

// Builds the refusal text for limits that differ by model: "posX" with 20 gives "The posX value
// range is from 0 to 20."
std::string rangeMessage(const char* what, uint64_t max) {
  return std::string("The ") + what + " value range is from 0 to " + std::to_string(max) + ".";
}

const char* yesNo(bool flag) { return flag ? "Y" : "N"; }

// Describes a picture in the log by its size, and copes with a null reference, since the call is
// logged before the picture is checked.
std::string pictureText(const platform::PictureRef& image) {
  if (!image) return "(null)";
  std::ostringstream s;
  s << "<picture " << image->width() << " x " << image->height() << ">";
  return s.str();
}

}  // namespace

KvlCommandVDS::KvlCommandVDS(const std::string& modelName) : device_(modelName) {}

KvlCommandVDS::KvlCommandVDS(const std::string& modelName, int64_t codePage) : device_(modelName) {
  // This sets the encoding used for later text but puts no command in the buffer. The display's
  // own table is switched by addSetCodePage.
  codePage_ = codePage;
}

// Replaces the whole device record, so an unknown name also drops the limits of the former model.
// The return value tells whether the name was found; setResult is not called, so the last result
// and error message stay as they were.
bool KvlCommandVDS::setDeviceInformationWithModelName(const std::string& modelName) {
  logCall("setDeviceInformationWithModelName:", modelName);
  device_ = VdsDeviceObject(modelName);
  return device_.modelName().has_value();
}

// Sends ESC @ and leaves codePage_ and characterSet_ as they are, so later text is still encoded
// with the page chosen before.
bool KvlCommandVDS::addInitialize() {
  logCall("addInitialize", "");
  appendData(KvlBytes{0x1B, 0x40});
  return setResult(true, std::nullopt);
}

bool KvlCommandVDS::addMoveCursorWithDirection(int64_t direction) {
  logCall("addMoveCursorWithDirection:", std::to_string(direction));
  // The direction is the index, so the order of the entries is part of the interface. Entries
  // differ in length: 1 sends 0A alone, 6 sends 1F 0D.
  static const KvlBytes kMoves[] = {{0x1F, 0x0A}, {0x0A}, {0x08}, {0x09}, {0x0B}, {0x0D}, {0x1F, 0x0D}, {0x1F, 0x42}};
  if (direction < 0 || direction > 7) return setResult(false, "Invalidate direction.");
  appendData(kMoves[direction]);
  return setResult(true, std::nullopt);
}

// The limits are inclusive and apply when the model is known. Otherwise the low byte of each
// coordinate is sent, so the caller has to stay within 0 to 255.
bool KvlCommandVDS::addMoveCursorWithPosX(int64_t x, int64_t y) {
  logCall("addMoveCursorWithPosX:posY:", std::to_string(x) + ", " + std::to_string(y));
  if (isKnown()) {
    if (x < 0 || static_cast<uint64_t>(x) > device_.maxX())
      return setResult(false, rangeMessage("posX", device_.maxX()));
    if (y < 0 || static_cast<uint64_t>(y) > device_.maxY())
      return setResult(false, rangeMessage("posY", device_.maxY()));
  }
  appendData(KvlBytes{0x1F, 0x24, static_cast<uint8_t>(x), static_cast<uint8_t>(y)});
  return setResult(true, std::nullopt);
}

bool KvlCommandVDS::addSetVisibleCursor(bool visible) {
  logCall("addSetVisibleCursor:", yesNo(visible));
  appendData(KvlBytes{0x1F, 0x43, static_cast<uint8_t>(visible ? 1 : 0)});
  return setResult(true, std::nullopt);
}

// Shown text is logged by its length only, as printed text is.
bool KvlCommandVDS::addDisplayText(const std::u16string& text) {
  logCall("addDisplayText:", "text length " + std::to_string(text.size()));
  // Text is encoded now, with the code page in force at this moment. addSetCodePage must therefore
  // come before the text it is meant for, and text already in the buffer does not change.
  const KvlEncodedText encoded = KvlTextUtil::encodeWithText(text, codePage_, embeddingLevel_);
  if (!encoded) return setResult(false, kTextEncodingFail);
  appendData(*encoded);
  return setResult(true, std::nullopt);
}

// The short form means no scrolling. It logs its name without values because the form it calls
// logs the details.
bool KvlCommandVDS::addDisplayTextWithLine(int64_t line, const std::u16string& text) {
  logCall("addDisplayTextWithLine:text:", "");
  return addDisplayTextWithLine(line, text, false);
}

bool KvlCommandVDS::addDisplayTextWithLine(int64_t line, const std::u16string& text, bool useScroll) {
  logCall("addDisplayTextWithLine:text:useScroll:",
          std::to_string(line) + ", text length " + std::to_string(text.size()) + ", " + yesNo(useScroll));
  // Encoding comes before the line checks, so when both would fail the encoding message is the one
  // reported.
  const KvlEncodedText encoded = KvlTextUtil::encodeWithText(text, codePage_, embeddingLevel_);
  if (!encoded) return setResult(false, kTextEncodingFail);
  if (isKnown() && (line < 0 || static_cast<uint64_t>(line) > device_.maxY()))
    return setResult(false, rangeMessage("line", device_.maxY()));
  if (line < 1 || line > 4) return setResult(false, "Invalidate displayLine.");
  // ESC Q letters: lines 1 to 4 without and with scrolling.
  static constexpr uint8_t kPlain[] = {'A', 'B', 'a', 'b'};
  static constexpr uint8_t kScroll[] = {'D', 'O', 'd', 'o'};
  const uint8_t letter = (useScroll ? kScroll : kPlain)[line - 1];
  appendData(kvlJoinBytes({0x1F, 0x24, 0x01, static_cast<uint8_t>(line), 0x18, 0x1B, 0x51, letter, 0x0D}, *encoded));
  return setResult(true, std::nullopt);
}

bool KvlCommandVDS::addClearDisplay() {
  logCall("addClearDisplay", "");
  appendByte(0x0C);
  return setResult(true, std::nullopt);
}

bool KvlCommandVDS::addClearCursorLine() {
  logCall("addClearCursorLine", "");
  appendByte(0x18);
  return setResult(true, std::nullopt);
}

// Finds the size in pixels and leaves the drawing to the size form. A negative width asks for the
// full image area of the model; otherwise the height follows the picture's proportions, rounded
// up: 200 x 51 at width 100 gives 25.5 and so 26 rows.
bool KvlCommandVDS::addStoreImage(const platform::PictureRef& image, int64_t width, uint64_t threshold,
                                  int64_t brightness, int64_t number, uint64_t ditherType) {
  logCall("addStoreImage:width:threshold:brightness:number:ditherType:",
          pictureText(image) + ", " + std::to_string(width) + ", " + std::to_string(threshold) + ", " +
              std::to_string(brightness) + ", " + std::to_string(number) + ", " + std::to_string(ditherType));
  double w = 0;
  double h = 0;
  if (width < 0) {
    w = static_cast<double>(device_.imageWidth());
    h = static_cast<double>(device_.imageHeight());
  } else {
    w = static_cast<double>(width);
    // A picture without a width has no proportions; the size form then
    // refuses it as a picture it cannot draw.
    if (image && image->width() > 0) h = std::ceil(image->height() * w / image->width());
  }
  return addStoreImage(image, w, h, threshold, brightness, number, ditherType);
}

bool KvlCommandVDS::addStoreImage(const platform::PictureRef& image, double width, double height, uint64_t threshold,
                                  int64_t brightness, int64_t number, uint64_t ditherType) {
  {
    std::ostringstream s;
    s << pictureText(image) << ", " << width << ", " << height << ", " << threshold << ", " << brightness << ", "
      << number << ", " << ditherType;
    logCall("addStoreImage:size:threshold:brightness:number:ditherType:", s.str());
  }
  if (number < 1 || number > 5) return setResult(false, kImageNumberRange);
  if (isKnown() && !device_.supportImage()) return setResult(false, kNoImageSupport);
  // Written as a negated "inside the range" on purpose: a comparison with NaN is false, so the
  // negation refuses NaN too. Turned into separate "outside" tests it would let NaN through. The
  // size test further down works the same way.
  if (isKnown() && !(width >= 0 && width <= static_cast<double>(device_.imageWidth()) && height >= 0 &&
                     height <= static_cast<double>(device_.imageHeight()))) {
    return setResult(false, "The image size can range from 0 to " + std::to_string(device_.imageWidth()) +
                                " in width, and from 0 to " + std::to_string(device_.imageHeight()) + " in height.");
  }
  // The header's fields are one byte each and the rows are whole bytes:
  // a size they cannot describe is refused rather than sent cut.
  if (!(width >= 1 && width < 2041.0 && height >= 1 && height < 256.0)) return setResult(false, kImageError);
  // Fractions are cut before the raster is made, so the picture and the header describe the same
  // size: 100.7 becomes 100.
  const uint64_t W = static_cast<uint64_t>(width);
  const uint64_t H = static_cast<uint64_t>(height);
  // Rounds up to whole bytes: width 100 needs 13 bytes a row. The widest accepted width, 2040,
  // needs 255, the largest value its header byte can hold.
  const uint64_t bytesPerRow = (W + 7) / 8;
  const KvlImageUtil::Result raster = KvlImageUtil().getPrintImageData(
      image, static_cast<double>(W), static_cast<double>(H), threshold, brightness, ditherType);
  // The header announces bytesPerRow times H bytes. With a raster of another size the display
  // would lose track of where the picture ends and the next command begins, so a mismatch is
  // refused before anything is appended.
  if (!raster || raster->size() != bytesPerRow * H) return setResult(false, kImageError);
  // A picture of 100 by 26 stored as number 2 starts with 1B 49 00 02 0D 1A, then come the rows.
  appendData(kvlJoinBytes(
      {0x1B, 0x49, 0x00, static_cast<uint8_t>(number), static_cast<uint8_t>(bytesPerRow), static_cast<uint8_t>(H)},
      *raster));
  return setResult(true, std::nullopt);
}

bool KvlCommandVDS::addDisplayImageWithPosX(int64_t x, int64_t y, int64_t imageNumber) {
  logCall("addDisplayImageWithPosX:posY:imageNumber:",
          std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(imageNumber));
  // Here the picture number is checked for known models alone, along with the position;
  // addStoreImage checks it for every model. For an unknown model the caller answers for the three
  // values, which are sent as single bytes.
  if (isKnown()) {
    if (!device_.supportImage()) return setResult(false, kNoImageSupport);
    if (x < 0 || static_cast<uint64_t>(x) > device_.imageWidth())
      return setResult(false, rangeMessage("posX", device_.imageWidth()));
    if (y < 0 || static_cast<uint64_t>(y) > device_.imageHeight())
      return setResult(false, rangeMessage("posY", device_.imageHeight()));
    if (imageNumber < 1 || imageNumber > 5) return setResult(false, kImageNumberRange);
  }
  appendData(
      KvlBytes{0x1B, 0x49, 0x03, static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(imageNumber)});
  return setResult(true, std::nullopt);
}

bool KvlCommandVDS::addClearImageWithNumber(int64_t imageNumber) {
  logCall("addClearImageWithNumber:", std::to_string(imageNumber));
  // As with showing a picture, the number is checked when the model is known and otherwise sent as
  // its low byte.
  if (isKnown() && (imageNumber < 1 || imageNumber > 5)) return setResult(false, kImageNumberRange);
  appendData(KvlBytes{0x1B, 0x49, 0x01, static_cast<uint8_t>(imageNumber)});
  return setResult(true, std::nullopt);
}

bool KvlCommandVDS::addClearAllImage() {
  logCall("addClearAllImage", "");
  appendData(KvlBytes{0x1B, 0x49, 0x02, 0x05});
  return setResult(true, std::nullopt);
}

namespace {

// Both information requests share this list, so a letter added here is accepted by both. The
// letters are not a run: 'D' (68) is refused.
bool isInformationLetter(int32_t info) {
  return info == 'A' || info == 'B' || info == 'C' || info == 'E' || info == 'F';
}

}  // namespace

bool KvlCommandVDS::addGetVDSInformation(int32_t info) {
  logCall("addGetVDSInformation:", std::to_string(info));
  if (!isInformationLetter(info)) return setResult(false, "Invalid info value.");
  appendData(KvlBytes{0x1D, 0x49, static_cast<uint8_t>(info)});
  return setResult(true, std::nullopt);
}

// Takes the same letters as addGetVDSInformation but opens with 1B 28 49 instead of 1D 49.
bool KvlCommandVDS::addGetVDSInformationFirmwareV2(int32_t info) {
  logCall("addGetVDSInformationFirmwareV2:", std::to_string(info));
  if (!isInformationLetter(info)) return setResult(false, "Invalid info value.");
  appendData(KvlBytes{0x1B, 0x28, 0x49, static_cast<uint8_t>(info)});
  return setResult(true, std::nullopt);
}

// Gives nullopt both for numbers outside the table and for entries marked -1. Code page 3 maps to
// table 18, while 8 has no table.
std::optional<uint8_t> KvlCommandVDS::displayCodeTable(int64_t codePage) {
  if (codePage < 0 || codePage >= static_cast<int64_t>(kDisplayTables.size())) return std::nullopt;
  const int16_t table = kDisplayTables[static_cast<size_t>(codePage)];
  // This test has to precede the cast, which would turn -1 into table 255.
  if (table < 0) return std::nullopt;
  return static_cast<uint8_t>(table);
}

bool KvlCommandVDS::addSetCodePage(int64_t codePage) {
  logCall("addSetCodePage:", std::to_string(codePage));
  const std::optional<uint8_t> table = displayCodeTable(codePage);
  if (!table) return setResult(false, "Not support code page.");
  appendData(KvlBytes{0x1B, 0x74, *table});
  // Stored after the lookup succeeded, so a refused page leaves the text encoding matching the
  // table the display was last told to use. Page 3 sends 1B 74 12 and later text is encoded for
  // page 3.
  codePage_ = codePage;
  return setResult(true, std::nullopt);
}

bool KvlCommandVDS::addSetInternationalCharacterset(int64_t characterSet) {
  logCall("addSetInternationalCharacterset:", std::to_string(characterSet));
  if (characterSet < 0 || characterSet > 15) return setResult(false, "Invalid characterset value.");
  appendData(KvlBytes{0x1B, 0x52, static_cast<uint8_t>(characterSet)});
  // Like the code page, the set is remembered once it has been accepted.
  characterSet_ = characterSet;
  return setResult(true, std::nullopt);
}

bool KvlCommandVDS::addSelectPeripheral(int32_t peripheral) {
  // The accepted values are a fixed list, not a range: 3 and 0x20 pass, 4 is refused. An accepted
  // value is sent unchanged as the last byte.
  if (peripheral != 1 && peripheral != 2 && peripheral != 3 && peripheral != 0x20 && peripheral != 0x30) {
    return setResult(false, "Invalid Peripheral");
  }
  appendData(KvlBytes{0x1B, 0x3D, static_cast<uint8_t>(peripheral)});
  return setResult(true, std::nullopt);
}

// This and the five sound methods below refuse whatever the arguments are, so no sound command
// gets into a display's buffer.
bool KvlCommandVDS::addDownloadSoundWithType(int64_t, const std::string&) { return setResult(false, kNotSupport); }

bool KvlCommandVDS::addDownloadSoundWithTypeUrl(int64_t, const std::string&) { return setResult(false, kNotSupport); }

bool KvlCommandVDS::addDownloadSoundWithType(int64_t, const std::optional<KvlBytes>&) {
  return setResult(false, kNotSupport);
}

bool KvlCommandVDS::addDownloadSoundWithType(int64_t, const std::optional<KvlBytes>&, bool) {
  return setResult(false, kNotSupport);
}

bool KvlCommandVDS::addTestSoundWithType(int64_t) { return setResult(false, kNotSupport); }

bool KvlCommandVDS::addTestSoundWithType(int64_t, bool) { return setResult(false, kNotSupport); }

// The reply has the receipt printer's information form: "_", text, 00.
bool KvlCommandVDS::parseVdsInformationResult(std::span<const uint8_t> data, KvlBytes* remainData,
                                              std::string* responseString) {
  // The reply is logged whole, as hexadecimal, before it is parsed, so a reply the parser rejects
  // can still be read in the log.
  logCall("parseVdsInformationResult:remainData:responseString:", kvlDescribeBytes(data));
  return KvlCommandPOS::parsePrinterInformationResult(data, remainData, responseString);
}

}  // namespace tarn
