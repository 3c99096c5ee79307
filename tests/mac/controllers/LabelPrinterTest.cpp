// The label printer controller end to end: the emulated hub on loopback with
// the emulated label printer at id 2, and a fake raw link where a short write
// is needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "CatalogueModelNames.h"
#include "FakePortFixture.h"
#include "KvlCommandKLAN.h"
#include "LabelPrinterFixture.h"
#include "TarnControllerLabelPrinter.h"
#include "mac/controllers/ControllerTestSupport.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;
using test::hex;

constexpr uint8_t kId = test::kLabelId;
const std::string kCutterModel = model_names::rowName("L057");  // cutter, speeds 0,4,5,6

Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The fixture's defaults put the printer behind the hub at id 2, and its `TearDown` closes the
// service, so a test may end with the printer still open or its open refused.
class LabelOnHub : public test::LabelLoopback<TarnControllerLabelPrinter> {};

// The model name read during the open selects the capabilities. They last only as long as the
// open: after `closeService` the name is empty, the resolution is -1 and the speed list is empty.
TEST_F(LabelOnHub, OpenAcceptsALabelFamilyAndKnowsItsCapabilities) {
  open(kCutterModel);
  EXPECT_TRUE(printer_.isOpen());
  EXPECT_EQ(printer_.modelName(), kCutterModel);
  EXPECT_EQ(printer_.getPrinterDPI(), 203);
  EXPECT_EQ(printer_.getSupportedSpeeds(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(printer_.getFirmwareVersion(), "V1.00");

  printer_.closeService(0);
  EXPECT_FALSE(printer_.isOpen());
  EXPECT_EQ(printer_.modelName(), "");
  EXPECT_EQ(printer_.getPrinterDPI(), -1);
  EXPECT_TRUE(printer_.getSupportedSpeeds().empty());
}

// A name without a catalogue row does not fail the open. The resolution falls back to 203 and the
// maximum width to 0, so callers must be ready for a width of 0.
TEST_F(LabelOnHub, AModelTheCatalogueLacksHasDefaultCapabilities) {
  open("ACME LABEL PRINTER");
  EXPECT_EQ(printer_.getPrinterDPI(), 203);
  EXPECT_EQ(printer_.getMaxWidth(), 0);
}

TEST_F(LabelOnHub, OpenRefusesAForeignModel) {
  // `start` is used instead of `open`, because `open` asserts that the service opens. Here the
  // printer does answer, but with a model the controller refuses, so the result is the plain
  // failure and not the time-out.
  start("KAVELOR_RP82");
  EXPECT_EQ(printer_.openService(), TARN_FAIL);
  EXPECT_FALSE(printer_.deviceOpen());
  EXPECT_EQ(printer_.modelName(), "");
}

TEST_F(LabelOnHub, OpenWithoutAnAnswerTimesOut) {
  // Id 2 is still attached to the hub, so the open has a device to ask; only the printer behind it
  // is missing. That is what separates TARN_FAIL_TIMEOUT from the TARN_FAIL of a refused model.
  start("KAVELOR_LE202", /*emulated=*/false);
  // One second for the model name that never comes.
  EXPECT_EQ(printer_.openService(-1, 1), TARN_FAIL_TIMEOUT);
  EXPECT_FALSE(printer_.deviceOpen());
}

TEST_F(LabelOnHub, AnAnswerStartingWithCRIsNoAnswer) {
  open();
  // The CR in front leaves nothing before the first line end. The query must then fail without
  // calling back, and the "V2" that follows must not be taken as the version.
  emulator_->answerRaw(kId, ascii("^PI2"), ascii("\rV2\r\n"));
  bool called = false;
  EXPECT_EQ(printer_.getFirmwareVersion([&](const std::string&) { called = true; }, 1), TARN_FAIL);
  EXPECT_FALSE(called);
}

TEST_F(LabelOnHub, TheHubsDeviceListTogglesTheDisconnectedBit) {
  open();
  emulator_->detach(kId);
  // Two states are kept apart: `deviceOpen` stays true because the application never closed the
  // service, while `isOpen` also needs the hub to list the printer. Attaching it again therefore
  // restores `isOpen` without a new `openService`.
  ASSERT_TRUE(test::eventually([&] { return !printer_.isOpen(); }));
  EXPECT_TRUE(printer_.deviceOpen());
  EXPECT_EQ(printer_.lastPrinterStatus(), TarnControllerLabelPrinter::kDisconnectedBit);
  emulator_->attach(kId);
  EXPECT_TRUE(test::eventually([&] { return printer_.isOpen(); }));
}

// What the printer and the hub send reaches the application, but a
// plug-and-play report does not.
TEST_F(LabelOnHub, ReceivedDataIsPostedButNotPlugAndPlayReports) {
  open();
  // The listener is created after the open, so the traffic of the open itself is not counted.
  test::Events data(kDataEvent);
  emulator_->pushWritingAlarm(kId, 5);
  ASSERT_TRUE(test::eventually([&] { return data.count() == 1; }));
  EXPECT_EQ(printer_.yhiveWritingAlarm(), 5);
  // These four bytes are the plug-and-play report. They are pushed ahead of "scan", so once "scan"
  // is in the queue the report has been dealt with too.
  emulator_->pushData(kId, Bytes{0x08, 0x7E, 0x50, 0x01});
  emulator_->pushData(kId, ascii("scan"));
  // Searches a copy of the whole queue, since the alarm, the report and the text all collect there
  // and a part may start anywhere.
  const auto holds = [&](const Bytes& part) {
    const Bytes queue = printer_.dataQueue();
    return std::search(queue.begin(), queue.end(), part.begin(), part.end()) != queue.end();
  };
  ASSERT_TRUE(test::eventually([&] { return data.count() >= 2 && holds(ascii("scan")); }));
  // The report's bytes do stay in the queue; only its event is held back. The alarm and "scan"
  // account for the two events, and a third within 200 ms would be the report's.
  EXPECT_TRUE(holds({0x08, 0x7E, 0x50}));
  EXPECT_FALSE(test::eventually([&] { return data.count() > 2; }, std::chrono::milliseconds(200)));
}

// Behind the hub the hub's own replies and other devices' alarms are no data
// of the printer; its own alarm is.
TEST_F(LabelOnHub, TheHubsOwnFramesAreNoDataOfThePrinter) {
  open();
  test::Events data(kDataEvent);
  // Three pushes that must post nothing come first: two from id 0, the hub itself, and an alarm
  // from id 3. The expected two events are then alarm 5 and "own", both from id 2.
  emulator_->pushData(0, Bytes{0x18, 'Y', 'H', '1', '0', '0'});
  emulator_->pushData(0, Bytes{'_', 'H', 'U', 'B', 0x00});
  emulator_->pushWritingAlarm(kId + 1, 4);
  emulator_->pushWritingAlarm(kId, 5);
  emulator_->pushData(kId, ascii("own"));
  ASSERT_TRUE(test::eventually([&] { return data.count() >= 2; }));
  EXPECT_FALSE(test::eventually([&] { return data.count() > 2; }, std::chrono::milliseconds(200)));
  const Bytes queue = printer_.dataQueue();
  EXPECT_EQ(std::search(queue.begin(), queue.end(), std::begin("_HUB"), std::end("_HUB") - 1), queue.end());
  EXPECT_EQ(std::search(queue.begin(), queue.end(), std::begin("YH100"), std::end("YH100") - 1), queue.end());
  EXPECT_EQ(printer_.yhiveWritingAlarm(), 5);
}

// An open of the open device id identifies the printer again.
TEST_F(LabelOnHub, ReopeningTheSameIdAsksTheModelAgain) {
  open();
  EXPECT_EQ(printer_.openService(kId, 10), TARN_SUCCESS);
  // `open` cleared the emulator's records, so a "^PI0" found here can only come from the second
  // `openService`.
  EXPECT_TRUE(printerRead("^PI0"));
  EXPECT_TRUE(printer_.isOpen());
}

TEST_F(LabelOnHub, DirectIOSendsOneHubFrame) {
  open();
  ASSERT_EQ(printer_.directIO({0x41, 0x42, 0x43}), TARN_SUCCESS);
  // The expected frame is "KVL", the device id 02, the payload length 0003 with its high byte
  // first, then the three bytes of "ABC". It goes out without any `printBuffer` call.
  const Bytes frame = hex("4B564C 02 0003 414243");
  EXPECT_TRUE(emulator_->waitFor([&] {
    const Bytes all = emulator_->receivedBytes();
    return std::search(all.begin(), all.end(), frame.begin(), frame.end()) != all.end();
  }));
  EXPECT_EQ(printer_.directIO({}), TARN_FAIL_INVALID_PARAMETER);
}

// Ending a transaction sends "^PI2" behind the job and takes the answer as the sign that the
// printer got that far. The query is sent even when the job holds nothing. The event is counted
// without waiting, so it has to be posted before `setTransaction(0)` returns.
TEST_F(LabelOnHub, EndingAnEmptyJobAsksTheFirmwareAndPostsCompletion) {
  open();
  test::Events completed(kOutputCompletedEvent);
  ASSERT_EQ(printer_.setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_.setTransaction(0), TARN_SUCCESS);
  EXPECT_TRUE(printerRead("^PI2"));
  EXPECT_EQ(completed.count(), 1);
  EXPECT_EQ(completed.last(), 1);
  EXPECT_TRUE(printer_.printData().empty());
  EXPECT_EQ(printer_.setTransaction(2), TARN_FAIL_INVALID_PARAMETER);
}

TEST_F(LabelOnHub, ALineThatCameBeforeTheEndOfJobQueryDoesNotCompleteTheJob) {
  open();
  emulator_->answerRaw(kId, ascii("^PI2"), {});  // the printer stays silent on this one
  test::Events completed(kOutputCompletedEvent);
  ASSERT_EQ(printer_.setTransaction(1), TARN_SUCCESS);
  emulator_->pushData(kId, ascii("stale\r\n"));
  // The stale line has to be in the queue before the transaction ends; otherwise it could arrive
  // after the query and pass for its answer.
  ASSERT_TRUE(test::eventually([&] { return !printer_.dataQueue().empty(); }));
  // At five times the speed the wait takes about two real seconds. The clock is sped up only now,
  // so that the open and the stale line ran in real time.
  speed_->setSpeed(5);  // the ten-second wait for an answer that never comes
  // A missing answer is not an error of the call: it still returns TARN_SUCCESS, and only the
  // absent completion event tells the application.
  EXPECT_EQ(printer_.setTransaction(0), TARN_SUCCESS);
  speed_->setSpeed(1);
  EXPECT_EQ(completed.count(), 0);
}

TEST_F(LabelOnHub, QueriesAndStatus) {
  open();
  // Statistics item 5 goes out as the argument pair 2,1, and the answer repeats that pair at its
  // start, which the prefix check below relies on. Item 6 is out of range and gives an empty
  // string.
  const std::string stats = printer_.getStatisticsData(5);
  EXPECT_TRUE(printerRead("^PI3,2,1"));
  EXPECT_EQ(stats.rfind("2,1,", 0), 0u) << stats;
  EXPECT_EQ(printer_.getStatisticsData(6), "");

  emulator_->setLabelStatus(0x02, 0x08);
  // The two raw status bytes are translated into the controller's own bits and added up, here 2048
  // + 4096 = 6144.
  EXPECT_EQ(printer_.checkPrinterStatus(), 2048 + 4096);

  std::string info;
  EXPECT_EQ(printer_.getPrinterInforation(
                6, [&](const std::string& s) { info = s; }, 1),
            TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_.getPrinterInforation(0, nullptr, 1), TARN_FAIL_INVALID_PARAMETER);
}

TEST_F(LabelOnHub, StatusBitsFollowTheModelsLayout) {
  open(model_names::rowName("L001"));  // second layout
  // In this layout 0x20 in the first byte becomes 512 and 0x80 becomes 1. The raw bits thus have
  // no fixed meaning until the open has told the model.
  emulator_->setLabelStatus(0x20, 0x00);
  EXPECT_EQ(printer_.checkPrinterStatus(), 512);
  emulator_->setLabelStatus(0x80, 0x00);
  EXPECT_EQ(printer_.checkPrinterStatus(), 1);
}

TEST_F(LabelOnHub, CharacterSetReachesThePrinterWithTheJob) {
  open();
  // 23 and 16 are each one past the highest accepted value; 22 and 15 below are the limits
  // themselves.
  EXPECT_EQ(printer_.setCharacterset(23, 0), TARN_FAIL_INVALID_CODEPAGE);
  EXPECT_EQ(printer_.setCharacterset(0, 16), TARN_FAIL_INVALID_INTERNATIONAL_CHARSET);
  ASSERT_EQ(printer_.setCharacterset(22, 15), TARN_SUCCESS);
  EXPECT_EQ(printer_.textEncoding(), 22);
  ASSERT_EQ(printer_.printBuffer(1), TARN_SUCCESS);
  // The printer's command takes the two numbers in the opposite order to the call: the
  // international set 15 first, then the code page 22.
  EXPECT_TRUE(printerRead("CS15,22"));
}

// Each setting, with its argument mapped or clamped, as the printer reads it.
TEST_F(LabelOnHub, SettingsMapAndClampTheirArguments) {
  open(kCutterModel);
  struct Case {
    std::function<int64_t()> call;
    std::function<void(KvlCommandKLAN&)> expected;
  };
  auto& p = printer_;
  // Density is held to 0..20, and -300 and 300 are cut to -100 and 100. A cutter interval of 0
  // becomes 1, and letters become the command's numbers, such as 'B' to 2 in `setLength`. Speed is
  // the exception: 9 passes unchanged, so its line is spelled out as raw data.
  const std::vector<Case> cases = {
      {[&] { return p.setDensity(-5); }, [](KvlCommandKLAN& b) { b.addSetDensity(0); }},
      {[&] { return p.setDensity(25); }, [](KvlCommandKLAN& b) { b.addSetDensity(20); }},
      {[&] { return p.setOffset(-300); }, [](KvlCommandKLAN& b) { b.addSetOffset(-100); }},
      {[&] { return p.setCuttingPosition(300); }, [](KvlCommandKLAN& b) { b.addSetCuttingPosition(100); }},
      {[&] { return p.setAutoCutter(true, 0); }, [](KvlCommandKLAN& b) { b.addSetAutoCutter(true, 1); }},
      {[&] { return p.setAutoCutter(true, 5); }, [](KvlCommandKLAN& b) { b.addSetAutoCutter(true, 5); }},
      {[&] { return p.setPrintingType('d'); }, [](KvlCommandKLAN& b) { b.addSetPrintingType(1); }},
      {[&] { return p.setOrientation('B'); }, [](KvlCommandKLAN& b) { b.addSetOrientation(true); }},
      {[&] { return p.setLength(400, 24, 'B', 0); }, [](KvlCommandKLAN& b) { b.addSetLength(400, 24, 2, 0); }},
      {[&] { return p.setSpeed(9); }, [](KvlCommandKLAN& b) { b.appendData(ascii("SS9\r\n")); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    KvlCommandKLAN builder(kCutterModel);
    cases[i].expected(builder);
    const Bytes expected = builder.getBufferWithDeviceID(kId);
    // Guards the comparison: if the builder refused the arguments, an empty result would match a
    // setting that appended nothing.
    ASSERT_FALSE(expected.empty()) << "case " << i;
    // The job buffer keeps growing from case to case, so only the bytes behind the earlier length
    // belong to this call.
    const Bytes before = printer_.printData();
    EXPECT_EQ(cases[i].call(), TARN_SUCCESS) << i;
    const Bytes after = printer_.printData();
    EXPECT_EQ(Bytes(after.begin() + static_cast<long>(before.size()), after.end()), expected) << i;
  }
  // The job reaches the printer in one write.
  ASSERT_EQ(printer_.printBuffer(1), TARN_SUCCESS);
  // The first and last settings of the table are looked for, showing that the accumulated job
  // arrived from end to end.
  EXPECT_TRUE(printerRead("SD0"));
  EXPECT_TRUE(printerRead("SS9"));
  EXPECT_TRUE(printer_.printData().empty());
}

TEST_F(LabelOnHub, RefusedArgumentsBuildNothing) {
  open(kCutterModel);
  // Letters are case-sensitive: 'd' is accepted in the settings test, 'D' is not.
  EXPECT_EQ(printer_.setPrintingType('D'), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_.setOrientation('t'), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_.setLength(400, 24, 'g', 0), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_.printRawData(nullptr), TARN_FAIL_INVALID_PARAMETER);
  const Bytes empty;
  EXPECT_EQ(printer_.printRawData(&empty), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_TRUE(printer_.printData().empty());

  TarnControllerLabelPrinter closed;
  // The open state is checked before the arguments: the same null pointer gives
  // TARN_FAIL_INVALID_PARAMETER on an open printer. `checkPrinterStatus` returns status bits
  // rather than a result code, so it reports -1.
  EXPECT_EQ(closed.printRawData(nullptr), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.setDensity(3), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.setTransaction(1), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.checkPrinterStatus(), -1);
}

TEST_F(LabelOnHub, PrintBufferInsideATransactionWaitsForItsEnd) {
  open();
  test::Events completed(kOutputCompletedEvent);
  ASSERT_EQ(printer_.setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_.setDensity(7), TARN_SUCCESS);
  ASSERT_EQ(printer_.printBuffer(1), TARN_SUCCESS);
  // The records were cleared by `open`, so any line within these 100 ms would mean that
  // `printBuffer` wrote to the link during the transaction.
  EXPECT_FALSE(emulator_->waitFor([&] { return !lines().empty(); }, std::chrono::milliseconds(100)));
  KvlCommandKLAN print;
  print.addPrintWithSets(1);
  // `printBuffer` adds its print command to the buffered job, so the job must end with exactly
  // these framed bytes.
  const Bytes tail = print.getBufferWithDeviceID(kId);
  const Bytes job = printer_.printData();
  // Needed before the next line, which steps back from the job's end by the tail's length and
  // would leave the buffer if the job were shorter.
  ASSERT_GE(job.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), job.end() - static_cast<long>(tail.size())));

  ASSERT_EQ(printer_.setTransaction(0), TARN_SUCCESS);
  EXPECT_TRUE(printerRead("SD7"));
  EXPECT_TRUE(printerRead("^PI2"));
  EXPECT_EQ(completed.count(), 1);
}

// The reader's time-out: 0.5 s over Bluetooth whatever it is given, else
// the caller's, a negative one read as 1 s and at most 60 s.
TEST(LabelReader, TimeOuts) {
  auto clock = std::make_shared<test::OwnManualClock>();
  platform::ScopedClock scoped(clock);
  struct Case {
    int64_t interface;
    double timeout;
    double waited;
  };
  for (const Case c : {Case{TARN_INTERFACE_BLUETOOTH, 10, 0.5}, Case{TARN_INTERFACE_WIRED_LAN, -3, 1},
                       Case{TARN_INTERFACE_WIRED_LAN, 100, 60}, Case{TARN_INTERFACE_WIRED_LAN, 2, 2}}) {
    TarnControllerLabelPrinter printer;
    // The Bluetooth case selects no interface: a newly made controller is expected to use the
    // Bluetooth limit already.
    if (c.interface != TARN_INTERFACE_BLUETOOTH) {
      ASSERT_EQ(printer.selectInterface(c.interface, "127.0.0.1:9100"), TARN_SUCCESS);
    }
    const auto start = platform::steadyNow();
    // No service is opened, so no answer can come and the call runs its full time-out. The wait is
    // measured on the scoped clock, with 0.05 s allowed above the expected value.
    EXPECT_EQ(printer.getPICmdResultString(c.timeout, nullptr), TARN_FAIL);
    const double waited = test::seconds(start, platform::steadyNow());
    EXPECT_GE(waited, c.waited) << c.timeout;
    EXPECT_LT(waited, c.waited + 0.05) << c.timeout;
  }
}

// A raw link whose port takes fewer bytes than the job.
class LabelOnFakeLink : public test::FakePortTest {};

TEST_F(LabelOnFakeLink, PrintBufferReportsAShortWrite) {
  const std::string model = "KAVELOR_LE202";
  answer(ascii("^PI0\r\n"), ascii(model + "\r\n"));
  TarnControllerLabelPrinter printer;
  ASSERT_EQ(printer.selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
  // Mode 1 sends the bytes without a hub frame, so the query matches the plain "^PI0" line
  // scripted above.
  ASSERT_EQ(printer.selectCommandMode(1), TARN_SUCCESS);
  ASSERT_EQ(printer.openService(), TARN_SUCCESS);
  ASSERT_EQ(printer.setDensity(3), TARN_SUCCESS);
  // Four bytes are fewer than the density line alone, so the write is bound to stop inside the
  // job.
  port()->setWriteLimit(4);
  EXPECT_EQ(printer.printBuffer(1), TARN_FAIL);
  port()->setWriteLimit(std::nullopt);
  // A short write fails that one print only: with the limit lifted, the same controller prints
  // again without a new open.
  ASSERT_EQ(printer.setDensity(3), TARN_SUCCESS);
  EXPECT_EQ(printer.printBuffer(1), TARN_SUCCESS);
  printer.closeService(0);
}

}  // namespace
}  // namespace tarn
