#pragma once
// The code-page factory and the one text-encoding entry of every builder.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KvlTextObject.h"

#pragma GCC visibility push(default)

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
  static KvlEncodedText encodeWithText(const std::u16string& text, int64_t codePage, uint8_t embeddingLevel);

  // encodeWithText appended to out; false, out as it was, when the number
  // selects no page.
  static bool appendEncodedText(std::u16string_view text, int64_t codePage, uint8_t embeddingLevel,
                                std::vector<uint8_t>& out);
  // The table encoder of a page that encodes unit by unit (it lives as long
  // as the process); null for any other page or number.
  static const KvlTableEncoder* tableEncoder(int64_t codePage);

  // Code-page number that sends text through a platform string encoding.
  static constexpr int64_t kSystemEncodingCodePage = 50;

  // Receipt printer bytes for text: in-text escape sequences (ESC "|" ...)
  // become font, size, alignment, colour, feed and cut commands for the
  // model; the text between them is encoded in codePage, or with the platform
  // encoding when codePage is 50. Never fails; unknown sequences lose only
  // their ESC "|".
  static std::vector<uint8_t> parseEscapeSequenceString(const std::u16string& text, int64_t codePage, uint64_t encoding,
                                                        const std::string& modelName, uint8_t embeddingLevel);
  // With an encoding that converts nothing.
  static std::vector<uint8_t> parseEscapeSequenceString(const std::u16string& text, int64_t codePage,
                                                        const std::string& modelName, uint8_t embeddingLevel);
  // With code page 50.
  static std::vector<uint8_t> parseEscapeSequenceStringEncoding(const std::u16string& text, uint64_t encoding,
                                                                const std::string& modelName, uint8_t embeddingLevel);
};

}  // namespace tarn

#pragma GCC visibility pop
