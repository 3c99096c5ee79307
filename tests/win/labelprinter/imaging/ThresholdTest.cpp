// Histogram thresholds on hand-computed histograms; the picture thresholds.
#include <gtest/gtest.h>

#include <vector>

#include "tarn/imaging/Bitmap.h"

using namespace tarn::imaging;

namespace {

struct Hist {
  uint64_t h[256] = {};
  Hist(std::initializer_list<std::pair<int, uint64_t>> counts) {
    for (auto [level, n] : counts) h[level] = n;
  }
};

TEST(Thresholds, TwoTightClusters) {
  // 10, 11 | 200, 201. Otsu, Kittler-Illingworth and entropy all peak at
  // every split inside the gap and keep the first (12). The potentials
  // balance in the middle: at 106, 1/96 + 1/95 on each side.
  const Hist h{{10, 1}, {11, 1}, {200, 1}, {201, 1}};
  EXPECT_EQ(thresholdOtsu(h.h), 12);
  EXPECT_EQ(thresholdKittlerIllingworth(h.h), 12);
  EXPECT_EQ(thresholdMaxEntropy(h.h), 12);
  EXPECT_EQ(thresholdPotentialDifference(h.h), 106);
  EXPECT_EQ(thresholdCombined(h.h), 36);  // (12 + 12 + 12 + 106 + 2) / 4
}

TEST(Thresholds, UnevenClusters) {
  // 0 x2, 100, 255.
  // Otsu: split {0,0}|{100,255}: .25 * 177.5^2 = 7877; {0,0,100}|{255}:
  // .1875 * 221.7^2 = 9213 -> 101.
  // Kittler-Illingworth: one class is always a single level (no spread) -> none.
  // Entropy: ln 2 (split at 1) beats 0.637 (split at 101) -> 1.
  // Potentials: 2/t + 1/(t-100) against 1/(256-t) nearly meet at 204
  // (0.019419 vs 0.019231), closer than anywhere below 100 (63: 0.031746 vs
  // 0.031497).
  const Hist h{{0, 2}, {100, 1}, {255, 1}};
  EXPECT_EQ(thresholdOtsu(h.h), 101);
  EXPECT_EQ(thresholdKittlerIllingworth(h.h), -1);
  EXPECT_EQ(thresholdMaxEntropy(h.h), 1);
  EXPECT_EQ(thresholdPotentialDifference(h.h), 204);
  EXPECT_EQ(thresholdCombined(h.h), 102);  // (101 + 1 + 204 + 1) / 3
}

TEST(Thresholds, OneLevelHasNoSplit) {
  const Hist one{{0, 50}};
  EXPECT_EQ(thresholdOtsu(one.h), -1);
  EXPECT_EQ(thresholdMaxEntropy(one.h), -1);
  EXPECT_EQ(thresholdPotentialDifference(one.h), -1);
  EXPECT_EQ(thresholdCombined(one.h), 128);
}

TEST(OptimalThreshold, OnlyForEightBitPictures) {
  std::vector<uint8_t> px = {10, 11, 200, 201};
  Bitmap bmp;
  ASSERT_TRUE(bmp.CreateGrey(2, 2, px.data()));
  EXPECT_EQ(bmp.OptimalThreshold(), 36);
  ASSERT_TRUE(bmp.Dither(0));
  EXPECT_EQ(bmp.OptimalThreshold(), -1);
  const uint8_t rgb[] = {1, 2, 3};
  ASSERT_TRUE(bmp.CreateRgb(1, 1, rgb));
  EXPECT_EQ(bmp.OptimalThreshold(), -1);
  EXPECT_EQ(Bitmap().OptimalThreshold(), -1);
}

TEST(AdaptiveThreshold, KeepsBlackWhiteAndUniformPictures) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<uint8_t> px;
  };
  std::vector<uint8_t> checker(100 * 70);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 100; ++x) checker[y * 100 + x] = ((x / 9 + y / 5) % 2) ? 255 : 0;
  const Case cases[] = {
      {"white", 130, 70, std::vector<uint8_t>(130 * 70, 255)},
      {"black", 130, 70, std::vector<uint8_t>(130 * 70, 0)},
      {"light grey", 20, 20, std::vector<uint8_t>(400, 200)},
      {"black and white", 100, 70, checker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bmp;
    ASSERT_TRUE(bmp.CreateGrey(c.w, c.h, c.px.data()));
    ASSERT_TRUE(bmp.AdaptiveThreshold(64, 0.5f));
    EXPECT_EQ(bmp.Bpp(), 1);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(bmp.GetPixelColor(x, y).r, c.px[y * c.w + x] < 128 ? 0 : 255) << x << "," << y;
  }
}

TEST(AdaptiveThreshold, FollowsTheLocalBackground) {
  // Marks 70 below a background that falls from 240 on the left to 160 on
  // the right, over 4 boxes: every mark prints and most of the background
  // stays white, though the right background is darker than the left marks.
  const int w = 256, h = 64;
  std::vector<uint8_t> px(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int bg = 240 - x * 80 / w;
      px[y * w + x] = static_cast<uint8_t>((x % 16 < 3) ? bg - 70 : bg);
    }
  Bitmap bmp;
  ASSERT_TRUE(bmp.CreateGrey(w, h, px.data()));
  ASSERT_TRUE(bmp.AdaptiveThreshold(64, 0.5f));
  int marksPrinted = 0, marks = 0, bgPrinted = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool dark = bmp.GetPixelColor(x, y).r == 0;
      if (x % 16 < 3) {
        ++marks;
        marksPrinted += dark;
      } else {
        bgPrinted += dark;
      }
    }
  EXPECT_EQ(marksPrinted, marks);
  EXPECT_LT(bgPrinted, (w * h - marks) / 10);
  EXPECT_FALSE(bmp.AdaptiveThreshold(4, 0.5f));
}

}  // namespace
