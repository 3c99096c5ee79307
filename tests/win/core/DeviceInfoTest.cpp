// Device information queries, the display's firmware choice with its stored
// version, the raw request-and-reply routine and the directIO trace line, on
// a controller of the framework against the emulator.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "TestLogFolder.h"
#include "Eventually.h"
#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/core/CTarnControllerRegistry.h"
#include "tarn/emulator/DeviceInfo.h"
#include "tarn/emulator/Emulator.h"
#include "tarn/platform/process.h"
#include "tarn/platform/registry.h"

namespace {

namespace fs = std::filesystem;
using tarn::emu::Bytes;
using tarn::emu::Emulator;
using tarn::emu::escIRequest;
using tarn::emu::gsiRequest;
using tarn::emu::requestCount;

constexpr char16_t kKey[] = u"Software\\KAVELOR\\Y-Hive SDK";
constexpr int32_t kWiredNetwork = 2;

using tarn::test::eventually;

std::vector<uint8_t> utf16le(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t u : text) {
    out.push_back(uint8_t(u & 0xFF));
    out.push_back(uint8_t(u >> 8));
  }
  return out;
}

class DeviceInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarn-deviceinfo-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (controller_) {
      controller_->closeService(0);
      CTarnControllerRegistry::instance().remove(key_);
    }
    controller_.reset();
    hub_.reset();
    tarn::platform::setExecutablePathForTesting("");
    state_.reset();
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir_);
  }

  // A controller of the block starting at `first`, opened on a device with
  // that id (hub mode) or on a bare device (bypass).
  CTarnControllerDevices& open(uint8_t first, bool hubMode = true, const tarn::emu::DeviceInfoScript& script = {},
                               bool receiptPrinter = false) {
    tarn::emu::Options options;
    options.hubMode = hubMode;
    options.receiptPrinter = receiptPrinter;
    options.attached = {first};
    hub_ = std::make_unique<Emulator>(options);
    hub_->start();
    tarn::emu::scriptDeviceInfo(*hub_, hubMode ? first : 0, script);
    key_ = CTarnControllerRegistry::instance().findOrCreate(kWiredNetwork, hub_->address16(), [&] {
      auto c = std::make_unique<CTarnControllerDevices>();
      c->setDeviceIdBlock(first, first + 9);
      return c;
    });
    controller_ = CTarnControllerRegistry::instance().find(key_);
    EXPECT_EQ(controller_->selectInterface(kWiredNetwork, hub_->address16()), 0);
    if (!hubMode) {
      EXPECT_EQ(controller_->selectCommandMode(1), 0);
    }
    EXPECT_EQ(controller_->openService(), 0);
    hub_->clearRecords();
    return *controller_;
  }

  // Switches the controller log on, written below the test's folder.
  void traceOn() {
    const fs::path app = fs::path(dir_) / "app";
    fs::create_directories(app);
    state_.emplace(fs::path(dir_) / "state");
    tarn::platform::setExecutablePathForTesting((app / "exe").string());
    std::ofstream(app / "trace.txt") << "on";
  }

  void storeVersion(std::u16string_view text) {
    const auto data = utf16le(text);
    ASSERT_EQ(tarn::platform::registrySet(kKey, u"VDS_FW_Ver", tarn::platform::kRegSz, data.data(), data.size()),
              tarn::platform::RegistryStatus::Ok);
  }
  bool storedVersion(tarn::platform::RegistryValue& value) {
    return tarn::platform::registryQuery(tarn::platform::RegistryRoot::CurrentUser, kKey, u"VDS_FW_Ver", value) ==
           tarn::platform::RegistryStatus::Ok;
  }

  std::string dir_;
  std::optional<ScopedStateHome> state_;
  std::unique_ptr<Emulator> hub_;
  std::shared_ptr<CTarnControllerDevices> controller_;
  int32_t key_ = 0;
};

