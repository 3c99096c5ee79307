// Output through the exports against the hub emulator: transactions with the
// end-of-job query and the completion callback, files, argument checks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "ControllerLibrary.h"
#include "tarn/emulator/DeviceInfo.h"
#include "tarn/emulator/Emulator.h"

namespace {

namespace fs = std::filesystem;
using tarn::emu::Bytes;
using tarn::emu::Emulator;

// Runs a controller library's output exports against an in-process hub emulator and checks return
// codes together with the bytes the emulator recorded. A test builds a Session, which starts the
// hub, opens a key, registers the callbacks and then resets the records and this counter, so later
// assertions see the test's own output. The counter is global because the completion callback is a
// plain function without a context argument.
std::atomic<int> g_completed{0};
void onCompleted() { ++g_completed; }

struct Session {
  // receiptPrinter: the emulator's own receipt printer answers, nothing scripted.
  Session(const char* library, uint8_t id, bool receiptPrinter = false) : lib(library) {
    tarn::emu::Options options;
    options.attached = {id};
    options.receiptPrinter = receiptPrinter;
    hub = std::make_unique<Emulator>(options);
    hub->start();
    // The scripted device stands in for the emulated printer. With receiptPrinter set it is left
    // out, so that the end-of-job answer is the printer's own.
    if (!receiptPrinter) {
      tarn::emu::DeviceInfoScript script;
      script.jobEnd = 0x00;
      tarn::emu::scriptDeviceInfo(*hub, id, script);
    }
    key = lib.selectInterface(kWiredNetwork, hub->address16().c_str());
    // EXPECT, since gtest's ASSERT macros do not compile in a constructor. A failed open therefore
    // does not stop the test that follows.
    EXPECT_GT(key, 0);
    EXPECT_EQ(lib.openService(key), 0);
    EXPECT_EQ(lib.setOutputCompletedEvent(key, &onCompleted), 0);
    EXPECT_EQ(lib.setStatusUpdateEvent(key, &CallbackLog::onStatus), 0);
    // Must come after the open, which sends hub commands of its own; only then does
    // receivedCount() == 0 mean that the test sent nothing.
    hub->clearRecords();
    g_completed = 0;
  }
  ~Session() { lib.closeService(key, 0); }

  // The payloads for `id` once at least `count` arrived (or the deadline passed).
  std::vector<Bytes> data(uint8_t id, size_t count = 0) const {
    // The wait's result is dropped, so callers check the size themselves. With count 0 the
    // condition holds at once and the call is a plain snapshot.
    hub->waitFor([&] { return hub->payloads(id).size() >= count; });
    std::vector<Bytes> out;
    for (const auto& p : hub->payloads(id)) out.push_back(p.data);
    return out;
  }

  // Declared before hub and so destroyed after it; the destructor body closes the key while both
  // still exist.
  ControllerLibrary lib;
  std::unique_ptr<Emulator> hub;
  int32_t key = 0;
};

struct TransactionCase {
  const char* library;
  uint8_t id;
  bool asksJobEnd;  // controllers of the block that starts at 10
};

class Transaction : public ::testing::TestWithParam<TransactionCase> {};

TEST_P(Transaction, HeldBytesGoOutAsOneUnitThenJobEndThenOneCompletion) {
  const auto [library, id, asksJobEnd] = GetParam();
  Session s(library, id);
  const Bytes parts[3] = {{0x1B, 0x40}, Bytes(5000, 0x41), {0x0A}};

  ASSERT_EQ(s.lib.setTransaction(s.key, 1), 0);
  for (const auto& part : parts) ASSERT_EQ(s.lib.directIO(s.key, part.data(), int32_t(part.size())), 0);
  EXPECT_TRUE(s.data(id).empty()) << "held back until the transaction ends";
  ASSERT_EQ(s.lib.setTransaction(s.key, 0), 0);

  Bytes whole;
  for (const auto& part : parts) whole.insert(whole.end(), part.begin(), part.end());
  // 5003 bytes: one call of the frame writer, cut into its usual units.
  Bytes sent;
  const auto got = s.data(id, asksJobEnd ? 3 : 2);
  // Fatal, because the lines below index got[0] and got[1].
  ASSERT_GE(got.size(), 2u);
  // 5003 bytes split into 4074 + 929. Three separate directIO writes would have shown up as
  // payloads starting with one of 2 bytes.
  EXPECT_EQ(got[0].size(), 4074u);
  for (size_t i = 0; i < 2; ++i) sent.insert(sent.end(), got[i].begin(), got[i].end());
  EXPECT_EQ(sent, whole);
  if (asksJobEnd) {
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], (Bytes{0x1D, 0x49, 0x01}));
  } else {
    EXPECT_EQ(got.size(), 2u);
  }
  // Read without waiting: the callback has to have run by the time setTransaction(key, 0) returns,
  // also for the library that sends no end-of-job query.
  EXPECT_EQ(g_completed.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Libraries, Transaction,
                         ::testing::Values(TransactionCase{"TarnControllerDevices", 10, true},
                                           TransactionCase{"TarnControllerScanner", 40, false}),
                         [](const auto& info) { return std::string(info.param.library); });

