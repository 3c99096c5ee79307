#include "Conversation.h"

#include "tarn/answer/Form.h"

#include "DevCommunicator.h"
#include "SerialQueue.h"
#include "TarnControllerDevices.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <tuple>
#include <utility>

namespace tarn {

namespace {

// kStale: owed past a settle; it takes only a whole answer that comes before
// any other entry's, and holds back no other entry's answer. kReport: a wait
// for the status report, which comes outside the bytes (no form).
// kMarkerCopy: the end answer of a job another controller on the link
// expects; taken silently, and nothing is held back for it.
enum Role { kRequest, kOwed, kJob, kStale, kReport, kMarkerCopy };

bool isJob(int role) { return role == kJob || role == kMarkerCopy; }

// A copy's line to learn (lineToLearn()).
bool learns(const Conversation::Form& form);

constexpr std::array<uint8_t, 9> kMarker = {0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00};
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

}  // namespace

struct Conversation::Entry {
  Form form;
  Form late;  // the form once its request gave up (none: the same)
  int role = kRequest;
  bool waiting = false;  // a request waits for it now
  uint64_t from = 0;     // only bytes from here on can answer it
  std::optional<uint8_t> follower;
  std::optional<platform::SteadyTime> holdUntil;  // a job's hold on the data
  std::optional<Bytes> answer;
  bool gone = false;    // answered, cancelled or forgotten
  bool silent = false;  // a job whose caller was told it failed: its answer ends nothing
  // Its write was cut inside a hub frame whose rest the port sends first on
  // its next write: owed, its answer comes before any later request's, so a
  // settle neither waits for it nor makes it stale.
  bool cut = false;
  bool forgotten = false;  // the connection ended
  Bytes lead;              // its answer's first bytes, decided before it was asked for
  // A job's answer lost with the link: taken silently until kSettleBound
  // after the link is back (none: not back yet).
  bool lost = false;
  std::optional<platform::SteadyTime> lostUntil;
  // Owed or stale: its answer is taken until then, and forgotten after
  // (counted from when its request gave up).
  std::optional<platform::SteadyTime> expectedUntil;
  // Its request or job has gone out, on connection `link` (0: the write does
  // not say; then any loss told after the entry was made ends it). One not
  // out yet may go out on the connection after a loss and outlives it.
  bool out = true;
  uint64_t link = 0;
  uint64_t read = 0;      // the port's reads taken in before its first byte went out
  uint64_t lossesAt = 0;  // losses told before it was made
  // Told once when the entry is gone or stale: its copies in the link's
  // other readers end then.
  OnEnd onEnd;
  // Closed while owed: its copies end then all the same (nothing here
  // decides it any more), late enough to take the close's own answer.
  std::optional<platform::SteadyTime> copiesEndAt;
};

Conversation::Conversation(std::function<void(bool held)> reflect, std::function<void()> release)
    : reflect_(std::move(reflect)), release_(std::move(release)) {}

Conversation::~Conversation() { stop(); }

void Conversation::stop() {
  std::thread watcher;
  {
    std::lock_guard lock(mutex_);
    // Nothing here answers any more: the copies in other readers end now.
    for (const Ticket& e : entries_) ended(*e);
    stopping_ = true;
    watcher.swap(watcher_);
  }
  cv_.notify_all();
  if (watcher.joinable()) watcher.join();
}

void Conversation::reflect() {
  const bool now = heldLocked(platform::steadyNow());
  if (now != reflected_) {
    reflected_ = now;
    if (reflect_) reflect_(now);
  }
  // Jobs ended off the read thread (a let-go, a settle) are told the same
  // way as bytes kept back: the owner takes them.
  const bool bytes = !now && keptSize_ > 0 && !releaseAsked_;
  const bool jobs = jobsEnded_ > 0 && !jobsAsked_;
  if (bytes) releaseAsked_ = true;
  if (jobs) jobsAsked_ = true;
  if ((bytes || jobs) && release_) release_();
  watchDeadlines();
}

std::optional<platform::SteadyTime> Conversation::nextDeadline(platform::SteadyTime now) const {
  std::optional<platform::SteadyTime> next;
  if (keptSize_ > 0 && hold_ && holdUntil_ && now < *holdUntil_) next = *holdUntil_;
  if (const auto at = letGoAt(); at && (!next || *at < *next)) next = *at;
  for (const Ticket& e : entries_) {
    if (learns(e->form) && e->holdUntil && (!next || *e->holdUntil < *next)) next = *e->holdUntil;
    if (e->copiesEndAt && (!next || *e->copiesEndAt < *next)) next = *e->copiesEndAt;
  }
  return next;
}

void Conversation::dropUnlearned(platform::SteadyTime now) {
  std::vector<Ticket> due;
  for (const Ticket& e : entries_) {
    if (learns(e->form) && e->holdUntil && now >= *e->holdUntil) due.push_back(e);
  }
  if (due.empty()) return;
  for (const Ticket& e : due) remove(e);
  // What they kept back is their reader's, in order.
  process(nullptr);
  cv_.notify_all();
}

void Conversation::watchDeadlines() {
  if (watching_ || stopping_ || !nextDeadline(platform::steadyNow())) return;
  // The last watcher has let the lock go for good: it ends at once.
  if (watcher_.joinable()) watcher_.join();
  watching_ = true;
  watcher_ = std::thread([this] { watch(); });
}

void Conversation::watch() {
  platform::nameThisThread("tarn.hold");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = platform::steadyNow();
    // A begun answer that stopped coming, and a hold that ran out: what they
    // kept is the application's now (still watching, so that this thread
    // starts no other).
    letGoQuiet(now, nullptr);
    dropUnlearned(now);
    for (const Ticket& e : entries_) {
      if (e->copiesEndAt && now >= *e->copiesEndAt) {
        e->copiesEndAt.reset();
        ended(*e);
      }
    }
    reflect();
    const auto next = nextDeadline(now);
    if (!next) break;
    platform::waitUntil(cv_, lock, *next, [&] { return stopping_ || nextDeadline(platform::steadyNow()) != next; });
  }
  watching_ = false;
}

