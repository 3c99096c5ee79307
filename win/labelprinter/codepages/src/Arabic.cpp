/*
 * Turns Arabic UTF-16 text into printer bytes in two passes. ConvertUni2Codepage maps the units
 * through the table and hands the bytes to ConvertCodepage, which cuts them at LF, gives letters
 * their positional forms word by word and then reverses right-to-left runs into drawing order.
 * Shaping has to come before reordering, because the first and last place in a word are judged in
 * reading order. The finished lines gather in the output queue.
 */
#include "tarn/codepages/Arabic.h"

#include <array>
#include <climits>
#include <cstring>

#include "UnitMap.h"
#include "tarn/codepages/TextLine.h"
#include "tarn/core/Trace.h"

using tarn::codepages::TableId;
using tarn::codepages::unitMapFor;

namespace {

constexpr char16_t kAlefHamzaBelow = 0x0625;

// Code 864 lacks U+0625: switch the printer to its Windows-1256 table (ESC t
// 40) for the one byte and back to 864 (ESC t 22). Written reversed, because
// the word reordering reverses it into place.
constexpr std::array<uint8_t, 7> kAlefHamzaBelowSwitch = {0x16, 0x74, 0x1B, 0xC5, 0x28, 0x74, 0x1B};
constexpr std::array<uint8_t, 3> kSwitchTo1256 = {0x28, 0x74, 0x1B};
constexpr std::array<uint8_t, 3> kSwitchTo864 = {0x16, 0x74, 0x1B};

// Asked only after the table lookup has failed: these units leave no byte at all, other missing
// ones become the default character.
bool isDropped(char16_t u) {
  return (u >= 0x063B && u <= 0x063F) || (u >= 0x064B && u <= 0x0650) || (u >= 0x0652 && u <= 0x065F) || u == 0x0670;
}

// Positional forms by isolated-form byte; 0 drops the letter there.
struct Forms {
  uint8_t first, middle, last;
};

// Every byte first stands for itself and the rows are laid over that, so bytes without a row,
// those of the switch sequences among them, pass shaping unchanged. The row for 0xDF turns DF DF
// DF into D9 EC C5.
constexpr std::array<Forms, 256> makeFormTable() {
  std::array<Forms, 256> t{};
  struct Row {
    uint8_t isolated;
    Forms forms;
  };
  constexpr Row rows[] = {
      {0x99, {0x99, 0x9A, 0x9A}}, {0x9D, {0x9D, 0x9E, 0x9E}}, {0xA9, {0xC8, 0xC8, 0xA9}}, {0xAA, {0xCA, 0xCA, 0xAA}},
      {0xAB, {0xCB, 0xCB, 0xAB}}, {0xAD, {0xCC, 0xCC, 0xAD}}, {0xAE, {0xCD, 0xCD, 0xAE}}, {0xAF, {0xCE, 0xCE, 0xAF}},
      {0xBA, {0xE1, 0xE1, 0xBA}}, {0xBC, {0xD3, 0xD3, 0xBC}}, {0xBD, {0xD4, 0xD4, 0xBD}}, {0xBE, {0xD5, 0xD5, 0xBE}},
      {0xC2, {0xC2, 0xA2, 0xA2}}, {0xC3, {0xC3, 0xA5, 0xA5}}, {0xC7, {0xC7, 0xA8, 0xA8}}, {0xC9, {0x00, 0xC9, 0xC9}},
      {0xDF, {0xD9, 0xEC, 0xC5}}, {0xE9, {0x00, 0xF5, 0xF5}}, {0xEB, {0xD6, 0xD6, 0xEB}}, {0xEE, {0xDA, 0xED, 0xF7}},
      {0xEF, {0xE5, 0xE5, 0xEF}}, {0xF2, {0xE6, 0xE6, 0xF2}}, {0xF3, {0xE7, 0xF4, 0xF3}}, {0xF8, {0xE2, 0xE2, 0xF8}},
      {0xF9, {0xF9, 0xFA, 0xFA}}, {0xFB, {0xE4, 0xE4, 0xFB}}, {0xFC, {0xE3, 0xE3, 0xFC}}, {0xFD, {0xEA, 0xEA, 0xF6}},
  };
  for (unsigned b = 0; b < 256; ++b) {
    const auto v = static_cast<uint8_t>(b);
    t[b] = {v, v, v};
  }
  for (const auto& r : rows) t[r.isolated] = r.forms;
  return t;
}

constexpr std::array<Forms, 256> kForms = makeFormTable();

// True for an empty line too. ConvertCodepage copies such lines as they are, while ReverseArabic
// would drop their blanks.
bool isWhiteSpaceOnly(const XStringA& line) {
  const char* p = line.GetText();
  for (int32_t i = 0; i < line.GetLength(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c != 0x20 && (c < 0x09 || c > 0x0D)) return false;
  }
  return true;
}

bool startsWith(const unsigned char* p, int32_t left, const std::array<uint8_t, 3>& seq) {
  return left >= 3 && std::memcmp(p, seq.data(), 3) == 0;
}

XStringA reversed(XStringA text) {
  reverseText(text);
  return text;
}

void appendText(XStringA& to, const XStringA& text) { to.Append(text.GetText(), text.GetLength()); }

}  // namespace

