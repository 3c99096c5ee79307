// Encoding 4 M characters of mixed Latin text through a table page (CP912)
// and the host conversion (1250, a table read from iconv), against glibc
// iconv on the same text. Whole text in one converter, and command-sized
// lines of 64 characters with one converter each as the label printer uses.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "tarn/codepages/CKVLCharacterset.h"

namespace {

constexpr size_t kChars = 4 * 1024 * 1024;
constexpr size_t kLine = 64;

// Latin-2 text: ASCII with Polish, Czech and Hungarian letters, all of which
// both pages hold.
const std::u16string& text() {
  static const std::u16string t = [] {
    const std::u16string words[] = {
        u"Za\u017C\u00F3\u0142\u0107",
        u"g\u0119\u015Bl\u0105",
        u"ja\u017A\u0144",
        u"label",
        u"P\u0159\u00EDli\u0161",
        u"\u017Elu\u0165ou\u010Dk\u00FD",
        u"k\u016F\u0148",
        u"\u00C1rv\u00EDzt\u0171r\u0151",
        u"t\u00FCk\u00F6rf\u00FAr\u00F3g\u00E9p",
        u"PRICE",
        u"12.50",
        u"EUR",
        u"Kvl",
        u"text,",
    };
    std::u16string s;
    s.reserve(kChars);
    for (size_t i = 0; s.size() < kChars; ++i) {
      s += words[(i * 7 + i / 3) % std::size(words)];
      s += u' ';
    }
    s.resize(kChars);
    return s;
  }();
  return t;
}

size_t convertOnce(int32_t page, const char16_t* p, size_t n) {
  auto cs = createCharacterset(page);
  cs->m_defaultChar = '?';
  cs->SetInputText(p, static_cast<int32_t>(n));
  cs->m_codePage = static_cast<uint32_t>(page);
  cs->ConvertUni2Codepage();
  benchmark::DoNotOptimize(cs->OutputQueue().data);
  return cs->OutputQueue().length;
}

void wholeText(benchmark::State& state, int32_t page) {
  const auto& t = text();
  for (auto _ : state) {
    if (convertOnce(page, t.data(), t.size()) != t.size()) state.SkipWithError("short output");
  }
  state.SetItemsProcessed(state.iterations() * t.size());
}

void lines(benchmark::State& state, int32_t page) {
  const auto& t = text();
  for (auto _ : state) {
    for (size_t i = 0; i < t.size(); i += kLine) convertOnce(page, t.data() + i, kLine);
  }
  state.SetItemsProcessed(state.iterations() * t.size());
}

size_t iconvConvert(iconv_t cd, const char16_t* p, size_t n, std::vector<char>& out) {
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(p));
  size_t inLeft = n * sizeof(char16_t);
  char* op = out.data();
  size_t outLeft = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv(cd, &ip, &inLeft, &op, &outLeft);
  return out.size() - outLeft;
}

void iconvWholeText(benchmark::State& state) {
  const auto& t = text();
  std::vector<char> out(2 * t.size());
  for (auto _ : state) {
    iconv_t cd = iconv_open("CP1250", "UTF-16LE");
    if (iconvConvert(cd, t.data(), t.size(), out) != t.size()) state.SkipWithError("short output");
    iconv_close(cd);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * t.size());
}

void iconvLines(benchmark::State& state) {
  const auto& t = text();
  std::vector<char> out(2 * kLine);
  // One descriptor for the whole run: the cheapest way iconv can be used.
  iconv_t cd = iconv_open("CP1250", "UTF-16LE");
  for (auto _ : state) {
    for (size_t i = 0; i < t.size(); i += kLine) iconvConvert(cd, t.data() + i, kLine, out);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetItemsProcessed(state.iterations() * t.size());
}

BENCHMARK_CAPTURE(wholeText, table_page_cp912, 52)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wholeText, system_conversion_1250, 1250)->Unit(benchmark::kMillisecond);
BENCHMARK(iconvWholeText)->Name("wholeText/glibc_iconv_cp1250")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lines, table_page_cp912, 52)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lines, system_conversion_1250, 1250)->Unit(benchmark::kMillisecond);
BENCHMARK(iconvLines)->Name("lines/glibc_iconv_cp1250")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
