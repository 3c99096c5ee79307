#include "tarn/answer/Matcher.h"

#include <algorithm>
#include <utility>

namespace tarn::answer {

namespace {

Decision decision(Decision::What what, Id entry = 0, uint64_t at = 0, Bytes bytes = {}) {
  Decision d;
  d.what = what;
  d.entry = entry;
  d.at = at;
  d.bytes = std::move(bytes);
  return d;
}

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
bool isLineBreak(uint8_t byte) { return byte == kCR || byte == kLF; }

constexpr uint8_t bit(Kind k) { return uint8_t(1u << unsigned(k)); }
constexpr uint8_t kAsked = bit(Kind::Request) | bit(Kind::Reader);
constexpr uint8_t kJob = bit(Kind::Job);
constexpr uint8_t kAll = kAsked | kJob | bit(Kind::Owed);

using S = State;
using E = Matcher::Event;
using D = Matcher::Deadline;

// Event x state -> next state, by kind. The first row that fits decides; an
// event with no row leaves the entry as it is. docs/design.md ("Answer
// matcher") shows the same table.
const std::vector<Matcher::Rule> kRules = {
    {E::Written, S::Unsent, kAll, S::Waiting, D::None},
    {E::CutTold, S::Unsent, kAsked | kJob, S::CutRestPending, D::None},
    {E::CutTold, S::Waiting, kAsked | kJob, S::CutRestPending, D::None},
    {E::CutWaits, S::Unsent, kAll, S::Waiting, D::None},
    {E::RestSent, S::CutRestPending, kAsked | bit(Kind::Owed), S::Owed, D::Stale},
    {E::RestSent, S::CutRestPending, kJob, S::Owed, D::None},
    {E::GiveUp, S::Unsent, kAsked, S::Owed, D::Stale},
    {E::GiveUp, S::Waiting, kAsked, S::Owed, D::Stale},
    {E::GiveUp, S::Unsent, kJob, S::Owed, D::None},
    {E::GiveUp, S::Waiting, kJob, S::Owed, D::None},
    {E::Cancel, S::Unsent, kAll, S::Ended, D::Keep},
    {E::Cancel, S::Waiting, kAll, S::Ended, D::Keep},
    {E::Cancel, S::CutRestPending, kAll, S::Ended, D::Keep},
    {E::Cancel, S::Owed, kAll, S::Ended, D::Keep},
    {E::Cancel, S::Begun, kAll, S::Ended, D::Keep},
    {E::Cancel, S::Stale, kAll, S::Ended, D::Keep},
    {E::Cancel, S::Lost, kAll, S::Ended, D::Keep},
    {E::Settle, S::Owed, kAsked | bit(Kind::Owed), S::Stale, D::Stale},
    {E::Close, S::Unsent, kAsked, S::Owed, D::Stale},
    {E::Close, S::Waiting, kAsked, S::Owed, D::Stale},
    {E::Close, S::Unsent, kJob, S::Owed, D::None},
    {E::Close, S::Waiting, kJob, S::Owed, D::None},
    {E::LinkLost, S::Lost, kAll, S::Lost, D::Keep},
    {E::LinkLost, S::Unsent, kJob, S::Lost, D::None},
    {E::LinkLost, S::Waiting, kJob, S::Lost, D::None},
    {E::LinkLost, S::CutRestPending, kJob, S::Lost, D::None},
    {E::LinkLost, S::Owed, kJob, S::Lost, D::None},
    {E::LinkLost, S::Unsent, kAll, S::Ended, D::Keep},
    {E::LinkLost, S::Waiting, kAll, S::Ended, D::Keep},
    {E::LinkLost, S::CutRestPending, kAll, S::Ended, D::Keep},
    {E::LinkLost, S::Owed, kAll, S::Ended, D::Keep},
    {E::LinkLost, S::Begun, kAll, S::Ended, D::Keep},
    {E::LinkLost, S::Stale, kAll, S::Ended, D::Keep},
    {E::LateLoss, S::Waiting, kAsked, S::Owed, D::Stale},
    {E::LateLoss, S::Unsent, kAsked, S::Owed, D::Stale},
    {E::LateLoss, S::Waiting, kJob, S::Lost, D::None},
    {E::LateLoss, S::Owed, kJob, S::Lost, D::None},
    {E::LinkBack, S::Lost, kAll, S::Lost, D::Settle},
    {E::Expire, S::Owed, kAll, S::Expired, D::Keep},
    {E::Expire, S::Stale, kAll, S::Expired, D::Keep},
    {E::Expire, S::Lost, kAll, S::Expired, D::Keep},
    {E::Begins, S::Owed, kAsked | bit(Kind::Owed), S::Begun, D::Keep},
    {E::Begins, S::Stale, kAsked | bit(Kind::Owed), S::Begun, D::Keep},
    // Back to the state it left (Owed or Stale).
    {E::Stops, S::Begun, kAll, S::Owed, D::Keep},
    {E::Quiet, S::Begun, kAll, S::LetGo, D::Keep},
    // Only with the family's bound (Bounds::quietEndsWait): what came is the answer.
    {E::Quiet, S::Waiting, kAsked, S::Answered, D::Keep},
};

}  // namespace

const char* name(State state) {
  switch (state) {
    case S::Unsent: return "unsent";
    case S::Waiting: return "waiting";
    case S::CutRestPending: return "cut, rest pending";
    case S::Owed: return "owed";
    case S::Begun: return "begun";
    case S::Stale: return "stale";
    case S::Lost: return "lost";
    case S::Answered: return "answered";
    case S::LetGo: return "let go";
    case S::Expired: return "expired";
    case S::Ended: return "ended";
  }
  return "?";
}

const std::vector<Matcher::Rule>& Matcher::rules() { return kRules; }

Matcher::Matcher(Bounds bounds) : bounds_(std::move(bounds)) {}

// ---- Entries and the table

Matcher::Entry* Matcher::find(Id id) {
  for (Entry& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

const Matcher::Entry* Matcher::find(Id id) const {
  for (const Entry& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

State Matcher::state(Id id) const {
  const Entry* e = find(id);
  return e ? e->state : S::Ended;
}

bool Matcher::stale(const Entry& e) {
  // A stale entry whose answer has begun is still stale.
  return e.state == S::Stale || (e.state == S::Begun && e.resume == S::Stale);
}

bool Matcher::waits(const Entry& e) const {
  return (e.state == S::Waiting || e.state == S::Unsent) && (e.kind == Kind::Request || e.kind == Kind::Reader);
}

void Matcher::apply(Entry& e, Event event, Time now) {
  const auto rule = std::find_if(kRules.begin(), kRules.end(), [&](const Rule& r) {
    return r.event == event && r.from == e.state && (r.kinds & bit(e.kind)) != 0;
  });
  if (rule == kRules.end()) return;
  const bool waited = waits(e) || (e.kind == Kind::Job && (e.state == S::Waiting || e.state == S::Unsent));
  State to = rule->to;
  if (event == E::Stops) to = e.resume;
  if (to == S::Begun) e.resume = e.state;
  switch (rule->deadline) {
    case D::Keep: break;
    case D::None: e.deadline.reset(); break;
    case D::Stale:
      if (!e.deadline) e.deadline = now + bounds_.stale;
      break;
    case D::Settle: e.deadline = now + bounds_.settle; break;
  }
  // Nobody waits any more: the answer is known by its late form now.
  if (to != S::Waiting && to != S::Unsent && e.late) e.form = *std::exchange(e.late, std::nullopt);
  e.state = to;
  if (waited && to != S::Waiting && to != S::Answered) {
    Decision d = decision(Decision::What::WaitEnded);
    d.entry = e.id;
    d.state = to;
    emit(std::move(d));
  }
  if (!live(to)) leave(e, to);
}

void Matcher::leave(Entry& e, State state) {
  e.state = state;
  Decision d = decision(Decision::What::Left);
  d.entry = e.id;
  d.state = state;
  emit(std::move(d));
}

void Matcher::prune() {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !live(e.state); }),
                 entries_.end());
}

void Matcher::emit(Decision d) {
  // Bytes for one place in a row go out as one decision.
  if (!out_.empty() && (d.what == Decision::What::Application || d.what == Decision::What::Dropped)) {
    Decision& last = out_.back();
    if (last.what == d.what && last.released == d.released && last.at + last.bytes.size() == d.at) {
      last.bytes.insert(last.bytes.end(), d.bytes.begin(), d.bytes.end());
      return;
    }
  }
  out_.push_back(std::move(d));
}

std::vector<Decision> Matcher::take() { return std::exchange(out_, {}); }

Id Matcher::expect(Expect x, Time now) {
  tick(now);
  if (x.kind == Kind::Job) {
    // Jobs whose wait ran out are remembered up to a limit, the oldest first.
    const auto late = [&](const Entry& e) {
      return e.kind == Kind::Job && live(e.state) &&
             (e.state == S::Owed || e.state == S::Lost || (e.holdUntil && now >= *e.holdUntil));
    };
    if (size_t(std::count_if(entries_.begin(), entries_.end(), late)) >= bounds_.maxLateJobs)
      leave(*std::find_if(entries_.begin(), entries_.end(), late), S::Ended);
  }
  if (entries_.size() >= bounds_.maxEntries) {
    apply(entries_.front(), E::Cancel, now);
  }
  prune();
  Entry e;
  e.id = nextId_++;
  e.kind = x.kind;
  e.form = std::move(x.form);
  e.late = std::move(x.late);
  e.follower = x.follower;
  e.holdUntil = x.holdUntil;
  e.endsJob = x.kind == Kind::Job;
  e.from = received_;
  e.lossesAt = losses_;
  e.state = x.kind == Kind::Owed ? S::Owed : S::Unsent;
  e.out = x.kind == Kind::Owed;
  if (x.kind == Kind::Reader) {
    e.state = S::Waiting;
    e.out = true;
    // It went out already, with nothing settled before it: what is owed and
    // not begun can only be answered before it.
    settled(now);
    // What came since the application's request may be its answer; an
    // answer taken already ends that past (the device answers in order).
    const uint64_t pastStart = std::max({linkStart_, answeredEnd_, applicationWroteAt_.value_or(0), pastAt_});
    const View past = View(past_).subspan(size_t(pastStart - pastAt_));
    auto m = e.form.find(past, 0);
    // One an entry nobody waited for took after the request may have been
    // that entry's own, late: a later whole one is the reader's.
    const auto doubtful = [&](const Match& mm) {
      return std::find(doubtful_.begin(), doubtful_.end(), std::make_pair(pastStart + mm.start, pastStart + mm.end)) !=
             doubtful_.end();
    };
    while (m && m->whole && doubtful(*m)) {
      const auto next = e.form.find(past, m->end);
      if (!next || !next->whole) break;
      m = next;
    }
    if (m) {
      const uint64_t at = pastStart + m->start;
      if (at >= base_) {
        e.from = at;
      } else if (m->whole && pastStart + m->end <= base_) {
        // Came whole before the reader asked: what a hold kept of it is the
        // reader's, not the application's; so is its follower.
        const uint64_t end = pastStart + m->end;
        Decision d = decision(Decision::What::Answer);
        d.entry = e.id;
        d.at = at;
        d.bytes.assign(past.begin() + std::ptrdiff_t(m->start), past.begin() + std::ptrdiff_t(m->end));
        emit(std::move(d));
        answeredEnd_ = end;
        takenEnd_ = std::max(takenEnd_, end);
        const bool followed = e.follower && end < base_ && past[m->end] == *e.follower;
        unkeep(at, end);
        if (followed && unkeep(end, end + 1) > 0)
          emit(decision(Decision::What::Follower, e.id, end, Bytes{past[m->end]}));
        if (e.follower && end == base_) dropNext_ = e.follower;
        leave(e, S::Answered);
        reflect(now);
        return e.id;
      } else {
        e.from = base_;
        // What a hold kept of it stays kept until its answer is whole.
        e.lead.assign(past.begin() + std::ptrdiff_t(m->start), past.begin() + std::ptrdiff_t(base_ - pastStart));
      }
    }
  }
  const Id id = e.id;
  entries_.push_back(std::move(e));
  process(now);
  reflect(now);
  return id;
}

void Matcher::written(Id id, WrittenAt at, Time now) {
  // The port sends a cut frame's rest before anything else it writes.
  restSent(now);
  Entry* e = find(id);
  if (!e || e->out) return;
  e->out = true;
  e->at = at;
  apply(*e, E::Written, now);
  // Its connection was told lost while the write was under way, or the hub's
  // list had dropped the device before it went out.
  bool lost = false;
  if (at.connection == 0) {
    lost = e->lossesAt != losses_;
  } else if (at.connection <= lostUpTo_) {
    lost = true;
  } else if (!gone_) {
    lost = at.reads < backAt_;
  } else {
    lost = at.reads < goneFrom_;  // else judged once the port has handed on its reads
  }
  if (lost) apply(*e, E::LinkLost, now);
  prune();
  reflect(now);
}

void Matcher::cutWithRestKept(Id id, WrittenAt at, bool waits, Time now) {
  Entry* e = find(id);
  if (!e) return;
  e->out = true;
  e->at = at;
  e->restPending = true;
  if (!waits) e->endsJob = false;
  apply(*e, waits ? E::CutWaits : E::CutTold, now);
  process(now);
  begunOrStopped(now);
  reflect(now);
}

void Matcher::restSent(Time now) {
  for (Entry& e : entries_) {
    if (!e.restPending) continue;
    e.restPending = false;
    // Its answer comes after its last byte.
    e.from = std::max(e.from, received_);
    apply(e, E::RestSent, now);
  }
}

void Matcher::cancel(Id id, Time now) {
  if (Entry* e = find(id)) apply(*e, E::Cancel, now);
  prune();
  process(now);
  reflect(now);
}

void Matcher::giveUp(Id id, Time now) {
  Entry* e = find(id);
  if (!e) return;
  // Its rest not sent yet, its answer's bound has not begun to run.
  apply(*e, e->restPending ? E::CutTold : E::GiveUp, now);
  // Known by its late form now, it may be whole already, or begun long ago.
  process(now);
  begunOrStopped(now);
  tick(now);
}

void Matcher::settled(Time now) {
  tick(now);
  for (Entry& e : entries_) {
    if (e.state == S::Owed && !look(e)) apply(e, E::Settle, now);
  }
  // The oldest stale ones past the limit are forgotten.
  size_t stale =
      size_t(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.state == S::Stale; }));
  for (Entry& e : entries_) {
    if (stale <= bounds_.maxStale) break;
    if (e.state != S::Stale) continue;
    apply(e, E::Expire, now);
    --stale;
  }
  prune();
  process(now);
  reflect(now);
}