// The emulated receipt printer answers the end-of-job request GS I 1 with its
// model id byte (82, U+201A in Windows-1252), so the transaction ends on it.
TEST(TransactionEdges, EmulatedReceiptPrinterAnswersTheEndOfJobRequest) {
  Session s("TarnControllerDevices", 10, true);
  auto& log = CallbackLog::instance();
  log.clear();
  // Set after Session's open, since a callback set earlier is not registered with the port. The
  // answer that ends the transaction must also reach this callback.
  ASSERT_EQ(s.lib.setDataEvent(s.key, &CallbackLog::onData), 0);
  const Bytes job = {0x1B, 0x40, 0x41, 0x0A};
  ASSERT_EQ(s.lib.setTransaction(s.key, 1), 0);
  ASSERT_EQ(s.lib.directIO(s.key, job.data(), int32_t(job.size())), 0);
  ASSERT_EQ(s.lib.setTransaction(s.key, 0), 0);
  EXPECT_EQ(g_completed.load(), 1);
  EXPECT_EQ(tarn::emu::requestCount(*s.hub, true, 10, {0x1D, 0x49, 0x01}), 1u);
  EXPECT_TRUE(log.waitForText(u"\u201A"));
  EXPECT_EQ(s.lib.setDataEvent(s.key, nullptr), 0);
}

