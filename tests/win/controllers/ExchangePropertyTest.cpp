// Random mixes of label queries, label and receipt jobs, transactions and
// configuration requests from the label printer, devices and configuration
// libraries on one hub link, through a relay that cuts what the hub sends at
// random places (inside frames and across them) with random pauses, while
// the hub now and then answers nothing and the link now and then fails:
// every answered request has its own answer, no answer reaches a data
// callback (the end of a transaction's aside), the printers' own data does,
// whole, in order and once, every job answered 0 reached its printer whole
// and once, and every call returned within its time-out. A few fixed seeds
// by default; TARN_EXCHANGE_SEEDS=N runs N seeds from TARN_EXCHANGE_BASE
// (random when not given, and printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ControllerLibrary.h"
#include "CuttingRelay.h"
#include "SeedRange.h"
#include "tarn/emulator/Emulator.h"

namespace exchange_property {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kLabelId = 1;
constexpr uint8_t kReceiptId = 10;
const std::u16string kModel = u"KAVELOR_LE202\r\n";
const std::u16string kFirmware = u"V1.00\r\n";
const std::string kSerial = "123456789012345";
// U+201A: the emulated receipt printer's answer to the end of a transaction.
const std::u16string kJobEndAnswer = u"\u201A";

// Each call's own time-out: the label and configuration queries' 1500 ms, a
// write's 5 s without room, the end of a transaction's 6 s behind its write.
constexpr auto kQueryTimeout = 1500ms;
constexpr auto kWriteTimeout = 5000ms;
constexpr auto kTransactionTimeout = kWriteTimeout + 6000ms;
// Twice the time-out and 5 s more: a call that hangs is caught, a loaded
// machine is not.
constexpr std::chrono::milliseconds limitOf(std::chrono::milliseconds timeout) { return 2 * timeout + 5000ms; }

SeedRange seedRange() { return seedRangeFromEnvironment("TARN_EXCHANGE_SEEDS", "TARN_EXCHANGE_BASE", 2); }

// What one library's data callback heard.
template <int N>
struct ExchangeHeard {
  static void onData(const char16_t* text) {
    {
      std::lock_guard lock(mutex);
      texts.emplace_back(text);
    }
    changed.notify_all();
  }
  static bool waitFor(const std::u16string& text) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return std::find(texts.begin(), texts.end(), text) != texts.end(); });
  }
  static std::vector<std::u16string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(texts, {});
  }
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline std::vector<std::u16string> texts;
};
using LabelHeard = ExchangeHeard<1>;
using ReceiptHeard = ExchangeHeard<2>;

// The link losses the devices library reported (status 16).
struct LossesHeard {
  static void onStatus(int32_t status) {
    if (status != 16) return;
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  static bool waitPast(int before) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return count > before; });
  }
  static int seen() {
    std::lock_guard lock(mutex);
    return count;
  }
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline int count = 0;
};

std::string shown(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[12];
      std::snprintf(hex, sizeof hex, "<%X>", unsigned(c));
      out += hex;
    }
  }
  return out;
}

std::u16string textOf(const char16_t* text) { return text != nullptr ? std::u16string(text) : u"(null)"; }

