// The image pipeline's steps, with the worked numbers of each.
#include <gtest/gtest.h>

#include "KvlImage.h"
#include "TestPictures.h"

using tarn::ErrorDiffusionMatrix;
using tarn::KvlImage;

namespace {

std::vector<uint8_t> px(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a}; }

TEST(KvlImageTest, BlendOverWhite) {
  const auto out =
      KvlImage::blendImageWithData(testpic::rgbaOf({px(9, 9, 9, 0),          // transparent: white
                                                    px(0, 0, 0, 128),        // black at half alpha
                                                    px(128, 128, 128, 128),  // white at half alpha, premultiplied
                                                    px(10, 20, 30, 255)}));  // opaque: kept
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, testpic::rgbaOf(
                      {px(255, 255, 255, 255), px(127, 127, 127, 255), px(191, 191, 191, 255), px(10, 20, 30, 255)}));
  EXPECT_FALSE(KvlImage::blendImageWithData(std::vector<uint8_t>(5)));
}

TEST(KvlImageTest, Brightness) {
  const auto in = testpic::rgbaOf({px(10, 100, 250, 255), px(255, 255, 255, 255), px(5, 5, 5, 0)});
  EXPECT_EQ(*KvlImage::processBrightnessWithData(in, 300), in);
  EXPECT_EQ(*KvlImage::processBrightnessWithData(in, 10),
            testpic::rgbaOf({px(20, 110, 255, 255), px(255, 255, 255, 255), px(5, 5, 5, 0)}));
  EXPECT_EQ(*KvlImage::processBrightnessWithData(in, -255),
            testpic::rgbaOf({px(0, 0, 0, 255), px(255, 255, 255, 255), px(5, 5, 5, 0)}));
}

TEST(KvlImageTest, EveryGrayType) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<int> byType;  // types 1 to 8
  };
  const Case cases[] = {
      {px(200, 100, 50, 77), {200, 100, 50, 116, 124, 117, 124, 124}},
      {px(0, 255, 0, 77), {0, 255, 0, 85, 150, 182, 149, 149}},
      {px(10, 11, 13, 77), {10, 11, 13, 11, 10, 10, 10, 10}},
      // Double sums as they come: type 6 of white falls just short of 255.
      {px(255, 255, 255, 77), {255, 255, 255, 255, 255, 254, 255, 255}},
  };
  for (const Case& c : cases) {
    for (int type = 1; type <= 8; ++type) {
      const auto out = KvlImage::processGrayScaleWithRgbaData(c.in, type);
      const auto g = static_cast<uint8_t>(c.byType[type - 1]);
      EXPECT_EQ(*out, px(g, g, g, 77)) << "type " << type << " of " << int(c.in[0]);
    }
  }
  EXPECT_EQ(*KvlImage::processGrayScaleWithRgbaData(px(1, 2, 3, 4), 0), px(1, 2, 3, 4));
  for (int64_t type : {9, -1}) {
    EXPECT_EQ(*KvlImage::processGrayScaleWithRgbaData(px(255, 255, 255, 4), type), px(0, 0, 0, 4));
  }
}

TEST(KvlImageTest, CutLevelAndMonochrome) {
  for (auto [threshold, cut] :
       std::vector<std::pair<uint64_t, int>>{{128, 127}, {0, 255}, {255, 0}, {256, 128}, {300, 128}}) {
    EXPECT_EQ(KvlImage::cutLevel(threshold), cut) << threshold;
  }
  // Mean of the channels against the cut level; at the level itself, black.
  const auto greys = testpic::rgbaOf({px(0, 0, 0, 255), px(127, 127, 127, 255), px(128, 128, 128, 255),
                                      px(129, 129, 129, 255), px(255, 255, 255, 255), px(0, 1, 2, 255)});
  struct Case {
    uint64_t threshold;
    std::vector<uint8_t> mono;
  };
  for (const Case& c : {Case{128, {0xFF, 0xFF, 0, 0, 0, 0xFF}}, Case{0, std::vector<uint8_t>(6, 0xFF)},
                        Case{255, {0xFF, 0, 0, 0, 0, 0}}, Case{300, {0xFF, 0xFF, 0xFF, 0, 0, 0xFF}}}) {
    EXPECT_EQ(*KvlImage::rgbaDataToMonochrome(greys, c.threshold), c.mono) << c.threshold;
  }
}

// The value a pixel holds when its turn comes shows as the cut level at which
// it changes from black to white.
bool whiteAtCut(std::vector<uint8_t> greys, uint64_t w, uint64_t h, size_t index, int cut, bool colour = false) {
  std::vector<uint8_t> rgba;
  for (uint8_t g : greys) rgba.insert(rgba.end(), {g, colour ? uint8_t(255) : g, g, 255});
  const auto out = KvlImage::ditherWithRgbaData(rgba, double(w), double(h), 255 - cut, 1);
  EXPECT_TRUE(out);
  return (*out)[4 * index] == 255;
}

