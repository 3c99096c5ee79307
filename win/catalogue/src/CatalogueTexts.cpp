/*
 * Builds the catalogue's JSON texts by joining a list of pieces between an opening and a closing
 * brace. Each public builder binds one piece list to the shared build, and kTexts pairs those
 * builders with their names. A caller can therefore use a builder directly or pick it by
 * CatalogueText value.
 */
#include "tarn/catalogue/CatalogueTexts.h"

#include <cstdint>

#include "CatalogueTextPieces.h"

namespace {

using tarn::catalogue::PieceList;

constexpr int32_t kReserveChars = 20480;

void build(XStringW& out, const PieceList& list) {
  if (!out.IsEmpty()) out = XStringW(kReserveChars);
  out += u"{";
  // Pieces are joined as they stand, so any comma between entries must be inside a piece; an empty
  // list adds just {}.
  for (size_t i = 0; i < list.count; ++i) out += list.pieces[i];
  out += u"}";
}

struct Text {
  void (*builder)(XStringW&);
  const char* name;
};

// The CatalogueText value is the row index, so the rows must keep that enumeration's order. A
// count larger than the list would leave rows with a null builder.
constexpr Text kTexts[kCatalogueTextCount] = {
    {buildLabelJson, "buildLabelJson"}, {buildLabelMobileJson, "buildLabelMobileJson"},
    {buildPosJson, "buildPosJson"},     {buildMobileJson, "buildMobileJson"},
    {buildKioskJson, "buildKioskJson"}, {buildMechaJson, "buildMechaJson"},
    {buildYhiveJson, "buildYhiveJson"}, {buildVDSJson, "buildVDSJson"},
};

}  // namespace

void buildLabelJson(XStringW& out) { build(out, tarn::catalogue::kLabelJsonPieces); }
void buildLabelMobileJson(XStringW& out) { build(out, tarn::catalogue::kLabelMobileJsonPieces); }
void buildPosJson(XStringW& out) { build(out, tarn::catalogue::kPosJsonPieces); }
void buildMobileJson(XStringW& out) { build(out, tarn::catalogue::kMobileJsonPieces); }
void buildKioskJson(XStringW& out) { build(out, tarn::catalogue::kKioskJsonPieces); }
void buildMechaJson(XStringW& out) { build(out, tarn::catalogue::kMechaJsonPieces); }
void buildYhiveJson(XStringW& out) { build(out, tarn::catalogue::kYhiveJsonPieces); }
void buildVDSJson(XStringW& out) { build(out, tarn::catalogue::kVDSJsonPieces); }

void buildCatalogueText(CatalogueText text, XStringW& out) { kTexts[static_cast<size_t>(text)].builder(out); }

const char* catalogueBuilderName(CatalogueText text) { return kTexts[static_cast<size_t>(text)].name; }
