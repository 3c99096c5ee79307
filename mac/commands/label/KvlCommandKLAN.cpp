// Label builder: construction, the line helpers and the two text commands.
#include "KvlCommandKLAN.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "KvlTextUtil.h"
#include "internal/LabelText.h"

namespace tarn {

namespace {

using label::format;
using label::yn;

// Double-byte device fonts and their code pages (KS5601, Shift JIS, GB2312, Big5).
std::optional<int64_t> deviceFontCodePage(char font) {
  // The result does two jobs for addDeviceFontWithText: it names the code page to encode with, and
  // its mere presence marks a font whose right-to-left text the builder reverses itself. Font 'j'
  // gives 43, while font '3' gives no value and leaves the caller with codePage_.
  switch (font) {
    case 'a':
    case 'b':
    case 'c':
    case 'd':
    case 'e':
    case 'f': return 40;
    case 'j': return 43;
    case 'm': return 42;
    case 'n': return 41;
    default: return std::nullopt;
  }
}

// Same contract as deviceFontCodePage, but for the upper-case vector font letters. The fonts U, a
// and b, which addVectorFontWithTextData also accepts, have no page here and so use codePage_.
std::optional<int64_t> vectorFontCodePage(char font) {
  switch (font) {
    case 'B': return 41;
    case 'G': return 42;
    case 'J': return 43;
    case 'K': return 40;
    default: return std::nullopt;
  }
}

// The text with its grapheme clusters in reverse order, each cluster kept as
// it is (a base with its combining marks, a surrogate pair).
std::u16string reverseClusters(const std::u16string& text) {
  // A break iterator keeps its text and position inside itself, so threads cannot share one;
  // keeping one per thread also avoids creating it again for each call. If creation fails the
  // pointer stays null, and the next call tries again.
  thread_local std::unique_ptr<icu::BreakIterator> iterator;
  if (!iterator) {
    UErrorCode status = U_ZERO_ERROR;
    iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) iterator.reset();
  }
  std::vector<size_t> bounds;
  if (iterator) {
    // This form of UnicodeString refers to the caller's buffer without copying it, and false says
    // that no terminator is promised. The buffer must stay alive while the iterator walks. Because
    // setText runs on each call before first(), nothing left from an earlier call is read.
    const icu::UnicodeString alias(false, text.data(), static_cast<int32_t>(text.size()));
    iterator->setText(alias);
    for (int32_t p = iterator->first(); p != icu::BreakIterator::DONE; p = iterator->next()) {
      bounds.push_back(static_cast<size_t>(p));
    }
  }
  // Without an iterator, or when the boundaries do not reach the end of the text, the text goes
  // back unchanged rather than cut short. Empty text has the single boundary 0, passes this test
  // and gives an empty result.
  if (bounds.empty() || bounds.back() != text.size()) return text;
  std::u16string out;
  out.reserve(text.size());
  // Walks the boundary pairs from the back. For 'e', a combining accent and 'x' the boundaries are
  // 0, 2, 3: first units 2 to 3 are copied, then units 0 to 2, so the accent still follows its
  // 'e'.
  for (size_t i = bounds.size() - 1; i > 0; --i) {
    out.append(text, bounds[i - 1], bounds[i] - bounds[i - 1]);
  }
  return out;
}

constexpr char kTextEncodingFail[] = "text encoding fail.";
constexpr char kInvalidRotation[] = "Invalid rotation value.";
constexpr char kInvalidAlignment[] = "Invalid textAlignment value.";
constexpr char kTextBreaksLine[] = "text must not hold CR or LF.";

}  // namespace

KvlCommandKLAN::KvlCommandKLAN(const std::string& modelName) : device_(modelName) {}

// The page is stored unchecked and nothing is appended. It becomes the encoding for text whose
// font has no page of its own.
KvlCommandKLAN::KvlCommandKLAN(const std::string& modelName, int64_t codePage) : device_(modelName) {
  codePage_ = codePage;
}

// device_ is replaced before the outcome is known, so after a false return the earlier model's
// capabilities are gone as well.
bool KvlCommandKLAN::setDeviceInformationWithModelName(const std::string& modelName) {
  logCall("setDeviceInformationWithModelName:", modelName);
  device_ = LabelPrinterDeviceObject(modelName);
  return device_.modelName().has_value();
}

// Adds no line end itself, so the string has to bring its own.
void KvlCommandKLAN::appendLine(const std::string& line) { appendData(label::bytesOf(line)); }

// With gated set, a refusal by rfidRefused() returns before anything is appended, and this
// function records no result of its own on that path.
bool KvlCommandKLAN::addFixedLine(const char* function, const char* line, bool gated) {
  logCall(function, "");
  if (gated && rfidRefused()) return false;
  appendLine(line);
  return setResult(true, std::nullopt);
}