bool Conversation::claimsBegun(const Entry& entry) const {
  if ((entry.role != kOwed && entry.role != kStale && entry.role != kMarkerCopy) || !entry.form) return false;
  // A copy's line to learn waits for its lead, within its own bound.
  if (entry.role == kMarkerCopy && learns(entry.form)) return false;
  if (!entry.lead.empty()) return true;
  const auto m = entry.form(pending_, fromOf(entry));
  return m && !m->whole;
}

std::optional<platform::SteadyTime> Conversation::letGoAt() const {
  if (std::none_of(entries_.begin(), entries_.end(), [&](const Ticket& e) { return claimsBegun(*e); }))
    return std::nullopt;
  return lastByteAt_ +
         std::chrono::duration_cast<platform::SteadyTime::duration>(std::chrono::duration<double>(kSettleBound));
}

void Conversation::letGoQuiet(platform::SteadyTime now, Delivery* out) {
  const auto at = letGoAt();
  if (!at || now < *at) return;
  // Nobody waits for it and the device stopped sending it: whatever it was,
  // it will not end now. Its bytes are decided as if it had never begun.
  std::vector<Ticket> quiet;
  for (const Ticket& e : entries_)
    if (claimsBegun(*e)) quiet.push_back(e);
  for (const Ticket& e : quiet) {
    // A marker copy stays for its marker: only what has begun is let go.
    if (e->role == kMarkerCopy) {
      e->from = received_;
      e->lead.clear();
    } else {
      remove(e);
    }
  }
  process(out);
  cv_.notify_all();
}

void Conversation::owe(Entry& entry) {
  // A request's answer is expected for a bounded time from here; a job's
  // comes when its printing ends, however long that takes.
  if (entry.role == kRequest) entry.expectedUntil = platform::deadlineAfter(kStaleBound);
  entry.role = kOwed;
  entry.waiting = false;
  if (entry.late) entry.form = entry.late;
  // A line to learn whose lead gave up holds its reader's bytes for the
  // settle bound at most, however busy the reader's device is.
  if (learns(entry.form) && !entry.holdUntil) entry.holdUntil = platform::deadlineAfter(kSettleBound);
}

// ---- Forms (the answer matcher's, common/answer)

namespace {

bool isLineBreak(uint8_t byte) { return byte == kCR || byte == kLF; }

std::optional<Conversation::Match> converted(const std::optional<answer::Match>& m) {
  if (!m) return std::nullopt;
  return Conversation::Match{m->start, m->end, m->whole};
}

struct Common {
  answer::Form form;
  std::optional<Conversation::Match> operator()(const Conversation::Bytes& b, size_t from) const {
    return converted(form.find(b, from));
  }
};

// Named, so that the conversation knows its entries that look for a line
// where one starts.
struct ExactLine {
  answer::Form form;
  std::optional<Conversation::Match> operator()(const Conversation::Bytes& b, size_t from) const {
    return converted(form.find(b, from));
  }
  const Conversation::Bytes& line() const { return form.text(); }  // CR included
};

struct LineToLearn {
  std::optional<Conversation::Match> operator()(const Conversation::Bytes& b, size_t from) const {
    return converted(answer::Form::lineToLearn().find(b, from));
  }
};

bool learns(const Conversation::Form& form) { return form && form.target<LineToLearn>() != nullptr; }

}  // namespace

Conversation::Form Conversation::identification(bool marker, bool emptyAnswers) {
  return Common{answer::Form::identification(marker, emptyAnswers)};
}

Conversation::Form Conversation::endOfJobMarker() { return Common{answer::Form::endOfJobMarker()}; }
Conversation::Form Conversation::block() { return Common{answer::Form::block()}; }
Conversation::Form Conversation::realtimeStatus() { return Common{answer::Form::realtimeStatus()}; }
Conversation::Form Conversation::line() { return Common{answer::Form::line()}; }

Conversation::Form Conversation::lineOtherThan(Bytes text) {
  return Common{answer::Form::lineOtherThan(std::move(text))};
}

Conversation::Form Conversation::lineWhere(std::function<bool(const Bytes& line)> takes) {
  return Common{answer::Form::lineWhere(
      [takes = std::move(takes)](answer::View line) { return takes(Bytes(line.begin(), line.end())); })};
}

Conversation::Form Conversation::exactLine(Bytes text, bool orEmpty) {
  return ExactLine{answer::Form::exactLine(std::move(text), orEmpty)};
}

Conversation::Form Conversation::lineToLearn() { return LineToLearn{}; }
Conversation::Form Conversation::count(size_t bytes) { return Common{answer::Form::count(bytes)}; }
Conversation::Form Conversation::labelStatus() { return Common{answer::Form::labelStatus()}; }

Conversation::Form Conversation::headed(Bytes header, size_t minBody) {
  return Common{answer::Form::headed(std::move(header), minBody)};
}

Conversation::Form Conversation::lengthFramed(Bytes header) {
  return Common{answer::Form::lengthFramed(std::move(header))};
}

// ---- Entries

Conversation::Ticket Conversation::add(Form form, int role, std::optional<uint8_t> follower,
                                       std::optional<double> holdSeconds, Form late) {
  auto entry = std::make_shared<Entry>();
  entry->form = std::move(form);
  entry->late = std::move(late);
  entry->role = role;
  entry->waiting = role == kRequest || role == kReport;
  entry->follower = follower;
  entry->out = role != kRequest && role != kJob;
  std::lock_guard lock(mutex_);
  entry->lossesAt = losses_;
  entry->from = received_;
  if (holdSeconds) entry->holdUntil = platform::deadlineAfter(*holdSeconds);
  if (role == kJob) {
    // Jobs whose wait ran out are remembered up to a limit, the oldest
    // forgotten first; those still waiting, up to a far larger one.
    const auto now = platform::steadyNow();
    const auto late = [&](const Ticket& e) { return e->role == kJob && e->holdUntil && now >= *e->holdUntil; };
    const auto job = [](const Ticket& e) { return e->role == kJob; };
    if (static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), late)) >= kMaxLateJobs) {
      remove(*std::find_if(entries_.begin(), entries_.end(), late));
    }
    if (static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), job)) >= kMaxJobs) {
      remove(*std::find_if(entries_.begin(), entries_.end(), job));
    }
  }
  entries_.push_back(entry);
  reflect();
  return entry;
}

