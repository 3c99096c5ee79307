#include "LateAnswers.h"

#include <algorithm>
#include <chrono>

namespace tarn {

namespace {

double secondsBetween(platform::SteadyTime from, platform::SteadyTime to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

LateAnswers::LateAnswers(uint8_t terminator, std::optional<uint8_t> follower)
    : terminator_(terminator), follower_(follower) {}

void LateAnswers::push(Entry entry) {
  std::lock_guard lock(mutex_);
  if (owed_.size() >= kMaxOwed) owed_.pop_front();
  owed_.push_back(entry);
}

void LateAnswers::oweAnswer() { push({true, 0}); }

void LateAnswers::oweBytes(size_t count) {
  if (count > 0) push({false, count});
}

void LateAnswers::arrived() {
  const auto now = platform::steadyNow();
  std::lock_guard lock(mutex_);
  lastArrival_ = now;
}

void LateAnswers::expectFollower() {
  std::lock_guard lock(mutex_);
  followerDue_ = follower_.has_value();
}

bool LateAnswers::owed() const {
  std::lock_guard lock(mutex_);
  return !owed_.empty();
}

void LateAnswers::forget() {
  std::lock_guard lock(mutex_);
  owed_.clear();
  followerDue_ = false;
}

bool LateAnswers::drop(Bytes& buffer) {
  std::lock_guard lock(mutex_);
  auto at = buffer.begin();
  for (;;) {
    if (followerDue_ && at != buffer.end()) {
      if (*at == *follower_) ++at;
      followerDue_ = false;
    }
    if (owed_.empty() || at == buffer.end()) break;
    Entry& entry = owed_.front();
    if (entry.terminated) {
      const auto end = std::find(at, buffer.end(), terminator_);
      if (end == buffer.end()) {
        at = buffer.end();  // its start: the rest comes later
        break;
      }
      at = end + 1;
      followerDue_ = follower_.has_value();
      owed_.pop_front();
    } else {
      const size_t n = std::min(entry.bytes, static_cast<size_t>(buffer.end() - at));
      at += static_cast<std::ptrdiff_t>(n);
      entry.bytes -= n;
      if (entry.bytes == 0) owed_.pop_front();
    }
  }
  buffer.erase(buffer.begin(), at);
  return owed_.empty();
}

void LateAnswers::clear(Bytes& buffer) {
  drop(buffer);
  std::lock_guard lock(mutex_);
  // Whatever the buffer held came after the last line's end.
  if (!buffer.empty()) followerDue_ = false;
  buffer.clear();
}

bool LateAnswers::drain(const BufferAccess& buffer, double quiet) {
  if (!owed()) return true;
  const auto start = platform::steadyNow();
  for (;;) {
    bool done = false;
    buffer([&](Bytes& bytes) { done = drop(bytes); });
    if (done) return true;
    const auto now = platform::steadyNow();
    platform::SteadyTime last;
    {
      std::lock_guard lock(mutex_);
      last = std::max(lastArrival_, start);
    }
    if (secondsBetween(last, now) >= quiet || secondsBetween(start, now) >= kMaxDrain) break;
    platform::sleepSeconds(0.01);
  }
  forget();
  return false;
}

}  // namespace tarn
