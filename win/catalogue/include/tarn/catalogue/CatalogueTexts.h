// The eight built-in category texts. Each builder fills the string with one
// JSON object on one line of printable ASCII; the same builder always gives
// the same text.
#pragma once

#include <cstddef>

#include "tarn/core/XStringW.h"

// The texts in the catalogue's member order.
enum class CatalogueText : size_t {
  Label,
  LabelMobile,
  Pos,
  Mobile,
  Kiosk,
  Mecha,
  Yhive,
  VDS,
};
inline constexpr size_t kCatalogueTextCount = 8;

void buildLabelJson(XStringW& out);
void buildLabelMobileJson(XStringW& out);
void buildPosJson(XStringW& out);
void buildMobileJson(XStringW& out);
void buildKioskJson(XStringW& out);
void buildMechaJson(XStringW& out);
void buildYhiveJson(XStringW& out);
void buildVDSJson(XStringW& out);

// The builder of a text, and its name ("buildLabelJson", ...).
void buildCatalogueText(CatalogueText text, XStringW& out);
const char* catalogueBuilderName(CatalogueText text);
