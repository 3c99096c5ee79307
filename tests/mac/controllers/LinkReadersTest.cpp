// Several controllers reading one link's own stream (a forwarding printer's
// bytes): an answer one of them asks for is no other's data, and the
// device's own bytes reach each application that reads them, once, in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Conversation.h"
#include "PrinterLoopback.h"
#include "ScriptedPrinter.h"
#include "TarnControllerConfig.h"
#include "TarnControllerVDS.h"
#include "TarnPeripheralControllers.h"

namespace tarn {
namespace {

using test::hex;
using test::hexText;

// The bytes of `events` for device `id`, in the order posted.
std::vector<uint8_t> bytesOf(test::DataEvents& events, int64_t id) {
  std::vector<uint8_t> all;
  for (const auto& e : events.events())
    if (e.deviceId == id) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
  return all;
}

// Each byte of `sent` twice in `all` (once to each of two applications
// reading the same stream) and nothing else, each copy in the order sent.
void expectTwiceInOrder(const std::vector<uint8_t>& all, const std::vector<uint8_t>& sent) {
  std::vector<uint8_t> twice;
  for (const uint8_t b : sent) twice.insert(twice.end(), {b, b});
  std::vector<uint8_t> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  std::sort(twice.begin(), twice.end());
  EXPECT_EQ(hexText(sorted), hexText(twice)) << hexText(all);
  std::vector<uint8_t> firsts, seconds;
  for (const uint8_t b : all)
    (std::find(firsts.begin(), firsts.end(), b) == firsts.end() ? firsts : seconds).push_back(b);
  EXPECT_EQ(hexText(firsts), hexText(sent));
  EXPECT_EQ(hexText(seconds), hexText(sent));
}

std::vector<uint8_t> allBytes(test::DataEvents& events) {
  std::vector<uint8_t> all;
  for (const auto& e : events.events()) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
  return all;
}

class LinkReaders : public test::PrinterLoopback {
 protected:
  int64_t openAtRealTime(TarnControllerDevices& c, int64_t mode) {
    EXPECT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, emu_->address()), TARN_SUCCESS);
    EXPECT_EQ(c.selectCommandMode(mode), TARN_SUCCESS);
    EXPECT_EQ(c.setTimeout(10), TARN_SUCCESS);
    const test::RealTime real(*speed_);
    return c.openService();
  }
  // Waits until the device's own bytes `tail` reached device `id`'s
  // application (everything the device sent before them was handed on).
  bool reached(test::DataEvents& events, int64_t id, const std::vector<uint8_t>& tail) {
    return test::eventually([&] {
      const auto all = bytesOf(events, id);
      return all.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), all.rbegin());
    });
  }
};

// The configuration controller opens and closes on the link of a receipt
// printer that forwards to its peripherals: its probe's answer and its
// close's model answer are its own, not the printer's data.
TEST_F(LinkReaders, AConfigurationControllersAnswersAreNoPrintersData) {
  startForwarding({40});
  ASSERT_EQ(open(), TARN_SUCCESS);
  settleOpen(false);
  const int64_t printerId = printer_->getDeviceId();
  test::DataEvents events;
  TarnControllerConfig config;
  ASSERT_EQ(openAtRealTime(config, 0), TARN_SUCCESS);
  EXPECT_TRUE(config.enableUsbPeripheralControlWithoutYhive());
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(config.closeService(5), TARN_SUCCESS);
  }
  // The printer's own bytes still reach its application, once.
  emu_->pushRaw(hex("414243"));
  ASSERT_TRUE(reached(events, printerId, hex("414243")));
  EXPECT_EQ(hexText(bytesOf(events, printerId)), "414243");
  EXPECT_EQ(events.count(), 1u);
  EXPECT_TRUE(printer_->isOpen());
}

// A scanner reading the forwarding printer's own stream (opened without an
// id) gets every byte the printer sends while a configuration controller
// opens on the same link, in order; the open's probe answer is no byte of it.
TEST_F(LinkReaders, APeripheralLosesNoByteWhileAConfigurationOpenRuns) {
  startForwarding({40});
  TarnControllerScanner scanner;
  ASSERT_EQ(openAtRealTime(scanner, 1), TARN_SUCCESS);
  ASSERT_EQ(scanner.getDeviceId(), -1);
  ASSERT_TRUE(scanner.enableUsbPeripheralControlWithoutYhive());
  // Opened before: the open knows the port from the start.
  TarnControllerConfig config;
  ASSERT_EQ(openAtRealTime(config, 0), TARN_SUCCESS);
  config.closeService(0);
  test::DataEvents events;

  // The printer sends a letter after each of the open's writes it reads, and
  // keeps on sending while the open runs.
  std::atomic<bool> opened{false};
  std::vector<uint8_t> sent;
  std::thread device([&] {
    uint8_t letter = 'A';
    while (!opened) {
      const size_t before = emu_->received().size();
      emu_->pushRaw({letter});
      sent.push_back(letter);
      letter = letter == 'Z' ? 'A' : static_cast<uint8_t>(letter + 1);
      emu_->waitFor([&] { return opened || emu_->received().size() > before; }, std::chrono::milliseconds(20));
    }
  });
  const int64_t result = openAtRealTime(config, 0);
  opened = true;
  device.join();
  ASSERT_EQ(result, TARN_SUCCESS);
  emu_->pushRaw(hex("0D"));
  sent.push_back(0x0D);
  ASSERT_TRUE(reached(events, -1, hex("0D")));
  EXPECT_EQ(hexText(bytesOf(events, -1)), hexText(sent));
  config.closeService(0);
  scanner.closeService(0);
}

