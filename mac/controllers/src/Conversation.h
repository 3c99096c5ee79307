#pragma once
// One printer's conversation: every answer the controller expects of its
// device, in the order it wrote what asks for it. A printer answers in that
// order but its answers carry no tag, so each expected answer is known by
// its form ("_" text 00, a "7" block, the realtime check's two bytes, a line
// up to CR, a count of bytes, the end-of-job marker). Every byte the device
// sends passes through here on the port's thread: a whole answer goes to the
// oldest expected entry whose form it fits, bytes that may still begin one
// wait for the next read, and the rest is the application's unless the
// controller holds its data back (the internal-communication flag of the
// printer: a request waiting, the end of a job, the caller's own hold).
//
// Entries:
// - a request's answer: the request waits for it with its own time-out; if
//   it gives up, the answer stays owed, is taken silently when it comes
//   within kStaleBound, and the next request or job waits for it before
//   writing, at most kSettleBound (settle). An answer nobody waits for that has begun and
//   stops coming is let go once the device has been quiet for kSettleBound:
//   its bytes are the application's, in order, and the entry is gone;
// - an answer nobody waits for but that will come (the print buffer's fetch
//   answer, what was asked before a close): owed like a late one;
// - a job's end answer: it ends its job whenever it comes, also after the
//   job's wait for it ran out, until the connection ends (then it is owed,
//   ending nothing, until kSettleBound after the link is back). The
//   end-of-job marker is told by its content: it goes to the oldest job
//   first, also when a begun "7" block or "_" text would end at its 00;
// - the answer to the application's own request (the public readers): it
//   may have come before the reader asked, so what came is searched first;
// - the printer's first automatic status report: it comes on a path of its
//   own (statusReport()), not in these bytes; nothing is owed when it does
//   not come.
// - a copy of an answer another controller reading the same link expects
//   (its request's answer, its end-of-job marker, a line whose text that
//   controller learns as it takes it): taken silently, and it ends when that
//   controller's entry ends or goes stale (follow, endCopy).
//
// Bytes that no entry takes and that arrive while the data are held back
// are kept, with their places in the stream, and reach the application when
// the hold ends, in order (the `release` callback says when there are such
// bytes to take); what a reader takes of them as its answer is not.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Clock.h"
#include "DevCommunicator.h"

namespace tarn {

class Conversation : public std::enable_shared_from_this<Conversation> {
 public:
  using Bytes = std::vector<uint8_t>;

  // Where the first answer of one form lies in `bytes`, at or after `from`:
  // a whole one [start, end), or the start of one not yet whole.
  struct Match {
    size_t start = 0;
    size_t end = 0;
    bool whole = false;
  };
  using Form = std::function<std::optional<Match>(const Bytes& bytes, size_t from)>;

  // "_" text 00; `marker`: the end-of-job marker may be the answer (a query
  // may be answered with the maker's name), else it is passed over (the
  // open's identification never takes a job's answer). `emptyAnswers`: an
  // empty answer ("_" 00) is the answer (the display's reader, the hub
  // close's query, and every request once it gave up: the device's answer
  // to it, left begun it would take the next answer as its rest), else it
  // is passed over (the printers' readers).
  static Form identification(bool marker = true, bool emptyAnswers = false);
  static Form endOfJobMarker();  // "_KAVELOR" 00
  static Form block();           // "7" ... 00
  static Form realtimeStatus();  // two realtime status bytes
  static Form line();            // a line up to its CR (the LF after it is dropped)
  // Any line but exactly `text` (a line of another kind whose text is known).
  static Form lineOtherThan(Bytes text);
  // Any line whose bytes before its CR `takes`; another line is passed over
  // (an older entry's answer may be it).
  static Form lineWhere(std::function<bool(const Bytes& line)> takes);
  // Exactly `text` then CR, where a line starts (after CR or LF, or at the
  // first byte that came after the entry began); `orEmpty`: or a line of
  // nothing but its CR (a query's empty answer), whichever comes first.
  static Form exactLine(Bytes text, bool orEmpty = false);
  // A copy's line whose text its lead learns when it takes it (any line):
  // every byte from the copy's start waits until then, never whole.
  static Form lineToLearn();
  static Form count(size_t bytes);  // the next `bytes` bytes
  // The label printer's status: two bytes, or three of which the last two
  // count, alone where they start or right behind a line's end (CR or LF),
  // ending what came. More bytes with no line's end may be a line still
  // coming (begun); what ends with a line's end is no status.
  static Form labelStatus();
  // `header` then a body up to 00 of at least `minBody` bytes; a shorter one
  // is passed over (a later answer may follow it).
  static Form headed(Bytes header, size_t minBody = 0);
  // `header`, a length byte L, then L + 1 bytes (a smart-card reply: its
  // body may hold any byte).
  static Form lengthFramed(Bytes header);
  static bool isRealtimeStatusByte(uint8_t byte) { return (byte & 0x93) == 0x12; }

