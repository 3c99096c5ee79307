// Review cases: what a label printer sees where its status is expected and
// its own line comes instead, and a request made where no answer can reach
// it. Each case failed on the code it was found on.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "Conversation.h"
#include "FakePortFixture.h"
#include "KvlCommandVDS.h"
#include "QuietLoopback.h"
#include "ScriptedPrinter.h"
#include "TarnControllerVDS.h"
#include "tarn/emulator/Emulator.h"

namespace tarn::review_round2_test {
namespace {

using Request = test::ScriptedPrinter::Request;

class ReviewRound2 : public test::ScriptedLoopback {};

// Found: a label status query the printer never answers takes the printer's
// next own line silently (its owed entry takes any read of two bytes).
TEST_F(ReviewRound2, LineAfterAnUnansweredLabelStatusReachesTheApplication) {
  openLabel();
  ASSERT_FALSE(HasFatalFailure());
  device_->ignore(Request::labelStatus);
  {
    const test::ClockSpeed fast(*speed_, 20);
    label_->checkPrinterStatus(nullptr);
  }
  test::DataEvents data;
  device_->push("SCAN1\r\n");
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), std::string("SCAN1\r\n") + kSyncMark);
}

// Found, the same form while the status query waits: the printer's own line
// before the status answer is taken as the status (read from its CR LF) and
// the line is lost.
TEST_F(ReviewRound2, LineBeforeTheLabelStatusIsNoStatus) {
  openLabel();
  ASSERT_FALSE(HasFatalFailure());
  {
    // The open's answer whole: its LF may come in a piece of its own, which
    // the line sent at once below would pass.
    test::DataEvents opened;
    ASSERT_TRUE(sync(*device_, opened));
  }
  device_->setLabelStatus(0x80, 0x00);  // status 1
  device_->holdAnswer(Request::labelStatus, 1, test::ScriptedPrinter::kUntilReleased);
  test::DataEvents data;
  std::thread printer([&] {
    if (!test::eventually([&] { return device_->count(Request::labelStatus) >= 1; })) return;
    device_->pushNow("SCAN1\r\n");
    device_->release();
  });
  int64_t status = -1;
  EXPECT_EQ(label_->checkPrinterStatus([&](int64_t s) { status = s; }), TARN_SUCCESS);
  printer.join();
  EXPECT_EQ(status, 1);
  ASSERT_TRUE(sync(*device_, data));
  EXPECT_EQ(delivered(data), std::string("SCAN1\r\n") + kSyncMark);
}

// Found behind a rare failure of the case above: the line a hold kept is
// posted from the port's parser queue, while a raw port hands its reads out
// on its reader thread. A read that came while the release was being posted
// overtook it (the sync mark reached the application before "SCAN1"). Here
// the application's observer is still busy with the release when the next
// read is handed out.
TEST(ReleasedBytes, AReadWhileTheReleaseIsPostedComesBehindIt) {
  const auto port = std::make_shared<DevCommunicator>();
  const auto conversation = std::make_shared<Conversation>();
  std::mutex mutex;
  std::condition_variable moved;
  bool inside = false;
  bool open = false;
  std::vector<std::string> seen;
  auto& center = platform::NotificationCenter::defaultCenter();
  const platform::ObserverRegistration observer(
      center, center.addObserver("DataEvent", [&](const platform::Notification& n) {
        const auto* bytes = std::any_cast<std::vector<uint8_t>>(&n.userInfo.begin()->second);
        std::unique_lock lock(mutex);
        if (!inside) {
          inside = true;
          moved.notify_all();
          moved.wait(lock, [&] { return open; });
        }
        seen.emplace_back(bytes->begin(), bytes->end());
      }));
  const auto read = [&](const std::string& text) {
    // As a reader thread hands a read out.
    const auto out = conversation->receive(Conversation::Bytes(text.begin(), text.end()), true);
    if (!out.application.empty())
      center.post(kDataEvent, int64_t{1}, platform::UserInfo{{port->notificationKey(), out.application}});
  };
  conversation->hold(true);
  read("SCAN1\r\n");
  conversation->hold(false);
  postReleasedOnPortQueue(conversation, port, 1);
  {
    std::unique_lock lock(mutex);
    moved.wait(lock, [&] { return inside; });
  }
  read("MARK\r\n");
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  moved.notify_all();
  port->parserDispatchQueue().sync([] {});
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"SCAN1\r\n", "MARK\r\n"}));
}

// A post of released bytes that throws (no memory for the event) leaves
// reads going to the application; what came behind it goes out with the
// next release.
TEST(ReleasedBytes, APostThatThrowsLeavesReadsFlowing) {
  Conversation conversation;
  const auto receive = [&](const std::string& text) {
    const auto out = conversation.receive(Conversation::Bytes(text.begin(), text.end()), true);
    return std::string(out.application.begin(), out.application.end());
  };
  conversation.hold(true);
  EXPECT_EQ(receive("SCAN1\r\n"), "");
  conversation.hold(false);
  std::string during = "-";
  EXPECT_THROW(conversation.postReleased([&](const Conversation::Bytes&) {
    during = receive("MARK\r\n");
    throw std::bad_alloc();
  }),
               std::bad_alloc);
  EXPECT_EQ(during, "");
  EXPECT_EQ(receive("NEXT\r\n"), "NEXT\r\n");
  std::string posted;
  conversation.postReleased([&](const Conversation::Bytes& bytes) { posted.append(bytes.begin(), bytes.end()); });
  EXPECT_EQ(posted, "MARK\r\n");
}