Conversation::Ticket Conversation::expectAnswer(Form form, std::optional<uint8_t> follower, Form late) {
  return add(std::move(form), kRequest, follower, std::nullopt, std::move(late));
}

Conversation::Ticket Conversation::expectAnswerSince(Form form, const std::function<Bytes()>& pastOf,
                                                     std::optional<uint8_t> follower, Form late) {
  auto entry = std::make_shared<Entry>();
  entry->form = std::move(form);
  entry->late = std::move(late);
  entry->waiting = true;
  entry->follower = follower;
  std::lock_guard lock(mutex_);
  // The application's request went out already, with nothing settled
  // before it: what is owed and not begun can only be answered before it,
  // so it holds nothing back (as after a settle) and no wait gains anything.
  staleOwed();
  dropExpired(platform::steadyNow());
  Bytes past = pastOf ? pastOf() : Bytes();
  // The past ends with the latest byte received; what came on a connection
  // that ended is no part of it.
  // An answer already taken ends what may be this one's past: the printer
  // answers in order, and what it answered before was asked for before.
  // Nor does what came before the request was written.
  const uint64_t pastStart = std::max({received_ - std::min<uint64_t>(past.size(), received_), linkStart_, answeredEnd_,
                                       applicationWroteAt_.value_or(0)});
  past.erase(past.begin(), past.end() - static_cast<std::ptrdiff_t>(received_ - pastStart));
  entry->from = received_;
  auto m = entry->form(past, 0);
  // One an entry nobody waited for took after the application's request may
  // have been that entry's own, late: a later whole one is the request's.
  while (m && m->whole && doubtful(pastStart + m->start, pastStart + m->end)) {
    const auto next = entry->form(past, m->end);
    if (!next || !next->whole) break;
    m = next;
  }
  if (m) {
    const uint64_t at = pastStart + m->start;
    const auto begin = past.begin() + static_cast<std::ptrdiff_t>(m->start);
    if (at >= base_) {
      entry->from = at;  // still undecided: it is among the pending bytes
    } else if (m->whole && pastStart + m->end <= base_) {
      // Came whole before the reader asked. What a hold kept of it is the
      // reader's, not the application's; so is the follower behind it.
      const uint64_t end = pastStart + m->end;
      entry->answer = Bytes(begin, past.begin() + static_cast<std::ptrdiff_t>(m->end));
      entry->gone = true;
      answeredEnd_ = end;
      takenEnd_ = std::max(takenEnd_, end);
      const bool followed = follower && end < base_ && past[m->end] == *follower;
      unkeep(at, followed ? end + 1 : end);
      if (follower && end == base_) dropNext_ = follower;
      reflect();
      return entry;
    } else {
      entry->from = base_;
      entry->lead.assign(begin, past.begin() + static_cast<std::ptrdiff_t>(base_ - pastStart));
      unkeep(at, base_);
    }
  }
  entries_.push_back(entry);
  process(nullptr);
  reflect();
  return entry;
}

Conversation::Ticket Conversation::expectStatusReport() { return add(nullptr, kReport, std::nullopt, std::nullopt); }

void Conversation::statusReport() {
  std::lock_guard lock(mutex_);
  const auto report = [](const Ticket& e) { return e->role == kReport; };
  for (const Ticket& e : entries_) {
    if (!report(e)) continue;
    e->answer = Bytes();
    e->gone = true;
  }
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), report), entries_.end());
  reflect();
  cv_.notify_all();
}

Conversation::Ticket Conversation::expectOwed(Form form) {
  return add(std::move(form), kOwed, std::nullopt, std::nullopt);
}

Conversation::Ticket Conversation::expectJob(double holdSeconds, Form form, std::optional<uint8_t> follower) {
  return add(std::move(form), kJob, follower, holdSeconds);
}

Conversation::Ticket Conversation::expectMarkerCopy(Form form, std::optional<uint8_t> follower,
                                                    std::optional<double> bound) {
  // Only a line to learn holds anything back, and only for its bound.
  const bool learning = learns(form);
  return add(std::move(form), kMarkerCopy, follower, learning ? bound : std::nullopt);
}

void Conversation::follow(const Ticket& lead, OnEnd onEnd) {
  if (!lead || !onEnd) return;
  std::unique_lock lock(mutex_);
  if (!lead->gone && lead->role != kStale) {
    lead->onEnd = std::move(onEnd);
    return;
  }
  const std::optional<Bytes> answer = lead->answer;
  lock.unlock();
  onEnd(answer);
}

void Conversation::endCopy(const Ticket& copy, const std::optional<Bytes>& learned) {
  std::lock_guard lock(mutex_);
  // Once stopped no callback may reach the owner.
  if (stopping_ || !copy || copy->gone) return;
  if (learns(copy->form) && learned && !learned->empty() && learned->back() == kCR) {
    // The lead's line, an LF in front (the end of the line before) aside:
    // exactly that line is the copy's, the rest is its reader's.
    const auto text = std::find_if(learned->begin(), learned->end() - 1, [](uint8_t b) { return b != kLF; });
    copy->form = exactLine(Bytes(text, learned->end() - 1));
    copy->follower = kLF;
    process(nullptr);
  }
  if (!copy->gone) remove(copy);
  process(nullptr);
  reflect();
  cv_.notify_all();
}

void Conversation::ended(Entry& entry) {
  if (auto told = std::exchange(entry.onEnd, nullptr)) told(entry.answer);
}