  struct Entry;
  using Ticket = std::shared_ptr<Entry>;

  // A request waits for this answer. `late`: how the answer is known once
  // the request gave up, when that differs (none: by `form`).
  Ticket expectAnswer(Form form, std::optional<uint8_t> follower = std::nullopt, Form late = nullptr);
  // The application's own request, written already (the public readers):
  // its answer may have begun, or come whole, before this call. `past` gives,
  // under the conversation's lock, the bytes the reader may search that came
  // before (the response buffer: the latest bytes received, handed to
  // receive() in its `record` under the same lock).
  Ticket expectAnswerSince(Form form, const std::function<Bytes()>& past,
                           std::optional<uint8_t> follower = std::nullopt, Form late = nullptr);
  // A wait for the first status report; it holds the data back as a request does.
  Ticket expectStatusReport();
  // A status report came: every wait for one is answered.
  void statusReport();
  // An answer that will come and that nobody waits for.
  Ticket expectOwed(Form form);
  // A job's end-of-job answer; `holdSeconds`: how long the job holds the
  // printer's data back while it waits (the hold ends earlier with the answer).
  Ticket expectJob(double holdSeconds, Form form = endOfJobMarker(), std::optional<uint8_t> follower = std::nullopt);
  // The end answer of a job another controller on the same link expects (the
  // end-of-job marker of its job or of the print buffer's fetch; a label
  // job's exact line): taken silently (a begun one waits for the next read,
  // as any begun answer does); nothing is held back for it. A line to learn
  // (lineToLearn()) keeps the bytes from its start back instead, for at most
  // `bound` seconds, until its lead tells it the line (endCopy).
  Ticket expectMarkerCopy(Form form = endOfJobMarker(), std::optional<uint8_t> follower = std::nullopt,
                          std::optional<double> bound = std::nullopt);
  // Copies of an entry in the link's other readers follow it: `onEnd` is
  // told once (under the lock) when the entry is gone or stale, at once if
  // it is already, with the answer it took, if any.
  using OnEnd = std::function<void(const std::optional<Bytes>& answer)>;
  void follow(const Ticket& lead, OnEnd onEnd);
  // The lead of this copy ended: the copy ends, unless it took its answer
  // already. `learned`: the line its lead took, which a copy with a line to
  // learn takes first, exactly, where it lies. Nothing once stop() has run.
  void endCopy(const Ticket& copy, const std::optional<Bytes>& learned = std::nullopt);
  // The request or job did not go out: nothing comes for it.
  void cancel(const Ticket& ticket);
  // Its write was cut inside a hub frame whose rest the port keeps and sends
  // first on its next write (`at`: where its first byte went); what it asked
  // reaches the device then. `waits`: its caller waits for the answer as
  // for any written request; else the caller was told it failed. A job told
  // so stays a job whose answer is taken silently and ends nothing, but
  // goes to it first (the end-of-job marker is told by its content). A
  // request's answer is owed (at once when nobody waits): it comes before
  // any later request's, so a settle neither waits for it nor makes it
  // stale, and it is expected for kStaleBound from its give-up. A loss of its
  // connection ends it as any entry's.
  void cutWithRestKept(const Ticket& ticket, WrittenAt at, bool waits = false);
  // Its write has returned, its first byte sent where `at` says (connection
  // 0: the write does not say). A loss of that connection told already ends
  // it at once, and so does the hub's list that dropped the device when its
  // first byte went out before that list was read, or before the list that
  // named the device again was; until this call a loss leaves it, as it may
  // go out on the next connection. await() marks it too (connection 0).
  void written(const Ticket& ticket, WrittenAt at);

