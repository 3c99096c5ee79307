// How a USB controller finds its hub on a fake device tree: which interface
// path each kind of address resolves to, and the open road through the
// exports with the hub emulator behind a hidraw node.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include "FakeDeviceTree.h"
#include "TestLogFolder.h"
#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/core/TarnControllerExports.h"
#include "tarn/core/TarnControllerFactory.h"
#include "tarn/emulator/Emulator.h"
#include "tarn/emulator/PtyLink.h"
#include "tarn/platform/process.h"
#include "test_support.h"

int32_t createController(int32_t interfaceType, const std::u16string& address) {
  return createControllerOf<CTarnControllerDevices>(interfaceType, address);
}

namespace {

namespace fs = std::filesystem;
using tarn::emu::Bytes;

constexpr int32_t kUsb = 16;
const std::u16string kHidGuid = u"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::u16string kUsbGuid = u"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string hidPath(const std::string& pid, int hidraw) {
  return u"\\\\?\\hid#vid_5b3e&pid_" + u16(pid) + u"&mi_00#hidraw" + u16(std::to_string(hidraw)) + kHidGuid;
}

std::u16string usbPath(const std::string& pid, const std::string& serial) {
  return u"\\\\?\\usb#vid_5b3e&pid_" + u16(pid) + u"#" + u16(serial) + kUsbGuid;
}

// The controllers' trace switched on in a folder of the test's own; the
// lines written since the start, as text.
class TraceFolder {
 public:
  TraceFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarn-usbaddr-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    std::ofstream(dir_ / "trace.txt") << "on";
    tarn::platform::setExecutablePathForTesting((dir_ / "app").string());
    state_ = std::make_unique<ScopedStateHome>(dir_ / "state");
  }
  ~TraceFolder() {
    tarn::platform::setExecutablePathForTesting("");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::u16string text() const {
    std::u16string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tarnLogFolder(), ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    }
    return text;
  }

  size_t count(const std::u16string& line) const {
    const std::u16string all = text();
    size_t n = 0;
    for (size_t at = all.find(line); at != std::u16string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }

 private:
  fs::path dir_;
  std::unique_ptr<ScopedStateHome> state_;
};

// Two hubs and a label printer, each with one HID interface. Natural order
// puts hidraw1 (the printer), then hidraw2 (hub 0402), then hidraw10 (hub 0401)
// ahead of the USB devices themselves.
class UsbAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.addUsbDevice("1-1", "5b3e", "0a5c", "LP1", 1, 2);  // KAVELOR_LP620R, not a hub
    tree.addHidraw(1, "1-1", 0);
    tree.addUsbDevice("1-2", "5b3e", "0401", "HUB-A", 1, 3);  // KAVELOR_YH100
    tree.addHidraw(10, "1-2", 0);
    tree.addUsbDevice("1-3", "5b3e", "0402", "ZZZZ", 1, 4);  // KAVELOR_TP80_YH200
    tree.addHidraw(2, "1-3", 0);
  }

  // The controller's path after resolving `address`, or nothing on failure.
  std::optional<std::u16string> resolve(const std::u16string& address, int32_t mode = 0) {
    CTarnControllerDevices controller;
    EXPECT_EQ(controller.selectInterface(kUsb, address), 0);
    EXPECT_EQ(controller.selectCommandMode(mode), 0);
    const int32_t result = controller.resolveUsbAddress();
    if (result == 0) return controller.devicePath();
    EXPECT_EQ(result, TARN_RESULT_PORT_FAILED);
    EXPECT_EQ(controller.devicePath(), address) << "a failed resolution keeps the given address";
    return std::nullopt;
  }

  TraceFolder trace;
  FakeDeviceTree tree;
};