void Conversation::remove(const Ticket& ticket) {
  ticket->gone = true;
  ended(*ticket);
  entries_.erase(std::remove(entries_.begin(), entries_.end(), ticket), entries_.end());
}

void Conversation::cancel(const Ticket& ticket) {
  if (!ticket) return;
  std::lock_guard lock(mutex_);
  remove(ticket);
  reflect();
}

void Conversation::cutWithRestKept(const Ticket& ticket, WrittenAt at, bool waits) {
  if (!ticket) return;
  std::lock_guard lock(mutex_);
  if (ticket->gone) return;
  if (ticket->role == kJob && !waits) {
    ticket->silent = true;
    // Its wait is over: it holds nothing back, and counts among the late jobs.
    ticket->holdUntil = platform::steadyNow();
    markOut(ticket, at);
  } else {
    ticket->cut = true;
    markOut(ticket, at);
    if (!waits && ticket->role == kRequest && !ticket->gone) {
      // Known by its late form now, as a request that gave up.
      owe(*ticket);
      process(nullptr);
    }
  }
  reflect();
}

void Conversation::written(const Ticket& ticket, WrittenAt at) {
  if (!ticket) return;
  std::lock_guard lock(mutex_);
  markOut(ticket, at);
}

void Conversation::markOut(const Ticket& ticket, WrittenAt at) {
  if (ticket->out || ticket->gone) return;
  ticket->out = true;
  ticket->link = at.connection;
  ticket->read = at.reads;
  // Its connection was told lost while the write was under way, or the hub's
  // list had dropped the device before it went out (and, the device listed
  // again since, had not named it again yet). While the device is gone, one
  // that went out after that list is judged once the port has handed on the
  // reads taken in before it: a list naming the device again may be among
  // them.
  bool lost = false;
  if (at.connection == 0) {
    lost = ticket->lossesAt != losses_;
  } else if (at.connection <= lostUpTo_) {
    lost = true;
  } else if (!gone_) {
    lost = at.reads < backAt_;
  } else {
    lost = at.reads < goneFrom_ || !judgeWhenHandedOn(at.reads);
  }
  if (lost) endOut(ticket);
}

bool Conversation::judgeWhenHandedOn(uint64_t read) {
  const auto port = gonePort_.lock();
  if (!port) return true;  // no one tells: the next list judges it
  return port->whenHandedOn(read, [weak = weak_from_this(), read] {
    if (const auto self = weak.lock()) self->handedOn(read);
  });
}

void Conversation::handedOn(uint64_t read) {
  std::lock_guard lock(mutex_);
  if (!stopping_) handedOnLocked(read);
}

void Conversation::handedOnLocked(uint64_t read) {
  if (!gone_) return;
  // Every list taken in up to `read` is handled, and the device is gone:
  // what went out by then went nowhere.
  std::vector<Ticket> toGone;
  for (const Ticket& e : entries_) {
    if (!e->lost && e->out && e->link != 0 && e->read <= read) toGone.push_back(e);
  }
  for (const Ticket& e : toGone) endOut(e);
}

void Conversation::endOut(const Ticket& ticket) {
  // Out on a live connection after the list that dropped the device was
  // read: the hub may have listed it again before the bytes reached it, the
  // port reading that list only behind them. Its caller is told at once, but
  // the device may answer: that answer is owed as a request's that gave up
  // (a job's too, though it comes only when its printing ends).
  const bool mayBeAnswered = goneFrom_ != 0 && ticket->link > lostUpTo_ && ticket->read >= goneFrom_ &&
                             (ticket->role == kRequest || ticket->role == kJob);
  std::deque<Ticket> lost;
  if (mayBeAnswered && ticket->role == kRequest) {
    auto owed = std::make_shared<Entry>();
    owed->form = ticket->late ? ticket->late : ticket->form;
    owed->role = kOwed;
    owed->follower = ticket->follower;
    owed->from = ticket->from;
    // Its copies in the link's other readers follow that answer now.
    owed->onEnd = std::exchange(ticket->onEnd, nullptr);
    lost.push_back(owed);
  }
  endLost(ticket, lost);
  for (const Ticket& marker : lost) {
    if (mayBeAnswered && marker->role == kOwed) {
      marker->lost = false;
      marker->expectedUntil = platform::deadlineAfter(kStaleBound);
    } else if (back_) {
      // The link may be back already: its bound runs from now then.
      marker->lostUntil = platform::deadlineAfter(kSettleBound);
    }
    entries_.push_back(marker);
  }
  remove(ticket);
  if (std::none_of(entries_.begin(), entries_.end(), [](const Ticket& e) { return !e->out; })) {
    hold_ = false;
    holdUntil_.reset();
  }
  reflect();
  cv_.notify_all();
}

std::optional<Conversation::Bytes> Conversation::await(const Ticket& ticket, double seconds) {
  if (!ticket) return std::nullopt;
  std::unique_lock lock(mutex_);
  // A request whose write said nothing of its connection has gone out now.
  markOut(ticket, WrittenAt{});
  const uint64_t closes = closes_;
  platform::waitUntil(cv_, lock, platform::deadlineAfter(seconds),
                      [&] { return ticket->answer.has_value() || ticket->gone || closes_ != closes; });
  ticket->waiting = false;
  if (ticket->role == kReport && !ticket->answer) remove(ticket);
  if (ticket->answer) {
    reflect();
    return ticket->answer;
  }
  // Not in time: the device still owes it (a job stays a job). Known by its
  // late form now, it may be whole already, or begun long ago.
  if (!ticket->gone && closes_ == closes && ticket->role == kRequest) {
    owe(*ticket);
    process(nullptr);
    letGoQuiet(platform::steadyNow(), nullptr);
  }
  reflect();
  return std::nullopt;
}

bool Conversation::forgotten(const Ticket& ticket) {
  std::lock_guard lock(mutex_);
  return ticket && ticket->forgotten;
}

