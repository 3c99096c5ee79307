// Bidi reordering speed: bracket pairing on one long line, and printed lines
// of mixed Arabic, Latin and digits against ICU's ubidi on the same data.
#include <benchmark/benchmark.h>
#include <unicode/ubidi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BidiReference.h"

namespace {

using namespace tarn;

constexpr size_t kLineCount = 94000;
constexpr size_t kLineLength = 42;

// Deterministic lines: words of Arabic letters, Latin letters and digits with
// spaces, some punctuation and brackets.
const std::vector<std::u16string>& mixedLines() {
  static const std::vector<std::u16string> lines = [] {
    std::vector<std::u16string> out;
    out.reserve(kLineCount);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % bound;
    };
    const std::u16string punctuation = u".,:()[]-%";
    for (size_t l = 0; l < kLineCount; ++l) {
      std::u16string line;
      while (line.size() < kLineLength) {
        const uint32_t kind = next(10);
        const size_t len = 1 + next(7);
        for (size_t k = 0; k < len && line.size() < kLineLength; ++k) {
          if (kind < 5) {
            line.push_back(static_cast<char16_t>(0x0627 + next(0x064A - 0x0627 + 1)));
          } else if (kind < 8) {
            line.push_back(static_cast<char16_t>(u'a' + next(26)));
          } else if (kind < 9) {
            line.push_back(static_cast<char16_t>(u'0' + next(10)));
          } else {
            line.push_back(punctuation[next(static_cast<uint32_t>(punctuation.size()))]);
          }
        }
        if (line.size() < kLineLength) line.push_back(u' ');
      }
      out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

void BM_BracketPairsOneLine(benchmark::State& state) {
  std::u16string line;
  for (int i = 0; i < 100000; ++i) line += u"[]";
  for (auto _ : state) benchmark::DoNotOptimize(BidiReference::getReorderedText(line, 1, true));
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_BracketPairsOneLine)->Unit(benchmark::kMillisecond);

void BM_BracketPairsWithHebrewOneLine(benchmark::State& state) {
  // Each pair holds a right-to-left letter in a left-to-right line, so every
  // pair looks back for the strong class before it.
  std::u16string line = u"a";
  for (int i = 0; i < 100000; ++i) line += u"[\u05D0] ";
  for (auto _ : state) benchmark::DoNotOptimize(BidiReference::getReorderedText(line, 0, true));
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_BracketPairsWithHebrewOneLine)->Unit(benchmark::kMillisecond);

void BM_MixedLines_Tarn(benchmark::State& state) {
  const auto& lines = mixedLines();
  for (auto _ : state) {
    for (const auto& line : lines) {
      benchmark::DoNotOptimize(BidiReference::getReorderedText(line, 2, true));
    }
  }
  state.SetItemsProcessed(state.iterations() * kLineCount);
}
BENCHMARK(BM_MixedLines_Tarn)->Unit(benchmark::kMillisecond);

void BM_MixedLines_ICU(benchmark::State& state) {
  const auto& lines = mixedLines();
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(static_cast<int32_t>(kLineLength), 0, &status);
  std::u16string out(kLineLength * 2, u'\0');
  for (auto _ : state) {
    for (const auto& line : lines) {
      status = U_ZERO_ERROR;
      ubidi_setPara(bidi, reinterpret_cast<const UChar*>(line.data()),
                    static_cast<int32_t>(line.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
      const int32_t n = ubidi_writeReordered(
          bidi, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
          UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &status);
      // Both sides hand back a new string per line.
      std::u16string result(out.data(), static_cast<size_t>(n > 0 ? n : 0));
      benchmark::DoNotOptimize(result);
    }
  }
  if (U_FAILURE(status)) state.SkipWithError(u_errorName(status));
  ubidi_close(bidi);
  state.SetItemsProcessed(state.iterations() * kLineCount);
}
BENCHMARK(BM_MixedLines_ICU)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
