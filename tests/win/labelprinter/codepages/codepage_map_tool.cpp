// Prints, for each single-byte page given, the byte each UTF-16 unit
// 0x0000..0xFFFF encodes to, as a 256-entry map ("page BYTE UNIT" lines, "-"
// for a byte no unit gives); "?" from a unit other than U+003F counts as the
// page lacking it. With "viscii-pairs" it prints the byte of every base letter
// and combining mark pair instead. Checked by check_codepages.py.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarn/codepages/CKVLCharacterset.h"

namespace {

std::vector<uint8_t> encode(int32_t page, const std::u16string& text) {
  auto cs = createCharacterset(page);
  cs->m_defaultChar = '?';
  cs->SetInputText(text.data(), static_cast<int32_t>(text.size()));
  cs->m_codePage = static_cast<uint32_t>(page);
  cs->ConvertUni2Codepage();
  const CKVLQueue& q = cs->OutputQueue();
  return {q.data, q.data + q.length};
}

int printMap(int32_t page) {
  std::vector<long> map(256, -1);
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const auto out = encode(page, std::u16string(1, static_cast<char16_t>(u)));
    if (out.size() != 1) {
      std::fprintf(stderr, "page %d: U+%04X gives %zu bytes\n", page, u, out.size());
      return 1;
    }
    if (out[0] == '?' && u != '?') continue;
    if (map[out[0]] >= 0) {
      std::fprintf(stderr, "page %d: byte %02X from U+%04lX and U+%04X\n", page, out[0], map[out[0]], u);
      return 1;
    }
    map[out[0]] = u;
  }
  for (unsigned b = 0; b < 256; ++b) {
    if (map[b] < 0) {
      std::printf("%d %02X -\n", page, b);
    } else {
      std::printf("%d %02X %04lX\n", page, b, map[b]);
    }
  }
  return 0;
}

int printVisciiPairs() {
  const char16_t bases[] = u"AEIOUYaeiouy\u00C2\u00CA\u00D4\u00E2\u00EA\u00F4\u0102\u0103\u01A0\u01A1\u01AF\u01B0";
  const char16_t marks[] = {0x0300, 0x0301, 0x0303, 0x0309, 0x0323};
  for (size_t i = 0; bases[i]; ++i) {
    for (char16_t m : marks) {
      const auto out = encode(51, std::u16string{bases[i], m});
      std::printf("%04X %04X", unsigned{bases[i]}, unsigned{m});
      for (uint8_t b : out) std::printf(" %02X", b);
      std::printf("\n");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const int rc = std::strcmp(argv[i], "viscii-pairs") == 0 ? printVisciiPairs() : printMap(std::atoi(argv[i]));
    if (rc != 0) return rc;
  }
  return 0;
}
