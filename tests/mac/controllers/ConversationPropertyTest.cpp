// Random mixes of jobs and queries against a scripted printer that answers in
// order, each answer late by up to 0.4 s and cut in up to four pieces, with
// queries it never answers, answers that come after their query gave up,
// the application's own requests read by the public readers, label jobs
// that print past their wait, jobs whose end answer comes after the answer
// to a query written behind them, and (receipt printer) the printer's own bytes
// between the answers and the link dropped in the middle of an answer, the
// port connecting again by itself: every answered query gets its own answer
// within its time-out, every job its one "OutputCompletedEvent" within its
// answer's time plus the settle bound, the first query after a new
// connection its answer, no answer reaches the application, no byte of the
// printer's own is lost, and the printer stays open. Behind a hub, the hub
// drops the printer from its list and lists it again between answers, in
// the middle of a query's answer and of a job's: the waiting query ends at
// once, the job whose answer was lost ends unanswered, nothing owed before
// the flap is taken after it, and the printer's own bytes after it reach the
// application. With the card readers (smart card and stripe reader), replies
// on time, late, cut, never and right behind a job's answer: each reply is its
// request's and never the application's data; its APDUs may hold the
// end-of-job marker or its first bytes, and a job's marker may come after
// the reply.
// A few fixed seeds by default; TARN_CONVERSATION_SEEDS=N runs N
// seeds from TARN_CONVERSATION_BASE (random when not given, and printed).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Conversation.h"
#include "ControllerTestSupport.h"
#include "PortReads.h"
#include "NotificationCenter.h"
#include "SeedRange.h"
#include "ScriptedPrinter.h"

namespace tarn::conversation_property {
namespace {

using Request = test::ScriptedPrinter::Request;

enum class Op {
  job,
  model,
  firmware,
  status,
  unanswered,
  late,
  linkDrop,
  own,
  card,
  slowJob,
  flap,
  smartCard,
  stripe,
  overtaken
};

// What a run adds to the common operations.
struct Extras {
  bool flaps = false;  // behind the hub
  bool cards = false;  // the card readers
};

constexpr int64_t kQueryTimeout = 10;
// A query's pause before it writes, and room for a busy machine.
constexpr double kQuerySlack = 1.5;

SeedRange seedRange() { return seedRangeFromEnvironment("TARN_CONVERSATION_SEEDS", "TARN_CONVERSATION_BASE", 3); }

// 20 to 40 operations; `status` is the realtime check of the receipt printer
// and the status query of the label printer.
std::vector<Op> plan(uint32_t seed, Extras extras = {}) {
  std::mt19937 random(seed);
  const int length = std::uniform_int_distribution<int>(20, 40)(random);
  std::discrete_distribution<int> pick({30, 15, 15, 20, 7, 7, 6, 8, 8, 5, extras.flaps ? 25.0 : 0.0,
                                        extras.cards ? 20.0 : 0.0, extras.cards ? 15.0 : 0.0, 10});
  std::vector<Op> ops;
  for (int i = 0; i < length; ++i) ops.push_back(static_cast<Op>(pick(random)));
  return ops;
}

std::string describe(uint32_t seed, const std::vector<Op>& ops, const char* status) {
  std::string out = "seed " + std::to_string(seed) +
                    " (TARN_CONVERSATION_SEEDS=1 TARN_CONVERSATION_BASE=" + std::to_string(seed) + " runs it alone):";
  for (const Op op : ops) {
    out += ' ';
    switch (op) {
      case Op::job: out += "job"; break;
      case Op::model: out += "model"; break;
      case Op::firmware: out += "firmware"; break;
      case Op::status: out += status; break;
      case Op::unanswered: out += "unanswered"; break;
      case Op::late: out += "late"; break;
      case Op::linkDrop: out += "link-drop"; break;
      case Op::own: out += "own"; break;
      case Op::card: out += "card"; break;
      case Op::slowJob: out += "slow-job"; break;
      case Op::flap: out += "flap"; break;
      case Op::smartCard: out += "smart-card"; break;
      case Op::stripe: out += "stripe"; break;
      case Op::overtaken: out += "overtaken"; break;
    }
  }
  return out;
}

// The "DataEvent"s, each in brackets, bytes outside printable ASCII in hex.
std::string shown(test::DataEvents& data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& e : data.events()) {
    out += '[';
    for (const uint8_t b : e.bytes) {
      if (b >= 0x20 && b < 0x7F) {
        out += static_cast<char>(b);
      } else {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
      }
    }
    out += ']';
  }
  return out;
}

class ConversationProperty : public test::ScriptedLoopback {
 protected:
  // At real time: a begun answer nobody waits for is let go after half a
  // second of quiet, and at twice real time a sanitizer tree's pause of a
  // quarter second in the read thread on a busy machine passed for quiet.
  void SetUp() override { speed_->setSpeed(1); }

