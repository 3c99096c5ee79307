// Random mixes of jobs and queries against a scripted printer that answers in
// order, each answer late by up to 0.4 s and cut in up to four pieces, with
// queries it never answers, answers that come after their query gave up,
// the application's own requests read by the public readers, label jobs
// that print past their wait and (receipt printer) the printer's own bytes
// between the answers and the link dropped in the middle of an answer, the
// port connecting again by itself: every answered query gets its own answer
// within its time-out, every job its one "OutputCompletedEvent" within its
// answer's time plus the settle bound, the first query after a new
// connection its answer, no answer reaches the application, no byte of the
// printer's own is lost, and the printer stays open. A few fixed seeds by default; TARN_CONVERSATION_SEEDS=N runs N
// seeds from TARN_CONVERSATION_BASE (random when not given, and printed).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Conversation.h"
#include "ControllerTestSupport.h"
#include "SeedRange.h"
#include "ScriptedPrinter.h"

namespace tarn::conversation_property {
namespace {

using Request = test::ScriptedPrinter::Request;

enum class Op { job, model, firmware, status, unanswered, late, linkDrop, own, card, slowJob };

constexpr int64_t kQueryTimeout = 10;
// A query's pause before it writes, and room for a busy machine.
constexpr double kQuerySlack = 1.5;

SeedRange seedRange() { return seedRangeFromEnvironment("TARN_CONVERSATION_SEEDS", "TARN_CONVERSATION_BASE", 3); }

// 20 to 40 operations; `status` is the realtime check of the receipt printer
// and the status query of the label printer.
std::vector<Op> plan(uint32_t seed) {
  std::mt19937 random(seed);
  const int length = std::uniform_int_distribution<int>(20, 40)(random);
  std::discrete_distribution<int> pick({30, 15, 15, 20, 7, 7, 6, 8, 8, 5});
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
  bool answerSent(size_t asked) {
    return test::eventually([&] { return device_->count(Request::firmware) > asked && device_->idle(); },
                            std::chrono::seconds(30));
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
          device_->scriptDelays({1.05});
          std::string got;
          if (printer.getFirmwareVersion([&](const std::string& t) { got = t; }, 1) == TARN_SUCCESS) {
            EXPECT_EQ(got, "FW1.23");
          }
          EXPECT_TRUE(answerSent(asked));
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
          // Its line comes after the 10 s wait: no event, and the line is
          // the job's, not a later query's.
          {
            const size_t asked = device_->count(Request::firmware);
            device_->scriptDelays({12.0});
            EXPECT_EQ(printer.setTransaction(1), TARN_SUCCESS);
            job("job " + std::to_string(seed) + "." + std::to_string(i));
            {
              const test::ClockSpeed fast(*speed_, 20);
              EXPECT_EQ(printer.setTransaction(0), TARN_SUCCESS);
            }
            // The next query comes once the printer is done with it.
            EXPECT_TRUE(answerSent(asked));
          }
          break;
        case Op::linkDrop: {
          if (!dropsLink) {
            firmware();
            break;
          }
          // Jobs whose answers the old link would lose are not part of this.
          EXPECT_TRUE(test::eventually([&] { return done.count() >= jobs; }, std::chrono::seconds(60)));
          const size_t connections = device_->connections();
          device_->cutLinkIn(Request::model, std::uniform_int_distribution<size_t>(1, 6)(random));
          EXPECT_EQ(printer.getModelName(nullptr, kQueryTimeout), TARN_FAIL);
          EXPECT_TRUE(test::eventually([&] { return device_->connections() > connections && printer.isOpen(); },
                                       std::chrono::seconds(30)));
          break;
        }
      }
    }
    EXPECT_TRUE(test::eventually([&] { return done.count() >= jobs; }, std::chrono::seconds(60)))
        << done.count() << " of " << jobs << " jobs ended";
    // One more round trip: nothing further comes for the jobs, and the
    // printer's own bytes have come.
    firmware();
    // The answers of the application's own requests that came before their
    // reader asked are its data.
    const auto printers = [&] {
      std::string all = delivered(data);
      for (const std::string& text : owned) {
        const std::string answer = receipt ? "_" + text + '\0' : text + "\r\n";
        if (const auto at = all.find(answer); at != std::string::npos) all.erase(at, answer.size());
      }
      return all;
    };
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

  void receipt(uint32_t seed) {
    const auto ops = plan(seed);
    SCOPED_TRACE(describe(seed, ops, "realtime"));
    openReceipt(seed);
    if (HasFatalFailure()) return;
    device_->setDelays(0.0, 0.4);
    auto& printer = *receipt_;
    run(
        seed, ops, printer, "KAVELOR_R200",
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

  void label(uint32_t seed) {
    const auto ops = plan(seed);
    SCOPED_TRACE(describe(seed, ops, "status"));
    openLabel(seed);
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

TEST_F(ConversationProperty, LabelPrinter) {
  eachSeed([&](uint32_t seed) { label(seed); });
}

}  // namespace
}  // namespace tarn::conversation_property
