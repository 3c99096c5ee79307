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

// Reads and drops what an earlier request is still owed. False when this
// request's own time ran out first (the rest stays owed).
bool dropOwed(const Request& request, int64_t deadlineMs) {
  uint8_t record[64];
  const int32_t length = GetOwedAnswer(request.handle, request.id, record, int32_t(sizeof record));
  if (length <= int32_t(kStampBytes)) return true;
  int64_t until = 0;
  for (size_t i = 0; i < kStampBytes; ++i) until = int64_t(uint64_t(until) << 8 | record[i]);
  auto form = AnswerForm::fromRecord(record + kStampBytes, size_t(length) - kStampBytes);
  int64_t heard = tarn::platform::steadyMs();
  bool came = false;
  uint8_t chunk[kChunk];
  while (form && !form->whole() && request.live()) {
    const int64_t now = tarn::platform::steadyMs();
    // An answer that has not begun to come within its bound is lost; one
    // that is coming is followed while the device sends, and ends when it
    // falls quiet, as it would have for its own request.
    if (!came && !form->begun() && now >= until) break;
    if ((came || form->begun()) && now - heard >= kQuietGapMs) break;
    if (now >= deadlineMs) {
      owe(request, *form, came ? now + kOwedBoundMs : until);
      return false;
    }
    const int64_t waitUntil = came || form->begun() ? heard + kQuietGapMs : until;
    const int32_t n =
        ::Read(chunk, int32_t(sizeof chunk), sliceUntil(std::min(deadlineMs, waitUntil)), request.handle, request.id);
    if (n <= 0) continue;
    heard = tarn::platform::steadyMs();
    came = true;
    form->take(chunk, size_t(n));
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

  uint8_t chunk[kChunk];
  int64_t heard = 0;
  while (!form.whole() && request.live()) {
    const int64_t now = tarn::platform::steadyMs();
    if (form.begun() && now - heard >= kQuietGapMs) return form.endSeen() ? Outcome::Whole : Outcome::Quiet;
    if (now >= deadline) break;
    const int64_t until = form.begun() ? std::min(deadline, heard + kQuietGapMs) : deadline;
    const int32_t n = ::Read(chunk, int32_t(sizeof chunk), sliceUntil(until), request.handle, request.id);
    if (n <= 0) continue;
    heard = tarn::platform::steadyMs();
    // What follows the answer's end is none of it.
    form.take(chunk, size_t(n), &answer, cap);
  }
  if (form.whole()) return Outcome::Whole;
  // The rest may still come (for a line whose CR came, its LF): it is no
  // later request's.
  if (request.live()) owe(request, form, tarn::platform::steadyMs() + kOwedBoundMs);
  if (form.endSeen()) return Outcome::Whole;
  return form.begun() ? Outcome::Cut : Outcome::None;
}

}  // namespace tarn::exchange
