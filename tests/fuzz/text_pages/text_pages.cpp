// Fuzz target over the class family's text path on application text: the
// code pages (table, kana, right-to-left, several-table and platform
// encodings), the visual reordering and the Arabic shaping, and the receipt
// text with its in-text escape sequences. The input is a code-page choice, an
// embedding level, a choice byte (model, platform encoding, stop unit), then
// UTF-16 units, low byte first. Checks: a page the number names always gives
// bytes (none otherwise), the same whether encoded or appended, at most the
// bytes the page can make of the text; a table page's bytes are each unit's
// first cell or 0x3F, so the text reads back through the table wherever the
// table holds it, also when it stops at a pair of units; the Unicode
// encodings read back too; reordering keeps every unit but the directional
// controls, line by line; shaping never lengthens the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ArabicReshaper.h"
#include "BidiReference.h"
#include "CatalogueModelNames.h"
#include "KvlTextUtil.h"
#include "StringEncoding.h"

using namespace tarn;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The first-match rule read plainly: the first cell that holds the unit.
std::vector<uint8_t> plainTableBytes(const KvlCodePageTable& table, std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (const char16_t unit : text) {
    const auto cell = std::find(table.begin(), table.end(), static_cast<int32_t>(unit));
    bytes.push_back(cell == table.end() ? kKvlReplacementByte : static_cast<uint8_t>(cell - table.begin()));
  }
  return bytes;
}

// Each unit alone in UTF-8, UTF-16 or UTF-32 (big-endian), a lone surrogate
// as 0x3F.
std::vector<uint8_t> unicodeBytes(std::u16string_view text, int width) {
  std::vector<uint8_t> bytes;
  for (const char16_t unit : text) {
    if (isSurrogate(unit)) {
      bytes.push_back(kKvlReplacementByte);
    } else if (width == 2) {
      bytes.insert(bytes.end(), {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)});
    } else if (width == 4) {
      bytes.insert(bytes.end(), {0, 0, static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)});
    } else if (unit < 0x80) {
      bytes.push_back(static_cast<uint8_t>(unit));
    } else if (unit < 0x800) {
      bytes.insert(bytes.end(), {static_cast<uint8_t>(0xC0 | unit >> 6), static_cast<uint8_t>(0x80 | (unit & 0x3F))});
    } else {
      bytes.insert(bytes.end(),
                   {static_cast<uint8_t>(0xE0 | unit >> 12), static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F)),
                    static_cast<uint8_t>(0x80 | (unit & 0x3F))});
    }
  }
  return bytes;
}

// Units the visual order never prints: those of the explicit embedding,
// override and isolate classes (by the kit's own class table), and the two
// marks.
bool isDirectionalControl(char16_t unit) {
  static const std::vector<bool> controls = [] {
    std::vector<bool> all(0x10000);
    for (uint32_t u = 0; u < 0x10000; ++u) {
      const uint8_t c =
          BidiReference::initWithText(std::u16string(1, static_cast<char16_t>(u)), 0).getInitialTypes()[0];
      all[u] = c == BidiClass::LRE || c == BidiClass::LRO || c == BidiClass::RLE || c == BidiClass::RLO ||
               c == BidiClass::PDF || c == BidiClass::LRI || c == BidiClass::RLI || c == BidiClass::FSI ||
               c == BidiClass::PDI || u == 0x200E || u == 0x200F;
    }
    return all;
  }();
  return controls[unit];
}