// While a configuration controller's open asks the forwarding printer what
// it is, the link stays read as that printer's: a peripheral's frame or a
// presence report that comes in one read with the printer's own byte is
// neither the scanner's data nor the reason it loses that byte, and a probe
// left unanswered does not turn the link into a hub's.
TEST_F(LinkReaders, AFrameInTheConfigurationOpensProbeCostsAPeripheralNoByte) {
  const struct {
    const char* name;
    std::vector<uint8_t> frame;  // comes in one read with the printer's byte
    bool answered;               // the probe's answer comes
  } cases[] = {
      {"presence report", hex("087E50010128"), true},
      {"peripheral's data", hex("087E44280300000078797A"), true},
      {"probe unanswered", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startForwarding({40});
    TarnControllerScanner scanner;
    ASSERT_EQ(openAtRealTime(scanner, 1), TARN_SUCCESS);
    test::DataEvents events;
    const auto probes = [&] {
      const auto all = emu_->receiptCommands();
      return std::count_if(all.begin(), all.end(),
                           [](const auto& r) { return r.name == "GS I" && r.bytes.back() == 0x04; });
    };
    const auto before = probes();
    // The probe reaches a silent printer; the test sends the answer, if
    // any, after the printer's own byte. What follows is answered.
    emu_->setSilent(true);
    std::thread device([&] {
      const bool probed = emu_->waitFor([&] { return probes() > before; });
      emu_->setSilent(false);
      if (!probed) return;
      std::vector<uint8_t> read = {'A'};
      read.insert(read.end(), c.frame.begin(), c.frame.end());
      emu_->pushRaw(read);
      if (c.answered) emu_->pushRaw(hex("5F0000100000"));
    });
    TarnControllerConfig config;
    const int64_t result = openAtRealTime(config, 0);
    device.join();
    ASSERT_EQ(result, TARN_SUCCESS);
    emu_->pushRaw(hex("0D"));
    ASSERT_TRUE(reached(events, -1, hex("0D")));
    EXPECT_EQ(hexText(bytesOf(events, -1)), "410D");
    config.closeService(0);
    scanner.closeService(0);
  }
}

// A scanner that shows whether its conversation holds its data back (an
// answer due in it).
class HoldingScanner : public TarnControllerPeripheral {
 public:
  HoldingScanner() : TarnControllerPeripheral(TarnOutputFraming::PositiveIdsResettingInternal) {}
  ~HoldingScanner() override { stopObserving(); }
  std::string className() const override { return "TarnControllerScanner"; }
  bool holding() { return deviceConversation()->held(); }
  // Whether any answer is expected in its conversation (its own or a copy).
  bool expecting() { return deviceConversation()->expected() > 0; }
};

// A receipt printer and a scanner (opened without an id) read the forwarding
// printer's own stream. The printer's answers to its own requests and to the
// application's are no scanner's data; what the printer sends while a
// request waits reaches the scanner's application once, in order.
TEST_F(LinkReaders, APrintersAnswersAreNoPeripheralsData) {
  startForwarding({40});
  HoldingScanner scanner;
  ASSERT_EQ(openAtRealTime(scanner, 1), TARN_SUCCESS);
  // Both post their data as device -1 under the port's key: the events hold
  // the printer's bytes and the scanner's, interleaved.
  test::DataEvents events;
  ASSERT_EQ(open(), TARN_SUCCESS);
  // The printer answers nothing by itself: once the request is out (or the
  // application's reader waits), the test sends some of the printer's own
  // bytes and the answer; more of its own once the request is over.
  struct Case {
    const char* name;
    std::function<bool()> ask;  // on a thread of its own
    const char* command;        // what the request writes; none: the reader's wait
    std::vector<uint8_t> answer;
  };
  const std::vector<Case> cases = {
      {"model name",
       [&] {
         std::string name;
         printer_->getModelName([&](const std::string& n) { name = n; }, 5);
         return name == "KAVELOR_RP82";
       },
       "GS I", hex("5F4B4156454C4F525F5250383200")},
      {"realtime check", [&] { return printer_->checkRealtimePrinterStatus(5) == TARN_SUCCESS; }, "DLE EOT",
       hex("1212")},
      {"application's request",
       [&] {
         std::string text;
         printer_->getGSIResultString(5, [&](const std::string& t) { text = t; });
         return text == "FW1.23";
       },
       nullptr, hex("5F4657312E323300")},
  };
  std::vector<uint8_t> sent;
  uint8_t letter = 'A';
  const auto push = [&](size_t n) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(letter++);
    emu_->pushRaw(bytes);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->setSilent(true);
    if (!c.command) {
      ASSERT_EQ(printer_->directIO(hex("1D4941")), TARN_SUCCESS);
    }
    const size_t requests = c.command ? commandCount(c.command) : 0;
    std::atomic<bool> answered{false};
    std::thread asker([&] {
      const test::RealTime real(*speed_);
      answered = c.ask();
    });
    if (c.command) {
      EXPECT_TRUE(emu_->waitFor([&] { return commandCount(c.command) > requests; }));
    } else {
      EXPECT_TRUE(test::eventually([&] { return internal() && scanner.holding(); }));
    }
    push(2);
    emu_->pushRaw(c.answer);
    asker.join();
    emu_->setSilent(false);
    EXPECT_TRUE(answered);
    push(1);
    // Handed on before the next request raises the printer's hold.
    EXPECT_TRUE(test::eventually([&] {
      const auto all = events.events();
      return std::count_if(all.begin(), all.end(), [&](const auto& e) {
               return std::find(e.bytes.begin(), e.bytes.end(), sent.back()) != e.bytes.end();
             }) == 2;
    }));
  }
  // Each of the printer's own bytes twice (once to each application), no
  // answer's byte, and in order: the n-th copies of the letters come in the
  // letters' order.
  EXPECT_TRUE(test::eventually([&] { return allBytes(events).size() >= 2 * sent.size(); }));
  expectTwiceInOrder(allBytes(events), sent);
  scanner.closeService(0);
}

