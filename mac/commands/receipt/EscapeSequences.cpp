// In-text escape sequences of printed receipt text (ESC "|" ...), turned into
// receipt builder commands; the text between them is encoded in the page.
#include "EscapeSequences.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FontAttributes.h"
#include "KvlCommandPOS.h"
#include "KvlDeviceInformation.h"
#include "KvlTextUtil.h"
#include "StringEncoding.h"

namespace tarn::escape_sequences {

namespace {

constexpr std::u16string_view kEscape = u"\x1b|";

bool isAt(std::u16string_view s, size_t i, std::u16string_view literal) {
  if (i > s.size() || s.size() - i < literal.size()) return false;
  for (size_t k = 0; k < literal.size(); ++k) {
    if (s[i + k] != literal[k]) return false;
  }
  return true;
}
bool isIn(std::u16string_view s, size_t i, char16_t low, char16_t high) {
  return i < s.size() && s[i] >= low && s[i] <= high;
}
bool isOneOf(std::u16string_view s, size_t i, std::u16string_view set) {
  return i < s.size() && set.find(s[i]) != std::u16string_view::npos;
}

// An end that a choice cannot take, or no match (plain values here: an
// optional in registers goes through memory in a way the processor stalls on).
constexpr size_t kNoEnd = std::numeric_limits<size_t>::max();

// The patterns by hand, with a backtracking matcher's choices: `ends` are
// where the part before `tail` may end, in the order a matcher tries them.
// Returns where the match ends, or kNoEnd.
size_t firstThen(std::u16string_view s, std::initializer_list<size_t> ends, std::u16string_view tail) {
  for (const size_t end : ends) {
    if (end != kNoEnd && isAt(s, end, tail)) return end + tail.size();
  }
  return kNoEnd;
}

size_t when(bool matched, size_t end) { return matched ? end : kNoEnd; }

size_t matchOne(Sequence sequence, std::u16string_view s) {
  switch (sequence) {
    case kNormal: return firstThen(s, {2}, u"N");
    case kFontByDigit: return firstThen(s, {when(isOneOf(s, 2, u"012|"), 3)}, u"fT");
    case kFontByLetter: return firstThen(s, {when(isOneOf(s, 2, u"abc|"), 3)}, u"M");
    case kAlignment: return firstThen(s, {when(isOneOf(s, 2, u"lcr"), 3)}, u"A");
    case kBold: return firstThen(s, {when(isAt(s, 2, u"!"), 3), 2}, u"bC");
    case kUnderline: return firstThen(s, {when(isIn(s, 2, u'1', u'2'), 3), 2, when(isAt(s, 2, u"!"), 3)}, u"uC");
    case kReverse: return firstThen(s, {when(isAt(s, 2, u"!"), 3), 2}, u"rvC");
    case kSize: return firstThen(s, {when(isIn(s, 2, u'1', u'4'), 3)}, u"C");
    case kScale: return firstThen(s, {when(isIn(s, 2, u'1', u'8') && isOneOf(s, 3, u"hv"), 4)}, u"C");
    case kLineFeed:
      return firstThen(s,
                       {when(isAt(s, 2, u"50"), 4), when(isIn(s, 2, u'0', u'4') && isIn(s, 3, u'0', u'9'), 4),
                        when(isIn(s, 2, u'0', u'9'), 3), 2},
                       u"lF");
    case kFeedCut:
    case kCut: {
      const bool one = isIn(s, 2, u'0', u'9');
      return firstThen(s, {when(isAt(s, 2, u"100"), 5), when(one && isIn(s, 3, u'0', u'9'), 4), when(one, 3), 2},
                       sequence == kFeedCut ? u"fP" : u"P");
    }
    case kColour: return firstThen(s, {when(isIn(s, 2, u'0', u'9'), 3), 2}, u"rC");
    case kSequenceCount: break;
  }
  return kNoEnd;
}

// The characters each sequence can have right after ESC "|".
constexpr std::u16string_view kFirstAfterEscape[kSequenceCount] = {
    u"N",    u"012|",     u"abc|",        u"lcr",         u"!b",          u"12!u",       u"!r",
    u"1234", u"12345678", u"0123456789l", u"0123456789f", u"0123456789P", u"0123456789r"};

// Per character after ESC "|" (all are ASCII), the sequences that can match.
constexpr std::array<uint16_t, 128> kCandidates = [] {
  static_assert(kSequenceCount <= 16);
  std::array<uint16_t, 128> table{};
  for (int sequence = 0; sequence < kSequenceCount; ++sequence) {
    for (char16_t c : kFirstAfterEscape[sequence]) table[c] |= static_cast<uint16_t>(1u << sequence);
  }
  return table;
}();

// Decimal digits from the third character up to the sequence's letters.
uint64_t numberBefore(std::u16string_view piece, std::u16string_view letters) {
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
bool applySequence(Sequence sequence, std::u16string_view piece, KvlCommandPOS& builder, FontAttributes& font,
                   bool impact) {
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
    case kBold: builder.addSetFontEmphasized(c != u'!'); return true;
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
    case kCut: builder.addCutPaper(0, 0); return true;
    case kColour: {
      const bool black = c != u'r' && numberBefore(piece, u"rC") == 0;
      builder.addSetFontUseBlackColor(black);
      font.setUseBlackColor(black);
      return true;
    }
    case kSequenceCount: break;
  }
  return true;
}

// Room for what follows a long text (code page, colour, recognition
// sequence), so that those bytes do not move it again.
constexpr size_t kTailRoom = 64;

void growFor(KvlBytes& out, size_t need) { out.reserve(std::max(need + kTailRoom, 2 * out.capacity())); }

inline void makeRoom(KvlBytes& out, size_t more) {
  if (const size_t need = out.size() + more; need > out.capacity()) growFor(out, need);
}

void appendBytes(KvlBytes& out, std::span<const uint8_t> bytes) {
  makeRoom(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The whole text part converted at once (a surrogate pair is one character
// here), or nothing when the encoding cannot take all of it.
void appendWithEncoding(KvlBytes& out, std::u16string_view text, uint64_t encoding) {
  std::unique_ptr<platform::StringEncoder> encoder = platform::StringEncoder::open(encoding);
  if (!encoder) return;
  KvlBytes bytes;
  if (encoder->convertText(text, bytes) != platform::UnitConversion::Converted) return;
  appendBytes(out, bytes);
}

// Next ESC "|" at or after from.
size_t findEscape(std::u16string_view text, size_t from) {
  const char16_t* p = text.data();
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i escape = _mm_set1_epi16(0x1B);
  // The ESC "|" among eight characters from k (the "|" may be the next one).
  auto inEight = [&](size_t k) {
    __m128i v;
    std::memcpy(&v, p + k, 16);
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, escape))); mask != 0;
         mask &= mask - 1) {
      const size_t at = k + static_cast<size_t>(__builtin_ctz(mask)) / 2;
      mask &= mask - 1;  // the character's second bit
      if (at + 1 < n && p[at + 1] == u'|') return at;
    }
    return std::u16string_view::npos;
  };
  // Receipts are long runs without ESC: 32 characters a step.
  for (; i + 32 <= n; i += 32) {
    __m128i v[4];
    std::memcpy(v, p + i, sizeof v);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v[0], escape), _mm_cmpeq_epi16(v[1], escape)),
                                     _mm_or_si128(_mm_cmpeq_epi16(v[2], escape), _mm_cmpeq_epi16(v[3], escape)));
    if (_mm_movemask_epi8(any) == 0) continue;
    for (size_t k = i; k < i + 32; k += 8) {
      if (const size_t at = inEight(k); at != std::u16string_view::npos) return at;
    }
  }
  for (; i + 8 <= n; i += 8) {
    if (const size_t at = inEight(i); at != std::u16string_view::npos) return at;
  }
