// The matcher against a reference model: a queue of expected answers known
// by their forms, taken in order, with the bounds. Generated histories give
// both the same events (answers in order, late, in pieces, never, twice or
// cut by the link; link drops and presence flaps; the application's own
// requests and readers; several callers' requests on one link), and every
// decision is compared. Seeds: TARN_MATCHER_SEEDS=N TARN_MATCHER_BASE=S
// (`cmake --build build --target matcher-soak` runs 20,000).
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <random>
#include <string>

#include "Harness.h"
#include "SeedRange.h"

namespace tarn::answer::test {
namespace {

constexpr Time kSettle = 500ms;
constexpr Time kStale = 10s;

// The model: whole answers, each of one form ('_' identification, '7'
// block, 'M' the end-of-job marker), go to the oldest entry of their form
// that is not stale, else to the oldest stale one, else (a marker) end no
// job, else to the application.
struct Model {
  enum St { Waiting, Owed, Stale, Lost, Cut };
  struct E {
    Id id;
    char form;
    St st;
    std::optional<Time> until;
  };
  std::deque<E> q;
  std::string log, app, kept;
  // The readers' past: identification answers since the application wrote.
  struct Past {
    std::string text;
    bool doubtful;
  };
  std::deque<Past> past;
  bool wrote = false;

