#pragma once
// Answers a device still owes to requests whose wait ran out. A printer
// answers its requests in order, one answer each, so what it sends next
// belongs to those requests: the next request drops it before it writes its
// own (drain), and a reader takes nothing while part of it is still due.
// Otherwise a slow printer's late answer, or its tail, would be read as the
// next request's answer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Clock.h"

namespace tarn {

class LateAnswers {
 public:
  using Bytes = std::vector<uint8_t>;
  // Runs its argument on the response buffer under the buffer's lock.
  using BufferAccess = std::function<void(const std::function<void(Bytes&)>&)>;

  // The longest a drain waits while bytes keep coming without ending the
  // owed answers.
  static constexpr double kMaxDrain = 30.0;
  // At most this many answers are remembered; older ones are forgotten.
  static constexpr size_t kMaxOwed = 16;

  // Answers end with `terminator`; `follower` (a line's LF after its CR)
  // may come right behind it and is dropped with it.
  explicit LateAnswers(uint8_t terminator, std::optional<uint8_t> follower = std::nullopt);

  // A request gave up: its answer, up to the terminator, is still to come.
  void oweAnswer();
  // ... or `count` more bytes of an answer without terminator.
  void oweBytes(size_t count);
  // Something came on the link: a drain that waits goes on waiting.
  void arrived();
  // An answer was taken whose terminator was the last byte there: its
  // follower may still come, and is no answer.
  void expectFollower();
  bool owed() const;
  void forget();

  // Under the buffer's lock: removes from the front of `buffer` what has
  // come of the owed answers. True when nothing is owed any more, so the
  // bytes left are the next request's.
  bool drop(Bytes& buffer);
  // Empties the buffer for a new request, counting what it holds of the
  // owed answers first.
  void clear(Bytes& buffer);
  // Waits, polling every 0.01 s, until every owed answer has come and
  // drops it. Gives up once nothing has come for `quiet` seconds (the
  // device owes nothing more) or after kMaxDrain seconds, and then forgets
  // what was owed. True when nothing was left owed.
  bool drain(const BufferAccess& buffer, double quiet);

 private:
  struct Entry {
    bool terminated;  // up to the terminator; else `bytes` more bytes
    size_t bytes;
  };
  void push(Entry entry);

  const uint8_t terminator_;
  const std::optional<uint8_t> follower_;
  mutable std::mutex mutex_;  // taken inside the buffer's lock, never around it
  std::deque<Entry> owed_;
  bool followerDue_ = false;
  platform::SteadyTime lastArrival_{};
};

}  // namespace tarn
