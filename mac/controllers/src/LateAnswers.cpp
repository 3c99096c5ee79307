/*
 * Keeps a queue of answers still expected and strips them from a response buffer as their bytes
 * arrive. Entries are added by form or by byte count; drop works through them oldest first,
 * cutting from the buffer's front. drain repeats drop through the caller's buffer access until the
 * queue is empty or time runs out, while clear runs it once before emptying the buffer. One mutex
 * guards queue and follower flag.
 */
#include "LateAnswers.h"

#include <algorithm>
#include <chrono>

namespace tarn {

LateAnswers::LateAnswers(std::optional<uint8_t> follower) : follower_(follower) {}

void LateAnswers::push(Entry entry) {
  std::lock_guard lock(mutex_);
  if (owed_.size() >= kMaxOwed) owed_.pop_front();
  owed_.push_back(std::move(entry));
}

void LateAnswers::oweAnswer(Form form) { push({std::move(form), 0}); }

void LateAnswers::oweBytes(size_t count) {
  if (count > 0) push({nullptr, count});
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
  for (;;) {
    // Checked on each pass, since an answer cut below may have its follower right behind it. With
    // an empty buffer the flag stays up for a later call; a different first byte lowers it and is
    // kept.
    if (followerDue_ && !buffer.empty()) {
      if (buffer.front() == *follower_) buffer.erase(buffer.begin());
      followerDue_ = false;
    }
    if (owed_.empty() || buffer.empty()) break;
    Entry& entry = owed_.front();
    if (entry.form) {
      const std::optional<size_t> end = entry.form(buffer);
      if (!end) break;  // not (all) there yet
      // What stands before it came before it: no request's answer either.
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min(*end, buffer.size())));
      followerDue_ = follower_.has_value();
      owed_.pop_front();
    } else {
      // With 10 bytes owed and 4 in the buffer, 4 go, 6 stay owed and the emptied buffer ends the
      // loop.
      const size_t n = std::min(entry.bytes, buffer.size());
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      entry.bytes -= n;
      if (entry.bytes == 0) owed_.pop_front();
    }
  }
  return owed_.empty();
}

void LateAnswers::clear(Bytes& buffer) {
  // Must come before the lock below: drop takes the same mutex, which is not recursive.
  drop(buffer);
  std::lock_guard lock(mutex_);
  // Whatever the buffer held came after the last line's end.
  if (!buffer.empty()) followerDue_ = false;
  buffer.clear();
}

bool LateAnswers::drain(const BufferAccess& buffer, double limit) {
  if (!owed()) return true;
  const auto start = platform::steadyNow();
  auto lastChange = start;
  std::optional<size_t> seen;
  for (;;) {
    bool done = false;
    size_t size = 0;
    buffer([&](Bytes& bytes) {
      done = drop(bytes);
      size = bytes.size();
    });
    if (done) return true;
    const auto now = platform::steadyNow();
    if (seen != size) {
      seen = size;
      lastChange = now;
    }
    const auto since = [&](platform::SteadyTime from) { return std::chrono::duration<double>(now - from).count(); };
    // With a limit of 2 s, a buffer whose size stays unchanged for 1 s ends the wait.
    if (since(start) >= limit || since(lastChange) >= limit * kQuietShare) break;
    platform::sleepSeconds(0.01);
  }
  forget();
  return false;
}

}  // namespace tarn