// A receipt printer and a scanner on one direct link. While the printer's
// job waits for its end (and a query runs inside it), the printer keeps the
// device's bytes for its application; the scanner gets them at once. The
// end-of-job marker, cut over two reads or not, is neither's data and ends
// the job once.
TEST_F(LinkReaders, APeripheralGetsItsBytesWhileAPrintersJobWaits) {
  start("KAVELOR_RP82", false);
  HoldingScanner scanner;
  ASSERT_EQ(openAtRealTime(scanner, 1), TARN_SUCCESS);
  ASSERT_EQ(open(), TARN_SUCCESS);
  test::DataEvents events;
  test::Events done(kOutputCompletedEvent);
  // The job holds the printer's data for its whole wait: at real time.
  const test::RealTime real(*speed_);
  ASSERT_EQ(printer_->setTransaction(1), TARN_SUCCESS);
  ASSERT_EQ(printer_->directIO(hex("0A")), TARN_SUCCESS);
  endJobUnanswered();
  // Only the scanner hands bytes on while the job waits.
  emu_->pushRaw(hex("6162"));
  EXPECT_TRUE(reached(events, -1, hex("6162")));
  std::string name;
  ASSERT_EQ(printer_->getModelName([&](const std::string& n) { name = n; }, 5), TARN_SUCCESS);
  EXPECT_EQ(name, "KAVELOR_RP82");
  emu_->pushRaw(hex("6364"));
  EXPECT_TRUE(reached(events, -1, hex("6364")));
  EXPECT_EQ(done.count(), 0);
  emu_->pushRaw(hex("5F4B4156"));
  emu_->pushRaw(hex("454C4F5200"));
  emu_->pushRaw(hex("65"));
  const std::vector<uint8_t> sent = hex("6162636465");
  EXPECT_TRUE(test::eventually([&] { return done.count() == 1 && allBytes(events).size() >= 2 * sent.size(); }));
  expectTwiceInOrder(allBytes(events), sent);
  EXPECT_EQ(done.count(), 1);
  scanner.closeService(0);
}

// A realtime check the printer leaves unanswered is owed in the printer and
// as a copy in the scanner. Answered late, neither application gets the
// answer; gone stale (the printer's next request settled it), the copy ends
// with it and takes none of the scanner's later bytes of its form ("R" is
// a realtime status byte).
TEST_F(LinkReaders, AnOwedCopyFollowsThePrintersRequest) {
  startForwarding({40});
  ASSERT_EQ(open(), TARN_SUCCESS);
  settleOpen(false);
  HoldingScanner scanner;
  ASSERT_EQ(openAtRealTime(scanner, 1), TARN_SUCCESS);
  test::DataEvents events;
  const auto unanswered = [&] {
    emu_->setSilent(true);
    EXPECT_NE(printer_->checkRealtimePrinterStatus(1), TARN_SUCCESS);
    emu_->setSilent(false);
  };
  const auto count = [&](uint8_t byte) {
    const auto all = allBytes(events);
    return std::count(all.begin(), all.end(), byte);
  };

  unanswered();
  emu_->pushRaw(hex("1212"));
  emu_->pushRaw(hex("41"));
  EXPECT_TRUE(test::eventually([&] { return count('A') == 2; }));

  unanswered();
  {
    const test::RealTime real(*speed_);
    std::string name;
    ASSERT_EQ(printer_->getModelName([&](const std::string& n) { name = n; }, 5), TARN_SUCCESS);
    EXPECT_EQ(name, "KAVELOR_RP82");
  }
  // The copy ends once the port has handed on what it had taken in.
  EXPECT_TRUE(test::eventually([&] { return !scanner.expecting(); }));
  emu_->pushRaw(hex("52520D"));
  // The printer's own stale entry may take the pair from its data; the
  // scanner's copy has ended.
  EXPECT_TRUE(test::eventually([&] { return count('R') == 2 && count(0x0D) >= 1; })) << hexText(allBytes(events));

  unanswered();
  emu_->pushRaw(hex("1212"));
  emu_->pushRaw(hex("42"));
  EXPECT_TRUE(test::eventually([&] { return count('B') == 2; }));
  EXPECT_EQ(count(0x12), 0) << hexText(allBytes(events));
  scanner.closeService(0);
}

