// NV graphics (GS ( L / GS 8 L) and NV bit images (FS q / FS p, ESC g on
// impact models), and the key-code list reply.

#include <algorithm>
#include <cmath>
#include <new>
#include <sstream>

#include "KvlCommandPOS.h"
#include "KvlDeviceInformation.h"
#include "KvlImageUtil.h"

namespace tarn {

namespace {

// Builds the commands that store, print and delete pictures in the printer's own memory, and reads
// the list of stored key codes. NV graphics are named by a two-character key code and refused on
// models known to be impact; NV bit images are numbered and have a separate form for impact
// models. The forms that take only a width work out a height and pass on to the size forms, which
// render and append. For bit images the order of calls matters:
// addStartNVBitImageDownloadWithImageCount announces a count, and the records from
// addDefineNVbitImage must follow it.
constexpr const char* kImageError = "Image Process Error";
constexpr const char* kNotSupported = "Not support NV Graphics.";
constexpr const char* kBadKeyCode = "keyCode is 2 bytes of ASCII character.";

// Counts bytes, not letters. The cast matters where char is signed: a byte such as C3 would be
// negative there and pass the comparison. An accented letter that takes two bytes in UTF-8 has the
// right size but is refused for its high bits.
bool asciiKeyCode(const std::string& keyCode) {
  return keyCode.size() == 2 && static_cast<unsigned char>(keyCode[0]) < 0x80 &&
         static_cast<unsigned char>(keyCode[1]) < 0x80;
}

std::string sizeParams(double width, double height, uint64_t threshold, int64_t brightness, uint64_t ditherType) {
  std::ostringstream s;
  s << "width=" << width << ", height=" << height << ", threshold=" << threshold << ", brightness=" << brightness
    << ", ditherType=" << ditherType;
  return s.str();
}

// The height for a width from the picture's aspect ratio; NaN for a picture
// without a width, which the size forms refuse after their own checks.
double heightForWidth(const platform::PictureRef& image, uint64_t width) {
  // Checked first because the next line divides by the picture's width.
  if (!image || !(image->width() > 0)) return std::nan("");
  // Rounded up so that a part of a dot row still gets a row: a picture of 200 x 101 at width 384
  // comes to 193.92 and is given 194.
  return std::ceil(image->height() * (static_cast<double>(width) / image->width()));
}

}  // namespace

bool KvlCommandPOS::addRemoveAllNVgraphicsData() {
  logCall("addRemoveAllNVgraphicsData", "");
  if (isKnown() && isImpact()) return setResult(false, kNotSupported);
  // The two bytes after 4C count what follows them, low byte first: here 05 00 for the five bytes
  // from 30 to 52. The other GS ( L commands keep the same rule, so a change to their tail must
  // change the count too.
  appendData(KvlBytes{0x1D, 0x28, 0x4C, 0x05, 0x00, 0x30, 0x41, 0x43, 0x4C, 0x52});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addRemoveNVgraphicsDataWithKeyCode(const std::string& keyCode) {
  logCall("addRemoveNVgraphicsDataWithKeyCode:", keyCode);
  if (isKnown() && isImpact()) return setResult(false, kNotSupported);
  if (!asciiKeyCode(keyCode)) return setResult(false, kBadKeyCode);
  appendData(KvlBytes{0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x42, static_cast<uint8_t>(keyCode[0]),
                      static_cast<uint8_t>(keyCode[1])});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addTransmitsNVgraphicsKeyCodeList() {
  logCall("addTransmitsNVgraphicsKeyCodeList", "");
  if (isKnown() && isImpact()) return setResult(false, kNotSupported);
  appendData(KvlBytes{0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x40, 0x4B, 0x43});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addPrintNVgraphicsWithKeyCode(const std::string& keyCode) {
  logCall("addPrintNVgraphicsWithKeyCode:", keyCode);
  if (isKnown() && isImpact()) return setResult(false, kNotSupported);
  if (!asciiKeyCode(keyCode)) return setResult(false, kBadKeyCode);
  appendData(KvlBytes{0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, static_cast<uint8_t>(keyCode[0]),
                      static_cast<uint8_t>(keyCode[1]), 0x01, 0x01});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addDefineNVgraphicsImage(const platform::PictureRef& image, const std::string& keyCode,
                                             double width, double height, uint64_t threshold, int64_t brightness,
                                             uint64_t ditherType) {
  logCall("addDefineNVgraphicsImage:keyCode:size:threshold:brightness:ditherType:",
          keyCode + ", " + sizeParams(width, height, threshold, brightness, ditherType));
  if (isKnown() && isImpact()) return setResult(false, kNotSupported);
  if (!asciiKeyCode(keyCode)) return setResult(false, kBadKeyCode);
  // W and H are 16-bit fields: larger sizes are refused, not cut short.
  if (!(width >= 0 && width < 65536.0 && height >= 0 && height < 65536.0)) return setResult(false, kImageError);
  // A NaN height does not get this far: each comparison with NaN is false, so the negated range
  // test above refuses it. Written the other way round, as width < 0 or width >= 65536, the test
  // would let it through. Fractions are cut here, so 100.7 becomes 100.
  const uint64_t W = static_cast<uint64_t>(width), H = static_cast<uint64_t>(height);
  try {
    auto raster = KvlImageUtil().getPrintImageData(image, static_cast<double>(W), static_cast<double>(H), threshold,
                                                   brightness, ditherType);
    // The size fields and the length below are worked out from W and H, so a raster of another
    // size would make the printer take picture bytes for commands, or commands for picture bytes.
    if (!raster || raster->size() != (W + 7) / 8 * H) return setResult(false, kImageError);
    // The 11 counts the bytes from 30 to 31 that stand between the length and the raster. For 384
    // x 100 dots the raster has 48 * 100 = 4800 bytes, p is 4811, and it is sent as CB 12 00 00.
    const uint64_t p = raster->size() + 11;
    KvlBytes command{0x1D, 0x38, 0x4C};
    for (int i = 0; i < 4; ++i) command.push_back(static_cast<uint8_t>(p >> (8 * i)));
    command.insert(command.end(), {0x30, 0x43, 0x34, static_cast<uint8_t>(keyCode[0]), static_cast<uint8_t>(keyCode[1]),
                                   0x01, static_cast<uint8_t>(W), static_cast<uint8_t>(W >> 8), static_cast<uint8_t>(H),
                                   static_cast<uint8_t>(H >> 8), 0x31});
    command.insert(command.end(), raster->begin(), raster->end());
    // The command is put together in a local buffer and appended in one go, so running out of
    // memory while rendering or building it leaves no half command behind.
    appendData(command);
  } catch (const std::bad_alloc&) {
    return setResult(false, "cmd Allocation fail");
  }
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addDefineNVgraphicsImage(const platform::PictureRef& image, const std::string& keyCode,
                                             int64_t width, uint64_t threshold, int64_t brightness,
                                             uint64_t ditherType) {
  logCall("addDefineNVgraphicsImage:keyCode:width:threshold:brightness:ditherType:",
          keyCode + ", " + sizeParams(static_cast<double>(width), 0, threshold, brightness, ditherType));
  if (isKnown() && isImpact()) return setResult(false, kNotSupported);
  // A negative width asks for the model's full width, which can only be looked up when the model
  // is known. Zero is not replaced.
  if (width < 0) {
    if (!isKnown()) return setResult(false, "Unknown model.");
    width = static_cast<int64_t>(device_.maxWidth());
  }
  const double height = heightForWidth(image, static_cast<uint64_t>(width));
  return addDefineNVgraphicsImage(image, keyCode, static_cast<double>(width), height, threshold, brightness,
                                  ditherType);
}

namespace {
// An unknown model gets the wider limit of 255, which is also the most that the one-byte count and
// image number can hold.
uint64_t maxNVBitImages(bool knownImpact) { return knownImpact ? 10 : 255; }
std::string rangeMessage(uint64_t max) { return "imageNumber range is from 1 to " + std::to_string(max); }
}  // namespace

// The count says how many records the printer is to expect next. The records have no command head
// of their own, so the same number of addDefineNVbitImage calls must follow with nothing in
// between.
bool KvlCommandPOS::addStartNVBitImageDownloadWithImageCount(uint64_t count) {
  logCall("addStartNVBitImageDownloadWithImageCount:", std::to_string(count));
  const uint64_t max = maxNVBitImages(isKnown() && isImpact());
  if (count < 1 || count > max) return setResult(false, rangeMessage(max));
  if (isImpact())
    appendData(KvlBytes{0x1B, 0x67, 0x00, static_cast<uint8_t>(count)});
  else
    appendData(KvlBytes{0x1C, 0x71, static_cast<uint8_t>(count)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addDefineNVbitImage(const platform::PictureRef& image, double width, double height,
                                        uint64_t threshold, int64_t brightness, uint64_t ditherType) {
  logCall("addDefineNVbitImage:size:threshold:brightness:ditherType:",
          sizeParams(width, height, threshold, brightness, ditherType));
  // The record's size bytes hold ceil(W / 8) and ceil(H / 8): 2040 dots at most.
  if (!(width >= 0 && width <= 2040.0 && height >= 0 && height <= 2040.0)) return setResult(false, kImageError);
  const uint64_t W = static_cast<uint64_t>(width), H = static_cast<uint64_t>(height);
  try {
    KvlImageUtil util;
    KvlBytes record;
    if (isImpact()) {
      auto bands = util.getDotPrintImageData(image, static_cast<double>(W), static_cast<double>(H), threshold,
                                             brightness, ditherType);
      // The impact record states its length in two bytes, so a longer picture is refused. The high
      // byte goes first here, unlike in the GS commands: 300 bytes are sent as 01 2C.
      if (!bands || bands->size() > 0xFFFF) return setResult(false, kImageError);
      record = {static_cast<uint8_t>(bands->size() >> 8), static_cast<uint8_t>(bands->size())};
      record.insert(record.end(), bands->begin(), bands->end());
    } else {
      auto columns =
          util.getNVimageData(image, static_cast<double>(W), static_cast<double>(H), threshold, brightness, ditherType);
      // Both sides are rounded up to whole bytes. A picture of 100 x 50 dots gives wb 13 and hb 7,
      // so the data must be 13 * 8 * 7 = 728 bytes, made of 104 columns with 7 bytes each. The
      // limit of 2040 dots keeps both numbers within 255, which is why their high bytes can be
      // fixed at zero.
      const uint64_t wb = (W + 7) / 8, hb = (H + 7) / 8;
      if (!columns || columns->size() != wb * 8 * hb) return setResult(false, kImageError);
      record = {static_cast<uint8_t>(wb), 0x00, static_cast<uint8_t>(hb), 0x00};
      record.insert(record.end(), columns->begin(), columns->end());
    }
    appendData(record);
  } catch (const std::bad_alloc&) {
    return setResult(false, "cmd Allocation fail");
  }
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addDefineNVbitImage(const platform::PictureRef& image, int64_t width, uint64_t threshold,
                                        int64_t brightness, uint64_t ditherType) {
  logCall("addDefineNVbitImage:width:threshold:brightness:ditherType:",
          sizeParams(static_cast<double>(width), 0, threshold, brightness, ditherType));
  if (width < 0) {
    if (!isKnown()) return setResult(false, "Unknown model.");
    width = static_cast<int64_t>(device_.maxWidth());
  }
  // The height found here must also fit the limit of 2040 dots. A picture of 200 x 1200 at width
  // 384 would be 2304 dots high, and the size form refuses it.
  const double height = heightForWidth(image, static_cast<uint64_t>(width));
  return addDefineNVbitImage(image, static_cast<double>(width), height, threshold, brightness, ditherType);
}

bool KvlCommandPOS::addPrintNVbitImageWithImageNumber(uint64_t imageNumber, uint8_t mode) {
  logCall("addPrintNVbitImageWithImageNumber:mode:", std::to_string(imageNumber) + ", " + std::to_string(mode));
  const bool knownImpact = isKnown() && isImpact();
  const uint64_t max = maxNVBitImages(knownImpact);
  if (imageNumber < 1 || imageNumber > max) return setResult(false, rangeMessage(max));
  // The impact form carries no mode, so mode is neither checked nor sent there. The number is at
  // least 1 by now, which keeps this command apart from 1B 67 00, the one that starts a download.
  if (knownImpact) {
    appendData(KvlBytes{0x1B, 0x67, static_cast<uint8_t>(imageNumber)});
    return setResult(true, std::nullopt);
  }
  if (mode < 0x30 || mode > 0x33) return setResult(false, "Invalid mode value.");
  appendData(KvlBytes{0x1C, 0x70, static_cast<uint8_t>(imageNumber), mode});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addRemoveNVBitImage() {
  logCall("addRemoveNVBitImage", "");
  appendData(KvlBytes{0x1C, 0x71, 0x01, 0x01, 0x01, 0x00, 0x00});
  return setResult(true, std::nullopt);
}

// Finds the first 37 72 anywhere in the data, takes the status byte behind it and reads key codes
// up to the next 00. For 37 72 40 41 42 43 44 00 the list is "AB" and "CD". False means no usable
// reply yet, and both outputs stay untouched, so the caller can try again with more bytes.
bool KvlCommandPOS::parseNVgraphicsKeyCodeList(const KvlBytes& data, KvlBytes* remainData,
                                               std::vector<std::string>* list) {
  static constexpr uint8_t kHead[] = {0x37, 0x72};
  const auto head = std::search(data.begin(), data.end(), std::begin(kHead), std::end(kHead));
  if (head == data.end()) return false;
  const auto status = head + 2;
  if (status == data.end() || (*status != 0x40 && *status != 0x41)) return false;
  const auto end = std::find(status + 1, data.end(), uint8_t{0x00});
  if (end == data.end()) return false;  // not complete yet
  std::vector<std::string> codes;
  // One byte of 80 or above empties the whole list, but the reply still counts as read: it is cut
  // from the remainder and the result is true.
  const bool ascii = std::all_of(status + 1, end, [](uint8_t b) { return b < 0x80; });
  // A last odd character forms no key code and is dropped.
  if (ascii)
    for (auto it = status + 1; end - it >= 2; it += 2) codes.emplace_back(it, it + 2);
  if (remainData) {
    // Keeps what came before the reply and what followed its 00, joined together. The rest is
    // complete before it is stored, and the codes have been copied by then, so remainData may
    // point to the same buffer as data.
    KvlBytes rest(data.begin(), head);
    rest.insert(rest.end(), end + 1, data.end());
    *remainData = std::move(rest);
  }
  // Replaces what the list held before, so a reply without codes leaves it empty.
  if (list) *list = std::move(codes);
  return true;
}

}  // namespace tarn
