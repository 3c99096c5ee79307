// Which code page the builder converts with: per device-font letter, and per
// character-set index of the CS command.
#include <array>
#include <cstdint>

#include "tarn/labelprinter/CLabelPrinterImpl.h"

namespace tarn::labelprinter {
namespace {

struct FontPage {
  char letter;
  int32_t page;
};

// The printer's Asian device fonts, and "U", which prints with the host page.
constexpr std::array<FontPage, 14> kFontPages{{
    {'B', 950},
    {'n', 950},
    {'G', 936},
    {'m', 936},
    {'J', 932},
    {'j', 932},
    {'K', 949},
    {'a', 949},
    {'b', 949},
    {'c', 949},
    {'d', 949},
    {'e', 949},
    {'f', 949},
    {'U', 0},
}};

// Index 1..22 of the CS command.
constexpr std::array<int32_t, 22> kCharactersetPages{
    850,  852, 860, 863, 865,  1252, kCodepageIndex7, 857, 737, 1250, 1253, 1254, 855, 862, 866, 1251,
    1255, 928, 864, 775, 1257, 858,
};

}  // namespace

int32_t codepageForFontLetter(uint8_t letter, int32_t current) {
  for (const FontPage& f : kFontPages) {
    if (static_cast<uint8_t>(f.letter) == letter) return f.page;
  }
  return current;
}

int32_t codepageForCharactersetIndex(int32_t index) {
  if (index < 1 || index > static_cast<int32_t>(kCharactersetPages.size())) return 0;
  return kCharactersetPages[static_cast<size_t>(index - 1)];
}

}  // namespace tarn::labelprinter
