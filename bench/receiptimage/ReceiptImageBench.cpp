// A 576 x 4000 receipt picture (text-like bars on white) to LZ4 frames and to
// LZMA frames through the receipt builder, against liblz4 and the LZMA encoder
// alone on the same strip bytes. The figure that matters is the framing's
// cost: (builder - raster making) / bare compressor, printed after the runs;
// the aim is at most 1.10. Times are CPU time.
//
// The framing is a tenth of a millisecond beside a raster of milliseconds, so
// the printed ratios come from repetitions run in turn (raster, builder, bare,
// ...), medians of each, not from the separate runs above: load from other
// processes then hits every side alike. The LZ4 frame must decode back before
// it is sent; "bare + round trip" is liblz4 with that check alone. The builder
// packs the picture's rows as line records, so every LZ4 side starts from
// them; bare sides leave the block where liblz4 put it; "plain frames" does
// every step a frame requires (block, round trip through liblz4's decoder,
// header, block and CRC-8 into the command buffer) with plain code.
//
// `--sides=N` runs each side N times after a warm-up and nothing else, for
// instruction counts that load does not move:
//   valgrind --tool=callgrind receiptimage_bench --sides=10
// then compare the inclusive counts of the functions named side*, divided by N.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "KvlCommandPOS.h"
#include "KvlCompressUtil.h"
#include "KvlImageUtil.h"
#include "internal/LineRecordRaster.h"
#include "Lz4FrameWriter.h"
#include "Picture.h"
#include "ReceiptPicture.h"
#include "SideBySide.h"
#include "tarn/compress/LzmaAlone.h"

namespace {

using tarn::bench::median;

constexpr uint32_t kW = 576, kH = 4000;
constexpr uint64_t kSplit = 256;
constexpr uint32_t kB = kW / 8;

tarn::platform::PictureRef receiptPicture() {
  static const auto pic = tarn::bench::receiptLikePicture(kW, kH, 99);
  return pic;
}

const std::vector<uint8_t>& raster() {
  static const auto r = *tarn::KvlImageUtil().getPrintImageData(receiptPicture(), double(kW), double(kH), 128, 0, 0);
  return r;
}

// The rows as the builder packs them for LZ4 frames.
const std::vector<uint8_t>& records() {
  static const auto r = *tarn::lineRecordRaster(receiptPicture(), double(kW), double(kH), 128, 0, 0);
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
      in = {0x1D, 0x76, 0x30, 0x00, static_cast<uint8_t>(kB), 0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
      in.insert(in.end(), s, s + size_t{n} * kB);
    }
    out.push_back(std::move(in));
  }
  return out;
}

// Thread CPU time in seconds.
double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The sides, one repetition of each.
void rasterOnly() {
  benchmark::DoNotOptimize(tarn::KvlImageUtil().getPrintImageData(receiptPicture(), double(kW), double(kH), 128, 0, 0));
}

size_t receiptImage(int type) {
  tarn::KvlCommandPOS builder("", 0, false);
  if (!builder.addImage(receiptPicture(), double(kW), double(kH), 128, 0, kSplit, type, 0)) return 0;
  return builder.getBuffer().size();
}

struct Lz4Bare {
  std::vector<std::vector<uint8_t>> in = strips(true);
  std::vector<char> out = std::vector<char>(LZ4_compressBound(int(kSplit * (kB + 4))));
  std::vector<char> back = std::vector<char>(kSplit * (kB + 4));

  void compress() {
    for (const auto& s : in)
      benchmark::DoNotOptimize(
          LZ4_compress_default(reinterpret_cast<const char*>(s.data()), out.data(), int(s.size()), int(out.size())));
  }
  // With the check the frame needs: the block decodes back to its input.
  bool compressAndRoundTrip() {
    bool same = true;
    for (const auto& s : in) {
      const int n =
          LZ4_compress_default(reinterpret_cast<const char*>(s.data()), out.data(), int(s.size()), int(out.size()));
      const int m = LZ4_decompress_safe(out.data(), back.data(), n, int(s.size()));
      same = same && m == int(s.size()) && std::memcmp(back.data(), s.data(), s.size()) == 0;
    }
    return same;
  }
};

