// Table pages against glibc iconv on the same 4 M-character texts.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "KvlTextUtil.h"

namespace {

// Times two encoders, the library's table lookup and iconv, turning the same UTF-16 text into a
// single-byte page. makeText builds each text once, on first use, and a function-local static
// keeps it, so both sides of a pair read identical characters. The third argument of a kvlEncode
// registration picks the page by number, while iconvEncode takes a page name.
constexpr size_t kTextLength = 4 * 1024 * 1024;

// Mostly ASCII with a share of the page's upper half, every character one the
// page (and iconv's page) can encode.
std::u16string makeText(const std::u16string& upper, const std::u16string& lower, int upperPercent) {
  // The fixed seed repeats the same sequence on each run, so timings from separate runs compare
  // like with like.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> percent(0, 99);
  std::u16string text;
  text.reserve(kTextLength);
  while (text.size() < kTextLength) {
    // percent gives 0 to 99, so an upperPercent of 15 picks upper for 15 draws in 100 on average.
    // Both pools must be non-empty, or size() - 1 below wraps around.
    const std::u16string& pool = percent(random) < upperPercent ? upper : lower;
    text.push_back(pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(random)]);
  }
  return text;
}

const std::u16string kAscii = u"etaoinshrdlu ETAOIN 0123456789 .,;:-()";

const std::u16string& westernText437() {
  static const std::u16string text = makeText(
      u"\u00E9\u00E8\u00E0\u00FC\u00F6\u00E4\u00C7\u00F1\u2500\u2502\u250C\u2510\u2591\u00A3\u00DF\u00B0", kAscii, 15);
  return text;
}

const std::u16string& westernText1252() {
  static const std::u16string text = makeText(
      u"\u00E9\u00E8\u00E0\u00FC\u00F6\u00E4\u00C7\u00F1\u20AC\u2019\u201C\u201D\u2013\u00A3\u00DF\u00B0", kAscii, 15);
  return text;
}

const std::u16string& thaiText() {
  std::u16string thai;
  // The two ranges leave out U+0E3B to U+0E3E, which are unassigned and would make iconv stop with
  // an error.
  for (char16_t c = 0x0E01; c <= 0x0E3A; ++c) thai.push_back(c);
  for (char16_t c = 0x0E3F; c <= 0x0E59; ++c) thai.push_back(c);
  static const std::u16string text = makeText(thai, u" 0123456789.", 85);
  return text;
}

void kvlEncode(benchmark::State& state, int64_t codePage, const std::u16string& text) {
  for (auto _ : state) {
    // The result is created and destroyed inside the loop, so that cost is timed too, whereas
    // iconvEncode reuses one output buffer.
    tarn::KvlEncodedText bytes = tarn::KvlTextUtil::encodeWithText(text, codePage, 0);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void iconvEncode(benchmark::State& state, const char* page, const std::u16string& text) {
  iconv_t cd = iconv_open(page, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  std::vector<char> out(text.size() * 2);
  for (auto _ : state) {
    // Puts the descriptor back in its initial state before the next pass.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances both pointers and lowers both counts, so all four are set afresh each
    // iteration.
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    size_t inLeft = text.size() * sizeof(char16_t);
    char* dst = out.data();
    size_t dstLeft = out.size();
    if (iconv(cd, &in, &inLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv refused the text");
      // Leaves the loop rather than returning, so the descriptor is still closed.
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(kvlEncode, PC437, 0, westernText437())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(iconvEncode, CP437, "CP437", westernText437())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kvlEncode, PC1252, 7, westernText1252())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(iconvEncode, CP1252, "CP1252", westernText1252())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kvlEncode, Thai16, 31, thaiText())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(iconvEncode, TIS620, "TIS-620", thaiText())->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
