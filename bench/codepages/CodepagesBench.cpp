// The label printer's code-page conversion against glibc iconv on the same
// page, with the bytes of both sides checked equal before timing:
//   - a 4 M-character Latin-2 text in one conversion, through the table page
//     912 and through the host conversion of page 1250;
//   - the same text as 64-character command lines, converted as the label
//     printer does it (a new converter per line) against iconv with one
//     descriptor reused for every line, the cheapest way iconv can be used.
// Both iconv sides write into one reused buffer.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "tarn/codepages/CKVLCharacterset.h"

namespace {

constexpr size_t kChars = 4 * 1024 * 1024;
constexpr size_t kLine = 64;

// Latin-2 text: ASCII with Polish, Czech and Hungarian letters, all of which
// both pages hold.
std::u16string makeText() {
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
}

// The label printer's protocol: one converter per text, bytes taken from its
// output queue into the caller's buffer.
size_t tarnConvert(int32_t page, const char16_t* p, size_t n, uint8_t* out) {
  auto cs = createCharacterset(page);
  cs->m_defaultChar = '?';
  cs->SetInputText(p, static_cast<int32_t>(n));
  cs->m_codePage = static_cast<uint32_t>(page);
  cs->ConvertUni2Codepage();
  const CKVLQueue& q = cs->OutputQueue();
  std::memcpy(out, q.data, q.length);
  return q.length;
}

size_t iconvConvert(iconv_t cd, const char16_t* p, size_t n, uint8_t* out, size_t room) {
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(p));
  size_t inLeft = n * sizeof(char16_t);
  char* op = reinterpret_cast<char*>(out);
  size_t outLeft = room;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv(cd, &ip, &inLeft, &op, &outLeft);
  return room - outLeft;
}

struct Page {
  const char* label;
  int32_t tarnPage;
  const char* iconvName;
};

bool runPage(const tarn::bench::Options& o, const std::u16string& text, const Page& page) {
  iconv_t cd = iconv_open(page.iconvName, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "iconv has no %s\n", page.iconvName);
    return false;
  }
  std::vector<uint8_t> expected(2 * text.size());
  std::vector<uint8_t> got(2 * text.size());
  const size_t n = iconvConvert(cd, text.data(), text.size(), expected.data(), expected.size());
  expected.resize(n);

  // Identical bytes, for the whole text and line by line.
  bool same = n == text.size() && tarnConvert(page.tarnPage, text.data(), text.size(), got.data()) == n &&
              std::memcmp(got.data(), expected.data(), n) == 0;
  size_t at = 0;
  for (size_t i = 0; same && i < text.size(); i += kLine) {
    at += tarnConvert(page.tarnPage, text.data() + i, kLine, got.data() + at);
  }
  same = same && at == n && std::memcmp(got.data(), expected.data(), n) == 0;
  if (!same) {
    std::fprintf(stderr, "%s: the bytes differ from iconv's %s\n", page.label, page.iconvName);
    iconv_close(cd);
    return false;
  }

  const std::string iconvSide = std::string("glibc iconv ") + page.iconvName;
  const std::string tarnSide = std::string("tarn ") + page.label;
  tarn::bench::compare(
      o, std::string("4 M characters, one conversion, page ") + page.label,
      {{iconvSide,
        [&] { benchmark::DoNotOptimize(iconvConvert(cd, text.data(), text.size(), got.data(), got.size())); }},
       {tarnSide,
        [&] { benchmark::DoNotOptimize(tarnConvert(page.tarnPage, text.data(), text.size(), got.data())); }}});
  tarn::bench::compare(o, std::string("4 M characters in 64-character lines, page ") + page.label,
                       {{iconvSide + ", one descriptor",
                         [&] {
                           uint8_t* out = got.data();
                           for (size_t i = 0; i < text.size(); i += kLine) {
                             out += iconvConvert(cd, text.data() + i, kLine, out, 2 * kLine);
                           }
                           benchmark::DoNotOptimize(out);
                         }},
                        {tarnSide + ", converter per line", [&] {
                           uint8_t* out = got.data();
                           for (size_t i = 0; i < text.size(); i += kLine) {
                             out += tarnConvert(page.tarnPage, text.data() + i, kLine, out);
                           }
                           benchmark::DoNotOptimize(out);
                         }}});
  iconv_close(cd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const tarn::bench::Options o = tarn::bench::parseOptions(argc, argv);
  const std::u16string text = makeText();
  const Page pages[] = {
      {"912 (own table)", 52, "CP912"},
      {"1250 (host conversion)", 1250, "CP1250"},
  };
  bool ok = true;
  for (const Page& p : pages) ok = runPage(o, text, p) && ok;
  return ok ? 0 : 1;
}
