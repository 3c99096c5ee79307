// The configuration library through its exports, against the hub emulator on
// loopback: the requests on the wire, the answers built from the hub's
// replies, a round trip through the hub's state, and every failure path with
// its trace line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestLogFolder.h"
#include "tarn/config/TarnControllerConfigExports.h"
#include "tarn/emulator/Emulator.h"

namespace {

namespace fs = std::filesystem;
using tarn::emu::Bytes;
using tarn::emu::ConfigFault;
using tarn::emu::Emulator;
using tarn::emu::Options;

constexpr int32_t kWiredNetwork = 2;

// Follows the /proc/self/exe link, so the folder does not depend on the working directory. No
// error code is passed, so a failed read throws.
fs::path exeFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The lines of one trace log (files named "<name>_...") written since the
// watch began, as UTF-16 text. Other test processes may append to the same
// files, so expectations look for lines only this test writes.
class LogWatch {
 public:
  // Records the size of each matching file now, so a watch has to be made before the call whose
  // lines it should see. The added underscore keeps longer names out: "fatal" becomes "fatal_",
  // which a file called "fatal2_x" does not match.
  explicit LogWatch(std::string name) : name_(std::move(name) + "_") {
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty loop instead of an
    // exception, and each file found later is read from its start.
    for (const auto& entry : fs::directory_iterator(tarnLogFolder(), ec))
      if (mine(entry.path())) sizes_[entry.path()] = fs::file_size(entry.path(), ec);
  }

  // Reads the files afresh on each call, so a watch made early also sees lines written after an
  // earlier call.
  std::u16string text() const {
    std::u16string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tarnLogFolder(), ec)) {
      if (!mine(entry.path())) continue;
      // A file absent from the recorded sizes appeared after the watch began, so it is read from
      // offset 0; a known one is read from its old end.
      const auto known = sizes_.find(entry.path());
      std::ifstream in(entry.path(), std::ios::binary);
      in.seekg(std::streamoff(known == sizes_.end() ? 0 : known->second));
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    }
    return text;
  }

  // Searches the joined text, not single lines. A piece that ends in "\r\n" therefore also pins
  // down where the line ends.
  bool logged(const std::u16string& piece) const { return text().find(piece) != std::u16string::npos; }

 private:
  // With start position 0, rfind can only match at the beginning, which makes this a prefix test.
  bool mine(const fs::path& p) const { return p.filename().string().rfind(name_, 0) == 0; }

  std::string name_;
  // File sizes in bytes at construction; text() uses them as read offsets.
  std::map<fs::path, uintmax_t> sizes_;
};

// The messages of the controller log's error lines written by one method.
std::vector<std::u16string> errorMessages(const LogWatch& log, const std::u16string& method) {
  // One copy of the text serves the whole search, so the positions below stay valid even if the
  // files grow meanwhile.
  const std::u16string text = log.text();
  const std::u16string head = u"CTarnControllerConfig::" + method + u"(";
  const std::u16string mark = u"<ERROR> ";
  std::vector<std::u16string> out;
  // Goes on one character past the last hit, so each line of the method is looked at, not just the
  // first.
  for (size_t at = text.find(head); at != std::u16string::npos; at = text.find(head, at + 1)) {
    const size_t end = text.find(u"\r\n", at);
    // This search may run past the line and find the mark of a later one; the comparison with end
    // below rules that out.
    const size_t error = text.find(mark, at);
    // A line without its line break may still be in the making and is skipped. A missing mark is
    // npos, the largest value, and so fails the comparison as well. With the 8-character mark at
    // 40 and the break at 60, the message is the 12 characters from 48.
    if (end != std::u16string::npos && error < end)
      out.push_back(text.substr(error + mark.size(), end - error - mark.size()));
  }
  return out;
}

// Compares the whole message, so "Result : 1" is not satisfied by "Result : 10", as a search for a
// piece would be.
bool errorLine(const LogWatch& log, const std::u16string& method, const std::u16string& message) {
  for (const auto& m : errorMessages(log, method))
    if (m == message) return true;
  return false;
}

// Copies the text at once, so the comparison does not depend on how long the library keeps its
// buffer. Null gets a text of its own, so it cannot pass for an empty answer.
std::u16string str(const char16_t* text) { return text == nullptr ? u"<null>" : std::u16string(text); }

