// Arabic page (864 and 1256 alike): letters shaped by their place in the
// word, words put into drawing order, each line ended by LF. The printer's
// Arabic table is laid out as code page 864.
#pragma once

#include "tarn/codepages/CKVLCharacterset.h"
#include "tarn/core/XStringA.h"

class Arabic : public CKVLCharacterset {
 public:
  void BuildTable() override;
  int32_t ConvertUni2Codepage() override;
  int32_t ConvertCodepage() override;

  XStringA ConvertArabicLine(const XStringA& line) const;
  XStringA ConvertArabicWord(const XStringA& piece) const;
  XStringA ReverseArabic(const XStringA& line) const;
  static bool IsRightToLeftWord(const XStringA& word);
  static bool IsNumberWord(const XStringA& word);
};
