// Dithering (method 0) and packing of a 576 x 4096 grey label picture,
// against Pillow's convert('1') (Floyd-Steinberg) and packing to bits of the
// same picture in the same run. The Pillow figure comes from Debian's
// /usr/bin/python3 with python3-pil; without it that benchmark is skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "PillowReference.h"
#include "tarn/labelgraphics/CKVLImage.h"

namespace {

constexpr int kW = 576, kH = 4096;

const std::vector<uint8_t>& picture() {
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(static_cast<size_t>(kW) * kH);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // A photo-like mix: gradients, bands and noise.
        int g = (x * 255 / kW + y * 255 / kH) / 2 + static_cast<int>(seed >> 28) - 8;
        if ((y / 256) % 3 == 0) g = 255 - g;
        v[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
      }
    return v;
  }();
  return px;
}

double g_oursSeconds = 0;

void BM_DitherAndPack(benchmark::State& state) {
  const std::vector<uint8_t>& px = picture();
  CKVLImage img;
  std::vector<uint8_t> raster(static_cast<size_t>(kW / 8) * kH);
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    img.image = std::make_unique<tarn::imaging::Bitmap>();
    img.image->CreateGrey(kW, kH, px.data());
    img.width = kW;
    img.height = kH;
    img.Dither(kW, 0, 128);
    std::fill(raster.begin(), raster.end(), 0);
    img.PackMonochrome(kH, 128, raster.data());
    benchmark::DoNotOptimize(raster.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++n;
  }
  g_oursSeconds = total / static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_DitherAndPack)->Unit(benchmark::kMillisecond);

void BM_PillowConvert(benchmark::State& state) {
  tarn::bench::reportPillow(state, picture(), "L", static_cast<int>(kW), static_cast<int>(kH), g_oursSeconds);
}
BENCHMARK(BM_PillowConvert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
