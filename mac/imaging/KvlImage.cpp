#include "KvlImage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tarn/dither/FloydSteinberg.h"
#include "tarn/picture/Decode.h"
#include "tarn/platform/cpu.h"

namespace tarn {

namespace {

uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

bool wholePixels(const std::vector<uint8_t>& rgba) { return rgba.size() % 4 == 0; }

// Error diffusion over `channels` interleaved channels of a `stride`-byte
// pixel, the first `channels` bytes of each. Reads and writes only the first
// `pixels` pixels of the W x H bitmap (a buffer shorter than its size).
void diffuseGeneric(uint8_t* data, size_t stride, int channels, uint64_t W, uint64_t H, uint64_t pixels, int cut,
                    int64_t divisor, const std::vector<ErrorDiffusionMatrix>& matrix) {
  for (uint64_t r = 0; r < H; ++r) {
    for (uint64_t c = 0; c < W; ++c) {
      const uint64_t p = r * W + c;
      if (p >= pixels) return;
      uint8_t* px = data + p * stride;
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

bool isFloydSteinberg(int64_t divisor, const std::vector<ErrorDiffusionMatrix>& m) {
  return divisor == 16 && m.size() == 4 && m[0].row() == 0 && m[0].column() == 1 && m[0].ratio() == 7 &&
         m[1].row() == 1 && m[1].column() == -1 && m[1].ratio() == 3 && m[2].row() == 1 && m[2].column() == 0 &&
         m[2].ratio() == 5 && m[3].row() == 1 && m[3].column() == 1 && m[3].ratio() == 1;
}

// Error diffusion of one gray plane of `pixels` bytes announced as W x H.
void diffusePlane(uint8_t* plane, uint64_t W, uint64_t H, uint64_t pixels, int cut, int64_t divisor,
                  const std::vector<ErrorDiffusionMatrix>& matrix) {
  if (isFloydSteinberg(divisor, matrix) && W > 0 && H > 0 && pixels / W >= H) {
    dither::FloydSteinberg(cut, 255, 0).rows(plane, W, H, false);
  } else {
    diffuseGeneric(plane, 1, 1, W, H, pixels, cut, divisor, matrix);
  }
}

void blendPixel(uint8_t* p) {
  if (p[3] == 255) return;  // a = 1 and k = 0 leave the colour as it is
  if (p[3] == 0) {
    p[0] = p[1] = p[2] = p[3] = 255;
    return;
  }
  const double a = p[3] / 255.0;
  const double k = (1 - a) * 255.0;
  for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(p[c] * a + k, 0.0, 255.0));
  p[3] = 255;
}

// `level` already checked: -255 to 255, not 0.
void brightenPixel(uint8_t* p, int level) {
  if (p[3] == 0 || (p[0] == 255 && p[1] == 255 && p[2] == 255)) return;
  for (int c = 0; c < 3; ++c) p[c] = clampByte(p[c] + level);
}

int effectiveLevel(int64_t level) { return level < -255 || level > 255 ? 0 : static_cast<int>(level); }

#if defined(__x86_64__)
// The weights as whole numbers over a scale (0.299 = 299 / 1000), and the
// multiplier and shift that divide by the scale (exact for 32-bit values).
struct WholeWeights {
  int16_t r, g, b;
  int32_t scale;
  uint32_t magic;
  int shift;
};

// Separate mul and add (this target has no FMA to contract them into).
__attribute__((target("avx2"))) inline __m128i fourGray(__m128i r, __m128i g, __m128i b, double wr, double wg,
                                                        double wb) {
  const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(r), _mm256_set1_pd(wr)),
                                                  _mm256_mul_pd(_mm256_cvtepi32_pd(g), _mm256_set1_pd(wg))),
                                    _mm256_mul_pd(_mm256_cvtepi32_pd(b), _mm256_set1_pd(wb)));
  return _mm256_cvttpd_epi32(sum);
}

// The weighted gray of whole groups of eight pixels; returns the pixels done.
// The double sum differs from the exact one by far less than 1 / scale, so
// its truncation is the whole sum k = r*R + g*G + b*B divided by the scale,
// except where k is a multiple of the scale: there the double may fall just
// short of the whole number, and such groups take the double arithmetic.
__attribute__((target("avx2"))) uint64_t weightedAvx2(const uint8_t* p, uint8_t* out, uint64_t n, double wr, double wg,
                                                      double wb, const WholeWeights& whole) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i lowWords = _mm256_set1_epi32(0x00FF00FF);
  const __m256i rb =
      _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(whole.b)) << 16 | static_cast<uint16_t>(whole.r));
  const __m256i g0 = _mm256_set1_epi32(static_cast<uint16_t>(whole.g));
  const __m256i magic = _mm256_set1_epi32(static_cast<int32_t>(whole.magic));
  const __m256i scale = _mm256_set1_epi32(whole.scale);
  const __m128i shift = _mm_cvtsi32_si128(whole.shift);
  // Runs of one colour, as in the two-pixel form: eight pixels equal to the
  // last group's final pixel take its gray value.
  __m256i runPixel = _mm256_setzero_si256();
  uint64_t runBytes = 0;
  bool run = false;
  uint64_t j = 0;
  for (; j + 8 <= n; j += 8, p += 32) {
    __m256i px;
    std::memcpy(&px, p, 32);
    if (run && _mm256_movemask_epi8(_mm256_cmpeq_epi32(px, runPixel)) == -1) {
      std::memcpy(out + j, &runBytes, 8);
      continue;
    }
    // Red and blue in the two words of each pixel, green and alpha likewise.
    const __m256i k = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(px, lowWords), rb),
                                       _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(px, 8), lowWords), g0));
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(k, magic), shift);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(k, 32), magic), shift);
    __m256i q = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_mullo_epi32(q, scale), k)) != 0) {
      const __m256i r = _mm256_and_si256(px, low);
      const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), low);
      const __m256i b = _mm256_and_si256(_mm256_srli_epi32(px, 16), low);
      q = _mm256_setr_m128i(
          fourGray(_mm256_castsi256_si128(r), _mm256_castsi256_si128(g), _mm256_castsi256_si128(b), wr, wg, wb),
          fourGray(_mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(g, 1), _mm256_extracti128_si256(b, 1), wr,
                   wg, wb));
    }
    // Saturating packs: at most 255.
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    const __m128i bytes = _mm_packus_epi16(words, words);
    uint64_t eight;
    std::memcpy(&eight, &bytes, 8);
    std::memcpy(out + j, &eight, 8);
    runPixel = _mm256_permutevar8x32_epi32(px, _mm256_set1_epi32(7));
    runBytes = 0x0101010101010101ull * static_cast<uint8_t>(eight >> 56);
    run = true;
  }
  return j;
}
#endif