  void say(const std::string& s) { log += (log.empty() ? "" : " ") + s; }
  bool held() const {
    for (const E& e : q)
      if (e.st == Waiting && e.form != 'M') return true;
    return false;
  }
  void reflect() {
    if (!held() && !kept.empty()) app += std::exchange(kept, {});
  }
  void drop(size_t i, const char* why) {
    say("end" + std::to_string(q[i].id) + ":" + why);
    q.erase(q.begin() + std::ptrdiff_t(i));
  }
  void giveUp(Id id, Time now) {
    for (E& e : q) {
      if (e.id != id || e.st != Waiting) continue;
      e.st = Owed;
      if (e.form != 'M') e.until = now + kStale;
      say("wait" + std::to_string(id) + ":owed");
    }
    reflect();
  }
  void close(Time now) {
    for (E& e : q) {
      if (e.st != Waiting) continue;
      say("wait" + std::to_string(e.id) + ":owed");
      e.st = Owed;
      if (e.form != 'M') e.until = now + kStale;
    }
    reflect();
  }
  void restSent(Time now) {
    for (E& e : q) {
      if (e.st != Cut) continue;
      e.st = Owed;
      if (e.form != 'M') e.until = now + kStale;
    }
  }
  // A begun answer of `form` nobody waits for, then quiet: every such
  // entry is let go and the bytes are the application's.
  void letGo(char form, const std::string& prefix, Time quietAt) {
    std::vector<Id> begun;
    for (E& e : q) {
      if (e.form == form && (e.st == Owed || e.st == Stale)) {
        begun.push_back(e.id);
        e.until.reset();
      }
    }
    passTo(quietAt);
    for (const Id id : begun) {
      for (size_t i = 0; i < q.size(); ++i)
        if (q[i].id == id) drop(i, "let go");
    }
    (held() ? kept : app) += shown(bytes(prefix));
  }
  void settle() {
    for (E& e : q)
      if (e.st == Owed && e.form != 'M') e.st = Stale;
  }
  void passTo(Time now) {
    for (;;) {
      size_t first = q.size();
      for (size_t i = 0; i < q.size(); ++i)
        if (q[i].until && *q[i].until <= now && (first == q.size() || *q[i].until < *q[first].until)) first = i;
      if (first == q.size()) return;
      drop(first, "expired");
    }
  }
  void answer(char form, const std::string& text) {
    size_t taker = q.size();
    for (size_t i = 0; i < q.size() && taker == q.size(); ++i)
      if (q[i].form == form && q[i].st != Cut && (q[i].st != Stale || form == 'M')) taker = i;
    for (size_t i = 0; i < q.size() && taker == q.size(); ++i)
      if (q[i].form == form && q[i].st != Cut) taker = i;
    if (taker == q.size()) {
      if (form == 'M') {
        say("a0[" + shown(bytes(text)) + "] job0");
        return;
      }
      (held() ? kept : app) += shown(bytes(text));
      if (wrote && form == '_') past.push_back({text, false});
      return;
    }
    const E e = q[taker];
    q.erase(q.begin() + std::ptrdiff_t(taker));
    say("a" + std::to_string(e.id) + "[" + shown(bytes(text)) + "]");
    if (e.form == 'M') say("job" + std::to_string(e.id));
    if ((e.st == Owed || e.st == Stale) && wrote) {
      if (form == '_') past.push_back({text, true});
    } else {
      past.clear();
    }
    reflect();
  }
  void linkLost(bool flap, const std::string& cut = {}) {
    for (size_t i = 0; i < q.size();) {
      E& e = q[i];
      if (e.form == 'M') {
        if (e.st != Lost) {
          if (e.st == Waiting) say("wait" + std::to_string(e.id) + ":lost");
          e.st = Lost;
          e.until.reset();
        }
        ++i;
        continue;
      }
      if (e.st == Waiting) say("wait" + std::to_string(e.id) + ":ended");
      drop(i, "ended");
    }
    if (!cut.empty()) say("drop[" + shown(bytes(cut)) + "]");
    if (!flap) past.clear();
    reflect();
  }
  void linkBack(Time now) {
    for (E& e : q)
      if (e.st == Lost && !e.until) e.until = now + kSettle;
  }
  void reader(Id id) {
    settle();
    size_t at = 0;
    while (at < past.size() && past[at].doubtful && at + 1 < past.size()) ++at;
    if (at < past.size()) {
      const std::string taken = shown(bytes(past[at].text));
      // What a reader took ends the next one's past.
      past.erase(past.begin(), past.begin() + std::ptrdiff_t(at + 1));
      say("a" + std::to_string(id) + "[" + taken + "]");
      // What a hold kept of it is the reader's, not the application's.
      if (const size_t k = kept.find(taken); k != std::string::npos) kept.erase(k, taken.size());
      return;
    }
    q.push_back({id, '_', Waiting, std::nullopt});
  }
};

std::string sliced(const std::string& log) {
  // The matcher's log without what the model does not write: holds, and the
  // application's bytes (compared as one stream).
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find(' ', at);
    if (end == std::string::npos) end = log.size();
    const std::string word = log.substr(at, end - at);
    if (word.rfind("app[", 0) != 0 && word.rfind("rel[", 0) != 0) out += (out.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return out;
}

class History {
 public:
  explicit History(uint32_t seed) : rng_(seed), h_(bounds()) {}

  static Bounds bounds() {
    Bounds b;
    b.jobEnd = Form::endOfJobMarker();
    return b;
  }

  // One step of the history; false once the two disagree.
  void step() {
    const int op = pick(100);
    if (op < 18) {
      ask(pick(2) == 0 ? '_' : '7');
    } else if (op < 24) {
      job();
    } else if (op < 50) {
      deviceAnswers();
    } else if (op < 56) {
      if (!device_.empty()) device_.pop_front();  // never answered
    } else if (op < 62) {
      appBytes();
    } else if (op < 70) {
      giveUp();
    } else if (op < 78) {
      const Time steps[] = {100ms, 600ms, 3s, 11s};
      after(steps[pick(4)]);
    } else if (op < 82) {
      settle();
    } else if (op < 85) {
      linkDrop();
    } else if (op < 88) {
      flap();
    } else if (op < 92) {
      applicationRequest();
    } else if (op < 95) {
      reader();
    } else if (op < 97) {
      cutAnswer();
    } else if (op < 98) {
      cutWrite();
    } else if (op < 99) {
      letGo();
    } else {
      note("close");
      h_.m.close(h_.now);
      model_.close(h_.now);
    }
  }

  void check(int step) {
    h_.collect();
    ASSERT_EQ(sliced(h_.log), model_.log) << "step " << step << "\n" << trace_ << states();
    ASSERT_EQ(application(), model_.app) << "step " << step << "\n" << trace_;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string text() {
    std::string t;
    for (int i = 1 + pick(5); i > 0; --i) t += char('A' + pick(26));
    return t;
  }
  std::string application() {
    std::string out;
    size_t at = 0;
    const std::string& log = h_.log;
    while ((at = log.find("[", at)) != std::string::npos) {
      const bool mine = at >= 3 && (log.compare(at - 3, 3, "app") == 0 || log.compare(at - 3, 3, "rel") == 0);
      const size_t end = log.find("]", at);
      if (mine) out += log.substr(at + 1, end - at - 1);
      at = end;
    }
    return out;
  }
  void note(const std::string& s) { trace_ += s + "\n"; }
  std::string states() const {
    std::string out;
    for (const auto& e : model_.q)
      out +=
          std::to_string(e.id) + ": model " + std::to_string(int(e.st)) + ", matcher " + name(h_.m.state(e.id)) + "\n";
    return out;
  }

  // The port sends a cut frame's rest before what it writes next.
  void restGoes() {
    model_.restSent(h_.now);
    device_.insert(device_.end(), cut_.begin(), cut_.end());
    cut_.clear();
  }
  void ask(char form) {
    const Id id = h_.ask(form == '_' ? Form::identification(false) : Form::block());
    note("ask " + std::to_string(id) + " " + form);
    restGoes();
    model_.q.push_back({id, form, Model::Waiting, std::nullopt});
    device_.push_back({id, form});
  }
  void job() {
    const Id id = h_.add(Kind::Job, Form::endOfJobMarker());
    h_.write(id);
    note("job " + std::to_string(id));
    restGoes();
    model_.q.push_back({id, 'M', Model::Waiting, std::nullopt});
    device_.push_back({id, 'M'});
  }
  void deviceAnswers() {
    if (device_.empty()) return;
    const auto [id, form] = device_.front();
    const bool twice = form == 'M' && pick(6) == 0;
    if (!twice) device_.pop_front();
    const std::string answer =
        form == 'M' ? std::string("_KAVELOR\0", 9) : std::string(1, form) + (id == 0 ? "APP" + text() : text()) + '\0';
    note("answer " + std::to_string(id) + " " + shown(bytes(answer)));
    // In pieces, as a link cuts them, with no time between.
    size_t at = 0;
    while (at < answer.size()) {
      const size_t n = pick(3) == 0 ? 1 + size_t(pick(int(answer.size() - at))) : answer.size() - at;
      h_.in(std::string_view(answer).substr(at, n));
      at += n;
    }
    model_.answer(form, answer);
  }
  void appBytes() {
    std::string b;
    for (int i = 1 + pick(4); i > 0; --i) b += char('a' + pick(26));
    note("app " + b);
    h_.in(b);
    (model_.held() ? model_.kept : model_.app) += b;
  }
  void giveUp() {
    for (const auto& e : model_.q) {
      if (e.st != Model::Waiting || pick(2) == 0) continue;
      note("give up " + std::to_string(e.id));
      h_.giveUp(e.id);
      model_.giveUp(e.id, h_.now);
      return;
    }
  }
  void after(Time t) {
    note("after " + std::to_string(t.count() / 1000000) + "ms");
    h_.after(t);
    model_.passTo(h_.now);
  }
  void settle() {
    note("settle");
    // The link layer waits up to the settle bound for what is owed; the
    // device sends nothing meanwhile here.
    if (const auto until = h_.m.settleUntil(h_.now)) after(*until - h_.now);
    h_.m.settled(h_.now);
    model_.settle();
  }
  // Part of the next answer, then the link drops.
  void cutAnswer() {
    if (device_.empty()) return;
    const auto [id, form] = device_.front();
    const std::string answer = form == 'M' ? "_KAVE" : std::string(1, form) + "AB";
    note("cut answer " + std::to_string(id) + " " + answer);
    h_.in(answer);
    bool pending = form == 'M';
    for (const auto& e : model_.q) pending = pending || (e.form == form && e.st != Model::Cut);
    if (!pending) (model_.held() ? model_.kept : model_.app) += answer;
    linkDrop(pending ? answer : std::string());
  }
  // A request's write cut inside a hub frame; its caller is told it failed.
  void cutWrite() {
    const char form = pick(2) == 0 ? '_' : '7';
    const Id id = h_.add(Kind::Request, form == '_' ? Form::identification(false) : Form::block());
    h_.m.cutWithRestKept(id, WrittenAt{h_.connection, h_.reads}, false, h_.now);
    h_.collect();
    note("cut write " + std::to_string(id) + " " + form);
    model_.q.push_back({id, form, Model::Cut, std::nullopt});
    model_.say("wait" + std::to_string(id) + ":cut, rest pending");
    cut_.push_back({id, form});
  }
  // Part of an answer nobody waits for, then the device falls quiet.
  void letGo() {
    // A block: a begun "_" text would be a later reader's answer begun.
    if (device_.empty() || device_.front().second != '7') return;
    const char form = device_.front().second;
    for (const auto& e : model_.q)
      if (e.form == form && e.st == Model::Waiting) return;
    device_.pop_front();
    const std::string prefix = std::string(1, form) + "CD";
    note("let go " + prefix);
    h_.in(prefix);
    h_.after(600ms);
    model_.letGo(form, prefix, h_.now);
  }
  void linkDrop(const std::string& cut = {}) {
    note("link drop");
    h_.m.linkEnded(h_.connection, h_.now);
    h_.collect();
    h_.connection += 1;
    h_.m.linkBack(0, h_.now);
    device_.clear();
    cut_.clear();
    model_.linkLost(false, cut);
    model_.linkBack(h_.now);
  }
  void flap() {
    note("presence flap");
    // The hub's lists are reads of the port's own.
    h_.m.deviceGone(++h_.reads, h_.now);
    h_.collect();
    h_.m.linkBack(++h_.reads, h_.now);
    device_.clear();
    cut_.clear();
    model_.linkLost(true);
    model_.linkBack(h_.now);
  }
  void applicationRequest() {
    note("application writes");
    h_.m.applicationWrites(h_.now);
    model_.wrote = true;
    model_.past.clear();
    device_.push_back({0, '_'});
  }
  void reader() {
    if (!model_.wrote) return;
    const Id id = h_.add(Kind::Reader, Form::identification(false));
    note("reader " + std::to_string(id));
    model_.reader(id);
  }

  std::mt19937 rng_;
  Harness h_;
  Model model_;
  std::deque<std::pair<Id, char>> device_;  // what the device will answer, in order
  std::deque<std::pair<Id, char>> cut_;     // asked in frames whose rest is still with the port
  std::string trace_;
};

SeedRange seedRange() { return seedRangeFromEnvironment("TARN_MATCHER_SEEDS", "TARN_MATCHER_BASE", 20); }

TEST(MatcherProperty, GivesTheModelsDecisionsOnGeneratedHistories) {
  const SeedRange range = seedRange();
  std::printf("seeds %u to %u\n", range.base, range.base + uint32_t(range.count) - 1);
  for (int i = 0; i < range.count; ++i) {
    const uint32_t seed = range.base + uint32_t(i);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (TARN_MATCHER_SEEDS=1 TARN_MATCHER_BASE=" + std::to_string(seed) +
                 ")");
    History run(seed);
    for (int step = 0; step < 400; ++step) {
      run.step();
      run.check(step);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tarn::answer::test
