// The receipt printer's end-of-job answer end to end: it ends the job and is
// never the application's data, whatever the order of the threads that see
// it; an identical answer to another request is that request's.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "PrinterLoopback.h"
#include "WithoutThreads.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;
using test::eventually;
using test::Events;

const Bytes kMarker = {0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00};

class EndOfJobLoopback : public test::PrinterLoopback {
 protected:
  void openRoute() {
    startRoute();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(open(), TARN_SUCCESS);
    settleOpen(GetParam().hub);
  }
  uint8_t id() const { return GetParam().hub ? 10 : 0; }
  void job() {
    ASSERT_EQ(printer_->setTransaction(1), TARN_SUCCESS);
    ASSERT_EQ(printer_->directIO({'j', 'o', 'b', '\n'}), TARN_SUCCESS);
    ASSERT_EQ(printer_->setTransaction(0), TARN_SUCCESS);
  }
};

INSTANTIATE_TEST_SUITE_P(Routes, EndOfJobLoopback, ::testing::ValuesIn(test::kPrinterRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EndOfJobLoopback, AnswerNeverReachesTheApplication) {
  openRoute();
  test::DataEvents data;
  Events done(kOutputCompletedEvent);
  constexpr int kJobs = 200;
  // A printer that answers at once: each job waits for its event.
  for (int i = 0; i < kJobs; ++i) {
    job();
    ASSERT_TRUE(eventually([&] { return done.count() == i + 1; })) << "job " << i;
  }
  // One that answers late: the next jobs, and their raw writes, go out
  // before the earlier answers are back.
  emu_->setReplyDelay(std::chrono::milliseconds(20));
  for (int i = 0; i < kJobs; ++i) job();
  ASSERT_TRUE(eventually([&] { return done.count() == 2 * kJobs; }, std::chrono::seconds(60))) << done.count();
  emu_->setReplyDelay(std::chrono::milliseconds(0));

  // Data after the last answer are the application's again.
  emu_->pushData(id(), {'z'});
  ASSERT_TRUE(eventually([&] { return data.count() >= 1; }));
  const auto events = data.events();
  const auto withMarker = std::count_if(events.begin(), events.end(), [](const auto& event) {
    return std::search(event.bytes.begin(), event.bytes.end(), kMarker.begin() + 1, kMarker.end() - 1) !=
           event.bytes.end();
  });
  EXPECT_EQ(withMarker, 0) << "of " << events.size() << " data events";
  EXPECT_EQ(events.back().bytes, Bytes{'z'});
  EXPECT_EQ(done.count(), 2 * kJobs);
}

TEST_P(EndOfJobLoopback, KavelorAnswerToTheModelNameKeepsTheName) {
  openRoute();
  Events done(kOutputCompletedEvent);
  emu_->answerRaw(id(), {0x1D, 0x49, 0x43}, kMarker);
  std::vector<std::string> names;
  EXPECT_EQ(printer_->getModelName([&](const std::string& name) { names.push_back(name); }, 2), TARN_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"KAVELOR_RP82"});
  EXPECT_EQ(printer_->getModelName(), "KAVELOR_RP82");
  // A job's own answer still ends it.
  job();
  ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done.count(), 1);
}

// A printer out of paper keeps the end-of-job request and still answers
// real-time requests. Once the application writes, the printer's answers
// are its data again, with only the awaited end-of-job answers taken out.
class HeldEndOfJob : public EndOfJobLoopback {
 protected:
  // A job whose request the printer keeps; then a raw write that lowers the
  // internal-communication flag and that the printer does not answer.
  void heldJob() {
    const size_t requests = endOfJobRequests();
    job();
    ASSERT_TRUE(emu_->waitFor([&] { return endOfJobRequests() == requests + 1; }));
  }
  void rawWrite() {
    ASSERT_EQ(printer_->directIO({0x0A}), TARN_SUCCESS);
    ASSERT_FALSE(internal());
  }
  // Pushes `bytes` as one read and, unless it completes a marker (the test
  // then waits for its event), waits until it has reached the response buffer.
  void read(const Bytes& bytes, bool completesMarker = false) {
    emu_->pushData(id(), bytes);
    if (completesMarker) return;
    ASSERT_TRUE(eventually([&] {
      const Bytes queue = printer_->dataQueue();
      return queue.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), queue.end() - bytes.size());
    }));
  }
  static Bytes delivered(test::DataEvents& data) {
    Bytes all;
    for (const auto& event : data.events()) all.insert(all.end(), event.bytes.begin(), event.bytes.end());
    return all;
  }
  static Bytes withMarker(Bytes before, const Bytes& after) {
    before.insert(before.end(), kMarker.begin(), kMarker.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  }
};