TEST(KvlImageTest, FloydSteinbergFirstSteps) {
  // Gray 128 at cut level 127: white, error -127. Right: -55 (7 x -127 / 16
  // toward zero), below: -39, below right: -7.
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour);
    // Right neighbour of the first column, and of an inner pixel.
    EXPECT_TRUE(whiteAtCut({128, 128}, 2, 1, 1, 73, colour));
    EXPECT_FALSE(whiteAtCut({128, 128}, 2, 1, 1, 74, colour));
    EXPECT_TRUE(whiteAtCut({255, 128, 128}, 3, 1, 2, 73, colour));
    EXPECT_FALSE(whiteAtCut({255, 128, 128}, 3, 1, 2, 74, colour));
    // Below (in one column nothing else reaches it).
    EXPECT_TRUE(whiteAtCut({128, 128}, 1, 2, 1, 89, colour));
    EXPECT_FALSE(whiteAtCut({128, 128}, 1, 2, 1, 90, colour));
  }
  // Below right, alone in its kernel.
  std::vector<uint8_t> rgba;
  for (uint8_t g : {128, 255, 255, 128}) rgba.insert(rgba.end(), {g, g, g, 255});
  const std::vector<ErrorDiffusionMatrix> belowRight = {{1, 1, 1}};
  EXPECT_EQ((*KvlImage::ditherErrorDiffusion(rgba, 2, 2, 255 - 121, 16, belowRight))[12], 255);
  EXPECT_EQ((*KvlImage::ditherErrorDiffusion(rgba, 2, 2, 255 - 122, 16, belowRight))[12], 0);
  EXPECT_FALSE(KvlImage::ditherErrorDiffusion(rgba, 2, 2, 128, 0, belowRight));

  // A whole 3 x 2 field of 128, worked by hand.
  std::vector<uint8_t> field;
  for (int i = 0; i < 6; ++i) field.insert(field.end(), {128, 128, 128, 200});
  const auto out = KvlImage::ditherWithRgbaData(field, 3, 2, 128, 1);
  ASSERT_TRUE(out);
  const uint8_t expect[6] = {255, 0, 255, 0, 255, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ((*out)[4 * i], expect[i]) << i;
    EXPECT_EQ((*out)[4 * i + 3], 200);
  }
  EXPECT_FALSE(KvlImage::ditherWithRgbaData(field, 3, 2, 128, 2));
  EXPECT_EQ(*KvlImage::ditherWithRgbaData(field, 3, 2, 128, 0), field);
}

TEST(KvlImageTest, DitherStaysInsideAShortBuffer) {
  // The size announces 4 x 4 pixels, the buffer holds 5.
  std::vector<uint8_t> rgba(20, 100);
  const auto out = KvlImage::ditherWithRgbaData(rgba, 4, 4, 128, 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 20u);
}

TEST(KvlImageTest, EveryOrientationOfTwoByThree) {
  // W 2, H 3: rows a b / c d / e f.
  const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6};
  const std::vector<std::vector<uint8_t>> expect = {
      {1, 2, 3, 4, 5, 6},  // 0
      {6, 5, 4, 3, 2, 1},  // 1 upside down
      {2, 4, 6, 1, 3, 5},  // 2 quarter counter-clockwise: right column from the top first
      {5, 3, 1, 6, 4, 2},  // 3 quarter clockwise
      {2, 1, 4, 3, 6, 5},  // 4 mirror
      {5, 6, 3, 4, 1, 2},  // 5 vertical flip
      {1, 3, 5, 2, 4, 6},  // 6 mirrored quarter turns
      {6, 4, 2, 5, 3, 1},  // 7
  };
  for (int64_t o = 0; o < 8; ++o) {
    EXPECT_EQ(KvlImage::convertOrientationWithData(in, 2, 3, o), expect[o]) << o;
  }
  EXPECT_TRUE(KvlImage::convertOrientationWithData(in, 2, 3, 8).empty());
  EXPECT_TRUE(KvlImage::convertOrientationWithData(in, 2, 3, -1).empty());
  EXPECT_TRUE(KvlImage::convertOrientationWithData({1, 2, 3}, 2, 3, 0).empty());
}

tarn::platform::PictureRef twoByThree() {
  // Upright 2 x 3: black, white / white, black / black, black.
  return testpic::grey(2, 3, {0, 255, 255, 0, 0, 0});
}