std::optional<Time> Matcher::settleUntil(Time now) const {
  std::optional<Time> until;
  for (const Entry& e : entries_) {
    if (e.kind == Kind::Job && e.state != S::Lost) continue;
    if (e.state == S::Owed || e.state == S::Begun) return now + bounds_.settle;
    if (e.state == S::Lost) {
      const Time t = e.deadline ? std::min(*e.deadline, now + bounds_.settle) : now + bounds_.settle;
      if (t > now) until = std::max(until.value_or(t), t);
    }
  }
  return until;
}

void Matcher::applicationWrites(Time now) {
  tick(now);
  answeredEnd_ = std::max(answeredEnd_, takenEnd_);
  applicationWroteAt_ = received_;
  doubtful_.clear();
}

void Matcher::loseOut(const std::function<bool(const Entry&)>& lost, bool late, Time now) {
  for (Entry& e : entries_) {
    if (!live(e.state) || e.state == S::Lost || !lost(e)) continue;
    // Out on a live connection after the list that dropped the device was
    // read: the hub may have listed it again before the bytes reached it.
    // Its caller is told at once, but the device may still answer.
    const bool mayBeAnswered = late && goneFrom_ != 0 && e.at.connection > lostUpTo_ && e.at.reads >= goneFrom_;
    // An answer that has begun on a link that goes on keeps coming.
    const bool begun = late && e.kind != Kind::Job && e.lead.empty() && [&] {
      const auto m = look(e);
      return m && !m->whole;
    }();
    apply(e, mayBeAnswered || begun ? E::LateLoss : E::LinkLost, now);
  }
  // The oldest lost jobs past the limit are forgotten.
  size_t lostJobs =
      size_t(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.state == S::Lost; }));
  for (Entry& e : entries_) {
    if (lostJobs <= bounds_.maxLateJobs) break;
    if (e.state != S::Lost) continue;
    leave(e, S::Ended);
    --lostJobs;
  }
  prune();
}

