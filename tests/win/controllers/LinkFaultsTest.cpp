// Controller libraries on hub links that fail or multiply: two hubs in one
// library, a hub that restarts, a peer that never answers, a link that is down.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AttachedHub.h"
#include "ControllerLibrary.h"
#include "tarn/core/TarnControllerTypes.h"
#include "tarn/emulator/Emulator.h"

namespace {

using tarn::emu::Bytes;
using tarn::emu::Emulator;
using namespace std::chrono_literals;

// The callbacks of one controller: what its data and status callbacks heard.
template <int N>
struct Heard {
  static void onData(const char16_t* text) { add(text, -1); }
  static void onStatus(int32_t status) { add(nullptr, status); }
  static void add(const char16_t* text, int32_t status) {
    {
      std::lock_guard lock(mutex);
      if (text != nullptr) texts.emplace_back(text);
      if (status >= 0) statuses.push_back(status);
    }
    changed.notify_all();
  }
  template <typename Pred>
  static bool waitFor(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return pred(); });
  }
  static bool waitForText(const std::u16string& text) {
    return waitFor([&] { return std::find(texts.begin(), texts.end(), text) != texts.end(); });
  }
  static bool waitForLastStatus(int32_t status) {
    return waitFor([&] { return !statuses.empty() && statuses.back() == status; });
  }
  static std::vector<std::u16string> heardTexts() {
    std::lock_guard lock(mutex);
    return texts;
  }
  static void clear() {
    std::lock_guard lock(mutex);
    texts.clear();
    statuses.clear();
  }
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline std::vector<std::u16string> texts;
  static inline std::vector<int32_t> statuses;
};
using HeardA = Heard<1>;
using HeardB = Heard<2>;

bool sawReadMode(const Emulator& hub, uint8_t id, uint8_t mode) {
  for (const auto& c : hub.hubCommands())
    if (c.opcode == 0x72 && c.args == Bytes{id, mode}) return true;
  return false;
}

class TwoHubs : public ::testing::Test {
 protected:
  void SetUp() override {
    HeardA::clear();
    HeardB::clear();
  }
};

// Each hub's presence reports and data reach only the controller on its link.
TEST_F(TwoHubs, PresenceAndDataAreEachLinksOwn) {
  auto hubA = startAttachedHub({40});
  auto hubB = startAttachedHub({40});
  ControllerLibrary lib("TarnControllerScanner");
  const int32_t keyA = lib.selectInterface(kWiredNetwork, hubA->address16().c_str());
  const int32_t keyB = lib.selectInterface(kWiredNetwork, hubB->address16().c_str());
  ASSERT_EQ(lib.setStatusUpdateEvent(keyA, &HeardA::onStatus), 0);
  ASSERT_EQ(lib.setStatusUpdateEvent(keyB, &HeardB::onStatus), 0);
  ASSERT_EQ(lib.openService(keyA), 0);
  ASSERT_EQ(lib.openService(keyB), 0);
  ASSERT_EQ(lib.setDataEvent(keyA, &HeardA::onData), 0);
  ASSERT_EQ(lib.setDataEvent(keyB, &HeardB::onData), 0);

  hubB->detach(40);
  EXPECT_TRUE(HeardB::waitForLastStatus(16));
  EXPECT_TRUE(lib.isOpen(keyA)) << "hub B's report changed the state of hub A's device";
  EXPECT_FALSE(lib.isOpen(keyB));
  hubB->attach(40);
  EXPECT_TRUE(HeardB::waitForLastStatus(0));

  for (int i = 0; i < 5; ++i) hubB->pushData(40, {'B', uint8_t('0' + i), 0});
  EXPECT_TRUE(HeardB::waitForText(u"B4"));
  hubA->pushData(40, {'A', 0});
  EXPECT_TRUE(HeardA::waitForText(u"A"));
  EXPECT_EQ(HeardA::heardTexts(), std::vector<std::u16string>{u"A"});
  {
    std::lock_guard lock(HeardA::mutex);
    EXPECT_EQ(std::count(HeardA::statuses.begin(), HeardA::statuses.end(), 16), 0)
        << "hub A's controller heard hub B's reports";
  }
  EXPECT_EQ(lib.closeService(keyA, 0), 0);
  EXPECT_EQ(lib.closeService(keyB, 0), 0);
}

