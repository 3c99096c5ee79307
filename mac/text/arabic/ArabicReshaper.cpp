/*
 * Turns Arabic text into presentation forms, one UTF-16 unit at a time. Each letter with a table
 * row takes the form that its nearest neighbours, marks skipped, allow; a lam merges with an alef
 * right after it, and units without a row pass through. A second pass over the whole result then
 * swaps what kNotSupported lists for its substitutes. That pass reads a map which the first
 * constructor builds and which later instances share.
 */
#include "ArabicReshaper.h"

#include <iterator>
#include <mutex>
#include <utility>

#include "ArabicShapingTables.h"

namespace tarn {

namespace {

namespace tables = tarn::arabic_tables;

// The values are column numbers in a kCharsMap row, so they must stay in step with the generated
// table. Column 0 is not read here.
enum Form { kIsolated = 1, kInitial = 2, kMedial = 3, kFinal = 4 };

constexpr char16_t kLam = 0x0644;

// The two source units come first and the forms follow in Form order, so a form sits at index form
// + 1: isolated at 2, final at 5. The ligatures have no initial or medial form.
constexpr char16_t kCombCharsMap[4][6] = {
    {0x0644, 0x0627, 0xFEFB, 0xFFFE, 0xFFFE, 0xFEFC},
    {0x0644, 0x0625, 0xFEF9, 0xFFFE, 0xFFFE, 0xFEFA},
    {0x0644, 0x0623, 0xFEF7, 0xFFFE, 0xFFFE, 0xFEF8},
    {0x0644, 0x0622, 0xFEF5, 0xFFFE, 0xFFFE, 0xFEF6},
};

// Forms and signs that the printer pages lack, with the nearest they hold.
constexpr std::pair<char16_t, char16_t> kNotSupported[] = {
    // final -> isolated
    {0xFE86, 0xFE85},
    {0xFE90, 0xFE8F},
    {0xFE94, 0xFE93},
    {0xFE96, 0xFE95},
    {0xFE9A, 0xFE99},
    {0xFE9E, 0xFE9D},
    {0xFEA2, 0xFEA1},
    {0xFEA6, 0xFEA5},
    {0xFEAA, 0xFEA9},
    {0xFEAC, 0xFEAB},
    {0xFEAE, 0xFEAD},
    {0xFEB0, 0xFEAF},
    {0xFB8B, 0xFB8A},
    {0xFEB2, 0xFEB1},
    {0xFEB6, 0xFEB5},
    {0xFEBA, 0xFEB9},
    {0xFEBE, 0xFEBD},
    {0xFEC2, 0xFEC1},
    {0xFEC6, 0xFEC5},
    {0xFED2, 0xFED1},
    {0xFED6, 0xFED5},
    {0xFEDA, 0xFED9},
    {0xFEDE, 0xFEDD},
    {0xFEE2, 0xFEE1},
    {0xFEE6, 0xFEE5},
    {0xFEEA, 0xFEE9},
    {0xFEEE, 0xFEED},
    {0xFB57, 0xFB56},
    {0xFB93, 0xFB92},
    {0xFB8F, 0xFB8E},
    {0xFB7B, 0xFB7A},
    // medial -> initial
    {0xFE8C, 0xFE8B},
    {0xFE92, 0xFE91},
    {0xFE98, 0xFE97},
    {0xFE9C, 0xFE9B},
    {0xFEA0, 0xFE9F},
    {0xFEA4, 0xFEA3},
    {0xFEA8, 0xFEA7},
    {0xFEB4, 0xFEB3},
    {0xFEB8, 0xFEB7},
    {0xFEBC, 0xFEBB},
    {0xFEC0, 0xFEBF},
    {0xFED4, 0xFED3},
    {0xFED8, 0xFED7},
    {0xFEDC, 0xFEDB},
    {0xFEE0, 0xFEDF},
    {0xFEE4, 0xFEE3},
    {0xFEE8, 0xFEE7},
    {0xFEF4, 0xFEF3},
    {0xFB59, 0xFB58},
    {0xFB95, 0xFB94},
    {0xFB91, 0xFB90},
    {0xFBFF, 0xFBFE},
    {0xFB7D, 0xFB7C},
    // the rest
    {0xFE87, 0x0625},
    {0xFE88, 0x0625},
    {0xFE89, 0xFE8B},
    {0xFE8A, 0xFE8B},
    {0xFEC3, 0xFEC1},
    {0xFEC4, 0xFEC1},
    {0xFEC7, 0xFEC5},
    {0xFEC8, 0xFEC5},
    {0x066A, 0x0025},
    {0x066B, 0x002C},
    {0x066C, 0x0027},
    {0x066D, 0x002A},
};
static_assert(std::size(kNotSupported) == 66);

std::once_flag gMapOnce;
const std::unordered_map<char16_t, char16_t>* gMap = nullptr;

// Row of a shaped letter in the generated table, or -1.
int letterRow(char16_t u) {
  // Rows run without gaps: U+0621 to U+063A fill 0 to 25, U+0640 to U+064A fill 26 to 36, and the
  // six extra letters fill 37 to 42, which uses up kLetterCount. Lam, U+0644, is row 30.
  if (u >= 0x0621 && u <= 0x063A) return u - 0x0621;
  if (u >= 0x0640 && u <= 0x064A) return 26 + (u - 0x0640);
  switch (u) {
    case 0x0698: return 37;
    case 0x06CC: return 38;
    case 0x0686: return 39;
    case 0x067E: return 40;
    case 0x06AF: return 41;
    case 0x06A9: return 42;
    default: return -1;
  }
}

bool hasForm(const char16_t* row, Form form) { return row[form] != tables::kNoForm; }

}  // namespace

ArabicReshaper::ArabicReshaper() {
  std::call_once(gMapOnce, [] {
    // Lives for the whole process; never changed once built.
    gMap = new std::unordered_map<char16_t, char16_t>(std::begin(kNotSupported), std::end(kNotSupported));
  });
  // call_once has finished the build before any constructor gets here, so map_ is set on whichever
  // thread this runs.
  map_ = gMap;
}

bool ArabicReshaper::containsCharacterMapWithChar(char16_t unit) { return letterRow(unit) >= 0; }

const char16_t* ArabicReshaper::getCharRepWithChar(char16_t unit) {
  const int row = letterRow(unit);
  return row < 0 ? nullptr : tables::kCharsMap[row];
}

const char16_t* ArabicReshaper::getCombCharRep(char16_t lam, char16_t nextChar) {
  for (const auto& row : kCombCharsMap) {
    if (row[0] == lam && row[1] == nextChar) return row;
  }
  return nullptr;
}

bool ArabicReshaper::isTransparentWithChar(char16_t u) {
  return u == 0x0610 || (u >= 0x0612 && u <= 0x0615) || (u >= 0x064B && u <= 0x0658) || u == 0x0670 ||
         (u >= 0x06D6 && u <= 0x06DC) || (u >= 0x06DF && u <= 0x06E4) || u == 0x06E7 || u == 0x06E8 ||
         (u >= 0x06EA && u <= 0x06ED);
}

std::u16string ArabicReshaper::replaceNotSupportCharacterWithText(std::u16string_view text) const {
  std::u16string out(text);
  for (char16_t& u : out) {
    if (u < 0x066A) continue;  // every key is at or above U+066A
    const auto it = map_->find(u);
    // One lookup is enough, because no substitute in the list is itself a key.
    if (it != map_->end()) u = it->second;
  }
  return out;
}

std::u16string ArabicReshaper::reshapeWithText(std::u16string_view text) const {
  const size_t n = text.size();
  std::u16string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    const char16_t* row = getCharRepWithChar(u);
    if (!row) {
      out.push_back(u);
      continue;
    }
    size_t p = i;
    while (p > 0 && isTransparentWithChar(text[p - 1])) --p;
    const char16_t* prev = p > 0 ? getCharRepWithChar(text[p - 1]) : nullptr;
    // The previous letter reaches forward only if it has an initial or medial form; below, the
    // next one reaches back only with a medial or final form.
    const bool prevJoins = prev && (hasForm(prev, kInitial) || hasForm(prev, kMedial));
    size_t q = i + 1;
    while (q < n && isTransparentWithChar(text[q])) ++q;
    const char16_t* next = q < n ? getCharRepWithChar(text[q]) : nullptr;
    const bool nextJoins = next && (hasForm(next, kMedial) || hasForm(next, kFinal));

    // The ligature takes an alef that directly follows the lam; with marks
    // between them they are shaped apart and the marks stay.
    if (u == kLam && i + 1 < n) {
      if (const char16_t* comb = getCombCharRep(u, text[i + 1])) {
        // U+0644 U+0627 gives U+FEFB alone and U+FEFC after a joining letter. The alef is then
        // skipped, since the ligature already covers it.
        out.push_back(prevJoins ? comb[5] : comb[2]);
        ++i;
        continue;
      }
    }

    Form form = kIsolated;
    if (prevJoins && nextJoins) {
      // A letter without a medial form falls back to its final one, which still joins the letter
      // before it.
      for (Form f : {kMedial, kFinal, kInitial}) {
        if (hasForm(row, f)) {
          form = f;
          break;
        }
      }
    } else if (prevJoins) {
      if (hasForm(row, kFinal)) form = kFinal;
    } else if (nextJoins) {
      if (hasForm(row, kInitial)) form = kInitial;
    }
    // The isolated form is written without a hasForm check, so each row must have one.
    out.push_back(row[form]);
  }
  return replaceNotSupportCharacterWithText(out);
}

}  // namespace tarn