void Matcher::linkEnded(std::optional<uint64_t> connection, Time now) {
  tick(now);
  if (connection) lostUpTo_ = std::max(lostUpTo_, *connection);
  ++losses_;
  back_ = false;
  // A new connection's hub lists its devices afresh.
  gone_ = false;
  // Not out yet, or out on a later connection: asked of the link there is now.
  loseOut(
      [&](const Entry& e) {
        return !connection || (e.out && (e.at.connection == 0 || e.at.connection <= *connection));
      },
      false, now);
  // Answers begun are cut with the stream.
  if (!pending_.empty()) {
    Decision d = decision(Decision::What::Dropped);
    d.at = base_;
    d.bytes = pending_;
    emit(std::move(d));
  }
  base_ += pending_.size();
  pending_.clear();
  mayHave_.clear();
  linkStart_ = received_;
  past_.clear();
  pastAt_ = received_;
  dropNext_.reset();
  lineBefore_ = true;
  for (Entry& e : entries_) {
    e.lead.clear();
    e.from = std::max(e.from, received_);
  }
  // A request or job still to go out keeps its caller's hold.
  if (std::none_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.state == S::Unsent; })) {
    hold_ = false;
    holdUntil_.reset();
  }
  reflect(now);
}

void Matcher::deviceGone(uint64_t read, Time now) {
  tick(now);
  gone_ = read != 0;
  goneFrom_ = read;
  ++losses_;
  back_ = false;
  // Out before the list was taken in: to a device that was gone. Out after
  // it: judged once the port has handed on the reads before it (handedOn).
  loseOut([&](const Entry& e) { return read == 0 || (e.out && (e.at.connection == 0 || e.at.reads < read)); }, true,
          now);
  if (std::none_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.state == S::Unsent; })) {
    hold_ = false;
    holdUntil_.reset();
  }
  process(now);
  begunOrStopped(now);
  reflect(now);
}