// A hub without a device of the block: the device the other hub reports is no
// answer for this one.
TEST_F(TwoHubs, AnOpenFindsOnlyItsOwnHubsDevices) {
  auto hubA = startAttachedHub({10});
  auto hubB = startAttachedHub({40});
  ControllerLibrary lib("TarnControllerDevices");
  const int32_t keyA = lib.selectInterface(kWiredNetwork, hubA->address16().c_str());
  const int32_t keyB = lib.selectInterface(kWiredNetwork, hubB->address16().c_str());
  ASSERT_EQ(lib.openServiceById(keyA, 10, 2000), 0);
  EXPECT_EQ(lib.openServiceById(keyB, 10, 300), TARN_RESULT_NO_DEVICE);
  EXPECT_EQ(lib.getDeviceId(keyA), 10);
  EXPECT_TRUE(lib.isOpen(keyA));
  EXPECT_EQ(lib.closeService(keyA, 0), 0);
}

// The hub restarts; one library reopens and brings the link back. The hub
// must hear again the read mode of the library that stayed open.
TEST(HubRestart, ReadModesOfControllersThatStayedOpenGoOutOnTheNewLink) {
  HeardA::clear();
  auto hub = startAttachedHub({10, 40});
  ControllerLibrary scanner("TarnControllerScanner");
  ControllerLibrary devices("TarnControllerDevices");
  const int32_t scannerKey = scanner.selectInterface(kWiredNetwork, hub->address16().c_str());
  const int32_t printerKey = devices.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(scanner.setStatusUpdateEvent(scannerKey, &HeardA::onStatus), 0);
  ASSERT_EQ(scanner.openService(scannerKey), 0);
  ASSERT_EQ(scanner.setReadMode(scannerKey, 2), 0);
  ASSERT_EQ(devices.openServiceById(printerKey, 10, 2000), 0);

  hub->disconnect();
  ASSERT_TRUE(HeardA::waitForLastStatus(16));
  hub->clearRecords();
  EXPECT_EQ(devices.closeService(printerKey, 0), 0);
  const int32_t again = devices.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(devices.openServiceById(again, 10, 2000), 0);
  EXPECT_TRUE(HeardA::waitForLastStatus(0));
  EXPECT_TRUE(hub->waitFor([&] { return sawReadMode(*hub, 40, 2); }, 5000ms));
  EXPECT_TRUE(scanner.isOpen(scannerKey));
  EXPECT_EQ(devices.closeService(again, 0), 0);
  EXPECT_EQ(scanner.closeService(scannerKey, 0), 0);
}

// The configuration library opens on the receipt printer's id by default.
// The devices library on that id must still hear its own data, and its loss
// of the link, while the configuration library is open and after it closes.
TEST(SharedId, DevicesLibraryKeepsItsReceiversBesideTheConfigLibrary) {
  HeardA::clear();
  auto hub = startAttachedHub({10});
  ControllerLibrary devices("TarnControllerDevices");
  ControllerLibrary config("TarnControllerConfig");
  const int32_t printerKey = devices.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(devices.openServiceById(printerKey, 10, 2000), 0);
  ASSERT_EQ(devices.setStatusUpdateEvent(printerKey, &HeardA::onStatus), 0);
  ASSERT_EQ(devices.setDataEvent(printerKey, &HeardA::onData), 0);

  int32_t configKey = config.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(config.openService(configKey), 0);
  ASSERT_EQ(config.closeService(configKey, 0), 0);
  hub->pushData(10, Bytes{'o', 'n', 'e', 0x00});
  EXPECT_TRUE(HeardA::waitForText(u"one")) << "the configuration library's close took the data receiver";

  configKey = config.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(config.openService(configKey), 0);
  hub->pushData(10, Bytes{'t', 'w', 'o', 0x00});
  EXPECT_TRUE(HeardA::waitForText(u"two")) << "the configuration library's open took the data receiver";
  hub->disconnect();
  EXPECT_TRUE(HeardA::waitForLastStatus(16));
  EXPECT_FALSE(devices.isOpen(printerKey));
  config.closeService(configKey, 0);
  devices.closeService(printerKey, 0);
}

