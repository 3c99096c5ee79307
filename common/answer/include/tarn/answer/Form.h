// The form of one answer a device gives. Answers carry no tag, so an
// expected answer is known by its form alone: where in the bytes one lies,
// whole or begun and not yet whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tarn::answer {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

// Where the first answer of a form lies in some bytes, at or after a start:
// a whole one [start, end), or the start of one not yet whole.
struct Match {
  size_t start = 0;
  size_t end = 0;
  bool whole = false;
  bool operator==(const Match&) const = default;
};

class Form {
 public:
  enum class Kind : uint8_t {
    Identification,  // "_" text 00
    Marker,          // the end-of-job marker "_KAVELOR" 00
    Block,           // "7" ... 00
    RealtimeStatus,  // two realtime status bytes
    Line,            // a line up to its CR
    ExactLine,       // exactly a known text then CR, where a line starts
    LineToLearn,     // a line whose text is learnt later: never whole
    Count,           // the next n bytes
    LabelStatus,     // the label printer's two or three status bytes
    Headed,          // a header, then a body up to 00
    LengthFramed,    // a header, a length byte L, then L + 1 bytes
    QuietEnded,      // no end of its own: whatever comes, until the device falls quiet
    CountWholeRead,  // the next n bytes and the rest of the read that completes them
    MarkedText,      // a marker's bytes in order, then text up to 00
  };

  // `marker`: the end-of-job marker may be the answer (a query may be
  // answered with the maker's name). `emptyAnswers`: "_" 00 is the answer
  // (an empty text), not the start of a longer one.
  static Form identification(bool marker = true, bool emptyAnswers = true);
  static Form endOfJobMarker();
  static Form block();
  static Form realtimeStatus();
  // A line up to its CR (an LF after it is its follower, not its part).
  static Form line();
  // Any line but exactly `text`.
  static Form lineOtherThan(Bytes text);
  // Any line whose bytes before its CR `takes`; another line is passed over.
  static Form lineWhere(std::function<bool(View line)> takes);
  // Exactly `text` then CR where a line starts; `orEmpty`: or a line of
  // nothing but its CR, whichever comes first.
  static Form exactLine(Bytes text, bool orEmpty = false);
  static Form lineToLearn();
  static Form count(size_t bytes);
  static Form labelStatus();
  // `header`, a body of at least `minBody` bytes, 00; a shorter one is
  // passed over.
  static Form headed(Bytes header, size_t minBody = 0);
  static Form lengthFramed(Bytes header);
  // An answer with no end of its own (a hub's list, a reply of unknown
  // length): never whole by its bytes; the device's falling quiet ends it.
  static Form quietEnded();
  // `bytes` bytes, and what came with them in the read that completes them:
  // a hub replies in one frame, so what came with its reply is the reply.
  static Form countWholeRead(size_t bytes);
  // The bytes of `marker` in order (bytes before its first byte are no part
  // of the answer; bytes between its bytes are), then text up to 00.
  static Form markedText(Bytes marker);

  std::optional<Match> find(View bytes, size_t from) const;
  Kind kind() const { return kind_; }
  // A line of this exact text (CR included), for exact lines.
  const Bytes& text() const { return text_; }
  // Once begun at `match`, the answer's end is told by a length that has
  // come: nothing inside it is looked at for another answer.
  bool lengthTold(View bytes, const Match& match) const;
  // Looks only where a line starts.
  bool atLineStart() const { return kind_ == Kind::ExactLine; }

  static bool isRealtimeStatusByte(uint8_t byte) { return (byte & 0x93) == 0x12; }
  static bool isMarker(View bytes, const Match& match);

 private:
  Kind kind_ = Kind::Line;
  bool flagA_ = false;  // Identification: marker; ExactLine: orEmpty
  bool flagB_ = false;  // Identification: emptyAnswers
  size_t n_ = 0;        // Count: bytes; Headed: minimum body
  Bytes text_;          // header, line text, excluded line
  std::function<bool(View)> takes_;
};

}  // namespace tarn::answer
