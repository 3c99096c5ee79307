// Piece tables of the eight texts, generated from win/catalogue/data.
#pragma once

#include <cstddef>

namespace tarn::catalogue {

struct PieceList {
  const char16_t* const* pieces;
  size_t count;
};

extern const PieceList kLabelJsonPieces;
extern const PieceList kLabelMobileJsonPieces;
extern const PieceList kPosJsonPieces;
extern const PieceList kMobileJsonPieces;
extern const PieceList kKioskJsonPieces;
extern const PieceList kMechaJsonPieces;
extern const PieceList kYhiveJsonPieces;
extern const PieceList kVDSJsonPieces;

}  // namespace tarn::catalogue
