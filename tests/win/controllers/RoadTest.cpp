// The road of a request through a controller library, against the hub
// emulator on loopback: open, write in hub frames, receive, close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "ControllerLibrary.h"
#include "TestLogFolder.h"
#include "tarn/emulator/Emulator.h"

namespace {

using tarn::emu::Bytes;
using tarn::emu::Emulator;
using tarn::emu::Options;

constexpr int32_t kWirelessNetwork = 1;

// Page start, the data frame and page finish.
Bytes bracketed(uint8_t id, const Bytes& payload) {
  Bytes out = frame(0, {0x70, id});
  const Bytes data = frame(id, payload);
  const Bytes finish = frame(0, {0x71, id});
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), finish.begin(), finish.end());
  return out;
}

std::unique_ptr<Emulator> startHub(std::vector<uint8_t> attached, std::string model = "KAVELOR_YH100",
                                   bool hubMode = true) {
  Options options;
  options.attached = std::move(attached);
  options.hubModel = std::move(model);
  options.hubMode = hubMode;
  auto hub = std::make_unique<Emulator>(options);
  hub->start();
  return hub;
}

struct LibraryCase {
  const char* library;
  uint8_t firstId;
};

class TenLibraries : public ::testing::TestWithParam<LibraryCase> {
 protected:
  void SetUp() override { CallbackLog::instance().clear(); }
};

