// A 576 x 4096 photo-like colour picture through the image pipeline (gray,
// Floyd-Steinberg) into the row raster, against Pillow's convert('1') (gray,
// Floyd-Steinberg) plus tobytes of the same picture in the same run. The
// Pillow figure comes from Debian's /usr/bin/python3 with python3-pil; without
// it that benchmark is skipped. Both sides are timed in CPU time: the two
// runs take turns on a shared machine, where the wall clock depends on what
// else runs at that moment.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "KvlImageUtil.h"
#include "PillowReference.h"
#include "Picture.h"

namespace {

constexpr uint32_t kW = 576, kH = 4096;

// RGB, rows top first: gradients, bands and noise.
const std::vector<uint8_t>& rgb() {
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(size_t{3} * kW * kH);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t* p = &v[3 * (size_t{y} * kW + x)];
        for (int c = 0; c < 3; ++c) {
          seed = seed * 1664525u + 1013904223u;
          int g = (static_cast<int>(x * 255 / kW) * (c + 1) + static_cast<int>(y * 255 / kH) * (3 - c)) / 4 +
                  static_cast<int>(seed >> 28) - 8;
          if ((y / 256) % 3 == 0) g = 255 - g;
          p[c] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
        }
      }
    return v;
  }();
  return px;
}

double g_oursSeconds = 0;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_GrayDitherRowRaster(benchmark::State& state) {
  std::vector<uint8_t> rgba(size_t{4} * kW * kH);
  const std::vector<uint8_t>& px = rgb();
  for (size_t i = 0; i < size_t{kW} * kH; ++i) {
    rgba[4 * i] = px[3 * i];
    rgba[4 * i + 1] = px[3 * i + 1];
    rgba[4 * i + 2] = px[3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
  const auto picture = tarn::platform::Picture::fromRgba(std::move(rgba), kW, kH);
  const tarn::KvlImageUtil util;
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const double t0 = threadCpuSeconds();
    auto raster = util.getPrintImageData(picture, double(kW), double(kH), 128, 0, 1);
    benchmark::DoNotOptimize(raster->data());
    total += threadCpuSeconds() - t0;
    ++n;
  }
  g_oursSeconds = total / static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GrayDitherRowRaster)->Unit(benchmark::kMillisecond);

void BM_PillowConvert(benchmark::State& state) {
  tarn::bench::reportPillow(state, rgb(), "RGB", static_cast<int>(kW), static_cast<int>(kH), g_oursSeconds,
                            true);
}
BENCHMARK(BM_PillowConvert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
