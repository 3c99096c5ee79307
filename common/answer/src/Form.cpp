/*
 * Searches received bytes for the first answer of a given form and reports nothing, the start of
 * one still coming, or a whole one. The static makers set a kind and its parameters, and
 * Form::find picks the search for that kind. An unfinished match runs to the end of the bytes,
 * which tells the matcher to keep them until more come. No search remembers anything, so after
 * each read the matcher looks again over all the bytes it still holds.
 */
#include "tarn/answer/Form.h"

#include <algorithm>
#include <array>

namespace tarn::answer {

namespace {

// The closing 00 belongs to the marker, so it is nine bytes long and the eight bytes before the 00
// alone are only a begun one.
constexpr std::array<uint8_t, 9> kMarker = {0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00};
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

bool isLineBreak(uint8_t byte) { return byte == kCR || byte == kLF; }

// Looks at no more than needle.size() - 1 last bytes, since callers have already searched for a
// whole needle. With a needle of "ABC" and bytes "xAB" it starts at 1 and returns {1, 3, false}.
// The needle must not be empty: the size less one would wrap round and the comparison would read
// past its end.
template <typename Needle>
std::optional<Match> tailBegins(View b, size_t from, const Needle& needle) {
  // The longest tail that begins `needle`.
  const size_t first = std::max(from, b.size() - std::min(b.size(), needle.size() - 1));
  for (size_t s = first; s < b.size(); ++s) {
    if (std::equal(b.begin() + static_cast<std::ptrdiff_t>(s), b.end(), needle.begin()))
      return Match{s, b.size(), false};
  }
  return std::nullopt;
}

// Without `emptyAnswers`, zeros right behind the "_" are skipped before the closing 00 is sought:
// "_" 00 stays begun, and "_" 00 "A" 00 is one whole answer of four bytes.
std::optional<Match> identification(View b, size_t from, bool marker, bool emptyAnswers) {
  auto mark = std::find(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), uint8_t{0x5F});
  if (!marker) {
    // Past every whole marker; one still coming may be the marker or not.
    while (mark != b.end() && static_cast<size_t>(b.end() - mark) >= kMarker.size() &&
           std::equal(kMarker.begin(), kMarker.end(), mark))
      mark = std::find(mark + static_cast<std::ptrdiff_t>(kMarker.size()), b.end(), uint8_t{0x5F});
  }
  if (mark == b.end()) return std::nullopt;
  const auto start = static_cast<size_t>(mark - b.begin());
  auto text = mark + 1;
  while (!emptyAnswers && text != b.end() && *text == 0x00) ++text;
  const auto end = std::find(text, b.end(), uint8_t{0x00});
  if (end == b.end()) return Match{start, b.size(), false};
  return Match{start, static_cast<size_t>(end + 1 - b.begin()), true};
}

std::optional<Match> zeroEnded(View b, size_t from, uint8_t first) {
  const auto mark = std::find(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), first);
  if (mark == b.end()) return std::nullopt;
  const auto start = static_cast<size_t>(mark - b.begin());
  const auto end = std::find(mark + 1, b.end(), uint8_t{0x00});
  if (end == b.end()) return Match{start, b.size(), false};
  return Match{start, static_cast<size_t>(end + 1 - b.begin()), true};
}

// Where `line` (CR included) lies at or after `from` where a line starts
// (at `from`, or after CR or LF), or begins at the end.
std::optional<Match> findLine(View b, size_t from, View line) {
  // Testing `at == from` first also keeps b[at - 1] from being read at offset 0.
  const auto lineStart = [&](size_t at) { return at == from || isLineBreak(b[at - 1]); };
  for (auto at = b.begin() + static_cast<std::ptrdiff_t>(from);;) {
    const auto found = std::search(at, b.end(), line.begin(), line.end());
    if (found == b.end()) break;
    const auto start = static_cast<size_t>(found - b.begin());
    if (lineStart(start)) return Match{start, start + line.size(), true};
    // Goes on one byte further, not a whole line further, so that an occurrence overlapping the
    // rejected one is still found.
    at = found + 1;
  }
  const size_t first = std::max(from, b.size() - std::min(b.size(), line.size() - 1));
  for (size_t s = first; s < b.size(); ++s) {
    if (lineStart(s) && std::equal(b.begin() + static_cast<std::ptrdiff_t>(s), b.end(), line.begin()))
      return Match{s, b.size(), false};
  }
  return std::nullopt;
}

