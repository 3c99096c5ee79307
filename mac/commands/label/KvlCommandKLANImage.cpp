// Label builder: pictures and PDF pages as graphics blocks, templates and
// stored images.
#include <cmath>

#include "KvlCommandKLAN.h"
#include "KvlCompressUtil.h"
#include "KvlImageUtil.h"
#include "KvlPDFUtil.h"
#include "internal/LabelText.h"
#include "tarn/labelcommand/GraphicsBlock.h"

namespace tarn {

namespace {

using label::format;
using labelcommand::GraphicsBlock;

// These two texts end up in setResult. The first covers bad picture input, a refused size, and a
// raster or PCX that could not be made; the second covers a page box or rendering that fails and a
// PDF width outside the range.
constexpr char kImageError[] = "Image Process Error";
constexpr char kPdfError[] = "PDF File Error";
constexpr char kNoName[] = "name must not null";
// 0xFFFFFF is 16777215, the largest number three bytes can hold. addImage accepts a compressed
// stream of exactly this length and refuses one byte more.
constexpr uint32_t kMaxLzmaLength = 0xFFFFFF;

// Builds the log text shared by the picture and PDF methods. %g prints a whole size such as 384
// without decimals. The forms that take just a width pass 0 as height, so a logged 0 there means
// the height was not yet worked out.
std::string imageParams(int64_t posX, int64_t posY, double width, double height, uint64_t threshold, int64_t brightness,
                        int64_t compressType, uint64_t ditherType) {
  return format("%ld, %ld, %g, %g, %lu, %ld, %ld, %lu", posX, posY, width, height, threshold, brightness, compressType,
                ditherType);
}

}  // namespace

// Returns the message for setResult, or nullopt when the name can be sent. Names are placed
// between apostrophes in a line ended by CR LF, so an apostrophe would close the field early and a
// CR or LF would cut the command in two.
std::optional<std::string> KvlCommandKLAN::nameProblem(const std::string& name) {
  if (label::breaksLine(name) || name.find('\'') != std::string::npos) {
    return "name must not hold CR, LF or an apostrophe.";
  }
  if (!label::isAscii(name)) return "name encoding fail.";
  return std::nullopt;
}

// Works out the height from the picture's proportions and hands over to the form with both sizes,
// which does the remaining checks and sets the result. Both forms log, so one call here can give
// two entries.
bool KvlCommandKLAN::addImage(const platform::PictureRef& image, int64_t posX, int64_t posY, int64_t width,
                              uint64_t threshold, int64_t brightness, int64_t compressType, uint64_t ditherType) {
  logCall("addImage:posX:posY:width:threshold:brightness:compressType:ditherType:",
          imageParams(posX, posY, static_cast<double>(width), 0, threshold, brightness, compressType, ditherType));
  // A width of -1 asks for the device's full width, which is why the model has to be known first.
  if (width == -1) {
    if (!device_.isSupportModel()) return setResult(false, "Unknown model.");
    width = static_cast<int64_t>(device_.maxWidth());
  }
  // The width test also protects the division below from zero.
  if (!image || !(image->width() > 0)) return setResult(false, kImageError);
  // Going through unsigned turns other negative widths into huge numbers: -2 becomes about 1.8e19,
  // which the next form refuses as too large.
  const double w = static_cast<double>(static_cast<uint64_t>(width));
  // Rounding up keeps the last partial row. A picture 256 wide and 101 high at width 384 is scaled
  // by 1.5, giving 151.5 and so 152 rows.
  const double h = std::ceil(image->height() * (w / image->width()));
  return addImage(image, posX, posY, w, h, threshold, brightness, compressType, ditherType);
}

// Converts the picture to a raster, packs it as asked and appends header, data and CR LF as one
// block. The append comes after the last check, so a refused call adds no bytes.
bool KvlCommandKLAN::addImage(const platform::PictureRef& image, int64_t posX, int64_t posY, double width,
                              double height, uint64_t threshold, int64_t brightness, int64_t compressType,
                              uint64_t ditherType) {
  logCall("addImage:posX:posY:size:threshold:brightness:compressType:ditherType:",
          imageParams(posX, posY, width, height, threshold, brightness, compressType, ditherType));
  // The block's fields hold 16 bits; a larger size is refused, not cut.
  if (!(width >= 1 && width < 65536.0 && height >= 1 && height < 65536.0)) {
    // NaN ends up here too, because the test asks for comparisons that hold rather than looking
    // for ones that fail.
    return setResult(false, kImageError);
  }
  // Fractions are dropped: 100.7 becomes 100. The range test above keeps both casts within 1 to
  // 65535.
  const uint64_t W = static_cast<uint64_t>(width);
  const uint64_t H = static_cast<uint64_t>(height);
  // One bit per dot, with rows padded to whole bytes: 100 dots need (100 + 7) / 8 = 13 bytes.
  const uint64_t bytesPerLine = (W + 7) / 8;
  std::optional<KvlBytes> raster = KvlImageUtil().getPrintImageData(
      image, static_cast<double>(W), static_cast<double>(H), threshold, brightness, ditherType);
  // The header announces bytesPerLine and H, so the raster must match them exactly. At 100 by 50
  // dots that is 13 * 50 = 650 bytes; another size would make header and data disagree.
  if (!raster || raster->size() != bytesPerLine * H) return setResult(false, kImageError);
  // The last branch below takes whatever is neither 0 nor 1 as LZMA, so this test is what limits
  // it to 2.
  if (compressType < 0 || compressType > 2) {
    return setResult(false, "Not supported compress type.");
  }
  // Both positions are narrowed to 16 bits for the header; these limits keep the casts from
  // changing the value.
  if (posX < 0 || posX > 65535) return setResult(false, "The posX value range is from 0 to 65535.");
  if (posY < 0 || posY > 65535) return setResult(false, "The posY value range is from 0 to 65535.");

  GraphicsBlock kind = GraphicsBlock::LD;
  KvlBytes data;
  if (compressType == 0) {
    data = std::move(*raster);
  } else if (compressType == 1) {
    kind = GraphicsBlock::LCR;
    // An empty result counts as failure, since the raster has at least one byte by now.
    data = KvlCompressUtil().rleCompressWithData(*raster);
    if (data.empty()) return setResult(false, "RLE Compress fail");
  } else {
    kind = GraphicsBlock::LCL;
    std::optional<KvlBytes> stream = KvlCompressUtil().lzmaCompressWithData(*raster);
    if (!stream || stream->empty() || stream->size() > kMaxLzmaLength) {
      return setResult(false, "LZMA Compress fail");
    }
    data = std::move(*stream);
  }
  uint8_t header[labelcommand::kMaxBlockHeader];
  // The returned length, not the buffer's size, says how many header bytes are copied. The data
  // size passed in is the one after compression.
  const size_t headerLength = labelcommand::writeBlockHeader(
      kind, static_cast<uint16_t>(posX), static_cast<uint16_t>(posY), static_cast<uint16_t>(bytesPerLine),
      static_cast<uint16_t>(H), static_cast<uint32_t>(data.size()), header);
  KvlBytes block(headerLength + data.size() + 2);
  std::copy(header, header + headerLength, block.begin());
  std::copy(data.begin(), data.end(), block.begin() + static_cast<std::ptrdiff_t>(headerLength));
  block[block.size() - 2] = '\r';
  block[block.size() - 1] = '\n';
  appendData(block);
  return setResult(true, std::nullopt);
}

// Reads the page's media box to find its proportions, then calls the form with both sizes. The log
// tells whether a password was given but not what it is.
bool KvlCommandKLAN::addPrintPdfWithUrl(const std::optional<std::string>& url, int64_t posX, int64_t posY,
                                        int64_t width, uint64_t page, uint64_t threshold, int64_t brightness,
                                        const std::optional<std::string>& password, int64_t compressType,
                                        uint64_t ditherType) {
  logCall(
      "addPrintPdfWithUrl:posX:posY:width:page:threshold:brightness:password:compressType:"
      "ditherType:",
      format("url %s, page %lu, password %s, ", url ? url->c_str() : "none", page, password ? "given" : "none") +
          imageParams(posX, posY, static_cast<double>(width), 0, threshold, brightness, compressType, ditherType));
  if (!KvlPDFUtil::isSupported()) return setResult(false, "PDF is not supported in this build.");
  const std::optional<KvlRect> box = KvlPDFUtil::mediaRectForURL(url, page, password);
  // A box without a positive width would break the division below.
  if (!box || !(box->width > 0)) return setResult(false, kPdfError);
  // Here any negative width selects the device's width, while the picture form reserves -1 for
  // that.
  if (width < 0) width = static_cast<int64_t>(device_.maxWidth());
  const double w = static_cast<double>(static_cast<uint64_t>(width));
  // A page box 512 wide and 700 high at width 384 gives 0.75 * 700 = 525 rows.
  const double h = std::ceil(w / box->width * box->height);
  return addPrintPdfWithUrl(url, posX, posY, w, h, page, threshold, brightness, password, compressType, ditherType);
}

// Renders the page as a picture and passes it to addImage, which sets the final result and checks
// height, position and compression.
bool KvlCommandKLAN::addPrintPdfWithUrl(const std::optional<std::string>& url, int64_t posX, int64_t posY, double width,
                                        double height, uint64_t page, uint64_t threshold, int64_t brightness,
                                        const std::optional<std::string>& password, int64_t compressType,
                                        uint64_t ditherType) {
  logCall(
      "addPrintPdfWithUrl:posX:posY:size:page:threshold:brightness:password:compressType:"
      "ditherType:",
      format("url %s, page %lu, password %s, ", url ? url->c_str() : "none", page, password ? "given" : "none") +
          imageParams(posX, posY, width, height, threshold, brightness, compressType, ditherType));
  if (!KvlPDFUtil::isSupported()) return setResult(false, "PDF is not supported in this build.");
  // This must come before the cast to an integer below, which has no defined result for NaN or
  // values out of range. The height is left to addImage.
  if (!(width >= 1 && width < 65536.0)) return setResult(false, kPdfError);
  const platform::PictureRef picture =
      KvlPDFUtil::getPdfWithUrl(url, std::nullopt, page, static_cast<int64_t>(width), password);
  if (!picture) return setResult(false, kPdfError);
  return addImage(picture, posX, posY, width, height, threshold, brightness, compressType, ditherType);
}

// Shared path for the template commands that carry a name. The null test has to precede
// nameProblem, which needs a real string. With command TT and name A the line is TT'A' plus CR LF.
bool KvlCommandKLAN::addNamedLine(const char* function, const char* command, const std::optional<std::string>& name) {
  logCall(function, name ? *name : std::string("none"));
  if (!name) return setResult(false, kNoName);
  if (std::optional<std::string> problem = nameProblem(*name)) return setResult(false, *problem);
  appendLine(std::string(command) + "'" + *name + "'\r\n");
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addGetTemplateList() { return addFixedLine("addGetTemplateList", "TN\r\n"); }

bool KvlCommandKLAN::addGetTemplateContentsWithName(const std::optional<std::string>& name) {
  return addNamedLine("addGetTemplateContentsWithName:", "TT", name);
}

// addNamedLine keeps no record that storing has begun, so the caller has to add the matching TE
// line with addTemplateStoreEnd.
bool KvlCommandKLAN::addTemplateStoreStartWithName(const std::optional<std::string>& name) {
  return addNamedLine("addTemplateStoreStartWithName:", "TS", name);
}

bool KvlCommandKLAN::addTemplateStoreEnd() { return addFixedLine("addTemplateStoreEnd", "TE\r\n"); }

bool KvlCommandKLAN::addTemplateRecallWithName(const std::optional<std::string>& name) {
  return addNamedLine("addTemplateRecallWithName:", "TR", name);
}

bool KvlCommandKLAN::addTemplateDeleteWithName(const std::optional<std::string>& name) {
  return addNamedLine("addTemplateDeleteWithName:", "TD", name);
}

// The asterisk stands without apostrophes, which sets it apart from a template named *, sent as
// TD'*'.
bool KvlCommandKLAN::addTemplateDeleteAll() { return addFixedLine("addTemplateDeleteAll", "TD*\r\n"); }

// Maps the flag to dither type 1 or 0 and continues through the width form below.
bool KvlCommandKLAN::addImageStoreWithNameUseDither(const std::string& name, const platform::PictureRef& image,
                                                    uint64_t width, uint64_t threshold, int64_t brightness,
                                                    bool useDither) {
  logCall("addImageStoreWithName:image:width:threshold:brightness:useDither:", "");
  return addImageStoreWithName(name, image, width, threshold, brightness, static_cast<uint64_t>(useDither ? 1 : 0));
}

// Derives the height as addImage does, rounding up, and passes orientation 0. The width is
// unsigned, so there is no special value for the device's width.
bool KvlCommandKLAN::addImageStoreWithName(const std::string& name, const platform::PictureRef& image, uint64_t width,
                                           uint64_t threshold, int64_t brightness, uint64_t ditherType) {
  logCall("addImageStoreWithName:image:width:threshold:brightness:ditherType:", "");
  if (!image || !(image->width() > 0)) return setResult(false, kImageError);
  const double w = static_cast<double>(width);
  const double h = std::ceil(image->height() * (w / image->width()));
  return addImageStoreWithName(name, image, w, h, threshold, brightness, 0, ditherType);
}

// Stores a picture under a name as PCX data. The name is checked before the conversion, so a bad
// one costs no image work.
bool KvlCommandKLAN::addImageStoreWithName(const std::string& name, const platform::PictureRef& image, double width,
                                           double height, uint64_t threshold, int64_t brightness, int64_t orientation,
                                           uint64_t ditherType) {
  logCall("addImageStoreWithName:image:size:threshold:brightness:orientation:ditherType:",
          name + format(", %g, %g, %lu, %ld, %ld, %lu", width, height, threshold, brightness, orientation, ditherType));
  if (std::optional<std::string> problem = nameProblem(name)) return setResult(false, *problem);
  std::optional<KvlBytes> pcx =
      KvlImageUtil().getMonoChromePcxWithImage(image, width, height, threshold, brightness, orientation, ditherType);
  if (!pcx || pcx->empty()) return setResult(false, kImageError);
  // The count covers the PCX bytes alone, not this head or the closing CR LF. With 1200 bytes and
  // name A the head is IS1200,'A'.
  const std::string head = format("IS%zu,'", pcx->size()) + name + "'";
  // Built as bytes because PCX data is binary and may itself contain CR, LF or zero. The 2 extra
  // bytes hold the line end.
  KvlBytes command(head.size() + pcx->size() + 2);
  std::copy(head.begin(), head.end(), command.begin());
  std::copy(pcx->begin(), pcx->end(), command.begin() + static_cast<std::ptrdiff_t>(head.size()));
  command[command.size() - 2] = '\r';
  command[command.size() - 1] = '\n';
  appendData(command);
  return setResult(true, std::nullopt);
}

// Places a stored picture by name: position 10, 20 and name A give IR10,20,'A' plus CR LF.
bool KvlCommandKLAN::addImageRecallWithName(const std::string& name, uint64_t posX, uint64_t posY) {
  logCall("addImageRecallWithName:posX:posY:", name + format(", %lu, %lu", posX, posY));
  if (std::optional<std::string> problem = nameProblem(name)) return setResult(false, *problem);
  appendLine(format("IR%ld,%ld,'", static_cast<int64_t>(posX), static_cast<int64_t>(posY)) + name + "'\r\n");
  return setResult(true, std::nullopt);
}

// Takes the same name rules as storing, so a name accepted there can be deleted here.
bool KvlCommandKLAN::addImageDeleteWithName(const std::string& name) {
  logCall("addImageDeleteWithName:", name);
  if (std::optional<std::string> problem = nameProblem(name)) return setResult(false, *problem);
  appendLine("ID'" + name + "'\r\n");
  return setResult(true, std::nullopt);
}

// As with TD*, the bare asterisk takes the place of a quoted name.
bool KvlCommandKLAN::addImageDeleteAll() { return addFixedLine("addImageDeleteAll", "ID*\r\n"); }

bool KvlCommandKLAN::addImageInformationPrint() { return addFixedLine("addImageInformationPrint", "II\r\n"); }

}  // namespace tarn
