/*
 * Edits an XStringW by copying its units into a std::u16string, changing the copy and storing it
 * back. Calls that have nothing to do return before copying where they can, and store or Replace
 * wipes the copy once it is finished with. HexToBytes builds on Replace to drop blanks from its
 * own copy of the text.
 */
#include "XStringWEdits.h"

#include <string>

#include "tarn/core/Wipe.h"

namespace tarn::config {

namespace {

std::u16string unitsOf(const XStringW& text) {
  return std::u16string(text.GetText(), static_cast<size_t>(text.GetLength()));
}

// Puts `units` (zero units included) into `text`, then wipes the working copy
// like every other buffer the string classes give back.
void store(XStringW& text, std::u16string& units) {
  XStringW result;
  // The size is passed in bytes, so three units go in as 6.
  result.Append(units.data(), static_cast<int32_t>(units.size() * sizeof(char16_t)));
  text = std::move(result);
  wipeMemory(units.data(), units.size() * sizeof(char16_t));
}

size_t lengthOf(const char16_t* s) { return s == nullptr ? 0 : std::char_traits<char16_t>::length(s); }

int nibble(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return c - u'A' + 10;  // IsHexString admitted nothing else
}

}  // namespace

void Insert(XStringW& text, int32_t index, char16_t c) {
  if (index < 0 || index > text.GetLength()) return;
  std::u16string units = unitsOf(text);
  units.insert(units.begin() + index, c);
  store(text, units);
}

void Delete(XStringW& text, int32_t index, int32_t count) {
  const int32_t length = text.GetLength();
  if (index < 0 || index >= length || count <= 0) return;
  // Comparing with what is left avoids overflow in index + count: length 5, index 3, count 10
  // removes 2.
  if (count > length - index) count = length - index;
  std::u16string units = unitsOf(text);
  units.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  store(text, units);
}

void Replace(XStringW& text, const char16_t* find, const char16_t* replacement) {
  const size_t findLength = lengthOf(find);
  const size_t replacementLength = lengthOf(replacement);
  if (findLength == 0) return;
  if (findLength == replacementLength && std::char_traits<char16_t>::compare(find, replacement, findLength) == 0)
    return;
  // text stays unchanged until store, so find and replacement may point into it.
  std::u16string units = unitsOf(text);
  const std::u16string_view needle(find, findLength);
  bool changed = false;
  // Matches never overlap: replacing "aa" by "b" in "aaa" gives "ba".
  for (size_t at = units.find(needle); at != std::u16string::npos; at = units.find(needle, at + replacementLength)) {
    units.replace(at, findLength, replacement != nullptr ? replacement : u"", replacementLength);
    changed = true;
  }
  if (changed)
    store(text, units);
  else
    wipeMemory(units.data(), units.size() * sizeof(char16_t));
}

// "5B 3E" becomes "5B3E" and yields 5B 3E 00 with a return of 2; an odd last digit is dropped, so
// "5b3" yields 5B 00 and 1.
int32_t HexToBytes(const XStringW& text, std::vector<uint8_t>& out) {
  if (!text.IsHexString()) return 0;
  XStringW digits(text);
  Replace(digits, u" ", u"");
  const int32_t count = digits.GetLength() / 2;
  std::vector<uint8_t> bytes(static_cast<size_t>(count) + 1, 0);
  const char16_t* d = digits.GetText();
  // The first digit of a pair is the high half: '5' and 'b' give 5 * 16 + 11 = 0x5B.
  for (int32_t i = 0; i < count; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(nibble(d[2 * i]) << 4 | nibble(d[2 * i + 1]));
  out = std::move(bytes);
  return count;
}

}  // namespace tarn::config