void Matcher::handedOn(uint64_t read, Time now) {
  if (!gone_) return;
  loseOut([&](const Entry& e) { return e.out && e.at.connection != 0 && e.at.reads <= read; }, true, now);
  process(now);
  begunOrStopped(now);
  reflect(now);
}

void Matcher::linkBack(uint64_t read, Time now) {
  tick(now);
  back_ = true;
  if (gone_ && read != 0) {
    // Went out while the device was gone: the hub had nowhere to send it.
    loseOut([&](const Entry& e) { return e.out && e.at.connection != 0 && e.at.reads < read; }, true, now);
    backAt_ = read;
  }
  if (read != 0) gone_ = false;
  for (Entry& e : entries_)
    if (e.state == S::Lost && !e.deadline) apply(e, E::LinkBack, now);
  process(now);
  reflect(now);
}

void Matcher::close(Time now) {
  tick(now);
  for (Entry& e : entries_) apply(e, E::Close, now);
  hold_ = false;
  holdUntil_.reset();
  process(now);
  begunOrStopped(now);
  reflect(now);
}

void Matcher::hold(bool on, std::optional<Time> until, Time now) {
  hold_ = on;
  holdUntil_.reset();
  if (on && until) holdUntil_ = until;
  reflect(now);
}

bool Matcher::held(Time now) const {
  if (hold_ && (!holdUntil_ || now < *holdUntil_)) return true;
  return bounds_.holdWhileWaiting &&
         std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return waits(e); });
}