// Gray value of a pixel by type (not 0); the double products are tabled.
class GrayLevels {
 public:
  explicit GrayLevels(int64_t type) : type_(type) {
    if (type == 5) wr_ = 0.3, wg_ = 0.59, wb_ = 0.11;
    if (type == 6) wr_ = 0.2126, wg_ = 0.7152, wb_ = 0.0722;
    if (type == 7) wr_ = 0.299, wg_ = 0.587, wb_ = 0.114;
#if defined(__x86_64__)
    if (type == 5) whole_ = {30, 59, 11, 100, 0x51EB851Fu, 37};
    if (type == 6) whole_ = {2126, 7152, 722, 10000, 0xD1B71759u, 45};
    if (type == 7) whole_ = {299, 587, 114, 1000, 0x10624DD3u, 38};
#endif
    for (int v = 0; v < 256; ++v) r_[v] = v * wr_, g_[v] = v * wg_, b_[v] = v * wb_;
  }

  // A row of RGBA pixels to gray values, the type chosen once a row.
  void row(const uint8_t* p, uint8_t* out, uint64_t n) const {
    if (type_ >= 5 && type_ <= 7) {
      // The sum in double in R, G, B order, as written: each product and
      // each addition rounds as in the scalar loop, two pixels a register
      // (four with AVX2, when the processor has it).
      uint64_t j = 0;
#if defined(__x86_64__)
      if (platform::hasAvx2()) {
        j = weightedAvx2(p, out, n, wr_, wg_, wb_, whole_);
        p += 4 * j;
      }
#endif
#if defined(__SSE2__)
      const __m128d wr = _mm_set1_pd(wr_), wg = _mm_set1_pd(wg_), wb = _mm_set1_pd(wb_);
      const __m128i low = _mm_set1_epi32(0xFF);
      auto two = [&](__m128i r, __m128i g, __m128i b) {
        const __m128d sum =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(r), wr), _mm_mul_pd(_mm_cvtepi32_pd(g), wg)),
                       _mm_mul_pd(_mm_cvtepi32_pd(b), wb));
        return _mm_cvttpd_epi32(sum);
      };
      // Receipts and logos are mostly runs of one colour: four pixels equal
      // to the last group's final pixel take its gray value as it is.
      __m128i runPixel = _mm_setzero_si128();
      int runBytes = 0;
      bool run = false;  // no group seen yet
      for (; j + 4 <= n; j += 4, p += 16) {
        __m128i px;
        std::memcpy(&px, p, 16);
        if (run && _mm_movemask_epi8(_mm_cmpeq_epi32(px, runPixel)) == 0xFFFF) {
          std::memcpy(out + j, &runBytes, 4);
          continue;
        }
        const __m128i r = _mm_and_si128(px, low);
        const __m128i g = _mm_and_si128(_mm_srli_epi32(px, 8), low);
        const __m128i b = _mm_and_si128(_mm_srli_epi32(px, 16), low);
        const __m128i lo = two(r, g, b);
        const __m128i hi = two(_mm_shuffle_epi32(r, 0x0E), _mm_shuffle_epi32(g, 0x0E), _mm_shuffle_epi32(b, 0x0E));
        // Saturating packs: at most 255.
        const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(lo, hi), _mm_setzero_si128());
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + j, &bytes, 4);
        runPixel = _mm_shuffle_epi32(px, 0xFF);
        runBytes = static_cast<int>(0x01010101u * static_cast<uint8_t>(bytes >> 24));
        run = true;
      }