  // Waits at most `seconds` for the answer. Without it in time a request's
  // entry becomes owed, a job's stays expected, and nothing is answered;
  // the connection ending ends the wait at once.
  std::optional<Bytes> await(const Ticket& ticket, double seconds);
  // Whether the entry ended because the connection ended.
  bool forgotten(const Ticket& ticket);
  // Whether the entry still takes its answer when it comes: not answered,
  // cancelled, ended with its connection or expired.
  bool pending(const Ticket& ticket);

  // Before a request or a job writes: waits for what is still owed to
  // requests that gave up, at most `limit` seconds and never more than
  // kSettleBound. What did not begin to come by then is stale: it takes an
  // answer of its form only when it comes before every other entry's answer
  // (so a late answer is still never the application's), and keeps one
  // begun back only while it goes on coming. Jobs stay.
  void settle(double limit);
  // The application writes a request of its own (directIO), whose answer
  // its reader may ask for later: an answer that an entry nobody waits for
  // (owed or stale) takes from here on stays in that reader's past, as it
  // may be this request's (a later answer of the reader's form goes first).
  void applicationWrites();
  // The connection ends: nothing is expected or held; jobs whose answer was
  // lost end unanswered (their answers are owed until linkBack() and its
  // bound); waits end at once; parts of answers are dropped; held bytes are
  // released. `ended`: the port's connection that ended; then requests and
  // jobs not out yet, or out on a later connection, stay (with the hold).
  // None: every entry ends.
  void forget(std::optional<uint64_t> ended = std::nullopt);
  // The hub's list, taken in by the port's read `read`, no longer names the
  // device: as forget(), for what went out before that read. What went out
  // after it ends too once `port` has handed on the reads taken in before it
  // went out, unless a list among them names the device again (without a
  // port, or not out yet: at the next list). Read 0 (unknown): every entry ends.
  void deviceGone(uint64_t read, const std::shared_ptr<DevCommunicator>& port = nullptr);
  // The link is back (a new connection, or the hub's list taken in by the
  // port's read `read` names the device again): what went out to the gone
  // device (before that read) ends as a lost link's; the answers of jobs
  // that ended unanswered are still taken silently for kSettleBound, then
  // forgotten too.
  void linkBack(uint64_t read = 0);
  // The controller closes on a connection that may go on: what it asked
  // for may still come, so every entry becomes owed (a job's answer is
  // taken without ending anything); a stale one stays stale; waits end at
  // once.
  void close();

  // The printer's own hold on the application's data (the public
  // internal-communication flag); `seconds` bounds it (a job's wait).
  void hold(bool on, std::optional<double> seconds = std::nullopt);
  bool held();

  // One read of the device's bytes, on the port's thread. `forApplication`:
  // whether the application may have what of it is no answer.
  struct Delivery {
    Bytes application;  // in order
    int jobsEnded = 0;
  };
  // `record` runs under the lock first (the response buffer's append).
  Delivery receive(const Bytes& data, bool forApplication, const std::function<void()>& record = nullptr);
  // Bytes kept back by a hold that has ended: the application's now.
  Bytes takeReleased();
  // Hands them to `post`, and behind them the application's bytes of the
  // reads that come while it runs, in order: such a read's delivery is
  // empty then (its reader may hand it out on another thread, where it
  // would overtake what was released before it).
  void postReleased(const std::function<void(const Bytes&)>& post);
  // Jobs ended since the last read or call (a let-go or a settle may end one
  // off the read thread; `release` is told then).
  int takeJobsEnded();

  // Entries not answered yet, the stale ones aside (tests and logs).
  size_t expected();