// The head must already end with the opening quote; this adds the field, the closing quote, CR and
// LF, which are the 3 extra bytes. A 10-byte head and a 2-byte field make 15 bytes, with the quote
// at index 12. The field is copied as it is, so callers test it for line breaks beforehand.
void KvlCommandKLAN::appendQuoted(const std::string& head, std::span<const uint8_t> field) {
  KvlBytes line(head.size() + field.size() + 3);
  std::copy(head.begin(), head.end(), line.begin());
  std::copy(field.begin(), field.end(), line.begin() + static_cast<std::ptrdiff_t>(head.size()));
  const size_t end = head.size() + field.size();
  line[end] = '\'';
  line[end + 1] = '\r';
  line[end + 2] = '\n';
  appendData(line);
}

// The strict entry: it accepts a fixed set of font letters and then hands over. Font 'g' is
// refused here, while addDeviceFontWithText takes it, because the later steps test the font for
// line breaks and nothing more.
bool KvlCommandKLAN::addDeviceFontWithTextFontType(const std::u16string& text, int64_t posX, int64_t posY,
                                                   char fontType, int64_t widthMulti, int64_t heightMulti,
                                                   int64_t rightSideCharacterSpacing, bool bold, bool reverse,
                                                   uint8_t rotation, char textAlignment) {
  logCall("addDeviceFontWithText:fontType:",
          "text length " + std::to_string(text.size()) + format(", font %c", fontType));
  const bool known = (fontType >= '0' && fontType <= '9') || (fontType >= 'a' && fontType <= 'f') || fontType == 'j' ||
                     fontType == 'm' || fontType == 'n';
  if (!known) return setResult(false, "Invalid fontType value.");
  return addDeviceFontWithText(text, posX, posY, fontType, widthMulti, heightMulti, rightSideCharacterSpacing, bold,
                               reverse, rotation, textAlignment);
}

// Turns the text into bytes and leaves the range checks to addDeviceFontWithTextData. A text that
// cannot be encoded is therefore reported before, say, a bad rotation.
bool KvlCommandKLAN::addDeviceFontWithText(const std::u16string& text, int64_t posX, int64_t posY, char font,
                                           int64_t widthMulti, int64_t heightMulti, int64_t rightSideCharacterSpacing,
                                           bool bold, bool reverse, uint8_t rotation, char textAlignment) {
  logCall("addDeviceFontWithText:font:",
          "text length " + std::to_string(text.size()) +
              format(", %ld, %ld, %c, %ld, %ld, %ld, %s, %s, %d, %c", posX, posY, font, widthMulti, heightMulti,
                     rightSideCharacterSpacing, yn(bold), yn(reverse), rotation, textAlignment));
  const std::optional<int64_t> fontPage = deviceFontCodePage(font);
  std::u16string printed = text;
  char alignment = textAlignment;
  // For a font with its own page the builder reverses the text and sends 'F', so the printer does
  // not turn it round again. This has to happen before encoding, since a character may then take
  // two bytes that must keep their order. For other fonts 'R' goes out with the text in its given
  // order.
  if (textAlignment == 'R' && fontPage) {
    printed = reverseClusters(text);
    alignment = 'F';
  }
  // The font's page wins over the builder's setting: font 'm' is encoded with 42 whatever
  // codePage_ holds.
  KvlEncodedText bytes = KvlTextUtil::encodeWithText(printed, fontPage.value_or(codePage_), embeddingLevel_);
  if (!bytes) return setResult(false, kTextEncodingFail);
  return addDeviceFontWithTextData(bytes, posX, posY, font, widthMulti, heightMulti, rightSideCharacterSpacing, bold,
                                   reverse, rotation, alignment);
}

