#pragma once
// Answers a device still owes to requests whose wait ran out. A printer
// answers its requests in order, one answer each, so what it sends next
// belongs to those requests: the next request drops it before it writes its
// own (drain), and a reader takes nothing while part of it is still due.
// Otherwise a slow printer's late answer, or its tail, would be read as the
// next request's answer. An owed answer is known by the form its request
// expects; bytes of any other form (a job's answer, data the device sends of
// its own) are not taken for it.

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
  // Where the first complete answer of one form in the buffer ends (one past
  // its last byte); none while no whole answer of that form is there.
  using Form = std::function<std::optional<size_t>(const Bytes&)>;

  // The share of a drain's limit after which a silent link ends it.
  static constexpr double kQuietShare = 0.5;
  // At most this many answers are remembered; older ones are forgotten.
  static constexpr size_t kMaxOwed = 16;

  // `follower` (a line's LF after its CR) may come right behind an answer
  // and is dropped with it.
  explicit LateAnswers(std::optional<uint8_t> follower = std::nullopt);

  // A request gave up: an answer of `form` is still to come.
  void oweAnswer(Form form);
  // ... or `count` more bytes of an answer without terminator.
  void oweBytes(size_t count);
  // An answer was taken whose end was the last byte there: its follower may
  // still come, and is no answer.
  void expectFollower();
  bool owed() const;
  // The connection ended or starts anew: nothing is owed on it any more.
  void forget();

  // Under the buffer's lock: removes from the front of `buffer` what has
  // come of the owed answers. True when nothing is owed any more, so the
  // bytes left are the next request's.
  bool drop(Bytes& buffer);
  // Empties the buffer for a new request, counting what it holds of the
  // owed answers first.
  void clear(Bytes& buffer);
  // Waits, polling every 0.01 s, until every owed answer has come and drops
  // it, for at most `limit` seconds whatever else arrives meanwhile, and no
  // longer than kQuietShare of `limit` while nothing arrives at all (a
  // printer that stays silent owes nothing more); then forgets what was
  // owed. True when nothing was left owed.
  bool drain(const BufferAccess& buffer, double limit);

 private:
  struct Entry {
    Form form;     // an answer of this form; else `bytes` more bytes
    size_t bytes;  // only without a form
  };
  void push(Entry entry);

  const std::optional<uint8_t> follower_;
  mutable std::mutex mutex_;  // taken inside the buffer's lock, never around it
  std::deque<Entry> owed_;
  bool followerDue_ = false;
};

}  // namespace tarn