// Two libraries on one id: the label library's query answers, in time and
// late (owed after the query gave up), reach neither library's data
// callback; the printer's own bytes reach both.
TEST(SharedId, OneLibrarysAnswersReachNoLibrarysDataCallback) {
  HeardA::clear();
  HeardB::clear();
  tarn::emu::Options options;
  options.labelPrinter = true;
  options.attached = {1};
  Emulator hub(options);
  hub.start();
  ControllerLibrary label("TarnControllerLabelPrinter", TARN_LABEL_CONTROLLER_DIR);
  const char16_t* (*getModelName)(int32_t) = nullptr;
  label.load(getModelName, "getModelName");
  ControllerLibrary devices("TarnControllerDevices");
  const int32_t labelKey = label.selectInterface(kWiredNetwork, hub.address16().c_str());
  ASSERT_EQ(label.openService(labelKey), 0);
  ASSERT_EQ(label.setDataEvent(labelKey, &HeardA::onData), 0);
  const int32_t devicesKey = devices.selectInterface(kWiredNetwork, hub.address16().c_str());
  ASSERT_EQ(devices.openServiceById(devicesKey, 1, 2000), 0);
  ASSERT_EQ(devices.setDataEvent(devicesKey, &HeardB::onData), 0);
  auto model = [&] {
    const char16_t* text = getModelName(labelKey);
    return text != nullptr ? std::u16string(text) : std::u16string(u"(null)");
  };

  EXPECT_EQ(model(), u"KAVELOR_LE202\r\n");
  // The printer falls quiet after the first half: the query answers that
  // once the quiet gap (300 ms) passed, and the rest, coming shortly after,
  // is owed (for 500 ms).
  hub.setLabelReplyCut(380ms);
  EXPECT_NE(model(), u"(null)");
  hub.setLabelReplyCut(0ms);
  EXPECT_EQ(model(), u"KAVELOR_LE202\r\n");
  hub.pushData(1, Bytes{'o', 'w', 'n', 0x00});
  EXPECT_TRUE(HeardA::waitForText(u"own"));
  EXPECT_TRUE(HeardB::waitForText(u"own"));
  auto answerIn = [](const std::u16string& text) {
    return text.find(u"KAV") != std::u16string::npos || text.find(u"202") != std::u16string::npos;
  };
  for (const auto& text : HeardA::heardTexts()) EXPECT_FALSE(answerIn(text));
  for (const auto& text : HeardB::heardTexts())
    EXPECT_FALSE(answerIn(text)) << "the label library's answer reached the devices library";
  devices.closeService(devicesKey, 0);
  label.closeService(labelKey, 0);
}

