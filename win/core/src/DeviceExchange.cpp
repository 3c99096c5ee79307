#include "DeviceExchange.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include <unistd.h>

#include <kvlport.h>
#include <kvlport_internal.h>

#include "tarn/platform/clock.h"

namespace tarn::exchange {

namespace {

// Waits run in slices this long, so a close or a lost link ends them soon.
constexpr int64_t kSliceMs = 20;
constexpr size_t kChunk = 4096;
constexpr size_t kStampBytes = 8;
// Claims kept per id after they ended: the receiver may hear their bytes
// after the request read them (it runs on the read thread, the request on
// its own, or the request ran inside a callback that holds the receiver).
constexpr size_t kKeptClaims = 16;

int32_t sliceUntil(int64_t deadlineMs) {
  return int32_t(std::clamp<int64_t>(deadlineMs - tarn::platform::steadyMs(), 0, kSliceMs));
}

// One answer's place in the id's stream of bytes (the port library's
// offsets): which bytes it took, decided once by whoever sees them first,
// the request reading them or the data receiver hearing them.
class Claim {
 public:
  Claim(const AnswerForm& form, int64_t from, bool shared, size_t cap)
      : form_(form), upto_(from), shared_(shared), cap_(cap) {}

  // Decides the bytes at `offset` not decided yet. Bytes past a gap (some
  // this claim never saw) stay undecided until the gap's bytes come.
  void feed(int64_t offset, const uint8_t* data, size_t size, int64_t now) {
    if (owed_) expire(now);
    if (ended() || offset > upto_ || offset + int64_t(size) <= upto_) return;
    came_ = true;
    // A receiver's stamp may be older than a request's clock before it.
    heard_ = std::max(heard_, now);
    size_t at = size_t(upto_ - offset);
    while (at < size && !form_.whole()) {
      size_t before = 0;
      const size_t n = form_.take(data + at, size - at, owed_ ? nullptr : &answer_, cap_, &before);
      mark(offset + int64_t(at + before), offset + int64_t(at + n));
      at += n;
      if (n == 0) break;
    }
    upto_ = offset + int64_t(at);
    if (form_.whole()) endAt(upto_);
  }

  bool claimed(int64_t offset) const {
    if (shared_) return false;
    return std::any_of(taken_.begin(), taken_.end(),
                       [&](const auto& r) { return offset >= r.first && offset < r.second; });
  }

  // Nothing more is this answer's.
  void end() { endAt(upto_); }
  bool ended() const { return endedAt_ != INT64_MAX; }
  // The request gave up: what still comes of the answer until `bound` (or
  // while it comes) is dropped.
  void owe(int64_t bound) {
    owed_ = true;
    came_ = false;
    bound_ = bound;
  }
  bool owed() const { return owed_ && !ended(); }
  // Its link went down: nothing more of it comes.
  void lose() { lost_ = true; }
  bool lost() const { return lost_; }
  // The owed answer is over once the device has been quiet after part of it,
  // or nothing came within the bound.
  void expire(int64_t now) {
    if (!owed_ || ended()) return;
    if (came_ ? now - heard_ > kQuietGapMs : now >= bound_) end();
  }

  AnswerForm& form() { return form_; }
  bool came() const { return came_; }
  int64_t heard() const { return heard_; }
  int64_t bound() const { return bound_; }
  std::vector<uint8_t> takeAnswer() { return std::move(answer_); }

 private:
  void mark(int64_t from, int64_t to) {
    if (from >= to) return;
    if (!taken_.empty() && taken_.back().second == from) {
      taken_.back().second = to;
    } else {
      taken_.emplace_back(from, to);
    }
  }
  void endAt(int64_t at) {
    if (!ended()) endedAt_ = at;
  }