// The request goes out whole in one write.
TEST_F(DeviceInfo, RequestBytesInHubAndBypassMode) {
  struct Case {
    bool hubMode;
    bool esc;
    int32_t n;
    Bytes wire;
  };
  const Case cases[] = {
      {true, false, 67, {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x03, 0x72, 0x6E, 0x01, 0x4B, 0x56, 0x4C,
                         0x00, 0x00, 0x02, 0x70, 0x6E, 0x4B, 0x56, 0x4C, 0x6E, 0x00, 0x03, 0x1D,
                         0x49, 0x43, 0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x71, 0x6E}},
      {true, true, 65, {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x03, 0x72, 0x6E, 0x01, 0x4B, 0x56, 0x4C,
                        0x00, 0x00, 0x02, 0x70, 0x6E, 0x4B, 0x56, 0x4C, 0x6E, 0x00, 0x04, 0x1B,
                        0x28, 0x49, 0x41, 0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x71, 0x6E}},
      {false, true, 65, {0x1B, 0x28, 0x49, 0x41}},
      {false, false, 69, {0x1D, 0x49, 0x45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "hub " << c.hubMode << " esc " << c.esc << " n " << c.n);
    tarn::emu::DeviceInfoScript script;
    script.firmware = script.escFirmware = script.model = script.codepage = "ABCDE";
    auto& dev = open(110, c.hubMode, script);
    const std::u16string text = c.esc ? dev.getDeviceInfoByESCBRKI(c.n) : dev.getDeviceInfoByGSI(c.n);
    EXPECT_EQ(text, std::u16string(u"ABCDE\0", 6));
    EXPECT_EQ(dev.lastResult(), 0);
    const auto received = hub_->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes, c.wire);
    TearDown();
    SetUp();
  }
}

TEST_F(DeviceInfo, RepliesShortLongMissingAndOverlong) {
  auto& dev = open(10);
  const Bytes gsi65 = gsiRequest(65);
  struct Case {
    Bytes reply;  // empty: an empty frame, no text
    std::u16string text;
  };
  const Case cases[] = {
      {{0x5F, 0x31, 0x2E, 0x30, 0x30, 0x00}, u""},
      {{0x5F, 0x31, 0x2E, 0x30, 0x30, 0x30, 0x00}, std::u16string(u"1.000\0", 6)},
      {{0x21, 0x31, 0x2E, 0x30, 0x30, 0x30, 0x00}, u""},  // no "_"
      {{}, u""},
  };
  for (const auto& c : cases) {
    hub_->answerRaw(10, gsi65, c.reply);
    EXPECT_EQ(dev.getDeviceInfoByGSI(65), c.text);
    EXPECT_EQ(dev.lastResult(), 0);
  }
  // A reply longer than the 64-byte reply buffer is cut, never overrun.
  Bytes longReply = {0x5F};
  longReply.insert(longReply.end(), 200, 'x');
  longReply.push_back(0);
  hub_->answerRaw(10, gsi65, longReply);
  const std::u16string text = dev.getDeviceInfoByGSI(65);
  EXPECT_LE(text.size(), 63u);
  EXPECT_GE(text.size(), 7u);
  EXPECT_EQ(text.back(), u'\0');
}

TEST_F(DeviceInfo, TextsAreCachedAndCopiedWithTheirZeroUnit) {
  tarn::emu::DeviceInfoScript script;
  script.model = "PRINTER-80";
  script.firmware = "V1.23";
  script.codepage = "CP437";
  auto& dev = open(10, true, script);
  char16_t out[CTarnControllerDevices::kDeviceTextUnits];
  for (int round = 0; round < 2; ++round) {
    std::fill(std::begin(out), std::end(out), u'\0');
    EXPECT_EQ(dev.getDeviceName(out), 0);
    EXPECT_EQ(std::u16string(out), u"PRINTER-80");
    std::fill(std::begin(out), std::end(out), u'\0');
    EXPECT_EQ(dev.getFWVersion(out), 0);
    EXPECT_EQ(std::u16string(out), u"V1.23");
    EXPECT_EQ(dev.getCodepage(nullptr), 0);
  }
  EXPECT_EQ(requestCount(*hub_, true, 10, gsiRequest(67)), 1u);
  EXPECT_EQ(requestCount(*hub_, true, 10, gsiRequest(65)), 1u);
  EXPECT_EQ(requestCount(*hub_, true, 10, gsiRequest(69)), 1u);
  size_t modelQueries = 0;
  for (const auto& c : hub_->hubCommands()) modelQueries += c.opcode == 0x50;
  EXPECT_EQ(modelQueries, 0u) << "the hub's model name was read at the open";
}

