// Fuzz target over the class family's picture layer and image pipeline. Three
// header bytes choose the bitmap size and the pipeline's switches; the rest is
// a picture file, or (top flag bit) a raw RGBA buffer that need not fill the
// size it is handed with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "KvlImage.h"
#include "KvlImageUtil.h"
#include "Picture.h"

using tarn::KvlImage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t w = 1 + data[0] % 64, h = 1 + data[1] % 64;
  const uint8_t flags = data[2];
  const uint64_t dither = flags & 1;
  const int64_t orientation = (flags >> 1) & 7;
  const int64_t gray = (flags >> 4) & 7;
  const std::span<const uint8_t> body(data + 3, size - 3);

  if (flags & 0x80) {
    // Every step must stay inside a buffer shorter or longer than its size.
    std::vector<uint8_t> rgba(body.begin(), body.end());
    auto blended = KvlImage::blendImageWithData(rgba);
    if (!blended) return 0;
    blended = KvlImage::processGrayScaleWithRgbaData(std::move(*blended), gray);
    blended = KvlImage::ditherWithRgbaData(std::move(*blended), double(w), double(h), 128, 1);
    const auto mono = KvlImage::rgbaDataToMonochrome(*blended, 128);
    const auto turned = KvlImage::convertOrientationWithData(*mono, double(w), double(h), orientation);
    if (!turned.empty() && turned.size() != w * h) std::abort();
    return 0;
  }

  const auto picture = tarn::platform::Picture::fromData(body);
  if (!picture) return 0;
  if (picture->width() <= 0 || picture->height() <= 0 ||
      picture->rgba().size() != 4ull * picture->pixelsWide() * picture->pixelsHigh()) {
    std::abort();
  }
  const KvlImage image(picture, w, h, 0, 128, dither, gray, orientation, 1, false);
  const auto mono = image.getConvertData();
  if (mono.size() != w * h) std::abort();
  const tarn::KvlImageUtil util;
  const auto raster = util.getPrintImageData(picture, double(w), double(h), 128, 0, dither, orientation);
  if (!raster || raster->size() != ((orientation & 2) ? w * ((h + 7) / 8) : h * ((w + 7) / 8))) std::abort();
  util.getMonoChromePcxWithImage(picture, double(w), double(h), 128, 0, orientation, dither);
  return 0;
}
