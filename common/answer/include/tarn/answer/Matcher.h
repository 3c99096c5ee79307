// Which bytes of a link answer which request. A device's answers carry no
// tag: each expected answer is known by its form and by the order its
// requests were written in. The matcher is pure: bytes with their stream
// offsets, writes, give-ups, link and presence events and "now" go in;
// decisions come out (take()). It has no thread, lock, clock or callback;
// each family's link layer owns those and calls back at nextDeadline().
//
// One explicit state per expected answer (State); the rules that move an
// entry between states are one table (kRules in Matcher.cpp, the same table
// as docs/design.md "Answer matcher").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "tarn/answer/Form.h"

namespace tarn::answer {

// Time since an epoch the link layer chooses (its clock seam).
using Time = std::chrono::nanoseconds;
using Id = uint64_t;  // an entry; 0: none

struct Bounds {
  // How long the next request waits for what is owed, and the quiet after
  // which an answer nobody waits for that has begun is let go.
  Time settle = std::chrono::milliseconds(500);
  // How long an owed or stale answer is still taken, from its give-up.
  Time stale = std::chrono::seconds(10);
  // The form of a job's end told by its content (the end-of-job marker):
  // every one found goes to the oldest job, or, with none, ends no job but
  // is still told (JobEnded with no entry) and never reaches the application.
  std::optional<Form> jobEnd;
  // A waiting request whose answer has begun and whose device then falls
  // quiet this long is answered with what came (answers with no end of
  // their own end so). None: it waits for its whole answer.
  std::optional<Time> quietEndsWait;
  // The application's data wait while a request waits for its answer (and
  // reach it in order after). Off: what is no answer is the application's
  // at once.
  bool holdWhileWaiting = true;
  size_t maxPending = 4096;      // bytes kept while they may begin an answer
  size_t maxWithheld = 1 << 20;  // bytes kept while the data are held back
  size_t maxPast = 4096;         // bytes a reader may search that came before it asked
  size_t maxStale = 16;          // stale entries, the oldest forgotten first
  size_t maxLateJobs = 64;       // jobs whose wait ran out, or lost with the link
  size_t maxEntries = 4096;      // entries in all, the oldest job forgotten first
};

enum class Kind : uint8_t {
  Request,  // a request its caller waits for
  Job,      // a job's end answer: it ends its job whenever it comes
  Owed,     // an answer that will come and nobody waits for
  Reader,   // the application's own request, written already (a public reader)
};

enum class State : uint8_t {
  // Live: the entry may still take its answer.
  Unsent,          // its request is not out yet (outlives a lost connection)
  Waiting,         // out; its caller waits
  CutRestPending,  // its write was cut inside a hub frame; the rest not sent yet
  Owed,            // nobody waits; expected until its deadline
  Begun,           // nobody waits; part of its answer has come
  Stale,           // owed past a settle: takes only an answer before every other's
  Lost,            // a job's answer lost with the link: taken silently until its bound
  // Ended: the entry is gone.
  Answered,
  LetGo,    // begun, then the device fell quiet: its bytes are the application's
  Expired,  // its bound ran out
  Ended,    // cancelled, or lost with its connection or the device
};
const char* name(State state);
inline bool live(State s) { return s < State::Answered; }

// Where a request's first byte went: the port's connection (0: not said)
// and the port's reads taken in before it.
struct WrittenAt {
  uint64_t connection = 0;
  uint64_t reads = 0;
};

struct Decision {
  enum class What : uint8_t {
    Answer,       // `entry` took `bytes`, which start at stream offset `at`
    Follower,     // the byte at `at` follows `entry`'s answer and is dropped
    Application,  // `bytes` from `at` are the application's (released: kept by a hold)
    Dropped,      // `bytes` from `at` are dropped (the link cut them, or a bound)
    WaitEnded,    // `entry`'s caller waits no more and has no answer (`state`: why)
    JobEnded,     // a job's end answer came (`entry` 0: a marker no job took)
    Left,         // `entry` left the matcher in `state` (answered, let go, expired, ended)
    Hold,         // the application's data are held back (`held`) or not
  };
  What what{};
  Id entry = 0;
  uint64_t at = 0;
  Bytes bytes;
  State state = State::Unsent;
  bool released = false;
  bool held = false;
};

struct Expect {
  Kind kind = Kind::Request;
  Form form;
  std::optional<Form> late;         // its form once nobody waits, when it differs
  std::optional<uint8_t> follower;  // a byte that may follow the answer and is its
  std::optional<Time> holdUntil;    // a job: how long it holds the data back
};

class Matcher {
 public:
  explicit Matcher(Bounds bounds = {});

  // An expected answer. An Owed one is out already; a Reader searches what
  // came since the application wrote its request first.
  Id expect(Expect e, Time now);
  // Its write returned, its first byte sent where `at` says.
  void written(Id id, WrittenAt at, Time now);
  // Its write was cut inside a hub frame whose rest the port sends first on
  // the next write. `waits`: its caller still waits; else it was told it
  // failed (a job's answer then ends nothing).
  void cutWithRestKept(Id id, WrittenAt at, bool waits, Time now);
  // The rest of a cut frame leaves (told before the write that carries it):
  // its answer is owed from now, and only bytes from now on are it.
  void restSent(Time now);
  void cancel(Id id, Time now);  // the request did not go out
  void giveUp(Id id, Time now);  // its caller waits no more
  // A request or job is about to be written after a settle: what is owed and
  // has not begun is stale.
  void settled(Time now);
  // When a settle waits until for what is owed (none: nothing to wait for).
  std::optional<Time> settleUntil(Time now) const;
  void applicationWrites(Time now);
  // The connection `connection` ended (none: every one).
  void linkEnded(std::optional<uint64_t> connection, Time now);
  // A new connection, or the device listed again by read `read` (0: no list).
  void linkBack(uint64_t read, Time now);
  // The hub's list taken in by read `read` no longer names the device.
  void deviceGone(uint64_t read, Time now);
  // The port has handed on every read up to `read`.
  void handedOn(uint64_t read, Time now);
  // The controller closes on a link that goes on: everything becomes owed.
  void close(Time now);
  void hold(bool on, std::optional<Time> until, Time now);