size_t Matcher::expected() const {
  return size_t(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.state != S::Stale; }));
}

size_t Matcher::withheld() const { return keptSize_; }
size_t Matcher::undecided() const { return pending_.size(); }

void Matcher::reflect(Time now) {
  const bool h = held(now);
  if (h != reflected_) {
    reflected_ = h;
    Decision d = decision(Decision::What::Hold);
    d.held = h;
    emit(std::move(d));
  }
  if (!h) release();
}

void Matcher::release() {
  // What a hold kept back is the application's now, in order.
  for (Kept& run : kept_) {
    Decision d = decision(Decision::What::Application);
    d.at = run.at;
    d.bytes = std::move(run.bytes);
    d.released = true;
    emit(std::move(d));
  }
  kept_.clear();
  keptSize_ = 0;
}

// ---- Time

void Matcher::tick(Time now) {
  bool changed = false;
  for (Entry& e : entries_) {
    if (e.deadline && now >= *e.deadline && (e.state == S::Owed || e.state == S::Stale || e.state == S::Lost)) {
      apply(e, E::Expire, now);
      changed = true;
    }
  }
  // Nobody waits for it and the device stopped sending it: whatever it was,
  // it will not end now. Its bytes are decided as if it had never begun.
  if (lastByteAt_ && now >= *lastByteAt_ + bounds_.settle) {
    for (Entry& e : entries_) {
      if (e.state != S::Begun) continue;
      apply(e, E::Quiet, now);
      changed = true;
    }
  }
  if (bounds_.quietEndsWait && lastByteAt_ && now >= *lastByteAt_ + *bounds_.quietEndsWait) {
    for (Entry& e : entries_) {
      const auto m = quietEnds(e);
      if (!m) continue;
      answer(e, m->start, pending_.size(), now);
      changed = true;
      break;  // one answer at a time: what came is this one's
    }
  }
  if (changed) {
    prune();
    process(now);
    begunOrStopped(now);
  }
  reflect(now);
}

std::optional<Time> Matcher::nextDeadline(Time now) const {
  std::optional<Time> next;
  const auto consider = [&](Time t) {
    if (!next || t < *next) next = t;
  };
  if (hold_ && holdUntil_ && now < *holdUntil_) consider(*holdUntil_);
  for (const Entry& e : entries_) {
    if (e.deadline && (e.state == S::Owed || e.state == S::Stale || e.state == S::Lost)) consider(*e.deadline);
    if (e.state == S::Begun && lastByteAt_) consider(*lastByteAt_ + bounds_.settle);
    if (bounds_.quietEndsWait && lastByteAt_ && quietEnds(e)) consider(*lastByteAt_ + *bounds_.quietEndsWait);
  }
  return next;
}

// ---- Bytes

void Matcher::remember(View bytes, uint64_t at) {
  if (past_.empty()) pastAt_ = at;
  past_.insert(past_.end(), bytes.begin(), bytes.end());
  if (past_.size() > bounds_.maxPast) {
    const size_t excess = past_.size() - bounds_.maxPast;
    past_.erase(past_.begin(), past_.begin() + std::ptrdiff_t(excess));
    pastAt_ += excess;
  }
}

