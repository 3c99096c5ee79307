// Prints each built-in catalogue text on one line as "<builder> <text>",
// UTF-16 written as UTF-8, for the independent check in this folder.
#include <cstdio>
#include <string>

#include "tarn/catalogue/CatalogueTexts.h"

namespace {

void appendUtf8(std::string& out, char16_t unit) {
  if (unit < 0x80) {
    out.push_back(static_cast<char>(unit));
  } else if (unit < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
}

}  // namespace

int main() {
  for (size_t i = 0; i < kCatalogueTextCount; ++i) {
    const auto which = static_cast<CatalogueText>(i);
    XStringW text;
    buildCatalogueText(which, text);
    std::string line = catalogueBuilderName(which);
    line.push_back(' ');
    for (int32_t j = 0; j < text.GetLength(); ++j) appendUtf8(line, text.GetText()[j]);
    line.push_back('\n');
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
