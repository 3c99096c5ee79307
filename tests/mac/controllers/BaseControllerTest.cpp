// The base controller on the fake port: selection, the open road in hub and
// raw mode, the device id check, close, writes with page framing,
// transactions, read mode, files and the controller's own queue.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "ControllerTestSupport.h"
#include "KvlCommandYHV.h"
#include "TarnControllerConfig.h"
#include "TarnControllerDevices.h"
#include "TarnControllerLabelPrinterBind.h"
#include "TarnControllerPrinterBind.h"
#include "TarnControllerVDS.h"
#include "TarnPeripheralControllers.h"
#include "mac/comm/fakeport/FakePort.h"

namespace tarn {
namespace {

using test::hex;
using test::hexText;

// The base with the hub hooks a controller class would add, under a class name
// of the test's choice.
class HubController : public TarnControllerDevices {
 public:
  explicit HubController(DeviceIdRange range = {{20, 29}}, std::string name = "TarnControllerHID")
      : name_(std::move(name)), range_(range) {}
  ~HubController() override { stopObserving(); }
  std::string className() const override { return name_; }
  DeviceIdRange deviceIdRange() const override { return range_; }
  bool writePnPEnableCommand() override {
    auto port = devCommPort();
    if (!port || commandMode() == 1) return false;
    KvlCommandYHV hub;
    hub.addSetPnP(true);
    return port->writeDataInSync(hub.getBuffer(), 1.0) > 0;
  }
  bool writeReadModeCommand() override { return writeReadModeCommand(1); }
  bool writeReadModeCommand(int64_t mode) override {
    auto port = devCommPort();
    if (!port || commandMode() == 1 || deviceId() < 1 || deviceId() > 254) return false;
    KvlCommandYHV hub;
    hub.addSetDeviceInfoReadWithDeviceID(static_cast<uint8_t>(deviceId()), mode);
    return port->writeDataInSync(hub.getBuffer(), 2.0) > 0;
  }
  using TarnControllerDevices::runOnSerialQueue;
  using TarnControllerDevices::serialDispatchQueue;

