// Farsi page (27): letters take their forms from the neighbouring bytes of
// the line, and each line is put into drawing order with numbers and Latin
// words kept left to right; each line is ended by LF.
#pragma once

#include <cstdint>

#include "tarn/codepages/TableCharsets.h"

class Farsi : public CKVLTableCharset {
 public:
  Farsi() { m_convertsIntoQueue = false; }
  void BuildTable() override;
  int32_t ConvertCodepage() override;

  // Writes the n shaped bytes of the line to dest; returns n.
  static int32_t SelectForms(const uint8_t* line, int32_t n, uint8_t* dest);
  static bool JoinsNextLetter(uint8_t byte);
  // Writes the n bytes of the line in drawing order to dest, which may be the
  // line itself. Any length works.
  static void ReorderLine(const uint8_t* line, int32_t n, uint8_t* dest);
};