TEST_P(TenLibraries, OpenWriteReceiveAndClose) {
  const LibraryCase& param = GetParam();
  const uint8_t first = param.firstId;
  auto hub = startHub({first});
  ControllerLibrary lib(param.library);
  auto& log = CallbackLog::instance();

  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(key, 1);
  ASSERT_EQ(lib.setStatusUpdateEvent(key, &CallbackLog::onStatus), 0);
  // A data callback set before the open is not registered with the port.
  ASSERT_EQ(lib.setDataEvent(key, &CallbackLog::onData), 0);
  ASSERT_EQ(lib.openService(key), 0);
  EXPECT_EQ(lib.getDeviceId(key), first);
  EXPECT_TRUE(lib.isOpen(key));

  // Read mode for the class's first id, the two hub queries, presence on.
  const auto payloads = hub->payloads();
  ASSERT_EQ(payloads.size(), 4u);
  EXPECT_EQ(payloads[0].id, 0);
  EXPECT_EQ(payloads[0].data, (Bytes{0x72, first, 0x01}));
  EXPECT_EQ(payloads[1].data, Bytes{0x50});
  EXPECT_EQ(payloads[2].data, Bytes{0x51});
  EXPECT_EQ(payloads[3].id, 255);
  EXPECT_EQ(payloads[3].data, Bytes{0x01});

  // Asking again for the open device, or selecting it again, changes nothing.
  EXPECT_EQ(lib.openServiceById(key, first, 100), 1);
  EXPECT_EQ(lib.selectInterface(kWiredNetwork, hub->address16().c_str()), key);
  EXPECT_EQ(hub->payloads().size(), 4u);

  // The port reads in order: once the status that follows it has come, so
  // would the data have.
  hub->pushData(first, {'7'});
  hub->detach(first);
  ASSERT_TRUE(log.waitForLastStatus(16));
  hub->attach(first);
  ASSERT_TRUE(log.waitForLastStatus(0));
  EXPECT_TRUE(log.texts().empty());

  ASSERT_EQ(lib.setDataEvent(key, &CallbackLog::onData), 0);
  hub->pushData(first, {'4', '2', 0x00, 'x'});
  EXPECT_TRUE(log.waitForText(u"42"));

  hub->clearRecords();
  const Bytes reset = {0x1B, 0x40};
  ASSERT_EQ(lib.directIO(key, reset.data(), int32_t(reset.size())), 0);
  const Bytes unit = bracketed(first, reset);
  EXPECT_TRUE(hub->waitFor([&] { return hub->receivedBytes().size() >= unit.size(); }));
  EXPECT_EQ(hub->receivedBytes(), unit);

  hub->detach(first);
  EXPECT_TRUE(log.waitForLastStatus(16));
  EXPECT_FALSE(lib.isOpen(key));
  hub->attach(first);
  EXPECT_TRUE(log.waitForLastStatus(0));
  EXPECT_TRUE(lib.isOpen(key));

  ASSERT_EQ(lib.closeService(key, 0), 0);
  EXPECT_TRUE(hub->waitFor([&] {
    for (const auto& c : hub->hubCommands())
      if (c.opcode == 0x72 && c.args == Bytes{first, 0x02}) return true;
    return false;
  }));
  EXPECT_TRUE(hub->waitFor([&] { return !hub->connected(); }));
  EXPECT_FALSE(lib.isOpen(key));
  EXPECT_EQ(lib.getDeviceId(key), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, TenLibraries,
    ::testing::Values(LibraryCase{"TarnControllerScale", 130}, LibraryCase{"TarnControllerNFC", 80},
                      LibraryCase{"TarnControllerDallasKey", 70}, LibraryCase{"TarnControllerScanner", 40},
                      LibraryCase{"TarnControllerRFID", 60}, LibraryCase{"TarnControllerTTYUSB", 120},
                      LibraryCase{"TarnControllerHID", 20}, LibraryCase{"TarnControllerMSR", 10},
                      LibraryCase{"TarnControllerDevices", 10}, LibraryCase{"TarnControllerConfig", 10}),
    [](const auto& info) { return std::string(info.param.library); });

// Five classes trace their own openServiceById under their class name; the
// others leave it to the base. openService reaches it with the first id.
struct ClassTraceCase {
  const char* library;
  uint8_t firstId;
  const char16_t* function;  // null: no line of the class's own
};

// Switches the controller log on for the scope: a fresh folder holds the
// switch file and the logs, and goes at the end.
class TraceOn {
 public:
  TraceOn() {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tarn-trace-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) dir_ = pattern;
    fs::create_directories(dir_ / "config" / "tarn");
    std::ofstream(dir_ / "config" / "tarn" / "trace.txt") << "on";
    config_.emplace("XDG_CONFIG_HOME", dir_ / "config");
    state_.emplace(dir_ / "state");
  }
  ~TraceOn() {
    config_.reset();
    state_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TraceOn(const TraceOn&) = delete;
  TraceOn& operator=(const TraceOn&) = delete;

  // Every log file of the folder, as UTF-16 text.
  static std::u16string text() {
    std::u16string log;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tarnLogFolder(), ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        log.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    }
    return log;
  }

 private:
  std::filesystem::path dir_;
  std::optional<ScopedXdgHome> config_;
  std::optional<ScopedStateHome> state_;
};

class ClassTraceLines : public ::testing::TestWithParam<ClassTraceCase> {};

