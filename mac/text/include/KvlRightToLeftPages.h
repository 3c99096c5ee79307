#pragma once
// Right-to-left code pages: Hebrew and Arabic-script text is shaped (Arabic
// script only) and put into visual order line by line before the table
// lookup. The multi-table pages switch the device's table with ESC t inside
// the byte stream.

#include "KvlTextObject.h"

#pragma GCC visibility push(default)

namespace tarn {

// A table page with its own right-to-left encoding.
#define TARN_KVL_RTL_PAGE(Name)                                                        \
  class Name : public KvlTextObject {                                                  \
   public:                                                                             \
    std::optional<KvlCodePageTable> encodingTable() override;                          \
    uint64_t encodingValue() override;                                                 \
    KvlEncodedText encodeWithText(const std::u16string& text) override;                \
    KvlEncodedText encodeWithText(const std::u16string& text, uint8_t level) override; \
  }

TARN_KVL_RTL_PAGE(PC862);              // 15: reordered, not shaped
TARN_KVL_RTL_PAGE(PC1255);             // 18: reordered, not shaped
TARN_KVL_RTL_PAGE(PC864);              // 20: shaped and reordered
TARN_KVL_RTL_PAGE(PC1256);             // 24: shaped and reordered
TARN_KVL_RTL_PAGE(FarsiWithReshaper);  // 33: shaped and reordered

#undef TARN_KVL_RTL_PAGE

// A page without a table of its own that prints from several tables.
#define TARN_KVL_MULTI_TABLE_PAGE(Name)                                                \
  class Name : public KvlTextObject {                                                  \
   public:                                                                             \
    KvlEncodedText encodeWithText(const std::u16string& text) override;                \
    KvlEncodedText encodeWithText(const std::u16string& text, uint8_t level) override; \
  }

TARN_KVL_MULTI_TABLE_PAGE(Arabic);  // 47: tables of PC864, PC1256, FarsiWithReshaper
TARN_KVL_MULTI_TABLE_PAGE(Hebrew);  // 48: tables of PC862, PC1255

#undef TARN_KVL_MULTI_TABLE_PAGE

}  // namespace tarn

#pragma GCC visibility pop