void Arabic::BuildTable() { m_charMap = &unitMapFor(TableId::Arabic); }

// Sizes the buffer for the worst case before writing: 3 units with one U+0625 get 3 + 6 = 9 bytes
// and a zero byte. Dropped units write nothing, so fewer bytes may be used.
int32_t Arabic::ConvertUni2Codepage() {
  const char16_t* text = InputText();
  const int32_t n = InputLength();
  if (!text || n <= 0) return 0;
  size_t switches = 0;
  for (int32_t i = 0; i < n; ++i) switches += text[i] == kAlefHamzaBelow;
  // Each switch takes six bytes more than a letter.
  const size_t size = static_cast<size_t>(n) + 6 * switches;
  if (size > static_cast<size_t>(INT32_MAX)) return 0;  // the count would not fit
  auto bytes = std::make_unique<uint8_t[]>(size + 1);
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    const int b = m_charMap->lookup(u);
    if (b >= 0) {
      bytes[out++] = static_cast<uint8_t>(b);
    } else if (u == kAlefHamzaBelow) {
      std::memcpy(bytes.get() + out, kAlefHamzaBelowSwitch.data(), kAlefHamzaBelowSwitch.size());
      out += kAlefHamzaBelowSwitch.size();
    } else if (isDropped(u)) {
      traceFormat("Arabic::ConvertUni2Codepage", __LINE__, u"passing char %04x", unsigned{u});
    } else {
      bytes[out++] = m_defaultChar;
      traceFormat("Arabic::ConvertUni2Codepage", __LINE__, u"mismatch char %04x", unsigned{u});
    }
  }
  SetConverted(std::move(bytes), out);
  return ConvertCodepage();
}

// One LF between two lines gives two pieces, and each piece gets an LF of its own in the queue,
// the last one included. An empty text gives no piece and no LF. The result is the length of the
// whole queue.
int32_t Arabic::ConvertCodepage() {
  const uint8_t* converted = ConvertedBytes();
  if (!converted) return 0;
  // A U+0000 in the text ends it here.
  const size_t n = strnlen(reinterpret_cast<const char*>(converted), ConvertedLength());
  XStringA text;
  text.Append(converted, static_cast<int32_t>(n));
  auto lines = splitText(text, "\n", false);
  CKVLQueue& queue = Queue();
  for (int32_t i = 0; i < lines->GetCount(); ++i) {
    XStringA line = lines->GetAt(i);
    if (!isWhiteSpaceOnly(line)) {
      if (m_shape) line = ConvertArabicLine(line);
      if (m_reorder) line = ReverseArabic(line);
    }
    queue.Append(line.GetText(), line.GetLength());
    appendNewline(queue);
  }
  return static_cast<int32_t>(queue.length);
}

// A blank stays with the word before it: "AB  CD" is cut into "AB ", " " and "CD", so no blank is
// lost. A line ending in a blank leaves an empty last piece, which is skipped.
XStringA Arabic::ConvertArabicLine(const XStringA& line) const {
  auto pieces = splitText(line, " ", true);
  XStringA result;
  for (int32_t i = 0; i < pieces->GetCount(); ++i) {
    const XStringA piece = pieces->GetAt(i);
    if (piece.IsEmpty()) continue;
    if (piece.GetLength() == 1 && piece.GetText()[0] == ' ') {
      appendChar(result, ' ');
    } else {
      appendText(result, ConvertArabicWord(piece));
    }
  }
  return result;
}