bool Conversation::pending(const Ticket& ticket) {
  std::lock_guard lock(mutex_);
  return ticket && !ticket->gone;
}

void Conversation::settle(double limit) {
  // A lost job's answer is owed no longer than its own bound.
  const auto owedUntil = [](const Ticket& e) -> std::optional<platform::SteadyTime> {
    // A cut request's answer comes after the next write only.
    if (e->role != kOwed || e->cut) return platform::SteadyTime::min();
    if (e->lost && e->lostUntil) return *e->lostUntil;
    return std::nullopt;  // for the whole settle
  };
  const auto owed = [&] {
    const auto now = platform::steadyNow();
    return std::any_of(entries_.begin(), entries_.end(), [&](const Ticket& e) {
      const auto until = owedUntil(e);
      return !until || now < *until;
    });
  };
  std::unique_lock lock(mutex_);
  letGoQuiet(platform::steadyNow(), nullptr);
  dropExpired(platform::steadyNow());
  if (!owed()) return;
  auto deadline = platform::deadlineAfter(std::clamp(limit, 0.0, kSettleBound));
  if (std::none_of(entries_.begin(), entries_.end(), [&](const Ticket& e) { return !owedUntil(e); })) {
    platform::SteadyTime last = platform::SteadyTime::min();
    for (const Ticket& e : entries_) last = std::max(last, *owedUntil(e));
    deadline = std::min(deadline, last);
  }
  // A loss or a close ends the settle: nothing is owed any more.
  const uint64_t losses = losses_;
  const uint64_t closes = closes_;
  platform::waitUntil(cv_, lock, deadline, [&] { return !owed() || losses_ != losses || closes_ != closes; });
  dropExpired(platform::steadyNow());
  // What was owed did not come: it no longer holds anything back, and an
  // answer of its form comes to it only before the next one's. An answer
  // already on its way stays owed while it goes on coming: the next answer
  // is not it.
  staleOwed();
  // What the forgotten entries kept back is the application's.
  process(nullptr);
  reflect();
}

void Conversation::applicationWrites() {
  std::lock_guard lock(mutex_);
  // What was taken before this request is not its answer.
  answeredEnd_ = std::max(answeredEnd_, takenEnd_);
  applicationWroteAt_ = received_;
  doubtful_.clear();
}

bool Conversation::doubtful(uint64_t start, uint64_t end) const {
  return std::find(doubtful_.begin(), doubtful_.end(), std::make_pair(start, end)) != doubtful_.end();
}

void Conversation::staleOwed() {
  for (const Ticket& e : entries_) {
    if (e->role == kOwed && !e->cut && e->lead.empty() && !e->form(pending_, fromOf(*e))) {
      e->role = kStale;
      if (!e->expectedUntil) e->expectedUntil = platform::deadlineAfter(kStaleBound);
      ended(*e);
    }
  }
  while (static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [](const Ticket& e) { return e->role == kStale; })) > kMaxStale)
    remove(*std::find_if(entries_.begin(), entries_.end(), [](const Ticket& e) { return e->role == kStale; }));
}

void Conversation::endLost(const Ticket& e, std::deque<Ticket>& lost) {
  // Another reader's job ends with its lead, not with this reader's loss:
  // its answer may come on the new link, and it holds nothing back.
  if (e->role == kMarkerCopy) {
    e->from = received_;
    e->lead.clear();
    lost.push_back(e);
    return;
  }
  // A job's answer lost with the link may still come once it is back (the
  // hub lists the printer again): it ends nothing then, and is no one's data.
  // Its copies in the link's other readers follow that answer now.
  if (e->role == kJob) {
    auto marker = std::make_shared<Entry>();
    marker->form = e->form;
    marker->role = kOwed;
    marker->follower = e->follower;
    marker->from = received_;
    marker->lost = true;
    marker->onEnd = std::exchange(e->onEnd, nullptr);
    lost.push_back(marker);
  }
  e->gone = true;
  e->forgotten = true;
  ended(*e);
}

void Conversation::forget(std::optional<uint64_t> ended) {
  std::lock_guard lock(mutex_);
  if (ended) lostUpTo_ = std::max(lostUpTo_, *ended);
  // A new connection's hub lists its devices afresh.
  gone_ = false;
  gonePort_.reset();
  // Not out yet, or out on a later connection: asked of the link there is now.
  lose([&](const Entry& e) { return ended && (!e.out || (e.link != 0 && e.link > *ended)); });
}

void Conversation::deviceGone(uint64_t read, const std::shared_ptr<DevCommunicator>& port) {
  std::lock_guard lock(mutex_);
  gone_ = read != 0;
  goneFrom_ = read;
  gonePort_ = gone_ ? port : nullptr;
  // Not out yet, or out after the list was taken in: to the device listed
  // again, if a list taken in before it names it.
  lose([&](const Entry& e) { return read != 0 && (!e.out || (e.link != 0 && e.read >= read)); });
  uint64_t last = 0;
  for (const Ticket& e : entries_) {
    if (!e->lost && e->out && e->link != 0) last = std::max(last, e->read);
  }
  if (last != 0 && !judgeWhenHandedOn(last)) handedOnLocked(last);
}

void Conversation::lose(const std::function<bool(const Entry&)>& keep) {
  ++losses_;
  back_ = false;
  std::deque<Ticket> lost;
  std::deque<Ticket> kept;
  for (const Ticket& e : entries_) {
    if (e->lost) {
      lost.push_back(e);
    } else if (keep(*e)) {
      kept.push_back(e);
    } else {
      endLost(e, lost);
    }
  }
  // The oldest past the limit are forgotten, and so are their copies.
  while (lost.size() > kMaxLateJobs) {
    const Ticket oldest = lost.front();
    lost.pop_front();
    remove(oldest);
  }
  lost.insert(lost.end(), kept.begin(), kept.end());
  entries_.swap(lost);
  // Answers begun are dropped with them.
  linkStart_ = received_;
  base_ += pending_.size();
  pending_.clear();
  mayHave_.clear();
  dropNext_.reset();
  lineBefore_ = true;
  // A request or job still to go out keeps its caller's hold.
  if (kept.empty()) {
    hold_ = false;
    holdUntil_.reset();
  }
  reflect();
  cv_.notify_all();
}

