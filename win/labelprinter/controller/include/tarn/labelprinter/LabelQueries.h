// The label printer's query requests and the reading of their replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tarn::labelprinter {

constexpr int32_t kQueryTimeoutMs = 1500;

// "^PI" letter CR LF: letter '0' asks for the model name, '2' the firmware.
std::vector<uint8_t> infoRequest(char letter);
// "^cp" CR LF: two status bytes.
std::vector<uint8_t> statusRequest();
// "^PI3,a,b" CR LF for statistics kinds 1..5; any other kind asks "^PI3,0,0".
std::vector<uint8_t> statisticsRequest(int32_t kind);

// The status code of the first two reply bytes: the first condition set, in
// the printer's order of importance, or 0 when none is.
int32_t statusCode(uint8_t byte0, uint8_t byte1);

// How much of one answer has come: a text answer is whole at the end of its
// line (CR LF), the status at its second byte.
class AnswerForm {
 public:
  static AnswerForm line();
  static AnswerForm bytes(size_t count);

  // Takes from the front of the bytes what belongs to the answer, up to its
  // end; returns how many bytes it took.
  size_t take(const uint8_t* data, size_t size);
  bool whole() const { return whole_; }

 private:
  bool line_ = false;
  bool afterCR_ = false;  // line: the last byte taken was CR
  size_t left_ = 0;       // bytes: how many are still to come
  bool whole_ = false;
};

// What the printer still owes to queries that gave up. It answers in order,
// one answer per request, so the next bytes it sends are the rest of those
// answers, not the next query's.
class OwedAnswers {
 public:
  // Older answers beyond this many are forgotten.
  static constexpr size_t kMaxOwed = 16;

  // `rest` is the answer as far as it came.
  void owe(const AnswerForm& rest);
  bool owed() const { return !owed_.empty(); }
  // Drops from the front of the bytes what belongs to owed answers; returns
  // how many bytes that was.
  size_t drop(const uint8_t* data, size_t size);
  void forget() { owed_.clear(); }

 private:
  std::deque<AnswerForm> owed_;
};

// The reply bytes up to the first zero byte, as text.
std::u16string replyText(const uint8_t* data, size_t size);

// The text without its trailing blanks, tabs and line ends.
std::u16string trimTrailingSpace(std::u16string text);

// The speeds a model supports, "n ... 1 0" for the catalogue's speed_max n:
// nothing for 0, the empty text when the catalogue gives none (negative).
std::optional<std::u16string> speedsText(int32_t speedMax);

}  // namespace tarn::labelprinter