#endif
  for (; i + 1 < n; ++i) {
    if (p[i] == u'\x1b' && p[i + 1] == u'|') return i;
  }
  return std::u16string_view::npos;
}

}  // namespace

std::optional<Match> match(std::u16string_view piece) {
  if (!piece.starts_with(kEscape) || piece.size() < 3 || piece[2] >= kCandidates.size()) return std::nullopt;
  // Only the sequences that can begin with the third character, still in order.
  for (unsigned mask = kCandidates[piece[2]]; mask != 0; mask &= mask - 1) {
    const Sequence sequence = static_cast<Sequence>(__builtin_ctz(mask));
    if (const size_t end = matchOne(sequence, piece); end != kNoEnd) return Match{sequence, end};
  }
  return std::nullopt;
}

void appendText(KvlBytes& out, const std::u16string& text, int64_t codePage, uint64_t encoding,
                const PosPrinterDeviceObject& device, uint8_t embeddingLevel) {
  if (text.empty()) return;
  const size_t start = out.size();
  // The commands of the sequences come from a builder for the caller's model,
  // made at the first one that needs it, which writes into out itself.
  struct Commands : KvlCommandPOS {
    KvlBytes& buffer() { return mData; }
  };
  // Made in place at the first sequence; not a std::optional, which clears
  // all its storage on every call, sequences or not.
  union Slot {
    Slot() {}
    ~Slot() {}
    Commands commands;
  } slot;
  Commands* builder = nullptr;
  struct Unmake {
    Commands*& made;
    ~Unmake() {
      if (made) made->~Commands();
    }
  } unmake{builder};
  auto withCommands = [&](auto&& add) {
    if (!builder) {
      builder = new (&slot.commands) Commands;
      builder->setDevice(device);
    }
    builder->buffer().swap(out);
    // Nothing here is left half done: out comes back on every path.
    struct Back {
      Commands& b;
      KvlBytes& out;
      ~Back() { b.buffer().swap(out); }
    } back{*builder, out};
    return add(static_cast<KvlCommandPOS&>(*builder));
  };
  FontAttributes font;
  const bool impact = (device.deviceType() & DeviceTypeImpact) != 0;
  const int64_t textPage = pageForText(codePage);
  const bool systemPage = codePage == KvlTextUtil::kSystemEncodingCodePage;
  const KvlTableEncoder* const tableEncoder = systemPage ? nullptr : KvlTextUtil::tableEncoder(textPage);
  const std::u16string_view all(text);

  // Every ESC "|" begins a piece; the text before the first one is a piece too.
  for (size_t from = 0; from < all.size();) {
    size_t textStart = from;
    if (all.substr(from).starts_with(kEscape)) {
      textStart = from + 2;
      // No pattern holds an ESC: a match ends before the next piece.
      if (const std::optional<Match> found = match(all.substr(from))) {
        const std::u16string_view sequence = all.substr(from, found->length);
        const bool keep =
            withCommands([&](KvlCommandPOS& b) { return applySequence(found->sequence, sequence, b, font, impact); });
        if (!keep) {
          const size_t next = findEscape(all, from + 2);
          from = next == std::u16string_view::npos ? all.size() : next;
          continue;
        }
        textStart = from + found->length;
      }
    }
    // The text part runs to the next ESC "|". Even an empty part is encoded:
    // a multi-table page selects its table for it.
    const std::u16string_view rest = all.substr(textStart);
    size_t taken = 0;
    if (systemPage) {
      taken = std::min(findEscape(rest, 0), rest.size());
      appendWithEncoding(out, rest.substr(0, taken), encoding);
    } else {
      // Room first, so that the encoder writes the text where it stays.
      makeRoom(out, rest.size());
      if (tableEncoder) {
        // A page that encodes unit by unit finds the end as it goes.
        taken = tableEncoder->appendUpTo(rest, kEscape[0], kEscape[1], out);
      } else {
        taken = std::min(findEscape(rest, 0), rest.size());
        KvlTextUtil::appendEncodedText(rest.substr(0, taken), textPage, embeddingLevel, out);
      }
    }
    from = textStart + taken;
    if (isRightToLeftTablePage(codePage)) {
      withCommands([&](KvlCommandPOS& b) { return b.addSetCodePage(codePage); });
    }
  }

  // Back to black after any output, where the model takes the command (as
  // addSetFontUseBlackColor decides it).
  const bool known = device.isSupportModel();
  if (out.size() > start && !(known && !impact)) {
    static constexpr uint8_t kBlack[] = {0x1B, 0x72, 0x00};
    appendBytes(out, kBlack);
  }
}

}  // namespace tarn::escape_sequences

namespace tarn {

std::vector<uint8_t> KvlTextUtil::parseEscapeSequenceString(const std::u16string& text, int64_t codePage,
                                                            uint64_t encoding, const std::string& modelName,
                                                            uint8_t embeddingLevel) {
  KvlBytes out;
  escape_sequences::appendText(out, text, codePage, encoding, PosPrinterDeviceObject(modelName), embeddingLevel);
  return out;
}
std::vector<uint8_t> KvlTextUtil::parseEscapeSequenceString(const std::u16string& text, int64_t codePage,
                                                            const std::string& modelName, uint8_t embeddingLevel) {
  return parseEscapeSequenceString(text, codePage, std::numeric_limits<uint64_t>::max(), modelName, embeddingLevel);
}

std::vector<uint8_t> KvlTextUtil::parseEscapeSequenceStringEncoding(const std::u16string& text, uint64_t encoding,
                                                                    const std::string& modelName,
                                                                    uint8_t embeddingLevel) {
  return parseEscapeSequenceString(text, kSystemEncodingCodePage, encoding, modelName, embeddingLevel);
}

}  // namespace tarn