XStringA Arabic::ConvertArabicWord(const XStringA& piece) const {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.GetText());
  int32_t n = piece.GetLength();
  // The blank is taken off before places are judged, or it would count as the last letter and the
  // real one would get its middle form.
  const bool trailingBlank = n > 1 && p[n - 1] == ' ';
  if (trailingBlank) --n;
  XStringA result;
  for (int32_t i = 0; i < n; ++i) {
    const Forms& forms = kForms[p[i]];
    uint8_t out;
    if (i == 0) {
      out = forms.first;
    } else if (i == n - 1) {
      out = forms.last;
    } else {
      out = forms.middle;
    }
    if (out == 0 && p[i] != 0) {
      // Teh marbuta and alef maksura cannot start a word: left out, but they
      // still take the first position.
      traceFormat("Arabic::ConvertArabicWord", __LINE__,
                  p[i] == 0xC9 ? u"mismatch 0xC9, begin" : u"mismatch 0xE9, begin");
      continue;
    }
    appendChar(result, static_cast<char>(out));
  }
  if (trailingBlank) appendChar(result, ' ');
  return result;
}

// Digits and signs from 0x21 to 0x3F count as right-to-left, so "12" can join an Arabic run, while
// one Latin letter makes the whole word false. The switch sequences are stepped over because their
// ESC and "t" bytes would fail that test.
bool Arabic::IsRightToLeftWord(const XStringA& word) {
  const auto* p = reinterpret_cast<const unsigned char*>(word.GetText());
  const int32_t n = word.GetLength();
  if (n == 0) return false;
  for (int32_t i = 0; i < n;) {
    if (startsWith(p + i, n - i, kSwitchTo1256) || startsWith(p + i, n - i, kSwitchTo864)) {
      i += 3;
      continue;
    }
    if (p[i] < 0x80 && (p[i] < 0x21 || p[i] > 0x3F)) return false;
    ++i;
  }
  return true;
}

// An empty word would give true, but ReverseArabic asks only about words that passed
// IsRightToLeftWord, and those are not empty.
bool Arabic::IsNumberWord(const XStringA& word) {
  const auto* p = reinterpret_cast<const unsigned char*>(word.GetText());
  for (int32_t i = 0; i < word.GetLength(); ++i) {
    if (!((p[i] >= 0x30 && p[i] <= 0x39) || (p[i] >= 0xB0 && p[i] <= 0xB9))) return false;
  }
  return true;
}

// Collects words in a run and writes the run out reversed as one text, which turns both word order
// and letters. Numbers and Latin words inside it are reversed beforehand, so the second reversal
// restores them: "ab 12 cd", with ab and cd Arabic, is held as "ab 21 cd" and comes out as "dc 12
// ba ".
XStringA Arabic::ReverseArabic(const XStringA& line) const {
  auto words = splitText(line, " ", false);
  const int32_t count = words->GetCount();
  XStringA output;
  XStringA run;
  bool inRun = false;
  // Counts empty words over the whole line. They write nothing themselves, so two blanks between
  // words come out as one.
  int32_t blanks = 0;
  auto flushRun = [&](bool blankAfter) {
    appendText(output, reversed(run));
    if (blankAfter) appendChar(output, ' ');
    run = XStringA();
  };
  for (int32_t i = 0; i < count; ++i) {
    const XStringA word = words->GetAt(i);
    const bool last = i == count - 1;
    if (word.IsEmpty()) {
      // The second empty word (three blanks, or two pairs) ends the run.
      if (++blanks == 2) {
        inRun = false;
        if (!run.IsEmpty()) flushRun(!last);
      }
    } else if (IsRightToLeftWord(word)) {
      inRun = true;
      if (!run.IsEmpty()) appendChar(run, ' ');
      appendText(run, IsNumberWord(word) ? reversed(word) : word);
    } else if (!last && inRun) {
      // A Latin word stays in the run only when another piece follows. As the last piece it closes
      // the run instead, so "ab XY" gives "ba XY".
      if (!run.IsEmpty()) appendChar(run, ' ');
      appendText(run, reversed(word));
    } else {
      inRun = false;
      if (!run.IsEmpty()) flushRun(true);
      appendText(output, word);
      if (!last) appendChar(output, ' ');
    }
  }
  if (!run.IsEmpty()) flushRun(true);
  return output;
}
