// Receipt builder: printed text, character attributes and code pages.
#include <array>
#include <limits>
#include <new>

#include "EscapeSequences.h"
#include "KvlCommandPOS.h"
#include "KvlTextUtil.h"

namespace tarn {

namespace {

// Selection byte after ESC t for code-page numbers 0..46; -1 refuses.
constexpr std::array<int16_t, 47> kSelectionBytes = {0,  1,  2,  18, 3,  4,  5,  16, -1, 37, 29, 47, 24, 25, 36, 21,
                                                     17, 28, 33, 38, 22, 30, 26, 19, 40, 41, 42, 23, 31, 34, 35, 39,
                                                     -1, 27, 48, 49, 50, 51, 52, -1, 0,  0,  0,  0,  0,  0,  0};

// Pairs a code-page name with the number that indexes kSelectionBytes, not with the byte sent to
// the printer: "PC852" gives 3, and the byte sent for 3 is 18.
struct CodePageName {
  const char* name;
  int64_t number;
};

// Several names may share one number, as "PC852" and "PC852e" both give 3, so a number cannot be
// turned back into a single name.
constexpr CodePageName kCodePageNames[] = {
    {"PC437", 0},
    {"KATAKANA", 1},
    {"PC850", 2},
    {"PC860", 4},
    {"PC863", 5},
    {"PC865", 6},
    {"WPC1252", 7},
    {"PC866", 16},
    {"PC852", 3},
    {"PC858", 23},
    {"PC862", 15},
    {"PC864", 20},
    {"THAI42", 27},
    {"WPC1253", 12},
    {"WPC1254", 13},
    {"WPC1257", 22},
    {"FARSI", 33},
    {"WPC1251", 17},
    {"PC737", 10},
    {"PC775", 21},
    {"THAI14", 28},
    {"HEBREW OLD", 32},
    {"WPC1255", 18},
    {"THAI11", 29},
    {"THAI18", 30},
    {"PC855", 14},
    {"PC857", 9},
    {"PC928", 19},
    {"THAI16", 31},
    {"WPC1256", 24},
    {"WPC1258", 25},
    {"KHMER", 26},
    {"PC852e", 3},
    {"PC864e", 20},
    {"PC865e", 8},
    {"PC866e", 16},
    {"WPC1250", 11},
    {"TCVN-3(Vietnam1", 35},
    {"TCVN-3", 35},
    {"TCVN-3(Vietnam2)", 36},
    {"TCVN-3(Capital)", 36},
    {"VISCII(Vietnamese)", 37},
    {"KS5601", 40},
    {"SHIFT-JIS", 43},
    {"CP912(ALBANIA)", 38},
    {"GB2312", 42},
    {"BIG5", 41},
    {"GB18030", 49},
};

}  // namespace

// Gives an empty result both for a number outside the table and for one whose entry is -1, such as
// 8. The range test comes before the cast to size_t, so a negative number never becomes a huge
// index.
std::optional<uint8_t> KvlCommandPOS::codePageSelectionByte(int64_t codePage) {
  if (codePage < 0 || codePage >= static_cast<int64_t>(kSelectionBytes.size())) {
    return std::nullopt;
  }
  const int16_t byte = kSelectionBytes[static_cast<size_t>(codePage)];
  if (byte < 0) return std::nullopt;
  return static_cast<uint8_t>(byte);
}

// Names must match exactly, case included. An unknown name gives 0, the same answer as "PC437", so
// the caller cannot tell the two apart.
int64_t KvlCommandPOS::convertCodePageNameToKvlCodePage(const std::string& name) {
  for (const CodePageName& entry : kCodePageNames) {
    if (name == entry.name) return entry.number;
  }
  return 0;
}

// Encodes with the page that addSetCodePage last accepted, so the page has to be set before the
// text that relies on it.
bool KvlCommandPOS::addPrintText(const std::u16string& text) { return addPrintText(text, codePage_); }

bool KvlCommandPOS::addPrintText(const std::u16string& text, int64_t codePage) {
  if (logsCalls()) {
    logCall("addPrintText:codePage:",
            "text length " + std::to_string(text.size()) + ", codePage " + std::to_string(codePage));
  }
  // The largest uint64_t fills the encoding argument here, since the caller chose a code page and
  // no encoding.
  return addPrintedText(text, codePage, std::numeric_limits<uint64_t>::max());
}

bool KvlCommandPOS::addPrintTextEncoding(const std::u16string& text, uint64_t encoding) {
  if (logsCalls()) {
    logCall("addPrintText:encoding:",
            "text length " + std::to_string(text.size()) + ", encoding " + std::to_string(encoding));
  }
  // The reverse of addPrintText: kSystemEncodingCodePage takes the code page's place and the
  // caller's encoding is passed on. The page held in codePage_ plays no part.
  return addPrintedText(text, KvlTextUtil::kSystemEncodingCodePage, encoding);
}

// Both kinds of text call end here. The text and what appendSecurityCode adds go in together or
// not at all: either failure cuts mData back to the length it had on entry, leaving earlier
// commands untouched.
bool KvlCommandPOS::addPrintedText(const std::u16string& text, int64_t codePage, uint64_t encoding) {
  const size_t before = mData.size();
  try {
    escape_sequences::appendText(mData, text, codePage, encoding, device_, embeddingLevel_);
  } catch (const std::bad_alloc&) {
    // An allocation can fail with part of the text already appended. Shrinking needs no new
    // memory, so this step works even then.
    mData.resize(before);
    return setResult(false, "text encode fail.");
  }
  if (!appendSecurityCode()) {
    mData.resize(before);
    return setResult(false, "cmd Allocation fail");
  }
  return setResult(true, std::nullopt);
}

// Takes the plain numbers 0 to 2, not digit characters as addSetFontUnderLine does.
bool KvlCommandPOS::addSetAlignment(uint8_t alignment) {
  if (logsCalls()) logCall("addSetAlignment:", std::to_string(alignment));
  if (alignment > 2) return setResult(false, "Invalid alignment value.");
  appendData(std::to_array<uint8_t>({0x1B, 0x61, alignment}));
  return setResult(true, std::nullopt);
}

// The font is given as the character 'A', 'B' or 'C', and the bytes sent for it depend on whether
// the printer is an impact model.
bool KvlCommandPOS::addSetFontType(uint8_t fontType) {
  if (logsCalls()) logCall("addSetFontType:", std::to_string(fontType));
  if (fontType < 'A' || fontType > 'C') return setResult(false, "Invalid fontType value.");
  if (isImpact()) {
    // Impact models take a digit character: 'A' is 0x41, less 0x11 gives 0x30, which is '0'; 'C'
    // gives '2'.
    appendData(std::to_array<uint8_t>({0x1B, 0x4D, static_cast<uint8_t>(fontType - 0x11)}));
  } else {
    appendData(std::to_array<uint8_t>({0x08, 0x4D, 0x00, fontType}));
  }
  return setResult(true, std::nullopt);
}

// Expects the characters '0' to '2' (0x30 to 0x32) and sends them unchanged, so the number 1 is
// refused.
bool KvlCommandPOS::addSetFontUnderLine(uint8_t underLine) {
  if (logsCalls()) logCall("addSetFontUnderLine:", std::to_string(underLine));
  if (underLine < '0' || underLine > '2') return setResult(false, "Not valid underLineType");
  appendData(std::to_array<uint8_t>({0x1B, 0x2D, underLine}));
  return setResult(true, std::nullopt);
}

// Refused only when the model is known to be an impact printer; for an unknown model the command
// is still added.
bool KvlCommandPOS::addSetFontColorReverse(bool reverse) {
  if (logsCalls()) logCall("addSetFontColorReverse:", std::to_string(reverse));
  if (isKnown() && isImpact()) return setResult(false, "Not support color reverse.");
  appendData(std::to_array<uint8_t>({0x1D, 0x42, static_cast<uint8_t>(reverse ? 1 : 0)}));
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetFontEmphasized(bool emphasized) {
  if (logsCalls()) logCall("addSetFontEmphasized:", std::to_string(emphasized));
  appendData(std::to_array<uint8_t>({0x1B, 0x45, static_cast<uint8_t>(emphasized ? 1 : 0)}));
  return setResult(true, std::nullopt);
}

// Both multipliers run from 1 to 8 and are checked before the byte is built, so a bad one adds
// nothing to the data.
bool KvlCommandPOS::addSetFontSizeWithWidth(int64_t width, int64_t height) {
  if (logsCalls()) {
    logCall("addSetFontSizeWithWidth:height:", std::to_string(width) + ", " + std::to_string(height));
  }
  if (isKnown() && isImpact()) return setResult(false, "Not support addSetFontSizeWithWidth.");
  if (width < 1 || width > 8) return setResult(false, "width range is from 1 to 8");
  if (height < 1 || height > 8) return setResult(false, "height range is from 1 to 8");
  // Width goes in the high four bits and height in the low four, each less one: width 2 and height
  // 3 give 16 + 2 = 0x12.
  appendData(std::to_array<uint8_t>({0x1D, 0x21, static_cast<uint8_t>((width - 1) * 16 + (height - 1))}));
  return setResult(true, std::nullopt);
}

// Sends the same choice through two commands, FS ! and ESC !, which use different bits: width is 4
// in the first and 32 in the second, height 8 and 16. Both flags together give 12 and 48; both
// false send two zeros, which turn the doubling off.
bool KvlCommandPOS::addSetFontSizeDoubleMode(bool doubleWidth, bool doubleHeight) {
  if (logsCalls()) {
    logCall("addSetFontSizeDoubleMode:height:", std::to_string(doubleWidth) + ", " + std::to_string(doubleHeight));
  }
  const uint8_t a = static_cast<uint8_t>((doubleWidth ? 4 : 0) + (doubleHeight ? 8 : 0));
  const uint8_t b = static_cast<uint8_t>((doubleWidth ? 32 : 0) + (doubleHeight ? 16 : 0));
  appendData(std::to_array<uint8_t>({0x1C, 0x21, a, 0x1B, 0x21, b}));
  return setResult(true, std::nullopt);
}

// The opposite test to addSetFontColorReverse: a model known not to be impact is refused, an
// unknown one passes. Black is sent as 0 and the other colour as 1.
bool KvlCommandPOS::addSetFontUseBlackColor(bool black) {
  if (logsCalls()) logCall("addSetFontUseBlackColor:", std::to_string(black));
  if (isKnown() && !isImpact()) return setResult(false, "Not support color change.");
  appendData(std::to_array<uint8_t>({0x1B, 0x72, static_cast<uint8_t>(black ? 0 : 1)}));
  return setResult(true, std::nullopt);
}

// Takes the internal number and sends the byte the table holds for it: 16 goes out as 1B 74 11,
// since its entry is 17.
bool KvlCommandPOS::addSetCodePage(int64_t codePage) {
  if (logsCalls()) logCall("addSetCodePage:", std::to_string(codePage));
  const std::optional<uint8_t> byte = codePageSelectionByte(codePage);
  if (!byte) return setResult(false, "Not support codepage.");
  appendData(std::to_array<uint8_t>({0x1B, 0x74, *byte}));
  // Stored only once the page is accepted, so after a refusal later text is still encoded for the
  // page chosen before.
  codePage_ = codePage;
  return setResult(true, std::nullopt);
}

// The number is sent as it is, with no table between, and characterSet_ changes only when it lies
// in 0 to 15.
bool KvlCommandPOS::addSetInternationalCharacterSet(int64_t characterSet) {
  if (logsCalls()) logCall("addSetInternationalCharacterSet:", std::to_string(characterSet));
  if (characterSet < 0 || characterSet > 15) return setResult(false, "Not support characterSet");
  appendData(std::to_array<uint8_t>({0x1B, 0x52, static_cast<uint8_t>(characterSet)}));
  characterSet_ = characterSet;
  return setResult(true, std::nullopt);
}

}  // namespace tarn
