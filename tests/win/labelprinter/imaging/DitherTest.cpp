// Dithering: hand-computed cases, a plain reference of the published kernels,
// and the tone a grey ramp keeps.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "TestPictures.h"
#include "tarn/imaging/Bitmap.h"

using tarn::imaging::Bitmap;

namespace {

// Reads only the red channel, which is enough for grey, black and white, where all three channels
// are equal. Rows run top first, so index y * w + x matches the input vectors.
std::vector<uint8_t> levels(const Bitmap& bmp) {
  std::vector<uint8_t> v;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) v.push_back(bmp.GetPixelColor(x, y).r);
  return v;
}

// Uses EXPECT because gtest's ASSERT macros need a void function; after a failure the levels are
// still read and compared. The input must hold w * h levels.
std::vector<uint8_t> dither(int w, int h, const std::vector<uint8_t>& in, int method) {
  Bitmap bmp;
  EXPECT_TRUE(bmp.CreateGrey(w, h, in.data()));
  EXPECT_TRUE(bmp.Dither(method));
  EXPECT_EQ(bmp.Bpp(), 1);
  return levels(bmp);
}

TEST(Dither, FloydSteinbergByHand) {
  // (0,0) 100 -> 0, e 100: (1,0) +43, (0,1) +31, (1,1) +6.
  // (1,0) 143 -> 255, e -112: (2,0) -49, (0,1) -21, (1,1) -35, (2,1) -7.
  // (2,0) 51 -> 0, e 51: (1,1) +9, (2,1) +15.
  // (0,1) 110 -> 0, e 110: (1,1) +48 = 128 -> 0 (not above 128), e 128:
  // (2,1) +56 = 164 -> 255.
  EXPECT_EQ(dither(3, 2, {100, 100, 100, 100, 100, 100}, 0), (std::vector<uint8_t>{0, 255, 0, 0, 0, 255}));
  // 200 -> 255 leaves e -55; 10 - 24 is clamped to 0, so 130 keeps its level
  // (unclamped, -14 would pass -6 on and make it 124, black).
  EXPECT_EQ(dither(3, 1, {200, 10, 130}, 0), (std::vector<uint8_t>{255, 0, 255}));
}

TEST(Dither, OrderedMatricesAtMidGrey) {
  // 128 is above (256 M + 128) / n^2 exactly for the lower half of M.
  const std::vector<uint8_t> mid(64, 128);
  // Method 1 is the 4x4 matrix and method 7 the 8x8 one. In the 8x8 case M = 31 gives (7936 + 128)
  // / 64 = 126, so 128 turns white; M = 32 gives 130 and it stays black.
  const std::vector<uint8_t> b4 = dither(8, 8, mid, 1);
  const std::vector<uint8_t> b8 = dither(8, 8, mid, 7);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(b4[y * 8 + x], (x + y) % 2 ? 0 : 255) << x << "," << y;
    }
  // Bayer 8x8 row 0 is 0 32 8 40 2 34 10 42; row 1 is 48 16 56 24 50 18 58 26.
  EXPECT_EQ(std::vector<uint8_t>(b8.begin(), b8.begin() + 8), (std::vector<uint8_t>{255, 0, 255, 0, 255, 0, 255, 0}));
  EXPECT_EQ(std::vector<uint8_t>(b8.begin() + 8, b8.begin() + 16),
            (std::vector<uint8_t>{0, 255, 0, 255, 0, 255, 0, 255}));
}

// The published kernels, applied the plain way over the whole picture.
struct Tap {
  // Target offset from the current pixel and its weight. Taps with dy 0 all point right and the
  // others point down, so error only reaches pixels the scan has not visited yet.
  int dx, dy, w;
};
// The index is the method number passed to Dither, so the empty slot 1 must stay to keep the later
// kernels in place.
const std::vector<std::vector<Tap>> kKernels = {
    {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}},                                    // 0 Floyd-Steinberg
    {},                                                                               // 1 ordered
    {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}},  // 2 Burkes
    {{1, 0, 8},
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
     {2, 2, 1}},  // 3 Stucki
    {{1, 0, 7},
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
     {2, 2, 1}},  // 4 Jarvis-Judice-Ninke
    {{1, 0, 5},
     {2, 0, 3},
     {-2, 1, 2},
     {-1, 1, 4},
     {0, 1, 5},
     {1, 1, 4},
     {2, 1, 2},
     {-1, 2, 2},
     {0, 2, 3},
     {1, 2, 2}},  // 5 Sierra
    {{2, 0, 32},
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
     {3, 3, 5}},  // 6 Stevenson-Arce
};