TEST_F(UsbAddress, EachKindOfAddressFindsItsHub) {
  const std::u16string hub0402 = hidPath("0402", 2) + u"|" + usbPath("0402", "zzzz");
  const std::u16string hub0401 = hidPath("0401", 10) + u"|" + usbPath("0401", "hub-a");
  const struct {
    std::u16string address;
    std::optional<std::u16string> path;
  } cases[] = {
      // The first hub in enumeration order, passing over the printer.
      {u"", hub0402},
      {u"USB", hub0402},
      {u"usb", hub0402},
      {u"uSb", hub0402},
      // Product ids; the catalogue decides what a hub is.
      {u"0401", hub0401},
      {u"0402", hub0402},
      {u"0a5c", std::nullopt},  // attached, but a label printer
      {u"0408", std::nullopt},  // a hub the catalogue knows, not attached
      // Interface paths are taken as given when their product id is a hub's.
      {usbPath("0402", "ZZZZ"), usbPath("0402", "ZZZZ")},
      {hidPath("0a5c", 1), std::nullopt},
      {u"\\\\?\\usb#vid_5b3e#nopid", std::nullopt},
      // Model names in any case.
      {u"KAVELOR_YH100", hub0401},
      {u"kavelor_tp80_yh200", hub0402},
      {u"KAVELOR_LP620R", std::nullopt},
      // Anything else is a serial text; "ZZZZ" is four characters but not hex.
      {u"ZZZZ", usbPath("0402", "zzzz")},
      {u"hub-a", usbPath("0401", "hub-a")},
      {u"LP1", std::nullopt},
      {u"NOSUCH", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(u8(c.address));
    EXPECT_EQ(resolve(c.address), c.path);
  }
}

TEST_F(UsbAddress, OnlyUsbInHubModeResolves) {
  EXPECT_EQ(resolve(u"USB", 1), std::nullopt);  // bypass

  CTarnControllerDevices serial;
  ASSERT_EQ(serial.selectInterface(32, u"USB"), 0);
  EXPECT_EQ(serial.resolveUsbAddress(), TARN_RESULT_PORT_FAILED);
  EXPECT_EQ(serial.devicePath(), u"USB");
}

// The hub emulator behind a pseudo-terminal that stands in for a hidraw node.
struct PtyHub {
  PtyHub() {
    tarn::emu::Options options;
    options.attached = {10};
    emulator = std::make_unique<tarn::emu::Emulator>(options);
    emulator->start();
    link = std::make_unique<tarn::emu::PtyLink>(*emulator);
  }
  // Attaches the hub to the tree as a USB device with `pid` and hidraw<n>.
  void plugInto(FakeDeviceTree& tree, const std::string& busPort, const std::string& pid, int hidraw, int devnum) {
    tree.addUsbDevice(busPort, "5b3e", pid, "", 1, devnum, /*node=*/false);
    tree.addHidraw(hidraw, busPort, 0, /*node=*/false);
    fs::create_symlink(link->devicePath(), tree.dev() + "/hidraw" + std::to_string(hidraw));
  }
  std::unique_ptr<tarn::emu::Emulator> emulator;
  std::unique_ptr<tarn::emu::PtyLink> link;
};

struct DataLog {
  static DataLog& instance() {
    static DataLog log;
    return log;
  }
  static void onData(const char16_t* text) {
    auto& log = instance();
    {
      std::lock_guard lock(log.mutex);
      log.texts.emplace_back(text);
    }
    log.changed.notify_all();
  }
  bool waitFor(const std::u16string& text) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return std::find(texts.begin(), texts.end(), text) != texts.end(); });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::u16string> texts;
};

TEST(UsbOpen, ARetriedOpenStillLooksForTheNamedHub) {
  TraceFolder trace;
  FakeDeviceTree tree;
  PtyHub other;  // hub 0401 is attached from the start
  other.plugInto(tree, "1-1", "0401", 0, 2);
  const std::u16string cantFind = u"-openDevice : can't found usb device.";

  const int32_t key = selectInterface(kUsb, u"KAVELOR_TP80_YH200");
  ASSERT_GT(key, 0);
  EXPECT_EQ(openService(key), TARN_RESULT_PORT_FAILED);
  EXPECT_EQ(openService(key), TARN_RESULT_PORT_FAILED);
  EXPECT_EQ(trace.count(cantFind), 2u);
  EXPECT_EQ(other.emulator->receivedCount(), 0u) << "another hub was opened";

  // Once the named hub is plugged in, the same controller finds and opens it.
  PtyHub named;
  named.plugInto(tree, "1-2", "0402", 3, 3);
  ASSERT_EQ(openService(key), 0);
  EXPECT_EQ(getDeviceId(key), 10);
  EXPECT_TRUE(isOpen(key));
  EXPECT_EQ(other.emulator->receivedCount(), 0u);

  // Write and receive over the hidraw node.
  ASSERT_EQ(setDataEvent(key, &DataLog::onData), 0);
  named.emulator->pushData(10, {'o', 'k', 0x00});
  EXPECT_TRUE(DataLog::instance().waitFor(u"ok"));
  named.emulator->clearRecords();
  const Bytes reset = {0x1B, 0x40};
  ASSERT_EQ(directIO(key, reset.data(), int32_t(reset.size())), 0);
  EXPECT_TRUE(named.emulator->waitFor([&] { return !named.emulator->payloads(10).empty(); }));
  EXPECT_EQ(named.emulator->payloads(10).at(0).data, reset);

  EXPECT_EQ(closeService(key, 0), 0);
  EXPECT_EQ(trace.count(cantFind), 2u);
}

TEST(UsbOpen, BypassIsRefusedBeforeAnyPortIsMade) {
  TraceFolder trace;
  FakeDeviceTree tree;
  PtyHub hub;
  hub.plugInto(tree, "1-1", "0401", 0, 2);

  const int32_t key = selectInterface(kUsb, u"USB");
  ASSERT_GT(key, 0);
  ASSERT_EQ(selectCommandMode(key, 1), 0);
  EXPECT_EQ(openService(key), TARN_RESULT_PORT_FAILED);
  EXPECT_EQ(trace.count(u"-openDevice : can't found usb device."), 1u);
  EXPECT_EQ(hub.emulator->receivedCount(), 0u);
  EXPECT_EQ(closeService(key, 0), 0);
}

}  // namespace