INSTANTIATE_TEST_SUITE_P(Routes, HeldEndOfJob, ::testing::ValuesIn(test::kPrinterRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HeldEndOfJob, RealtimeAnswerReachesTheApplicationWhileTheJobWaits) {
  openRoute();
  test::DataEvents data;
  Events done(kOutputCompletedEvent);
  emu_->setHoldEndOfJob(true);
  heldJob();
  ASSERT_EQ(printer_->directIO({0x10, 0x04, 0x01}), TARN_SUCCESS);
  ASSERT_TRUE(eventually([&] { return data.count() == 1; }, std::chrono::seconds(1)));
  ASSERT_EQ(data.events()[0].bytes.size(), 1u);
  EXPECT_EQ(data.events()[0].deviceId, printer_->deviceId());
  // Paper again: the kept answer ends the job and is no data.
  emu_->setHoldEndOfJob(false);
  ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
  EXPECT_TRUE(eventually([&] { return !internal(); }));
  emu_->pushData(id(), {'z'});
  ASSERT_TRUE(eventually([&] { return data.count() == 2; }));
  EXPECT_EQ(data.events()[1].bytes, Bytes{'z'});
}

TEST_P(HeldEndOfJob, OnlyTheAwaitedMarkersAreTakenOut) {
  openRoute();
  test::DataEvents data;
  Events done(kOutputCompletedEvent);
  emu_->setHoldEndOfJob(true);
  heldJob();
  heldJob();
  heldJob();
  rawWrite();
  // A marker inside one read: the bytes around it are the application's.
  read(withMarker({'a', 'b'}, {'c'}), true);
  ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
  // A marker cut over two reads, with data on both sides.
  read({'d', 0x5F, 'K', 'A', 'V'});
  read({'E', 'L', 'O', 'R', 0x00, 'e'}, true);
  ASSERT_TRUE(eventually([&] { return done.count() == 2; }));
  // What only begins like one goes to the application with the next read.
  read({'f', 0x5F, 'K', 'A'});
  read({'X', 'g'});
  ASSERT_TRUE(eventually([&] { return delivered(data).size() == 11; })) << delivered(data).size();
  EXPECT_EQ(delivered(data), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0x5F, 'K', 'A', 'X', 'g'}));
  // The last job's answer; with none awaited, a marker is data like any other.
  read(withMarker({}, {}), true);
  ASSERT_TRUE(eventually([&] { return done.count() == 3; }));
  emu_->pushData(id(), withMarker({'h'}, {}));
  ASSERT_TRUE(eventually([&] { return delivered(data).size() == 21; })) << delivered(data).size();
  EXPECT_EQ(done.count(), 3);
}