TEST(KvlImageTest, WholePipeline) {
  KvlImage image(twoByThree());
  EXPECT_EQ(image.width(), 2u);
  EXPECT_EQ(image.height(), 3u);
  EXPECT_EQ(image.ditherType(), 1u);
  EXPECT_EQ(image.grayScaleType(), 7);
  EXPECT_EQ(image.threshold(), 128u);
  EXPECT_EQ(image.getConvertData(), (std::vector<uint8_t>{0xFF, 0, 0, 0xFF, 0xFF, 0xFF}));
  image.setOrientation(2);
  EXPECT_EQ(image.getConvertData(), (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0, 0xFF}));
  const auto turned = image.getConvertImage();
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width(), 3);
  EXPECT_EQ(turned->height(), 2);
  EXPECT_EQ(turned->rgba()[0], 255);
  EXPECT_EQ(turned->rgba()[4], 0);

  for (int64_t bad : {8, -1}) {
    image.setOrientation(bad);
    EXPECT_TRUE(image.getConvertData().empty());
  }
  image.setOrientation(0);
  image.setDitherType(2);
  EXPECT_TRUE(image.getConvertData().empty());
  EXPECT_TRUE(KvlImage(nullptr, 2, 3, 0, 128, 0, 7, 0, 1, false).getConvertData().empty());
}

TEST(KvlImageTest, PipelineEdgeCases) {
  // Fully transparent: all white.
  const auto clear = tarn::platform::Picture::fromRgba(std::vector<uint8_t>(4 * 6, 0), 2, 3);
  EXPECT_EQ(KvlImage(clear).getConvertData(), std::vector<uint8_t>(6, 0));
  // Gray 127, threshold 128: black without dithering, the first pixel white
  // with it. (Gray type 1 keeps 127; type 7's double sum truncates it to 126.)
  const auto gray = testpic::grey(2, 1, {127, 127});
  EXPECT_EQ(KvlImage(gray, 2, 1, 0, 128, 0, 1, 0, 1, false).getConvertData()[0], 0xFF);
  EXPECT_EQ(KvlImage(gray, 2, 1, 0, 128, 1, 1, 0, 1, false).getConvertData()[0], 0);
  EXPECT_EQ(KvlImage(gray, 2, 1, 0, 128, 1, 7, 0, 1, false).getConvertData()[0], 0xFF);
  // Brightness -255 darkens everything but pure white.
  const auto light = testpic::grey(2, 1, {254, 255});
  EXPECT_EQ(KvlImage(light, 2, 1, -255, 0 + 255, 0, 7, 0, 1, false).getConvertData(), (std::vector<uint8_t>{0xFF, 0}));
  // Gray type 9 makes everything black.
  EXPECT_EQ(KvlImage(light, 2, 1, 0, 128, 0, 9, 0, 1, false).getConvertData(), (std::vector<uint8_t>{0xFF, 0xFF}));
}

}  // namespace

namespace {

// A colourful picture, with every kind of alpha or opaque.
tarn::platform::PictureRef mixed(uint32_t w, uint32_t h, bool alpha = true) {
  std::vector<uint8_t> rgba;
  uint32_t seed = 7;
  for (uint32_t i = 0; i < w * h; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint8_t a = !alpha ? 255 : (i % 7 == 0) ? 0 : (i % 5 == 0) ? uint8_t(seed >> 24) : 255;
    for (int c = 0; c < 3; ++c) rgba.push_back(uint8_t(((seed >> (8 * c)) & 0xFF) * a / 255));
    rgba.push_back(a);
  }
  return tarn::platform::Picture::fromRgba(std::move(rgba), w, h);
}

// Runs of one colour, 1 to 9 pixels long, across row ends too.
tarn::platform::PictureRef runs(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgba;
  uint32_t seed = 11;
  while (rgba.size() < 4 * w * h) {
    seed = seed * 1664525u + 1013904223u;
    const uint8_t c[4] = {uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8), 255};
    for (uint32_t k = 0; k < 1 + (seed >> 4) % 9 && rgba.size() < 4 * w * h; ++k) rgba.insert(rgba.end(), c, c + 4);
  }
  return tarn::platform::Picture::fromRgba(std::move(rgba), w, h);
}