// `takes` sees a line without its CR, and only once the CR has come. Until then any text counts as
// begun, even text that `takes` would refuse later. An empty `takes` accepts every line.
std::optional<Match> anyLine(View b, size_t from, const std::function<bool(View)>& takes) {
  for (;;) {
    if (from >= b.size()) return std::nullopt;
    const auto cr = std::find(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), kCR);
    if (cr == b.end()) return Match{from, b.size(), false};
    const auto end = static_cast<size_t>(cr + 1 - b.begin());
    if (!takes || takes(b.subspan(from, end - 1 - from))) return Match{from, end, true};
    // That line is another's: this one may come behind it.
    from = end;
    // The LF behind a refused line belongs to that line; left in place it would become the first
    // byte of the next one.
    if (from < b.size() && b[from] == kLF) ++from;
  }
}

std::optional<Match> labelStatus(View b, size_t from) {
  if (from >= b.size()) return std::nullopt;
  const auto crLf = [&](size_t at) { return b[at] == kCR && b[at + 1] == kLF; };
  // Two bytes, or three, that end what came: a piece of its own, or right
  // behind a line's end. A CR LF is a line's end, never a status's part.
  for (const size_t size : {size_t{2}, size_t{3}}) {
    if (b.size() - from < size) break;
    const size_t at = b.size() - size;
    // The candidate must start at `from` or right behind a line break, and must not split a CR LF.
    // After "OK" CR LF, two more bytes give at = 4 behind the LF and match as {4, 6}. Three more
    // fail for size 2, whose preceding byte is no line break, and match for size 3.
    if (crLf(at) || (at > from && (!isLineBreak(b[at - 1]) || crLf(at - 1)))) continue;
    return Match{at, b.size(), true};
  }
  size_t start = b.size();
  while (start > from && !isLineBreak(b[start - 1])) --start;
  // Ends with a line's end: the printer's own line. Else what follows the
  // last line's end may be a line still coming, or the first status byte.
  if (start == b.size()) return std::nullopt;
  return Match{start, b.size(), false};
}

std::optional<Match> headerBegun(View b, size_t from, View header) {
  // An empty header has no beginning to find, and tailBegins must not be given one.
  if (header.empty()) return std::nullopt;
  return tailBegins(b, from, header);
}

std::optional<Match> headed(View b, size_t from, View header, size_t minBody) {
  for (auto at = b.begin() + static_cast<std::ptrdiff_t>(from);;) {
    const auto mark = std::search(at, b.end(), header.begin(), header.end());
    if (mark == b.end()) break;
    const auto start = static_cast<size_t>(mark - b.begin());
    const auto body = mark + static_cast<std::ptrdiff_t>(header.size());
    const auto nul = std::find(body, b.end(), uint8_t{0x00});
    if (nul == b.end()) return Match{start, b.size(), false};
    // The body is counted without its 00: with a minimum of 3, two bytes and a 00 are passed over
    // and the search resumes behind that 00.
    if (static_cast<size_t>(nul - body) >= minBody) return Match{start, static_cast<size_t>(nul + 1 - b.begin()), true};
    at = nul + 1;
  }
  return headerBegun(b, from, header);
}

