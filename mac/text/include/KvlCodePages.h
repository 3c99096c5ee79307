#pragma once
// The code pages that the factory (KvlTextUtil) hands out. Callers go through
// the factory; the classes are public so that a page can be named in tests
// and tools.

#include "KvlTextObject.h"

#pragma GCC visibility push(default)

namespace tarn {

// A page that encodes through its own 256-cell table.
#define TARN_KVL_TABLE_PAGE(Name)                                                                  \
  class Name : public KvlTextObject {                                                              \
   public:                                                                                         \
    std::optional<KvlCodePageTable> encodingTable() override;                                      \
    uint64_t encodingValue() override;                                                             \
    bool appendEncodedText(std::u16string_view text, uint8_t, std::vector<uint8_t>& out) override; \
    const KvlTableEncoder* tableEncoder() override;                                                \
  }

// IBM PC (DOS) pages
TARN_KVL_TABLE_PAGE(PC437);
TARN_KVL_TABLE_PAGE(PC850);
TARN_KVL_TABLE_PAGE(PC858);
TARN_KVL_TABLE_PAGE(PC860);
TARN_KVL_TABLE_PAGE(PC863);
TARN_KVL_TABLE_PAGE(PC865);
TARN_KVL_TABLE_PAGE(PC865_1252);
TARN_KVL_TABLE_PAGE(PC852);
TARN_KVL_TABLE_PAGE(PC775);
TARN_KVL_TABLE_PAGE(PC857);
TARN_KVL_TABLE_PAGE(PC912);
TARN_KVL_TABLE_PAGE(PC855);
TARN_KVL_TABLE_PAGE(PC866);
TARN_KVL_TABLE_PAGE(PC737);
TARN_KVL_TABLE_PAGE(PC928);
// Windows pages
TARN_KVL_TABLE_PAGE(PC1250);
TARN_KVL_TABLE_PAGE(PC1251);
TARN_KVL_TABLE_PAGE(PC1252);
TARN_KVL_TABLE_PAGE(PC1253);
TARN_KVL_TABLE_PAGE(PC1254);
TARN_KVL_TABLE_PAGE(PC1257);
TARN_KVL_TABLE_PAGE(PC1258);
// Thai, Vietnamese, Khmer and old Hebrew printer pages
TARN_KVL_TABLE_PAGE(Thai42);
TARN_KVL_TABLE_PAGE(Thai14);
TARN_KVL_TABLE_PAGE(Thai11);
TARN_KVL_TABLE_PAGE(Thai16);
TARN_KVL_TABLE_PAGE(Thai18);
TARN_KVL_TABLE_PAGE(TCVN3);
TARN_KVL_TABLE_PAGE(TCVN3_Capital);
TARN_KVL_TABLE_PAGE(VISCII);
TARN_KVL_TABLE_PAGE(KHMER);
TARN_KVL_TABLE_PAGE(HebrewOld);

#undef TARN_KVL_TABLE_PAGE

// Katakana: voiced and semi-voiced kana become their base kana's byte followed
// by the byte of the sound mark; everything else goes through the table.
class Katakana : public KvlTextObject {
 public:
  using KvlTextObject::encodeWithText;
  KvlEncodedText encodeWithText(const std::u16string& text) override;
  std::optional<KvlCodePageTable> encodingTable() override;
  uint64_t encodingValue() override;
};

// Pages that convert each UTF-16 unit with a platform string encoding.
#define TARN_KVL_SYSTEM_PAGE(Name)     \
  class Name : public KvlTextObject {  \
   public:                             \
    uint64_t encodingValue() override; \
  }

TARN_KVL_SYSTEM_PAGE(UTF8);
TARN_KVL_SYSTEM_PAGE(UTF16);
TARN_KVL_SYSTEM_PAGE(UTF32);
TARN_KVL_SYSTEM_PAGE(KS5601);
TARN_KVL_SYSTEM_PAGE(BIG5);
TARN_KVL_SYSTEM_PAGE(GB18030);
TARN_KVL_SYSTEM_PAGE(GB2312);
TARN_KVL_SYSTEM_PAGE(SHIFT_JIS);

#undef TARN_KVL_SYSTEM_PAGE

}  // namespace tarn

#pragma GCC visibility pop
