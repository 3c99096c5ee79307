/*
 * Turns a code page number into the text object that encodes for it, and encodes text through that
 * object. One path builds a new object for the call and returns the bytes as an optional. The
 * appending call and the encoder lookup instead go through a helper that keeps prebuilt objects in
 * a static array indexed by code page number. On both paths a number that selects nothing yields a
 * null object, which is checked before use.
 */
#include "KvlTextUtil.h"

#include <array>

#include "KvlCodePages.h"
#include "KvlRightToLeftPages.h"

namespace tarn {

std::unique_ptr<KvlTextObject> KvlTextUtil::textObjectWithCodePage(int64_t codePage) {
  switch (codePage) {
    case 0: return std::make_unique<PC437>();
    case 1: return std::make_unique<Katakana>();
    case 2: return std::make_unique<PC850>();
    case 3: return std::make_unique<PC852>();
    case 4: return std::make_unique<PC860>();
    case 5: return std::make_unique<PC863>();
    case 6: return std::make_unique<PC865>();
    case 7: return std::make_unique<PC1252>();
    case 8: return std::make_unique<PC865_1252>();
    case 9: return std::make_unique<PC857>();
    case 10: return std::make_unique<PC737>();
    case 11: return std::make_unique<PC1250>();
    case 12: return std::make_unique<PC1253>();
    case 13: return std::make_unique<PC1254>();
    case 14: return std::make_unique<PC855>();
    case 15: return std::make_unique<PC862>();
    case 16: return std::make_unique<PC866>();
    case 17: return std::make_unique<PC1251>();
    case 18: return std::make_unique<PC1255>();
    case 19: return std::make_unique<PC928>();
    case 20: return std::make_unique<PC864>();
    case 21: return std::make_unique<PC775>();
    case 22: return std::make_unique<PC1257>();
    case 23: return std::make_unique<PC858>();
    case 24: return std::make_unique<PC1256>();
    case 25: return std::make_unique<PC1258>();
    case 26: return std::make_unique<KHMER>();
    case 27: return std::make_unique<Thai42>();
    case 28: return std::make_unique<Thai14>();
    case 29: return std::make_unique<Thai11>();
    case 30: return std::make_unique<Thai18>();
    case 31: return std::make_unique<Thai16>();
    case 32: return std::make_unique<HebrewOld>();
    case 33: return std::make_unique<FarsiWithReshaper>();
    case 35: return std::make_unique<TCVN3>();
    case 36: return std::make_unique<TCVN3_Capital>();
    case 37: return std::make_unique<VISCII>();
    case 38: return std::make_unique<PC912>();
    case 40: return std::make_unique<KS5601>();
    case 41: return std::make_unique<BIG5>();
    case 42: return std::make_unique<GB2312>();
    case 43: return std::make_unique<SHIFT_JIS>();
    case 44: return std::make_unique<UTF8>();
    case 45: return std::make_unique<UTF16>();
    case 46: return std::make_unique<UTF32>();
    case 47: return std::make_unique<Arabic>();
    case 48: return std::make_unique<Hebrew>();
    case 49: return std::make_unique<GB18030>();
    // 34, 39 and every number outside 0..49 select nothing.
    default: return nullptr;
  }
}

// None means either that the number selects no page or that the page itself could not encode.
KvlEncodedText KvlTextUtil::encodeWithText(const std::u16string& text, int64_t codePage, uint8_t embeddingLevel) {
  std::unique_ptr<KvlTextObject> page = textObjectWithCodePage(codePage);
  if (!page) return std::nullopt;
  return page->encodeWithText(text, embeddingLevel);
}

namespace {

// Text objects hold no state: one of each page serves every call and thread,
// and printed text does not allocate one per line.
template <typename Use>
auto withPage(int64_t codePage, Use use) {
  static constexpr int64_t kPages = 64;
  // Built on the first call, which the language makes safe across threads. Each lambda type
  // instantiates its own withPage, so the two callers below hold separate arrays.
  static const std::array<std::unique_ptr<KvlTextObject>, kPages> pages = [] {
    std::array<std::unique_ptr<KvlTextObject>, kPages> all;
    // Slots without a case, such as 34 or 50 to 63, hold null, so `use` must accept a null page.
    for (int64_t i = 0; i < kPages; ++i) all[static_cast<size_t>(i)] = KvlTextUtil::textObjectWithCodePage(i);
    return all;
  }();
  // The range is tested before the cast, since -1 as size_t would index far past the array.
  if (codePage >= 0 && codePage < kPages) return use(pages[static_cast<size_t>(codePage)].get());
  // This temporary object dies once `use` returns, so a result must not point into it. Numbers
  // that reach here, such as -1 or 64, give null today; a new page should stay below kPages.
  return use(KvlTextUtil::textObjectWithCodePage(codePage).get());
}

}  // namespace

// For an unknown page this returns false and leaves `out` as it was.
bool KvlTextUtil::appendEncodedText(std::u16string_view text, int64_t codePage, uint8_t embeddingLevel,
                                    std::vector<uint8_t>& out) {
  return withPage(codePage,
                  [&](KvlTextObject* page) { return page && page->appendEncodedText(text, embeddingLevel, out); });
}

// Null for an unknown page and for a page that offers no table encoder. An encoder held inside a
// page object outlives the call because the array is static.
const KvlTableEncoder* KvlTextUtil::tableEncoder(int64_t codePage) {
  return withPage(codePage, [](KvlTextObject* page) { return page ? page->tableEncoder() : nullptr; });
}

}  // namespace tarn
