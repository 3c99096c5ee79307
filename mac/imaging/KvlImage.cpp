#include "KvlImage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarn/picture/Decode.h"

namespace tarn {

namespace {

uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

bool wholePixels(const std::vector<uint8_t>& rgba) { return rgba.size() % 4 == 0; }

// Error diffusion over `channels` interleaved channels of a `stride`-byte
// pixel, the first `channels` bytes of each. Reads and writes only the first
// `pixels` pixels of the W x H bitmap (a buffer shorter than its size).
void diffuseGeneric(uint8_t* data, size_t stride, int channels, uint64_t W, uint64_t H,
                    uint64_t pixels, int cut, int64_t divisor,
                    const std::vector<ErrorDiffusionMatrix>& matrix) {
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
  return divisor == 16 && m.size() == 4 && m[0].row() == 0 && m[0].column() == 1 &&
         m[0].ratio() == 7 && m[1].row() == 1 && m[1].column() == -1 && m[1].ratio() == 3 &&
         m[2].row() == 1 && m[2].column() == 0 && m[2].ratio() == 5 && m[3].row() == 1 &&
         m[3].column() == 1 && m[3].ratio() == 1;
}

int clamp255(int v) { return std::min(std::max(v, 0), 255); }

// Per call tables of Floyd-Steinberg, indexed by a pixel's value before its
// clamp to 0..255 (offset 128): the byte written for it (its new value, or
// with `toMono` straight the monochrome byte of that value: a written pixel
// is never read again), the four shares of its error (ratio * e / 16 toward
// zero), and the clamp itself. Indexing by the unclamped sum takes the clamp
// out of the chain that runs along a row (value, share to the right, next
// value), which is what bounds the speed.
struct FloydSteinbergTables {
  // The four shares in one word, a load for all of them: 16 bits each,
  // right in the lowest.
  struct Shares {
    uint64_t word;
    ptrdiff_t right() const { return static_cast<int16_t>(word); }
    ptrdiff_t belowLeft() const { return static_cast<int16_t>(word >> 16); }
    ptrdiff_t below() const { return static_cast<int16_t>(word >> 32); }
    ptrdiff_t belowRight() const { return static_cast<int16_t>(word >> 48); }
  };
  static constexpr ptrdiff_t kOffset = 128;
  Shares shares[512];
  uint8_t quantised[512];
  uint8_t clamp[512];

  FloydSteinbergTables(int cut, bool toMono) {
    for (int i = 0; i < 512; ++i) {
      const int v = clamp255(i - kOffset);
      const int nv = v >= cut ? 255 : 0;
      const int e = v - nv;
      clamp[i] = static_cast<uint8_t>(v);
      quantised[i] = static_cast<uint8_t>(toMono ? (nv <= cut ? 0xFF : 0x00) : nv);
      auto lane = [](int share, int at) { return uint64_t{static_cast<uint16_t>(share)} << at; };
      shares[i].word = lane(7 * e / 16, 0) | lane(3 * e / 16, 16) | lane(5 * e / 16, 32) | lane(e / 16, 48);
    }
  }
  // A target (0..255) plus a share, clamped.
  // Indices are pointer-sized: no sign extension on the way to a load.
  uint8_t add(ptrdiff_t target, ptrdiff_t share) const { return clamp[target + share + kOffset]; }
};

// One row of Floyd-Steinberg over a plane, with the arithmetic of
// diffuseGeneric: each share clamped into its target at each addition, in
// the same order. The row below is carried in registers: `pending` is
// next[c - 1] (it still gets 3/16), `below` next[c] (5/16 now); `s` is the
// current pixel with its 7/16, not yet clamped. Tables instead of branches:
// the cut decides half the pixels of a mid-gray picture at random.
struct FloydSteinbergRow {
  const FloydSteinbergTables* t;
  uint8_t* cur;
  uint8_t* next;
  ptrdiff_t s = 0, pending = 0, below = 0;

