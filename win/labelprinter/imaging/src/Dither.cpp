// Dithering to one bit per pixel. The picture is first taken to grey levels
// ((306 R + 601 G + 117 B) >> 10). Rows run top to bottom, pixels left to
// right (no serpentine scan).
//
// Error diffusion: a level above 128 becomes white (255), any other black
// (0); the error e = old - new goes to the neighbours below/right with the
// method's weights, each share being e * w / sum truncated toward zero and
// added to the neighbour's 8-bit level with clamping to 0..255. Shares that
// fall outside the picture are dropped.
//
// Ordered: with an n x n Bayer matrix M, a pixel is white when its level is
// above (256 * M[y mod n][x mod n] + 128) / n^2.
#include <algorithm>
#include <array>
#include <cstring>

#include "tarn/dither/FloydSteinberg.h"
#include "tarn/imaging/Bitmap.h"

namespace tarn::imaging {

namespace {

struct Tap {
  int dx, dy, w;
};

// Method 0, Floyd-Steinberg (sum 16):       .  X  7
//                                           3  5  1
constexpr std::array<Tap, 4> kFloydSteinberg{{{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}};
// Method 2, Burkes (sum 32):        .  .  X  8  4
//                                   2  4  8  4  2
constexpr std::array<Tap, 7> kBurkes{{{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}};
// Method 3, Stucki (sum 42):        .  .  X  8  4
//                                   2  4  8  4  2
//                                   1  2  4  2  1
constexpr std::array<Tap, 12> kStucki{{{1, 0, 8},
                                       {2, 0, 4},
                                       {-2, 1, 2},
                                       {-1, 1, 4},
                                       {0, 1, 8},
                                       {1, 1, 4},
                                       {2, 1, 2},
                                       {-2, 2, 1},
                                       {-1, 2, 2},
                                       {0, 2, 4},
                                       {1, 2, 2},
                                       {2, 2, 1}}};
// Method 4, Jarvis-Judice-Ninke (sum 48):   .  .  X  7  5
//                                           3  5  7  5  3
//                                           1  3  5  3  1
constexpr std::array<Tap, 12> kJarvis{{{1, 0, 7},
                                       {2, 0, 5},
                                       {-2, 1, 3},
                                       {-1, 1, 5},
                                       {0, 1, 7},
                                       {1, 1, 5},
                                       {2, 1, 3},
                                       {-2, 2, 1},
                                       {-1, 2, 3},
                                       {0, 2, 5},
                                       {1, 2, 3},
                                       {2, 2, 1}}};
// Method 5, Sierra (three rows, sum 32):    .  .  X  5  3
//                                           2  4  5  4  2
//                                           .  2  3  2  .
constexpr std::array<Tap, 10> kSierra{
    {{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2}, {-1, 2, 2}, {0, 2, 3}, {1, 2, 2}}};
// Method 6, Stevenson-Arce (sum 200):  .   .   .   X   .  32   .
//                                     12   .  26   .  30   .  16
//                                      .  12   .  26   .  12   .
//                                      5   .  12   .  12   .   5
constexpr std::array<Tap, 12> kStevensonArce{{{2, 0, 32},
                                              {-3, 1, 12},
                                              {-1, 1, 26},
                                              {1, 1, 30},
                                              {3, 1, 16},
                                              {-2, 2, 12},
                                              {0, 2, 26},
                                              {2, 2, 12},
                                              {-3, 3, 5},
                                              {-1, 3, 12},
                                              {1, 3, 12},
                                              {3, 3, 5}}};

template <size_t N>
constexpr int weightSum(const std::array<Tap, N>& taps) {
  int s = 0;
  for (const Tap& t : taps) s += t.w;
  return s;
}

constexpr int kPad = 3;       // widest reach of a kernel to either side
constexpr int kRingRows = 4;  // the current row and up to three below

// Errors lie in -127..128: a level above 128 gives old - 255, any other old.
constexpr int kErrMin = -127;
constexpr int kErrMax = 128;

template <size_t N>
void diffuse(uint8_t* grey, int32_t w, int32_t h, const std::array<Tap, N>& taps) {
  constexpr int kErrSpan = kErrMax - kErrMin + 1;
  const int sum = [&] {
    int s = 0;
    for (const Tap& t : taps) s += t.w;
    return s;
  }();
  // share[k][e - kErrMin] = e * w_k / sum, truncated toward zero.
  std::array<std::array<int16_t, kErrSpan>, N> share{};
  for (size_t k = 0; k < N; ++k) {
    for (int e = kErrMin; e <= kErrMax; ++e) {
      share[k][e - kErrMin] = static_cast<int16_t>(e * taps[k].w / sum);
    }
  }
  // A ring of padded rows: shares landing in the padding are dropped with it.
  const size_t stride = static_cast<size_t>(w) + 2 * kPad;
  std::vector<int16_t> ring(stride * kRingRows, 0);
  auto ringRow = [&](int32_t y) { return ring.data() + (y % kRingRows) * stride + kPad; };
  auto load = [&](int32_t y) {
    int16_t* r = ringRow(y) - kPad;
    std::fill(r, r + stride, 0);
    if (y < h) {
      const uint8_t* src = grey + static_cast<size_t>(y) * w;
      for (int32_t x = 0; x < w; ++x) r[kPad + x] = src[x];
    }
  };
  for (int32_t y = 0; y < kRingRows; ++y) load(y);
  std::array<int16_t*, kRingRows> rows{};
  for (int32_t y = 0; y < h; ++y) {
    for (int r = 0; r < kRingRows; ++r) rows[r] = ringRow(y + r);
    int16_t* cur = rows[0];
    for (int32_t x = 0; x < w; ++x) {
      const int old = cur[x];
      const int neu = old > 128 ? 255 : 0;
      cur[x] = static_cast<int16_t>(neu);
      const int e = old - neu;
      if (e == 0) continue;
      for (size_t k = 0; k < N; ++k) {
        int16_t& cell = rows[taps[k].dy][x + taps[k].dx];
        const int v = cell + share[k][e - kErrMin];
        cell = static_cast<int16_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    uint8_t* dst = grey + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>(cur[x]);
    load(y + kRingRows);
  }
}

static_assert(weightSum(kFloydSteinberg) == 16 && weightSum(kBurkes) == 32 && weightSum(kStucki) == 42 &&
              weightSum(kJarvis) == 48 && weightSum(kSierra) == 32 && weightSum(kStevensonArce) == 200);

constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr uint8_t kBayer8[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                   {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                   {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                   {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

template <int n>
void ordered(uint8_t* grey, int32_t w, int32_t h, const uint8_t (&m)[n][n]) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = grey + static_cast<size_t>(y) * w;
    const uint8_t* mr = m[y % n];
    for (int32_t x = 0; x < w; ++x) {
      const int t = (256 * mr[x % n] + 128) / (n * n);
      row[x] = row[x] > t ? 255 : 0;
    }
  }
}

}  // namespace

bool Bitmap::Dither(int32_t method) {
  if (!IsValid()) return false;
  if (bpp_ == 24) ToGrey();
  uint8_t* g = pixels_.data();
  switch (std::clamp(method, 0, 7)) {
    case 0:
      // The kernel both families share: white above 128.
      if (width_ > 0 && height_ > 0) {
        dither::FloydSteinberg(129, 255, 0)
            .rows(g, static_cast<uint64_t>(width_), static_cast<uint64_t>(height_), false);
      }
      break;
    case 1: ordered(g, width_, height_, kBayer4); break;
    case 2: diffuse(g, width_, height_, kBurkes); break;
    case 3: diffuse(g, width_, height_, kStucki); break;
    case 4: diffuse(g, width_, height_, kJarvis); break;
    case 5: diffuse(g, width_, height_, kSierra); break;
    case 6: diffuse(g, width_, height_, kStevensonArce); break;
    default: ordered(g, width_, height_, kBayer8); break;
  }
  bpp_ = 1;
  return true;
}

}  // namespace tarn::imaging