// The label printer behind the hub (id 1), a scanner beside it (id 2), and
// the label library's query for the model name given up on (the printer is
// silent): its answer is owed for the next 500 ms.
class OwedModelAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    HeardA::clear();
    HeardB::clear();
    holding = false;
    holdMs = 800;
    tarn::emu::Options options;
    options.labelPrinter = true;
    options.attached = {1, 2};
    hub = std::make_unique<Emulator>(options);
    hub->start();
    label.load(getModelName, "getModelName");
    labelKey = label.selectInterface(kWiredNetwork, hub->address16().c_str());
    ASSERT_EQ(label.openService(labelKey), 0);
    ASSERT_EQ(label.setDataEvent(labelKey, &HeardA::onData), 0);
    devicesKey = devices.selectInterface(kWiredNetwork, hub->address16().c_str());
    ASSERT_EQ(devices.openServiceById(devicesKey, 2, 2000), 0);
    ASSERT_EQ(devices.setDataEvent(devicesKey, &onScannerData), 0);
    hub->setSilent(true);
    ASSERT_EQ(model(), u"(null)");
  }
  void TearDown() override {
    devices.closeService(devicesKey, 0);
    label.closeService(labelKey, 0);
  }

  std::u16string model() {
    const char16_t* text = getModelName(labelKey);
    return text != nullptr ? std::u16string(text) : std::u16string(u"(null)");
  }

  // The scanner's data callback; on "hold" it keeps the port's read thread
  // for longer than the owed answer's bound, so that the receivers of what
  // came in the same read run after it.
  static void onScannerData(const char16_t* text) {
    HeardB::onData(text);
    if (holding && std::u16string(text) == u"hold") std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  }
  static inline std::atomic<bool> holding{false};
  static inline std::atomic<int> holdMs{800};

  std::unique_ptr<Emulator> hub;
  ControllerLibrary label{"TarnControllerLabelPrinter", TARN_LABEL_CONTROLLER_DIR};
  ControllerLibrary devices{"TarnControllerDevices"};
  const char16_t* (*getModelName)(int32_t) = nullptr;
  int32_t labelKey = 0;
  int32_t devicesKey = 0;
};

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The owed answer comes within its bound, in the same read as scanner data
// whose callback holds the read thread past the bound: it is still the
// query's, not the label application's data, and the printer's own line
// behind it reaches the application.
TEST_F(OwedModelAnswer, ALateReceiverTakesTheAnswerThatCameWithinItsBound) {
  struct Case {
    const char* name;
    Bytes before;  // sent first, decided at once (the scanner's "first" ends it)
    Bytes held;    // one write: one read of the port's read thread
  };
  const Case cases[] = {
      {"nothing of it came before", {}, frame(2, text("hold") + Bytes{0}) + frame(1, text("KAVELOR_LE202\r\n"))},
      {"its first part came before", frame(1, text("KAVELOR_")) + frame(2, text("first") + Bytes{0}),
       frame(2, text("hold") + Bytes{0}) + frame(1, text("LE202\r\n"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) {
      HeardA::clear();
      HeardB::clear();
      ASSERT_EQ(model(), u"(null)");
    }
    holding = true;
    if (!c.before.empty()) {
      hub->pushRaw(c.before);
      ASSERT_TRUE(HeardB::waitForText(u"first"));
    }
    hub->pushRaw(c.held);
    ASSERT_TRUE(HeardB::waitForText(u"hold"));
    hub->pushData(1, text("CARD123\r\n"));
    ASSERT_TRUE(HeardA::waitForText(u"CARD123\r\n"));
    holding = false;
    EXPECT_EQ(HeardA::heardTexts(), std::vector<std::u16string>{u"CARD123\r\n"})
        << "the answer reached the application";
  }
  hub->setSilent(false);
  EXPECT_EQ(model(), u"KAVELOR_LE202\r\n");
}

// The next request, past the bound, reads the answer the read thread took in
// within it while that answer's receiver is still held: it judges the bytes
// by when they came, so the answer stays owed and never reaches the
// application once the receiver runs.
TEST_F(OwedModelAnswer, ARequestPastTheBoundTakesTheAnswerItsHeldReceiverHasNotJudged) {
  holdMs = 2000;
  holding = true;
  hub->pushRaw(frame(2, text("hold") + Bytes{0}) + frame(1, text("KAVELOR_LE202\r\n")));
  ASSERT_TRUE(HeardB::waitForText(u"hold"));
  std::this_thread::sleep_for(700ms);
  hub->setSilent(false);
  EXPECT_EQ(model(), u"KAVELOR_LE202\r\n");
  hub->pushData(1, text("CARD123\r\n"));
  ASSERT_TRUE(HeardA::waitForText(u"CARD123\r\n"));
  EXPECT_EQ(HeardA::heardTexts(), std::vector<std::u16string>{u"CARD123\r\n"}) << "the answer reached the application";
}

// Nothing came within the bound on a link that stayed idle: a line the
// printer sends 700 ms past it is the application's data, not the answer.
TEST_F(OwedModelAnswer, ALineLongPastTheBoundOnAnIdleLinkIsData) {
  // The device's own timing; a busy machine only makes the gap longer.
  std::this_thread::sleep_for(1200ms);
  hub->pushData(1, text("CARD123\r\n"));
  EXPECT_TRUE(HeardA::waitForText(u"CARD123\r\n"));
  hub->setSilent(false);
  EXPECT_EQ(model(), u"KAVELOR_LE202\r\n");
}

// A printer behind the hub stops reading in the middle of a large job (paper
// out): its job answers 1000 after the send time-out, the scanner on the same
// link stays open and hears its data, and once the printer reads again the
// cut frame is finished before the next job, which arrives whole. Real time
// is the point: the job ends with the port's send time-out.
TEST(StalledPrinter, TheHubsLinkStaysForTheOtherDevices) {
  HeardA::clear();
  auto hub = startAttachedHub({10, 40});
  ControllerLibrary scanner("TarnControllerScanner");
  ControllerLibrary devices("TarnControllerDevices");
  const int32_t scannerKey = scanner.selectInterface(kWiredNetwork, hub->address16().c_str());
  const int32_t printerKey = devices.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(scanner.openService(scannerKey), 0);
  ASSERT_EQ(scanner.setStatusUpdateEvent(scannerKey, &HeardA::onStatus), 0);
  ASSERT_EQ(scanner.setDataEvent(scannerKey, &HeardA::onData), 0);
  ASSERT_EQ(devices.openServiceById(printerKey, 10, 2000), 0);

  hub->setReading(false);
  const Bytes big(32u << 20, 0x55);
  EXPECT_EQ(devices.directIO(printerKey, big.data(), int32_t(big.size())), TARN_RESULT_FAILURE);
  hub->setReading(true);
  EXPECT_TRUE(scanner.isOpen(scannerKey));
  EXPECT_TRUE(devices.isOpen(printerKey));

  const Bytes job = {0x1B, 0x40, 'o', 'k', 0x0A};
  hub->clearRecords();
  ASSERT_EQ(devices.directIO(printerKey, job.data(), int32_t(job.size())), 0);
  EXPECT_TRUE(hub->waitFor([&] {
    const auto got = hub->payloads(10);
    return !got.empty() && got.back().data == job;
  })) << "the next job did not arrive whole after the cut frame";
  hub->pushData(40, Bytes{'s', 'c', 'a', 'n'});
  EXPECT_TRUE(HeardA::waitForText(u"scan"));
  std::vector<int32_t> statuses;
  {
    std::lock_guard lock(HeardA::mutex);
    statuses = HeardA::statuses;
  }
  EXPECT_TRUE(std::find(statuses.begin(), statuses.end(), 16) == statuses.end()) << "the scanner lost its link";
  EXPECT_EQ(hub->connections(), 1u);
  EXPECT_EQ(devices.closeService(printerKey, 0), 0);
  EXPECT_EQ(scanner.closeService(scannerKey, 0), 0);
}

// In bypass mode the printer stalls inside a raster command: the cut job
// answers 1000, and its rest goes out before the next job, so the next job
// is not eaten as raster data.
TEST(StalledPrinter, BypassSendsTheRestOfTheCutJobBeforeTheNext) {
  tarn::emu::Options options;
  options.hubMode = false;
  Emulator printer(options);
  printer.start();
  ControllerLibrary devices("TarnControllerDevices");
  const int32_t key = devices.selectInterface(kWiredNetwork, printer.address16().c_str());
  ASSERT_EQ(devices.selectCommandMode(key, 1), 0);
  ASSERT_EQ(devices.openService(key), 0);

  printer.setReading(false);
  Bytes raster = {0x1D, 0x76, 0x30, 0x00};
  raster.resize(32u << 20, 0xA5);
  EXPECT_EQ(devices.directIO(key, raster.data(), int32_t(raster.size())), TARN_RESULT_FAILURE);
  printer.setReading(true);

  const Bytes job = {0x1B, 0x40, 'o', 'k', 0x0A, 0x1D, 0x56, 0x00};
  ASSERT_EQ(devices.directIO(key, job.data(), int32_t(job.size())), 0);
  Bytes expected = raster;
  expected.insert(expected.end(), job.begin(), job.end());
  EXPECT_TRUE(printer.waitFor([&] { return printer.receivedCount() >= expected.size(); }));
  EXPECT_TRUE(printer.receivedBytes() == expected) << "the device did not get the cut job whole, then the next";
  EXPECT_EQ(devices.closeService(key, 0), 0);
}

// A peer that takes the open's bytes and never answers: the hub queries of
// the open end with the open's own time-out, not after 25 minutes.
TEST(SilentPeer, OpenInHubModeEndsWithinItsTimeOut) {
  auto hub = startAttachedHub({10});
  hub->setSilent(true);
  ControllerLibrary lib("TarnControllerDevices");
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  auto open = std::async(std::launch::async, [&] { return lib.openServiceById(key, 10, 2000); });
  // Ten times the open's time-out; a close from here is the only other way out.
  if (open.wait_for(20s) != std::future_status::ready) {
    lib.closeService(key, 0);
    open.wait();
    FAIL() << "the open did not end within its time-out";
  }
  EXPECT_EQ(open.get(), TARN_RESULT_PORT_FAILED);
}

// With the link down, the configuration requests fail at once and the
// presence list is not the lost link's last report.
TEST(LinkDown, ConfigurationRequestsFailAtOnce) {
  CallbackLog::instance().clear();
  auto hub = startAttachedHub({10, 40});
  ControllerLibrary config("TarnControllerConfig");
  using TextFn = const char16_t* (*)(int32_t);
  TextFn searchDevices = nullptr;
  TextFn serialNumber = nullptr;
  config.load(searchDevices, "searchDevices");
  config.load(serialNumber, "getYhiveSerialNumber");
  const int32_t key = config.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(config.setStatusUpdateEvent(key, &CallbackLog::onStatus), 0);
  ASSERT_EQ(config.openService(key), 0);
  EXPECT_EQ(std::u16string(searchDevices(key)), u"10|40|");

  hub->disconnect();
  ASSERT_TRUE(CallbackLog::instance().waitForLastStatus(16));
  EXPECT_EQ(std::u16string(searchDevices(key)), u"");
  // Real time is the point: an unanswerable request waited out its 1.5 s.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(std::u16string(serialNumber(key)), u"");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_EQ(config.closeService(key, 0), 0);
}

}  // namespace