  // Told (under the conversation's lock) whenever the hold changes, so that
  // the port's flag shows it.
  // `release`: told (under the lock) when a hold ends with bytes kept back,
  // or when jobs ended with no read to tell them; it arranges for
  // takeReleased() and takeJobsEnded() on the threads that hand them out.
  // A timed hold that runs out with bytes kept back is told when it does,
  // from a thread of the conversation's.
  explicit Conversation(std::function<void(bool held)> reflect = nullptr, std::function<void()> release = nullptr);
  ~Conversation();
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;
  // No callback runs after it returns (the owner calls it before it goes).
  void stop();

  // The longest a request or job waits for what earlier requests still owe:
  // a printer answers within tens of milliseconds, and 0.5 s is what the
  // slowest link (Bluetooth) allows any answer.
  static constexpr double kSettleBound = 0.5;
  // Jobs remembered at most, the oldest forgotten first: those whose wait
  // ran out, and all.
  static constexpr size_t kMaxLateJobs = 64;
  static constexpr size_t kMaxJobs = 4096;
  // Answers still taken after their settle ran out, the oldest forgotten first.
  static constexpr size_t kMaxStale = 16;
  // How long such an answer, or one owed since its request gave up, is
  // still taken (counted from the give-up, else from going stale): a printer
  // that let a request give up answers once it is done with what it was
  // busy with, seconds later, and a busy machine adds its own; a line of the
  // same form later than this is the device's own.
  static constexpr double kStaleBound = 10.0;
  // Bytes kept at most while they may begin an answer, and while the data
  // are held back.
  static constexpr size_t kMaxPending = 4096;
  static constexpr size_t kMaxWithheld = 1 << 20;