// Every step a frame requires, written plainly with liblz4 from the line
// records: the block, its round trip, header, block and CRC-8 into the
// command buffer. The frame writer's own cost is what it takes beyond this.
struct Lz4Plain {
  std::vector<char> block = std::vector<char>(LZ4_compressBound(int(kSplit * (kB + 4))));
  std::vector<char> back = std::vector<char>(kSplit * (kB + 4));
  std::vector<uint8_t> out;
  bool frame() {
    out.clear();
    out.reserve(size_t{kH} * (kB + 4));
    for (uint32_t first = 0; first < kH; first += kSplit) {
      const uint32_t n = std::min<uint32_t>(kSplit, kH - first);
      const int length = int(n * (kB + 4));
      const char* in = reinterpret_cast<const char*>(records().data() + size_t{first} * (kB + 4));
      const int m = LZ4_compress_default(in, block.data(), length, int(block.size()));
      if (m <= 0 || LZ4_decompress_safe(block.data(), back.data(), m, length) != length ||
          std::memcmp(back.data(), in, size_t(length)) != 0)
        return false;
      const size_t start = out.size();
      out.insert(out.end(), {0x1D, 0x28, 0x7D, 0xFC, 0x01, static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
      const auto* b = reinterpret_cast<const uint8_t*>(block.data());
      out.insert(out.end(), b, b + m);
      out.push_back(tarn::KvlCompressUtil::crc8(out.data() + start, out.size() - start));
    }
    return true;
  }
};

// The builder's LZ4 framing alone on the line records: block, check,
// header and CRC, into a command buffer with room for them.
struct Lz4Frames {
  std::vector<uint8_t> out;
  tarn::Lz4FrameWriter writer{kB + 4, kSplit};
  bool frame() {
    out.clear();
    out.reserve(size_t{kH} * (kB + 4));
    for (uint32_t first = 0; first < kH; first += kSplit)
      if (writer.append(out, records().data() + size_t{first} * (kB + 4), std::min<uint32_t>(kSplit, kH - first)) !=
          tarn::Lz4FrameWriter::Outcome::kAppended)
        return false;
    return true;
  }
};

// A new encoder for every strip, as one-shot compression makes it.
struct LzmaBare {
  std::vector<std::vector<uint8_t>> in = strips(false);
  std::vector<uint8_t> out;
  void compress() {
    for (const auto& s : in) benchmark::DoNotOptimize(kvlSimpleCompress(s.data(), s.size(), out));
  }
};

// One encoder kept across the strips, as the builder does: the same streams.
struct LzmaKept {
  std::vector<std::vector<uint8_t>> in = strips(false);
  std::vector<uint8_t> out;
  void compress() {
    KvlLzmaAloneEncoder encoder;
    for (const auto& s : in) benchmark::DoNotOptimize(encoder.compress(s.data(), s.size(), out));
  }
};

void BM_RasterOnly(benchmark::State& state) {
  for (auto _ : state) rasterOnly();
}

void BM_ReceiptImage(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = receiptImage(type);
    if (bytes == 0) state.SkipWithError("addImage refused");
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_BareLz4(benchmark::State& state) {
  Lz4Bare bare;
  for (auto _ : state) bare.compress();
}

void BM_BareLz4RoundTrip(benchmark::State& state) {
  Lz4Bare bare;
  for (auto _ : state)
    if (!bare.compressAndRoundTrip()) state.SkipWithError("round trip failed");
}

void BM_Lz4FramesFromRecords(benchmark::State& state) {
  Lz4Frames frames;
  for (auto _ : state)
    if (!frames.frame()) state.SkipWithError("framing failed");
}

void BM_Lz4PlainFrames(benchmark::State& state) {
  Lz4Plain plain;
  for (auto _ : state)
    if (!plain.frame()) state.SkipWithError("plain framing failed");
}

void BM_BareLzma(benchmark::State& state) {
  LzmaBare bare;
  for (auto _ : state) bare.compress();
}

void BM_KeptLzma(benchmark::State& state) {
  LzmaKept kept;
  for (auto _ : state) kept.compress();
}

BENCHMARK(BM_RasterOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiptImage)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLz4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLz4RoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4FramesFromRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4PlainFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLzma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptLzma)->Unit(benchmark::kMillisecond);

// Median CPU seconds of each side over `reps` rounds, the sides in turn.
// `warm[k]`, when given, runs untimed just before side k: the LZ4 sides read
// their input once first, as the builder's compressor finds the records the
// packer has just written, so that no side gains from the one before it
// having read the same bytes.
std::vector<double> interleaved(int reps, const std::vector<std::function<void()>>& sides,
                                const std::vector<std::function<void()>>& warm = {}) {
  std::vector<std::vector<double>> t(sides.size());
  for (const auto& side : sides) side();  // warm-up
  for (int r = 0; r < reps; ++r) {
    for (size_t k = 0; k < sides.size(); ++k) {
      if (k < warm.size() && warm[k]) warm[k]();
      const double t0 = cpuNow();
      sides[k]();
      t[k].push_back(cpuNow() - t0);
    }
  }
  std::vector<double> m;
  for (const auto& v : t) m.push_back(median(v));
  return m;
}

// Reads a byte of every cache line, so the next side finds them all cached.
void touch(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; i += 64) sum += p[i];
  benchmark::DoNotOptimize(sum);
}

void printRatio(const char* name, double builder, double raster, double bare) {
  std::printf("%s framing cost: (builder %.3f ms - raster %.3f ms) / bare %.3f ms = %.3f\n", name, builder * 1e3,
              raster * 1e3, bare * 1e3, (builder - raster) / bare);
}

}  // namespace