using Request = test::ScriptedPrinter::Request;

// A customer display and a scanner on one direct link. The
// answer the display's public reader waits for is no scanner data; the
// device's own byte behind it reaches both applications.
class DisplayLinkReaders : public test::ScriptedLoopback {
 protected:
  void SetUp() override { device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::receipt); }
  // Opened, and its model asked once: nothing of the open is owed.
  void openDisplay(TarnControllerVDS& display) {
    ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
    ASSERT_EQ(display.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(display.setTimeout(10), TARN_SUCCESS);
    const test::RealTime real(*speed_);
    ASSERT_EQ(display.openService(), TARN_SUCCESS);
    ASSERT_EQ(display.getModelName(nullptr, 5), TARN_SUCCESS);
  }
  void openScanner(HoldingScanner& scanner) {
    ASSERT_EQ(scanner.selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
    ASSERT_EQ(scanner.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(scanner.openService(), TARN_SUCCESS);
  }
};

TEST_F(DisplayLinkReaders, TheDisplaysReaderAnswerIsNoPeripheralsData) {
  TarnControllerVDS display;
  openDisplay(display);
  ASSERT_FALSE(HasFatalFailure());
  HoldingScanner scanner;
  openScanner(scanner);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(scanner.expecting());
  test::DataEvents data;
  const test::RealTime real(*speed_);
  std::string told;
  std::thread reader(
      [&] { EXPECT_EQ(display.getGSIResultString(10, [&](const std::string& t) { told = t; }), TARN_SUCCESS); });
  // The scanner holds its data for the display's answer too.
  EXPECT_TRUE(test::eventually([&] { return scanner.holding(); }));
  device_->push(hex("5F41424300"));
  reader.join();
  EXPECT_EQ(told, "ABC");
  device_->push("Z");
  EXPECT_TRUE(test::eventually([&] { return allBytes(data).size() >= 2; }));
  EXPECT_EQ(hexText(allBytes(data)), "5A5A");
  display.closeService(0);
  scanner.closeService(0);
}

// A scanner reads the direct link first, then a customer display opens on
// it: the open's requests (the forwarding probe, the model name asked
// without waiting) and the application's model query end their copies in the
// scanner, which then expects nothing.
TEST_F(DisplayLinkReaders, TheDisplaysOpenLeavesNoCopyInAScannerOpenedFirst) {
  HoldingScanner scanner;
  openScanner(scanner);
  ASSERT_FALSE(HasFatalFailure());
  TarnControllerVDS display;
  openDisplay(display);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(test::eventually([&] { return !scanner.expecting(); }));
  display.closeService(0);
  scanner.closeService(0);
}

// A scanner opened without an id on the scripted printer's direct link.
void openLinkScanner(TarnControllerPeripheral& scanner, test::ScriptedPrinter& device) {
  ASSERT_EQ(scanner.selectInterface(TARN_INTERFACE_WIRED_LAN, device.address()), TARN_SUCCESS);
  ASSERT_EQ(scanner.selectCommandMode(1), TARN_SUCCESS);
  ASSERT_EQ(scanner.openService(), TARN_SUCCESS);
}

class LabelLinkReaders : public test::ScriptedLoopback {
 protected:
  // A scripted label printer with `scanner` open on its link first.
  void openLabelBehind(TarnControllerPeripheral& scanner) {
    device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::label);
    device_->setModel("KAVELOR_LE202");
    openLinkScanner(scanner, *device_);
    ASSERT_FALSE(HasFatalFailure());
    label_ = std::make_unique<TarnControllerLabelPrinter>();
    ASSERT_EQ(label_->selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
    ASSERT_EQ(label_->selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(label_->setTimeout(30), TARN_SUCCESS);
    ASSERT_EQ(label_->openService(), TARN_SUCCESS);
  }
};

// A label printer and a scanner on one direct link (a scripted printer).
// The label printer's query answers are no scanner data; a query it leaves
// unanswered is owed as a line in both, and once the next query has settled
// it, the scanner's own line (a card swipe) is the scanner's again.
TEST_F(LabelLinkReaders, TheLabelPrintersLinesAreNoPeripheralsData) {
  TarnControllerScanner scanner;
  openLabelBehind(scanner);
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  const auto model = [&] {
    const test::RealTime real(*speed_);
    std::string name;
    EXPECT_EQ(label_->getModelName([&](const std::string& n) { name = n; }, 10), TARN_SUCCESS);
    EXPECT_EQ(name, "KAVELOR_LE202");
  };
  model();
  device_->ignore(Request::firmware);
  EXPECT_NE(label_->getFirmwareVersion(nullptr, 1), TARN_SUCCESS);
  model();
  device_->push("CARD123\r");
  EXPECT_TRUE(sync(*device_, data));
  // The scanner's bytes may wait for the end of the query's copy there (at
  // most the settle bound of quiet): both applications have the mark.
  EXPECT_TRUE(test::eventually([&] {
    const std::string all = delivered(data);
    return all.find(kSyncMark) != all.rfind(kSyncMark);
  }));
  const std::string all = delivered(data);
  EXPECT_NE(all.find("CARD123"), std::string::npos) << all;
  EXPECT_EQ(all.find("KAVELOR"), std::string::npos) << all;
  scanner.closeService(0);
}

// A receipt job whose answer was lost with the link: the printer sends its
// end-of-job marker on the new link. Neither application gets it as data
// (the printer's lost job takes it silently, the scanner's copy follows
// that), the job ends unanswered, and the scanner's own line that comes
// behind it reaches both applications whole.
TEST_F(LabelLinkReaders, ALostJobsMarkerOnTheNewLinkIsNoOnesData) {
  device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::receipt);
  TarnControllerScanner scanner;
  openLinkScanner(scanner, *device_);
  ASSERT_FALSE(HasFatalFailure());
  receipt_ = std::make_unique<TarnControllerPrinter>();
  ASSERT_EQ(receipt_->selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
  ASSERT_EQ(receipt_->selectCommandMode(1), TARN_SUCCESS);
  {
    const test::RealTime real(*speed_);
    ASSERT_EQ(receipt_->openService(), TARN_SUCCESS);
  }
  test::DataEvents data;
  test::Events done(kOutputCompletedEvent);
  device_->holdEndOfJob(1, test::ScriptedPrinter::kUntilReleased);
  receiptJob("lost\n");
  ASSERT_TRUE(test::eventually([&] { return device_->count(Request::endOfJob) == 1; }));
  {
    // The marker within the lost job's bound after the link is back,
    // however busy the machine.
    const test::RealTime real(*speed_);
    const size_t connections = device_->connections();
    device_->dropLink();
    ASSERT_TRUE(test::eventually([&] { return device_->connections() > connections; }, std::chrono::seconds(30)));
    device_->push(std::string("_KAVELOR") + '\0');
    device_->push("CARD123\r");
    ASSERT_TRUE(test::eventually([&] { return allBytes(data).size() >= 16; }, std::chrono::seconds(30))) << [&] {
      std::string s;
      for (const auto& e : data.events()) s += std::to_string(e.deviceId) + ":" + hexText(e.bytes) + " ";
      return s;
    }();
  }
  expectTwiceInOrder(allBytes(data), hex("434152443132330D"));
  EXPECT_EQ(done.count(), 0);
  scanner.closeService(0);
}

// A label job's line as another reader's copy takes it: exactly the
// printer's line where a line starts (cut over reads or not, its LF
// dropped), and nothing of the reader's own lines, also those that end in
// or begin with its text.
TEST(LabelLineCopy, TakesOnlyThePrintersOwnLine) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string own;  // what reaches the reader's application
  };
  const std::vector<Case> cases = {
      {"whole, then the reader's line", {"FW1.23\r\nCARD\r"}, "CARD\r"},
      {"cut over reads", {"FW1.", "23\r", "\nCARD\r"}, "CARD\r"},
      {"behind the reader's line", {"CARD\rFW1.23\r\n"}, "CARD\r"},
      {"a line ending in its text", {"XFW1.23\r"}, "XFW1.23\r"},
      {"a line ending in its text, cut before it", {"X", "FW1.23\r"}, "XFW1.23\r"},
      {"behind a line ended in the read before", {"CARD\r\n", "FW1.23\r\n"}, "CARD\r\n"},
      {"a line beginning with it", {"FW1.234\r"}, "FW1.234\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation reader;
    const std::string text = "FW1.23";
    reader.expectMarkerCopy(Conversation::exactLine(Conversation::Bytes(text.begin(), text.end())), 0x0A);
    std::string own;
    for (const auto& read : c.reads) {
      const auto out = reader.receive(Conversation::Bytes(read.begin(), read.end()), true);
      own.append(out.application.begin(), out.application.end());
    }
    EXPECT_EQ(own, c.own);
    EXPECT_FALSE(reader.held());
  }
}

// A label job's line of a text not heard yet is any line but the model's,
// wherever the model's line stands.
TEST(LabelLineCopy, AJobLineNotHeardYetIsNoModelLine) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string own;
  };
  const std::vector<Case> cases = {
      {"the model's line first, in one read", {"KAVELOR_LE202\r\nFW1.23\r\n"}, "KAVELOR_LE202\r\n"},
      {"the model's line first, a read each", {"KAVELOR_LE202\r\n", "FW1.23\r\n"}, "KAVELOR_LE202\r\n"},
      {"its line first", {"FW1.23\r\nKAVELOR_LE202\r\n"}, "KAVELOR_LE202\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation reader;
    const std::string model = "KAVELOR_LE202";
    reader.expectMarkerCopy(Conversation::lineOtherThan(Conversation::Bytes(model.begin(), model.end())), 0x0A);
    std::string own;
    for (const auto& read : c.reads) {
      const auto out = reader.receive(Conversation::Bytes(read.begin(), read.end()), true);
      own.append(out.application.begin(), out.application.end());
    }
    EXPECT_EQ(own, c.own);
    EXPECT_EQ(reader.expected(), 0u);
  }
}

// A label job's line of a text not known yet, as another reader's copy
// takes it: the reader's bytes wait until the job tells the copy the line it
// took, then exactly that line is taken, its LF dropped, and the rest
// reaches the reader's application in order; without a line told, the
// copy's bound gives all of them back.
TEST(LabelLineCopy, ALineToLearnIsTheLeadsLine) {
  struct Case {
    const char* name;
    std::optional<std::string> learned;  // what the lead took
    std::string own;
  };
  const std::vector<std::string> reads = {"CARD\r", "FW1.", "23\r\nSCAN\r"};
  const std::vector<Case> cases = {
      {"told", "FW1.23\r", "CARD\rSCAN\r"},
      {"none told", std::nullopt, "CARD\rFW1.23\r\nSCAN\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::condition_variable released;
    bool told = false;
    Conversation reader(nullptr, [&] {
      std::lock_guard lock(mutex);
      told = true;
      released.notify_all();
    });
    // A bound that runs out only where no line is told.
    const auto copy = reader.expectMarkerCopy(Conversation::lineToLearn(), 0x0A, c.learned ? 600.0 : 0.01);
    std::string own;
    for (const auto& read : reads) {
      const auto out = reader.receive(Conversation::Bytes(read.begin(), read.end()), true);
      own.append(out.application.begin(), out.application.end());
    }
    if (c.learned) {
      EXPECT_EQ(own, "") << "nothing before the line is known";
      reader.endCopy(copy, Conversation::Bytes(c.learned->begin(), c.learned->end()));
    } else if (own != c.own) {
      // Kept until the bound runs out (or gone out already, when it ran out
      // before the reads).
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return told; });
    }
    const auto kept = reader.takeReleased();
    own.insert(own.end(), kept.begin(), kept.end());
    EXPECT_EQ(own, c.own);
    EXPECT_FALSE(reader.held());
  }
}

