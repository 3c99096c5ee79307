#pragma once
// The code-page factory and the one text-encoding entry of every builder.

#include <cstdint>
#include <memory>
#include <string>

#include "KvlTextObject.h"

namespace tarn {

class KvlTextUtil {
 public:
  KvlTextUtil() = delete;

  // A new text object for a code-page number (the system's own 0..49, not an
  // IBM or Windows page number); null for a number that selects no page.
  static std::unique_ptr<KvlTextObject> textObjectWithCodePage(int64_t codePage);

  // The page's bytes for text at the paragraph embedding level (0 left to
  // right, 1 right to left, 2 from the text); absent when the number selects
  // no page.
  static KvlEncodedText encodeWithText(const std::u16string& text, int64_t codePage,
                                       uint8_t embeddingLevel);
};

}  // namespace tarn
