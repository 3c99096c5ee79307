// Fuzz target over the class family's conversation with a printer: every
// byte the printer sends, in pieces the fuzzer chooses, among the entries a
// controller expects (requests of each answer form, jobs, owed answers,
// holds), with give-ups, settles, closes and link drops. Checks: no read past
// a buffer, what reaches the application and what answers the requests are
// the printer's bytes in order, each at most once; and where no entry is
// expected, every byte reaches the application, in order, once.
//
// Input: a flags byte (bit 0: no entries), then operations, each a byte and
// its arguments; a piece of printer data is a length byte and its bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Clock.h"
#include "Conversation.h"

namespace {

using tarn::Conversation;
using Bytes = std::vector<uint8_t>;
namespace platform = tarn::platform;

void check(bool condition) {
  if (!condition) std::abort();
}

// Time moves only by the target's own steps and by waits that nothing can
// end (one thread: nobody else answers), which jump to their deadline.
class StepClock : public platform::Clock {
 public:
  platform::SteadyTime steadyNow() override { return platform::SteadyTime(std::chrono::nanoseconds(ns_)); }
  platform::WallTime wallNow() override { return platform::WallTime(std::chrono::nanoseconds(ns_)); }
  void sleepFor(std::chrono::nanoseconds d) override { ns_ += std::max<int64_t>(0, d.count()); }
  bool waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, platform::SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    if (ready()) return true;
    ns_ = std::max<int64_t>(ns_, deadline.time_since_epoch().count());
    return ready();
  }
  void advance(std::chrono::milliseconds d) { ns_ += std::chrono::nanoseconds(d).count(); }

 private:
  int64_t ns_ = 0;
};

const std::shared_ptr<StepClock>& stepClock() {
  static const auto clock = [] {
    auto c = std::make_shared<StepClock>();
    platform::setClock(c);
    return c;
  }();
  return clock;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  Bytes take(size_t n) {
    n = std::min(n, size_ - at_);
    // A copy of exactly the piece: a read past it is a read past a buffer.
    Bytes piece(data_ + at_, data_ + at_ + n);
    at_ += n;
    return piece;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

Conversation::Form form(Input& in) {
  switch (in.next() % 10) {
    case 0: return Conversation::identification(true);
    case 1: return Conversation::identification(false);
    case 2: return Conversation::endOfJobMarker();
    case 3: return Conversation::block();
    case 4: return Conversation::realtimeStatus();
    case 5: return Conversation::line();
    case 6: return Conversation::count(in.next() % 8 + 1);
    case 7: return Conversation::labelStatus();
    case 8: {
      Bytes header = in.take(in.next() % 3 + 1);
      return Conversation::headed(header, in.next() % 4);
    }
    default: return Conversation::lengthFramed(in.take(in.next() % 3 + 1));
  }
}

std::optional<uint8_t> follower(Input& in) {
  const uint8_t b = in.next();
  if (b & 1) return std::nullopt;
  return b >> 1;
}

// Does `part` stand in `whole` in order, each byte of `whole` used once?
bool isSubsequence(const Bytes& part, const Bytes& whole) {
  size_t at = 0;
  for (const uint8_t b : part) {
    while (at < whole.size() && whole[at] != b) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stepClock()->advance(std::chrono::hours(1));  // no deadline of an earlier input lies ahead
  Input in(data, size);
  const bool plain = (in.next() & 1) != 0;
  bool releaseAsked = false;
  Conversation conversation(nullptr, [&] { releaseAsked = true; });
  Bytes sent, delivered;
  size_t answeredBytes = 0;
  std::vector<Conversation::Ticket> tickets;
  std::set<const Conversation::Entry*> seen;
  auto takeReleased = [&] {
    if (!releaseAsked) return;
    releaseAsked = false;
    const Bytes released = conversation.takeReleased();
    delivered.insert(delivered.end(), released.begin(), released.end());
  };
  auto pick = [&]() -> Conversation::Ticket {
    const uint8_t b = in.next();
    return tickets.empty() ? nullptr : tickets[b % tickets.size()];
  };
  auto receive = [&](uint8_t op) {
    const Bytes piece = in.take(in.next() % 64 + 1);
    sent.insert(sent.end(), piece.begin(), piece.end());
    const bool forApplication = plain || (op & 0x80) == 0;
    const auto out = conversation.receive(piece, forApplication);
    check(out.jobsEnded >= 0);
    delivered.insert(delivered.end(), out.application.begin(), out.application.end());
  };
  while (!in.empty()) {
    const uint8_t op = in.next();
    const int kind = op % 16;
    if (plain && kind >= 6 && kind <= 10) {
      receive(op);  // no entries in this run
      takeReleased();
      continue;
    }
    switch (kind) {
      // Arguments read one by one: their order is the input's, whatever the compiler.
      case 6: {
        auto f = form(in);
        const auto after = follower(in);
        if (tickets.size() < 64) tickets.push_back(conversation.expectAnswer(f, after));
        break;
      }
      case 7: {
        const double hold = in.next() % 4;
        auto f = form(in);
        const auto after = follower(in);
        if (tickets.size() < 64) tickets.push_back(conversation.expectJob(hold, f, after));
        break;
      }
      case 8: conversation.expectOwed(form(in)); break;
      case 9:
        if (auto t = pick()) {
          // A ticket answers the same answer each time it is awaited: count it once.
          if (auto answer = conversation.await(t, (in.next() % 3) * 0.5); answer && seen.insert(t.get()).second) {
            check(isSubsequence(*answer, sent));
            answeredBytes += answer->size();
          }
        }
        break;
      case 10:
        if (auto t = pick()) conversation.cancel(t);
        break;
      case 11: conversation.settle((in.next() % 3) * 0.25); break;
      case 12:
        conversation.forget();  // the link drops
        break;
      case 13: conversation.close(); break;
      case 14: {
        const uint8_t b = in.next();
        if (b & 2)
          conversation.hold((b & 1) != 0, (b >> 2) % 4);
        else
          conversation.hold((b & 1) != 0);
        break;
      }
      case 15: stepClock()->advance(std::chrono::milliseconds(in.next() * 10)); break;
      default: receive(op);
    }
    takeReleased();
    (void)conversation.held();
    (void)conversation.expected();
  }
  // The run ends: nothing held, nothing expected.
  conversation.hold(false);
  takeReleased();
  for (const auto& t : tickets) conversation.cancel(t);
  conversation.forget();
  takeReleased();
  check(isSubsequence(delivered, sent));
  check(delivered.size() + answeredBytes <= sent.size());
  if (plain) check(delivered == sent);
  return 0;
}