// "0,1,<labels printed>" CR LF.
bool isStatistics(const std::u16string& text) {
  if (text.size() < 7 || text.compare(0, 4, u"0,1,") != 0 || text.compare(text.size() - 2, 2, u"\r\n") != 0)
    return false;
  return std::all_of(text.begin() + 4, text.end() - 2, [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The three libraries, loaded once for the process.
struct Libraries {
  Libraries()
      : label("TarnControllerLabelPrinter", TARN_LABEL_CONTROLLER_DIR),
        devices("TarnControllerDevices"),
        config("TarnControllerConfig") {
    label.load(getModelName, "getModelName");
    label.load(getFirmwareVersion, "getFirmwareVersion");
    label.load(getStatisticsData, "getStatisticsData");
    label.load(checkPrinterStatus, "checkPrinterStatus");
    label.load(printRawData, "printRawData");
    config.load(getYhiveSerialNumber, "getYhiveSerialNumber");
  }
  static Libraries& get() {
    static Libraries libraries;
    return libraries;
  }
  ControllerLibrary label;
  ControllerLibrary devices;
  ControllerLibrary config;
  const char16_t* (*getModelName)(int32_t) = nullptr;
  const char16_t* (*getFirmwareVersion)(int32_t) = nullptr;
  const char16_t* (*getStatisticsData)(int32_t, int32_t) = nullptr;
  int32_t (*checkPrinterStatus)(int32_t) = nullptr;
  int32_t (*printRawData)(int32_t, const uint8_t*, int32_t) = nullptr;
  const char16_t* (*getYhiveSerialNumber)(int32_t) = nullptr;
};

enum class LabelOp { model, firmware, status, statistics, job, silentModel };
enum class ReceiptOp { job, transaction, serial, silentSerial, linkDrop };

// One seed's run: the hub, the relay, the open controllers and what was
// asked of them.
class PropertyRun {
 public:
  explicit PropertyRun(uint32_t seed) : seed_(seed), random_(seed) {
    tarn::emu::Options options;
    options.labelPrinter = true;
    options.receiptPrinter = true;
    options.attached = {kLabelId, kReceiptId};
    hub_ = std::make_unique<tarn::emu::Emulator>(options);
    hub_->start();
    hub_->setHubSerial(kSerial);
    relay_ = std::make_unique<CuttingRelay>(hub_->port(), seed);
    LabelHeard::take();
    ReceiptHeard::take();
  }

  ~PropertyRun() { closeAll(); }

  void go() {
    openAll();
    const int rounds = std::uniform_int_distribution<int>(2, 3)(random_);
    for (int round = 0; round < rounds && !::testing::Test::HasFatalFailure(); ++round) {
      const uint32_t labelSeed = uint32_t(random_());
      const uint32_t receiptSeed = uint32_t(random_());
      std::thread labelThread([&] { labelOps(labelSeed); });
      receiptOps(receiptSeed);
      labelThread.join();
      if (dropped_.exchange(false)) {
        closeAll();
        openAll();
      }
      settle();
    }
    check();
  }

 private:
  auto& libs() { return Libraries::get(); }

  void openAll() {
    auto& l = libs();
    const std::u16string address = relay_->address16();
    labelKey_ = l.label.selectInterface(kWiredNetwork, address.c_str());
    ASSERT_EQ(l.label.openService(labelKey_), 0) << describe();
    ASSERT_EQ(l.label.setDataEvent(labelKey_, &LabelHeard::onData), 0);
    devicesKey_ = l.devices.selectInterface(kWiredNetwork, address.c_str());
    ASSERT_EQ(l.devices.openServiceById(devicesKey_, kReceiptId, 3000), 0) << describe();
    ASSERT_EQ(l.devices.setDataEvent(devicesKey_, &ReceiptHeard::onData), 0);
    ASSERT_EQ(l.devices.setStatusUpdateEvent(devicesKey_, &LossesHeard::onStatus), 0);
    configKey_ = l.config.selectInterface(kWiredNetwork, address.c_str());
    ASSERT_EQ(l.config.openService(configKey_), 0) << describe();
  }

  void closeAll() {
    auto& l = libs();
    if (labelKey_ > 0) l.label.closeService(labelKey_, 0);
    if (devicesKey_ > 0) l.devices.closeService(devicesKey_, 0);
    if (configKey_ > 0) l.config.closeService(configKey_, 0);
    labelKey_ = devicesKey_ = configKey_ = 0;
  }

  std::string describe() {
    std::lock_guard lock(mutex_);
    return "seed " + std::to_string(seed_) + " (TARN_EXCHANGE_SEEDS=1 TARN_EXCHANGE_BASE=" + std::to_string(seed_) +
           " runs it alone):" + steps_;
  }
  void step(const std::string& what) {
    std::lock_guard lock(mutex_);
    steps_ += ' ' + what;
  }

  // Runs `call`, and checks it returned within `timeout`'s limit.
  template <typename Call>
  auto timed(const std::string& what, std::chrono::milliseconds timeout, Call call) {
    step(what);
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, limitOf(timeout)) << what << " took "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms; "
                                      << describe();
    return result;
  }

  // The hub answers nothing while any silent step runs.
  void silence(bool on) {
    std::lock_guard lock(silenceMutex_);
    silent_ += on ? 1 : -1;
    hub_->setSilent(silent_ > 0);
  }

  // A job answered 0 must reach its printer whole and once; one that
  // overlapped a link failure may be lost, never doubled.
  struct Job {
    std::string text;
    bool answered;
  };

  void labelOps(uint32_t seed) {
    std::mt19937 random(seed);
    const int count = std::uniform_int_distribution<int>(5, 9)(random);
    std::discrete_distribution<int> pick({20, 20, 20, 15, 20, 5});
    auto& l = libs();
    for (int i = 0; i < count; ++i) {
      switch (LabelOp(pick(random))) {
        case LabelOp::model:
          expectAnswer("model", textOf(timed("model", kQueryTimeout, [&] { return l.getModelName(labelKey_); })),
                       kModel);
          break;
        case LabelOp::firmware:
          expectAnswer("firmware",
                       textOf(timed("firmware", kQueryTimeout, [&] { return l.getFirmwareVersion(labelKey_); })),
                       kFirmware);
          break;
        case LabelOp::status: {
          const int32_t status = timed("status", kQueryTimeout, [&] { return l.checkPrinterStatus(labelKey_); });
          EXPECT_TRUE(status == 0 || status == TARN_RESULT_FAILURE || status == TARN_RESULT_TIMEOUT)
              << "status " << status << "; " << describe();
          break;
        }
        case LabelOp::statistics: {
          const auto text =
              textOf(timed("statistics", kQueryTimeout, [&] { return l.getStatisticsData(labelKey_, 1); }));
          EXPECT_TRUE(text == u"(null)" || isStatistics(text)) << "statistics " << shown(text) << "; " << describe();
          break;
        }
        case LabelOp::job: {
          const std::string line = "LJOB" + std::to_string(labelJobs_.size());
          const std::string sent = line + "\r\n";
          const int epoch = drops_.load();
          const int32_t rc = timed(line, kWriteTimeout, [&] {
            return l.printRawData(labelKey_, reinterpret_cast<const uint8_t*>(sent.data()), int32_t(sent.size()));
          });
          labelJobs_.push_back({line, rc == 0 && epoch % 2 == 0 && epoch == drops_.load()});
          break;
        }
        case LabelOp::silentModel:
          silence(true);
          expectAnswer("silent-model",
                       textOf(timed("silent-model", kQueryTimeout, [&] { return l.getModelName(labelKey_); })), kModel);
          silence(false);
          break;
      }
    }
  }

  void receiptOps(uint32_t seed) {
    std::mt19937 random(seed);
    const int count = std::uniform_int_distribution<int>(5, 9)(random);
    std::discrete_distribution<int> pick({30, 20, 25, 10, 4});
    auto& l = libs();
    for (int i = 0; i < count; ++i) {
      const ReceiptOp op = ReceiptOp(pick(random));
      switch (op) {
        case ReceiptOp::job: {
          const std::string text = "RJOB" + std::to_string(receiptJobs_.size());
          const std::string sent = text + "\n";
          const int epoch = drops_.load();
          const int32_t rc = timed(text, kWriteTimeout, [&] {
            return l.devices.directIO(devicesKey_, reinterpret_cast<const uint8_t*>(sent.data()), int32_t(sent.size()));
          });
          receiptJobs_.push_back({text, rc == 0 && epoch % 2 == 0 && epoch == drops_.load()});
          break;
        }
        case ReceiptOp::transaction: {
          const std::string text = "RJOB" + std::to_string(receiptJobs_.size());
          const std::string sent = text + "\n";
          const int epoch = drops_.load();
          const int32_t rc = timed("transaction-" + text, kTransactionTimeout, [&] {
            if (l.devices.setTransaction(devicesKey_, 1) != 0) return -1;
            if (l.devices.directIO(devicesKey_, reinterpret_cast<const uint8_t*>(sent.data()), int32_t(sent.size())) !=
                0)
              return -1;
            return l.devices.setTransaction(devicesKey_, 0);
          });
          receiptJobs_.push_back({text, rc == 0 && epoch % 2 == 0 && epoch == drops_.load()});
          ++transactions_;
          break;
        }
        case ReceiptOp::serial:
        case ReceiptOp::silentSerial: {
          const bool silent = op == ReceiptOp::silentSerial;
          if (silent) silence(true);
          const auto text = textOf(timed(silent ? "silent-serial" : "serial", kQueryTimeout,
                                         [&] { return l.getYhiveSerialNumber(configKey_); }));
          if (silent) silence(false);
          EXPECT_TRUE(text == u"(null)" || text.empty() || text == std::u16string(kSerial.begin(), kSerial.end()))
              << "serial " << shown(text) << "; " << describe();
          break;
        }
        case ReceiptOp::linkDrop: {
          // The link comes back at the end of the round.
          if (dropped_) break;
          step("link-drop");
          // Until the kit has seen the link go, a write can still go into
          // the closed connection and count as sent.
          const int losses = LossesHeard::seen();
          ++drops_;
          relay_->drop();
          dropped_ = true;
          EXPECT_TRUE(LossesHeard::waitPast(losses)) << "the link's loss was not reported; " << describe();
          ++drops_;
          break;
        }
      }
    }
  }

  void expectAnswer(const char* what, const std::u16string& got, const std::u16string& expected) {
    EXPECT_TRUE(got == u"(null)" || got == expected) << what << " " << shown(got) << "; " << describe();
  }

  // The printers' own data, sent when nothing is owed on their ids: a label
  // query answered settles the label printer's.
  void settle() {
    auto& l = libs();
    bool answered = false;
    for (int i = 0; i < 5 && !answered; ++i) answered = textOf(l.getModelName(labelKey_)) == kModel;
    ASSERT_TRUE(answered) << describe();
    const std::string labelOwn = "LOWN" + std::to_string(labelOwn_.size());
    const std::string receiptOwn = "ROWN" + std::to_string(receiptOwn_.size());
    step("own-data");
    Bytes labelBytes(labelOwn.begin(), labelOwn.end());
    labelBytes.push_back(0);
    Bytes receiptBytes(receiptOwn.begin(), receiptOwn.end());
    receiptBytes.push_back(0);
    hub_->pushData(kLabelId, labelBytes);
    hub_->pushData(kReceiptId, receiptBytes);
    labelOwn_.emplace_back(labelOwn.begin(), labelOwn.end());
    receiptOwn_.emplace_back(receiptOwn.begin(), receiptOwn.end());
    EXPECT_TRUE(LabelHeard::waitFor(labelOwn_.back())) << describe();
    EXPECT_TRUE(ReceiptHeard::waitFor(receiptOwn_.back())) << describe();
  }

  void check() {
    // The label printer's data callback heard its own data and nothing else.
    const auto label = LabelHeard::take();
    std::string labelShown;
    for (const auto& t : label) labelShown += " [" + shown(t) + "]";
    EXPECT_EQ(label, labelOwn_) << "label data callback:" << labelShown << "; " << describe();
    // The receipt printer's: its own data, and an end-of-transaction answer
    // for some transactions.
    std::vector<std::u16string> receipt;
    int jobEnds = 0;
    std::string receiptShown;
    for (const auto& t : ReceiptHeard::take()) {
      receiptShown += " [" + shown(t) + "]";
      if (t == kJobEndAnswer) {
        ++jobEnds;
      } else {
        receipt.push_back(t);
      }
    }
    EXPECT_EQ(receipt, receiptOwn_) << "receipt data callback:" << receiptShown << "; " << describe();
    EXPECT_LE(jobEnds, transactions_) << describe();

    // The settling query came back after every job: the hub has read them all.
    const auto lines = hub_->labelLines();
    for (const auto& job : labelJobs_) {
      const auto n = std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.text == job.text; });
      EXPECT_LE(n, 1) << job.text << " printed twice; " << describe();
      if (job.answered) {
        EXPECT_EQ(n, 1) << job.text << " answered 0, not printed whole; " << describe();
      }
    }
    const auto commands = hub_->receiptCommands(kReceiptId);
    for (const auto& job : receiptJobs_) {
      const Bytes text(job.text.begin(), job.text.end());
      const auto n = std::count_if(commands.begin(), commands.end(),
                                   [&](const auto& c) { return c.name == "text" && c.bytes == text; });
      EXPECT_LE(n, 1) << job.text << " printed twice; " << describe();
      if (job.answered) {
        EXPECT_EQ(n, 1) << job.text << " answered 0, not printed whole; " << describe();
      }
    }
  }

  const uint32_t seed_;
  std::mt19937 random_;
  std::unique_ptr<tarn::emu::Emulator> hub_;
  std::unique_ptr<CuttingRelay> relay_;
  int32_t labelKey_ = 0;
  int32_t devicesKey_ = 0;
  int32_t configKey_ = 0;
  std::mutex mutex_;
  std::string steps_;
  std::mutex silenceMutex_;
  int silent_ = 0;
  // Odd from a link failure until the kit reported it: a job that began
  // then, or saw the count change, may be lost.
  std::atomic<int> drops_{0};
  std::atomic<bool> dropped_{false};
  std::vector<Job> labelJobs_;
  std::vector<Job> receiptJobs_;
  int transactions_ = 0;
  std::vector<std::u16string> labelOwn_;
  std::vector<std::u16string> receiptOwn_;
};

TEST(ExchangeProperty, EveryAnswerIsItsRequestsAndNoneReachesTheDataCallback) {
  const SeedRange range = seedRange();
  std::printf("exchange property: seeds %u to %u\n", range.base, range.base + uint32_t(range.count) - 1);
  for (int i = 0; i < range.count && !HasFailure(); ++i) {
    const uint32_t seed = range.base + uint32_t(i);
    SCOPED_TRACE("seed " + std::to_string(seed));
    PropertyRun(seed).go();
  }
}

}  // namespace
}  // namespace exchange_property