// The label status while its query waits: a short piece of its own or one
// that ends a read behind a line is the status (its last two bytes); the
// printer's lines, cut over reads or not, are the application's.
TEST(LabelStatusForm, TakesOnlyAShortPieceAloneOrBehindALine) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string status;  // empty: none
    std::string own;     // what reaches the application
  };
  const std::vector<Case> cases = {
      {"two bytes", {std::string("\x80\0", 2)}, std::string("\x80\0", 2), ""},
      {"three bytes", {"\x99\x02\x08"}, "\x99\x02\x08", ""},
      {"cut in two", {"\x80", std::string("\0", 1)}, std::string("\x80\0", 2), ""},
      {"a line, then the status", {"SCAN1\r\n", "\x02\x08"}, "\x02\x08", "SCAN1\r\n"},
      {"behind a line in one read", {"SCAN1\r\n\x02\x08"}, "\x02\x08", "SCAN1\r\n"},
      {"the line's LF in the status's read", {"SCAN1\r", "\n\x02\x08"}, "\x02\x08", "SCAN1\r\n"},
      {"its first byte behind the line", {"SCAN1\r\n\x02", "\x08"}, "\x02\x08", "SCAN1\r\n"},
      {"a line cut over reads", {"SCAN", "1\r\n"}, "", "SCAN1\r\n"},
      {"a line alone", {"SCAN1\r\n"}, "", "SCAN1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation printer;
    const auto ticket = printer.expectAnswer(Conversation::labelStatus());
    std::string own;
    for (const auto& read : c.reads) {
      const auto out = printer.receive(Conversation::Bytes(read.begin(), read.end()), true);
      own.append(out.application.begin(), out.application.end());
    }
    const auto answer = printer.await(ticket, 0);
    EXPECT_EQ(answer ? std::string(answer->begin(), answer->end()) : std::string(), c.status);
    // Given up, it takes nothing more: what it kept is the application's.
    const Conversation::Bytes released = printer.takeReleased();
    own.append(released.begin(), released.end());
    EXPECT_EQ(own, c.own);
  }
}

// Found: the customer display's model request made from inside its own
// "DataEvent" (the port's thread, where no answer can reach it) writes and
// waits out its whole time-out, holding up every device's data on the link
// meanwhile; the printers' requests there fail at once and write nothing.
TEST(ReviewDisplay, ARequestFromInsideItsOwnDataEventFailsAtOnce) {
  constexpr uint8_t kDisplayId = 110;
  test::QuietLoopback quiet;
  const auto speed = std::make_shared<test::ScaledClock>(1);
  const platform::ScopedClock clock(speed);
  emu::Options options;
  options.attached = {kDisplayId};
  options.customerDisplay = true;
  emu::Emulator hub(options);
  hub.start();
  TarnControllerVDS display;
  ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, hub.address()), TARN_SUCCESS);
  ASSERT_EQ(display.setTimeout(10), TARN_SUCCESS);
  ASSERT_EQ(display.openService(), TARN_SUCCESS);
  std::atomic<bool> asked{false};
  std::atomic<int64_t> result{-1};
  std::atomic<double> ranOut{-1};
  test::DataEvents data([&](const platform::Notification&) {
    if (asked.exchange(true)) return;
    ranOut = test::ranOutIn([&] { result = display.getModelName(nullptr, 2); });
  });
  hub.pushData(kDisplayId, {'3', '0'});
  ASSERT_TRUE(test::eventually([&] { return ranOut >= 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(result, TARN_FAIL);
  EXPECT_EQ(ranOut, 0.0);  // 2 s: its time-out ran out on the port's thread
  display.closeService(0);
}

// The same request on a port that does not parse: the display's bytes come
// on the port's reader (here on the writer's thread, as the fake port
// answers), not on its parser queue, so a request from there (a "DataEvent"
// of bytes a hold kept) is answered and not refused.
class ReviewUnparsedDisplay : public test::FakePortTest {};

TEST_F(ReviewUnparsedDisplay, ARequestFromTheParserQueueIsAnswered) {
  KvlCommandVDS builder;
  builder.addGetVDSInformation('C');
  builder.addClearCursorLine();
  builder.addClearDisplay();
  builder.addGetVDSInformationFirmwareV2('C');
  builder.addClearCursorLine();
  builder.addClearDisplay();
  const std::string name = "_KAVELOR_VD1";
  std::vector<uint8_t> reply(name.begin(), name.end());
  reply.push_back(0x00);
  answer(builder.getBufferWithClear(true), reply);
  answer({0x1D, 0x49, 0x04}, std::vector<uint8_t>{0x00});
  TarnControllerVDS display;
  ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
  ASSERT_EQ(display.selectCommandMode(1), TARN_SUCCESS);
  ASSERT_EQ(display.openService(), TARN_SUCCESS);
  ASSERT_EQ(port()->getDataParserType(), DEV_PARSER_NONE);
  int64_t result = -1;
  port()->parserDispatchQueue().sync([&] { result = display.getModelName(nullptr, 2); });
  EXPECT_EQ(result, TARN_SUCCESS);
  EXPECT_EQ(display.modelName(), "KAVELOR_VD1");
  display.closeService(0);
}

}  // namespace
}  // namespace tarn::review_round2_test