std::optional<Match> lengthFramed(View b, size_t from, View header) {
  const auto mark = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), header.begin(), header.end());
  if (mark == b.end()) return headerBegun(b, from, header);
  const auto start = static_cast<size_t>(mark - b.begin());
  const size_t lengthAt = start + header.size();
  if (lengthAt >= b.size()) return Match{start, b.size(), false};
  // The 2 covers the length byte itself and the one byte that follows beyond L. A two-byte header
  // at 0 with L = 3 has its length at 2 and ends at 7.
  const size_t end = lengthAt + 2 + b[lengthAt];
  if (end > b.size()) return Match{start, b.size(), false};
  return Match{start, end, true};
}

// Each marker byte is sought behind the one before it, and the first one found fixes the start for
// good. Marker "AB" in "xAyBz" 00 gives {1, 6, true}. Once the first byte is there, a missing
// later one makes the answer begun, not absent.
std::optional<Match> markedText(View b, size_t from, View marker) {
  if (from >= b.size()) return std::nullopt;
  size_t at = from;
  size_t start = from;
  for (size_t i = 0; i < marker.size(); ++i) {
    const auto next = std::find(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(), marker[i]);
    if (next == b.end()) {
      if (i == 0) return std::nullopt;
      return Match{start, b.size(), false};
    }
    if (i == 0) start = static_cast<size_t>(next - b.begin());
    at = static_cast<size_t>(next - b.begin()) + 1;
  }
  const auto end = std::find(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(), uint8_t{0x00});
  if (end == b.end()) return Match{start, b.size(), false};
  return Match{start, static_cast<size_t>(end + 1 - b.begin()), true};
}

}  // namespace

Form Form::identification(bool marker, bool emptyAnswers) {
  Form f;
  f.kind_ = Kind::Identification;
  f.flagA_ = marker;
  f.flagB_ = emptyAnswers;
  return f;
}

Form Form::endOfJobMarker() {
  Form f;
  f.kind_ = Kind::Marker;
  return f;
}

Form Form::block() {
  Form f;
  f.kind_ = Kind::Block;
  return f;
}

Form Form::realtimeStatus() {
  Form f;
  f.kind_ = Kind::RealtimeStatus;
  return f;
}

// A default Form is already of kind Line with no predicate, so it takes every line.
Form Form::line() { return Form(); }

Form Form::lineOtherThan(Bytes text) {
  // Empty text excludes nothing; the comparison below would instead refuse lines that hold only
  // their CR.
  if (text.empty()) return line();
  return lineWhere(
      [text = std::move(text)](View l) { return !std::equal(l.begin(), l.end(), text.begin(), text.end()); });
}

Form Form::lineWhere(std::function<bool(View line)> takes) {
  Form f;
  f.takes_ = std::move(takes);
  return f;
}

Form Form::exactLine(Bytes text, bool orEmpty) {
  Form f;
  f.kind_ = Kind::ExactLine;
  f.text_ = std::move(text);
  // With the CR stored, the text is never empty, which the length arithmetic in findLine relies
  // on.
  f.text_.push_back(kCR);
  f.flagA_ = orEmpty;
  return f;
}

Form Form::lineToLearn() {
  Form f;
  f.kind_ = Kind::LineToLearn;
  return f;
}

Form Form::count(size_t bytes) {
  Form f;
  f.kind_ = Kind::Count;
  f.n_ = bytes;
  return f;
}

Form Form::labelStatus() {
  Form f;
  f.kind_ = Kind::LabelStatus;
  return f;
}

Form Form::headed(Bytes header, size_t minBody) {
  Form f;
  f.kind_ = Kind::Headed;
  f.text_ = std::move(header);
  f.n_ = minBody;
  return f;
}

Form Form::lengthFramed(Bytes header) {
  Form f;
  f.kind_ = Kind::LengthFramed;
  f.text_ = std::move(header);
  return f;
}

Form Form::quietEnded() {
  Form f;
  f.kind_ = Kind::QuietEnded;
  return f;
}

Form Form::countWholeRead(size_t bytes) {
  Form f;
  f.kind_ = Kind::CountWholeRead;
  f.n_ = bytes;
  return f;
}

