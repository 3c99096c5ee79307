#include "KvlImage.h"

#include <algorithm>
#include <cmath>

namespace tarn {

namespace {

uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

bool wholePixels(const std::vector<uint8_t>& rgba) { return rgba.size() % 4 == 0; }

// Error diffusion over `channels` interleaved channels of a `stride`-byte
// pixel, the first `channels` bytes of each. Reads and writes only the first
// `pixels` pixels of the W x H bitmap (a buffer shorter than its size).
void diffuse(uint8_t* data, size_t stride, int channels, uint64_t W, uint64_t H, uint64_t pixels,
             int cut, int64_t divisor, const std::vector<ErrorDiffusionMatrix>& matrix) {
  const bool floydSteinberg =
      divisor == 16 && matrix.size() == 4 && matrix[0].row() == 0 && matrix[0].column() == 1 &&
      matrix[0].ratio() == 7 && matrix[1].row() == 1 && matrix[1].column() == -1 &&
      matrix[1].ratio() == 3 && matrix[2].row() == 1 && matrix[2].column() == 0 &&
      matrix[2].ratio() == 5 && matrix[3].row() == 1 && matrix[3].column() == 1 &&
      matrix[3].ratio() == 1;
  for (uint64_t r = 0; r < H; ++r) {
    for (uint64_t c = 0; c < W; ++c) {
      const uint64_t p = r * W + c;
      if (p >= pixels) return;
      uint8_t* px = data + p * stride;
      if (floydSteinberg && c > 0 && c + 1 < W && p + 1 < pixels &&
          (r + 1 == H || p + W + 1 < pixels)) {
        // The common interior case, with the same arithmetic as below.
        const bool below = r + 1 < H;
        for (int ch = 0; ch < channels; ++ch) {
          const int v = px[ch];
          const int e = v - (v >= cut ? 255 : 0);
          px[ch] = v >= cut ? 255 : 0;
          if (e == 0) continue;
          auto add = [&](uint8_t* t, int ratio) {
            const int n = t[ch] + ratio * e / 16;
            t[ch] = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
          };
          add(px + stride, 7);
          if (below) {
            uint8_t* down = px + W * stride;
            add(down - stride, 3);
            add(down, 5);
            add(down + stride, 1);
          }
        }
        continue;
      }
      for (int ch = 0; ch < channels; ++ch) {
        const int64_t v = px[ch];
        const int64_t e = v - (v >= cut ? 255 : 0);
        px[ch] = v >= cut ? 255 : 0;
        for (const ErrorDiffusionMatrix& m : matrix) {
          const int64_t tr = static_cast<int64_t>(r) + m.row();
          const int64_t tc = static_cast<int64_t>(c) + m.column();
          if (tc < 0 || static_cast<uint64_t>(tc) >= W || tr < 0 || static_cast<uint64_t>(tr) >= H) continue;
          const uint64_t t = static_cast<uint64_t>(tr) * W + static_cast<uint64_t>(tc);
          if (t >= pixels) continue;
          uint8_t* target = data + t * stride + ch;
          *target = clampByte(*target + m.ratio() * e / divisor);
        }
      }
    }
  }
}

}  // namespace

uint64_t KvlImage::pixelCount(double points) {
  if (!(points > 0)) return 0;
  if (points >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(points);
}

KvlImage::KvlImage(platform::PictureRef image) : originalImage_(std::move(image)) {
  if (originalImage_) {
    width_ = pixelCount(originalImage_->width());
    height_ = pixelCount(originalImage_->height());
  }
}

KvlImage::KvlImage(platform::PictureRef image, uint64_t width, uint64_t height, int64_t brightness,
                   uint64_t threshold, uint64_t ditherType, int64_t grayscaleType,
                   int64_t imageOrientation, int32_t interpolationQuality, bool useAntiAliasing)
    : originalImage_(std::move(image)),
      ditherType_(ditherType),
      grayScaleType_(grayscaleType),
      width_(width),
      height_(height),
      orientation_(imageOrientation),
      brightness_(brightness),
      threshold_(threshold),
      useAntiAliasing_(useAntiAliasing),
      interpolationQuality_(interpolationQuality) {}

std::optional<std::vector<uint8_t>> KvlImage::rgbaDataFromImage() const {
  // Every interpolation quality draws by nearest pixel and nothing is
  // smoothed: the printers get crisp single dots.
  if (!originalImage_) return std::nullopt;
  return originalImage_->draw(width_, height_);
}

platform::PictureRef KvlImage::imageFromRgbaData(std::vector<uint8_t> rgba, double width,
                                                 double height) {
  const uint64_t w = pixelCount(width), h = pixelCount(height);
  if (w > UINT32_MAX || h > UINT32_MAX) return nullptr;
  return platform::Picture::fromRgba(std::move(rgba), static_cast<uint32_t>(w),
                                     static_cast<uint32_t>(h));
}

std::optional<std::vector<uint8_t>> KvlImage::blendImageWithData(std::vector<uint8_t> rgba) {
  if (!wholePixels(rgba)) return std::nullopt;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    uint8_t* p = &rgba[i];
    if (p[3] == 255) continue;  // a = 1 and k = 0 leave the colour as it is
    if (p[3] == 0) {
      p[0] = p[1] = p[2] = p[3] = 255;
      continue;
    }
    const double a = p[3] / 255.0;
    const double k = (1 - a) * 255.0;
    for (int c = 0; c < 3; ++c) {
      const double v = std::clamp(p[c] * a + k, 0.0, 255.0);
      p[c] = static_cast<uint8_t>(v);
    }
    p[3] = 255;
  }
  return rgba;
}

std::optional<std::vector<uint8_t>> KvlImage::processBrightnessWithData(std::vector<uint8_t> rgba,
                                                                        int64_t level) {
  if (!wholePixels(rgba)) return std::nullopt;
  if (level < -255 || level > 255 || level == 0) return rgba;
  const int l = static_cast<int>(level);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    uint8_t* p = &rgba[i];
    if (p[3] == 0 || (p[0] == 255 && p[1] == 255 && p[2] == 255)) continue;
    for (int c = 0; c < 3; ++c) p[c] = clampByte(p[c] + l);
  }
  return rgba;
}