void pages(const std::u16string& text, int64_t page, uint8_t level, uint8_t choice) {
  const size_t n = text.size();
  const auto object = KvlTextUtil::textObjectWithCodePage(page);
  const KvlEncodedText encoded = KvlTextUtil::encodeWithText(text, page, level);
  check(encoded.has_value() == (object != nullptr));
  std::vector<uint8_t> out{0xAB};
  check(KvlTextUtil::appendEncodedText(text, page, level, out) == encoded.has_value());
  check(out[0] == 0xAB && out.size() == 1 + (encoded ? encoded->size() : 0));
  check(!encoded || std::equal(encoded->begin(), encoded->end(), out.begin() + 1));
  if (!encoded) return;
  const std::vector<uint8_t>& bytes = *encoded;

  if (const KvlTableEncoder* encoder = KvlTextUtil::tableEncoder(page)) {
    const std::optional<KvlCodePageTable> table = object->encodingTable();
    check(table.has_value());
    const std::vector<uint8_t> plain = plainTableBytes(*table, text);
    check(bytes == plain);
    for (size_t i = 0; i < n; ++i) check(bytes[i] == kKvlReplacementByte || (*table)[bytes[i]] == text[i]);
    // Stopped at a pair of units taken from the text.
    const char16_t first = n ? text[choice % n] : u'\x1b';
    const char16_t second = n ? text[(choice / 2 + 1) % n] : u'|';
    size_t stop = 0;
    while (stop < n && !(text[stop] == first && stop + 1 < n && text[stop + 1] == second)) ++stop;
    std::vector<uint8_t> part{0xCD};
    check(encoder->appendUpTo(text, first, second, part) == stop);
    check(part.size() == stop + 1 && part[0] == 0xCD && std::equal(part.begin() + 1, part.end(), plain.begin()));
    return;
  }
  switch (page) {
    case 1: check(bytes.size() >= n && bytes.size() <= 2 * n); break;  // kana: base and sound mark
    case 15:
    case 18:
    case 20:
    case 24:
    case 33: check(bytes.size() <= n); break;
    case 47:
    case 48: check(bytes.size() >= 3 && bytes.size() <= 4 * n + 3); break;  // ESC t n per switch
    case 44: check(bytes == unicodeBytes(text, 1)); break;
    case 45: check(bytes == unicodeBytes(text, 2)); break;
    case 46: check(bytes == unicodeBytes(text, 4)); break;
    default: check(bytes.size() <= 4 * n); break;  // the other platform encodings
  }
}

void reordering(const std::u16string& text, uint8_t level) {
  const std::u16string visual = BidiReference::getReorderedText(text, level, false);
  const std::u16string mirrored = BidiReference::getReorderedText(text, level, true);
  check(mirrored.size() == visual.size());
  // Line by line the same units, less the controls.
  size_t from = 0, visualFrom = 0;
  while (true) {
    const size_t end = std::min(text.find(u'\n', from), text.size());
    const size_t visualEnd = std::min(visual.find(u'\n', visualFrom), visual.size());
    std::u16string logical;
    for (size_t i = from; i < end; ++i)
      if (!isDirectionalControl(text[i])) logical.push_back(text[i]);
    std::u16string line = visual.substr(visualFrom, visualEnd - visualFrom);
    std::sort(logical.begin(), logical.end());
    std::sort(line.begin(), line.end());
    check(line == logical);
    check((end == text.size()) == (visualEnd == visual.size()));
    if (end == text.size()) break;
    check(mirrored[visualEnd] == u'\n');
    from = end + 1;
    visualFrom = visualEnd + 1;
  }

  // One paragraph's levels and visual order, up to its first separator.
  const BidiReference bidi = BidiReference::initWithText(text, level);
  const size_t length = bidi.getResultTypes().size();
  check(length <= text.size());
  const size_t breaks[] = {length};
  for (const uint8_t l : bidi.getLevels(breaks)) check(l <= BidiReference::kMaxDepth + 1);
  std::vector<size_t> order = bidi.getReordering(breaks);
  check(order.size() == length);
  std::sort(order.begin(), order.end());
  for (size_t i = 0; i < length; ++i) check(order[i] == i);
}

void shaping(const std::u16string& text) {
  static const ArabicReshaper reshaper;
  check(reshaper.reshapeWithText(text).size() <= text.size());
  check(reshaper.replaceNotSupportCharacterWithText(text).size() == text.size());
}

void receiptText(const std::u16string& text, int64_t page, uint8_t level, uint8_t choice) {
  static const std::string models[] = {model_names::rowName("R05"), model_names::rowName("R54"),
                                       model_names::rowName("R45"), "NO_SUCH_MODEL"};
  static constexpr uint64_t encodings[] = {platform::kEncodingUTF8,  platform::kEncodingShiftJIS,
                                           platform::kEncodingEUCKR, platform::kEncodingGB18030,
                                           platform::kEncodingBig5,  0};
  const std::string& model = models[choice % 4];
  (void)KvlTextUtil::parseEscapeSequenceString(text, page, model, level);
  (void)KvlTextUtil::parseEscapeSequenceStringEncoding(text, encodings[(choice / 4) % 6], model, level);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // 0..51 (34, 39, 50 and 51 name no page) and -1.
  const int64_t page = data[0] % 53 == 52 ? -1 : data[0] % 53;
  const uint8_t level = data[1];
  const uint8_t choice = data[2];
  std::u16string text;
  for (size_t i = 3; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));

  pages(text, page, level, choice);
  reordering(text, level);
  shaping(text);
  receiptText(text, page, level, choice);
  return 0;
}