// Takes the picture by value and works in place, since each decision depends on the error already
// added by earlier pixels. The divisor is the sum of the weights, 16 for kernel 0 and 200 for
// kernel 6.
std::vector<uint8_t> reference(int w, int h, std::vector<uint8_t> p, const std::vector<Tap>& k) {
  int sum = 0;
  for (const Tap& t : k) sum += t.w;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int old = p[y * w + x];
      const int neu = old > 128 ? 255 : 0;
      p[y * w + x] = static_cast<uint8_t>(neu);
      for (const Tap& t : k) {
        const int nx = x + t.dx, ny = y + t.dy;
        // Error aimed outside the picture is dropped, not shared among the remaining taps. No test
        // for ny < 0 is needed because dy is never negative.
        if (nx < 0 || nx >= w || ny >= h) continue;
        const int v = p[ny * w + nx] + (old - neu) * t.w / sum;
        // Clamping after each tap, not once at the end, is part of the expected result: 10 + (200
        // - 255) * 7 / 16 is -14 and becomes 0 before any other error arrives.
        p[ny * w + nx] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  return p;
}

TEST(Dither, ErrorDiffusionMatchesPlainKernels) {
  // The fixed seed gives the same pictures on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int method : {0, 2, 3, 4, 5, 6}) {
    // Most sizes are narrower or lower than the kernels reach. Kernel 6 spans three columns to
    // each side, so at width 7 only the middle column has all its taps inside.
    for (auto [w, h] : {std::pair{1, 1}, {1, 7}, {2, 5}, {3, 6}, {4, 9}, {5, 3}, {7, 4}, {61, 17}}) {
      std::vector<uint8_t> in(static_cast<size_t>(w) * h);
      for (auto& v : in) v = static_cast<uint8_t>(rng());
      EXPECT_EQ(dither(w, h, in, method), reference(w, h, in, kKernels[method]))
          << "method " << method << " " << w << "x" << h;
    }
  }
}

TEST(Dither, BlackAndWhiteStayAndLargeMethodsActAsSeven) {
  Bitmap src;
  ASSERT_TRUE(src.LoadFromFile(testpic::fixture("bilevel.png")));
  const std::vector<uint8_t> original = levels(src);
  // Black and white leave no error to spread, and the 8x8 thresholds run from 2 to 254, so 0 is
  // never above one and 255 always is.
  for (int method = 0; method <= 9; ++method) {
    Bitmap bmp;
    // Loaded afresh each round because Dither changes the bitmap in place.
    ASSERT_TRUE(bmp.LoadFromFile(testpic::fixture("bilevel.png")));
    ASSERT_TRUE(bmp.Dither(method));
    EXPECT_EQ(levels(bmp), original) << "method " << method;
  }
  const std::vector<uint8_t> r = testpic::ramp(64, 16);
  EXPECT_EQ(dither(64, 16, r, 9), dither(64, 16, r, 7));
  EXPECT_EQ(dither(64, 16, r, 1000), dither(64, 16, r, 7));
}

TEST(Dither, RampKeepsItsDarkness) {
  const int w = 256, h = 64;
  const std::vector<uint8_t> r = testpic::ramp(w, h);
  double mean = 0;
  for (uint8_t v : r) mean += 1.0 - v / 255.0;
  mean /= r.size();
  for (int method = 0; method <= 7; ++method) {
    const std::vector<uint8_t> out = dither(w, h, r, method);
    double dark = 0;
    for (uint8_t v : out) dark += v == 0;
    dark /= out.size();
    // Compares the share of black pixels with the mean darkness of the input; 0.02 of 256 x 64
    // pixels allows a drift of about 327 pixels.
    EXPECT_NEAR(dark, mean, 0.02) << "method " << method;
  }
}

TEST(Dither, ColourIsTakenToGreyFirst) {
  // Grey (306 R + 601 G + 117 B) >> 10: pure green 149 -> white, pure red 76
  // and blue 29 -> black.
  const uint8_t rgb[] = {0, 255, 0, 255, 0, 0, 0, 0, 255};
  // With method 0 the green pixel passes on (149 - 255) * 7 / 16 = -46, so red drops to 30 and
  // passes 13 to blue, which reaches 42. With method 7 the thresholds are 2, 130 and 34.
  for (int method : {0, 7}) {
    Bitmap bmp;
    ASSERT_TRUE(bmp.CreateRgb(3, 1, rgb));
    ASSERT_TRUE(bmp.Dither(method));
    EXPECT_EQ(bmp.GetPixelColor(0, 0).r, 255);
    EXPECT_EQ(bmp.GetPixelColor(1, 0).r, 0);
    EXPECT_EQ(bmp.GetPixelColor(2, 0).r, 0);
  }
}

}  // namespace