std::optional<std::vector<uint8_t>> KvlImage::processGrayScaleWithRgbaData(
    std::vector<uint8_t> rgba, int64_t type) {
  if (!wholePixels(rgba)) return std::nullopt;
  if (type == 0) return rgba;
  // Weighted types: the products are tabled; the sum is still taken in
  // double, in R, G, B order, so the result is the same as computing it here.
  double wr = 0, wg = 0, wb = 0;
  const bool weighted = type >= 5 && type <= 7;
  if (type == 5) wr = 0.3, wg = 0.59, wb = 0.11;
  if (type == 6) wr = 0.2126, wg = 0.7152, wb = 0.0722;
  if (type == 7) wr = 0.299, wg = 0.587, wb = 0.114;
  double tr[256], tg[256], tb[256];
  if (weighted) {
    for (int v = 0; v < 256; ++v) tr[v] = v * wr, tg[v] = v * wg, tb[v] = v * wb;
  }
  for (size_t i = 0; i < rgba.size(); i += 4) {
    uint8_t* p = &rgba[i];
    const unsigned R = p[0], G = p[1], B = p[2];
    unsigned g;
    if (weighted) {
      g = static_cast<unsigned>(tr[R] + tg[G] + tb[B]);
    } else {
      switch (type) {
        case 1: g = R; break;
        case 2: g = G; break;
        case 3: g = B; break;
        case 4: g = (R + G + B) / 3; break;
        case 8: g = (R * 306 + G * 601 + B * 117) >> 10; break;
        default: g = 0;
      }
    }
    p[0] = p[1] = p[2] = static_cast<uint8_t>(g >= 255 ? 255 : g);
  }
  return rgba;
}

std::optional<std::vector<uint8_t>> KvlImage::rgbaDataToMonochrome(const std::vector<uint8_t>& rgba,
                                                                   uint64_t threshold) {
  if (!wholePixels(rgba)) return std::nullopt;
  const unsigned cut = static_cast<unsigned>(cutLevel(threshold));
  std::vector<uint8_t> mono(rgba.size() / 4);
  const uint8_t* p = rgba.data();
  for (size_t i = 0; i < mono.size(); ++i, p += 4) {
    mono[i] = (p[0] + p[1] + p[2]) / 3u <= cut ? 0xFF : 0x00;
  }
  return mono;
}

std::optional<std::vector<uint8_t>> KvlImage::ditherWithRgbaData(std::vector<uint8_t> rgba,
                                                                 double width, double height,
                                                                 uint64_t threshold, uint64_t type) {
  if (!wholePixels(rgba)) return std::nullopt;
  if (type == 0) return rgba;
  const std::unique_ptr<ErrorDiffusionParam> param = ErrorDiffusionParam::initWithType(type);
  if (!param) return std::nullopt;
  return ditherErrorDiffusion(std::move(rgba), width, height, threshold, param->divisor(),
                              param->matrix());
}