void Matcher::receive(View bytes, uint64_t at, bool forApplication, Time now) {
  // What stopped coming before these bytes is not continued by them.
  tick(now);
  if (at < received_) {
    const uint64_t seen = received_ - at;
    if (seen >= bytes.size()) return;
    bytes = bytes.subspan(size_t(seen));
    at = received_;
  }
  if (at > received_) {
    // A gap: what was missed cut whatever it was inside.
    linkEnded(std::nullopt, now);
    received_ = base_ = linkStart_ = pastAt_ = at;
  }
  if (bytes.empty()) return;
  lastByteAt_ = now;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  mayHave_.insert(mayHave_.end(), bytes.size(), forApplication);
  remember(bytes, at);
  received_ += bytes.size();
  process(now);
  begunOrStopped(now);
  reflect(now);
}

size_t Matcher::fromOf(const Entry& e) const {
  if (e.from >= base_) return size_t(std::min<uint64_t>(e.from - base_, pending_.size()));
  if (lineBefore_ || !e.form.atLineStart()) return 0;
  // The bytes pending go on a line begun before them: an exact line starts
  // after its end at the earliest.
  const auto end = std::find_if(pending_.begin(), pending_.end(), isLineBreak);
  return end == pending_.end() ? pending_.size() : size_t(end + 1 - pending_.begin());
}

std::optional<Match> Matcher::look(const Entry& e) const {
  // A request whose rest is still with the port has not reached the device.
  if (!live(e.state) || e.state == S::CutRestPending) return std::nullopt;
  if (!e.lead.empty()) {
    Bytes all = e.lead;
    all.insert(all.end(), pending_.begin(), pending_.end());
    return e.form.find(all, 0);
  }
  return e.form.find(pending_, fromOf(e));
}

bool Matcher::insideBegun(const Entry* taker, const Match& taken) const {
  // The device sends one answer at a time: bytes inside an answer begun
  // before them are that answer's. On a tie the older entry's goes first.
  bool older = true;
  for (const Entry& e : entries_) {
    if (&e == taker) {
      older = false;
      continue;
    }
    if (!live(e.state) || e.form.kind() == Form::Kind::LineToLearn) continue;
    if (!e.lead.empty()) return true;
    const auto m = look(e);
    if (!m || m->start > taken.start || (m->start == taken.start && !older)) continue;
    // A stale entry's answer holds nothing back, unless its length tells
    // its end: then what lies inside it is its body.
    const bool told = e.form.lengthTold(pending_, *m);
    if (stale(e) && !told) continue;
    if (!m->whole) return true;
    if (told && m->start < taken.start && m->end > taken.start) return true;
  }
  return false;
}

void Matcher::markerFirst(const Entry* job, const Match& marker) {
  // The device ends an answer before it answers a later job: bytes begun
  // before the marker that would end at its 00 are no part of that answer.
  // One told by its length ends there whatever that byte is.
  for (Entry& e : entries_) {
    if (&e == job || !live(e.state) || !e.lead.empty()) continue;
    const auto other = look(e);
    if (!other || !other->whole || other->start >= marker.start || other->end != marker.end) continue;
    if (e.form.lengthTold(pending_, *other)) continue;
    e.from = base_ + marker.end;
  }
}

void Matcher::decide(size_t count, Time now) {
  const bool kept = held(now);
  // What a hold kept goes before what comes after it.
  if (!kept && count > 0) release();
  for (size_t i = 0; i < count; ++i) {
    const uint64_t at = base_ + i;
    if (!mayHave_[i]) {
      emit(decision(Decision::What::Dropped, 0, at, Bytes{pending_[i]}));
    } else if (kept) {
      keep(at, pending_[i]);
    } else {
      emit(decision(Decision::What::Application, 0, at, Bytes{pending_[i]}));
    }
  }
  // Past the bound the oldest kept bytes are dropped.
  while (keptSize_ > bounds_.maxWithheld) {
    Kept& first = kept_.front();
    const size_t n = std::min(first.bytes.size(), keptSize_ - bounds_.maxWithheld);
    emit(decision(Decision::What::Dropped, 0, first.at,
                  Bytes(first.bytes.begin(), first.bytes.begin() + std::ptrdiff_t(n))));
    first.bytes.erase(first.bytes.begin(), first.bytes.begin() + std::ptrdiff_t(n));
    first.at += n;
    keptSize_ -= n;
    if (first.bytes.empty()) kept_.pop_front();
  }
  if (count > 0) lineBefore_ = isLineBreak(pending_[count - 1]);
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(count));
  mayHave_.erase(mayHave_.begin(), mayHave_.begin() + std::ptrdiff_t(count));
  base_ += count;
  if (count > 0) breakLeads();
}

