/*
 * Byte-level helpers for command text: trimming, reversing, splitting and appending. They work on
 * single bytes, so a multi-byte character is not kept together.
 */
#include "tarn/codepages/TextLine.h"

#include <cstring>
#include <vector>

#include "tarn/core/Wipe.h"

namespace {

bool isBlank(unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

void assignBytes(XStringA& text, const char* bytes, size_t n) {
  // Built apart from text because bytes may point into text's own buffer, as it does when
  // trimLeadingBlanks calls.
  XStringA result;
  result.Append(bytes, static_cast<int32_t>(n));
  text = std::move(result);
}

}  // namespace

XStringA& trimLeadingBlanks(XStringA& text) {
  const char* p = text.GetText();
  const int32_t n = text.GetLength();
  int32_t skip = 0;
  while (skip < n && isBlank(static_cast<unsigned char>(p[skip]))) ++skip;
  if (skip > 0) assignBytes(text, p + skip, n - skip);
  return text;
}

XStringA& reverseText(XStringA& text) {
  const int32_t n = text.GetLength();
  if (n < 2) return text;
  std::vector<char> bytes(text.GetText(), text.GetText() + n);
  // Stops before the middle: n = 5 swaps 0 with 4 and 1 with 3, leaving 2 alone.
  for (int32_t i = 0; 2 * i + 1 < n; ++i) std::swap(bytes[i], bytes[n - 1 - i]);
  assignBytes(text, bytes.data(), bytes.size());
  // Clears the scratch copy before the vector frees it, so the text does not linger in released
  // memory.
  wipeMemory(bytes.data(), bytes.size());
  return text;
}

// "a;b;" split at ";" gives "a", "b" and an empty last piece, or "a;", "b;" and the empty piece
// when separators are kept. Empty text gives an empty list.
std::unique_ptr<XStringAList> splitText(const XStringA& text, const XStringA& separators, bool keepSeparators) {
  auto list = std::make_unique<XStringAList>();
  const char* p = text.GetText();
  const int32_t n = text.GetLength();
  if (n == 0) return list;
  const char* seps = separators.GetText();
  const size_t sepCount = static_cast<size_t>(separators.GetLength());
  int32_t start = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (sepCount == 0 || !std::memchr(seps, p[i], sepCount)) continue;
    XStringA piece;
    piece.Append(p + start, i - start + (keepSeparators ? 1 : 0));
    list->Add(piece);
    start = i + 1;
  }
  XStringA last;
  last.Append(p + start, n - start);
  list->Add(last);
  return list;
}

void appendChar(XStringA& text, char c) { text.Append(&c, 1); }

uint32_t appendNewline(CKVLQueue& queue) {
  const uint8_t lf = 0x0A;
  return queue.Append(&lf, 1);
}
