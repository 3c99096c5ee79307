// The form of one answer a device gives to a request, and how far it has
// come: the one reader of the C-export family's answers (hub replies,
// device texts, the label printer's lines and status, the end of a job).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarn::exchange {

// A device that has sent part of an answer and then nothing for this long has
// sent all of it: answers without an end of their own (a hub list, a line
// without CR) end here, and a cut one is not waited for to the time-out.
constexpr int64_t kQuietGapMs = 300;
// An answer still owed when its request gave up (nothing of it came, or
// only part) is waited for this long after by the next request on the id;
// once it comes it is followed while the device sends. A device that sends
// nothing of it within the bound has lost it.
constexpr int64_t kOwedBoundMs = 500;

class AnswerForm {
 public:
  // `n` bytes. With `wholeReads`, the rest of the read that completes them is
  // taken too: a hub reply comes in one frame, so what came with it is it.
  static AnswerForm count(size_t n, bool wholeReads = false);
  // A line up to its CR; an LF right behind the CR is taken with it, also
  // when it comes in the next read. LFs before the line are an earlier
  // line's and are skipped.
  static AnswerForm line();
  // The marker's bytes in order (other bytes before and between them are
  // skipped), then every byte up to and including a zero byte.
  static AnswerForm zeroEnded(const uint8_t* marker, size_t markerLength);
  // No end of its own: whole once the device has been quiet for the gap.
  static AnswerForm open();

  // Takes from the front of `data` what belongs to the answer (skipped bytes
  // before a marker included) up to its end; returns how many bytes that
  // was. The answer's own bytes go to `keep` while it holds fewer than `cap`;
  // `before` (when given) gets how many of the bytes taken came before the
  // answer began (skipped before a marker: the device's own).
  size_t take(const uint8_t* data, size_t size, std::vector<uint8_t>* keep = nullptr, size_t cap = 0,
              size_t* before = nullptr);

  bool whole() const { return whole_; }
  // Some byte of the answer itself came (not only skipped bytes).
  bool begun() const { return begun_; }
  // A line whose CR came: all of it is there but an LF that may follow, so
  // the device's falling quiet ends it whole.
  bool endSeen() const { return whole_ || afterCR_; }
  // The form has no end of its own: the device's falling quiet is its end.
  bool endless() const { return kind_ == Kind::Open; }

  // The form as bytes, so that another library of the process (which shares
  // the link) can read what is owed; nullopt when the record is not one.
  std::vector<uint8_t> record() const;
  static std::optional<AnswerForm> fromRecord(const uint8_t* data, size_t size);

 private:
  enum class Kind : uint8_t { Count = 1, Line = 2, Zero = 3, Open = 4 };
  static constexpr size_t kMaxMarker = 8;

  Kind kind_ = Kind::Open;
  bool whole_ = false;
  bool begun_ = false;
  bool wholeReads_ = false;
  bool afterCR_ = false;  // Line: the last byte taken was its CR
  uint32_t left_ = 0;     // Count: bytes still to come
  uint8_t marker_[kMaxMarker] = {};
  uint8_t markerLength_ = 0;
  uint8_t matched_ = 0;
};

}  // namespace tarn::exchange