 private:
  std::string name_;
  DeviceIdRange range_;
};

const std::vector<uint8_t> kPnpOn = hex("4B564C FF 0001 01");

class BaseController : public ::testing::Test {
 protected:
  void SetUp() override { address_ = test::uniqueAddress(); }
  // The hub answers every presence-on with `ids` (none: silence).
  void hubReports(std::optional<std::vector<uint8_t>> ids) { presence_ = std::move(ids); }
  std::shared_ptr<test::FakePort> port() {
    std::lock_guard lock(mutex_);
    return port_;
  }
  void select(HubController& c, int64_t mode = 0) {
    ASSERT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, address_), TARN_SUCCESS);
    ASSERT_EQ(c.selectCommandMode(mode), TARN_SUCCESS);
  }
  std::vector<uint8_t> frame(uint8_t id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out = {
        0x4B, 0x56, 0x4C, id, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }

  // Real time: the hub's answers come from the port's own thread and must
  // never race a wait the clock has shrunk on a busy machine. An open that
  // waits out its time-out with no answer due speeds the clock up.
  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(1);
  platform::ScopedClock clock_{speed_};
  std::string address_;
  std::mutex mutex_;
  std::shared_ptr<test::FakePort> port_;
  std::optional<std::vector<uint8_t>> presence_ = std::vector<uint8_t>{23, 25};
  test::FakePort::Install install_{
      {DEV_TYPE_NETWORK}, [this](const std::shared_ptr<test::FakePort>& p) {
        {
          std::lock_guard lock(mutex_);
          port_ = p;
        }
        p->setResponder([this](const std::vector<uint8_t>& written) -> std::optional<std::vector<uint8_t>> {
          if (written == kPnpOn && presence_) return frame(0xFF, *presence_);
          return std::nullopt;
        });
      }};
};

TEST_F(BaseController, SelectionChecksAndStoresItsArguments) {
  HubController c;
  EXPECT_EQ(c.deviceId(), -1);
  EXPECT_EQ(c.resultCode(), 0);
  EXPECT_EQ(c.yhiveWritingAlarm(), 3);
  EXPECT_EQ(c.getInterfaceType(), TARN_INTERFACE_BLUETOOTH);
  EXPECT_TRUE(c.bufferedData().empty());
  EXPECT_EQ(c.selectInterface(TARN_INTERFACE_WIRED_LAN, " 10.0.0.5 :9100 "), TARN_SUCCESS);
  EXPECT_EQ(c.portAddressString(), "10.0.0.5:9100");
  EXPECT_EQ(c.selectInterface(TARN_INTERFACE_USB, "/dev/bus/usb 1"), TARN_SUCCESS);
  EXPECT_EQ(c.portAddressString(), "/dev/bus/usb 1");
  EXPECT_EQ(c.getInterfaceType(), TARN_INTERFACE_USB);
  EXPECT_EQ(c.selectInterface(32, "COM1"), TARN_FAIL_INVALID_INTERFACE);
  for (int64_t type : {1, 2, 4, 8, 16, 32}) EXPECT_EQ(c.selectInterface(type, ""), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(c.getInterfaceType(), TARN_INTERFACE_USB);  // nothing stored on a refusal

  EXPECT_EQ(c.selectCommandMode(1), TARN_SUCCESS);
  EXPECT_EQ(c.selectCommandMode(2), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(c.selectCommandMode(-1), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(c.commandMode(), 1);

  EXPECT_EQ(c.setTimeout(25), TARN_SUCCESS);
  EXPECT_EQ(c.timeoutInSecond(), 10);
  EXPECT_EQ(c.setTimeout(0), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(c.setTimeout(-3), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(c.timeoutInSecond(), 10);
  EXPECT_EQ(c.closeService(1), TARN_SUCCESS);  // never opened
  EXPECT_EQ(c.timeoutInSecond(), 3);

  c.setKeepNetworkConnection(2);
  EXPECT_TRUE(c.keepNetworkConnectionEnable());
  c.setKeepNetworkConnection(0);
  EXPECT_FALSE(c.keepNetworkConnectionEnable());
  EXPECT_EQ(c.getNotificationKey(), "");
}

TEST_F(BaseController, DeviceIdsComeFromTheHubsListAndTheClassRange) {
  HubController c;
  select(c);
  ASSERT_EQ(c.openService(), TARN_SUCCESS);
  EXPECT_TRUE(c.isOpen());
  EXPECT_EQ(c.getDeviceId(), 23);  // lowest reported id of the range
  auto p = port();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->getDataParserType(), DEV_PARSER_YHIVE);
  EXPECT_EQ(c.getNotificationKey(), p->notificationKey());
  EXPECT_FALSE(c.getNotificationKey().empty());
  // Plug-and-play on, then read mode 1 for the id.
  EXPECT_EQ(hexText(p->written()),
            "4B564CFF000101"
            "4B564C000003721701");
  EXPECT_FALSE(p->registerDeviceID(23, "again"));  // already registered

  EXPECT_EQ(c.openService(23), TARN_ALREADY_OPENED);
  EXPECT_EQ(p->openCount(), 1);
  EXPECT_EQ(c.openService(25), TARN_SUCCESS);  // another id runs the road again
  EXPECT_EQ(c.getDeviceId(), 25);
  EXPECT_FALSE(p->registerDeviceID(25, "again"));

  HubController other;
  select(other);
  {
    const test::ClockSpeed fast(*speed_, 20);  // 27 is never reported
    EXPECT_EQ(other.openService(27), TARN_FAIL);
  }
  EXPECT_FALSE(other.isOpen());
  EXPECT_EQ(p->getDataParserType(), DEV_PARSER_YHIVE);  // as it was before that open
  EXPECT_TRUE(p->isOpen());                             // 23 and 25 still hold it
  EXPECT_EQ(c.closeService(1), TARN_SUCCESS);
  EXPECT_EQ(c.getDeviceId(), -1);
}

// An application's own printer class, under a name of its own.
class ShopPrinter : public TarnControllerPrinter {
 public:
  ~ShopPrinter() override { stopObserving(); }
  std::string className() const override { return "ShopPrinter"; }
};

TEST_F(BaseController, RangesAreTheClassesOwn) {
  hubReports(std::vector<uint8_t>{5, 15, 25, 45, 110});
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TarnControllerDevices>()> make;
    int64_t expected;  // -1: the open fails
  } cases[] = {
      {"HID", [] { return std::make_unique<TarnControllerHID>(); }, 25},
      {"scanner", [] { return std::make_unique<TarnControllerScanner>(); }, 45},
      {"display", [] { return std::make_unique<TarnControllerVDS>(); }, 110},
      {"label printer", [] { return std::make_unique<TarnControllerLabelPrinterBind>(); }, 5},
      {"receipt printer", [] { return std::make_unique<TarnControllerPrinterBind>(); }, 15},
      {"a subclass of it", [] { return std::make_unique<ShopPrinter>(); }, 15},
      {"dot printer", [] { return std::make_unique<TarnControllerDotPrinter>(); }, -1},
      {"configuration", [] { return std::make_unique<TarnControllerConfig>(); }, -1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    address_ = test::uniqueAddress();
    // The open of the base class, with the range the class gives.
    HubController c(k.make()->deviceIdRange());
    select(c);
    std::optional<test::ClockSpeed> fast;
    if (k.expected < 0) fast.emplace(*speed_, 20);  // no id of the range comes
    EXPECT_EQ(c.openService(), k.expected < 0 ? TARN_FAIL : TARN_SUCCESS);
    EXPECT_EQ(c.getDeviceId(), k.expected);
    c.closeService(0);
  }
}

TEST_F(BaseController, NoDeviceWaitsTheWholeTimeOutAndRestoresTheParser) {
  hubReports(std::nullopt);
  // The time-out passes on a clock that jumps to each deadline, so a busy
  // machine cannot stretch it.
  platform::ScopedClock manual(std::make_shared<test::OwnManualClock>());
  HubController c;
  select(c);
  const auto start = platform::steadyNow();
  EXPECT_EQ(c.openService(20, 2), TARN_FAIL);
  const double waited = test::seconds(start, platform::steadyNow());
  EXPECT_GE(waited, 2.0);
  EXPECT_LT(waited, 2.5);
  auto p = port();
  EXPECT_EQ(p->getDataParserType(), DEV_PARSER_NONE);
  EXPECT_FALSE(p->isOpen());  // nothing else registered: the failed open closed it
  EXPECT_DOUBLE_EQ(p->lastCloseTimeout(), 1.0);
}

TEST_F(BaseController, RawModeWritesBytesUnframed) {
  HubController c;
  select(c, 1);
  ASSERT_EQ(c.openService(), TARN_SUCCESS);
  auto p = port();
  EXPECT_EQ(p->getDataParserType(), DEV_PARSER_NONE);  // not a printer class
  EXPECT_EQ(c.getDeviceId(), -1);
  EXPECT_TRUE(p->written().empty());  // no plug-and-play in raw mode
  EXPECT_EQ(c.directIO(hex("414243")), TARN_SUCCESS);
  EXPECT_EQ(hexText(p->written()), "414243");
  EXPECT_EQ(c.setReadMode(1), TARN_FAIL_INVALID_PARAMETER);
  c.closeService(0);
  EXPECT_FALSE(p->isOpen());
}

TEST_F(BaseController, WritesAreFramedByPagesForTheDeviceId) {
  HubController c;
  select(c);
  EXPECT_EQ(c.directIO(hex("41")), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(c.setTransaction(1), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(c.setReadMode(3), TARN_FAIL_NO_OPEN);  // the open check comes first
  ASSERT_EQ(c.openService(23), TARN_SUCCESS);
  auto p = port();
  p->clearWritten();

  EXPECT_EQ(c.directIO({}), TARN_FAIL);
  EXPECT_EQ(c.directIO(hex("414243")), TARN_SUCCESS);
  EXPECT_EQ(hexText(p->written()),
            "4B564C0000027017"
            "414243"
            "4B564C0000027117");
  EXPECT_EQ(p->chunks().size(), 1u);

  p->clearWritten();
  EXPECT_EQ(c.setReadMode(3), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(c.setReadMode(2), TARN_SUCCESS);
  EXPECT_EQ(hexText(p->written()), "4B564C000003721702");

  // A short write fails and its bytes are not sent again.
  p->clearWritten();
  p->setWriteLimit(4);
  EXPECT_EQ(c.directIO(hex("AA")), TARN_FAIL);
  p->setWriteLimit(std::nullopt);
  EXPECT_EQ(c.directIO(hex("BB")), TARN_SUCCESS);
  EXPECT_EQ(hexText(p->written()),
            "4B564C00"
            "4B564C0000027017"
            "BB"
            "4B564C0000027117");
}

TEST_F(BaseController, TransactionsCollectWritesAndSurviveAReopen) {
  HubController c;
  select(c);
  ASSERT_EQ(c.openService(23), TARN_SUCCESS);
  auto p = port();
  p->clearWritten();
  EXPECT_EQ(c.setTransaction(2), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(c.setTransaction(0), TARN_SUCCESS);  // nothing buffered
  EXPECT_TRUE(p->written().empty());

  ASSERT_EQ(c.setTransaction(1), TARN_SUCCESS);
  EXPECT_EQ(c.directIO(hex("01")), TARN_SUCCESS);
  EXPECT_EQ(c.directIO(hex("02")), TARN_SUCCESS);
  EXPECT_TRUE(p->written().empty());
  EXPECT_EQ(c.setTransaction(0), TARN_SUCCESS);
  EXPECT_EQ(hexText(p->written()),
            "4B564C0000027017"
            "0102"
            "4B564C0000027117");

  // An unfinished transaction's bytes go out ahead of the next write after a reopen.
  ASSERT_EQ(c.setTransaction(1), TARN_SUCCESS);
  EXPECT_EQ(c.directIO(hex("0A")), TARN_SUCCESS);
  EXPECT_EQ(c.closeService(0), TARN_SUCCESS);
  EXPECT_EQ(c.transactionMode(), 0);
  EXPECT_EQ(c.bufferedData(), hex("0A"));
  ASSERT_EQ(c.openService(23), TARN_SUCCESS);
  p = port();
  p->clearWritten();
  EXPECT_EQ(c.directIO(hex("0B")), TARN_SUCCESS);
  EXPECT_EQ(hexText(p->written()),
            "4B564C0000027017"
            "0A0B"
            "4B564C0000027117");
}

TEST_F(BaseController, SendFileWritesTheWholeFile) {
  HubController c;
  select(c, 1);
  EXPECT_EQ(c.sendFile(std::string("/nonexistent")), TARN_FAIL_NO_OPEN);
  ASSERT_EQ(c.openService(), TARN_SUCCESS);
  const auto path = std::filesystem::temp_directory_path() / ("tarn sendfile " + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << "HELLO";
  auto p = port();
  EXPECT_EQ(c.sendFile("file://" + path.string()), TARN_SUCCESS);
  EXPECT_EQ(hexText(p->written()), "48454C4C4F");
  // A URL's escaped blanks name the same file.
  std::string escaped = "file://" + path.string();
  for (size_t at = escaped.find(' '); at != std::string::npos; at = escaped.find(' ', at))
    escaped.replace(at, 1, "%20");
  p->clearWritten();
  EXPECT_EQ(c.sendFile(escaped), TARN_SUCCESS);
  EXPECT_EQ(hexText(p->written()), "48454C4C4F");
  std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
  EXPECT_EQ(c.sendFile(path.string()), TARN_FAIL);  // empty
  std::filesystem::remove(path);
  EXPECT_EQ(c.sendFile(path.string()), TARN_FAIL);
  EXPECT_EQ(c.sendFile(std::nullopt), TARN_FAIL);
  c.closeService(0);
}

// Folders, endless devices, pipes without a writer and files longer than any
// job are unreadable files: a result code, nothing written, nothing thrown.
TEST_F(BaseController, SendFileRefusesWhatIsNoRegularFileOrTooLong) {
  HubController c;
  select(c, 1);
  ASSERT_EQ(c.openService(), TARN_SUCCESS);
  const auto folder = std::filesystem::temp_directory_path() / ("tarn-sendfile-dir-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = folder / "huge";
  std::ofstream(huge, std::ios::binary).flush();
  std::filesystem::resize_file(huge, (uint64_t{1} << 32));  // sparse: no disk used
  auto p = port();
  p->clearWritten();
  for (const std::string& path :
       {folder.string(), "file://" + folder.string(), std::string("/dev/zero"), fifo.string(), huge.string()}) {
    EXPECT_EQ(c.sendFile(path), TARN_FAIL) << path;
  }
  EXPECT_TRUE(p->written().empty());
  std::filesystem::remove_all(folder);
  c.closeService(0);
}

TEST_F(BaseController, OwnQueueRunsInlineFromItselfAndBoundsOtherWaits) {
  HubController c;
  EXPECT_EQ(c.serialDispatchQueue().label(), "TarnControllerHID.queue");
  bool inner = false;
  EXPECT_TRUE(c.runOnSerialQueue([&] { EXPECT_TRUE(c.runOnSerialQueue([&] { inner = true; }, 1.0)); }, 1.0));
  EXPECT_TRUE(inner);
  // A task that holds the queue makes the next caller give up after its time-out.
  auto release = std::make_shared<std::atomic<bool>>(false);
  c.serialDispatchQueue().async([release] {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const test::ClockSpeed fast(*speed_, 20);
  const auto start = platform::steadyNow();
  EXPECT_FALSE(c.runOnSerialQueue([] {}, 2.0));
  EXPECT_GE(test::seconds(start, platform::steadyNow()), 2.0);
  *release = true;
}

}  // namespace
}  // namespace tarn