// Many printers at once, each with many jobs in flight: every job whose
// answer comes back gets its event, once.
TEST(EndOfJobUnderLoad, EveryAnsweredJobGetsOneEvent) {
  test::QuietLoopback quiet;
  constexpr int kPrinters = 8;
  constexpr int kJobs = 500;
  struct Station {
    std::unique_ptr<emu::Emulator> emu;
    std::unique_ptr<TarnControllerPrinter> printer;
    std::atomic<int> done{0};
  };
  std::vector<std::unique_ptr<Station>> stations;
  std::vector<platform::ObserverRegistration> observers;
  auto& center = platform::NotificationCenter::defaultCenter();
  for (int i = 0; i < kPrinters; ++i) {
    auto s = std::make_unique<Station>();
    emu::Options o;
    o.receiptPrinter = true;
    o.hubMode = false;
    s->emu = std::make_unique<emu::Emulator>(o);
    s->emu->start();
    s->printer = std::make_unique<TarnControllerPrinter>();
    ASSERT_EQ(s->printer->selectInterface(TARN_INTERFACE_WIRED_LAN, s->emu->address()), TARN_SUCCESS);
    ASSERT_EQ(s->printer->selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(s->printer->openService(), TARN_SUCCESS);
    const std::string key = s->printer->devCommPort()->notificationKey();
    Station* station = s.get();
    observers.emplace_back(center,
                           center.addObserver(kOutputCompletedEvent, [station, key](const platform::Notification& n) {
                             if (n.userInfo.count(key)) ++station->done;
                           }));
    stations.push_back(std::move(s));
  }
  std::vector<std::thread> threads;
  for (auto& s : stations) {
    threads.emplace_back([&s] {
      const Bytes line(40, 'r');
      for (int j = 0; j < kJobs; ++j) {
        s->printer->setTransaction(1);
        s->printer->directIO(line);
        s->printer->setTransaction(0);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < stations.size(); ++i) {
    auto& s = stations[i];
    ASSERT_TRUE(eventually([&] { return s->done == kJobs; }, std::chrono::seconds(60)))
        << "printer " << i << ": " << s->done << " of " << kJobs;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& s : stations) EXPECT_EQ(s->done, kJobs);
  observers.clear();
  for (auto& s : stations) s->printer->closeService(0);
}

// The forwarding printer opened as itself (no peripheral id): a job ends
// without an end-of-job request, so nothing is awaited and the printer's
// data are the application's again at once.
using ForwardingEndOfJob = test::PrinterLoopback;

TEST_F(ForwardingEndOfJob, JobWithoutRequestHoldsNoDataBack) {
  startForwarding({});
  ASSERT_FALSE(HasFatalFailure());
  {
    // The probe's answer must come within its one-second wait.
    const test::RealTime real(*speed_);
    ASSERT_EQ(printer_->openService(-1), TARN_SUCCESS);
  }
  ASSERT_TRUE(printer_->devCommPort()->getEnableUsbControl());
  ASSERT_LT(printer_->deviceId(), 1);
  test::DataEvents data;
  Events done(kOutputCompletedEvent);
  ASSERT_EQ(printer_->setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_->printText(u"job"), TARN_SUCCESS);
  ASSERT_EQ(printer_->setTransaction(0), TARN_SUCCESS);
  EXPECT_FALSE(internal());
  emu_->pushData(0, {'z'});
  ASSERT_TRUE(eventually([&] { return data.count() >= 1; }));
  EXPECT_EQ(data.events().back().bytes, Bytes{'z'});
  // The printer's own end-of-job answer, asked for by the application, is
  // its data too: no job awaited it.
  ASSERT_EQ(printer_->directIO({0x1D, 0x49, 0x42}), TARN_SUCCESS);
  ASSERT_TRUE(eventually([&] { return data.count() >= 2; }));
  EXPECT_EQ(data.events().back().bytes, kMarker);
  EXPECT_EQ(done.count(), 0);
}

// At the thread limit a job still goes out with its end-of-job request and
// ends with its answer (waiting for it needs no thread); data after it are
// the application's again.
TEST_P(EndOfJobLoopback, AtTheThreadLimitAJobStillEnds) {
#if defined(__SANITIZE_THREAD__)
  // The sanitizer's runtime starts threads of its own, which meet the same
  // limit: such a run says nothing of the library.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  openRoute();
  test::DataEvents data;
  Events done(kOutputCompletedEvent);
  test::expectFailsCleanlyWithoutThreads([&] {
    // The queues' threads from the open have ended, as they do on a device
    // left idle: every task from here on meets the limit.
    if (!eventually(test::noQueueThreadLeft, std::chrono::seconds(60))) return false;
    const Bytes job = {'j', 'o', 'b', '\n'};
    if (printer_->setTransaction(1) != TARN_SUCCESS || printer_->directIO(job) != TARN_SUCCESS ||
        printer_->setTransaction(0) != TARN_SUCCESS)
      return false;
    if (!eventually([&] { return done.count() == 1; }, std::chrono::seconds(60))) return false;
    emu_->pushData(id(), {'z'});
    return eventually([&] { return data.count() >= 1; }, std::chrono::seconds(60)) &&
           data.events().back().bytes == Bytes{'z'};
  });
}

}  // namespace
}  // namespace tarn
