// A label printer against its conversation (a job's end line it never
// sends, a line of its own while a job waits), and a hub that stops reading
// in the middle of a controller's write. Each case is what a point-of-sale
// application or the hub sees.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "ScriptedPrinter.h"
#include "TarnPeripheralControllers.h"
#include "mac/comm/PortTestSupport.h"
#include "tarn/hubframe/HubFrame.h"

namespace tarn::review_findings_test {
namespace {

using Request = test::ScriptedPrinter::Request;

class ReviewFindings : public test::ScriptedLoopback {
 protected:
  // The job's end line is known by its text once the printer answered the
  // firmware query on this open; before that any line may be it. The whole
  // answer (its LF may come in a piece of its own) is sent before the test
  // goes on, so that no line pushed at once lands inside it.
  void hearFirmware() {
    ASSERT_EQ(label_->getFirmwareVersion(), "FW1.23");
    ASSERT_TRUE(test::eventually([&] { return device_->idle(); }));
  }
  // A label job whose end-of-job query the printer never answers (its text
  // heard before); its wait runs out on a fast clock.
  void unansweredLabelJob() {
    hearFirmware();
    device_->ignore(Request::firmware);
    ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
    const test::ClockSpeed fast(*speed_, 200);
    EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS);
  }
};

// The printer's own line after a job or query it never answered is the
// application's: the job's answer is the firmware's text and the query's
// the model's, which this is neither (an owed entry that took any line
// took it silently).
TEST_F(ReviewFindings, LineAfterAnUnansweredLabelRequestReachesTheApplication) {
  struct Case {
    const char* name;
    std::function<void()> unanswered;
  };
  const std::vector<Case> cases = {
      {"job", [this] { unansweredLabelJob(); }},
      {"model query",
       [this] {
         device_->ignore(Request::model);
         const test::ClockSpeed fast(*speed_, 20);
         EXPECT_EQ(label_->getModelName(nullptr, 1), TARN_FAIL);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openLabel();
    ASSERT_FALSE(HasFatalFailure());
    test::DataEvents data;
    c.unanswered();
    device_->push("SCAN1\r\n");
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(delivered(data), std::string("SCAN1\r\n") + kSyncMark);
    closeAll();
  }
}

// A query after a label job the printer never answered gets its own answer,
// which is not the job's (the model's text, not the firmware's), not after
// its whole time-out with 1000 (the job's owed line taking it).
TEST_F(ReviewFindings, QueryAfterAnUnansweredLabelJobGetsItsAnswer) {
  openLabel();
  ASSERT_FALSE(HasFatalFailure());
  unansweredLabelJob();
  std::string name;
  EXPECT_EQ(label_->getModelName([&](const std::string& n) { name = n; }, 5), TARN_SUCCESS);
  EXPECT_EQ(name, "KAVELOR_LE202");
}

// A line of the printer's own while a label job waits for its end: the
// job ends with its own line (the firmware's text) and the other line is
// the application's (not the job's end, with "FW1.23" then a "DataEvent"),
// also for a job of the application's own bytes (a label's commands).
TEST_F(ReviewFindings, LabelPrintersLineDuringAJobIsNoJobAnswer) {
  for (const bool ownBytes : {false, true}) {
    SCOPED_TRACE(ownBytes ? "directIO in the job" : "no bytes of the application");
    openLabel();
    ASSERT_FALSE(HasFatalFailure());
    hearFirmware();
    test::DataEvents data;
    test::Events done(kOutputCompletedEvent);
    device_->holdAnswer(Request::firmware, 1, test::ScriptedPrinter::kUntilReleased);
    ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
    if (ownBytes) {
      ASSERT_EQ(label_->directIO({'^', 'X', 'A', '\r', '\n'}), TARN_SUCCESS);
    }
    std::thread printer([&] {
      if (!test::eventually([&] { return device_->count(Request::firmware) >= 2; })) return;
      device_->pushNow("SCAN1\r\n");
      device_->release();
    });
    EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS);
    printer.join();
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(delivered(data), std::string("SCAN1\r\n") + kSyncMark);
    EXPECT_EQ(done.count(), 1);
    closeAll();
  }
}

// The printer's firmware line may change (a firmware file written to it
// directly or sent as a file inside the job, a printer back on its link, new
// firmware asked for): a job after that, or the job that carries the file,
// still ends with the new line and is completed once, and that line is no
// "DataEvent". A line cut short by a zero byte is not the text a later
// job's end waits for.
TEST_F(ReviewFindings, ALabelJobEndsWithTheFirmwaresNewLine) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void()> inJob = nullptr;
  };
  const auto file = std::filesystem::temp_directory_path() / ("tarn firmware " + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << "^FW\r\n";
  const std::vector<Case> cases = {
      {"sent as a file inside the job",
       [this] {
         hearFirmware();
         device_->setFirmware("FW2.00");
       },
       [&] { EXPECT_EQ(label_->sendFile("file://" + file.string()), TARN_SUCCESS); }},
      {"written directly",
       [this] {
         hearFirmware();
         device_->setFirmware("FW2.00");
         EXPECT_EQ(label_->directIO({'^', 'F', 'W', '\r', '\n'}), TARN_SUCCESS);
       }},
      {"back on its link",
       [this] {
         hearFirmware();
         device_->setFirmware("FW2.00");
         const test::RealTime real(*speed_);
         const size_t connections = device_->connections();
         device_->dropLink();
         ASSERT_TRUE(test::eventually([&] { return device_->connections() > connections && label_->isOpen(); },
                                      std::chrono::seconds(30)));
       }},
      {"asked anew",
       [this] {
         hearFirmware();
         device_->setFirmware("FW2.00");
         EXPECT_EQ(label_->getFirmwareVersion(), "FW2.00");
       }},
      {"zero byte",
       [this] {
         device_->setFirmware(std::string("FW1.23\0-B", 9));
         EXPECT_EQ(label_->getFirmwareVersion(), "FW1.23");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openLabel();
    ASSERT_FALSE(HasFatalFailure());
    c.change();
    test::DataEvents data;
    test::Events done(kOutputCompletedEvent);
    ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
    if (c.inJob) c.inJob();
    EXPECT_EQ(label_->setTransaction(0), TARN_SUCCESS);
    EXPECT_TRUE(test::eventually([&] { return done.count() >= 1; }));
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(delivered(data), kSyncMark);
    EXPECT_EQ(done.count(), 1);
    closeAll();
  }
  std::filesystem::remove(file);
}

// A scanner on a receipt printer's direct link (command mode 1, no id):
// the device's own line reaches both applications whichever of the two was
// opened first (the printer first: the scanner got none of its bytes).
TEST_F(ReviewFindings, AScannerOnAPrintersLinkGetsItsLineInEitherOpenOrder) {
  for (const bool scannerFirst : {true, false}) {
    SCOPED_TRACE(scannerFirst ? "scanner first" : "printer first");
    device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::receipt);
    TarnControllerScanner scanner;
    const auto openScanner = [&] {
      ASSERT_EQ(scanner.selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
      ASSERT_EQ(scanner.selectCommandMode(1), TARN_SUCCESS);
      ASSERT_EQ(scanner.openService(), TARN_SUCCESS);
    };
    if (scannerFirst) openScanner();
    receipt_ = std::make_unique<TarnControllerPrinter>();
    ASSERT_EQ(receipt_->selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
    ASSERT_EQ(receipt_->selectCommandMode(1), TARN_SUCCESS);
    {
      const test::RealTime real(*speed_);
      ASSERT_EQ(receipt_->openService(), TARN_SUCCESS);
    }
    if (!scannerFirst) openScanner();
    ASSERT_FALSE(HasFatalFailure());
    test::DataEvents data;
    device_->push("CARD123\r");
    const auto twice = [&] {
      const std::string all = delivered(data);
      const auto first = all.find("CARD123\r");
      return first != std::string::npos && all.find("CARD123\r", first + 1) != std::string::npos;
    };
    EXPECT_TRUE(test::eventually(twice)) << delivered(data);
    scanner.closeService(0);
    closeAll();
  }
}

// A hub on loopback with a small receive window that stops reading when
// told: it lists the scanner (id 40) when presence reports are switched on,
// and keeps every byte it reads.
class StallingHub {
 public:
  using Bytes = std::vector<uint8_t>;
  StallingHub() {
    int port = 0;
    listener_ = test::boundLoopback(port, false);
    const int window = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    if (::listen(listener_, 2) != 0) ADD_FAILURE() << "no loopback port for the hub";
    port_ = static_cast<uint16_t>(port);
    thread_ = std::thread([this] { run(); });
  }
  ~StallingHub() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  StallingHub(const StallingHub&) = delete;
  StallingHub& operator=(const StallingHub&) = delete;
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void setReading(bool on) { reading_ = on; }
  // Everything read so far.
  Bytes stream() {
    std::lock_guard lock(mutex_);
    return stream_;
  }

 private:
  void run() {
    int fd = -1;
    hubframe::Cutter cutter;
    uint8_t buffer[65536];
    while (!stop_) {
      pollfd p{fd < 0 ? listener_ : fd, POLLIN, 0};
      if (!reading_ && fd >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (::poll(&p, 1, 10) <= 0) continue;
      if (fd < 0) {
        fd = ::accept(listener_, nullptr, nullptr);
        continue;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      {
        std::lock_guard lock(mutex_);
        stream_.insert(stream_.end(), buffer, buffer + n);
      }
      cutter.feed(buffer, static_cast<size_t>(n), [&](uint8_t id, const uint8_t* payload, size_t length) {
        if (id != hubframe::kAllDevicesId || length < 1 || payload[0] != 0x01) return;
        Bytes list;
        hubframe::appendFrame(list, hubframe::kAllDevicesId, Bytes{40});
        ::send(fd, list.data(), list.size(), MSG_NOSIGNAL);
      });
    }
    if (fd >= 0) ::close(fd);
  }
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reading_{true};
  std::mutex mutex_;
  Bytes stream_;
  std::thread thread_;
};

// A write of a class-family controller that its time-out cuts inside a hub
// frame: the hub reads the rest of that frame first and then the next
// write's own frames, never a byte out of frame.
TEST(ReviewHubWrite, AWriteCutInsideAFrameKeepsTheHubInFrame) {
  const test::QuietLoopback quiet;
  const auto speed = std::make_shared<test::ScaledClock>(1);
  const platform::ScopedClock clock(speed);
  StallingHub hub;
  TarnControllerScanner scanner;
  ASSERT_EQ(scanner.selectInterface(TARN_INTERFACE_WIRED_LAN, hub.address()), TARN_SUCCESS);
  ASSERT_EQ(scanner.selectCommandMode(0), TARN_SUCCESS);
  ASSERT_EQ(scanner.setTimeout(10), TARN_SUCCESS);
  ASSERT_EQ(scanner.openService(), TARN_SUCCESS);
  // What the hub reads from here on (a read under way may still end) is
  // far less than the job.
  hub.setReading(false);
  // Far more than the socket buffers hold.
  std::vector<uint8_t> job(8 << 20);
  for (size_t i = 0; i < job.size(); ++i) job[i] = static_cast<uint8_t>(i * 7 + i / 65521);
  {
    const test::ClockSpeed fast(*speed, 200);
    EXPECT_EQ(scanner.directIO(job), TARN_FAIL);
    // Whether it goes out depends on what the stalled link still takes.
    scanner.directIO({'N', 'E', 'X', 'T'});
  }
  hub.setReading(true);
  const std::vector<uint8_t> last = {'L', 'A', 'S', 'T'};
  EXPECT_EQ(scanner.directIO(last), TARN_SUCCESS);
  std::vector<uint8_t> finish;
  {
    const auto page = hubframe::pageCommand(hubframe::kPageFinish, 40);
    finish.assign(page.begin(), page.end());
  }
  ASSERT_TRUE(test::eventually([&] {
    const auto all = hub.stream();
    return all.size() >= finish.size() && std::equal(finish.rbegin(), finish.rend(), all.rbegin());
  }));
  scanner.closeService(0);
  // Everything the hub read is whole frames (the open's to the hub, then
  // the writes' pages).
  hubframe::Cutter cutter;
  std::vector<uint8_t> payloads;
  const auto all = hub.stream();
  cutter.feed(all.data(), all.size(), [&](uint8_t id, const uint8_t* payload, size_t length) {
    if (id == 40) payloads.insert(payloads.end(), payload, payload + length);
  });
  EXPECT_EQ(cutter.junkBytes(), 0u);
  EXPECT_EQ(cutter.held(), 0u);
  // The device's bytes: whole frames of the job from its start, perhaps the
  // write between (it may have gone out whole in the time its rest was
  // owed), then the last write's.
  const auto endsWith = [&](const std::string& text) {
    return payloads.size() >= text.size() && std::equal(text.rbegin(), text.rend(), payloads.rbegin());
  };
  ASSERT_TRUE(endsWith("LAST"));
  payloads.resize(payloads.size() - 4);
  if (endsWith("NEXT")) payloads.resize(payloads.size() - 4);
  ASSERT_GT(payloads.size(), 0u);
  ASSERT_LT(payloads.size(), job.size());
  EXPECT_EQ(payloads.size() % hubframe::kMaxPayload, 0u) << "the cut frame was not finished";
  EXPECT_TRUE(std::equal(payloads.begin(), payloads.end(), job.begin())) << "the job's bytes out of order";
}

}  // namespace
}  // namespace tarn::review_findings_test
