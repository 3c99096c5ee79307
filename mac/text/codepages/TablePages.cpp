// The table pages: each hands out a fresh copy of its constant table.
#include "CodePageTables.h"
#include "KvlCodePages.h"

namespace tarn {

// Name is pasted into both the class and its table, so PC437 uses codepages::kPC437 and gets its
// own encoderOfPC437(). That function builds one encoder on first use, and C++ makes this
// initialisation thread-safe; all objects of the class then share it, so callers of tableEncoder()
// must not delete the pointer. A page whose encodingValue() is not kKvlTableEncoding gets nullptr
// there instead. The level argument of appendEncodedText is ignored, since no reordering happens
// here.
#define TARN_KVL_TABLE_PAGE_IMPL(Name)                                                         \
  std::optional<KvlCodePageTable> Name::encodingTable() { return codepages::k##Name; }         \
  uint64_t Name::encodingValue() { return kKvlTableEncoding; }                                 \
  static const KvlTableEncoder& encoderOf##Name() {                                            \
    static const KvlTableEncoder encoder(codepages::k##Name);                                  \
    return encoder;                                                                            \
  }                                                                                            \
  bool Name::appendEncodedText(std::u16string_view text, uint8_t, std::vector<uint8_t>& out) { \
    return encoderOf##Name().append(*this, text, out);                                         \
  }                                                                                            \
  const KvlTableEncoder* Name::tableEncoder() {                                                \
    return encodingValue() == kKvlTableEncoding ? &encoderOf##Name() : nullptr;                \
  }

// A new entry needs a class declaring these four members and a table with the same name prefixed
// by k. Pages that must transform text before the lookup do not fit this macro: Katakana splits
// voiced kana into two bytes, and the right-to-left pages reorder first.
TARN_KVL_TABLE_PAGE_IMPL(PC437)
TARN_KVL_TABLE_PAGE_IMPL(PC850)
TARN_KVL_TABLE_PAGE_IMPL(PC858)
TARN_KVL_TABLE_PAGE_IMPL(PC860)
TARN_KVL_TABLE_PAGE_IMPL(PC863)
TARN_KVL_TABLE_PAGE_IMPL(PC865)
TARN_KVL_TABLE_PAGE_IMPL(PC865_1252)
TARN_KVL_TABLE_PAGE_IMPL(PC852)
TARN_KVL_TABLE_PAGE_IMPL(PC775)
TARN_KVL_TABLE_PAGE_IMPL(PC857)
TARN_KVL_TABLE_PAGE_IMPL(PC912)
TARN_KVL_TABLE_PAGE_IMPL(PC855)
TARN_KVL_TABLE_PAGE_IMPL(PC866)
TARN_KVL_TABLE_PAGE_IMPL(PC737)
TARN_KVL_TABLE_PAGE_IMPL(PC928)
TARN_KVL_TABLE_PAGE_IMPL(PC1250)
TARN_KVL_TABLE_PAGE_IMPL(PC1251)
TARN_KVL_TABLE_PAGE_IMPL(PC1252)
TARN_KVL_TABLE_PAGE_IMPL(PC1253)
TARN_KVL_TABLE_PAGE_IMPL(PC1254)
TARN_KVL_TABLE_PAGE_IMPL(PC1257)
TARN_KVL_TABLE_PAGE_IMPL(PC1258)
TARN_KVL_TABLE_PAGE_IMPL(Thai42)
TARN_KVL_TABLE_PAGE_IMPL(Thai14)
TARN_KVL_TABLE_PAGE_IMPL(Thai11)
TARN_KVL_TABLE_PAGE_IMPL(Thai16)
TARN_KVL_TABLE_PAGE_IMPL(Thai18)
TARN_KVL_TABLE_PAGE_IMPL(TCVN3)
TARN_KVL_TABLE_PAGE_IMPL(TCVN3_Capital)
TARN_KVL_TABLE_PAGE_IMPL(VISCII)
TARN_KVL_TABLE_PAGE_IMPL(KHMER)
TARN_KVL_TABLE_PAGE_IMPL(HebrewOld)

#undef TARN_KVL_TABLE_PAGE_IMPL

}  // namespace tarn