struct FirmwareCase {
  const char* name;
  std::optional<std::u16string> stored;
  bool escFirst;
};

class DisplayFirmware : public DeviceInfo, public ::testing::WithParamInterface<FirmwareCase> {};

// The version stored by an earlier run picks the first request; the version
// read is stored with its closing zero unit and decides later queries.
TEST_P(DisplayFirmware, StoredVersionChoosesTheFirstRequest) {
  const auto& param = GetParam();
  if (param.stored) storeVersion(*param.stored);
  tarn::emu::DeviceInfoScript script;
  script.firmware = script.escFirmware = "V02.50";
  script.model = script.escModel = "VFD-2";
  auto& dev = open(110, true, script);

  char16_t out[CTarnControllerDevices::kDeviceTextUnits] = {};
  ASSERT_EQ(dev.getFWVersion(out), 0);
  EXPECT_EQ(std::u16string(out), u"V02.50");
  const auto payloads = hub_->payloads(110);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads[0].data, param.escFirst ? escIRequest(65) : gsiRequest(65));

  tarn::platform::RegistryValue value;
  ASSERT_TRUE(storedVersion(value));
  EXPECT_EQ(value.data, utf16le(std::u16string_view(u"V02.50\0", 7)));

  // The cached version from V02. on: every later query is ESC ( I.
  hub_->clearRecords();
  ASSERT_EQ(dev.getDeviceName(out), 0);
  EXPECT_EQ(requestCount(*hub_, true, 110, escIRequest(67)), 1u);
  EXPECT_EQ(requestCount(*hub_, true, 110, gsiRequest(67)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stored, DisplayFirmware,
                         ::testing::Values(FirmwareCase{"V02_10", u"V02.10", true},
                                           FirmwareCase{"v02_00", u"v02.00", true},
                                           FirmwareCase{"V10_01", u"V10.01", true},
                                           FirmwareCase{"V01_99", u"V01.99", false}, FirmwareCase{"V02", u"V02", false},
                                           FirmwareCase{"nothing", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceInfo, DisplayOfEqualVersionLeavesTheStoreUntouched) {
  storeVersion(std::u16string_view(u"V01.50\0", 7));
  const std::string file = tarn::platform::registryStorePath(tarn::platform::RegistryRoot::CurrentUser, kKey);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::ifstream in(file);
  const std::string content((std::istreambuf_iterator<char>(in)), {});

  tarn::emu::DeviceInfoScript script;
  script.firmware = "V01.50";
  script.model = "VFD-1";
  auto& dev = open(110, true, script);
  char16_t out[CTarnControllerDevices::kDeviceTextUnits] = {};
  ASSERT_EQ(dev.getDeviceName(out), 0);
  EXPECT_EQ(std::u16string(out), u"VFD-1");
  EXPECT_EQ(requestCount(*hub_, true, 110, gsiRequest(67)), 1u);  // below V02.: GS I

  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::ifstream again(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), content);
}

TEST_F(DeviceInfo, SilentDisplayErasesTheStoredVersion) {
  storeVersion(u"V02.10");
  auto& dev = open(110);
  EXPECT_EQ(dev.getFWVersion(nullptr), 0);
  // Asked both ways, ESC ( I first.
  const auto payloads = hub_->payloads(110);
  ASSERT_GE(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].data, escIRequest(65));
  EXPECT_EQ(payloads[1].data, gsiRequest(65));
  tarn::platform::RegistryValue value;
  ASSERT_TRUE(storedVersion(value));
  EXPECT_EQ(value.type, tarn::platform::kRegSz);
  EXPECT_TRUE(value.data.empty());
}

// The emulated receipt printer itself, unscripted, ends the end-of-job wait
// of a transaction: the read returns its model id byte.
TEST_F(DeviceInfo, EmulatedReceiptPrinterAnswersTheEndOfJobRequest) {
  auto& dev = open(10, true, {}, true);
  const uint8_t jobEnd[3] = {0x1D, 0x49, 0x01};
  std::vector<uint8_t> reply;
  int32_t length = 1;
  EXPECT_EQ(dev.tarnDeviceInfoRead(10, jobEnd, 3, reply, length, 6000), 0);
  EXPECT_EQ(length, 1);
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0], 0x82);
  EXPECT_EQ(requestCount(*hub_, true, 10, gsiRequest(1)), 1u);
}