std::optional<std::vector<uint8_t>> KvlImage::ditherErrorDiffusion(
    std::vector<uint8_t> rgba, double width, double height, uint64_t threshold, int64_t divisor,
    const std::vector<ErrorDiffusionMatrix>& matrix) {
  // A zero divisor has no meaning and would trap.
  if (!wholePixels(rgba) || divisor == 0) return std::nullopt;
  const uint64_t W = pixelCount(width), H = pixelCount(height);
  const uint64_t pixels = rgba.size() / 4;
  const int cut = cutLevel(threshold);
  bool gray = true;
  for (size_t i = 0; i < rgba.size() && gray; i += 4) {
    gray = rgba[i] == rgba[i + 1] && rgba[i] == rgba[i + 2];
  }
  if (!gray) {
    diffuse(rgba.data(), 4, 3, W, H, pixels, cut, divisor, matrix);
    return rgba;
  }
  // Equal channels stay equal under the same arithmetic: diffuse one plane.
  std::vector<uint8_t> plane(pixels);
  for (size_t i = 0; i < pixels; ++i) plane[i] = rgba[4 * i];
  diffuse(plane.data(), 1, 1, W, H, pixels, cut, divisor, matrix);
  for (size_t i = 0; i < pixels; ++i) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = plane[i];
  return rgba;
}

std::vector<uint8_t> KvlImage::convertOrientationWithData(const std::vector<uint8_t>& in,
                                                          double width, double height,
                                                          int64_t orientation) {
  const uint64_t W = pixelCount(width), H = pixelCount(height);
  // Only a buffer that holds every pixel of its size is turned.
  if (orientation < 0 || orientation > 7 || W == 0 || H == 0 || in.size() / W < H ||
      in.size() != W * H) {
    return {};
  }
  const bool mirror = orientation >= 4;
  auto at = [&](uint64_t r, uint64_t c) { return in[r * W + (mirror ? W - 1 - c : c)]; };
  std::vector<uint8_t> out(W * H);
  uint8_t* o = out.data();
  switch (orientation % 4) {
    case 0:
      for (uint64_t i = 0; i < H; ++i)
        for (uint64_t j = 0; j < W; ++j) *o++ = at(i, j);
      break;
    case 1:
      for (uint64_t i = 0; i < H; ++i)
        for (uint64_t j = 0; j < W; ++j) *o++ = at(H - 1 - i, W - 1 - j);
      break;
    case 2:  // rows of H bytes, W rows
      for (uint64_t i = 0; i < W; ++i)
        for (uint64_t j = 0; j < H; ++j) *o++ = at(j, W - 1 - i);
      break;
    default:
      for (uint64_t i = 0; i < W; ++i)
        for (uint64_t j = 0; j < H; ++j) *o++ = at(H - 1 - j, i);
  }
  return out;
}

std::vector<uint8_t> KvlImage::getConvertData() const {
  std::optional<std::vector<uint8_t>> rgba = rgbaDataFromImage();
  if (rgba) rgba = blendImageWithData(std::move(*rgba));
  if (rgba) rgba = processBrightnessWithData(std::move(*rgba), brightness_);
  if (rgba) rgba = processGrayScaleWithRgbaData(std::move(*rgba), grayScaleType_);
  if (rgba && ditherType_ != 0) {
    rgba = ditherWithRgbaData(std::move(*rgba), static_cast<double>(width_),
                              static_cast<double>(height_), threshold_, ditherType_);
  }
  if (!rgba) return {};
  std::optional<std::vector<uint8_t>> mono = rgbaDataToMonochrome(*rgba, threshold_);
  if (!mono) return {};
  return convertOrientationWithData(*mono, static_cast<double>(width_),
                                    static_cast<double>(height_), orientation_);
}

platform::PictureRef KvlImage::getConvertImage() const {
  const std::vector<uint8_t> mono = getConvertData();
  std::vector<uint8_t> rgba(4 * mono.size());
  for (size_t i = 0; i < mono.size(); ++i) {
    const uint8_t v = mono[i] == 0xFF ? 0 : 255;
    rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = v;
    rgba[4 * i + 3] = 255;
  }
  const bool quarter = orientation_ == 2 || orientation_ == 3 || orientation_ == 6 || orientation_ == 7;
  const double w = static_cast<double>(quarter ? height_ : width_);
  const double h = static_cast<double>(quarter ? width_ : height_);
  return imageFromRgbaData(std::move(rgba), w, h);
}

}  // namespace tarn
