// Dithering (method 0) and packing of a 576 x 4096 grey label picture,
// against Pillow's convert('1') (Floyd-Steinberg) and packing to bits of the
// same picture, the two in turn a round at a time (BM_PillowConvert gives the
// ratio of their medians), both in CPU time. The Pillow figure comes from Debian's
// /usr/bin/python3 with python3-pil; without it that benchmark is skipped.
#include <benchmark/benchmark.h>

#include <ctime>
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

// Thread CPU time in seconds.
double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Dithering and packing once; returns its CPU seconds.
double ditherOnce() {
  const std::vector<uint8_t>& px = picture();
  static std::vector<uint8_t> raster(static_cast<size_t>(kW / 8) * kH);
  CKVLImage img;
  const double t0 = cpuNow();
  img.image = std::make_unique<tarn::imaging::Bitmap>();
  img.image->CreateGrey(kW, kH, px.data());
  img.width = kW;
  img.height = kH;
  img.Dither(kW, 0, 128);
  std::fill(raster.begin(), raster.end(), 0);
  img.PackMonochrome(kH, 128, raster.data());
  benchmark::DoNotOptimize(raster.data());
  return cpuNow() - t0;
}

void BM_DitherAndPack(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(ditherOnce());
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_DitherAndPack)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ours and Pillow's in turn, medians of each.
void BM_PillowConvert(benchmark::State& state) {
  tarn::bench::reportPillow(state, picture(), "L", static_cast<int>(kW), static_cast<int>(kH), ditherOnce, true);
}
BENCHMARK(BM_PillowConvert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