void Conversation::linkBack(uint64_t read) {
  std::lock_guard lock(mutex_);
  back_ = true;
  if (read != 0) gonePort_.reset();
  if (gone_ && read != 0) {
    // Went out while the device was gone: the hub had nowhere to send it.
    std::vector<Ticket> toGone;
    for (const Ticket& e : entries_) {
      if (!e->lost && e->out && e->link != 0 && e->read < read) toGone.push_back(e);
    }
    for (const Ticket& e : toGone) endOut(e);
    backAt_ = read;
  }
  if (read != 0) gone_ = false;
  const auto until = platform::deadlineAfter(kSettleBound);
  for (const Ticket& e : entries_) {
    if (e->lost && !e->lostUntil) e->lostUntil = until;
  }
}

void Conversation::dropExpired(platform::SteadyTime now) {
  std::vector<Ticket> expired;
  for (const Ticket& e : entries_) {
    if (e->lost && e->lostUntil && now >= *e->lostUntil) expired.push_back(e);
    // An answer nobody waits for that has begun is let go once it stops
    // coming, not cut.
    if ((e->role == kOwed || e->role == kStale) && e->expectedUntil && now >= *e->expectedUntil && e->lead.empty() &&
        !e->form(pending_, fromOf(*e)))
      expired.push_back(e);
  }
  for (const Ticket& e : expired) remove(e);
}

void Conversation::close() {
  std::lock_guard lock(mutex_);
  // No report is owed; every other entry is.
  for (const Ticket& e : entries_) {
    if (e->role == kReport) e->gone = true;
  }
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Ticket& e) { return e->gone; }),
                 entries_.end());
  for (const Ticket& e : entries_) {
    // Another reader's job is neither asked for nor waited for here (a line
    // to learn keeps its own bound). A stale answer was settled past once:
    // owed again it would be waited for anew and take the next answer of
    // its form ahead of the entries made after it.
    if (e->role == kMarkerCopy || e->role == kStale) continue;
    owe(*e);
    if (!learns(e->form)) e->holdUntil.reset();
    if (e->onEnd) e->copiesEndAt = platform::deadlineAfter(kSettleBound);
  }
  hold_ = false;
  holdUntil_.reset();
  ++closes_;
  reflect();
  cv_.notify_all();
}

Conversation::Bytes Conversation::takeReleased() {
  std::lock_guard lock(mutex_);
  releaseAsked_ = false;
  if (heldLocked(platform::steadyNow())) return {};
  return takeKept();
}

void Conversation::postReleased(const std::function<void(const Bytes&)>& post) {
  std::unique_lock lock(mutex_);
  releaseAsked_ = false;
  if (heldLocked(platform::steadyNow())) return;
  if (posting_) {
    const Bytes bytes = takeKept();
    postBehind_.insert(postBehind_.end(), bytes.begin(), bytes.end());
    return;
  }
  // What a post that threw left behind goes first.
  Bytes bytes = std::exchange(postBehind_, {});
  const Bytes kept = takeKept();
  bytes.insert(bytes.end(), kept.begin(), kept.end());
  posting_ = true;
  try {
    while (!bytes.empty()) {
      lock.unlock();
      post(bytes);
      lock.lock();
      bytes = std::exchange(postBehind_, {});
    }
  } catch (...) {
    // Reads go on to the application directly again.
    if (!lock.owns_lock()) lock.lock();
    posting_ = false;
    throw;
  }
  posting_ = false;
}

int Conversation::takeJobsEnded() {
  std::lock_guard lock(mutex_);
  return takeJobsEndedLocked();
}

int Conversation::takeJobsEndedLocked() {
  jobsAsked_ = false;
  return std::exchange(jobsEnded_, 0);
}

void Conversation::keep(uint64_t at, uint8_t byte) {
  if (kept_.empty() || kept_.back().at + kept_.back().bytes.size() != at) kept_.push_back(Kept{at, {}});
  kept_.back().bytes.push_back(byte);
  ++keptSize_;
}

void Conversation::trimKept() {
  // The oldest go first.
  while (keptSize_ > kMaxWithheld) {
    Kept& first = kept_.front();
    const size_t excess = keptSize_ - kMaxWithheld;
    if (first.bytes.size() <= excess) {
      keptSize_ -= first.bytes.size();
      kept_.pop_front();
      continue;
    }
    first.bytes.erase(first.bytes.begin(), first.bytes.begin() + static_cast<std::ptrdiff_t>(excess));
    first.at += excess;
    keptSize_ -= excess;
  }
}

void Conversation::unkeep(uint64_t from, uint64_t to) {
  std::deque<Kept> left;
  for (Kept& run : kept_) {
    const uint64_t end = run.at + run.bytes.size();
    if (end <= from || run.at >= to) {
      left.push_back(std::move(run));
      continue;
    }
    if (run.at < from)
      left.push_back(
          Kept{run.at, Bytes(run.bytes.begin(), run.bytes.begin() + static_cast<std::ptrdiff_t>(from - run.at))});
    if (end > to)
      left.push_back(Kept{to, Bytes(run.bytes.end() - static_cast<std::ptrdiff_t>(end - to), run.bytes.end())});
    keptSize_ -= static_cast<size_t>(std::min(end, to) - std::max(run.at, from));
  }
  kept_.swap(left);
}

Conversation::Bytes Conversation::takeKept() {
  Bytes out;
  out.reserve(keptSize_);
  for (const Kept& run : kept_) out.insert(out.end(), run.bytes.begin(), run.bytes.end());
  kept_.clear();
  keptSize_ = 0;
  return out;
}

size_t Conversation::expected() {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Ticket& e) { return e->role != kStale; }));
}

// ---- Hold