// Each test calls start() and then, if it needs a connection, open(). GoogleTest makes a new
// fixture for each test, so hub, key and log watch are not shared. TearDown runs before the
// members are destroyed, so the key is closed while the emulator still exists.
class ConfigLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Switches the controller trace log on for the controllers made here.
    std::ofstream(exeFolder() / "trace.txt").put('\n');
  }

  void start(Options options = {}) {
    // An empty list is replaced by device 10, so a test cannot get a hub without devices through
    // this helper.
    if (options.attached.empty()) options.attached = {10};
    hub = std::make_unique<Emulator>(options);
    hub->start();
    // Only selects the interface and yields the key; the connection is left to open(), which
    // NotOpenReadsAsNoReply relies on.
    key = selectInterface(kWiredNetwork, hub->address16().c_str());
    ASSERT_GT(key, 0);
  }
  // Clears the records after opening, so what the tests find there comes from their own calls.
  void open() {
    ASSERT_EQ(openService(key), 0);
    hub->clearRecords();
  }
  void TearDown() override {
    // The key is still 0 in a test that never called start(), and there is nothing to close then.
    if (key > 0) closeService(key, 0);
  }
  // Payloads the hub received for itself since the open.
  std::vector<Bytes> requests() const {
    std::vector<Bytes> out;
    for (const auto& p : hub->payloads(0)) out.push_back(p.data);
    return out;
  }

  std::unique_ptr<Emulator> hub;
  int32_t key = 0;
  // Made with the fixture, so it takes the file sizes before the test body runs and covers its
  // calls from start() on.
  const LogWatch log{"Yhive"};
};

TEST_F(ConfigLibrary, DeadKeyGivesEmptyTextOr1000AndTheFatalLine) {
  // Calls on a key without a controller are looked for in this separate log, not in the
  // controller's own.
  const LogWatch fatal("fatal");
  // start() is not called here; the test relies on this number not being a key that
  // selectInterface has given out.
  const int32_t dead = 987654;
  EXPECT_EQ(str(searchDevices(dead)), u"");
  EXPECT_EQ(str(getYhiveSerialNumber(dead)), u"");
  EXPECT_EQ(str(getUSBDevice(dead, 41)), u"");
  EXPECT_EQ(str(getSerialConfiguration(dead, 120)), u"");
  EXPECT_EQ(setSerialConfiguration(dead, 120, 1, 1, 1, 1, 1), TARN_RESULT_FAILURE);
  EXPECT_EQ(str(getCustomDevices(dead, 3)), u"");
  EXPECT_EQ(addCustomDevice(dead, 3, u"5b3e", u"0a5c"), TARN_RESULT_FAILURE);
  EXPECT_EQ(deleteCustomDevice(dead, 3, u"5b3e", u"0a5c"), TARN_RESULT_FAILURE);
  EXPECT_EQ(reInitCustomDeviceType(dead, 3), TARN_RESULT_FAILURE);
  // Each export must put its own name in the line, so a name copied from a neighbouring export is
  // caught.
  for (const char16_t* name : {u"searchDevices", u"getYhiveSerialNumber", u"getUSBDevice", u"getSerialConfiguration",
                               u"setSerialConfiguration", u"getCustomDevices", u"addCustomDevice",
                               u"deleteCustomDevice", u"reInitCustomDeviceType"})
    EXPECT_TRUE(fatal.logged(u"<ERROR> [" + std::u16string(name) + u"] tARN object not created.\r\n"))
        << std::string(name, name + std::char_traits<char16_t>::length(name));
}

TEST_F(ConfigLibrary, SearchDevicesListsThePresentIdsInOrder) {
  Options options;
  // Given out of order on purpose: the answer has to be ascending, with a bar after each id, the
  // last one included.
  options.attached = {130, 10, 41};
  start(options);
  open();
  EXPECT_EQ(str(searchDevices(key)), u"10|41|130|");
  hub->detach(41);
  hub->attach(254);
  hub->attach(255);
  // The change may take a moment to reach the library, so the call is repeated until the list fits
  // or the wait runs out.
  EXPECT_TRUE(hub->waitFor([&] { return str(searchDevices(key)) == u"10|130|254|"; }))
      << "ids 0 and 255 are never listed";
  EXPECT_TRUE(requests().empty()) << "nothing is asked of the hub";
}