// getConvertData runs the steps on one gray plane when it can; it must give
// what the steps give one after the other.
TEST(KvlImageTest, PipelineEqualsItsSteps) {
  for (const auto& pic : {mixed(13, 9), mixed(13, 9, false), runs(13, 9)})
    // Stretched, at its own size (rows handed over as stored), and tall enough
    // to be dithered in several bands.
    for (auto [w, h] : std::vector<std::pair<uint64_t, uint64_t>>{{17, 11}, {13, 9}, {7, 33}, {2, 17}})
      for (int64_t gray : {1, 4, 5, 6, 7, 8, 9}) {
        for (int64_t brightness : {0, 40, -90, 400}) {
          for (uint64_t dither : {0, 1}) {
            for (int64_t orientation : {0, 3, 6}) {
              for (uint64_t threshold : {0, 100, 255}) {
                const KvlImage image(pic, w, h, brightness, threshold, dither, gray, orientation, 1, false);
                auto rgba = image.rgbaDataFromImage();
                rgba = KvlImage::blendImageWithData(std::move(*rgba));
                rgba = KvlImage::processBrightnessWithData(std::move(*rgba), brightness);
                rgba = KvlImage::processGrayScaleWithRgbaData(std::move(*rgba), gray);
                if (dither) rgba = KvlImage::ditherWithRgbaData(std::move(*rgba), w, h, threshold, dither);
                const auto mono = KvlImage::rgbaDataToMonochrome(*rgba, threshold);
                EXPECT_EQ(image.getConvertData(), KvlImage::convertOrientationWithData(*mono, w, h, orientation))
                    << w << "x" << h << " " << gray << " " << brightness << " " << dither << " " << orientation << " "
                    << threshold;
              }
            }
          }
        }
      }
}

// The one-plane Floyd-Steinberg of a gray buffer against the three-channel
// one, whose red channel carries the same plane.
TEST(KvlImageTest, GrayPlaneDitherEqualsChannelDither) {
  // Narrow pictures take the row ends of the interleaved rows; values at the
  // ends of the range make the clamps count.
  static const uint8_t kEnds[] = {0, 1, 3, 8, 247, 252, 254, 255};
  for (auto [w, h] : std::vector<std::pair<int, int>>{
           {1, 5}, {2, 2}, {2, 7}, {3, 6}, {4, 5}, {5, 4}, {6, 9}, {7, 3}, {31, 17}, {64, 10}})
    for (bool ends : {false, true}) {
      std::vector<uint8_t> gray, colour;
      uint32_t seed = 99;
      for (int i = 0; i < w * h; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint8_t g = ends ? kEnds[seed >> 29] : uint8_t(seed >> 24);
        gray.insert(gray.end(), {g, g, g, 255});
        colour.insert(colour.end(), {g, uint8_t(seed >> 8), uint8_t(seed >> 16), 255});
      }
      for (uint64_t threshold : {0, 60, 128, 250}) {
        const auto a = KvlImage::ditherWithRgbaData(gray, w, h, threshold, 1);
        const auto b = KvlImage::ditherWithRgbaData(colour, w, h, threshold, 1);
        for (int i = 0; i < w * h; ++i) ASSERT_EQ((*a)[4 * i], (*b)[4 * i]) << w << "x" << h << " " << ends << " " << i;
      }
    }
}

}  // namespace

namespace {

// Gray types 5 to 7 against the double sums as written, for every colour.
TEST(KvlImageTest, WeightedGrayTypesForEveryColour) {
  const double weights[3][3] = {{0.3, 0.59, 0.11}, {0.2126, 0.7152, 0.0722}, {0.299, 0.587, 0.114}};
  std::vector<uint8_t> rgba(4 * 65536);
  for (int type = 5; type <= 7; ++type) {
    const double* w = weights[type - 5];
    for (int R = 0; R < 256; ++R) {
      for (int i = 0; i < 65536; ++i) {
        rgba[4 * i] = uint8_t(R), rgba[4 * i + 1] = uint8_t(i >> 8), rgba[4 * i + 2] = uint8_t(i),
                 rgba[4 * i + 3] = 255;
      }
      const auto out = KvlImage::processGrayScaleWithRgbaData(rgba, type);
      for (int i = 0; i < 65536; ++i) {
        const double sum = R * w[0] + (i >> 8) * w[1] + (i & 255) * w[2];
        const int want = std::min(static_cast<int>(sum), 255);
        if ((*out)[4 * i] != want) {
          ADD_FAILURE() << "type " << type << " (" << R << ", " << (i >> 8) << ", " << (i & 255)
                        << "): " << int((*out)[4 * i]) << " != " << want;
          return;
        }
      }
    }
  }
  // Runs of one colour (a run's value is reused) mixed with single pixels.
  std::vector<uint8_t> runs;
  uint32_t seed = 5;
  while (runs.size() < 4 * 5000) {
    seed = seed * 1664525u + 1013904223u;
    const uint8_t c[4] = {uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8), 255};
    for (uint32_t k = 0; k < 1 + (seed >> 3) % 11; ++k) runs.insert(runs.end(), c, c + 4);
  }
  for (int type = 5; type <= 7; ++type) {
    const double* w = weights[type - 5];
    const auto out = KvlImage::processGrayScaleWithRgbaData(runs, type);
    for (size_t i = 0; i < runs.size(); i += 4) {
      const double sum = runs[i] * w[0] + runs[i + 1] * w[1] + runs[i + 2] * w[2];
      ASSERT_EQ((*out)[i], std::min(static_cast<int>(sum), 255)) << "type " << type << " pixel " << i / 4;
    }
  }
}

}  // namespace