// Separate functions so that a profiler reports each side on its own.
__attribute__((noinline)) void sideRaster() { rasterOnly(); }
__attribute__((noinline)) void sideLz4Builder() { receiptImage(3); }
__attribute__((noinline)) void sideLz4Bare(Lz4Bare& b) { b.compress(); }
__attribute__((noinline)) void sideLz4BareRoundTrip(Lz4Bare& b) { benchmark::DoNotOptimize(b.compressAndRoundTrip()); }
__attribute__((noinline)) void sideLz4Frames(Lz4Frames& f) { benchmark::DoNotOptimize(f.frame()); }
__attribute__((noinline)) void sideLz4Plain(Lz4Plain& p) { benchmark::DoNotOptimize(p.frame()); }
__attribute__((noinline)) void sideLzmaBuilder() { receiptImage(2); }
__attribute__((noinline)) void sideLzmaBare(LzmaBare& b) { b.compress(); }
__attribute__((noinline)) void sideLzmaKept(LzmaKept& k) { k.compress(); }

void runSides(int reps) {
  Lz4Bare lz4;
  Lz4Frames frames;
  Lz4Plain plain;
  LzmaBare lzma;
  LzmaKept kept;
  // Warm-up outside the side functions: the first calls set up the logger,
  // the catalogue and lazily bound symbols.
  rasterOnly();
  receiptImage(3);
  receiptImage(2);
  lz4.compressAndRoundTrip();
  frames.frame();
  plain.frame();
  lzma.compress();
  kept.compress();
  for (int r = 0; r < reps; ++r) {
    sideRaster();
    sideLz4Builder();
    sideLz4Bare(lz4);
    sideLz4BareRoundTrip(lz4);
    sideLz4Frames(frames);
    sideLz4Plain(plain);
    sideLzmaBuilder();
    sideLzmaBare(lzma);
    sideLzmaKept(kept);
  }
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sides=", 8) == 0) {
      runSides(std::atoi(argv[i] + 8));
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Lz4Bare lz4;
  Lz4Frames frames;
  Lz4Plain plain;
  LzmaBare lzma;
  // Results kept: a check whose answer is dropped may be compiled away.
  bool kept0 = true;
  const auto warmStrips = [&] {
    for (const auto& s : lz4.in) touch(s.data(), s.size());
  };
  const auto warmRecords = [] { touch(records().data(), records().size()); };
  const std::vector<double> a = interleaved(
      41,
      {rasterOnly, [] { receiptImage(3); }, [&] { lz4.compress(); }, [&] { kept0 &= lz4.compressAndRoundTrip(); },
       [&] { kept0 &= frames.frame(); }, [&] { kept0 &= plain.frame(); }},
      {nullptr, nullptr, warmStrips, warmStrips, warmRecords, warmRecords});
  if (!kept0) std::printf("LZ4: a round trip or a frame failed\n");
  printRatio("LZ4", a[1], a[0], a[2]);
  std::printf("LZ4 frames from the line records %.3f ms = %.3f x bare\n", a[4] * 1e3, a[4] / a[2]);
  std::printf("LZ4 bare + round trip %.3f ms = %.3f x bare (the check the frame requires)\n", a[3] * 1e3, a[3] / a[2]);
  std::printf(
      "LZ4 frames %.3f ms = %.3f x bare + round trip, %.3f x plain frames %.3f ms "
      "(every step a frame requires, written plainly)\n",
      a[4] * 1e3, a[4] / a[3], a[4] / a[5], a[5] * 1e3);
  LzmaKept kept;
  const std::vector<double> b =
      interleaved(7, {rasterOnly, [] { receiptImage(2); }, [&] { lzma.compress(); }, [&] { kept.compress(); }});
  printRatio("LZMA", b[1], b[0], b[2]);
  std::printf("LZMA one kept encoder %.3f ms = %.3f x a new encoder per strip\n", b[3] * 1e3, b[3] / b[2]);
  return 0;
}
