/*
 * Points the table-based charset objects at their lookup maps, and gives VISCII a conversion of
 * its own. The BuildTable methods store the address of a map that unitMapFor builds on first use
 * and keeps in static storage, so objects of a class share it and must not free it. VISCII's
 * conversion reads m_charMap without a check, so BuildTable has to run first; it tries to join a
 * letter with the mark after it before looking up single units.
 */
#include "tarn/codepages/TableCharsets.h"

#include <array>

#include "UnitMap.h"

using tarn::codepages::TableId;
using tarn::codepages::unitMapFor;

int32_t CKVLTableCharset::ConvertUni2Codepage() { return ConvertWithTable(); }

void KATAKANA::BuildTable() { m_charMap = &unitMapFor(TableId::Katakana); }
void Khmer::BuildTable() { m_charMap = &unitMapFor(TableId::Khmer); }
void TCVN3::BuildTable() { m_charMap = &unitMapFor(TableId::Tcvn3); }
void TCVN3_CAPITAL::BuildTable() { m_charMap = &unitMapFor(TableId::Tcvn3Capital); }
void Thai11::BuildTable() { m_charMap = &unitMapFor(TableId::Thai11); }
void Thai14::BuildTable() { m_charMap = &unitMapFor(TableId::Thai14); }
void Thai16::BuildTable() { m_charMap = &unitMapFor(TableId::Thai16); }
// TableId has no value for Thai18, so this class looks units up in the same map as Thai16.
void Thai18::BuildTable() { m_charMap = &unitMapFor(TableId::Thai16); }
void Thai42::BuildTable() { m_charMap = &unitMapFor(TableId::Thai42); }
void CP928::BuildTable() { m_charMap = &unitMapFor(TableId::Cp928); }
void CP912::BuildTable() { m_charMap = &unitMapFor(TableId::Cp912); }
void VISCII::BuildTable() { m_charMap = &unitMapFor(TableId::Viscii); }

namespace {

// Marks in the column order of kCompositions.
constexpr std::array<char16_t, 5> kMarks = {0x0300, 0x0301, 0x0303, 0x0309, 0x0323};

struct Composition {
  char16_t base;
  std::array<char16_t, 5> composed;  // with grave, acute, tilde, hook above, dot below
};

// The canonical compositions of the Vietnamese base letters with the five tone
// marks; every result has a VISCII byte.
// One base letter a line.
// clang-format off
constexpr std::array<Composition, 24> kCompositions = {{
    {0x0041, {0x00C0, 0x00C1, 0x00C3, 0x1EA2, 0x1EA0}},
    {0x0045, {0x00C8, 0x00C9, 0x1EBC, 0x1EBA, 0x1EB8}},
    {0x0049, {0x00CC, 0x00CD, 0x0128, 0x1EC8, 0x1ECA}},
    {0x004F, {0x00D2, 0x00D3, 0x00D5, 0x1ECE, 0x1ECC}},
    {0x0055, {0x00D9, 0x00DA, 0x0168, 0x1EE6, 0x1EE4}},
    {0x0059, {0x1EF2, 0x00DD, 0x1EF8, 0x1EF6, 0x1EF4}},
    {0x0061, {0x00E0, 0x00E1, 0x00E3, 0x1EA3, 0x1EA1}},
    {0x0065, {0x00E8, 0x00E9, 0x1EBD, 0x1EBB, 0x1EB9}},
    {0x0069, {0x00EC, 0x00ED, 0x0129, 0x1EC9, 0x1ECB}},
    {0x006F, {0x00F2, 0x00F3, 0x00F5, 0x1ECF, 0x1ECD}},
    {0x0075, {0x00F9, 0x00FA, 0x0169, 0x1EE7, 0x1EE5}},
    {0x0079, {0x1EF3, 0x00FD, 0x1EF9, 0x1EF7, 0x1EF5}},
    {0x00C2, {0x1EA6, 0x1EA4, 0x1EAA, 0x1EA8, 0x1EAC}},
    {0x00CA, {0x1EC0, 0x1EBE, 0x1EC4, 0x1EC2, 0x1EC6}},
    {0x00D4, {0x1ED2, 0x1ED0, 0x1ED6, 0x1ED4, 0x1ED8}},
    {0x00E2, {0x1EA7, 0x1EA5, 0x1EAB, 0x1EA9, 0x1EAD}},
    {0x00EA, {0x1EC1, 0x1EBF, 0x1EC5, 0x1EC3, 0x1EC7}},
    {0x00F4, {0x1ED3, 0x1ED1, 0x1ED7, 0x1ED5, 0x1ED9}},
    {0x0102, {0x1EB0, 0x1EAE, 0x1EB4, 0x1EB2, 0x1EB6}},
    {0x0103, {0x1EB1, 0x1EAF, 0x1EB5, 0x1EB3, 0x1EB7}},
    {0x01A0, {0x1EDC, 0x1EDA, 0x1EE0, 0x1EDE, 0x1EE2}},
    {0x01A1, {0x1EDD, 0x1EDB, 0x1EE1, 0x1EDF, 0x1EE3}},
    {0x01AF, {0x1EEA, 0x1EE8, 0x1EEE, 0x1EEC, 0x1EF0}},
    {0x01B0, {0x1EEB, 0x1EE9, 0x1EEF, 0x1EED, 0x1EF1}},
}};
// clang-format on

}  // namespace

// Takes the column from kMarks and the row from kCompositions: 0x0061 with 0x0301 is column 1 and
// gives 0x00E1. Returns 0 when either is not listed, which the caller reads as "no pair". The
// circumflex 0x0302 is not among the marks, so 0x00E2 has to arrive composed.
char16_t VISCII::CombineMark(char16_t base, char16_t mark) {
  size_t m = 0;
  while (m < kMarks.size() && kMarks[m] != mark) ++m;
  if (m == kMarks.size()) return 0;
  for (const auto& c : kCompositions) {
    if (c.base == base) return c.composed[m];
  }
  return 0;
}

// Each round writes one byte and uses up one or two units, so out cannot pass the n given to
// BeginConverted. A joined character takes no second mark: of 0x0061 0x0301 0x0323 the first two
// join and 0x0323 is looked up by itself.
int32_t VISCII::ConvertUni2Codepage() {
  const char16_t* text = InputText();
  const int32_t n = InputLength();
  if (!text || n <= 0) return 0;
  uint8_t* bytes = BeginConverted(n);
  int32_t out = 0;
  for (int32_t i = 0; i < n;) {
    if (i + 1 < n) {
      if (const char16_t combined = CombineMark(text[i], text[i + 1])) {
        // When the map lacks the joined character, the base goes out alone below and the mark gets
        // its own round.
        const int b = m_charMap->lookup(combined);
        if (b >= 0) {
          bytes[out++] = static_cast<uint8_t>(b);
          i += 2;
          continue;
        }
      }
    }
    const int b = m_charMap->lookup(text[i]);
    bytes[out++] = b < 0 ? m_defaultChar : static_cast<uint8_t>(b);
    ++i;
  }
  FinishConverted(out);
  return ConvertCodepage();
}
