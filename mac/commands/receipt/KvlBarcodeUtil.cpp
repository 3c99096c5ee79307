// Barcode data rules (ICU regular expressions, compiled once) and the Code 128
// code-set conversion.
#include "KvlBarcodeUtil.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

namespace tarn {

namespace {

// Checks barcode data against one pattern per symbology and rewrites Code 128 data so that it
// carries its own code-set switches. A symbology number becomes a rule index by subtracting
// kFirstSymbology; the patterns are compiled together on first use and then shared. Both
// conversions end in the same loop, the string form putting a stricter check in front. Validation
// and conversion do not call each other, so a caller that needs both has to ask for both.
constexpr uint8_t kFirstSymbology = 65;  // 'A', UPC-A
constexpr uint8_t kItf = 70;             // 'F'

// Indexed by symbology - 65.
constexpr std::array<const char*, 13> kRules = {
    "^[0-9]{11,12}$",              // UPC-A
    "^[0-9]{11,12}$",              // UPC-E
    "^[0-9]{12,13}$",              // JAN13
    "^[0-9]{7,8}$",                // JAN8
    "^[0-9A-Z( $%+-./)]{1,255}$",  // CODE39
    "^[0-9]{1,255}$",              // ITF
    "^[0-9A-D($+-./:)]{1,255}$",   // CODABAR
    "^[\\x{00}-\\x{7F}]{2,255}$",  // CODE93
    "^[\\x{00}-\\x{7F}]{2,255}$",  // CODE128
    "^[\\x{00}-\\x{7F}]{2,255}$",  // GS1-128
    "^[0-9]{13}$",                 // GS1 DataBar Omnidirectional
    "^[0-9]{13}$",                 // GS1 DataBar Truncated
    "^[0-9]{13}$",                 // GS1 DataBar Limited
};

const std::array<std::unique_ptr<icu::RegexPattern>, kRules.size()>& compiledRules() {
  // A function-local static is initialised once even when threads race here. A rule that fails to
  // compile stays null, and validatePosBarcodeDataAndLength then refuses that symbology.
  static const auto rules = [] {
    std::array<std::unique_ptr<icu::RegexPattern>, kRules.size()> compiled;
    for (size_t i = 0; i < kRules.size(); ++i) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      compiled[i].reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kRules[i]), parseError, status));
      if (U_FAILURE(status)) compiled[i].reset();
    }
    return compiled;
  }();
  return rules;
}

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool isSetLetter(uint8_t c) { return c == 'A' || c == 'B' || c == 'C'; }

}  // namespace

bool KvlBarcodeUtil::validatePosBarcodeDataAndLength(const std::string& data, uint8_t type) {
  if (type < kFirstSymbology || type >= kFirstSymbology + kRules.size()) return false;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(data);
  // The length test comes first: an odd ITF length fails unread.
  if (type == kItf && text.length() % 2 != 0) return false;
  // ITF, type 70, gives index 5; the range test at the top keeps the index inside the table.
  const auto& pattern = compiledRules()[type - kFirstSymbology];
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return false;
  const bool found = matcher->find(0, status);
  return U_SUCCESS(status) && found;
}

bool KvlBarcodeUtil::validateLabelBarcodeDataAndLength(const std::string&, uint8_t) { return true; }

std::optional<KvlBytes> KvlBarcodeUtil::convertCode128SubsetWithString(const std::string& data) {
  // Testing up front also covers strings of one or two bytes, which the data form would return
  // unchanged.
  for (unsigned char c : data) {
    if (c > 0x7F) return std::nullopt;
  }
  return convertCode128SubsetWithData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::optional<KvlBytes> KvlBarcodeUtil::convertCode128SubsetWithData(std::span<const uint8_t> data) {
  if (data.size() <= 2) return KvlBytes(data.begin(), data.end());
  KvlBytes out;
  uint8_t requested = 0;  // set by the caller's own switches
  uint8_t current = 0;    // the last switch written
  size_t i = 0;
  while (i < data.size()) {
    const uint8_t c = data[i];
    const bool hasNext = i + 1 < data.size();
    if (c == '{' && hasNext && isSetLetter(data[i + 1])) {
      // The switch is only remembered here. It is written once a value needs that set, so a
      // trailing switch leaves no bytes.
      requested = data[i + 1];
      i += 2;
      continue;
    }
    uint8_t target;
    uint8_t value = c;
    // A pair of digits becomes one value: after {C, the data 123 gives {C, the byte 12, then {B
    // and the character 3, since a lone digit cannot go out in set C.
    if (isDigit(c) && hasNext && isDigit(data[i + 1]) && (requested == 'C' || requested == 0)) {
      target = 'C';
      value = static_cast<uint8_t>(10 * (c - '0') + (data[i + 1] - '0'));
      i += 2;
    } else if (c >= 0x80) {
      return std::nullopt;
    } else {
      // Control characters exist only in set A and 0x60 upwards only in set B, so these two tests
      // override the caller's request.
      if (c < 0x20) {
        target = 'A';
      } else if (c >= 0x60) {
        target = 'B';
      } else if (requested == 'A' || requested == 'B') {
        target = requested;
      } else if (current == 'A' || current == 'B') {
        target = current;
      } else {
        target = 'B';
      }
      ++i;
    }
    if (target != current) {
      out.push_back('{');
      out.push_back(target);
      current = target;
    }
    out.push_back(value);
  }
  return out;
}

}  // namespace tarn