void Matcher::breakLeads() {
  // A reader's answer begun before it asked goes on only in the bytes right
  // behind it: once those went elsewhere it looks afresh.
  for (Entry& e : entries_) {
    if (e.lead.empty()) continue;
    e.lead.clear();
    e.from = base_;
  }
}

void Matcher::answer(Entry& e, size_t start, size_t end, Time now) {
  // [start, end) of the pending bytes; a reader's lead comes before them.
  const size_t leadSize = e.lead.size();
  Decision d = decision(Decision::What::Answer);
  d.entry = e.id;
  if (leadSize > 0) {
    Bytes all = std::exchange(e.lead, {});
    const uint64_t leadAt = base_ - leadSize;
    // It may end inside the lead (known by its late form now).
    const size_t fromPending = end > leadSize ? end - leadSize : 0;
    all.insert(all.end(), pending_.begin(), pending_.begin() + std::ptrdiff_t(fromPending));
    d.at = leadAt + start;
    d.bytes.assign(all.begin() + std::ptrdiff_t(start), all.begin() + std::ptrdiff_t(end));
    // What a hold kept of it is the reader's, not the application's.
    unkeep(d.at, std::min<uint64_t>(leadAt + end, base_));
    end = fromPending;
  } else {
    decide(start, now);
    end -= start;
    d.at = base_;
    d.bytes.assign(pending_.begin(), pending_.begin() + std::ptrdiff_t(end));
  }
  const uint64_t at = d.at;
  emit(std::move(d));
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(end));
  mayHave_.erase(mayHave_.begin(), mayHave_.begin() + std::ptrdiff_t(end));
  base_ += end;
  if (end > 0) breakLeads();
  // An answer is a whole of its own: what follows it starts a line.
  if (end > 0) lineBefore_ = true;
  takenEnd_ = base_;
  // One nobody waited for that began after the application's own request
  // may be that request's: it stays in its reader's past.
  const bool nobodyWaited = e.state == S::Owed || e.state == S::Stale || e.state == S::Begun;
  if (!nobodyWaited || !applicationWroteAt_ || at < *applicationWroteAt_) {
    answeredEnd_ = base_;
  } else {
    if (doubtful_.size() == bounds_.maxStale) doubtful_.pop_front();
    doubtful_.emplace_back(at, base_);
  }
  if (e.follower) dropNext_ = e.follower;
  if (e.kind == Kind::Job && e.endsJob) {
    emit(decision(Decision::What::JobEnded, e.id));
  }
  const bool job = e.kind == Kind::Job;
  e.state = S::Answered;
  leave(e, S::Answered);
  if (job) {
    // The hold of the jobs ends with the last answer they wait for.
    const bool waiting = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& j) {
      return live(j.state) && j.kind == Kind::Job && j.holdUntil && now < *j.holdUntil;
    });
    if (!waiting) {
      hold_ = false;
      holdUntil_.reset();
    }
  }
}