// Takes bytes that are already encoded and in printing order; an 'R' given here is sent on without
// any reversal. The tests come before the one append, so a refused call leaves the command data as
// it was.
bool KvlCommandKLAN::addDeviceFontWithTextData(const std::optional<KvlBytes>& data, int64_t posX, int64_t posY,
                                               char font, int64_t widthMulti, int64_t heightMulti,
                                               int64_t rightSideCharacterSpacing, bool bold, bool reverse,
                                               uint8_t rotation, char textAlignment) {
  logCall("addDeviceFontWithTextData:",
          "data length " + std::to_string(data ? data->size() : 0) +
              format(", %ld, %ld, %c, %ld, %ld, %ld, %s, %s, %d, %c", posX, posY, font, widthMulti, heightMulti,
                     rightSideCharacterSpacing, yn(bold), yn(reverse), rotation, textAlignment));
  if (!data) return setResult(false, kTextEncodingFail);
  if (rotation > 3) return setResult(false, kInvalidRotation);
  if (textAlignment != 'F' && textAlignment != 'L' && textAlignment != 'R') {
    return setResult(false, kInvalidAlignment);
  }
  if (widthMulti < 1 || widthMulti > 9) return setResult(false, "widthMulti value range is from 1 to 9");
  if (heightMulti < 1 || heightMulti > 9) {
    return setResult(false, "heightMulti value range is from 1 to 9");
  }
  // A CR or LF inside the text would end the line early, and the printer would take the rest for a
  // new line.
  if (label::breaksLine(std::span<const uint8_t>(*data))) return setResult(false, kTextBreaksLine);
  // The font goes into the line as a bare character, so it gets the same test. The view has an
  // explicit length of 1 because a lone char has no terminator.
  if (label::breaksLine(std::string_view(&font, 1))) return setResult(false, "Invalid fontType value.");
  // Reverse is written before bold, the other way round from the parameters. Text AB at 10,20 in
  // font 3, both multipliers 1, spacing 0, rotation 0, bold, aligned L gives
  // T10,20,3,1,1,0,0,N,B,L,'AB'.
  appendQuoted(format("T%ld,%ld,%c,%ld,%ld,%ld,%d,%c,%c,%c,'", posX, posY, font, widthMulti, heightMulti,
                      rightSideCharacterSpacing, rotation, reverse ? 'R' : 'N', bold ? 'B' : 'N', textAlignment),
               *data);
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addVectorFontWithText(const std::u16string& text, int64_t posX, int64_t posY, char fontType,
                                           int64_t fontWidth, int64_t fontHeight, int64_t rightSideCharacterSpacing,
                                           bool bold, bool reverse, bool italic, bool textWriteDirectionRightToLeft,
                                           uint8_t rotation, char textAlignment) {
  logCall("addVectorFontWithText:",
          "text length " + std::to_string(text.size()) +
              format(", %ld, %ld, %c, %ld, %ld, %ld, %s, %s, %s, %s, %d, %c", posX, posY, fontType, fontWidth,
                     fontHeight, rightSideCharacterSpacing, yn(bold), yn(reverse), yn(italic),
                     yn(textWriteDirectionRightToLeft), rotation, textAlignment));
  const std::optional<int64_t> fontPage = vectorFontCodePage(fontType);
  std::u16string printed = text;
  bool rightToLeft = textWriteDirectionRightToLeft;
  // Once the clusters are reversed here the flag must be cleared, or the line would ask the
  // printer for right-to-left writing on top and undo the effect. Unlike the device-font path, the
  // alignment stays untouched.
  if (rightToLeft && fontPage) {
    printed = reverseClusters(text);
    rightToLeft = false;
  }
  KvlEncodedText bytes = KvlTextUtil::encodeWithText(printed, fontPage.value_or(codePage_), embeddingLevel_);
  if (!bytes) return setResult(false, "text encoding fail");
  return addVectorFontWithTextData(bytes, posX, posY, fontType, fontWidth, fontHeight, rightSideCharacterSpacing, bold,
                                   reverse, italic, rightToLeft, rotation, textAlignment);
}

bool KvlCommandKLAN::addVectorFontWithTextData(const std::optional<KvlBytes>& data, int64_t posX, int64_t posY,
                                               char fontType, int64_t fontWidth, int64_t fontHeight,
                                               int64_t rightSideCharacterSpacing, bool bold, bool reverse, bool italic,
                                               bool textWriteDirectionRightToLeft, uint8_t rotation,
                                               char textAlignment) {
  logCall("addVectorFontWithTextData:",
          "data length " + std::to_string(data ? data->size() : 0) +
              format(", %ld, %ld, %c, %ld, %ld, %ld, %s, %s, %s, %s, %d, %c", posX, posY, fontType, fontWidth,
                     fontHeight, rightSideCharacterSpacing, yn(bold), yn(reverse), yn(italic),
                     yn(textWriteDirectionRightToLeft), rotation, textAlignment));
  if (!data) return setResult(false, kTextEncodingFail);
  constexpr std::string_view kFonts = "BGJKUab";
  // Because the font must be one of these seven letters, no separate line-break test is needed for
  // it, as there is in addDeviceFontWithTextData.
  if (kFonts.find(fontType) == std::string_view::npos) {
    return setResult(false, "Invalid fontType value.");
  }
  if (rotation > 3) return setResult(false, kInvalidRotation);
  // Vector text takes 'C' where device-font text takes 'F'; the two sets are not interchangeable.
  if (textAlignment != 'C' && textAlignment != 'L' && textAlignment != 'R') {
    return setResult(false, kInvalidAlignment);
  }
  if (label::breaksLine(std::span<const uint8_t>(*data))) return setResult(false, kTextBreaksLine);
  // Here bold comes before reverse, unlike in the T line, and the direction flag comes last.
  // Width, height and spacing go out as given. Font K at 30,40, size 25 by 30, spacing 0, no
  // styles, rotation 0, aligned L, starts V30,40,K,25,30,0,N,N,N,0,L,0,'.
  appendQuoted(format("V%ld,%ld,%c,%ld,%ld,%ld,%c,%c,%c,%d,%c,%d,'", posX, posY, fontType, fontWidth, fontHeight,
                      rightSideCharacterSpacing, bold ? 'B' : 'N', reverse ? 'R' : 'N', italic ? 'I' : 'N', rotation,
                      textAlignment, textWriteDirectionRightToLeft ? 1 : 0),
               *data);
  return setResult(true, std::nullopt);
}

}  // namespace tarn