TEST_F(DeviceInfo, DeviceInfoReadWaitsForTheExpectedReply) {
  tarn::emu::DeviceInfoScript script;
  script.jobEnd = 0x7A;
  auto& dev = open(10, true, script);
  const uint8_t jobEnd[3] = {0x1D, 0x49, 0x01};
  std::vector<uint8_t> reply;
  int32_t length = 1;
  EXPECT_EQ(dev.tarnDeviceInfoRead(10, jobEnd, 3, reply, length, 2000), 0);
  EXPECT_EQ(length, 1);
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0], 0x7A);
  EXPECT_EQ(reply[1], 0x00);

  // Whatever arrives, when no length is expected.
  hub_->answerRaw(10, {0x10, 0x04}, {1, 2, 3, 4, 5});
  const uint8_t status[2] = {0x10, 0x04};
  length = 0;
  EXPECT_EQ(dev.tarnDeviceInfoRead(10, status, 2, reply, length, 2000), 0);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(reply, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0}));

  // No answer: 1005, nothing received, both ways of asking.
  const uint8_t unanswered[3] = {0x1D, 0x49, 0x02};
  for (int32_t expected : {1, 0}) {
    length = expected;
    EXPECT_EQ(dev.tarnDeviceInfoRead(10, unanswered, 3, reply, length, 300), TARN_RESULT_TIMEOUT);
    EXPECT_EQ(length, 0);
  }
}

// A reply of no given length that the device sends in two pieces is read
// whole: it ends when the device falls quiet, not a tenth of the time-out
// after its first bytes, and nothing of it is left for the next request.
TEST_F(DeviceInfo, AReplyInTwoPiecesIsReadWhole) {
  auto& dev = open(10);
  const uint8_t request[2] = {0x10, 0x04};
  std::thread device([&] {
    while (requestCount(*hub_, true, 10, tarn::emu::Bytes(request, request + 2)) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    hub_->pushData(10, {1, 2, 3});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    hub_->pushData(10, {4, 5});
  });
  std::vector<uint8_t> reply;
  int32_t length = 0;
  EXPECT_EQ(dev.tarnDeviceInfoRead(10, request, 2, reply, length, 1000), 0);
  device.join();
  EXPECT_EQ(length, 5);
  EXPECT_EQ(reply, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0}));

  hub_->answerRaw(10, {0x10, 0x04}, {6});
  length = 0;
  EXPECT_EQ(dev.tarnDeviceInfoRead(10, request, 2, reply, length, 1000), 0);
  EXPECT_EQ(reply, (std::vector<uint8_t>{6, 0}));
}

// The controller log, its UTF-16 units cut to bytes.
std::string readControllerLog() {
  std::string log;
  for (const auto& e : fs::directory_iterator(tarnLogFolder())) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) log.push_back(bytes[i]);
  }
  return log;
}

