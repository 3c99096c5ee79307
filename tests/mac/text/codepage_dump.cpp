// Prints what every code page of the factory produces, for the independent
// check in check_codepages.py:
//   table <number> <256 hex cells>       a page's code-page table
//   encode <number> <65536 hex fields>   the bytes for each BMP unit alone
//                                        ('-' for none)
// The table of the Hebrew Windows page is printed as "table 18", ahead of its
// page object.
#include <cstdio>
#include <string>

#include "CodePageTables.h"
#include "KvlTextUtil.h"

namespace {

void printTable(long number, const tarn::KvlCodePageTable& table) {
  std::printf("table %ld", number);
  for (int32_t cell : table) std::printf(" %04X", static_cast<unsigned>(cell));
  std::printf("\n");
}

void printEncodings(long number, tarn::KvlTextObject& page) {
  std::printf("encode %ld", number);
  for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    tarn::KvlEncodedText bytes = page.encodeWithText(std::u16string(1, static_cast<char16_t>(unit)), 0);
    std::printf(" ");
    if (!bytes || bytes->empty()) {
      std::printf("-");
      continue;
    }
    for (uint8_t b : *bytes) std::printf("%02X", b);
  }
  std::printf("\n");
}

}  // namespace

int main() {
  for (long number = 0; number <= 49; ++number) {
    auto page = tarn::KvlTextUtil::textObjectWithCodePage(number);
    if (!page) continue;
    if (std::optional<tarn::KvlCodePageTable> table = page->encodingTable()) printTable(number, *table);
    if (page->encodingValue() != tarn::kKvlTableEncoding || number == 1) printEncodings(number, *page);
  }
  printTable(18, tarn::codepages::kPC1255);
  return 0;
}
