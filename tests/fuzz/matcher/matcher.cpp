// Fuzz target over the answer matcher (common/answer): the bytes of a link
// in pieces the fuzzer chooses, among expected answers of every form,
// writes (whole, cut inside a frame, not sent), give-ups, settles, holds,
// the application's own requests and readers, link drops, presence flaps,
// closes and time steps. Checks: each run repeats exactly (the same input
// gives the same decisions); each byte of the stream goes to exactly one
// place (an answer, its follower, the application, dropped; or held, then
// released), the application's in order; an answer's bytes are the stream's
// at its offset; a reader's answer from before it asked may repeat bytes
// that went elsewhere already.
//
// Input: a flags byte (bit 0: the end-of-job marker is watched), then
// operations, each a byte and its arguments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "tarn/answer/Matcher.h"

namespace {

using namespace tarn::answer;

void check(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "matcher: the check at line %d failed\n", line);
  std::abort();
}
#define CHECK(condition) check(condition, __LINE__)

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  Bytes take(size_t n) {
    n = std::min(n, size_ - at_);
    Bytes piece(data_ + at_, data_ + at_ + n);
    at_ += n;
    return piece;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

Form form(Input& in) {
  switch (in.next() % 12) {
    case 0: return Form::identification(true);
    case 1: return Form::identification(false, false);
    case 2: return Form::endOfJobMarker();
    case 3: return Form::block();
    case 4: return Form::realtimeStatus();
    case 5: return Form::line();
    case 6: return Form::count(in.next() % 8 + 1);
    case 7: return Form::labelStatus();
    case 8: return Form::exactLine(in.take(in.next() % 3), (in.next() & 1) != 0);
    case 9: return Form::lineOtherThan(in.take(in.next() % 3 + 1));
    case 10: {
      Bytes header = in.take(in.next() % 3 + 1);
      return Form::headed(header, in.next() % 4);
    }
    default: return Form::lengthFramed(in.take(in.next() % 3 + 1));
  }
}

struct Outcome {
  std::vector<Decision> decisions;
  Bytes stream;
  std::map<Id, Kind> kinds;
};

Outcome run(const uint8_t* data, size_t size) {
  Input in(data, size);
  Bounds bounds;
  if (in.next() & 1) bounds.jobEnd = Form::endOfJobMarker();
  bounds.maxPending = 64;
  bounds.maxWithheld = 96;
  bounds.maxPast = 64;
  Matcher m(bounds);
  Outcome out;
  std::vector<Id> ids;
  Time now{0};
  uint64_t connection = 1, reads = 0;
  const auto pick = [&]() -> Id { return ids.empty() ? 0 : ids[in.next() % ids.size()]; };
  const auto add = [&](Kind kind) {
    Expect e{kind, form(in), std::nullopt, std::nullopt, std::nullopt};
    const uint8_t b = in.next();
    if (b & 1) e.late = form(in);
    if (b & 2) e.follower = uint8_t(b >> 2);
    if (kind == Kind::Job) e.holdUntil = now + std::chrono::milliseconds(100 * (b >> 4));
    const Id id = m.expect(std::move(e), now);
    ids.push_back(id);
    out.kinds[id] = kind;
  };
  while (!in.empty()) {
    switch (in.next() % 19) {
      case 0: add(Kind::Request); break;
      case 1: add(Kind::Job); break;
      case 2: add(Kind::Owed); break;
      case 3: add(Kind::Reader); break;
      case 4: m.written(pick(), WrittenAt{connection, reads}, now); break;
      case 5: m.giveUp(pick(), now); break;
      case 6: {
        const Id id = pick();
        m.cutWithRestKept(id, WrittenAt{connection, reads}, (in.next() & 1) != 0, now);
        break;
      }
      case 7: m.restSent(now); break;
      case 8: m.cancel(pick(), now); break;
      case 9: m.settled(now); break;
      case 10: m.applicationWrites(now); break;
      case 11:
        m.linkEnded(connection, now);
        ++connection;
        break;
      case 12: m.linkBack((in.next() & 1) ? ++reads : 0, now); break;
      case 13: m.deviceGone(++reads, now); break;
      case 14: m.handedOn(reads, now); break;
      case 15: m.close(now); break;
      case 16: {
        const uint8_t b = in.next();
        m.hold((b & 1) != 0,
               (b & 2) ? std::optional<Time>(now + std::chrono::milliseconds(50 * (b >> 2))) : std::nullopt, now);
        break;
      }
      case 17: {
        const uint8_t b = in.next();
        const Bytes piece = in.take(b % 32 + 1);
        ++reads;
        m.receive(piece, m.received(), (b & 0x80) == 0, now);
        out.stream.insert(out.stream.end(), piece.begin(), piece.end());
        break;
      }
      default: {
        // Time moves only by the input, and as a link layer's timer would
        // call back at each deadline on the way.
        const Time until = now + std::chrono::milliseconds(20 * in.next());
        while (const auto next = m.nextDeadline(now)) {
          if (*next > until) break;
          now = std::max(now, *next);
          m.tick(now);
        }
        now = until;
        m.tick(now);
      }
    }
    for (Decision& d : m.take()) out.decisions.push_back(std::move(d));
    CHECK(m.undecided() <= bounds.maxPending && m.withheld() <= bounds.maxWithheld);
  }
  // The link ends and nothing holds: every byte has found its place.
  m.linkEnded(std::nullopt, now);
  m.hold(false, std::nullopt, now);
  for (Decision& d : m.take()) out.decisions.push_back(std::move(d));
  CHECK(m.undecided() == 0 && m.withheld() == 0);
  return out;
}

bool same(const Decision& a, const Decision& b) {
  return a.what == b.what && a.entry == b.entry && a.at == b.at && a.bytes == b.bytes && a.state == b.state &&
         a.released == b.released && a.held == b.held;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Outcome first = run(data, size);
  const Outcome again = run(data, size);
  CHECK(first.decisions.size() == again.decisions.size());
  for (size_t i = 0; i < first.decisions.size(); ++i) CHECK(same(first.decisions[i], again.decisions[i]));

  const Bytes& stream = first.stream;
  std::vector<uint8_t> placed(stream.size(), 0);
  uint64_t lastApplication = 0;
  bool anyApplication = false;
  for (const Decision& d : first.decisions) {
    using W = Decision::What;
    if (d.what != W::Answer && d.what != W::Follower && d.what != W::Application && d.what != W::Dropped) continue;
    CHECK(d.at + d.bytes.size() <= stream.size());
    for (size_t i = 0; i < d.bytes.size(); ++i) CHECK(stream[d.at + i] == d.bytes[i]);
    const auto kind = first.kinds.find(d.entry);
    // A reader's answer from what came before it asked: the bytes went
    // elsewhere already (to the application, or to an owed entry).
    const bool reader = d.what == W::Answer && kind != first.kinds.end() && kind->second == Kind::Reader;
    for (size_t i = 0; i < d.bytes.size(); ++i) {
      if (reader && placed[d.at + i] != 0) continue;
      CHECK(placed[d.at + i] == 0);
      placed[d.at + i] = 1;
    }
    if (d.what == W::Application) {
      // In order: released bytes before those that came after them.
      CHECK(!anyApplication || d.at >= lastApplication);
      lastApplication = d.at + d.bytes.size();
      anyApplication = true;
    }
  }
  for (const uint8_t p : placed) CHECK(p == 1);
  return 0;
}