TEST_P(ClassTraceLines, OpenServiceWritesTheClassLineWithTheFirstId) {
  const auto& c = GetParam();
  {
    const TraceOn trace;
    auto hub = startHub({c.firstId});
    ControllerLibrary lib(c.library);
    const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
    ASSERT_EQ(lib.openService(key), 0);
    EXPECT_EQ(lib.closeService(key, 0), 0);

    const std::u16string log = TraceOn::text();
    const std::string id = std::to_string(c.firstId);
    const std::u16string line = u"openServiceById(" + std::u16string(id.begin(), id.end()) + u")\r\n";
    ASSERT_NE(log.find(u"closeService("), std::u16string::npos) << "the controller log is on";
    if (c.function != nullptr) {
      // "Function(source line) : message"
      const size_t at = log.find(std::u16string(c.function) + u"(");
      ASSERT_NE(at, std::u16string::npos);
      const size_t end = log.find(u"\r\n", at);
      EXPECT_EQ(log.substr(end - line.size() + 2, line.size()), line);
    } else {
      const std::string name = c.library;
      const std::u16string own = u"C" + std::u16string(name.begin(), name.end()) + u"::";
      EXPECT_EQ(log.find(own), std::u16string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, ClassTraceLines,
    ::testing::Values(ClassTraceCase{"TarnControllerScale", 130, u"CTarnControllerScale::openServiceById"},
                      ClassTraceCase{"TarnControllerNFC", 80, u"CTarnControllerNFC::openServiceById"},
                      ClassTraceCase{"TarnControllerDallasKey", 70, u"CTarnControllerDallasKey::openServiceById"},
                      ClassTraceCase{"TarnControllerScanner", 40, u"CTarnControllerScanner::openServiceById"},
                      ClassTraceCase{"TarnControllerRFID", 60, u"CTarnControllerRFID::openServiceById"},
                      ClassTraceCase{"TarnControllerTTYUSB", 120, nullptr},
                      ClassTraceCase{"TarnControllerHID", 20, nullptr}),
    [](const auto& info) { return std::string(info.param.library); });

class ScannerRoad : public ::testing::Test {
 protected:
  void SetUp() override { CallbackLog::instance().clear(); }
  ControllerLibrary lib{"TarnControllerScanner"};
};

TEST_F(ScannerRoad, NoDeviceGives1007AndUndoesTheOpen) {
  auto hub = startHub({});
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  EXPECT_EQ(lib.openServiceById(key, 40, 300), TARN_RESULT_NO_DEVICE);
  EXPECT_TRUE(hub->presenceOn());
  EXPECT_FALSE(lib.isOpen(key));
  EXPECT_TRUE(hub->waitFor([&] { return !hub->connected(); }));

  // A later open once the device is there succeeds.
  hub->attach(41);
  EXPECT_EQ(lib.openServiceById(key, 40, 2000), 0);
  EXPECT_EQ(lib.getDeviceId(key), 41);
}

TEST_F(ScannerRoad, CloseEndsTheLinkWhenTheDeviceFoundIsNotTheIdAskedFor) {
  // The open asks for 40 and finds 41: the port opened for 40 must still be
  // closed, or the link (and a serial line's lock) outlives the controller.
  auto hub = startHub({41});
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(lib.openService(key), 0);
  ASSERT_EQ(lib.getDeviceId(key), 41);
  EXPECT_EQ(lib.closeService(key, 0), 0);
  EXPECT_TRUE(hub->waitFor([&] { return !hub->connected(); }));
}

TEST_F(ScannerRoad, ClosingOneControllerKeepsPresenceForAnotherOnTheSameHub) {
  // Two spellings of one address: two controllers, one port and one link.
  auto hub = startHub({40, 41});
  const std::u16string port = hub->address16().substr(hub->address16().find(u':'));
  const int32_t first = lib.selectInterface(kWiredNetwork, (u"localhost" + port).c_str());
  const int32_t second = lib.selectInterface(kWiredNetwork, (u"LOCALHOST" + port).c_str());
  ASSERT_NE(first, second);
  ASSERT_EQ(lib.openServiceById(first, 40, 2000), 0);
  ASSERT_EQ(lib.openServiceById(second, 41, 2000), 0);
  ASSERT_EQ(hub->connections(), 1u);
  ASSERT_EQ(lib.setStatusUpdateEvent(second, &CallbackLog::onStatus), 0);
  ASSERT_EQ(lib.closeService(first, 0), 0);

  hub->detach(41);
  EXPECT_TRUE(CallbackLog::instance().waitForLastStatus(16));
  hub->attach(41);
  EXPECT_TRUE(CallbackLog::instance().waitForLastStatus(0));
  EXPECT_EQ(lib.closeService(second, 0), 0);
}

// The link drops and one of two keys on it reopens, bringing it back: the
// hub, which may have forgotten, hears presence switched on again before the
// read mode of the controller that stayed open, so it reports unplugs again.
TEST_F(ScannerRoad, ALinkThatComesBackHearsPresenceOnBeforeTheReadModes) {
  auto hub = startHub({40, 41});
  const std::u16string port = hub->address16().substr(hub->address16().find(u':'));
  const int32_t first = lib.selectInterface(kWiredNetwork, (u"localhost" + port).c_str());
  const int32_t second = lib.selectInterface(kWiredNetwork, (u"LOCALHOST" + port).c_str());
  ASSERT_EQ(lib.openServiceById(first, 40, 2000), 0);
  ASSERT_EQ(lib.openServiceById(second, 41, 2000), 0);
  // Link events reach the oldest controller open on the link.
  ASSERT_EQ(lib.setStatusUpdateEvent(first, &CallbackLog::onStatus), 0);

  hub->disconnect();
  ASSERT_TRUE(CallbackLog::instance().waitForLastStatus(16));
  ASSERT_EQ(lib.closeService(first, 0), 0);
  hub->clearRecords();
  const int32_t again = lib.selectInterface(kWiredNetwork, (u"localhost" + port).c_str());
  ASSERT_EQ(lib.openServiceById(again, 40, 2000), 0);

  const Bytes presenceOn = frame(255, {0x01});
  const Bytes readMode = frame(0, {0x72, 41, 0x01});
  auto at = [&](const Bytes& stream, const Bytes& what) {
    return size_t(std::search(stream.begin(), stream.end(), what.begin(), what.end()) - stream.begin());
  };
  ASSERT_TRUE(hub->waitFor([&] {
    const Bytes stream = hub->receivedBytes();
    return at(stream, readMode) < stream.size();
  })) << "the read mode of the controller that stayed open was not sent again";
  const Bytes stream = hub->receivedBytes();
  EXPECT_LT(at(stream, presenceOn), at(stream, readMode)) << "presence on did not come before the read mode";
  EXPECT_TRUE(lib.isOpen(second));
  EXPECT_EQ(lib.closeService(again, 0), 0);
  EXPECT_EQ(lib.closeService(second, 0), 0);
}

TEST_F(ScannerRoad, HubWithoutKnownModelGives1006) {
  for (const char* model : {"KAVELOR_XY100", ""}) {
    SCOPED_TRACE(model);
    auto hub = startHub({40}, model);
    const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
    EXPECT_EQ(lib.openService(key), TARN_RESULT_PORT_FAILED);
    EXPECT_FALSE(hub->presenceOn());
    EXPECT_TRUE(hub->waitFor([&] { return !hub->connected(); }));
    EXPECT_FALSE(lib.isOpen(key));
  }
}

TEST_F(ScannerRoad, DeviceIdsOutsideTheHubRangeAreRefusedAndSearchesStopAt255) {
  auto hub = startHub({253});
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  EXPECT_EQ(lib.openServiceById(key, -1, 100), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(lib.openServiceById(key, 256, 100), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(hub->connections(), 0u);

  // Ids 250..259 are searched as 250..255.
  EXPECT_EQ(lib.openServiceById(key, 250, 2000), 0);
  EXPECT_EQ(lib.getDeviceId(key), 253);
}

TEST_F(ScannerRoad, PayloadsAreCutInto4074ByteChunks) {
  auto hub = startHub({40});
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(lib.openService(key), 0);

  for (const size_t length : {size_t(4074), size_t(4075), size_t(10000)}) {
    SCOPED_TRACE(length);
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = uint8_t(i * 7 % 251);
    Bytes expected;
    for (size_t at = 0; at < length; at += 4074) {
      const Bytes chunk(data.begin() + long(at), data.begin() + long(std::min(length, at + 4074)));
      const Bytes unit = bracketed(40, chunk);
      expected.insert(expected.end(), unit.begin(), unit.end());
    }
    hub->clearRecords();
    ASSERT_EQ(lib.directIO(key, data.data(), int32_t(length)), 0);
    EXPECT_TRUE(hub->waitFor([&] { return hub->receivedBytes().size() >= expected.size(); }));
    EXPECT_EQ(hub->receivedBytes(), expected);
  }
}

TEST_F(ScannerRoad, HubCommandsToIds0And255AreNotBracketed) {
  auto hub = startHub({40});
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(lib.openService(key), 0);
  const Bytes sent = hub->receivedBytes();
  const Bytes readMode = frame(0, {0x72, 40, 0x01});
  const Bytes presenceOn = frame(255, {0x01});
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + long(readMode.size())), readMode);
  EXPECT_NE(std::search(sent.begin(), sent.end(), presenceOn.begin(), presenceOn.end()), sent.end());
  for (const auto& command : hub->hubCommands())
    EXPECT_NE(command.opcode, 0x70) << "nothing was bracketed before any output";
}

TEST_F(ScannerRoad, ReadModeZeroIsPrecededByModeTwo) {
  auto hub = startHub({40});
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(lib.openService(key), 0);
  Bytes modeZero = frame(0, {0x72, 40, 0x02});
  const Bytes zero = frame(0, {0x72, 40, 0x00});
  modeZero.insert(modeZero.end(), zero.begin(), zero.end());
  const struct {
    int32_t mode;
    Bytes sent;
  } cases[] = {{0, modeZero}, {2, frame(0, {0x72, 40, 0x02})}, {1, frame(0, {0x72, 40, 0x01})}};
  for (const auto& c : cases) {
    hub->clearRecords();
    EXPECT_EQ(lib.setReadMode(key, c.mode), 0) << c.mode;
    EXPECT_TRUE(hub->waitFor([&] { return hub->receivedBytes().size() >= c.sent.size(); })) << c.mode;
    EXPECT_EQ(hub->receivedBytes(), c.sent) << c.mode;
  }
  EXPECT_EQ(lib.closeService(key, 0), 0);
}

TEST_F(ScannerRoad, BypassSendsRawBytesWithoutHubCommands) {
  auto hub = startHub({}, "KAVELOR_YH100", false);
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(lib.selectCommandMode(key, 1), 0);
  ASSERT_EQ(lib.openService(key), 0);
  EXPECT_EQ(lib.getDeviceId(key), 0);
  EXPECT_TRUE(lib.isOpen(key));
  EXPECT_EQ(lib.selectCommandMode(key, 0), 1) << "the mode is fixed while open";

  EXPECT_EQ(lib.setReadMode(key, 0), 0) << "no hub to tell";
  const Bytes reset = {0x1B, 0x40};
  ASSERT_EQ(lib.directIO(key, reset.data(), 2), 0);
  EXPECT_TRUE(hub->waitFor([&] { return hub->receivedBytes().size() >= 2; }));
  EXPECT_EQ(hub->receivedBytes(), reset);

  ASSERT_EQ(lib.setDataEvent(key, &CallbackLog::onData), 0);
  hub->pushData(0, {'O', 'K'});
  EXPECT_TRUE(CallbackLog::instance().waitForText(u"OK"));
  EXPECT_EQ(lib.closeService(key, 0), 0);
}

TEST_F(ScannerRoad, PeerDisconnectReportsStatus16) {
  auto hub = startHub({40});
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(lib.setStatusUpdateEvent(key, &CallbackLog::onStatus), 0);
  ASSERT_EQ(lib.openService(key), 0);
  hub->disconnect();
  EXPECT_TRUE(CallbackLog::instance().waitForLastStatus(16));
  EXPECT_FALSE(lib.isOpen(key));
  EXPECT_EQ(lib.closeService(key, 0), 0);
}

// A controller whose open failed stays registered, but no event is meant for
// it: data and status reach the open controller created after it.
TEST_F(ScannerRoad, EventsReachTheOpenControllerPastOneThatFailedToOpen) {
  auto hub = startHub({40});
  const int32_t failed = lib.selectInterface(kWirelessNetwork, u"127.0.0.1:1");
  ASSERT_EQ(lib.openService(failed), TARN_RESULT_PORT_FAILED);
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(lib.setStatusUpdateEvent(key, &CallbackLog::onStatus), 0);
  ASSERT_EQ(lib.openService(key), 0);
  ASSERT_EQ(lib.setDataEvent(key, &CallbackLog::onData), 0);

  hub->pushData(40, {'u', 'p'});
  EXPECT_TRUE(CallbackLog::instance().waitForText(u"up"));
  hub->detach(40);
  EXPECT_TRUE(CallbackLog::instance().waitForLastStatus(16));
  EXPECT_EQ(lib.closeService(key, 0), 0);
  EXPECT_EQ(lib.closeService(failed, 0), 0);
}

// Two controllers behind one hub: the second one sees the presence reports
// too, their concurrent writes stay whole units, and once the first one is
// closed and gone, events reach the one still alive.
TEST_F(ScannerRoad, TwoControllersBehindOneHub) {
  auto hub = startHub({40, 41});
  const int32_t first = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  const int32_t second = lib.selectInterface(kWirelessNetwork, hub->address16().c_str());
  ASSERT_NE(first, second);
  ASSERT_EQ(lib.openServiceById(first, 40, 2000), 0);
  ASSERT_EQ(lib.openServiceById(second, 41, 2000), 0);
  EXPECT_EQ(lib.getDeviceId(second), 41);

  hub->clearRecords();
  constexpr int kRounds = 20;
  auto writer = [&](int32_t key, uint8_t fill) {
    const Bytes data(3000, fill);
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(lib.directIO(key, data.data(), int32_t(data.size())), 0);
  };
  std::thread a(writer, first, 0xA0);
  std::thread b(writer, second, 0xB1);
  a.join();
  b.join();
  // Every unit ends in its page finish: wait for all of them, not only the data.
  EXPECT_TRUE(hub->waitFor([&] {
    return hub->payloads(0).size() == 4 * kRounds && hub->payloads(40).size() + hub->payloads(41).size() == 2 * kRounds;
  }));

  for (const uint8_t id : {uint8_t(40), uint8_t(41)}) {
    SCOPED_TRACE(int(id));
    const uint8_t fill = id == 40 ? 0xA0 : 0xB1;
    int step = 0;  // 0 page start, 1 data, 2 page finish
    int units = 0;
    for (const auto& p : hub->payloads()) {
      const bool bracket = p.id == 0 && p.data.size() == 2 && p.data[1] == id;
      if (!bracket && p.id != id) continue;
      if (step == 0) {
        EXPECT_TRUE(bracket && p.data[0] == 0x70);
      } else if (step == 1) {
        EXPECT_EQ(p.id, id);
        EXPECT_EQ(p.data, Bytes(3000, fill));
      } else {
        EXPECT_TRUE(bracket && p.data[0] == 0x71);
        ++units;
      }
      step = (step + 1) % 3;
    }
    EXPECT_EQ(units, kRounds);
  }

  ASSERT_EQ(lib.setDataEvent(second, &CallbackLog::onData), 0);
  ASSERT_EQ(lib.closeService(first, 0), 0);
  hub->pushData(41, {'l', 'i', 'v', 'e'});
  EXPECT_TRUE(CallbackLog::instance().waitForText(u"live"));
  EXPECT_EQ(lib.closeService(second, 0), 0);
}

}  // namespace

namespace {

// Two libraries behind one hub share the port library's link; each switches
// presence on for itself and opens its device.
TEST(TwoLibraries, OpenBehindOneHubLink) {
  auto hub = startHub({10, 40});
  ControllerLibrary scanner("TarnControllerScanner");
  ControllerLibrary devices("TarnControllerDevices");
  const int32_t scannerKey = scanner.selectInterface(kWiredNetwork, hub->address16().c_str());
  const int32_t printerKey = devices.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(scanner.openService(scannerKey), 0);
  ASSERT_EQ(devices.openServiceById(printerKey, 10, 1000), 0);
  EXPECT_EQ(hub->connections(), 1u);
  EXPECT_EQ(devices.getDeviceId(printerKey), 10);
  EXPECT_EQ(scanner.closeService(scannerKey, 0), 0);
  EXPECT_EQ(devices.closeService(printerKey, 0), 0);
}

// Two libraries on one hub link each keep hearing the hub's presence reports,
// also after the other one switched them on for itself or closed.
TEST(TwoLibraries, EachKeepsItsPresenceReports) {
  CallbackLog::instance().clear();
  auto hub = startHub({10, 40});
  ControllerLibrary scanner("TarnControllerScanner");
  ControllerLibrary devices("TarnControllerDevices");
  const int32_t scannerKey = scanner.selectInterface(kWiredNetwork, hub->address16().c_str());
  const int32_t printerKey = devices.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(scanner.setStatusUpdateEvent(scannerKey, &CallbackLog::onStatus), 0);
  ASSERT_EQ(scanner.openService(scannerKey), 0);
  ASSERT_EQ(devices.openServiceById(printerKey, 10, 1000), 0);

  hub->detach(40);
  EXPECT_TRUE(CallbackLog::instance().waitForLastStatus(16));
  hub->attach(40);
  EXPECT_TRUE(CallbackLog::instance().waitForLastStatus(0));

  EXPECT_EQ(devices.closeService(printerKey, 0), 0);
  hub->detach(40);
  EXPECT_TRUE(CallbackLog::instance().waitForLastStatus(16));
  EXPECT_EQ(scanner.closeService(scannerKey, 0), 0);
}

// A data callback that calls an export of its own controller while another
// thread closes it: the close waits for the callback to end, so the
// callback's export must not wait for the close.
struct CallbackCallsExport {
  static void onData(const char16_t*) {
    if (calls++ > 0) return;
    entered.set_value();
    // Gives the close time to take the controller and start waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint8_t byte = 0x21;
    result = library->directIO(key, &byte, 1);
    done.set_value();
  }
  static inline ControllerLibrary* library = nullptr;
  static inline int32_t key = 0;
  static inline std::atomic<int> calls{0};
  static inline std::atomic<int32_t> result{-1};
  static inline std::promise<void> entered;
  static inline std::promise<void> done;
};

TEST_F(ScannerRoad, ACallbackCallingAnExportDoesNotBlockACloseOnAnotherThread) {
  auto hub = startHub({40});
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(lib.openService(key), 0);
  CallbackCallsExport::library = &lib;
  CallbackCallsExport::key = key;
  ASSERT_EQ(lib.setDataEvent(key, &CallbackCallsExport::onData), 0);
  hub->pushData(40, {'g', 'o'});
  ASSERT_EQ(CallbackCallsExport::entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  auto closing = std::async(std::launch::async, [&] { return lib.closeService(key, 0); });
  if (closing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the close and the callback wait for each other";
    std::_Exit(1);
  }
  EXPECT_EQ(closing.get(), 0);
  EXPECT_EQ(CallbackCallsExport::done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Refused as for a closed key, or done before the close took the controller.
  EXPECT_TRUE(CallbackCallsExport::result == TARN_RESULT_FAILURE || CallbackCallsExport::result == TARN_RESULT_SUCCESS)
      << CallbackCallsExport::result;
}

}  // namespace

namespace {

// An open that waits on the hub (a model query never answered, or presence
// with a long time-out) holds the controller's lock; a close on another
// thread ends it instead of waiting it out, and the open fails.
TEST(CloseDuringOpen, EndsThePendingOpenOfTheSameController) {
  struct Case {
    const char* name;
    bool silent;        // the hub never answers its model query
    int32_t timeoutMs;  // of the presence search
    int32_t openResult;
  };
  const Case cases[] = {
      {"model query unanswered", true, 3000, TARN_RESULT_PORT_FAILED},
      {"no device, long time-out", false, 60000, TARN_RESULT_NO_DEVICE},
  };
  ControllerLibrary lib("TarnControllerScanner");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hub = startHub({});
    hub->setSilent(c.silent);
    const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
    auto opening = std::async(std::launch::async, [&] { return lib.openServiceById(key, 40, c.timeoutMs); });
    // The open waits: for the model query's answer, or for presence.
    ASSERT_TRUE(hub->waitFor([&] {
      const auto sent = hub->hubCommands();
      return c.silent ? !sent.empty() && sent.back().opcode == 0x50 : hub->presenceOn();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    auto closing = std::async(std::launch::async, [&] { return lib.closeService(key, 0); });
    // A second is the aim; the room is for a busy machine.
    if (closing.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the close waited for the open";
      hub->disconnect();  // ends the unanswered query, if that is the wait
    }
    EXPECT_EQ(closing.get(), 0);
    EXPECT_EQ(opening.get(), c.openResult);
    EXPECT_EQ(lib.closeService(key, 0), TARN_RESULT_FAILURE);
    EXPECT_TRUE(hub->waitFor([&] { return !hub->connected(); }));
  }
}

}  // namespace

// The lines of the open road, the receivers and the close, each under the
// controller's name and the operation's ("function(line) :  message").
TEST(ControllerTrace, OpenReceiveAndCloseLines) {
  const TraceOn trace;
  CallbackLog::instance().clear();

  auto hub = startHub({40});
  ControllerLibrary lib("TarnControllerScanner");
  const int32_t key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(lib.setStatusUpdateEvent(key, &CallbackLog::onStatus), 0);
  ASSERT_EQ(lib.openService(key), 0);
  ASSERT_EQ(lib.setDataEvent(key, &CallbackLog::onData), 0);
  EXPECT_TRUE(lib.isOpen(key));
  EXPECT_EQ(lib.getDeviceId(key), 40);
  EXPECT_EQ(lib.setReadMode(key, 3), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(lib.selectCommandMode(key, 1), 1);

  hub->pushWritingAlarm(40, 5);
  hub->attach(131);
  ASSERT_TRUE(CallbackLog::instance().waitForLastStatus(0));
  hub->pushData(40, {'o', 'k'});
  ASSERT_TRUE(CallbackLog::instance().waitForText(u"ok"));
  ASSERT_TRUE(
      hub->waitFor([&] { return TraceOn::text().find(u"receiveYhiveAlarmCallback=5") != std::u16string::npos; }));
  EXPECT_EQ(lib.closeService(key, 7), 0);

  const std::u16string log = TraceOn::text();
  const std::u16string address = hub->address16();
  for (const std::u16string& line : std::vector<std::u16string>{u"CTarnControllerDevices::selectInterface(",
                                                                u") :  +selectInterface(2, " + address + u")\r\n",
                                                                u"CTarnControllerDevices::setStatusUpdateEvent(",
                                                                u") :  setStatusUpdateEvent()\r\n",
                                                                u"CTarnControllerDevices::enablePNP(",
                                                                u") :  enablePNP(1, 0)\r\n",
                                                                u"CTarnControllerDevices::setDataEvent(",
                                                                u") :  setDataEvent()\r\n",
                                                                u") :  isOpen()\r\n",
                                                                u") :  getDeviceId()\r\n",
                                                                u") :  setReadMode(3)\r\n",
                                                                u") :  selectCommandMode(1)\r\n",
                                                                u"CTarnControllerDevices::receivePnPCallback(",
                                                                u") :  receivePnPCallback\r\n",
                                                                u"CTarnControllerDevices::receiveDataCallback(",
                                                                u") :  receiveDataCallback\r\n",
                                                                u"CTarnControllerDevices::receiveYhiveAlarmCallback(",
                                                                u") :  receiveYhiveAlarmCallback=5\r\n",
                                                                u"CTarnControllerDevices::closeService(",
                                                                u") :  closeService(7)\r\n",
                                                                u") :  Call ClosePort in closeService\r\n"})
    EXPECT_NE(log.find(line), std::u16string::npos) << std::string(line.begin(), line.end());
}