  AnswerForm form_;
  int64_t upto_;
  int64_t endedAt_ = INT64_MAX;
  bool shared_;
  size_t cap_;
  std::vector<uint8_t> answer_;
  std::vector<std::pair<int64_t, int64_t>> taken_;
  bool came_ = false;
  int64_t heard_ = 0;
  bool owed_ = false;
  bool lost_ = false;
  int64_t bound_ = 0;
};

// The claims of this library, per port and id: what its data receiver must
// not hand to the application. Never destroyed: a request of another thread
// or the port library's read thread may use them until the process ends;
// a port's claims go with its link and with the library's last controller
// on it (forget), so an unloaded library leaves none behind.
using Claims = std::map<std::pair<int32_t, int32_t>, std::vector<std::shared_ptr<Claim>>>;
std::mutex g_mu;
static_assert(std::is_trivially_destructible_v<std::mutex>);
Claims& claims() {
  alignas(Claims) static unsigned char storage[sizeof(Claims)];
  static auto* made = new (storage) Claims();
  return *made;
}

// When the port's read thread took in the payload at `offset` of `id`: the
// bytes came then, however late the receiver screening them runs (behind
// another receiver's call, or a request made inside one). Outside the
// payload's own receiver call, now.
int64_t takenAt(int32_t id, int64_t offset) {
  const int64_t now = tarn::platform::steadyMs();
  int32_t callId = -1;
  int64_t callOffset = -1;
  int64_t age = 0;
  if (GetDataOffset(&callId, &callOffset) == 0 || callId != id || callOffset != offset || GetDataAge(&age) == 0)
    return now;
  return now - age;
}

// This library's screen (see ScreenClaims): the port library asks it for
// every library's data receiver on the link.
void screenOwn(int32_t handle, int32_t id, int64_t offset, const uint8_t* data, int32_t size, uint8_t* claimed) {
  std::lock_guard lock(g_mu);
  const auto found = claims().find({handle, id});
  if (found == claims().end() || size <= 0) return;
  const int64_t now = takenAt(id, offset);
  for (auto& c : found->second) c->feed(offset, data, size_t(size), now);
  for (int32_t i = 0; i < size; ++i) {
    const int64_t at = offset + i;
    if (std::any_of(found->second.begin(), found->second.end(), [&](const auto& c) { return c->claimed(at); }))
      claimed[i] = 1;
  }
}

// Registered while the library is loaded: unloading it removes the screen
// (waiting for a call to it that runs) before its code goes. A forked child
// leaves the list alone: a read thread of the parent may have held it at the
// fork, and the child has no read threads of that link to call the screen.
struct ScreenRegistration {
  ScreenRegistration() : listed(SetClaimScreen(&screenOwn, 1) != 0) {}
  ~ScreenRegistration() {
    if (listed && ::getpid() == owner) SetClaimScreen(&screenOwn, 0);
  }
  // Not listed (the list was full): this library screens its own claims.
  const bool listed;
  const pid_t owner = ::getpid();
  ScreenRegistration(const ScreenRegistration&) = delete;
  ScreenRegistration& operator=(const ScreenRegistration&) = delete;
};
const ScreenRegistration g_registration;

// A new claim from the id's next byte on (with `unread`, from its first byte
// not read yet); earlier ones end there.
std::shared_ptr<Claim> openClaim(int32_t handle, int32_t id, const AnswerForm& form, bool shared, size_t cap,
                                 bool unread = false) {
  std::lock_guard lock(g_mu);
  int64_t head = 0;
  int64_t filed = 0;
  GetStreamOffsets(handle, id, &head, &filed);
  auto& list = claims()[{handle, id}];
  for (auto& c : list) c->end();
  if (list.size() >= kKeptClaims) list.erase(list.begin());
  list.push_back(std::make_shared<Claim>(form, unread ? head : filed, shared, cap));
  return list.back();
}

// This library's owed claim on the id, if any.
std::shared_ptr<Claim> owedClaim(int32_t handle, int32_t id) {
  std::lock_guard lock(g_mu);
  const auto found = claims().find({handle, id});
  if (found == claims().end() || found->second.empty() || !found->second.back()->owed()) return nullptr;
  return found->second.back();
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

// Marks the claim owed until `untilMs`, and tells the other libraries of the
// process (which share the link) what is owed.
void owe(const Request& request, Claim& claim, int64_t untilMs) {
  std::vector<uint8_t> record(kStampBytes);
  for (size_t i = 0; i < kStampBytes; ++i) record[i] = uint8_t(uint64_t(untilMs) >> (8 * (kStampBytes - 1 - i)));
  {
    std::lock_guard lock(g_mu);
    claim.owe(untilMs);
    const auto rest = claim.form().record();
    record.insert(record.end(), rest.begin(), rest.end());
  }
  SetOwedAnswer(request.handle, request.id, record.data(), int32_t(record.size()));
}

void forgetOwed(const Request& request) { SetOwedAnswer(request.handle, request.id, nullptr, 0); }

// Reads the id's input into the claim until it has ended, the link ends, or
// `stop(now, came, heard)` says the wait is over. What is already there is
// always read first: a reader that was not scheduled for a while must not
// take its own lateness for the device's silence. Nor the port's read
// thread's: a wait that `stop` ends goes on until that thread has filed all
// the link gave it and a last read finds nothing of it, or to `deadlineMs`
// (the request's own time-out) whatever it holds. True when it stopped on
// `stop`; false when the claim ended or the link did.
template <typename Stop>
bool follow(const Request& request, Claim& claim, int64_t deadlineMs, Stop stop) {
  uint8_t chunk[kChunk];
  bool behind = false;  // the read thread held bytes at the last look
  bool caught = false;  // it held none: one more read that finds nothing ends
  for (;;) {
    if (!request.live()) return false;
    const int64_t now = tarn::platform::steadyMs();
    int64_t until = 0;
    {
      // An owed claim's end is `stop`'s too, so that it waits for the read
      // thread as well.
      std::lock_guard lock(g_mu);
      if (claim.ended()) return false;
      until = stop(now, claim.came(), claim.heard());
    }
    const bool over = until <= now;
    const int32_t wait = !over ? sliceUntil(until) : behind ? sliceUntil(deadlineMs) : 0;
    // Only the holder of the id's exchange lock reads it: the head stays.
    int64_t head = 0;
    int64_t filed = 0;
    GetStreamOffsets(request.handle, request.id, &head, &filed);
    // Judged by when the read thread took the bytes in: this reader may
    // run long after (behind a held receiver, or not scheduled).
    int64_t age = 0;
    const int32_t n = ::ReadWithAge(chunk, int32_t(sizeof chunk), wait, request.handle, request.id, &age);
    if (n > 0) {
      std::lock_guard lock(g_mu);
      claim.feed(head, chunk, size_t(n), tarn::platform::steadyMs() - age);
      behind = caught = false;
    } else if (over) {
      if (caught || tarn::platform::steadyMs() >= deadlineMs) return true;
      caught = IsReadSettled(request.handle) != 0;
      behind = !caught;
    }
  }
}

// Reads and drops what an earlier request is still owed: an answer that has
// not begun to come within its bound is lost; one that comes is followed
// while the device sends, and ends when it falls quiet. False when this
// request's own time ran out first (the rest stays owed).
bool dropOwed(const Request& request, int64_t deadlineMs) {
  uint8_t record[64];
  const int32_t length = GetOwedAnswer(request.handle, request.id, record, int32_t(sizeof record));
  auto claim = owedClaim(request.handle, request.id);
  if (!claim) {
    // Another library of the process gave up on the id: its record says what.
    if (length <= int32_t(kStampBytes)) return true;
    int64_t bound = 0;
    for (size_t i = 0; i < kStampBytes; ++i) bound = int64_t(uint64_t(bound) << 8 | record[i]);
    const auto form = AnswerForm::fromRecord(record + kStampBytes, size_t(length) - kStampBytes);
    if (!form) {
      forgetOwed(request);
      return true;
    }
    // From the first byte not read: what came since is the owed answer's.
    claim = openClaim(request.handle, request.id, *form, false, 0, true);
    std::lock_guard lock(g_mu);
    claim->owe(bound);
  }
  bool ownTimeOut = false;
  follow(request, *claim, deadlineMs, [&](int64_t now, bool came, int64_t last) {
    // A line whose CR came is over: an LF behind it no later line takes.
    if (claim->form().endSeen()) return now;
    const int64_t end = came ? last + kQuietGapMs : claim->bound();
    if (deadlineMs < end && now >= deadlineMs) {
      ownTimeOut = true;
      return now;
    }
    return end;
  });
  bool over = false;
  int64_t until = 0;
  {
    std::lock_guard lock(g_mu);
    over = claim->ended() || claim->form().whole();
    until = claim->came() ? tarn::platform::steadyMs() + kOwedBoundMs : claim->bound();
  }
  if (ownTimeOut && !over) {
    owe(request, *claim, until);
    return false;
  }
  {
    std::lock_guard lock(g_mu);
    claim->end();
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
  const auto claim = openClaim(request.handle, request.id, form, request.shared, cap);
  request.send();

  follow(request, *claim, deadline,
         [&](int64_t, bool came, int64_t last) { return came ? std::min(deadline, last + kQuietGapMs) : deadline; });
  std::unique_lock lock(g_mu);
  answer = claim->takeAnswer();
  const AnswerForm& got = claim->form();
  // A line whose CR came is whole (an LF that comes later is no line's).
  if (got.endSeen()) {
    // Its LF may still come: the claim takes it, not the application.
    if (!got.whole()) claim->owe(tarn::platform::steadyMs() + kOwedBoundMs);
    return Outcome::Whole;
  }
  const bool begun = got.begun();
  // The link ended inside an answer that has an end of its own: what came
  // is not all the device sent, and no answer.
  if (begun && !got.endless() && (claim->lost() || !request.live())) {
    claim->end();
    answer.clear();
    return Outcome::Cut;
  }
  const bool cut = tarn::platform::steadyMs() >= deadline;
  // The rest may still come (of an answer that has an end, or that the
  // time-out cut, or that did not come at all): it is no later request's.
  if (request.live() && (cut || !got.endless())) {
    lock.unlock();
    owe(request, *claim, tarn::platform::steadyMs() + kOwedBoundMs);
  } else {
    claim->end();
  }
  if (!begun) return Outcome::None;
  return cut ? Outcome::Cut : Outcome::Quiet;
}

void screen(int32_t handle, int32_t id, int64_t offset, const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.assign(data, data + size);
  if (offset < 0 || size == 0) return;
  // Every library's claims on the link, this one's among them.
  std::vector<uint8_t> claimed(size);
  if (g_registration.listed) {
    if (ScreenClaims(handle, id, offset, data, int32_t(size), claimed.data()) == 0) return;
  } else {
    screenOwn(handle, id, offset, data, int32_t(size), claimed.data());
  }
  if (std::find(claimed.begin(), claimed.end(), 1) == claimed.end()) return;
  out.clear();
  for (size_t i = 0; i < size; ++i)
    if (claimed[i] == 0) out.push_back(data[i]);
}

void forget(int32_t handle) {
  std::lock_guard lock(g_mu);
  auto& table = claims();
  const auto from = table.lower_bound({handle, INT32_MIN});
  const auto to = table.upper_bound({handle, INT32_MAX});
  for (auto it = from; it != to; ++it)
    for (auto& c : it->second) c->lose();
  table.erase(from, to);
}

}  // namespace tarn::exchange