void Conversation::hold(bool on, std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  hold_ = on;
  holdUntil_.reset();
  if (on && seconds) holdUntil_ = platform::deadlineAfter(*seconds);
  reflect();
  cv_.notify_all();
}

bool Conversation::held() {
  std::lock_guard lock(mutex_);
  reflect();
  return reflected_;
}

bool Conversation::heldLocked(platform::SteadyTime now) const {
  if (hold_ && (!holdUntil_ || now < *holdUntil_)) return true;
  return std::any_of(entries_.begin(), entries_.end(), [](const Ticket& e) { return e->waiting; });
}

// ---- Receiving

size_t Conversation::fromOf(const Entry& entry) const {
  if (entry.from >= base_) return static_cast<size_t>(std::min<uint64_t>(entry.from - base_, pending_.size()));
  if (lineBefore_ || !entry.form || !entry.form.target<ExactLine>()) return 0;
  // The bytes pending go on a line begun before them: an exact line starts
  // after its end at the earliest.
  const auto end = std::find_if(pending_.begin(), pending_.end(), isLineBreak);
  return end == pending_.end() ? pending_.size() : static_cast<size_t>(end + 1 - pending_.begin());
}

void Conversation::decide(size_t count, Delivery* out) {
  // While held the application's bytes wait for the hold to end.
  const bool kept = !out || heldLocked(platform::steadyNow());
  for (size_t i = 0; i < count; ++i) {
    if (!mayHave_[i]) continue;
    if (kept) {
      keep(base_ + i, pending_[i]);
    } else {
      out->application.push_back(pending_[i]);
    }
  }
  if (kept) trimKept();
  if (count > 0) lineBefore_ = isLineBreak(pending_[count - 1]);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  mayHave_.erase(mayHave_.begin(), mayHave_.begin() + static_cast<std::ptrdiff_t>(count));
  base_ += count;
}

void Conversation::process(Delivery* out) {
  bool answered = false;
  for (;;) {
    if (dropNext_ && !pending_.empty()) {
      if (pending_.front() == *dropNext_) {
        lineBefore_ = isLineBreak(pending_.front());
        pending_.erase(pending_.begin());
        mayHave_.erase(mayHave_.begin());
        // The follower is its answer's: a later request's past begins
        // behind it (a lone LF there would begin that request's line).
        if (answeredEnd_ == base_) ++answeredEnd_;
        if (takenEnd_ == base_) ++takenEnd_;
        ++base_;
      }
      dropNext_.reset();
    }
    markerFirst();
    settleLeads();
    // An answer begun before the bytes pending starts first of all.
    const auto lead = std::find_if(entries_.begin(), entries_.end(), [&](const Ticket& e) {
      if (e->lead.empty()) return false;
      const auto m = e->form(withLead(*e), 0);
      return m && m->whole;
    });
    if (lead != entries_.end()) {
      const Ticket e = *lead;
      const Bytes all = withLead(*e);
      const Match m = *e->form(all, 0);
      answer(
          e,
          Bytes(all.begin() + static_cast<std::ptrdiff_t>(m.start), all.begin() + static_cast<std::ptrdiff_t>(m.end)),
          m.end - e->lead.size());
      answered = true;
      continue;
    }
    // The whole answer that starts first; on a tie a job takes it (the
    // end-of-job marker is told by its content), else the oldest entry.
    // A stale entry takes a whole answer that ends before that one starts.
    Ticket best, stale;
    Match at, staleAt;
    for (const Ticket& e : entries_) {
      if (!e->form || !e->lead.empty()) continue;
      const auto m = e->form(pending_, fromOf(*e));
      if (!m || !m->whole) continue;
      if (e->role == kStale) {
        if (!stale || m->start < staleAt.start) {
          stale = e;
          staleAt = *m;
        }
      } else if (!best || m->start < at.start || (m->start == at.start && isJob(e->role) && !isJob(best->role))) {
        best = e;
        at = *m;
      }
    }
    // Nor one inside another entry's answer begun before it, older or newer:
    // the printer sends one answer at a time, so the bytes are that answer's
    // (a card reply's body may hold any byte; a job's answer may come after
    // a later request's). On a tie the older entry's answer goes first (a
    // request of at least two bytes would take the first piece of a job's
    // line). Nor does an answer nobody waits for take the first bytes of
    // one a request waits for now (a late lone 00 is no status's first byte).
    const auto insideBegun = [&](const Ticket& taker, const Match& taken) {
      const auto takerAt = std::find(entries_.begin(), entries_.end(), taker);
      const bool unwaited = taker->role == kOwed || taker->role == kStale;
      for (auto e = entries_.begin(); e != entries_.end(); ++e) {
        // A line to learn holds its reader's bytes back; it has begun no answer.
        if (e == takerAt || !(*e)->form || (*e)->role == kStale || learns((*e)->form)) continue;
        if (!(*e)->lead.empty()) return true;
        const auto m = (*e)->form(pending_, fromOf(**e));
        if (m && !m->whole &&
            (m->start < taken.start || (m->start == taken.start && (e < takerAt || (unwaited && (*e)->waiting)))))
          return true;
      }
      return false;
    };
    if (stale && (!best || staleAt.end <= at.start) && !insideBegun(stale, staleAt)) {
      best = stale;
      at = staleAt;
    }
    if (!best) std::tie(best, at) = beforeKnownLine();
    if (!best || insideBegun(best, at)) break;
    decide(at.start, out);
    const size_t length = at.end - at.start;
    answer(best, Bytes(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length)), length);
    answered = true;
    if (best->role == kJob && !best->silent) {
      ++jobsEnded_;
      // The hold of the jobs ends with the last answer they wait for.
      const auto now = platform::steadyNow();
      const bool waiting = std::any_of(entries_.begin(), entries_.end(), [&](const Ticket& e) {
        return e->role == kJob && e->holdUntil && now < *e->holdUntil;
      });
      if (!waiting) {
        hold_ = false;
        holdUntil_.reset();
      }
    }
  }
  // What may still begin an answer waits for the next read (nobody's answer
  // only while it goes on coming).
  size_t undecided = pending_.size();
  for (const Ticket& e : entries_) {
    if (!e->form) continue;
    if (!e->lead.empty()) undecided = 0;
    if (const auto m = e->form(pending_, fromOf(*e))) undecided = std::min(undecided, m->start);
  }
  decide(undecided, out);
  if (pending_.size() > kMaxPending) decide(pending_.size() - kMaxPending, out);
  if (answered) cv_.notify_all();
}

