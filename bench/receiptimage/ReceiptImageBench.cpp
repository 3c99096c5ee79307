// A 576 x 4000 receipt picture (text-like bars on white) to LZ4 frames and to
// LZMA frames through the receipt builder, against liblz4 and the LZMA encoder
// alone on the same strip bytes. The figure that matters is the framing's
// cost: (builder - raster making) / bare compressor, printed after the runs;
// the aim is at most 1.10. Times are CPU time.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <ctime>
#include <cstdio>
#include <vector>

#include "KvlCommandPOS.h"
#include "KvlImageUtil.h"
#include "Picture.h"
#include "tarn/compress/LzmaAlone.h"

namespace {

constexpr uint32_t kW = 576, kH = 4000;
constexpr uint64_t kSplit = 256;
constexpr uint32_t kB = kW / 8;

tarn::platform::PictureRef receiptPicture() {
  static const auto pic = [] {
    std::vector<uint8_t> rgba(size_t{4} * kW * kH, 255);
    uint32_t seed = 99;
    for (uint32_t y = 0; y < kH; ++y) {
      if (y % 40 >= 24) continue;  // line spacing
      for (uint32_t x = 16; x < kW - 16; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const bool glyph = ((x / 12) % 7 != 0) && (seed >> 29) < 3;
        if (glyph) {
          uint8_t* p = &rgba[4 * (size_t{y} * kW + x)];
          p[0] = p[1] = p[2] = 0;
        }
      }
    }
    return tarn::platform::Picture::fromRgba(std::move(rgba), kW, kH);
  }();
  return pic;
}

const std::vector<uint8_t>& raster() {
  static const auto r = *tarn::KvlImageUtil().getPrintImageData(receiptPicture(), double(kW),
                                                                double(kH), 128, 0, 0);
  return r;
}

// What each compressor is handed for one strip.
std::vector<std::vector<uint8_t>> strips(bool lz4) {
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t first = 0; first < kH; first += kSplit) {
    const uint32_t n = std::min<uint32_t>(kSplit, kH - first);
    const uint8_t* s = raster().data() + size_t{first} * kB;
    std::vector<uint8_t> in;
    if (lz4) {
      for (uint32_t r = 0; r < n; ++r) {
        in.insert(in.end(), {0x16, static_cast<uint8_t>(kB)});
        in.insert(in.end(), s + r * kB, s + (r + 1) * kB);
        in.insert(in.end(), {0x15, 0x01});
      }
    } else {
      in = {0x1D, 0x76, 0x30, 0x00, static_cast<uint8_t>(kB), 0, static_cast<uint8_t>(n),
            static_cast<uint8_t>(n >> 8)};
      in.insert(in.end(), s, s + size_t{n} * kB);
    }
    out.push_back(std::move(in));
  }
  return out;
}

double g_raster = 0, g_image[2] = {0, 0}, g_bare[2] = {0, 0};

// Process CPU time: the machine may be shared, and every run is one thread.
double perIteration(const benchmark::State& state, std::clock_t t0) {
  return static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC /
         static_cast<double>(state.iterations());
}

void BM_RasterOnly(benchmark::State& state) {
  const auto pic = receiptPicture();
  tarn::KvlImageUtil util;
  const std::clock_t t0 = std::clock();
  for (auto _ : state)
    benchmark::DoNotOptimize(util.getPrintImageData(pic, double(kW), double(kH), 128, 0, 0));
  g_raster = perIteration(state, t0);
}

void BM_ReceiptImage(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const auto pic = receiptPicture();
  size_t bytes = 0;
  const std::clock_t t0 = std::clock();
  for (auto _ : state) {
    tarn::KvlCommandPOS builder("", 0, false);
    if (!builder.addImage(pic, double(kW), double(kH), 128, 0, kSplit, type, 0))
      state.SkipWithError("addImage refused");
    bytes = builder.getBuffer().size();
  }
  g_image[type == 3 ? 0 : 1] = perIteration(state, t0);
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_BareLz4(benchmark::State& state) {
  const auto in = strips(true);
  std::vector<char> out(LZ4_compressBound(int(kSplit * (kB + 4))));
  const std::clock_t t0 = std::clock();
  for (auto _ : state)
    for (const auto& s : in)
      benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(s.data()),
                                                    out.data(), int(s.size()), int(out.size())));
  g_bare[0] = perIteration(state, t0);
}

void BM_BareLzma(benchmark::State& state) {
  const auto in = strips(false);
  std::vector<uint8_t> out;
  const std::clock_t t0 = std::clock();
  for (auto _ : state)
    for (const auto& s : in) benchmark::DoNotOptimize(kvlSimpleCompress(s.data(), s.size(), out));
  g_bare[1] = perIteration(state, t0);
}

BENCHMARK(BM_RasterOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiptImage)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLz4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLzma)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* names[2] = {"LZ4", "LZMA"};
  for (int i = 0; i < 2; ++i)
    if (g_bare[i] > 0 && g_image[i] > 0)
      std::printf("%s framing cost: (builder %.3f ms - raster %.3f ms) / bare %.3f ms = %.3f\n",
                  names[i], g_image[i] * 1e3, g_raster * 1e3, g_bare[i] * 1e3,
                  (g_image[i] - g_raster) / g_bare[i]);
  return 0;
}