  std::string device_model_;
  // How the operations of the present seed went that chose their way.
  std::string notes_;
  void note(const std::string& text) { notes_ += text + "; "; }

  template <class Run>
  void eachSeed(Run run) {
    const SeedRange range = seedRange();
    for (int i = 0; i < range.count && !HasFailure(); ++i) {
      run(range.base + static_cast<uint32_t>(i));
      closeAll();
    }
  }

  // The printer has sent its answer to the request after the first `asked`
  // of its kind (not merely some earlier answer, whose count may come late).
  bool answerSent(size_t asked, Request kind = Request::firmware) {
    return test::eventually([&] { return device_->count(kind) > asked && device_->idle(); }, std::chrono::seconds(30));
  }

  // The printer answers a query with `expected` within its time-out.
  template <class Query>
  void expectAnswer(Query query, const std::string& expected) {
    std::string got;
    int64_t result = -1;
    const double took = test::clockSeconds([&] { result = query(got); });
    EXPECT_EQ(result, TARN_SUCCESS);
    EXPECT_EQ(got, expected);
    EXPECT_LT(took, kQueryTimeout + kQuerySlack);
  }

  // One seed's operations against `printer`: `job(i)` runs a job, `status()`
  // the printer's status query; the queries must get `model` and "FW1.23".
  // `own(got)` writes the application's own firmware request and reads its
  // answer with the public reader.
  template <class Printer, class Job, class Status, class Own>
  void run(uint32_t seed, const std::vector<Op>& ops, Printer& printer, const std::string& model, Job job,
           Status status, Own own, bool receipt) {
    const bool dropsLink = receipt;
    test::DataEvents data;
    test::Events done(kOutputCompletedEvent);
    // When (by the test clock) each "OutputCompletedEvent" came.
    std::mutex completedMutex;
    std::vector<platform::SteadyTime> completed;
    auto& center = platform::NotificationCenter::defaultCenter();
    const platform::ObserverRegistration completions(
        center, center.addObserver(kOutputCompletedEvent, [&](const platform::Notification&) {
          const auto now = platform::steadyNow();
          std::lock_guard lock(completedMutex);
          completed.push_back(now);
        }));
    std::string cards;               // the printer's own bytes, in order
    std::vector<std::string> owned;  // the answers to the application's own requests
    int jobs = 0;
    const auto firmware = [&] {
      expectAnswer(
          [&](std::string& got) {
            return printer.getFirmwareVersion([&](const std::string& t) { got = t; }, kQueryTimeout);
          },
          "FW1.23");
    };
    // The answers of the application's own requests that came before their
    // reader asked are its data; so may be an answer the printer paused in
    // for the quiet that lets it go.
    const auto printers = [&] {
      std::string all = delivered(data);
      for (const std::string& text : owned) {
        const std::string answer = receipt ? "_" + text + '\0' : text + "\r\n";
        if (const auto at = all.find(answer); at != std::string::npos) all.erase(at, answer.size());
      }
      return device_->withoutStalled(all);
    };
    // Text of the printer's own, unique to the operation: letters whose bytes
    // begin no answer.
    const auto ownText = [&](const char* head, size_t i) {
      std::string text = head;
      for (uint32_t v = seed * 64 + static_cast<uint32_t>(i); v > 0; v /= 16) text += static_cast<char>('a' + v % 16);
      return text;
    };
    // The printer sends bytes of its own: they reach the application, and how
    // long that took by the test clock.
    const auto pushOwn = [&](const std::string& text) {
      cards += text;
      const auto from = platform::steadyNow();
      device_->push(text);
      EXPECT_TRUE(test::eventually([&] { return printers() == cards; }, std::chrono::seconds(30))) << shown(data);
      return test::seconds(from, platform::steadyNow());
    };
    std::mt19937 random(seed);
    for (size_t i = 0; i < ops.size() && !HasFailure(); ++i) {
      SCOPED_TRACE("operation " + std::to_string(i));
      switch (ops[i]) {
        case Op::job:
          EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
          job("job " + std::to_string(seed) + "." + std::to_string(i));
          EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
          ++jobs;
          break;
        case Op::model:
          expectAnswer(
              [&](std::string& got) {
                return printer.getModelName([&](const std::string& t) { got = t; }, kQueryTimeout);
              },
              model);
          break;
        case Op::firmware: firmware(); break;
        case Op::status: status(); break;
        case Op::unanswered:
          device_->ignore(Request::model);
          EXPECT_EQ(printer.getModelName(nullptr, 1), TARN_FAIL);
          break;
        case Op::late: {
          // The answer comes once the query gave up (or just before, on a
          // busy machine); the next query comes after it.
          const size_t asked = device_->count(Request::firmware);
          const test::PortReads reads(*printer.devCommPort(), device_->behindHub()
                                                                  ? std::optional(test::ScriptedPrinter::kHubId)
                                                                  : std::nullopt);
          device_->scriptDelays({1.05});
          std::string got;
          if (printer.getFirmwareVersion([&](const std::string& t) { got = t; }, 1) == TARN_SUCCESS) {
            EXPECT_EQ(got, "FW1.23");
          }
          EXPECT_TRUE(answerSent(asked));
          // The receipt printer's own bytes behind it: the controller has
          // the answer before the next request settles (see smartCard()).
          // The label printer's own lines are answers by their form: the
          // controller is given the line's read instead, since the next
          // request may be the application's own, which settles nothing.
          if (receipt) {
            pushOwn(ownText("LATE", i) + "\r\n");
          } else {
            EXPECT_TRUE(reads.handedOn("FW1.23\r\n"));
          }
          break;
        }
        case Op::own: {
          // An answer of its own text. What comes before the reader asks
          // is the application's data.
          std::string text = "OWN";
          for (uint32_t v = seed * 64 + static_cast<uint32_t>(i); v > 0; v /= 16)
            text += static_cast<char>('a' + v % 16);
          owned.push_back(text);
          device_->setFirmware(text);
          expectAnswer(own, text);
          device_->setFirmware("FW1.23");
          break;
        }
        case Op::card: {
          if (!receipt) {
            // A label line of the printer's own is an answer by its form.
            firmware();
            break;
          }
          // Letters whose bytes begin no receipt answer.
          std::string text = "CARD";
          for (uint32_t v = seed * 64 + static_cast<uint32_t>(i); v > 0; v /= 16)
            text += static_cast<char>('a' + v % 16);
          text += "\r\n";
          cards += text;
          device_->push(text);
          break;
        }
        case Op::slowJob:
          if (receipt) {
            EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
            job("job " + std::to_string(seed) + "." + std::to_string(i));
            EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
            ++jobs;
            break;
          }
          // Its line comes once the 10 s wait has run out: no event, and the
          // line is the job's, not a later query's.
          {
            const size_t asked = device_->count(Request::firmware);
            device_->holdAnswer(Request::firmware, 1, test::ScriptedPrinter::kUntilReleased);
            EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
            job("job " + std::to_string(seed) + "." + std::to_string(i));
            {
              const test::ClockSpeed fast(*speed_, 20);
              EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
            }
            device_->release();
            // The next query comes once the printer is done with it.
            EXPECT_TRUE(answerSent(asked));
          }
          break;
        case Op::flap:
          flap(
              printer, random, receipt, [&](const char* head) { return pushOwn(ownText(head, i) + "\r\n"); },
              [&] { return done.count() >= jobs; }, jobs,
              [&] { job("flap " + std::to_string(seed) + "." + std::to_string(i)); }, firmware);
          break;
        case Op::smartCard:
          if constexpr (std::is_same_v<Printer, TarnControllerPrinter>) {
            smartCard(printer, random, jobs, [&] { pushOwn(ownText("LATE", i) + "\r\n"); });
          } else {
            firmware();
          }
          break;
        case Op::stripe:
          if constexpr (std::is_same_v<Printer, TarnControllerPrinter>) {
            stripe(printer, random, ownText("S", i), ownText("E", i), [&] { pushOwn(ownText("LATE", i) + "\r\n"); });
          } else {
            firmware();
          }
          break;
        case Op::overtaken: {
          // The printer still prints the job when the query behind it comes,
          // and answers the query first: the receipt printer's marker right
          // behind the query's answer. The label printer's job waits for its
          // line until its wait runs out; its line, late, ends nothing and
          // comes once the query has its answer (before its first line is
          // heard, or in one read with the status answer, see OutOfOrder).
          // A firmware query's answer is the job's line too: either of the
          // two is the query's, and the job's comes right behind it.
          const int which = std::uniform_int_distribution<int>(0, 2)(random);
          static const char* const kWhich[] = {"status", "model", "firmware"};
          const Request later = which == 1   ? Request::model
                                : which == 2 ? Request::firmware
                                : receipt    ? Request::realtime
                                             : Request::labelStatus;
          const std::string way = std::string("job overtaken by a ") + kWhich[which] + " query";
          note(way);
          SCOPED_TRACE(way);
          if (!receipt) firmware();
          // The label job's line: read behind the firmware query's own answer.
          const test::PortReads reads(*printer.devCommPort(), device_->behindHub()
                                                                  ? std::optional(test::ScriptedPrinter::kHubId)
                                                                  : std::nullopt);
          // The label job's line never before its wait has run out.
          device_->answerAfter(receipt ? Request::endOfJob : Request::firmware, 1,
                               receipt || which == 2 ? std::optional(later) : std::nullopt,
                               receipt ? 30.0 : test::ScriptedPrinter::kUntilReleased);
          EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
          job("job " + std::to_string(seed) + "." + std::to_string(i));
          if (receipt) {
            EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
            ++jobs;
          } else {
            const test::ClockSpeed fast(*speed_, 20);
            EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
          }
          if (which == 0) {
            status();
          } else if (which == 1) {
            expectAnswer(
                [&](std::string& got) {
                  return printer.getModelName([&](const std::string& t) { got = t; }, kQueryTimeout);
                },
                model);
          } else {
            firmware();
          }
          device_->release();
          // The next request comes once the controller has the job's answer:
          // the receipt job has its event; the label job's line, which ends
          // nothing now, has been taken in.
          if (receipt) {
            EXPECT_TRUE(test::eventually([&] { return done.count() >= jobs; }, std::chrono::seconds(30)));
          } else {
            EXPECT_TRUE(reads.handedOn("FW1.23\r\n", which == 2 ? 2 : 1));
          }
          break;
        }
        case Op::linkDrop: {
          if (!dropsLink) {
            firmware();
            break;
          }
          // Jobs whose answers the old link would lose are not part of this.
          EXPECT_TRUE(test::eventually([&] { return done.count() >= jobs; }, std::chrono::seconds(60)));
          const size_t connections = device_->connections();
          if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
            device_->cutLinkIn(Request::model, std::uniform_int_distribution<size_t>(1, 6)(random));
            EXPECT_EQ(printer.getModelName(nullptr, kQueryTimeout), TARN_FAIL);
          } else {
            // In a job's answer ("_KAVELOR" 00): the job ends with its event
            // when all of its answer came, unanswered when not.
            const size_t keep = std::uniform_int_distribution<size_t>(0, 9)(random);
            device_->cutLinkIn(Request::endOfJob, keep);
            EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
            job("cut " + std::to_string(seed) + "." + std::to_string(i));
            EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
            if (keep == 9) ++jobs;
          }
          EXPECT_TRUE(test::eventually([&] { return device_->connections() > connections && printer.isOpen(); },
                                       std::chrono::seconds(30)));
          break;
        }
      }
    }
    SCOPED_TRACE(notes_);
    EXPECT_TRUE(test::eventually([&] { return done.count() >= jobs; }, std::chrono::seconds(60)))
        << done.count() << " of " << jobs << " jobs ended";
    // One more round trip: nothing further comes for the jobs, and the
    // printer's own bytes have come.
    firmware();
    EXPECT_TRUE(test::eventually([&] { return printers() == cards; }, std::chrono::seconds(30))) << shown(data);
    EXPECT_EQ(done.count(), jobs);
    EXPECT_EQ(printers(), cards) << shown(data);
    EXPECT_TRUE(printer.isOpen()) << "status " << printer.lastPrinterStatus();
    if (receipt) {
      // Each job's event follows its answer within the settle bound (room
      // for a busy machine as for the queries).
      const auto answers = device_->answeredAt(Request::endOfJob);
      std::lock_guard lock(completedMutex);
      ASSERT_EQ(answers.size(), completed.size());
      for (size_t j = 0; j < answers.size(); ++j) {
        EXPECT_LT(test::seconds(answers[j], completed[j]), Conversation::kSettleBound + kQuerySlack) << "job " << j;
      }
    }
  }

