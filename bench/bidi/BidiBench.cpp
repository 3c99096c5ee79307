// Bidi reordering of printed lines against ICU's ubidi on the same lines:
// mixed Arabic, Latin, digits, punctuation and brackets in lines of 42, 1000
// and 100,000 units, about 4 M units per repetition. Both sides resolve the
// paragraph level from the text, mirror, drop the controls and hand back a
// new string per line; the outputs are checked equal before timing. Then the
// peak heap of one 100,000-unit line on each side, output string included,
// and the bracket-pairing worst cases of our side alone.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unicode/ubidi.h>
#include <unicode/uclean.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "BidiReference.h"
#include "SideBySide.h"

// Heap accounting for both sides: every operator new of the process and
// every ICU allocation, by usable size.
namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* counted(void* p) {
  if (p) {
    const size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void uncounted(void* p) {
  if (p) g_live.fetch_sub(malloc_usable_size(p));
}

void* icuAlloc(const void*, size_t size) { return counted(std::malloc(size)); }
void* icuRealloc(const void*, void* p, size_t size) {
  uncounted(p);
  return counted(std::realloc(p, size));
}
void icuFree(const void*, void* p) {
  uncounted(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t size) {
  if (void* p = counted(std::malloc(size == 0 ? 1 : size))) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  uncounted(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using tarn::BidiReference;

// Deterministic lines: words of Arabic letters, Latin letters and digits with
// spaces, some punctuation and brackets.
std::vector<std::u16string> mixedLines(size_t count, size_t length) {
  std::vector<std::u16string> out;
  out.reserve(count);
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  const std::u16string punctuation = u".,:()[]-%";
  for (size_t l = 0; l < count; ++l) {
    std::u16string line;
    while (line.size() < length) {
      const uint32_t kind = next(10);
      const size_t len = 1 + next(7);
      for (size_t k = 0; k < len && line.size() < length; ++k) {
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
      if (line.size() < length) line.push_back(u' ');
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::u16string tarnLine(const std::u16string& line) {
  return BidiReference::getReorderedText(line, BidiReference::kImplicitEmbeddingLevel, true);
}

// One ubidi object reused for every line, the cheapest way ICU can be used.
struct Icu {
  UBiDi* bidi = ubidi_open();
  ~Icu() { ubidi_close(bidi); }
  std::u16string line(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto n = static_cast<int32_t>(text.size());
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text.data()), n, UBIDI_DEFAULT_LTR, nullptr, &status);
    std::u16string out(text.size(), u'\0');
    const int32_t written = ubidi_writeReordered(bidi, reinterpret_cast<UChar*>(out.data()), n,
                                                 UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "ubidi: %s\n", u_errorName(status));
      std::exit(1);
    }
    out.resize(static_cast<size_t>(written));
    return out;
  }
};

bool compareLines(const tarn::bench::Options& o, size_t length, size_t count) {
  const auto lines = mixedLines(count, length);
  Icu icu;
  size_t differing = 0;
  for (const auto& line : lines) differing += tarnLine(line) != icu.line(line);
  if (differing) {
    std::fprintf(stderr, "%zu-unit lines: %zu of %zu lines differ from ICU's\n", length, differing, lines.size());
    return false;
  }
  tarn::bench::compare(o, std::to_string(count) + " lines of " + std::to_string(length) + " units",
                       {{"ICU ubidi, one object",
                         [&] {
                           for (const auto& line : lines) benchmark::DoNotOptimize(icu.line(line));
                         }},
                        {"tarn BidiReference", [&] {
                           for (const auto& line : lines) benchmark::DoNotOptimize(tarnLine(line));
                         }}});
  return true;
}

// Peak heap above what was in use before, for one call on a fresh thread (our
// side keeps its scratch per thread, so a fresh one starts with none).
template <typename F>
size_t peakOf(F&& work) {
  size_t peak = 0;
  std::thread t([&] {
    const size_t base = g_live.load();
    g_peak.store(base);
    work();
    peak = g_peak.load() - base;
  });
  t.join();
  return peak;
}

void peakMemory(size_t length) {
  const auto line = mixedLines(1, length).front();
  const size_t icu = peakOf([&] {
    Icu fresh;
    benchmark::DoNotOptimize(fresh.line(line));
  });
  const size_t tarn = peakOf([&] { benchmark::DoNotOptimize(tarnLine(line)); });
  std::printf("peak heap, one line of %zu units (output included)\n", length);
  std::printf("  %-34s %9zu bytes  %6.1f bytes per unit\n", "ICU ubidi", icu, static_cast<double>(icu) / length);
  std::printf("  %-34s %9zu bytes  %6.1f bytes per unit  ratio %5.2f\n", "tarn BidiReference", tarn,
              static_cast<double>(tarn) / length, static_cast<double>(tarn) / icu);
}

void bracketCases(const tarn::bench::Options& o) {
  std::u16string pairs;
  for (int i = 0; i < 100000; ++i) pairs += u"[]";
  // Each pair holds a right-to-left letter in a left-to-right line, so every
  // pair looks back for the strong class before it.
  std::u16string hebrew = u"a";
  for (int i = 0; i < 100000; ++i) hebrew += u"[\u05D0] ";
  tarn::bench::compare(
      o, "bracket pairs, 100,000 in one line",
      {{"tarn, empty pairs", [&] { benchmark::DoNotOptimize(BidiReference::getReorderedText(pairs, 1, true)); }},
       {"tarn, pairs around Hebrew",
        [&] { benchmark::DoNotOptimize(BidiReference::getReorderedText(hebrew, 0, true)); }}});
}

}  // namespace

int main(int argc, char** argv) {
  UErrorCode status = U_ZERO_ERROR;
  u_setMemoryFunctions(nullptr, icuAlloc, icuRealloc, icuFree, &status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "u_setMemoryFunctions: %s\n", u_errorName(status));
    return 1;
  }
  const tarn::bench::Options o = tarn::bench::parseOptions(argc, argv);
  bool ok = compareLines(o, 42, 94000);
  ok = compareLines(o, 1000, 4000) && ok;
  ok = compareLines(o, 100000, 40) && ok;
  if (o.only.empty()) {
    peakMemory(100000);
    bracketCases(o);
  }
  return ok ? 0 : 1;
}