TEST(TransactionEdges, EmptyOrRepeatedOrInvalidSendNothingAndCallNothing) {
  Session s("TarnControllerDevices", 10);
  EXPECT_EQ(s.lib.setTransaction(s.key, 0), 0);  // already off
  // On, on again, off with no bytes held: the end must skip the end-of-job query as well as the
  // completion callback.
  EXPECT_EQ(s.lib.setTransaction(s.key, 1), 0);
  EXPECT_EQ(s.lib.setTransaction(s.key, 1), 0);
  EXPECT_EQ(s.lib.setTransaction(s.key, 0), 0);
  for (int32_t mode : {2, -1}) EXPECT_EQ(s.lib.setTransaction(s.key, mode), TARN_RESULT_INVALID_ARGUMENT);
  for (int32_t mode : {-1, 3}) EXPECT_EQ(s.lib.setReadMode(s.key, mode), TARN_RESULT_INVALID_ARGUMENT);
  const uint8_t byte = 0x41;
  EXPECT_EQ(s.lib.directIO(s.key, &byte, -1), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(s.lib.directIO(s.key, nullptr, 1), TARN_RESULT_INVALID_ARGUMENT);
  // A null pointer is refused even with length 0, where there would be nothing to read.
  EXPECT_EQ(s.lib.directIO(s.key, nullptr, 0), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(s.hub->receivedCount(), 0u);
  EXPECT_EQ(g_completed.load(), 0);
}

TEST(TransactionEdges, FailedWriteReportsFailureWithoutJobEndOrCompletion) {
  Session s("TarnControllerDevices", 10);
  ASSERT_EQ(s.lib.setTransaction(s.key, 1), 0);
  const Bytes job(100, 0x42);
  ASSERT_EQ(s.lib.directIO(s.key, job.data(), int32_t(job.size())), 0);
  s.hub->disconnect();
  // Wait until the library has noticed the loss; a write before that could still be accepted by
  // the socket.
  ASSERT_TRUE(CallbackLog::instance().waitForLastStatus(16));
  EXPECT_EQ(s.lib.setTransaction(s.key, 0), TARN_RESULT_FAILURE);
  EXPECT_EQ(g_completed.load(), 0);
  EXPECT_EQ(tarn::emu::requestCount(*s.hub, true, 10, {0x1D, 0x49, 0x01}), 0u);
}

class SendFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/tarn-sendfile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SendFile, FileGoesOutInUnitsOfTheFrameWriter) {
  Session s("TarnControllerDevices", 10);
  Bytes content(10000);
  // The pattern repeats every 256 bytes and 4074 is no multiple of that, so the second unit starts
  // with 102 instead of 0 and swapped units would show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7);
  const fs::path file = dir_ / "job.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));

  ASSERT_EQ(s.lib.sendFile(s.key, file.u16string().c_str()), 0);
  const auto got = s.data(10, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size(), 4074u);
  EXPECT_EQ(got[1].size(), 4074u);
  EXPECT_EQ(got[2].size(), 1852u);
  Bytes joined;
  for (const auto& g : got) joined.insert(joined.end(), g.begin(), g.end());
  EXPECT_EQ(joined, content);
  // Each unit bracketed by page start and page finish.
  size_t starts = 0, finishes = 0;
  // Three units with two commands each. The last page finish follows the data already waited for,
  // so it needs its own wait.
  s.hub->waitFor([&] { return s.hub->hubCommands().size() >= 6; });
  for (const auto& c : s.hub->hubCommands()) {
    starts += c.opcode == 0x70 && c.args == Bytes{10};
    finishes += c.opcode == 0x71 && c.args == Bytes{10};
  }
  EXPECT_EQ(starts, 3u);
  EXPECT_EQ(finishes, 3u);
  EXPECT_EQ(g_completed.load(), 0);
}

TEST_F(SendFile, EmptyMissingUnreadableAndOversizedFiles) {
  Session s("TarnControllerDevices", 10);
  std::ofstream(dir_ / "empty.bin").close();
  {
    // Sparse: 2 GiB of length without the disk space.
    std::ofstream big(dir_ / "big.bin");
  }
  // 0x80000000 is one more than the largest int32_t, 2147483647. The file has to exist already, as
  // truncate does not create it.
  ASSERT_EQ(::truncate((dir_ / "big.bin").c_str(), 0x80000000LL), 0);

  struct Case {
    fs::path path;
    int32_t result;
  };
  const Case cases[] = {
      {dir_ / "empty.bin", 0},
      {dir_ / "missing.bin", TARN_RESULT_FILE_ERROR},
      {dir_, TARN_RESULT_FILE_ERROR},  // a folder is not a file
      {dir_ / "big.bin", TARN_RESULT_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(s.lib.sendFile(s.key, c.path.u16string().c_str()), c.result);
  }
  EXPECT_EQ(s.lib.sendFile(s.key, nullptr), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(s.hub->receivedCount(), 0u);
}

// A path that is not well-formed UTF-16 names no file: the file whose name
// holds U+FFFD in that place is not sent in its stead.
TEST_F(SendFile, APathWithALoneSurrogateIsRefused) {
  Session s("TarnControllerDevices", 10);
  // EF BF BD is U+FFFD in UTF-8, the character a lenient conversion puts in place of a lone
  // surrogate.
  std::ofstream(dir_ / "a\xEF\xBF\xBD.bin", std::ios::binary) << "not this one";
  for (const char16_t lone : {u'\xDC00', u'\xD800', u'\xDFFF'}) {
    SCOPED_TRACE(int(lone));
    const std::u16string path = dir_.u16string() + u"/a" + lone + u".bin";
    EXPECT_EQ(s.lib.sendFile(s.key, path.c_str()), TARN_RESULT_FILE_ERROR);
  }
  EXPECT_EQ(s.lib.sendFile(s.key, (dir_.u16string() + u"/a\uFFFD.bin").c_str()), 0) << "the file itself is there";
  // at() throws if nothing arrived, which fails the test instead of reading past an empty vector.
  const Bytes sent = s.data(10, 1).at(0);
  EXPECT_EQ(std::string(sent.begin(), sent.end()), "not this one");
}

}  // namespace
