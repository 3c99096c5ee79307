#include "DeviceExchange.h"

#include <algorithm>

#include <kvlport.h>
#include <kvlport_internal.h>

#include "tarn/platform/clock.h"

namespace tarn::exchange {

namespace {

// Waits run in slices this long, so a close or a lost link ends them soon.
constexpr int64_t kSliceMs = 20;
constexpr size_t kChunk = 4096;
constexpr size_t kStampBytes = 8;

int32_t sliceUntil(int64_t deadlineMs) {
  return int32_t(std::clamp<int64_t>(deadlineMs - tarn::platform::steadyMs(), 0, kSliceMs));
}

// The port library's exchange lock of one id, held from the clear before a
// request to the end of its answer, so that no other reader of the process
// (another library on the link) clears or takes that answer.
class Hold {
 public:
  Hold(const Request& request, int64_t deadlineMs) : handle_(request.handle), id_(request.id) {
    for (;;) {
      if (SetExchangeLock(1, handle_, id_, int32_t(kSliceMs)) != 0) {
        held_ = true;
        return;
      }
      if (!request.live() || tarn::platform::steadyMs() >= deadlineMs) return;
      // The holder may wait for an answer that only this thread reads (a
      // request made inside a callback): the port library reads it here.
      ::ReadAvailable(handle_, id_);
    }
  }
  ~Hold() {
    if (held_) SetExchangeLock(0, handle_, id_, 0);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  bool held() const { return held_; }

 private:
  int32_t handle_;
  int32_t id_;
  bool held_ = false;
};

void owe(const Request& request, const AnswerForm& form, int64_t untilMs) {
  std::vector<uint8_t> record(kStampBytes);
  for (size_t i = 0; i < kStampBytes; ++i) record[i] = uint8_t(uint64_t(untilMs) >> (8 * (kStampBytes - 1 - i)));
  const auto rest = form.record();
  record.insert(record.end(), rest.begin(), rest.end());
  SetOwedAnswer(request.handle, request.id, record.data(), int32_t(record.size()));
}

void forgetOwed(const Request& request) { SetOwedAnswer(request.handle, request.id, nullptr, 0); }

// Reads the id's input into `form` until it is whole, the link ends, or
// `stop(now, came, heard)` says the wait is over. What is already there
// is always read first: a reader that was not scheduled for a while must
// not take its own lateness for the device's silence. True when it stopped
// on `stop`; false when the form came whole or the link ended.
template <typename Stop>
bool follow(const Request& request, AnswerForm& form, std::vector<uint8_t>* keep, size_t cap, int64_t& heard,
            Stop stop) {
  uint8_t chunk[kChunk];
  bool came = false;
  while (!form.whole() && request.live()) {
    const int64_t now = tarn::platform::steadyMs();
    const int64_t until = stop(now, came, heard);
    const int32_t wait = until <= now ? 0 : sliceUntil(until);
    const int32_t n = ::Read(chunk, int32_t(sizeof chunk), wait, request.handle, request.id);
    if (n > 0) {
      heard = tarn::platform::steadyMs();
      came = true;
      // What follows the answer's end is none of it.
      form.take(chunk, size_t(n), keep, cap);
    } else if (until <= now) {
      return true;
    }
  }
  return false;
}

// Reads and drops what an earlier request is still owed: an answer that has
// not begun to come within its bound is lost; one that comes is followed
// while the device sends, and ends when it falls quiet. False when this
// request's own time ran out first (the rest stays owed).
bool dropOwed(const Request& request, int64_t deadlineMs) {
  uint8_t record[64];
  const int32_t length = GetOwedAnswer(request.handle, request.id, record, int32_t(sizeof record));
  if (length <= int32_t(kStampBytes)) return true;
  int64_t bound = 0;
  for (size_t i = 0; i < kStampBytes; ++i) bound = int64_t(uint64_t(bound) << 8 | record[i]);
  auto form = AnswerForm::fromRecord(record + kStampBytes, size_t(length) - kStampBytes);
  if (!form) {
    forgetOwed(request);
    return true;
  }
  int64_t heard = 0;
  bool ownTimeOut = false;
  follow(request, *form, nullptr, 0, heard, [&](int64_t now, bool came, int64_t last) {
    // A line whose CR came is over: an LF behind it no later line takes.
    if (form->endSeen()) return now;
    const int64_t end = came ? last + kQuietGapMs : bound;
    if (deadlineMs < end && now >= deadlineMs) {
      ownTimeOut = true;
      return now;
    }
    return end;
  });
  if (ownTimeOut && !form->whole()) {
    owe(request, *form, heard > 0 ? tarn::platform::steadyMs() + kOwedBoundMs : bound);
    return false;
  }
  forgetOwed(request);
  return true;
}

}  // namespace

Outcome run(const Request& request, AnswerForm form, size_t cap, std::vector<uint8_t>& answer) {
  answer.clear();
  const int64_t deadline = tarn::platform::steadyMs() + std::max(request.timeoutMs, 0);
  if (!request.live() || request.id < 0 || request.id > 255) {
    // Nothing can answer: the request goes to a writer that refuses it.
    request.send();
    return Outcome::None;
  }
  const Hold hold(request, deadline);
  if (!hold.held() || !dropOwed(request, deadline)) return Outcome::Unsent;
  ::Clear(request.handle, request.id);
  request.send();

  int64_t heard = 0;
  follow(request, form, &answer, cap, heard,
         [&](int64_t, bool came, int64_t last) { return came ? std::min(deadline, last + kQuietGapMs) : deadline; });
  // A line whose CR came is whole (an LF that comes later is no line's).
  if (form.endSeen()) return Outcome::Whole;
  const bool cut = tarn::platform::steadyMs() >= deadline;
  // The rest may still come (of an answer that has an end, or that the
  // time-out cut, or that did not come at all): it is no later request's.
  if (request.live() && (cut || !form.endless())) owe(request, form, tarn::platform::steadyMs() + kOwedBoundMs);
  if (!form.begun()) return Outcome::None;
  return cut ? Outcome::Cut : Outcome::Quiet;
}

}  // namespace tarn::exchange