void Matcher::process(Time now) {
  for (;;) {
    prune();
    if (dropNext_ && !pending_.empty()) {
      if (pending_.front() == *dropNext_) {
        emit(decision(Decision::What::Follower, 0, base_, Bytes{pending_.front()}));
        lineBefore_ = isLineBreak(pending_.front());
        pending_.erase(pending_.begin());
        mayHave_.erase(mayHave_.begin());
        // The follower is its answer's: a later reader's past begins behind it.
        if (answeredEnd_ == base_) ++answeredEnd_;
        if (takenEnd_ == base_) ++takenEnd_;
        ++base_;
      }
      dropNext_.reset();
    }
    // A reader's answer begun before the bytes pending: it goes on in them,
    // or it looks at them as every other entry does.
    Entry* lead = nullptr;
    Match leadAt;
    for (Entry& e : entries_) {
      if (e.lead.empty()) continue;
      const auto m = look(e);
      if (m && m->whole && m->start < e.lead.size()) {
        lead = &e;
        leadAt = *m;
        break;
      }
      if (m && m->start < e.lead.size()) continue;
      e.from = base_ + (m ? m->start - e.lead.size() : 0);
      e.lead.clear();
    }
    if (lead) {
      answer(*lead, leadAt.start, leadAt.end, now);
      continue;
    }
    // The job's end told by its content goes to the oldest job of its form.
    std::optional<Match> marker;
    Entry* markerJob = nullptr;
    if (bounds_.jobEnd) {
      marker = bounds_.jobEnd->find(pending_, 0);
      if (marker && marker->whole) {
        for (Entry& e : entries_) {
          if (live(e.state) && e.kind == Kind::Job && e.form.kind() == bounds_.jobEnd->kind()) {
            markerJob = &e;
            break;
          }
        }
        markerFirst(markerJob, *marker);
      }
    }
    // The whole answer that starts first; on a tie a job takes it, else the
    // oldest entry. A stale entry takes a whole answer that ends before that
    // one starts, or one told by its length that starts before it.
    Entry* best = nullptr;
    Entry* stale = nullptr;
    Match at, staleAt;
    for (Entry& e : entries_) {
      if (!e.lead.empty()) continue;
      const auto m = look(e);
      if (!m || !m->whole) continue;
      if (Matcher::stale(e)) {
        if (!stale || m->start < staleAt.start) {
          stale = &e;
          staleAt = *m;
        }
      } else if (!best || m->start < at.start ||
                 (m->start == at.start && e.kind == Kind::Job && best->kind != Kind::Job)) {
        best = &e;
        at = *m;
      }
    }
    if (stale &&
        (!best || staleAt.end <= at.start || (staleAt.start < at.start && stale->form.lengthTold(pending_, staleAt))) &&
        !insideBegun(stale, staleAt)) {
      best = stale;
      at = staleAt;
    }
    if (best && !insideBegun(best, at)) {
      answer(*best, at.start, at.end, now);
      continue;
    }
    // A marker no job takes and no answer holds: still a job's end.
    if (marker && marker->whole && (!best || marker->start < at.start) && !insideBegun(nullptr, *marker)) {
      decide(marker->start, now);
      emit(decision(Decision::What::Answer, 0, base_,
                    Bytes(pending_.begin(), pending_.begin() + std::ptrdiff_t(marker->end - marker->start))));
      emit(decision(Decision::What::JobEnded, 0));
      const size_t n = marker->end - marker->start;
      pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(n));
      mayHave_.erase(mayHave_.begin(), mayHave_.begin() + std::ptrdiff_t(n));
      base_ += n;
      lineBefore_ = true;
      continue;
    }
    break;
  }
  // What may still begin an answer waits for the next read.
  size_t undecided = pending_.size();
  for (const Entry& e : entries_) {
    if (!live(e.state)) continue;
    if (!e.lead.empty()) undecided = 0;
    if (const auto m = look(e)) undecided = std::min(undecided, std::min(m->start, pending_.size()));
  }
  if (bounds_.jobEnd) {
    if (const auto m = bounds_.jobEnd->find(pending_, 0)) undecided = std::min(undecided, m->start);
  }
  decide(undecided, now);
  if (pending_.size() > bounds_.maxPending) decide(pending_.size() - bounds_.maxPending, now);
}

std::optional<Match> Matcher::quietEnds(const Entry& e) const {
  const auto rule = std::find_if(kRules.begin(), kRules.end(), [&](const Rule& r) {
    return r.event == E::Quiet && r.from == e.state && (r.kinds & bit(e.kind)) != 0;
  });
  if (rule == kRules.end() || rule->to != S::Answered || !e.lead.empty()) return std::nullopt;
  const auto m = look(e);
  if (!m || m->whole || m->start >= pending_.size() || insideBegun(&e, *m)) return std::nullopt;
  return m;
}

void Matcher::begunOrStopped(Time now) {
  for (Entry& e : entries_) {
    if (e.form.kind() == Form::Kind::LineToLearn || !e.lead.empty()) continue;
    if (e.state == S::Owed || e.state == S::Stale) {
      const auto m = look(e);
      if (m && !m->whole) apply(e, E::Begins, now);
    } else if (e.state == S::Begun) {
      const auto m = look(e);
      if (!m || m->whole) apply(e, E::Stops, now);
    }
  }
}

// ---- Kept bytes

void Matcher::keep(uint64_t at, uint8_t byte) {
  if (kept_.empty() || kept_.back().at + kept_.back().bytes.size() != at) kept_.push_back(Kept{at, {}});
  kept_.back().bytes.push_back(byte);
  ++keptSize_;
}

size_t Matcher::unkeep(uint64_t from, uint64_t to) {
  const size_t before = keptSize_;
  std::deque<Kept> left;
  for (Kept& run : kept_) {
    const uint64_t end = run.at + run.bytes.size();
    if (end <= from || run.at >= to) {
      left.push_back(std::move(run));
      continue;
    }
    if (run.at < from)
      left.push_back(Kept{run.at, Bytes(run.bytes.begin(), run.bytes.begin() + std::ptrdiff_t(from - run.at))});
    if (end > to) left.push_back(Kept{to, Bytes(run.bytes.end() - std::ptrdiff_t(end - to), run.bytes.end())});
    keptSize_ -= size_t(std::min(end, to) - std::max(run.at, from));
  }
  kept_.swap(left);
  return before - keptSize_;
}

}  // namespace tarn::answer
