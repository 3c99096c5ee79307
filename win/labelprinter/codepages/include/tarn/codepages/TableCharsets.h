// Printer code pages with a table of their own: each UTF-16 unit becomes the
// one byte the table holds for it, or the default character.
#pragma once

#include "tarn/codepages/CKVLCharacterset.h"

class CKVLTableCharset : public CKVLCharacterset {
 public:
  int32_t ConvertUni2Codepage() override;
};

#define TARN_TABLE_CHARSET(Name)         \
  class Name : public CKVLTableCharset { \
   public:                               \
    void BuildTable() override;          \
  };
TARN_TABLE_CHARSET(KATAKANA)
TARN_TABLE_CHARSET(Khmer)
TARN_TABLE_CHARSET(TCVN3)
TARN_TABLE_CHARSET(TCVN3_CAPITAL)
TARN_TABLE_CHARSET(Thai11)
TARN_TABLE_CHARSET(Thai14)
TARN_TABLE_CHARSET(Thai16)
TARN_TABLE_CHARSET(Thai18)
TARN_TABLE_CHARSET(Thai42)
TARN_TABLE_CHARSET(CP928)
TARN_TABLE_CHARSET(CP912)
#undef TARN_TABLE_CHARSET

// VISCII also prints a base letter followed by a combining mark as the one
// precomposed letter.
class VISCII : public CKVLCharacterset {
 public:
  void BuildTable() override;
  int32_t ConvertUni2Codepage() override;
  // The precomposed letter of the pair, or 0 when the pair does not combine.
  static char16_t CombineMark(char16_t base, char16_t mark);
};
