// Raster images: strips as GS v 0 or in the run-length, LZMA and LZ4 frames;
// impact models get bit-image bands.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <sstream>

#include "KvlCommandPOS.h"
#include "KvlCompressUtil.h"
#include "KvlDeviceInformation.h"
#include "KvlImageUtil.h"
#include "internal/LineRecordRaster.h"
#include "Lz4FrameWriter.h"
#include "tarn/compress/LzmaAlone.h"

namespace tarn {

namespace {

constexpr const char* kImageError = "Image Process Error";
constexpr const char* kAddImageSize = "addImage:size:threshold:brightness:splitHeight:compressType:ditherType:";

void putLe16(KvlBytes& out, uint64_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void appendGsV0(KvlBytes& out, uint64_t bytesPerLine, uint64_t lines, const uint8_t* strip, size_t length) {
  out.insert(out.end(), {0x1D, 0x76, 0x30, 0x00});
  putLe16(out, bytesPerLine);
  putLe16(out, lines);
  out.insert(out.end(), strip, strip + length);
}

std::string imageParams(double width, double height, uint64_t threshold, int64_t brightness, uint64_t splitHeight,
                        int64_t compressType, uint64_t ditherType) {
  std::ostringstream s;
  s << "width=" << width << ", height=" << height << ", threshold=" << threshold << ", brightness=" << brightness
    << ", splitHeight=" << splitHeight << ", compressType=" << compressType << ", ditherType=" << ditherType;
  return s.str();
}

}  // namespace

std::optional<KvlBytes> KvlCommandPOS::originalBmpToPrintByte(const KvlBytes& raster, int32_t alignType, int32_t left,
                                                              int32_t /*level*/, int32_t width, int32_t height) {
  // The margin counts only beside an alignment, in whole bytes rounded toward
  // zero, so a few dots left of the edge are no margin at all.
  const int32_t margin = alignType == 0 ? 0 : left / 8;
  if (width < 0 || height < 0 || margin < 0) return std::nullopt;
  const size_t marginBytes = static_cast<size_t>(margin);
  const size_t b = (static_cast<size_t>(width) + 7) / 8;
  const size_t count = b + marginBytes;
  if (count > 0xFF || raster.size() < b * static_cast<size_t>(height)) return std::nullopt;
  // One record a line: 16 c <margin zeros> <line> 15 01.
  KvlBytes out;
  out.reserve(static_cast<size_t>(height) * (count + 4));
  for (size_t r = 0; r < static_cast<size_t>(height); ++r) {
    const uint8_t* line = raster.data() + r * b;
    out.insert(out.end(), {0x16, static_cast<uint8_t>(count)});
    out.insert(out.end(), marginBytes, 0);
    out.insert(out.end(), line, line + b);
    out.insert(out.end(), {0x15, 0x01});
  }
  return out;
}

bool KvlCommandPOS::addImage(const platform::PictureRef& image, int64_t width, uint64_t threshold, int64_t brightness,
                             uint64_t splitHeight, int64_t compressType, uint64_t ditherType) {
  logCall("addImage:width:threshold:brightness:splitHeight:compressType:ditherType:",
          imageParams(static_cast<double>(width), 0, threshold, brightness, splitHeight, compressType, ditherType));
  if (width < 0) {
    if (!isKnown()) return setResult(false, "Unknown model.");
    width = static_cast<int64_t>(device_.maxWidth());
  }
  const double w = static_cast<double>(static_cast<uint64_t>(width));
  // A picture without a width has no height for it: the size form refuses
  // that after its own checks.
  const double h = image && image->width() > 0 ? std::ceil(image->height() * (w / image->width())) : std::nan("");
  return addImage(image, w, h, threshold, brightness, splitHeight, compressType, ditherType);
}

bool KvlCommandPOS::addImage(const platform::PictureRef& image, double width, double height, uint64_t threshold,
                             int64_t brightness, uint64_t splitHeight, int64_t compressType, uint64_t ditherType) {
  logCall(kAddImageSize, imageParams(width, height, threshold, brightness, splitHeight, compressType, ditherType));
  if (splitHeight == 0) return setResult(false, "splitHeight is less than 1");
  // Sizes are whole dots; one past what a 16-bit field can say is refused
  // rather than sent with its high bits cut off.
  if (!(width >= 0 && width < 65536.0 && height >= 0 && height < 65536.0)) return setResult(false, kImageError);
  const uint64_t W = static_cast<uint64_t>(width);
  const uint64_t H = static_cast<uint64_t>(height);
  const size_t before = mData.size();
  try {
    KvlImageUtil util;
    if (isImpact()) {
      if (H > 0) {
        auto bands = util.getDotPrintImageData(image, static_cast<double>(W), static_cast<double>(H), threshold,
                                               brightness, ditherType);
        if (!bands) return setResult(false, kImageError);
        appendData(*bands);
      }
    } else if (H > 0) {
      const uint64_t B = (W + 7) / 8;
      const int64_t type = inPageMode_ ? 0 : compressType;
      const uint64_t lines = std::min<uint64_t>(splitHeight, H);
      // LZ4 frames carry line records: the rows are packed as records, so
      // the strips are compressed where they lie.
      const bool records = type == 3 && B <= 0xFF && lines * (B + 4) <= 0xFFFF;
      const uint64_t rowBytes = records ? B + 4 : B;
      auto raster = records ? lineRecordRaster(image, static_cast<double>(W), static_cast<double>(H), threshold,
                                               brightness, ditherType)
                            : util.getPrintImageData(image, static_cast<double>(W), static_cast<double>(H), threshold,
                                                     brightness, ditherType);
      if (!raster || raster->size() != rowBytes * H) return setResult(false, kImageError);
      std::optional<Lz4FrameWriter> lz4;  // working space for every strip
      if (type == 3) {
        if (B > 0xFF) return setResult(false, "width is over 2040 dots for LZ4");
        if (lines * (B + 4) > 0xFFFF) return setResult(false, "splitHeight x (width / 8 + 4) is over 65535 for LZ4");
        lz4.emplace(static_cast<size_t>(B + 4), static_cast<size_t>(lines));
      }
      // Room for the whole picture where its length is known (plain strips)
      // or bounded by the line records (LZ4 frames), so the buffer is not
      // copied and faulted in afresh as it grows strip by strip; a longer
      // block grows it as usual.
      const size_t strips = static_cast<size_t>(H / lines + 1);
      const size_t room = type == 0   ? static_cast<size_t>(H * B) + strips * 8
                          : type == 3 ? static_cast<size_t>(H * (B + 4)) + strips * 10
                                      : 0;
      if (mData.capacity() - mData.size() < room) mData.reserve(std::max(mData.size() + room, 2 * mData.capacity()));
      KvlCompressUtil compress;
      std::optional<KvlLzmaAloneEncoder> lzma;  // one match finder for every strip
      if (type == 2) lzma.emplace();
      KvlBytes frame, command, stream;  // reused strip after strip
      for (uint64_t first = 0; first < H; first += lines) {
        const uint64_t n = std::min(lines, H - first);
        const uint8_t* strip = raster->data() + first * rowBytes;
        const size_t length = static_cast<size_t>(n * B);
        frame.clear();
        switch (type) {
          case 0:
            appendGsV0(mData, B, n, strip, length);  // straight into the command buffer
            break;
          case 1: {
            frame.insert(frame.end(), {0x08, 0x43, 0x52, 0, 0, 0, 0, 0});
            putLe16(frame, 8 * B);
            putLe16(frame, n);
            const KvlBytes code = compress.rleCompressWithData(KvlBytes(strip, strip + length));
            frame.insert(frame.end(), code.begin(), code.end());
            frame.insert(frame.end(), {0x08, 0x43, 0x52, 0xFF, 0x00});
            break;
          }
          case 2: {
            command.clear();
            appendGsV0(command, B, n, strip, length);
            if (lzma->compress(command.data(), command.size(), stream) != 0 || stream.size() > 0xFFFFFF) {
              mData.resize(before);
              return setResult(false, "LZMA Compress fail");
            }
            const size_t L = stream.size();
            frame.insert(frame.end(), {0x08, 0x43, 0x4C, 0x00, 0x00, static_cast<uint8_t>(L),
                                       static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L >> 16)});
            frame.insert(frame.end(), stream.begin(), stream.end());
            frame.insert(frame.end(), {0x08, 0x43, 0x4C, 0xFF});
            break;
          }
          case 3: {
            // Straight into the command buffer: a frame is as long as its block.
            const Lz4FrameWriter::Outcome outcome = lz4->append(mData, strip, static_cast<size_t>(n));
            if (outcome != Lz4FrameWriter::Outcome::kNoBlock)
              logText(kAddImageSize, outcome == Lz4FrameWriter::Outcome::kAppended ? "LZ4 validation success."
                                                                                   : "LZ4 validation failed.");
            if (outcome != Lz4FrameWriter::Outcome::kAppended) {
              mData.resize(before);
              return setResult(false, "LZ4 Compress fail");
            }
            break;
          }
          default: break;  // unknown types send no strip bytes
        }
        appendData(frame);
      }
    }
    if (!appendSecurityCode()) {
      mData.resize(before);
      return setResult(false, "cmd Allocation fail");
    }
  } catch (const std::bad_alloc&) {
    mData.resize(before);
    return setResult(false, "cmd Allocation fail");
  }
  return setResult(true, std::nullopt);
}

}  // namespace tarn