  // The hub drops the printer from its list and lists it again: between
  // answers, in a query's answer or in a job's (its first bytes sent, or
  // none). `pushOwn(head)` sends bytes of the printer's own and answers how
  // long they took to reach the application (test clock); `jobsEnded()`:
  // every job counted so far has had its event; `job()` a job's content;
  // `firmware()` the firmware query, answered.
  template <class Printer, class PushOwn, class JobsEnded, class Job, class Firmware>
  void flap(Printer& printer, std::mt19937& random, bool receipt, PushOwn pushOwn, JobsEnded jobsEnded, int& jobs,
            Job job, Firmware firmware) {
    test::Events done(kOutputCompletedEvent);
    const size_t flaps = device_->flaps();
    int answered = 1;  // the job after the flap; and the flap's job when answered
    const int where = std::uniform_int_distribution<int>(0, 2)(random);
    // Of "_KAVELOR_R200" 00 and "_KAVELOR" 00, or "KAVELOR_LE202" CR LF and
    // the job's "FW1.23" CR LF: none, a part, or all; whole from its 00 or CR.
    const size_t all = where == 1 ? (receipt ? 14 : 15) : (receipt ? 9 : 8);
    const size_t whole = receipt ? all : all - 1;
    const size_t keep = std::uniform_int_distribution<size_t>(0, all)(random);
    const std::string way = std::string(where == 0   ? "flap between answers"
                                        : where == 1 ? "flap in a query's answer"
                                                     : "flap in a job's answer") +
                            ", " + std::to_string(keep) + " bytes of it sent";
    note(way);
    SCOPED_TRACE(way);
    // Once the printer has answered what came before: the flap is where it is
    // placed (the cut answer is this operation's, not an earlier job's).
    EXPECT_TRUE(test::eventually([&] { return jobsEnded() && device_->idle(); }, std::chrono::seconds(60)));
    if (where == 0) {
      device_->flapNow();
    } else if (where == 1) {
      device_->flapIn(Request::model, keep);
      int64_t result = -1;
      std::string got;
      const double lost =
          test::ranOutIn([&] { result = printer.getModelName([&](const std::string& t) { got = t; }, kQueryTimeout); });
      if (keep >= whole) {
        EXPECT_EQ(result, TARN_SUCCESS);
        EXPECT_EQ(got, device_model_);
      } else {
        EXPECT_EQ(result, TARN_FAIL);
        EXPECT_LT(lost, kQueryTimeout) << "the query waited for its time-out";
      }
    } else {
      // The label job's line known by its text: the lost job's line, owed
      // for the settle bound once the printer is listed again, is then no
      // line of the printer's own.
      if (!receipt) firmware();
      // A job whose answer was lost ends unanswered: it is not counted.
      device_->flapIn(receipt ? Request::endOfJob : Request::firmware, keep);
      EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
      job();
      // The label job waits for its line: the flap ends that wait at once.
      const double waited = test::ranOutIn([&] { EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS); });
      if (!receipt && keep < whole) {
        EXPECT_LT(waited, kQueryTimeout) << "the job waited for its time-out";
      }
      if (keep >= whole) {
        ++jobs;
        ++answered;
      }
    }
    EXPECT_TRUE(test::eventually([&] { return device_->flaps() > flaps; }, std::chrono::seconds(30)));
    // The printer's bytes after the flap are the application's.
    pushOwn("FLAP");
    EXPECT_TRUE(test::eventually([&] { return printer.isOpen(); }, std::chrono::seconds(30)));
    // A job right after it ends with its own answer, and so does its hold:
    // the printer's bytes behind the answer come at once, not after the
    // hold's 60 s (a lost job still expected would take this job's answer).
    EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
    job();
    EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
    ++jobs;
    EXPECT_LT(pushOwn("AFTER"), 30.0) << "held back by a job";
    EXPECT_TRUE(test::eventually([&] { return done.count() >= answered; }, std::chrono::seconds(30)))
        << done.count() << " of " << answered << " jobs ended";
    // A query after it gets its own answer, none owed from before.
    expectAnswer(
        [&](std::string& got) { return printer.getModelName([&](const std::string& t) { got = t; }, kQueryTimeout); },
        device_model_);
  }

  // One smart-card request (an APDU whose response tells it) answered on
  // time, late, never, right behind a job's answer or before it. The APDU,
  // and so the reply's body, may hold the end-of-job marker "_KAVELOR" 00 or
  // end with its first bytes.
  // `settled()`: bytes of the printer's own, behind the late reply, have
  // reached the application, so the controller has the reply before the
  // next request settles (the faster clock leaves a busy machine
  // less than the settle bound's real time).
  template <class Settled>
  void smartCard(TarnControllerPrinter& printer, std::mt19937& random, int& jobs, Settled settled) {
    const auto randomBytes = [&](size_t min, size_t max) {
      Bytes bytes(std::uniform_int_distribution<size_t>(min, max)(random));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
      return bytes;
    };
    static const std::string kMarker("_KAVELOR\0", 9);
    const int content = std::uniform_int_distribution<int>(0, 3)(random);
    Bytes apdu = randomBytes(content == 0 ? 1 : 0, 8);
    if (content == 1 || content == 2) apdu.insert(apdu.end(), kMarker.begin(), kMarker.end());
    if (content == 1) {
      const Bytes tail = randomBytes(1, 4);
      apdu.insert(apdu.end(), tail.begin(), tail.end());
    }
    if (content == 3) {
      const size_t part = std::uniform_int_distribution<size_t>(1, kMarker.size() - 1)(random);
      apdu.insert(apdu.end(), kMarker.begin(), kMarker.begin() + static_cast<std::ptrdiff_t>(part));
    }
    Bytes expected = apdu;
    expected.insert(expected.end(), {0x90, 0x00});
    const int how = std::uniform_int_distribution<int>(0, 5)(random);
    const size_t asked = device_->count(Request::smartCard);
    const size_t connections = device_->connections();
    // 02 80 L, the body (its status byte, the APDU, 90 00), FF: cut before its end.
    if (how == 4)
      device_->cutLinkIn(Request::smartCard, std::uniform_int_distribution<size_t>(0, apdu.size() + 6)(random));
    if (how == 1) device_->scriptDelays({2.5});  // after the reader's 2 s
    if (how == 2) device_->ignore(Request::smartCard);
    if (how == 3) {
      device_->holdEndOfJob(1, test::ScriptedPrinter::kUntilReleased);
      device_->releaseOn(Request::smartCard);
      EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
      EXPECT_EQ(printer.directIO(Bytes{'c', 'a', 'r', 'd', '\n'}), TARN_SUCCESS);
      EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
      ++jobs;
    }
    const size_t marked = device_->count(Request::endOfJob);
    if (how == 5) {
      // The job's marker comes after the reply to the request behind it.
      device_->answerAfter(Request::endOfJob, 1, Request::smartCard, 30.0);
      EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
      EXPECT_EQ(printer.directIO(Bytes{'c', 'a', 'r', 'd', '\n'}), TARN_SUCCESS);
      EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
      ++jobs;
    }
    static const char* const kHow[] = {"on time", "late", "never", "behind a job", "cut by the link", "before a job's"};
    static const char* const kContent[] = {"", ", marker inside", ", marker at its end", ", marker's start at its end"};
    const std::string way = std::string("smart card, ") + kHow[how] + kContent[content];
    note(way);
    SCOPED_TRACE(way);
    Bytes response;
    const int64_t result = printer.exchangeSCRData(apdu, &response);
    if (how == 0 || how == 3 || how == 5 || (how == 1 && result == TARN_SUCCESS)) {
      EXPECT_EQ(result, TARN_SUCCESS);
      EXPECT_EQ(response, expected);
    } else {
      EXPECT_EQ(result, TARN_FAIL);
    }
    // The next request comes once the printer is done with this one.
    if (how == 1) {
      EXPECT_TRUE(answerSent(asked, Request::smartCard));
      settled();
    }
    if (how == 4) {
      EXPECT_TRUE(test::eventually([&] { return device_->connections() > connections && printer.isOpen(); },
                                   std::chrono::seconds(30)));
    }
    if (how == 5) {
      EXPECT_TRUE(answerSent(marked, Request::endOfJob));
    }
  }

  // One request of the stripe reader (its read mode or a track's sentinels),
  // answered on time, late or never: what it sets is its own answer's.
  template <class Settled>
  void stripe(TarnControllerPrinter& printer, std::mt19937& random, const std::string& start, const std::string& end,
              Settled settled) {
    const int how = std::uniform_int_distribution<int>(0, 2)(random);
    const bool readMode = std::uniform_int_distribution<int>(0, 1)(random) == 0;
    const Request kind = readMode ? Request::msrSwitch : Request::msrSentinel;
    const size_t asked = device_->count(kind);
    if (how == 1) device_->scriptDelays({2.5});
    if (how == 2) device_->ignore(kind);
    const std::string way = std::string(readMode ? "read mode, " : "sentinels, ") + (how == 0   ? "on time"
                                                                                     : how == 1 ? "late"
                                                                                                : "never");
    note(way);
    SCOPED_TRACE(way);
    if (readMode) {
      static const char* const kModes[] = {"00000000", "00100000", "01000000"};  // sentinel types 0, 1, 2
      const int mode = std::uniform_int_distribution<int>(0, 2)(random);
      device_->setMemorySwitch(kModes[mode]);
      const int64_t before = printer.sentinelType();
      const int64_t result = printer.checkMsrReadMode();
      if (how == 0 || (how == 1 && result == TARN_SUCCESS)) {
        EXPECT_EQ(result, TARN_SUCCESS);
        EXPECT_EQ(printer.sentinelType(), mode);
      } else {
        EXPECT_EQ(result, TARN_FAIL);
        EXPECT_EQ(printer.sentinelType(), before);
      }
    } else {
      const int track = std::uniform_int_distribution<int>(1, 3)(random);
      device_->setSentinels(start, end);
      const std::string before = printer.msrSentinelCharacter(track, true);
      EXPECT_EQ(printer.checkMsrSentinelCharacters(static_cast<uint8_t>('0' + track)), TARN_SUCCESS);
      const std::string got = printer.msrSentinelCharacter(track, true);
      if (how == 0) {
        EXPECT_EQ(got, start);
        EXPECT_EQ(printer.msrSentinelCharacter(track, false), end);
      } else if (how == 2 || got != start) {
        EXPECT_EQ(got, before);
      }
    }
    if (how == 1) {
      EXPECT_TRUE(answerSent(asked, kind));
      settled();
    }
  }

  void receipt(uint32_t seed, Extras extras = {}) {
    const auto ops = plan(seed, extras);
    SCOPED_TRACE(describe(seed, ops, "realtime"));
    device_model_ = extras.cards ? "KAVELOR_MR52" : "KAVELOR_R200";
    notes_.clear();
    openReceipt(seed, extras.flaps, device_model_);
    if (HasFatalFailure()) return;
    device_->setDelays(0.0, 0.4);
    auto& printer = *receipt_;
    run(
        seed, ops, printer, device_model_,
        [&](const std::string& name) {
          const std::string text = name + "\n";
          EXPECT_EQ(printer.directIO(Bytes(text.begin(), text.end())), TARN_SUCCESS);
        },
        [&] {
          int64_t result = -1;
          const double took = test::clockSeconds([&] { result = printer.checkRealtimePrinterStatus(kQueryTimeout); });
          EXPECT_EQ(result, TARN_SUCCESS);
          EXPECT_LT(took, kQueryTimeout + kQuerySlack);
        },
        [&](std::string& got) {
          static const Bytes kFirmware = {0x1D, 0x49, 0x41};
          EXPECT_EQ(printer.directIO(kFirmware), TARN_SUCCESS);
          return printer.getGSIResultString(kQueryTimeout, [&](const std::string& t) { got = t; });
        },
        true);
  }

  void label(uint32_t seed, Extras extras = {}) {
    const auto ops = plan(seed, extras);
    SCOPED_TRACE(describe(seed, ops, "status"));
    device_model_ = "KAVELOR_LE202";
    notes_.clear();
    openLabel(seed, extras.flaps);
    if (HasFatalFailure()) return;
    device_->setDelays(0.0, 0.4);
    device_->setLabelStatus(0x80, 0x00);  // status 1: told apart from no answer (0)
    auto& printer = *label_;
    run(
        seed, ops, printer, "KAVELOR_LE202",
        [&](const std::string& name) {
          const std::string line = "TEXT " + name + "\r\n";
          EXPECT_EQ(printer.addPrintData(Bytes(line.begin(), line.end())), TARN_SUCCESS);
        },
        [&] {
          int64_t status = -1;
          EXPECT_EQ(printer.checkPrinterStatus([&](int64_t s) { status = s; }), TARN_SUCCESS);
          EXPECT_EQ(status, 1);
        },
        [&](std::string& got) {
          const std::string query = "^PI2\r\n";
          EXPECT_EQ(printer.directIO(Bytes(query.begin(), query.end())), TARN_SUCCESS);
          return printer.getPICmdResultString(kQueryTimeout, [&](const std::string& t) { got = t; });
        },
        false);
  }
};

TEST_F(ConversationProperty, ReceiptPrinter) {
  eachSeed([&](uint32_t seed) { receipt(seed); });
}

TEST_F(ConversationProperty, ReceiptPrinterBehindTheHub) {
  eachSeed([&](uint32_t seed) { receipt(seed, {.flaps = true}); });
}

TEST_F(ConversationProperty, ReceiptPrinterCardReaders) {
  eachSeed([&](uint32_t seed) { receipt(seed, {.cards = true}); });
}

// A late smart-card reply whose APDU holds "_" x 90 00, with a given-up
// identification still owed.
TEST_F(ConversationProperty, ReceiptPrinterCardReadersKnownSeeds) {
  for (const uint32_t seed : {1020u}) {
    receipt(seed, {.cards = true});
    closeAll();
    if (HasFailure()) break;
  }
}

TEST_F(ConversationProperty, LabelPrinter) {
  eachSeed([&](uint32_t seed) { label(seed); });
}

TEST_F(ConversationProperty, LabelPrinterBehindTheHub) {
  eachSeed([&](uint32_t seed) { label(seed, {.flaps = true}); });
}

}  // namespace
}  // namespace tarn::conversation_property