  // Column 0 (W >= 2): nothing below to the left.
  void first() {
    const ptrdiff_t i = cur[0] + FloydSteinbergTables::kOffset;
    const FloydSteinbergTables::Shares sh = t->shares[i];
    cur[0] = t->quantised[i];
    pending = t->add(next[0], sh.below());
    below = t->add(next[1], sh.belowRight());
    s = cur[1] + sh.right();
  }
  // Columns 1 to W - 2.
  void step(uint64_t c) {
    const ptrdiff_t i = s + FloydSteinbergTables::kOffset;
    const FloydSteinbergTables::Shares sh = t->shares[i];
    s = cur[c + 1] + sh.right();
    cur[c] = t->quantised[i];
    next[c - 1] = t->add(pending, sh.belowLeft());
    pending = t->add(below, sh.below());
    below = t->add(next[c + 1], sh.belowRight());
  }
  // Column W - 1: nothing to the right.
  void last(uint64_t c) {
    const ptrdiff_t i = s + FloydSteinbergTables::kOffset;
    const FloydSteinbergTables::Shares sh = t->shares[i];
    cur[c] = t->quantised[i];
    next[c - 1] = t->add(pending, sh.belowLeft());
    next[c] = t->add(below, sh.below());
  }
  void at(uint64_t c, uint64_t W) {
    if (c == 0) {
      first();
    } else if (c + 1 == W) {
      last(c);
    } else {
      step(c);
    }
  }
};

// K rows of Floyd-Steinberg (each with a row below it, W >= 2) run
// interleaved, each two columns behind the one above: a pixel's value is
// final once the row above has passed the pixel to its right. The K chains
// along the rows then overlap.
template <int K>
void floydSteinbergRows(const FloydSteinbergTables& t, uint8_t* top, uint64_t W) {
  static_assert(K >= 1 && K <= 3);
  // Separate objects, not an array, so that their state stays in registers.
  FloydSteinbergRow r0{&t, top, top + W}, r1{&t, top + W, top + 2 * W},
      r2{&t, top + 2 * W, top + 3 * W};
  auto each = [&](auto&& f) {
    f(r0, 0u);
    if constexpr (K > 1) f(r1, 2u);
    if constexpr (K > 2) f(r2, 4u);
  };
  constexpr uint64_t lag = 2 * (K - 1);
  const uint64_t end = W + lag;
  auto edge = [&](uint64_t c) {
    each([&](FloydSteinbergRow& row, uint64_t behind) {
      if (c >= behind && c - behind < W) row.at(c - behind, W);
    });
  };
  uint64_t c = 0;
  // Until the lowest row has left column 0 and while the top row has not
  // reached column W - 1, every row takes a plain step.
  for (; c < end && (c <= lag || c + 1 >= W); ++c) edge(c);
  for (; c + 1 < W; ++c) each([&](FloydSteinbergRow& row, uint64_t behind) { row.step(c - behind); });
  for (; c < end; ++c) edge(c);
}

// Floyd-Steinberg over one full W x H plane.
void floydSteinbergPlane(uint8_t* plane, uint64_t W, uint64_t H, int cut, bool toMono) {
  const FloydSteinbergTables t(cut, toMono);
  constexpr int kRows = 2;
  uint64_t r = 0;
  if (W >= 2) {
    for (; r + kRows < H; r += kRows) floydSteinbergRows<kRows>(t, plane + r * W, W);
  }
  for (; r < H; ++r) {
    uint8_t* cur = plane + r * W;
    if (r + 1 == H) {
      // The last row: only the right neighbour.
      ptrdiff_t s = cur[0];
      for (uint64_t c = 0; c + 1 < W; ++c) {
        const ptrdiff_t i = s + FloydSteinbergTables::kOffset;
        s = cur[c + 1] + t.shares[i].right();
        cur[c] = t.quantised[i];
      }
      cur[W - 1] = t.quantised[s + FloydSteinbergTables::kOffset];
    } else if (W == 1) {
      const ptrdiff_t i = cur[0] + FloydSteinbergTables::kOffset;
      cur[0] = t.quantised[i];
      cur[1] = t.add(cur[1], t.shares[i].below());
    } else {
      floydSteinbergRows<1>(t, cur, W);
    }
  }
}

// Error diffusion of one gray plane of `pixels` bytes announced as W x H.
void diffusePlane(uint8_t* plane, uint64_t W, uint64_t H, uint64_t pixels, int cut,
                  int64_t divisor, const std::vector<ErrorDiffusionMatrix>& matrix) {
  if (isFloydSteinberg(divisor, matrix) && W > 0 && H > 0 && pixels / W >= H) {
    floydSteinbergPlane(plane, W, H, cut, false);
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

int effectiveLevel(int64_t level) {
  return level < -255 || level > 255 ? 0 : static_cast<int>(level);
}

// Gray value of a pixel by type (not 0); the double products are tabled.
class GrayLevels {
 public:
  explicit GrayLevels(int64_t type) : type_(type) {
    if (type == 5) wr_ = 0.3, wg_ = 0.59, wb_ = 0.11;
    if (type == 6) wr_ = 0.2126, wg_ = 0.7152, wb_ = 0.0722;
    if (type == 7) wr_ = 0.299, wg_ = 0.587, wb_ = 0.114;
    for (int v = 0; v < 256; ++v) r_[v] = v * wr_, g_[v] = v * wg_, b_[v] = v * wb_;
  }

  // A row of RGBA pixels to gray values, the type chosen once a row.
  void row(const uint8_t* p, uint8_t* out, uint64_t n) const {
    if (type_ >= 5 && type_ <= 7) {
      // The sum in double in R, G, B order, as written: each product and
      // each addition rounds as in the scalar loop, two pixels a register.
      uint64_t j = 0;
#if defined(__SSE2__)
      const __m128d wr = _mm_set1_pd(wr_), wg = _mm_set1_pd(wg_), wb = _mm_set1_pd(wb_);
      const __m128i low = _mm_set1_epi32(0xFF);
      auto two = [&](__m128i r, __m128i g, __m128i b) {
        const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(r), wr),
                                                  _mm_mul_pd(_mm_cvtepi32_pd(g), wg)),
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
        const __m128i hi = two(_mm_shuffle_epi32(r, 0x0E), _mm_shuffle_epi32(g, 0x0E),
                               _mm_shuffle_epi32(b, 0x0E));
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
  for (size_t i = 0; i < rgba.size(); i += 4) blendPixel(&rgba[i]);
  return rgba;
}

std::optional<std::vector<uint8_t>> KvlImage::processBrightnessWithData(std::vector<uint8_t> rgba,
                                                                        int64_t level) {
  if (!wholePixels(rgba)) return std::nullopt;
  const int l = effectiveLevel(level);
  if (l == 0) return rgba;
  for (size_t i = 0; i < rgba.size(); i += 4) brightenPixel(&rgba[i], l);
  return rgba;
}

std::optional<std::vector<uint8_t>> KvlImage::processGrayScaleWithRgbaData(
    std::vector<uint8_t> rgba, int64_t type) {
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
  if (grayScaleType_ == 0) {
    // Colour reaches the dither step: every step on the RGBA buffer.
    std::optional<std::vector<uint8_t>> rgba = rgbaDataFromImage();
    if (rgba) rgba = blendImageWithData(std::move(*rgba));
    if (rgba) rgba = processBrightnessWithData(std::move(*rgba), brightness_);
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
  // After the gray step R = G = B: the same steps run on one gray plane,
  // drawn, blended, brightened and turned gray a row at a time.
  if (!originalImage_ || orientation_ < 0 || orientation_ > 7) return {};
  const std::unique_ptr<ErrorDiffusionParam> param =
      ditherType_ != 0 ? ErrorDiffusionParam::initWithType(ditherType_) : nullptr;
  if (ditherType_ != 0 && !param) return {};
  const uint64_t W = width_, H = height_;
  if (W == 0 || H == 0) return {};
  if (!picture::sizeAllowed(W, H)) return {};
  std::vector<uint8_t> plane(W * H);
  const GrayLevels gray(grayScaleType_);
  const int level = effectiveLevel(brightness_);
  const bool opaque = originalImage_->opaque();
  const int cut = cutLevel(threshold_);
  std::vector<uint8_t> scratch(!opaque || level != 0 ? 4 * W : 0);
  const bool drawn = originalImage_->drawRows(W, H, [&](uint64_t i, const uint8_t* row) {
    if (!scratch.empty()) {
      std::memcpy(scratch.data(), row, 4 * W);
      for (uint64_t j = 0; j < 4 * W; j += 4) {
        blendPixel(&scratch[j]);
        if (level != 0) brightenPixel(&scratch[j], level);
      }
      row = scratch.data();
    }
    uint8_t* out = plane.data() + i * W;
    gray.row(row, out, W);
    // Without a dither the monochrome step follows while the row is at hand:
    // the mean of three equal channels is the gray value.
    if (!param) cutRow(out, W, cut);
  });
  if (!drawn) return {};
  // Floyd-Steinberg writes its monochrome bytes itself.
  if (param && isFloydSteinberg(param->divisor(), param->matrix())) {
    floydSteinbergPlane(plane.data(), W, H, cut, true);
  } else if (param) {
    diffusePlane(plane.data(), W, H, W * H, cut, param->divisor(), param->matrix());
    cutRow(plane.data(), W * H, cut);
  }
  if (orientation_ == 0) return plane;
  return convertOrientationWithData(plane, static_cast<double>(W), static_cast<double>(H),
                                    orientation_);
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