  // One read of the link: `bytes` at stream offset `at` (the next offset
  // after the last read; bytes before it are skipped; a gap cuts whatever
  // it lay in, as a lost connection does). `forApplication`: whether
  // the application may have what of it is no answer.
  void receive(View bytes, uint64_t at, bool forApplication, Time now);
  // Deadlines that passed are acted on (let-go, expiry, a hold's end).
  void tick(Time now);
  std::optional<Time> nextDeadline(Time now) const;

  std::vector<Decision> take();  // the decisions since the last take

  State state(Id id) const;
  bool held(Time now) const;
  size_t expected() const;   // live entries, stale ones aside
  size_t withheld() const;   // bytes kept by a hold
  size_t undecided() const;  // bytes that may still begin an answer
  uint64_t received() const { return received_; }
  const Bounds& bounds() const { return bounds_; }

  // The rules table (event x state -> next state), for docs and tests.
  enum class Event : uint8_t {
    Written,
    CutTold,   // cut with its rest kept; its caller told it failed
    CutWaits,  // cut with its rest kept; its caller waits
    RestSent,
    GiveUp,
    Cancel,
    Settle,
    Close,
    LinkLost,  // its connection ended, or the device went before it was out
    LateLoss,  // the device went after it was out: the device may still answer
    LinkBack,
    Expire,
    Begins,  // part of its answer came and nobody waits
    Stops,   // what began is no start of its answer any more
    Quiet,   // begun, then quiet for the settle bound
  };
  enum class Deadline : uint8_t { Keep, None, Stale, Settle };
  struct Rule {
    Event event;
    State from;
    uint8_t kinds;  // bit per Kind
    State to;
    Deadline deadline;
  };
  static const std::vector<Rule>& rules();

 private:
  struct Entry {
    Id id = 0;
    Kind kind = Kind::Request;
    State state = State::Unsent;
    State resume = State::Owed;  // Begun: the state it left
    Form form;
    std::optional<Form> late;
    std::optional<uint8_t> follower;
    std::optional<Time> deadline;   // Owed, Stale, Lost: taken until then
    std::optional<Time> holdUntil;  // a job's hold on the data
    uint64_t from = 0;              // only bytes from here on answer it
    Bytes lead;                     // a reader's answer begun in bytes already decided
    bool endsJob = false;           // a job whose caller was not told it failed
    bool restPending = false;       // its write's rest is still with the port
    bool out = false;
    WrittenAt at;
    uint64_t lossesAt = 0;
  };

  Entry* find(Id id);
  const Entry* find(Id id) const;
  void apply(Entry& e, Event event, Time now);
  void leave(Entry& e, State state);
  void prune();
  bool waits(const Entry& e) const;
  static bool stale(const Entry& e);
  void reflect(Time now);
  void release();
  void breakLeads();
  void process(Time now);
  void decide(size_t count, Time now);
  void answer(Entry& e, size_t start, size_t end, Time now);
  void markerFirst(const Entry* job, const Match& marker);
  size_t fromOf(const Entry& e) const;
  std::optional<Match> look(const Entry& e) const;
  bool insideBegun(const Entry* taker, const Match& taken) const;
  // Where a waiting entry's begun answer lies, when the quiet may end it.
  std::optional<Match> quietEnds(const Entry& e) const;
  void begunOrStopped(Time now);
  void loseOut(const std::function<bool(const Entry&)>& lost, bool late, Time now);
  void releaseIfFree(Time now);
  void keep(uint64_t at, uint8_t byte);
  size_t unkeep(uint64_t from, uint64_t to);  // how many were kept
  void remember(View bytes, uint64_t at);
  void emit(Decision d);

  Bounds bounds_;
  std::deque<Entry> entries_;
  Id nextId_ = 1;
  Bytes pending_;              // bytes not decided yet
  std::vector<bool> mayHave_;  // per pending byte: the application's if no answer
  uint64_t base_ = 0;          // stream offset of pending_[0]
  uint64_t received_ = 0;      // stream offset after the last byte
  uint64_t linkStart_ = 0;     // where this connection's stream began
  bool lineBefore_ = true;     // the byte before pending_[0] ended a line
  std::optional<uint8_t> dropNext_;
  std::optional<Time> lastByteAt_;
  // Holds.
  bool hold_ = false;
  std::optional<Time> holdUntil_;
  bool reflected_ = false;
  struct Kept {
    uint64_t at = 0;
    Bytes bytes;
  };
  std::deque<Kept> kept_;
  size_t keptSize_ = 0;
  // The readers' past: the latest bytes of this connection.
  Bytes past_;
  uint64_t pastAt_ = 0;
  uint64_t answeredEnd_ = 0;  // a reader's past begins here at the latest
  uint64_t takenEnd_ = 0;
  std::optional<uint64_t> applicationWroteAt_;
  std::deque<std::pair<uint64_t, uint64_t>> doubtful_;  // taken by nobody-waits entries after it
  // Losses and presence.
  uint64_t losses_ = 0;
  uint64_t lostUpTo_ = 0;
  bool gone_ = false;
  uint64_t goneFrom_ = 0;
  uint64_t backAt_ = 0;
  bool back_ = true;
  std::vector<Decision> out_;
};

}  // namespace tarn::answer
