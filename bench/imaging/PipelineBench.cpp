// A 576 x 4096 photo-like colour picture through the image pipeline (gray,
// Floyd-Steinberg) into the row raster, against Pillow's
// convert('L').convert('1') (gray, Floyd-Steinberg) plus tobytes of the same
// picture (aim: at least 4 times faster). BM_PillowConvert runs the two sides
// in turn, a round at a time, and gives the ratio of their medians; both are
// CPU time, since on a shared machine the wall clock depends on what else
// runs at that moment. The counter peak_over_raster is the most memory the
// conversion held at once beyond the picture, over the raster's size (aim: at
// most 2), counted by the global operator new below. The Pillow figure comes
// from Debian's /usr/bin/python3 with python3-pil; without it that benchmark
// is skipped.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "KvlImageUtil.h"
#include "PillowReference.h"
#include "Picture.h"

namespace {

std::atomic<int64_t> g_live{0}, g_peak{0};

}  // namespace

// The replaced operators pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const int64_t live = g_live += static_cast<int64_t>(malloc_usable_size(p));
  for (int64_t peak = g_peak; live > peak && !g_peak.compare_exchange_weak(peak, live);) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using tarn::KvlImageUtil;
namespace platform = tarn::platform;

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

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const platform::PictureRef& picture() {
  static const platform::PictureRef pic = [] {
    std::vector<uint8_t> rgba(size_t{4} * kW * kH);
    const std::vector<uint8_t>& px = rgb();
    for (size_t i = 0; i < size_t{kW} * kH; ++i) {
      rgba[4 * i] = px[3 * i];
      rgba[4 * i + 1] = px[3 * i + 1];
      rgba[4 * i + 2] = px[3 * i + 2];
      rgba[4 * i + 3] = 255;
    }
    return platform::Picture::fromRgba(std::move(rgba), kW, kH);
  }();
  return pic;
}

// One conversion; returns its thread CPU seconds.
double convertOnce() {
  const double t0 = threadCpuSeconds();
  auto raster = KvlImageUtil().getPrintImageData(picture(), double(kW), double(kH), 128, 0, 1);
  benchmark::DoNotOptimize(raster->data());
  return threadCpuSeconds() - t0;
}

void BM_GrayDitherRowRaster(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(convertOnce());
  state.SetItemsProcessed(state.iterations() * kW * kH);
  // One more conversion for its memory: the raster it returns is counted.
  const int64_t before = g_live;
  g_peak = before;
  const auto raster = KvlImageUtil().getPrintImageData(picture(), double(kW), double(kH), 128, 0, 1);
  state.counters["peak_over_raster"] =
      static_cast<double>(g_peak - before) / static_cast<double>(raster ? raster->size() : 1);
}
BENCHMARK(BM_GrayDitherRowRaster)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ours and Pillow's in turn, medians of each.
void BM_PillowConvert(benchmark::State& state) {
  tarn::bench::reportPillow(state, rgb(), "RGB", static_cast<int>(kW), static_cast<int>(kH), convertOnce, true,
                            "convert('L').convert('1')");
}
BENCHMARK(BM_PillowConvert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
