// A label job's line that the printer sends after a close and reopen of the
// same USB device: the device reads one stream across opens, so the line is
// still that job's, not data and not the next query's answer.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "ControllerTestSupport.h"
#include "FakeUsbHost.h"
#include "HostsInForce.h"
#include "TarnControllerLabelPrinter.h"

namespace tarn::review_r2_test {
namespace {

using Bytes = std::vector<uint8_t>;
Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The line comes before the next query is written, or in the same read as
// that query's answer, ahead of it.
// Fails on this branch: the close forgets the job, so the line reaches the
// application as data or is taken as the model. Enable with the mend.
TEST(ReviewUsbReopen, DISABLED_AJobsLineAfterTheReopenIsStillThatJobs) {
  for (const bool withTheAnswer : {false, true}) {
    SCOPED_TRACE(withTheAnswer ? "ahead of the next query's answer" : "before the next query");
    const std::string kModel = "KAVELOR_LE202";
    const std::string kPath = withTheAnswer ? "usb-review-reopen-b" : "usb-review-reopen-a";
    const auto speed = std::make_shared<test::ScaledClock>(1);
    const platform::ScopedClock clock(speed);
    const auto host = std::make_shared<test::FakeUsbHost>();
    const platform::ScopedUsbHost scoped(host);
    test::FakeUsbDeviceSpec spec;
    spec.path = kPath;
    spec.location = kPath;
    const uint64_t entry = host->plug(spec);
    std::atomic<bool> lineWithAnswer{false};
    host->setResponder(entry, [&](const Bytes& written) -> std::optional<Bytes> {
      if (written == test::hex("1D4904")) return test::hex("00");
      if (written == ascii("^PI0\r\n"))
        return ascii((lineWithAnswer.exchange(false) ? "FW1.23\r\n" : "") + kModel + "\r\n");
      return std::nullopt;  // the job prints long: its line comes later
    });
    TarnControllerLabelPrinter label;
    ASSERT_EQ(label.selectInterface(TARN_INTERFACE_USB, kPath), TARN_SUCCESS);
    ASSERT_EQ(label.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(label.openService(), TARN_SUCCESS);
    ASSERT_EQ(label.setTransaction(1), TARN_SUCCESS);
    {
      const test::ClockSpeed fast(*speed, 200);
      label.setTransaction(0);  // gives up on the job's line
    }
    label.closeService(0);
    ASSERT_EQ(label.openService(), TARN_SUCCESS);
    ASSERT_EQ(label.modelName(), kModel);
    {
      // A second into the reopen; the job may print for up to a minute.
      const test::ClockSpeed fast(*speed, 200);
      ASSERT_TRUE(test::clockPasses(1.0));
    }
    test::DataEvents data;
    if (withTheAnswer) {
      lineWithAnswer = true;
    } else {
      host->pushRead(entry, ascii("FW1.23\r\n"));  // the job's line at last
    }
    std::string name;
    EXPECT_EQ(label.getModelName([&](const std::string& n) { name = n; }, 5), TARN_SUCCESS);
    EXPECT_EQ(name, kModel);
    host->pushRead(entry, ascii("~sync~"));
    const auto all = [&] {
      std::string out;
      for (const auto& e : data.events()) out.append(e.bytes.begin(), e.bytes.end());
      return out;
    };
    ASSERT_TRUE(test::eventually([&] { return all().find("~sync~") != std::string::npos; }));
    EXPECT_EQ(all(), "~sync~");
    label.closeService(0);
    host->drainEvents();
  }
}

}  // namespace
}  // namespace tarn::review_r2_test