TEST_F(ConfigLibrary, RequestsOnTheWire) {
  start();
  open();
  getYhiveSerialNumber(key);
  ASSERT_TRUE(hub->waitFor([&] { return !hub->receivedBytes().empty(); }));
  // The byte before the payload is its length: 1 here for the single byte 0x18, and 6 in the frame
  // below for 41 03 5B 3E 0A 5C. The bytes ahead of it are the same in both frames.
  EXPECT_EQ(hub->receivedBytes(), (Bytes{0x4B, 0x56, 0x4C, 0x00, 0x00, 0x01, 0x18}));

  hub->clearRecords();
  addCustomDevice(key, 3, u"5b3e", u"0a5c");
  EXPECT_EQ(hub->receivedBytes(), (Bytes{0x4B, 0x56, 0x4C, 0x00, 0x00, 0x06, 0x41, 0x03, 0x5B, 0x3E, 0x0A, 0x5C}));

  struct Case {
    const char* name;
    std::function<void()> call;
    Bytes payload;
  };
  // Numbers wider than a byte are sent as their low byte: 0x1FF as 0xFF, 0x107 as 7, 0x101 as 1.
  // Vendor and product text loses its blanks and always fills two bytes each: "0a" is padded to 0A
  // 00 and "0a5c02" is cut to 0A 5C.
  const Case cases[] = {
      {"usb", [&] { getUSBDevice(key, 41); }, {0x45, 41}},
      {"usb_low_byte", [&] { getUSBDevice(key, 0x1FF); }, {0x45, 0xFF}},
      {"get_serial", [&] { getSerialConfiguration(key, 120); }, {0x0D, 120}},
      {"set_serial", [&] { setSerialConfiguration(key, 120, 3, 1, 0, 2, 0x101); }, {0x0C, 120, 3, 1, 0, 2, 1}},
      {"list", [&] { getCustomDevices(key, 3); }, {0x40, 3}},
      {"add_blanks", [&] { addCustomDevice(key, 4, u"5B 3E", u" 0a5c "); }, {0x41, 4, 0x5B, 0x3E, 0x0A, 0x5C}},
      {"add_short_product", [&] { addCustomDevice(key, 4, u"5b3e", u"0a"); }, {0x41, 4, 0x5B, 0x3E, 0x0A, 0x00}},
      {"add_long_product", [&] { addCustomDevice(key, 4, u"5b3e", u"0a5c02"); }, {0x41, 4, 0x5B, 0x3E, 0x0A, 0x5C}},
      {"delete", [&] { deleteCustomDevice(key, 0x107, u"1234", u"5678"); }, {0x42, 7, 0x12, 0x34, 0x56, 0x78}},
      {"reinit", [&] { reInitCustomDeviceType(key, 9); }, {0x43, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub->clearRecords();
    c.call();
    // Comparing with a list of one also proves that the call sent nothing besides this request.
    EXPECT_EQ(requests(), std::vector<Bytes>{c.payload});
  }
}

// Replies the hub might give, and the answer each export builds from them.
TEST_F(ConfigLibrary, AnswersBuiltFromReplies) {
  start();
  open();
  struct Case {
    const char* name;
    Bytes request;
    // The first two bytes echo the request, and one match is enough. Asked 45 2A (42), the reply
    // 45 07 passes on its first byte; asked 45 2B (43), the reply 00 2B passes on its second.
    // Replies where both differ are refused, as the echo rows of ConfigFailures show.
    Bytes reply;
    std::function<const char16_t*()> call;
    std::u16string expected;
  };
  // Serial text starts at the third byte, stops at a zero and is read as ANSI, so 0x80 gives the
  // euro sign. Settings have a result byte third, then five values printed as unsigned decimals:
  // 0xFF is 255, not -1. Custom devices follow the two echo bytes in groups of four; seven bytes
  // make one entry and the three left over are dropped.
  const Case cases[] = {
      {"serial", {0x18}, {0x18, 0x00, 'A', 'B', 'C', 'D'}, [&] { return getYhiveSerialNumber(key); }, u"ABCD"},
      {"serial_status_only", {0x18}, {0x17, 0x00, 'X', 'Y'}, [&] { return getYhiveSerialNumber(key); }, u"XY"},
      {"serial_up_to_zero", {0x18}, {0x18, 0x05, 'S', 0x00, 'T'}, [&] { return getYhiveSerialNumber(key); }, u"S"},
      {"serial_ansi", {0x18}, {0x18, 0x00, 0xE9, 0x80}, [&] { return getYhiveSerialNumber(key); }, u"\u00e9\u20ac"},
      {"serial_empty", {0x18}, {0x18, 0x00}, [&] { return getYhiveSerialNumber(key); }, u""},
      {"usb",
       {0x45, 41},
       {0x45, 41, 0x5B, 0x3E, 0x0A, 0x5C},
       [&] { return getUSBDevice(key, 41); },
       u"VID_5b3e&PID_0a5c"},
      {"usb_other_id_echoed",
       {0x45, 42},
       {0x45, 7, 0xAB, 0xCD, 0xEF, 0x01},
       [&] { return getUSBDevice(key, 42); },
       u"VID_abcd&PID_ef01"},
      {"usb_id_echoed",
       {0x45, 43},
       {0x00, 43, 0, 1, 0, 2},
       [&] { return getUSBDevice(key, 43); },
       u"VID_0001&PID_0002"},
      {"settings",
       {0x0D, 5},
       {0x0D, 5, 0x00, 3, 0, 0, 2, 1},
       [&] { return getSerialConfiguration(key, 5); },
       u"3|0|0|2|1"},
      {"settings_unsigned",
       {0x0D, 6},
       {0x0D, 6, 0x00, 0xFF, 7, 1, 1, 0},
       [&] { return getSerialConfiguration(key, 6); },
       u"255|7|1|1|0"},
      {"custom",
       {0x40, 3},
       {0x40, 3, 0x5B, 0x3E, 0x0A, 0x5C, 0x12, 0x34, 0x56, 0x78},
       [&] { return getCustomDevices(key, 3); },
       u"5b3e&0a5c|1234&5678|"},
      {"custom_partial_entry",
       {0x40, 4},
       {0x40, 4, 0x5B, 0x3E, 0x0A, 0x5C, 0x12, 0x34, 0x56},
       [&] { return getCustomDevices(key, 4); },
       u"5b3e&0a5c|"},
      {"custom_none", {0x40, 5}, {0x40, 5}, [&] { return getCustomDevices(key, 5); }, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The serial rows all share the request 0x18, so each row relies on its answer replacing the
    // one before.
    hub->answerRaw(0, c.request, c.reply);
    EXPECT_EQ(str(c.call()), c.expected);
  }
  EXPECT_TRUE(log.logged(u"getYhiveSerialNumber:ABCD\r\n"));
  EXPECT_TRUE(log.logged(u"getUSBDevice:VID_5b3e&PID_0a5c\r\n"));
  EXPECT_TRUE(log.logged(u"-getSerialConfiguration\r\n"));
}

// A hub that sends its reply as two frames some time apart: the answer is
// the whole reply, and nothing of it is left for the next request.
TEST_F(ConfigLibrary, AReplySplitOverTwoFramesIsReadWhole) {
  start();
  open();
  struct Case {
    const char* name;
    uint8_t opcode;
    // Put together, the two parts are one complete reply. The usb row cuts through the vendor id,
    // 5B in the first part and 3E in the second, so joining has to work at any byte.
    Bytes first, rest;
    std::function<const char16_t*()> call;
    std::u16string expected;
  };
  const Case cases[] = {
      {"serial",
       0x18,
       {0x18, 0x00, 'Y', 'H', '1'},
       {'2', '3', '4', 0x00},
       [&] { return getYhiveSerialNumber(key); },
       u"YH1234"},
      {"custom list",
       0x40,
       {0x40, 3, 0x5B, 0x3E, 0x0A, 0x5C},
       {0x12, 0x34, 0x56, 0x78},
       [&] { return getCustomDevices(key, 3); },
       u"5b3e&0a5c|1234&5678|"},
      {"settings",
       0x0D,
       {0x0D, 5, 0x00},
       {3, 0, 0, 2, 1},
       [&] { return getSerialConfiguration(key, 5); },
       u"3|0|0|2|1"},
      {"usb", 0x45, {0x45, 41, 0x5B}, {0x3E, 0x0A, 0x5C}, [&] { return getUSBDevice(key, 41); }, u"VID_5b3e&PID_0a5c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the emulator from answering by itself, so the only reply is the one pushed by the
    // thread below.
    hub->setConfigFault(c.opcode, ConfigFault::NoReply);
    // Has to come before the thread starts, which would otherwise take the previous row's request
    // for this one and send too early.
    hub->clearRecords();
    // The call under test blocks until its reply is in, so the reply has to come from another
    // thread.
    std::thread sender([&] {
      // The reply goes out once the request is in, its rest a while later.
      while (requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      hub->pushData(0, c.first);
      // Long enough for the parts to arrive separately, yet well inside the 1.5 s the library
      // waits for a reply.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      hub->pushData(0, c.rest);
    });
    EXPECT_EQ(str(c.call()), c.expected);
    sender.join();
    // The hub must answer by itself again before the follow-up query. Bytes left over from the
    // second part would show up in that answer in place of the new serial number.
    hub->setConfigFault(c.opcode, ConfigFault::None);
    hub->setHubSerial("SN-NEXT");
    EXPECT_EQ(str(getYhiveSerialNumber(key)), u"SN-NEXT") << "the next request has its own reply";
  }
}

// An application whose interval timer interrupts every millisecond (a
// handler without SA_RESTART): a request the hub never answers still ends
// at its own time-out, and the next one is answered.
TEST_F(ConfigLibrary, AnIntervalTimerDoesNotStretchAWait) {
  start();
  open();
  // The empty braces zero sa_flags, so SA_RESTART is off and an interrupted blocking call returns
  // with EINTR instead of going on.
  struct sigaction action {};
  action.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &before), 0);
  // Both fields are seconds and microseconds: the first is the repeat interval, the second the
  // delay to the first signal, 1 ms each.
  const itimerval every{{0, 1000}, {0, 1000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  hub->setConfigFault(0x18, ConfigFault::NoReply);
  // From here on this local hides the fixture's start(). The steady clock keeps changes of the
  // system time out of the measurement.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(str(getYhiveSerialNumber(key)), u"");
  const auto took = std::chrono::steady_clock::now() - start;
  hub->setConfigFault(0x18, ConfigFault::None);
  hub->setHubSerial("SN-AFTER");
  // The timer is still running here, so an answered request is tested under interruptions too.
  EXPECT_EQ(str(getYhiveSerialNumber(key)), u"SN-AFTER");
  // A zero value stops the timer. That comes before the old handler is put back, because the
  // default action for a further SIGALRM would end the process.
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  // 1.5 s of wait; restarted on each of its 1500 interruptions it would not end.
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(ConfigLibrary, RoundTripThroughTheHub) {
  start();
  open();
  hub->setHubSerial("YH1-0042");
  EXPECT_EQ(str(getYhiveSerialNumber(key)), u"YH1-0042");

  EXPECT_EQ(setSerialConfiguration(key, 120, 5, 1, 0, 2, 1), 0);
  EXPECT_EQ(str(getSerialConfiguration(key, 120)), u"5|1|0|2|1");
  // Device 121 was never configured, so its zeros show that the settings above were stored for
  // device 120 alone.
  EXPECT_EQ(str(getSerialConfiguration(key, 121)), u"0|0|0|0|0");

  EXPECT_EQ(addCustomDevice(key, 3, u"5b3e", u"0a5c"), 0);
  EXPECT_EQ(addCustomDevice(key, 3, u"12 34", u"5678"), 0);
  EXPECT_EQ(str(getCustomDevices(key, 3)), u"5b3e&0a5c|1234&5678|");
  // The entry was added in lower case; the text is turned into bytes before sending, so case makes
  // no difference.
  EXPECT_EQ(deleteCustomDevice(key, 3, u"5B3E", u"0A5C"), 0);
  EXPECT_EQ(str(getCustomDevices(key, 3)), u"1234&5678|");
  // Empties the whole list of this type, which is why the delete below finds nothing to remove.
  EXPECT_EQ(reInitCustomDeviceType(key, 3), 0);
  EXPECT_EQ(str(getCustomDevices(key, 3)), u"");

  // The hub refuses to delete what it does not list.
  EXPECT_EQ(deleteCustomDevice(key, 3, u"1234", u"5678"), TARN_RESULT_FAILURE);
  EXPECT_TRUE(errorLine(log, u"deleteCustomDevice", u"deleteCustomDevice returns fail. Result : 1"));
}

TEST_F(ConfigLibrary, FailedTextCallLeavesTheLastAnswerInPlace) {
  start();
  open();
  hub->setUsbDevice(41, 0x5B3E, 0x0A5C);
  // Keeps the library's own pointer, not a copy, since the test is about what that memory holds
  // later.
  const char16_t* first = getUSBDevice(key, 41);
  ASSERT_EQ(str(first), u"VID_5b3e&PID_0a5c");
  // Makes the next reply unusable, so the call fails after the request has gone out. If failure
  // cleared the stored answer, the first pointer would now read as empty.
  hub->setConfigFault(0x45, ConfigFault::WrongEcho);
  EXPECT_EQ(str(getUSBDevice(key, 41)), u"");
  EXPECT_EQ(str(first), u"VID_5b3e&PID_0a5c");
}

// One row per failure: the fault the hub shows, the call, its result and line.
struct FailureCase {
  const char* name;
  // The first byte of the request; the fault applies to requests that begin with it.
  uint8_t opcode;
  ConfigFault fault;
  // The reply length for WrongLength and the reported result for ErrorResult; rows with other
  // faults pass 0.
  uint8_t value;
  // Takes the key as an argument because the rows are built outside any fixture, before a key
  // exists.
  std::function<std::u16string(int32_t key)> call;  // the text, or the code as text
  std::u16string result;
  std::u16string method;
  std::u16string line;  // empty: no error line of the method at all
};

// GoogleTest finds this by argument type and prints the row's name; without it a failing row would
// be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Turns a number into text, 7 into "code 7", so text exports and code exports share one result
// field. The prefix keeps a code from being mistaken for an answer.
std::u16string code(int32_t rc) {
  const std::string text = "code " + std::to_string(rc);
  return std::u16string(text.begin(), text.end());
}

// Adds the row parameter to the fixture. It is a suite of its own, so the inherited suite setup
// runs for it again.
class ConfigFailures : public ConfigLibrary, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConfigFailures, ResultAndLine) {
  const auto& c = GetParam();
  start();
  open();
  // Set once the service is open, so that it meets the call under test.
  hub->setConfigFault(c.opcode, c.fault, c.value);
  EXPECT_EQ(c.call(key), c.result);
  if (c.line.empty()) {
    // Other test processes may share the log: only their read failures can show up here.
    for (const auto& m : errorMessages(log, c.method))
      EXPECT_EQ(m.rfind(c.method + u" read fail=", 0), 0u) << "no error line expected";
  } else {
    EXPECT_TRUE(errorLine(log, c.method, c.line));
  }
}

// One call per export with fixed arguments, so the rows differ in the fault and not in the
// request. Text exports go through str(), the others through code().
const auto serial = [](int32_t k) { return str(getYhiveSerialNumber(k)); };
const auto usb = [](int32_t k) { return str(getUSBDevice(k, 41)); };
const auto getSettings = [](int32_t k) { return str(getSerialConfiguration(k, 120)); };
const auto setSettings = [](int32_t k) { return code(setSerialConfiguration(k, 120, 1, 1, 1, 1, 1)); };
const auto list = [](int32_t k) { return str(getCustomDevices(k, 3)); };
const auto add = [](int32_t k) { return code(addCustomDevice(k, 3, u"5b3e", u"0a5c")); };
const auto remove = [](int32_t k) { return code(deleteCustomDevice(k, 3, u"5b3e", u"0a5c")); };
const auto reinit = [](int32_t k) { return code(reInitCustomDeviceType(k, 3)); };

// Text exports answer each fault with empty text; code exports tell a time-out from other
// failures. The wrong lengths sit next to valid ones: a usb reply has 6 bytes and a settings reply
// 8, so 7 and 9 are refused. setSerialConfiguration logs no error for a bad length or a refusal,
// hence its empty lines. The row names become test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigFailures,
    ::testing::Values(
        // No reply within the time-out.
        FailureCase{"serial_no_reply", 0x18, ConfigFault::NoReply, 0, serial, u"", u"getYhiveSerialNumber",
                    u"getYhiveSerialNumber read fail=1005"},
        FailureCase{"set_no_reply", 0x0C, ConfigFault::NoReply, 0, setSettings, code(TARN_RESULT_TIMEOUT),
                    u"setSerialConfiguration", u"setSerialConfiguration read fail=1005"},
        FailureCase{"add_no_reply", 0x41, ConfigFault::NoReply, 0, add, code(TARN_RESULT_TIMEOUT), u"addCustomDevice",
                    u"addCustomDevice read fail=1005"},
        // Wrong length.
        FailureCase{"serial_one_byte", 0x18, ConfigFault::WrongLength, 1, serial, u"", u"getYhiveSerialNumber",
                    u"getYhiveSerialNumber Invalid read data"},
        FailureCase{"usb_seven_bytes", 0x45, ConfigFault::WrongLength, 7, usb, u"", u"getUSBDevice",
                    u"getUSBDevice invalid read data"},
        FailureCase{"settings_nine_bytes", 0x0D, ConfigFault::WrongLength, 9, getSettings, u"",
                    u"getSerialConfiguration", u"getSerialConfiguration invalid read data"},
        FailureCase{"set_four_bytes", 0x0C, ConfigFault::WrongLength, 4, setSettings, code(TARN_RESULT_FAILURE),
                    u"setSerialConfiguration", u""},
        FailureCase{"list_one_byte", 0x40, ConfigFault::WrongLength, 1, list, u"", u"getCustomDevices",
                    u"getCustomDevices invalid read data"},
        FailureCase{"add_two_bytes", 0x41, ConfigFault::WrongLength, 2, add, code(TARN_RESULT_FAILURE),
                    u"addCustomDevice", u"addCustomDevice invalid read data"},
        FailureCase{"reinit_two_bytes", 0x43, ConfigFault::WrongLength, 2, reinit, code(TARN_RESULT_FAILURE),
                    u"reInitCustomDeviceType", u"reInitCustomDeviceType invalid read data"},
        // Neither echo byte matches.
        FailureCase{"serial_echo", 0x18, ConfigFault::WrongEcho, 0, serial, u"", u"getYhiveSerialNumber",
                    u"getYhiveSerialNumber Invalid read data"},
        FailureCase{"settings_echo", 0x0D, ConfigFault::WrongEcho, 0, getSettings, u"", u"getSerialConfiguration",
                    u"getSerialConfiguration invalid read data"},
        FailureCase{"list_echo", 0x40, ConfigFault::WrongEcho, 0, list, u"", u"getCustomDevices",
                    u"getCustomDevices invalid read data"},
        FailureCase{"delete_echo", 0x42, ConfigFault::WrongEcho, 0, remove, code(TARN_RESULT_FAILURE),
                    u"deleteCustomDevice", u"deleteCustomDevice invalid read data"},
        FailureCase{"reinit_echo", 0x43, ConfigFault::WrongEcho, 0, reinit, code(TARN_RESULT_FAILURE),
                    u"reInitCustomDeviceType", u"reInitCustomDeviceType invalid read data"},
        // The hub reports an error.
        FailureCase{"settings_result", 0x0D, ConfigFault::ErrorResult, 7, getSettings, u"", u"getSerialConfiguration",
                    u"getSerialConfiguration failed. result : 7"},
        FailureCase{"set_result", 0x0C, ConfigFault::ErrorResult, 1, setSettings, code(TARN_RESULT_FAILURE),
                    u"setSerialConfiguration", u""},
        FailureCase{"add_result", 0x41, ConfigFault::ErrorResult, 3, add, code(TARN_RESULT_FAILURE), u"addCustomDevice",
                    u"addCustomDevice returns fail. Result : 3"},
        FailureCase{"delete_result", 0x42, ConfigFault::ErrorResult, 4, remove, code(TARN_RESULT_FAILURE),
                    u"deleteCustomDevice", u"deleteCustomDevice returns fail. Result : 4"},
        FailureCase{"reinit_result", 0x43, ConfigFault::ErrorResult, 5, reinit, code(TARN_RESULT_FAILURE),
                    u"reInitCustomDeviceType", u"reInitCustomDeviceType returns fail. Result : 5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigLibrary, NotOpenReadsAsNoReply) {
  start();
  // open() is left out on purpose: the calls end as they do with a silent hub, with the time-out
  // code and its log line.
  EXPECT_EQ(str(getUSBDevice(key, 41)), u"");
  EXPECT_EQ(str(getCustomDevices(key, 8)), u"");
  EXPECT_EQ(reInitCustomDeviceType(key, 8), TARN_RESULT_TIMEOUT);
  EXPECT_TRUE(errorLine(log, u"getUSBDevice", u"getUSBDevice read fail=1005"));
  EXPECT_TRUE(errorLine(log, u"reInitCustomDeviceType", u"reInitCustomDeviceType read fail=1005"));
  // The failed calls must not have connected by themselves.
  EXPECT_EQ(hub->connections(), 0u);
}

TEST_F(ConfigLibrary, BadVendorOrProductTextGives1004AndSendsNothing) {
  start();
  open();
  // Nothing, blanks only, three digits, a letter that is not hexadecimal, and a 0x prefix. Each is
  // tried as the vendor of an add and as the product of a delete, so both arguments are covered.
  for (const char16_t* bad : {u"", u"   ", u"5b3", u"5g3e", u"0x5b3e"}) {
    SCOPED_TRACE(std::string(bad, bad + std::char_traits<char16_t>::length(bad)));
    EXPECT_EQ(addCustomDevice(key, 3, bad, u"0a5c"), TARN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(deleteCustomDevice(key, 3, u"5b3e", bad), TARN_RESULT_INVALID_ARGUMENT);
  }
  EXPECT_EQ(addCustomDevice(key, 3, nullptr, u"0a5c"), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(deleteCustomDevice(key, 3, u"5b3e", nullptr), TARN_RESULT_INVALID_ARGUMENT);
  // Shows that the text is checked before anything goes out, not refused by the hub.
  EXPECT_TRUE(requests().empty());
}

TEST_F(ConfigLibrary, BypassModeRefusesTheHubOnlyRequests) {
  Options options;
  options.hubMode = false;
  start(options);
  // The command mode is chosen before the service is opened, so the connection is made in that
  // mode.
  ASSERT_EQ(selectCommandMode(key, 1), 0);
  ASSERT_EQ(openService(key), 0);
  hub->clearRecords();

  EXPECT_EQ(str(getSerialConfiguration(key, 120)), u"");
  EXPECT_EQ(setSerialConfiguration(key, 120, 1, 1, 1, 1, 1), TARN_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(str(getCustomDevices(key, 3)), u"");
  // "5g" is bad text too, and would give the invalid-argument code if the text were looked at
  // before the mode.
  EXPECT_EQ(addCustomDevice(key, 3, u"5g", u"0a5c"), TARN_RESULT_NOT_SUPPORTED) << "the mode is checked first";
  EXPECT_EQ(deleteCustomDevice(key, 3, u"5b3e", u"0a5c"), TARN_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(reInitCustomDeviceType(key, 3), TARN_RESULT_NOT_SUPPORTED);
  // Hub requests sent raw would reach the attached device (45 0A is "E"
  // and a line feed to a printer).
  hub->answerRaw(0, {0x18}, {0x18, 0x00, 'B', 'P'});
  // Had the request been sent, the prepared reply would come back as "BP", so empty text means the
  // library held it back.
  EXPECT_EQ(str(getYhiveSerialNumber(key)), u"");
  EXPECT_EQ(str(getUSBDevice(key, 10)), u"");
  // Counts everything received since the open, so it covers all the calls above.
  EXPECT_EQ(hub->receivedCount(), 0u);
}

TEST_F(ConfigLibrary, QueriesOnOneKeyFromSeveralThreadsGetWholeAnswers) {
  start();
  open();
  hub->setHubSerial("YH1-0042-SERIAL");
  hub->setUsbDevice(10, 0x5B3E, 0x0A5C);
  // Counted by all threads at once, hence atomic. Six threads with two rounds of two queries check
  // 24 answers.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 2; ++round) {
        const std::u16string serial = str(getYhiveSerialNumber(key));
        const std::u16string usb = str(getUSBDevice(key, 10));
        // The comparison adds 1 for a wrong answer and 0 for a right one.
        wrong += serial != u"YH1-0042-SERIAL";
        wrong += usb != u"VID_5b3e&PID_0a5c";
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// The result text is the controller's: it outlives the thread that asked,
// until the next text-returning call on the key.
TEST_F(ConfigLibrary, AnAnswerOutlivesTheThreadThatAskedForIt) {
  start();
  open();
  hub->setHubSerial("YH1-0042-SERIAL");
  // Holds the library's pointer without copying, so the comparisons below read the original
  // memory.
  const char16_t* serial = nullptr;
  // The join ends the asking thread before the text is read; an answer kept in thread-local
  // storage would be gone by then.
  std::thread([&] { serial = getYhiveSerialNumber(key); }).join();
  EXPECT_EQ(str(serial), u"YH1-0042-SERIAL");
  EXPECT_EQ(setSerialConfiguration(key, 120, 5, 1, 0, 2, 1), 0);
  EXPECT_EQ(str(serial), u"YH1-0042-SERIAL") << "a code export leaves it";
}

}  // namespace