// A label printer and a scanner on one direct link. The first job after the
// open and a first query, before the printer's line is known: the line they
// took is no scanner data (the scanner's copy learns it from them), and the
// scanner's own line behind it reaches both applications whole. The job
// ends once.
TEST_F(LabelLinkReaders, AFirstLabelLineIsNoPeripheralsData) {
  struct Case {
    const char* name;
    std::function<void()> ask;
  };
  const std::vector<Case> cases = {
      {"first job",
       [this] {
         ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
         ASSERT_EQ(label_->setTransaction(0), TARN_SUCCESS);
       }},
      {"first firmware query", [this] { EXPECT_EQ(label_->getFirmwareVersion(), "FW1.23"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TarnControllerScanner scanner;
    openLabelBehind(scanner);
    ASSERT_FALSE(HasFatalFailure());
    const test::RealTime real(*speed_);
    test::DataEvents data;
    test::Events done(kOutputCompletedEvent);
    c.ask();
    device_->push("CARD123\r");
    ASSERT_TRUE(test::eventually([&] { return allBytes(data).size() >= 16; }, std::chrono::seconds(30)))
        << hexText(allBytes(data));
    expectTwiceInOrder(allBytes(data), hex("434152443132330D"));
    EXPECT_EQ(done.count(), c.name == std::string("first job") ? 1 : 0);
    scanner.closeService(0);
    closeAll();
  }
}

// A label printer and a scanner on one direct link. The printer answers a
// job's end query with its firmware line, the same each time: once heard
// (answering the firmware query, or an earlier job's end), a job's line is no
// scanner data, and the scanner's own line right behind it (ending in CR
// too) reaches both applications whole and in order. The job ends once.
TEST_F(LabelLinkReaders, ALabelJobsEndLineIsNoPeripheralsData) {
  for (const bool query : {true, false}) {
    SCOPED_TRACE(query ? "heard from the firmware query" : "heard from the job before");
    TarnControllerScanner scanner;
    openLabelBehind(scanner);
    ASSERT_FALSE(HasFatalFailure());
    const test::RealTime real(*speed_);
    const auto job = [&] {
      ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
      ASSERT_EQ(label_->setTransaction(0), TARN_SUCCESS);
    };
    {
      test::DataEvents heard;
      if (query) {
        ASSERT_EQ(label_->getFirmwareVersion(nullptr, 10), TARN_SUCCESS);
      } else {
        job();
      }
      // What came before is handed on.
      device_->push("#\r");
      ASSERT_TRUE(test::eventually([&] {
        const auto all = allBytes(heard);
        return std::count(all.begin(), all.end(), '#') == 2;
      }));
    }
    test::DataEvents data;
    test::Events done(kOutputCompletedEvent);
    const size_t asked = device_->count(Request::firmware);
    device_->holdAnswer(Request::firmware, 1, test::ScriptedPrinter::kUntilReleased);
    std::thread printing(job);
    ASSERT_TRUE(test::eventually([&] { return device_->count(Request::firmware) > asked; }));
    device_->push("CARD123\r");
    device_->release();
    printing.join();
    ASSERT_TRUE(test::eventually([&] { return allBytes(data).size() >= 16; }, std::chrono::seconds(30)))
        << hexText(allBytes(data));
    expectTwiceInOrder(allBytes(data), hex("434152443132330D"));
    EXPECT_EQ(done.count(), 1);
    scanner.closeService(0);
    closeAll();
  }
}

// A label printer and a scanner on one direct link. The application reads
// the answer to its own request with the public reader while it waits: the
// scanner's copy takes exactly that line (its LF too), and the scanner's
// own line behind it reaches both applications whole.
TEST_F(LabelLinkReaders, ThePublicReadersLineIsNoPeripheralsData) {
  TarnControllerScanner scanner;
  openLabelBehind(scanner);
  ASSERT_FALSE(HasFatalFailure());
  const test::RealTime real(*speed_);
  test::DataEvents data;
  const size_t asked = device_->count(Request::firmware);
  device_->holdAnswer(Request::firmware, 1, test::ScriptedPrinter::kUntilReleased);
  ASSERT_EQ(label_->directIO({'^', 'P', 'I', '2', '\r', '\n'}), TARN_SUCCESS);
  std::thread release([&] {
    test::eventually(
        [&] { return device_->count(Request::firmware) > asked && label_->devCommPort()->isInternalCommunication(); });
    device_->release();
  });
  std::string line;
  EXPECT_EQ(label_->getPICmdResultString(30, [&](const std::string& text) { line = text; }), TARN_SUCCESS);
  release.join();
  EXPECT_EQ(line, "FW1.23");
  device_->push("CARD123\r");
  ASSERT_TRUE(test::eventually([&] { return allBytes(data).size() >= 16; }, std::chrono::seconds(30)))
      << hexText(allBytes(data));
  expectTwiceInOrder(allBytes(data), hex("434152443132330D"));
  scanner.closeService(0);
}

// A label printer and a scanner on one direct link. A job ended on the
// port's thread (inside a notification of it) waits for nothing, but its
// line is no scanner data, whether its text was heard or is learned as it
// comes; the scanner's own line behind it reaches both applications whole.
TEST_F(LabelLinkReaders, AJobEndedOnThePortsThreadLeavesNoLineToAPeripheral) {
  for (const bool heard : {true, false}) {
    SCOPED_TRACE(heard ? "its text heard" : "its text not heard yet");
    TarnControllerScanner scanner;
    openLabelBehind(scanner);
    ASSERT_FALSE(HasFatalFailure());
    const test::RealTime real(*speed_);
    if (heard) {
      ASSERT_EQ(label_->getFirmwareVersion(nullptr, 10), TARN_SUCCESS);
      ASSERT_TRUE(test::eventually([&] { return device_->idle(); }));
    }
    test::DataEvents data;
    const size_t asked = device_->count(Request::firmware);
    ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
    int64_t result = -1;
    label_->devCommPort()->parserDispatchQueue().sync([&] { result = label_->setTransaction(0); });
    EXPECT_EQ(result, TARN_SUCCESS);
    ASSERT_TRUE(test::eventually([&] { return device_->count(Request::firmware) > asked; }));
    device_->push("CARD123\r");
    ASSERT_TRUE(test::eventually([&] { return allBytes(data).size() >= 16; }, std::chrono::seconds(30)))
        << hexText(allBytes(data));
    expectTwiceInOrder(allBytes(data), hex("434152443132330D"));
    scanner.closeService(0);
    closeAll();
  }
}

// Holds the port's parser queue (the thread that hands parsed reads on)
// until released, or until it goes.
class HeldParserQueue {
 public:
  explicit HeldParserQueue(DevCommunicator& port) {
    port.parserDispatchQueue().async([state = state_] {
      std::unique_lock lock(state->mutex);
      state->cv.wait(lock, [&] { return state->released; });
    });
  }
  ~HeldParserQueue() { release(); }
  HeldParserQueue(const HeldParserQueue&) = delete;
  HeldParserQueue& operator=(const HeldParserQueue&) = delete;
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Two scanners read a direct link the port does not parse; a third one's
// open parses it while it probes. A read taken in while it parsed is handed
// on parsed however late its parser's turn comes (held here until the open
// is over): it reaches each reader once, before the unparsed read behind it.
// A round counts when its first letter was taken in while the probe ran
// (not handed on before the hold ends); the letters are sent so that one does.
class SwitchedLinkReaders : public test::ScriptedLoopback {};

TEST_F(SwitchedLinkReaders, AReadTakenInWhileAnOpenParsesReachesEveryReaderOnceInOrder) {
  device_ = std::make_unique<test::ScriptedPrinter>(test::ScriptedPrinter::Kind::receipt);
  TarnControllerScanner first;
  TarnControllerScanner second;
  openLinkScanner(first, *device_);
  openLinkScanner(second, *device_);
  ASSERT_FALSE(HasFatalFailure());
  const auto port = first.devCommPort();
  ASSERT_EQ(port->getDataParserType(), DEV_PARSER_NONE);
  // A peripheral's close on a direct link closes the port when nobody is
  // registered on it: the two readers read on after the opener's close.
  ASSERT_TRUE(port->registerDeviceID(0, "readers"));
  test::DataEvents data;
  std::vector<uint8_t> sent;
  uint8_t letter = 'A';
  const auto count = [&](uint8_t byte) {
    const auto all = allBytes(data);
    return std::count(all.begin(), all.end(), byte);
  };
  // Sends the next letter and waits until the port has taken it in.
  const auto pushTakenIn = [&] {
    const uint64_t reads = port->markDeviceIdList().reads;
    device_->push(std::vector<uint8_t>{letter});
    sent.push_back(letter);
    EXPECT_TRUE(test::eventually([&] { return port->markDeviceIdList().reads > reads; }));
    return letter++;
  };
  // The probe goes unanswered: it parses the link for its whole second.
  const test::RealTime real(*speed_);
  bool counted = false;
  for (int round = 0; round < 5 && !counted; ++round) {
    SCOPED_TRACE(round);
    device_->ignore(test::ScriptedPrinter::Request::probe);
    const size_t probes = device_->count(test::ScriptedPrinter::Request::probe);
    HeldParserQueue held(*port);
    TarnControllerScanner opener;
    std::thread open([&] { openLinkScanner(opener, *device_); });
    EXPECT_TRUE(test::eventually([&] { return device_->count(test::ScriptedPrinter::Request::probe) > probes; },
                                 std::chrono::seconds(30)));
    const uint8_t parsed = pushTakenIn();
    open.join();
    // Gone before the hold ends: only the two readers hand bytes on.
    opener.closeService(0);
    counted = count(parsed) == 0;
    const uint8_t behind = pushTakenIn();
    held.release();
    EXPECT_TRUE(test::eventually([&] { return count(behind) == 2; })) << hexText(allBytes(data));
  }
  EXPECT_TRUE(counted);
  expectTwiceInOrder(allBytes(data), sent);
  first.closeService(0);
  second.closeService(0);
}

// A label printer and a scanner on one direct link: the first job's line
// (a text not heard yet) comes after the job's wait and the settle bound
// (the label still printing). It is no scanner data, and the scanner's own
// lines before and after it reach both applications whole and in order.
TEST_F(LabelLinkReaders, AFirstJobsLineAfterItsWaitIsNoPeripheralsData) {
  HoldingScanner scanner;
  openLabelBehind(scanner);
  ASSERT_FALSE(HasFatalFailure());
  test::DataEvents data;
  device_->push("CARD1\r");
  ASSERT_TRUE(test::eventually([&] { return allBytes(data).size() >= 12; }, std::chrono::seconds(30)));
  device_->answerAfter(Request::firmware, 1, std::nullopt, test::ScriptedPrinter::kUntilReleased);
  ASSERT_EQ(label_->setTransaction(1), TARN_SUCCESS);
  {
    const test::ClockSpeed fast(*speed_, 20);
    ASSERT_EQ(label_->setTransaction(0), TARN_SUCCESS);
    // Past the job's wait and the settle bound (another entry stays expected
    // in the scanner, so its count does not tell).
    platform::sleepSeconds(2 * Conversation::kSettleBound);
  }
  device_->release();
  device_->push("CARD2\r");
  ASSERT_TRUE(test::eventually(
      [&] {
        const auto bytes = allBytes(data);
        const std::string all(bytes.begin(), bytes.end());
        const size_t first = all.find("CARD2\r");
        return first != std::string::npos && all.find("CARD2\r", first + 1) != std::string::npos;
      },
      std::chrono::seconds(30)));
  const auto bytes = allBytes(data);
  const std::string all(bytes.begin(), bytes.end());
  EXPECT_EQ(all.find("FW1.23"), std::string::npos) << hexText(bytes);
  // Each application has both lines, whole, the first before the second.
  for (const char* line : {"CARD1\r", "CARD2\r"}) {
    const size_t first = all.find(line);
    EXPECT_NE(first, std::string::npos) << line;
    EXPECT_NE(all.find(line, first + 1), std::string::npos) << line;
  }
  EXPECT_LT(all.rfind("CARD1\r"), all.find("CARD2\r")) << hexText(bytes);
  scanner.closeService(0);
}

}  // namespace
}  // namespace tarn