// The caller's bytes have no terminator: the trace shows the first 64 in hex.
TEST_F(DeviceInfo, DirectIoTraceShowsAtMost64BytesInHex) {
  traceOn();
  {
    CTarnControllerDevices dev;
    const std::vector<uint8_t> bytes(100, 0xAB);  // exactly 100 bytes, no zero after them
    EXPECT_EQ(dev.directOutput(bytes.data(), int32_t(bytes.size())), TARN_RESULT_FAILURE);  // not open
  }
  const std::string log = readControllerLog();
  std::string hex = "AB";
  for (int i = 1; i < 64; ++i) hex += " AB";
  EXPECT_NE(log.find("directIO(" + hex + " ..., 100)"), std::string::npos) << log;
}

// A write to a closed port sends nothing and is traced as a short write; a
// device that leaves after its last chunk keeps every byte counted but fails.
TEST_F(DeviceInfo, FrameWriterFailuresSetTheLastResult) {
  traceOn();
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  {
    CTarnControllerDevices closed;
    EXPECT_EQ(closed.tarnPackWriteData(five, 5, 10), 0);
    EXPECT_EQ(closed.lastResult(), TARN_RESULT_FAILURE);
  }
  EXPECT_NE(readControllerLog().find(") :  <ERROR> tarnDataWrite : 0/5\r\n"), std::string::npos) << readControllerLog();

  auto& dev = open(10);
  hub_->detach(10);
  ASSERT_TRUE(eventually([&] { return !dev.isConnected(10); }));
  hub_->clearRecords();
  EXPECT_EQ(dev.tarnPackWriteData(five, 5, 10), 5);
  EXPECT_EQ(dev.lastResult(), TARN_RESULT_FAILURE);
  ASSERT_TRUE(hub_->waitFor([&] { return !hub_->payloads(10).empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(hub_->payloads(10)[0].data, Bytes(five, five + 5));
}

// A device the hub no longer lists: a directIO of three units sends the
// first and fails; one of a single unit is sent and succeeds.
TEST_F(DeviceInfo, DirectIOToAGoneDeviceStopsAfterTheFirstUnit) {
  auto& dev = open(10);
  hub_->detach(10);
  ASSERT_TRUE(eventually([&] { return !dev.isConnected(10); }));
  hub_->clearRecords();
  Bytes job(10000);
  for (size_t i = 0; i < job.size(); ++i) job[i] = uint8_t(i * 13);
  EXPECT_EQ(dev.directOutput(job.data(), int32_t(job.size())), TARN_RESULT_FAILURE);
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(dev.directOutput(five, 5), 0);
  // The single unit comes after whatever the long write sent.
  ASSERT_TRUE(hub_->waitFor(
      [&] {
        const auto p = hub_->payloads(10);
        return !p.empty() && p.back().data == Bytes(five, five + 5);
      },
      std::chrono::seconds(10)));
  const auto payloads = hub_->payloads(10);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].data, Bytes(job.begin(), job.begin() + CTarnControllerDevices::kMaxFramePayload));
}

// Two threads writing to two devices behind one hub: every unit reaches the
// link whole (page start, one frame, page finish of one id) and each device
// gets its own bytes in order.
TEST_F(DeviceInfo, ConcurrentWritersSendWholeUnits) {
  auto& dev = open(10);
  hub_->attach(11);
  ASSERT_TRUE(eventually([&] { return dev.isConnected(11); }));
  hub_->clearRecords();

  constexpr int kRounds = 6;
  constexpr size_t kLength = 10000;  // three units each
  auto pattern = [](uint8_t id, int round) {
    Bytes data(kLength);
    for (size_t i = 0; i < kLength; ++i) data[i] = uint8_t(id * 31 + round * 7 + i);
    return data;
  };
  auto writer = [&](uint8_t id) {
    for (int round = 0; round < kRounds; ++round) {
      const Bytes data = pattern(id, round);
      EXPECT_EQ(dev.tarnPackWriteData(data.data(), uint32_t(data.size()), id), int32_t(kLength));
    }
  };
  std::thread a(writer, uint8_t(10));
  std::thread b(writer, uint8_t(11));
  a.join();
  b.join();

  const size_t total = 2 * (kRounds * kLength + kRounds * 3 * 22);
  ASSERT_TRUE(hub_->waitFor([&] { return hub_->receivedCount() >= total; }));
  Bytes stream;
  for (const auto& r : hub_->received()) stream.insert(stream.end(), r.bytes.begin(), r.bytes.end());
  ASSERT_EQ(stream.size(), total);

  std::map<uint8_t, Bytes> got;
  for (size_t at = 0; at < stream.size();) {
    ASSERT_LE(at + 14, stream.size());
    const uint8_t id = stream[at + 7];
    EXPECT_EQ(Bytes(stream.begin() + long(at), stream.begin() + long(at + 7)),
              (Bytes{0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x70}))
        << at;
    EXPECT_EQ(Bytes(stream.begin() + long(at + 8), stream.begin() + long(at + 12)), (Bytes{0x4B, 0x56, 0x4C, id}))
        << at;
    const size_t n = size_t(stream[at + 12]) << 8 | stream[at + 13];
    ASSERT_LE(at + 22 + n, stream.size());
    got[id].insert(got[id].end(), stream.begin() + long(at + 14), stream.begin() + long(at + 14 + n));
    EXPECT_EQ(Bytes(stream.begin() + long(at + 14 + n), stream.begin() + long(at + 22 + n)),
              (Bytes{0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x71, id}))
        << at;
    at += 22 + n;
  }
  for (const uint8_t id : {uint8_t(10), uint8_t(11)}) {
    Bytes expected;
    for (int round = 0; round < kRounds; ++round) {
      const Bytes data = pattern(id, round);
      expected.insert(expected.end(), data.begin(), data.end());
    }
    EXPECT_EQ(got[id], expected) << int(id);
  }
}

// The hub and device queries leave their lines, with the texts read, in the
// controller log.
TEST_F(DeviceInfo, QueriesTraceTheirTexts) {
  traceOn();
  tarn::emu::DeviceInfoScript script;
  script.firmware = "V3.21";
  script.escFirmware = "V9.99";
  auto& dev = open(10, true, script);
  EXPECT_EQ(dev.getDeviceInfoByGSI(65), std::u16string(u"V3.21\0", 6));
  EXPECT_EQ(dev.getDeviceInfoByESCBRKI(65), std::u16string(u"V9.99\0", 6));
  const uint8_t jobEnd[3] = {0x1D, 0x49, 0x01};
  std::vector<uint8_t> reply;
  int32_t length = 1;
  dev.tarnDeviceInfoRead(10, jobEnd, 3, reply, length, 300);

  const std::string log = readControllerLog();
  for (const char* line : {") :  SetMultiDeviceRead(10, 1)\r\n", ") :  GetYHiveModelName:KAVELOR_YH100\r\n",
                           ") :  GetYHiveFWVersion:V1.00\r\n", ") :  getDeviceInfoByGSI:V3.21\r\n",
                           ") :  getDeviceInfoByESCBRKI:V9.99\r\n", ") :  tarnDeviceInfoRead\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A printer that answers slowly: what came of the reply when the wait ran
// out, without its closing zero, is no text.
TEST_F(DeviceInfo, ReplyCutOffByTheTimeOutIsNoText) {
  tarn::emu::DeviceInfoScript script;
  script.model = "KAVELOR_RP82_A_SLOW_ANSWER";
  auto& dev = open(10, false, script);
  hub_->setReplyDrip(std::chrono::milliseconds(70));  // 28 bytes: about 2 s, over the 1.5 s wait
  EXPECT_EQ(dev.getDeviceInfoByGSI(67), u"");
  EXPECT_EQ(dev.lastResult(), 0);
}

}  // namespace