std::pair<Conversation::Ticket, Conversation::Match> Conversation::beforeKnownLine() const {
  // A waiting request's answer that ends what came (the label status) may
  // have a line of a known text right behind it in the same read: it ends
  // where that line starts.
  for (const Ticket& e : entries_) {
    if (!e->waiting || !e->form || !e->lead.empty()) continue;
    const size_t from = fromOf(*e);
    for (const Ticket& known : entries_) {
      const auto* exact = known->form.target<ExactLine>();
      if (known == e || !exact) continue;
      for (size_t at = from + 1; at < pending_.size(); ++at) {
        if (pending_[at] != exact->line().front()) continue;
        const auto line = (*exact)(pending_, at);
        if (!line || !line->whole || line->start != at) continue;
        const auto m = e->form(Bytes(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at)), from);
        if (m && m->whole && m->end == at) return {e, *m};
      }
    }
  }
  return {};
}

void Conversation::markerFirst() {
  const auto job = std::find_if(entries_.begin(), entries_.end(), [](const Ticket& e) { return isJob(e->role); });
  if (job == entries_.end()) return;
  const auto m = (*job)->form(pending_, fromOf(**job));
  if (!m || !m->whole || m->end - m->start != kMarker.size() ||
      !std::equal(kMarker.begin(), kMarker.end(), pending_.begin() + static_cast<std::ptrdiff_t>(m->start)))
    return;
  // The printer ends an answer before it answers a later job: bytes begun
  // before the marker that would end at its 00 are no part of that answer.
  // One told by its length (a card reply, whose body is the card's data)
  // ends there whatever that byte is: it keeps its bytes.
  for (const Ticket& e : entries_) {
    if (e == *job || !e->form || !e->lead.empty()) continue;
    const auto other = e->form(pending_, fromOf(*e));
    if (!other || !other->whole || other->start >= m->start || other->end != m->end) continue;
    Bytes probe(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(m->end));
    probe.back() = 0x01;
    const auto without = e->form(probe, fromOf(*e));
    if (without && without->whole && without->start == other->start && without->end == other->end) continue;
    e->from = base_ + m->end;
  }
}

Conversation::Bytes Conversation::withLead(const Entry& entry) const {
  Bytes all = entry.lead;
  all.insert(all.end(), pending_.begin(), pending_.end());
  return all;
}

void Conversation::answer(const Ticket& entry, Bytes answer, size_t taken) {
  const uint64_t start = base_ + taken - answer.size();
  entry->answer = std::move(answer);
  // An answer is a whole of its own: what follows it starts a line.
  if (taken > 0) lineBefore_ = true;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
  mayHave_.erase(mayHave_.begin(), mayHave_.begin() + static_cast<std::ptrdiff_t>(taken));
  base_ += taken;
  // An answer nobody waited for that began after the application's own
  // request may be that request's: it stays in its reader's past.
  takenEnd_ = base_;
  if ((entry->role != kOwed && entry->role != kStale) || !applicationWroteAt_ || start < *applicationWroteAt_) {
    answeredEnd_ = base_;
  } else {
    if (doubtful_.size() == kMaxStale) doubtful_.pop_front();
    doubtful_.emplace_back(start, base_);
  }
  if (entry->follower) dropNext_ = entry->follower;
  remove(entry);
}

void Conversation::settleLeads() {
  for (const Ticket& e : entries_) {
    if (e->lead.empty()) continue;
    const auto m = e->form(withLead(*e), 0);
    if (m && m->start < e->lead.size()) continue;
    // Its answer no longer begins there: it looks at the pending bytes alone.
    e->from = base_ + (m ? m->start - e->lead.size() : 0);
    e->lead.clear();
  }
}

Conversation::Delivery Conversation::receive(const Bytes& data, bool forApplication,
                                             const std::function<void()>& record) {
  Delivery out;
  std::lock_guard lock(mutex_);
  if (record) record();
  const auto now = platform::steadyNow();
  // What stopped coming before these bytes is not continued by them.
  letGoQuiet(now, &out);
  dropExpired(now);
  lastByteAt_ = now;
  pending_.insert(pending_.end(), data.begin(), data.end());
  mayHave_.insert(mayHave_.end(), data.size(), forApplication);
  received_ += data.size();
  process(&out);
  out.jobsEnded = takeJobsEndedLocked();
  // What a hold kept back goes first, once the hold has ended.
  if (keptSize_ > 0 && !heldLocked(platform::steadyNow())) {
    Bytes all = takeKept();
    all.insert(all.end(), out.application.begin(), out.application.end());
    out.application.swap(all);
  }
  // A release being handed out goes first: these bytes go behind it.
  if (posting_) {
    postBehind_.insert(postBehind_.end(), out.application.begin(), out.application.end());
    out.application.clear();
  }
  reflect();
  cv_.notify_all();
  return out;
}

void postReleasedOnPortQueue(const std::shared_ptr<Conversation>& conversation,
                             const std::shared_ptr<DevCommunicator>& port, int64_t id) {
  if (!port) return;
  port->parserDispatchQueue().async(
      [weak = std::weak_ptr<Conversation>(conversation), key = port->notificationKey(), id] {
        const auto held = weak.lock();
        if (!held) return;
        held->postReleased([&](const Conversation::Bytes& bytes) {
          platform::NotificationCenter::defaultCenter().post(kDataEvent, id, platform::UserInfo{{key, bytes}});
        });
      });
}

}  // namespace tarn