#endif
      for (; j < n; ++j, p += 4) {
        const auto g = static_cast<unsigned>(r_[p[0]] + g_[p[1]] + b_[p[2]]);
        out[j] = static_cast<uint8_t>(std::min(g, 255u));
      }
      return;
    }
    for (uint64_t j = 0; j < n; ++j, p += 4) {
      const unsigned R = p[0], G = p[1], B = p[2];
      unsigned g;
      switch (type_) {
        case 1: g = R; break;
        case 2: g = G; break;
        case 3: g = B; break;
        case 4: g = (R + G + B) / 3; break;
        case 8: g = (R * 306 + G * 601 + B * 117) >> 10; break;
        default: g = 0;
      }
      out[j] = static_cast<uint8_t>(std::min(g, 255u));
    }
  }

 private:
  int64_t type_;
  double wr_ = 0, wg_ = 0, wb_ = 0;
#if defined(__x86_64__)
  WholeWeights whole_{};
#endif
  double r_[256], g_[256], b_[256];
};

// Gray values to monochrome bytes: 0xFF (black) at or below the cut.
void cutRow(uint8_t* g, uint64_t n, int cut) {
  uint64_t i = 0;
#if defined(__SSE2__)
  const __m128i c = _mm_set1_epi8(static_cast<char>(cut));
  for (; i + 16 <= n; i += 16) {
    __m128i v;
    std::memcpy(&v, g + i, 16);
    v = _mm_cmpeq_epi8(_mm_min_epu8(v, c), v);
    std::memcpy(g + i, &v, 16);
  }
#endif
  for (; i < n; ++i) g[i] = g[i] <= cut ? 0xFF : 0x00;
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

KvlImage::KvlImage(platform::PictureRef image, uint64_t width, uint64_t height, int64_t brightness, uint64_t threshold,
                   uint64_t ditherType, int64_t grayscaleType, int64_t imageOrientation, int32_t interpolationQuality,
                   bool useAntiAliasing)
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

platform::PictureRef KvlImage::imageFromRgbaData(std::vector<uint8_t> rgba, double width, double height) {
  const uint64_t w = pixelCount(width), h = pixelCount(height);
  if (w > UINT32_MAX || h > UINT32_MAX) return nullptr;
  return platform::Picture::fromRgba(std::move(rgba), static_cast<uint32_t>(w), static_cast<uint32_t>(h));
}

std::optional<std::vector<uint8_t>> KvlImage::blendImageWithData(std::vector<uint8_t> rgba) {
  if (!wholePixels(rgba)) return std::nullopt;
  for (size_t i = 0; i < rgba.size(); i += 4) blendPixel(&rgba[i]);
  return rgba;
}

std::optional<std::vector<uint8_t>> KvlImage::processBrightnessWithData(std::vector<uint8_t> rgba, int64_t level) {
  if (!wholePixels(rgba)) return std::nullopt;
  const int l = effectiveLevel(level);
  if (l == 0) return rgba;
  for (size_t i = 0; i < rgba.size(); i += 4) brightenPixel(&rgba[i], l);
  return rgba;
}

std::optional<std::vector<uint8_t>> KvlImage::processGrayScaleWithRgbaData(std::vector<uint8_t> rgba, int64_t type) {
  if (!wholePixels(rgba)) return std::nullopt;
  if (type == 0) return rgba;
  const GrayLevels gray(type);
  const size_t pixels = rgba.size() / 4;
  std::vector<uint8_t> plane(pixels);
  gray.row(rgba.data(), plane.data(), pixels);
  for (size_t i = 0; i < pixels; ++i) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = plane[i];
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

std::optional<std::vector<uint8_t>> KvlImage::ditherWithRgbaData(std::vector<uint8_t> rgba, double width, double height,
                                                                 uint64_t threshold, uint64_t type) {
  if (!wholePixels(rgba)) return std::nullopt;
  if (type == 0) return rgba;
  const std::unique_ptr<ErrorDiffusionParam> param = ErrorDiffusionParam::initWithType(type);
  if (!param) return std::nullopt;
  return ditherErrorDiffusion(std::move(rgba), width, height, threshold, param->divisor(), param->matrix());
}

std::optional<std::vector<uint8_t>> KvlImage::ditherErrorDiffusion(std::vector<uint8_t> rgba, double width,
                                                                   double height, uint64_t threshold, int64_t divisor,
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
    diffuseGeneric(rgba.data(), 4, 3, W, H, pixels, cut, divisor, matrix);
    return rgba;
  }
  // Equal channels stay equal under the same arithmetic: diffuse one plane.
  std::vector<uint8_t> plane(pixels);
  for (size_t i = 0; i < pixels; ++i) plane[i] = rgba[4 * i];
  diffusePlane(plane.data(), W, H, pixels, cut, divisor, matrix);
  for (size_t i = 0; i < pixels; ++i) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = plane[i];
  return rgba;
}

std::vector<uint8_t> KvlImage::convertOrientationWithData(const std::vector<uint8_t>& in, double width, double height,
                                                          int64_t orientation) {
  const uint64_t W = pixelCount(width), H = pixelCount(height);
  // Only a buffer that holds every pixel of its size is turned.
  if (orientation < 0 || orientation > 7 || W == 0 || H == 0 || in.size() / W < H || in.size() != W * H) {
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

std::vector<uint8_t> KvlImage::colourMono() const {
  // Colour reaches the dither step: every step on the RGBA buffer.
  std::optional<std::vector<uint8_t>> rgba = rgbaDataFromImage();
  if (rgba) rgba = blendImageWithData(std::move(*rgba));
  if (rgba) rgba = processBrightnessWithData(std::move(*rgba), brightness_);
  if (rgba && ditherType_ != 0) {
    rgba = ditherWithRgbaData(std::move(*rgba), static_cast<double>(width_), static_cast<double>(height_), threshold_,
                              ditherType_);
  }
  if (!rgba) return {};
  std::optional<std::vector<uint8_t>> mono = rgbaDataToMonochrome(*rgba, threshold_);
  return mono ? std::move(*mono) : std::vector<uint8_t>();
}

bool KvlImage::convertRows(const std::function<void(uint64_t, const uint8_t*)>& emit) const {
  if (!originalImage_ || orientation_ < 0 || orientation_ > 7) return false;
  const uint64_t W = width_, H = height_;
  if (W == 0 || H == 0) return false;
  if (grayScaleType_ == 0) {
    const std::vector<uint8_t> mono = colourMono();
    if (mono.size() != W * H) return false;
    for (uint64_t i = 0; i < H; ++i) emit(i, mono.data() + i * W);
    return true;
  }
  // After the gray step R = G = B: the same steps run on gray rows, drawn,
  // blended, brightened, turned gray and dithered a band of rows at a time.
  const std::unique_ptr<ErrorDiffusionParam> param =
      ditherType_ != 0 ? ErrorDiffusionParam::initWithType(ditherType_) : nullptr;
  if (ditherType_ != 0 && !param) return false;
  if (!picture::sizeAllowed(W, H)) return false;
  const bool floydSteinberg = param && isFloydSteinberg(param->divisor(), param->matrix());
  const GrayLevels gray(grayScaleType_);
  const int level = effectiveLevel(brightness_);
  const bool opaque = originalImage_->opaque();
  const int cut = cutLevel(threshold_);
  std::vector<uint8_t> scratch(!opaque || level != 0 ? 4 * W : 0);
  auto grayRow = [&](const uint8_t* row, uint8_t* out) {
    if (!scratch.empty()) {
      std::memcpy(scratch.data(), row, 4 * W);
      for (uint64_t j = 0; j < 4 * W; j += 4) {
        blendPixel(&scratch[j]);
        if (level != 0) brightenPixel(&scratch[j], level);
      }
      row = scratch.data();
    }
    gray.row(row, out, W);
  };
  if (param && !floydSteinberg) {
    // Another kernel diffuses over the whole plane.
    std::vector<uint8_t> plane(W * H);
    if (!originalImage_->drawRows(W, H, [&](uint64_t i, const uint8_t* row) { grayRow(row, plane.data() + i * W); })) {
      return false;
    }
    diffusePlane(plane.data(), W, H, W * H, cut, param->divisor(), param->matrix());
    cutRow(plane.data(), W * H, cut);
    for (uint64_t i = 0; i < H; ++i) emit(i, plane.data() + i * W);
    return true;
  }
  // Floyd-Steinberg takes a band and the row below it, then that row starts
  // the next band; it writes the monochrome bytes itself (0xFF black, and
  // white at or below the cut: only the cut 255 makes white black too).
  constexpr uint64_t kBand = 24;
  std::vector<uint8_t> band((floydSteinberg ? kBand + 1 : 1) * W);
  const dither::FloydSteinberg kernel(cut, cut >= 255 ? 0xFF : 0x00, 0xFF);
  uint64_t first = 0;  // the picture row in the band's first row
  const bool drawn = originalImage_->drawRows(W, H, [&](uint64_t i, const uint8_t* row) {
    uint8_t* out = band.data() + (i - first) * W;
    grayRow(row, out);
    if (!floydSteinberg) {
      // The mean of three equal channels is the gray value.
      cutRow(out, W, cut);
      emit(i, out);
      first = i + 1;
      return;
    }
    if (i - first == kBand) {
      kernel.rows(band.data(), W, kBand, true);
      for (uint64_t k = 0; k < kBand; ++k) emit(first + k, band.data() + k * W);
      std::memcpy(band.data(), band.data() + kBand * W, W);
      first += kBand;
    }
  });
  if (!drawn) return false;
  if (floydSteinberg) {
    kernel.rows(band.data(), W, H - first, false);
    for (uint64_t k = 0; first + k < H; ++k) emit(first + k, band.data() + k * W);
  }
  return true;
}

std::vector<uint8_t> KvlImage::getConvertData() const {
  if (grayScaleType_ == 0) {
    const std::vector<uint8_t> mono = colourMono();
    if (mono.empty()) return {};
    return convertOrientationWithData(mono, static_cast<double>(width_), static_cast<double>(height_), orientation_);
  }
  const uint64_t W = width_, H = height_;
  if (W == 0 || H == 0 || !picture::sizeAllowed(W, H)) return {};
  std::vector<uint8_t> plane(W * H);
  if (!convertRows([&](uint64_t i, const uint8_t* row) { std::memcpy(plane.data() + i * W, row, W); })) return {};
  if (orientation_ == 0) return plane;
  return convertOrientationWithData(plane, static_cast<double>(W), static_cast<double>(H), orientation_);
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
