// Writes the rasters of one picture for the independent check with Pillow:
//   imaging_raster_tool PICTURE WIDTH HEIGHT THRESHOLD BRIGHTNESS DITHER ORIENTATION OUTDIR
// OUTDIR gets raster.bin (row raster), image.pcx and png.b64; stdout the
// PNG's row length in bytes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "KvlImageUtil.h"

namespace {

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: %s PICTURE W H THRESHOLD BRIGHTNESS DITHER ORIENTATION OUTDIR\n", argv[0]);
    return 2;
  }
  const auto pic = tarn::platform::Picture::fromFile(argv[1]);
  if (!pic) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const double w = std::atof(argv[2]), h = std::atof(argv[3]);
  const uint64_t threshold = std::strtoull(argv[4], nullptr, 10);
  const int64_t brightness = std::strtoll(argv[5], nullptr, 10);
  const uint64_t dither = std::strtoull(argv[6], nullptr, 10);
  const int64_t orientation = std::strtoll(argv[7], nullptr, 10);
  const std::string dir = argv[8];
  const tarn::KvlImageUtil util;
  const auto raster = util.getPrintImageData(pic, w, h, threshold, brightness, dither, orientation);
  const auto pcx = util.getMonoChromePcxWithImage(pic, w, h, threshold, brightness, orientation, dither);
  int64_t pngSize = 0, bpl = 0;
  const auto png =
      util.getConvertedPngBase64WithImage(pic, w, h, threshold, brightness, dither, orientation, &pngSize, &bpl);
  if (!raster || !pcx || !png) {
    std::fprintf(stderr, "no result\n");
    return 1;
  }
  if (!write(dir + "/raster.bin", *raster) || !write(dir + "/image.pcx", *pcx) || !write(dir + "/png.b64", *png)) {
    return 1;
  }
  std::printf("%lld %lld\n", static_cast<long long>(bpl), static_cast<long long>(pngSize));
  return 0;
}
