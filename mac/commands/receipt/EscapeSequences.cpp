// In-text escape sequences of printed receipt text (ESC "|" ...), turned into
// receipt builder commands; the text between them is encoded in the page.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "FontAttributes.h"
#include "KvlCommandPOS.h"
#include "KvlDeviceInformation.h"
#include "KvlTextUtil.h"
#include "StringEncoding.h"

namespace tarn {

namespace {

enum Sequence {
  kNormal,
  kFontByDigit,
  kFontByLetter,
  kAlignment,
  kBold,
  kUnderline,
  kReverse,
  kSize,
  kScale,
  kLineFeed,
  kFeedCut,
  kCut,
  kColour,
  kSequenceCount
};

// Tried in this order; the first that matches the start of a piece decides.
// A "|" inside brackets is one more admitted character.
constexpr const char16_t* kPatterns[kSequenceCount] = {
    uR"(^\x1b\x7cN)",
    uR"(^\x1b\x7c[0|1|2]fT)",
    uR"(^\x1b\x7c[a|b|c]M)",
    uR"(^\x1b\x7c(l|c|r)A)",
    uR"(^\x1b\x7c!{0,1}bC)",
    uR"(^\x1b\x7c([1-2]{0,1}|!{0,1})uC)",
    uR"(^\x1b\x7c!{0,1}rvC)",
    uR"(^\x1b\x7c[1-4]C)",
    uR"(^\x1b\x7c[1-8](h|v)C)",
    uR"(^\x1b\x7c(50|[0-4]{1}[0-9]{1}|[0-9]{1}){0,1}lF)",
    uR"(^\x1b\x7c(100|[0-9]{0,2}){0,1}fP)",
    uR"(^\x1b\x7c(100|[0-9]{0,2}){0,1}P)",
    uR"(^\x1b\x7c([0-9]){0,1}rC)",
};

// No sequence is longer than this, so only a piece's head is matched.
constexpr size_t kLongestSequence = 16;

const std::array<std::unique_ptr<icu::RegexPattern>, kSequenceCount>& compiledPatterns() {
  static const auto patterns = [] {
    std::array<std::unique_ptr<icu::RegexPattern>, kSequenceCount> compiled;
    for (size_t i = 0; i < kSequenceCount; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      compiled[i].reset(
          icu::RegexPattern::compile(icu::UnicodeString(kPatterns[i]), parseError, status));
      if (U_FAILURE(status)) compiled[i].reset();
    }
    return compiled;
  }();
  return patterns;
}

// Index of the first pattern matching the head of piece and the length it
// matched; none when no pattern matches.
std::optional<std::pair<Sequence, size_t>> matchSequence(const std::u16string& piece) {
  const size_t headLength = std::min(piece.size(), kLongestSequence);
  const icu::UnicodeString head(piece.data(), static_cast<int32_t>(headLength));
  const auto& patterns = compiledPatterns();
  for (size_t i = 0; i < kSequenceCount; ++i) {
    if (!patterns[i]) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(patterns[i]->matcher(head, status));
    if (U_FAILURE(status) || !matcher) continue;
    if (matcher->lookingAt(status) && U_SUCCESS(status)) {
      const int32_t end = matcher->end(status);
      if (U_SUCCESS(status)) return std::make_pair(static_cast<Sequence>(i), size_t(end));
    }
  }
  return std::nullopt;
}

// Decimal digits from the third character up to the sequence's letters.
uint64_t numberBefore(const std::u16string& piece, std::u16string_view letters) {
  const size_t end = piece.find(letters, 2);
  uint64_t value = 0;
  for (size_t i = 2; i < end && i < piece.size(); ++i) {
    if (piece[i] < u'0' || piece[i] > u'9') break;
    value = value * 10 + (piece[i] - u'0');
  }
  return value;
}

bool isRightToLeftTablePage(int64_t codePage) {
  return codePage == 15 || codePage == 18 || codePage == 20 || codePage == 24 || codePage == 33;
}

// The multi-table page that prints a right-to-left table page's text.
int64_t pageForText(int64_t codePage) {
  if (codePage == 20 || codePage == 24 || codePage == 33) return 47;
  if (codePage == 15 || codePage == 18) return 48;
  return codePage;
}

void setSize(KvlCommandPOS& builder, bool impact, int64_t width, int64_t height) {
  if (impact) {
    builder.addSetFontSizeDoubleMode(width >= 2, height >= 2);
  } else {
    builder.addSetFontSizeWithWidth(width, height);
  }
}

// Applies one sequence; false when the whole piece is to be dropped.
bool applySequence(Sequence sequence, const std::u16string& piece, KvlCommandPOS& builder,
                   FontAttributes& font, bool impact) {
  const char16_t c = piece.size() > 2 ? piece[2] : u'\0';
  switch (sequence) {
    case kNormal:
      builder.addSetFontUseBlackColor(true);
      builder.addSetFontSizeWithWidth(1, 1);
      builder.addSetFontEmphasized(false);
      builder.addSetFontColorReverse(false);
      builder.addSetFontType('A');
      builder.addSetFontUnderLine('0');
      builder.addSetAlignment(0);
      font.setUseBlackColor(true);
      font.setWidth(1);
      font.setHeight(1);
      font.setEmphasized(false);
      font.setFontColorReverse(false);
      font.setFontType('A');
      font.setUnderLine('0');
      font.setAlign(0);
      return true;
    case kFontByDigit:
    case kFontByLetter: {
      const int distance = c - (sequence == kFontByDigit ? u'0' : u'a');
      if (distance < 0 || distance > 2) return false;
      const uint8_t letter = static_cast<uint8_t>('A' + distance);
      builder.addSetFontType(letter);
      font.setFontType(letter);
      return true;
    }
    case kAlignment: {
      const uint8_t align = c == u'l' ? 0 : c == u'c' ? 1 : 2;
      builder.addSetAlignment(align);
      font.setAlign(align);
      return true;
    }
    case kBold:
      builder.addSetFontEmphasized(c != u'!');
      return true;
    case kUnderline: {
      const uint8_t line = c == u'!' ? '0' : c == u'2' ? '2' : '1';
      builder.addSetFontUnderLine(line);
      font.setUnderLine(line);
      return true;
    }
    case kReverse:
      builder.addSetFontColorReverse(c != u'!');
      font.setFontColorReverse(c != u'!');
      return true;
    case kSize: {
      const int64_t width = (c == u'2' || c == u'4') ? 2 : 1;
      const int64_t height = (c == u'3' || c == u'4') ? 2 : 1;
      setSize(builder, impact, width, height);
      font.setWidth(width);
      font.setHeight(height);
      return true;
    }
    case kScale: {
      const int64_t d = c - u'0';
      if (piece[3] == u'h') {
        font.setWidth(d);
      } else {
        font.setHeight(d);
      }
      setSize(builder, impact, font.width(), font.height());
      return true;
    }
    case kLineFeed:
      if (c == u'l') {
        builder.addLineFeed();
      } else {
        builder.addLineFeed(numberBefore(piece, u"lF"));
      }
      return true;
    case kFeedCut:
      if (c == u'f') {
        builder.addCutPaper(0, 0);
      } else {
        builder.addCutPaper(1, numberBefore(piece, u"fP"));
      }
      return true;
    case kCut:
      builder.addCutPaper(0, 0);
      return true;
    case kColour: {
      const bool black = c != u'r' && numberBefore(piece, u"rC") == 0;
      builder.addSetFontUseBlackColor(black);
      font.setUseBlackColor(black);
      return true;
    }
    case kSequenceCount:
      break;
  }
  return true;
}

// The whole text part converted at once (a surrogate pair is one character
// here), or nothing when the encoding cannot take all of it.
void appendWithEncoding(KvlCommandPOS& builder, std::u16string_view text, uint64_t encoding) {
  std::unique_ptr<platform::StringEncoder> encoder = platform::StringEncoder::open(encoding);
  if (!encoder) return;
  KvlBytes bytes;
  if (encoder->convertText(text, bytes) != platform::UnitConversion::Converted) return;
  builder.appendData(bytes);
}

}  // namespace

std::vector<uint8_t> KvlTextUtil::parseEscapeSequenceString(const std::u16string& text,
                                                            int64_t codePage, uint64_t encoding,
                                                            const std::string& modelName,
                                                            uint8_t embeddingLevel) {
  if (text.empty()) return {};
  FontAttributes font;
  KvlCommandPOS builder(modelName, codePage);
  const bool impact = (builder.getDevice().deviceType() & DeviceTypeImpact) != 0;
  const int64_t textPage = pageForText(codePage);
  static constexpr std::u16string_view kEscape = u"\x1b|";

  // Every ESC "|" begins a piece; the text before the first one is a piece too.
  std::vector<size_t> cuts{0};
  for (size_t p = text.find(kEscape); p != std::u16string::npos; p = text.find(kEscape, p + 2)) {
    if (p != 0) cuts.push_back(p);
  }
  cuts.push_back(text.size());

  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::u16string piece = text.substr(cuts[i], cuts[i + 1] - cuts[i]);
    if (piece.empty()) continue;

    size_t textStart = 0;
    if (const auto match = matchSequence(piece)) {
      if (!applySequence(match->first, piece, builder, font, impact)) continue;
      textStart = match->second;
    } else if (piece.compare(0, 2, kEscape) == 0) {
      textStart = 2;
    }
    const std::u16string part = piece.substr(textStart);
    if (codePage == kSystemEncodingCodePage) {
      appendWithEncoding(builder, part, encoding);
    } else if (KvlEncodedText bytes = encodeWithText(part, textPage, embeddingLevel)) {
      builder.appendData(*bytes);
    }
    if (isRightToLeftTablePage(codePage)) builder.addSetCodePage(codePage);
  }

  if (!builder.getBufferWithClear(false).empty()) builder.addSetFontUseBlackColor(true);
  return builder.getBuffer();
}

std::vector<uint8_t> KvlTextUtil::parseEscapeSequenceString(const std::u16string& text,
                                                            int64_t codePage,
                                                            const std::string& modelName,
                                                            uint8_t embeddingLevel) {
  return parseEscapeSequenceString(text, codePage, std::numeric_limits<uint64_t>::max(),
                                   modelName, embeddingLevel);
}

std::vector<uint8_t> KvlTextUtil::parseEscapeSequenceStringEncoding(const std::u16string& text,
                                                                    uint64_t encoding,
                                                                    const std::string& modelName,
                                                                    uint8_t embeddingLevel) {
  return parseEscapeSequenceString(text, kSystemEncodingCodePage, encoding, modelName,
                                   embeddingLevel);
}

}  // namespace tarn