 private:
  bool heldLocked(platform::SteadyTime now) const;
  void reflect();
  // A timed hold with bytes kept back, or an answer nobody waits for that
  // has begun: a thread of the conversation ("tarn.hold") watches their ends.
  std::optional<platform::SteadyTime> nextDeadline(platform::SteadyTime now) const;
  void watchDeadlines();
  void watch();
  // When the answers begun that nobody waits for are let go, if there are any.
  std::optional<platform::SteadyTime> letGoAt() const;
  bool claimsBegun(const Entry& entry) const;
  // Lets them go once the device has been quiet for kSettleBound.
  void letGoQuiet(platform::SteadyTime now, Delivery* out);
  // The request gave up: its answer is owed, known by its late form.
  void owe(Entry& entry);
  // What `out` is null for goes to the kept bytes.
  void process(Delivery* out);
  void decide(size_t count, Delivery* out);
  void keep(uint64_t at, uint8_t byte);
  void trimKept();  // to kMaxWithheld
  // A reader took [from, to) of the stream as its answer: it is not let go.
  void unkeep(uint64_t from, uint64_t to);
  Bytes takeKept();
  // Tells the entry's copies that it ended (once).
  static void ended(Entry& entry);
  void remove(const Ticket& ticket);
  // Where the entry's answer may start among the pending bytes; an exact
  // line only where a line starts.
  size_t fromOf(const Entry& entry) const;
  // Copies with a line to learn whose bound ran out end.
  void dropUnlearned(platform::SteadyTime now);
  Ticket add(Form form, int role, std::optional<uint8_t> follower, std::optional<double> holdSeconds,
             Form late = nullptr);
  // Entries whose answer began before the bytes still undecided: the answer
  // goes on in them, or they look at them as every other entry does.
  void settleLeads();
  // Owed entries not begun become stale (the oldest forgotten past kMaxStale).
  void staleOwed();
  // The end-of-job marker goes to the oldest job first, also when it would
  // end another entry's begun answer ("7" ... 00, "_" ... 00) at its 00.
  void markerFirst();
  // A waiting request's answer that ends right where a line of a known text
  // starts, if there is one (none: no entry).
  std::pair<Ticket, Match> beforeKnownLine() const;
  // Lost jobs' answers past their bound after the link came back, and owed
  // or stale answers that have not begun, kStaleBound after their request
  // gave up (or after they went stale, if no request did), are forgotten.
  void dropExpired(platform::SteadyTime now);
  // Ends `entry` as a lost link does; a job leaves its answer owed in `lost`.
  void endLost(const Ticket& entry, std::deque<Ticket>& lost);
  void markOut(const Ticket& ticket, WrittenAt at);
  // While the device is gone: true when what went out after the port's read
  // `read` is judged later (handedOn, once the port has handed that read
  // on, or the next list when no port tells); false when the port has
  // handed it on already.
  bool judgeWhenHandedOn(uint64_t read);
  // The port has handed on every read up to `read`: if the device is still
  // gone, what went out by then ends as lost.
  void handedOn(uint64_t read);
  void handedOnLocked(uint64_t read);
  // Ends an entry that went out as a lost link does, at once.
  void endOut(const Ticket& ticket);
  // forget() and deviceGone(): entries `keep` takes stay.
  void lose(const std::function<bool(const Entry&)>& keep);
  Bytes withLead(const Entry& entry) const;
  // `entry` is answered; its answer took the first `taken` pending bytes.
  void answer(const Ticket& entry, Bytes answer, size_t taken);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Ticket> entries_;
  Bytes pending_;                               // bytes not decided yet: they may begin an answer
  std::vector<bool> mayHave_;                   // per pending byte: the application's if it is none
  uint64_t base_ = 0;                           // stream position of pending_[0]
  uint64_t received_ = 0;                       // stream position after the last byte
  uint64_t linkStart_ = 0;                      // where the stream of the present connection began
  uint64_t answeredEnd_ = 0;                    // a reader's past begins here at the latest
  uint64_t takenEnd_ = 0;                       // after the last answer an entry took
  std::optional<uint64_t> applicationWroteAt_;  // the application's latest request
  // Answers [start, end) that entries nobody waited for took after it.
  std::deque<std::pair<uint64_t, uint64_t>> doubtful_;
  bool doubtful(uint64_t start, uint64_t end) const;
  platform::SteadyTime lastByteAt_{};  // when the latest bytes came
  std::optional<uint8_t> dropNext_;    // an answer's follower that may still come
  // The byte before pending_[0] ended a line (CR or LF), or there is none
  // on this connection.
  bool lineBefore_ = true;
  bool hold_ = false;
  std::optional<platform::SteadyTime> holdUntil_;
  uint64_t closes_ = 0;    // close() ends every wait and settle
  uint64_t losses_ = 0;    // forget() and deviceGone() calls; each ends every settle
  uint64_t lostUpTo_ = 0;  // the latest connection told ended
  // The hub's lists by the port's reads: the device is gone since the read
  // goneFrom_ (gone_), and was named again by the read backAt_.
  bool gone_ = false;
  uint64_t goneFrom_ = 0;
  uint64_t backAt_ = 0;
  std::weak_ptr<DevCommunicator> gonePort_;  // while gone: the port that tells its reads handed on
  bool back_ = false;                        // linkBack() since the last loss
  std::function<void(bool)> reflect_;
  std::function<void()> release_;
  bool reflected_ = false;
  // The application's bytes that came while held, by their places in the
  // stream (runs of consecutive bytes).
  struct Kept {
    uint64_t at = 0;
    Bytes bytes;
  };
  std::deque<Kept> kept_;
  size_t keptSize_ = 0;
  bool releaseAsked_ = false;
  bool posting_ = false;  // postReleased() is handing bytes out
  Bytes postBehind_;      // the application's bytes that came meanwhile
  int takeJobsEndedLocked();
  int jobsEnded_ = 0;  // not yet taken by a read's delivery or takeJobsEnded()
  bool jobsAsked_ = false;
  std::thread watcher_;
  bool watching_ = false;
  bool stopping_ = false;
};

class DevCommunicator;

// Posts what `conversation` released as "DataEvent" of device `id`, on the
// port's parser queue: after the data it is handing out now, before the next.
void postReleasedOnPortQueue(const std::shared_ptr<Conversation>& conversation,
                             const std::shared_ptr<DevCommunicator>& port, int64_t id);

}  // namespace tarn