Form Form::markedText(Bytes marker) {
  Form f;
  f.kind_ = Kind::MarkedText;
  f.text_ = std::move(marker);
  return f;
}

bool Form::isMarker(View b, const Match& m) {
  return m.whole && m.end - m.start == kMarker.size() &&
         std::equal(kMarker.begin(), kMarker.end(), b.begin() + static_cast<std::ptrdiff_t>(m.start));
}

// A LengthFramed match counts only once the byte behind its header is there; a header still
// coming, or one that ends the bytes, tells no length yet. The matcher uses this to treat what
// lies inside the answer as its body.
bool Form::lengthTold(View b, const Match& m) const {
  if (kind_ == Kind::Count || kind_ == Kind::CountWholeRead) return true;
  return kind_ == Kind::LengthFramed && m.start + text_.size() < b.size();
}

std::optional<Match> Form::find(View b, size_t from) const {
  // `from` may equal the size, which means nothing to search; beyond it the iterators below would
  // be invalid.
  if (from > b.size()) return std::nullopt;
  switch (kind_) {
    // The namespace is needed because the static maker of the same name would hide the free
    // function here.
    case Kind::Identification: return answer::identification(b, from, flagA_, flagB_);
    case Kind::Marker: {
      const auto at =
          std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), kMarker.begin(), kMarker.end());
      if (at != b.end()) {
        const auto start = static_cast<size_t>(at - b.begin());
        return Match{start, start + kMarker.size(), true};
      }
      return tailBegins(b, from, kMarker);
    }
    case Kind::Block: return zeroEnded(b, from, 0x37);
    case Kind::RealtimeStatus:
      // The two status bytes must be neighbours: in 12 41 16 12 the first is passed over and the
      // match is {2, 4, true}. A single one at the very end may still get its partner.
      for (size_t i = from; i < b.size(); ++i) {
        if (!isRealtimeStatusByte(b[i])) continue;
        if (i + 1 == b.size()) return Match{i, b.size(), false};
        if (isRealtimeStatusByte(b[i + 1])) return Match{i, i + 2, true};
      }
      return std::nullopt;
    case Kind::Line: return anyLine(b, from, takes_);
    case Kind::ExactLine: {
      auto found = findLine(b, from, text_);
      if (!flagA_) return found;
      static constexpr std::array<uint8_t, 1> kEmpty = {kCR};
      const auto empty = findLine(b, from, kEmpty);
      // An empty line wins only if it starts earlier, even over a known text that has merely
      // begun. With neither found, this returns nothing.
      if (!found || (empty && empty->start < found->start)) return empty;
      return found;
    }
    case Kind::LineToLearn:
      if (from >= b.size()) return std::nullopt;
      // Being begun keeps the bytes from `from` on undecided in the matcher, until the entry's
      // late form replaces this one.
      return Match{from, b.size(), false};
    case Kind::Count:
      if (from >= b.size()) return std::nullopt;
      if (b.size() - from < n_) return Match{from, b.size(), false};
      return Match{from, from + n_, true};
    case Kind::LabelStatus: return answer::labelStatus(b, from);
    case Kind::Headed: return answer::headed(b, from, text_, n_);
    case Kind::LengthFramed: return answer::lengthFramed(b, from, text_);
    case Kind::QuietEnded:
      if (from >= b.size()) return std::nullopt;
      // Matcher::quietEnds accepts only matches that are not whole, so this must stay false for
      // the quiet to end the answer.
      return Match{from, b.size(), false};
    case Kind::CountWholeRead:
      // The matcher looks after each read: the bytes it holds end where the
      // last read ended.
      if (from >= b.size()) return std::nullopt;
      // The end is that of all the bytes, not from + n_: with n_ = 4 and six bytes there, the
      // answer is all six, where Count would take four.
      return Match{from, b.size(), b.size() - from >= n_};
    case Kind::MarkedText: return answer::markedText(b, from, text_);
  }
  return std::nullopt;
}

}  // namespace tarn::answer
