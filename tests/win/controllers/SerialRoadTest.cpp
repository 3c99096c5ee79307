// The road of a request through a controller library over a serial line: a
// pseudo-terminal whose other side the hub emulator serves.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "ControllerLibrary.h"
#include "OddSettingsFile.h"
#include "tarn/emulator/Emulator.h"
#include "tarn/emulator/PtyLink.h"

namespace {

using tarn::emu::Bytes;

constexpr int32_t kSerial = 32;

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The hub emulator with device 40 behind a pseudo-terminal.
struct HubOnALine {
  static tarn::emu::Options withDevice40() {
    tarn::emu::Options options;
    options.attached = {40};
    return options;
  }
  static const tarn::emu::Emulator& started(tarn::emu::Emulator& emulator) {
    emulator.start();
    return emulator;
  }
  tarn::emu::Emulator hub{withDevice40()};
  tarn::emu::PtyLink line{started(hub)};
};

// A private $XDG_CONFIG_HOME with its tarn folder, for one test.
class ConfigHome {
 public:
  ConfigHome() {
    char pattern[] = "/tmp/tarn-config-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder_ / "tarn");
    if (const char* saved = std::getenv("XDG_CONFIG_HOME")) saved_ = saved;
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  ~ConfigHome() {
    if (saved_)
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder_);
  }
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;

  std::string portNamesFile() const { return (folder_ / "tarn" / "serialports.conf").string(); }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> saved_;
};

TEST(SerialRoad, OpenWriteReceiveAndCloseOverAPseudoTerminal) {
  tarn::emu::Options options;
  options.attached = {40};
  tarn::emu::Emulator hub(options);
  hub.start();
  tarn::emu::PtyLink line(hub);
  ControllerLibrary lib("TarnControllerScanner");
  auto& log = CallbackLog::instance();
  log.clear();

  const int32_t key = lib.selectInterface(kSerial, u16(line.devicePath() + ":9600").c_str());
  ASSERT_GT(key, 0);
  ASSERT_EQ(lib.setStatusUpdateEvent(key, &CallbackLog::onStatus), 0);
  ASSERT_EQ(lib.openService(key), 0);
  EXPECT_EQ(lib.getDeviceId(key), 40);
  EXPECT_TRUE(lib.isOpen(key));
  const auto payloads = hub.payloads();
  ASSERT_EQ(payloads.size(), 4u);
  EXPECT_EQ(payloads[0].data, (Bytes{0x72, 40, 0x01}));
  EXPECT_EQ(payloads[1].data, Bytes{0x50});
  EXPECT_EQ(payloads[2].data, Bytes{0x51});
  EXPECT_EQ(payloads[3].id, 255);

  ASSERT_EQ(lib.setDataEvent(key, &CallbackLog::onData), 0);
  hub.pushData(40, {'4', '2', 0x00});
  EXPECT_TRUE(log.waitForText(u"42"));

  // Page start, the data frame and page finish, byte for byte.
  hub.clearRecords();
  const Bytes reset = {0x1B, 0x40};
  ASSERT_EQ(lib.directIO(key, reset.data(), int32_t(reset.size())), 0);
  Bytes unit = frame(0, {0x70, 40});
  for (const Bytes& part : {frame(40, reset), frame(0, {0x71, 40})}) unit.insert(unit.end(), part.begin(), part.end());
  EXPECT_TRUE(hub.waitFor([&] { return hub.receivedBytes().size() >= unit.size(); }));
  EXPECT_EQ(hub.receivedBytes(), unit);

  hub.detach(40);
  EXPECT_TRUE(log.waitForLastStatus(16));
  EXPECT_FALSE(lib.isOpen(key));
  hub.attach(40);
  EXPECT_TRUE(log.waitForLastStatus(0));

  ASSERT_EQ(lib.closeService(key, 0), 0);
  EXPECT_TRUE(hub.waitFor([&] {
    for (const auto& c : hub.hubCommands())
      if (c.opcode == 0x72 && c.args == Bytes{40, 0x02}) return true;
    return false;
  }));
  EXPECT_EQ(lib.getDeviceId(key), -1);

  // The line and its lock were let go: another port on it opens.
  const int32_t again = lib.selectInterface(kSerial, u16(line.devicePath()).c_str());
  EXPECT_EQ(lib.openService(again), 0);
  EXPECT_EQ(lib.closeService(again, 0), 0);
}

// "COMn" is a serial port name as the user's settings file maps it.
TEST(SerialRoad, ComNamesFollowTheSettingsFile) {
  ConfigHome config;
  HubOnALine hub;
  const tarn::emu::PtyLink& line = hub.line;
  std::ofstream(config.portNamesFile()) << "COM7 = " << line.devicePath() << "\n";

  ControllerLibrary lib("TarnControllerScanner");
  const int32_t key = lib.selectInterface(kSerial, u"com7:19200");
  EXPECT_EQ(lib.openService(key), 0);
  EXPECT_EQ(lib.getDeviceId(key), 40);
  EXPECT_EQ(lib.closeService(key, 0), 0);

  // The file names COM ports, so no other COM name exists.
  const int32_t missing = lib.selectInterface(kSerial, u"COM1");
  EXPECT_EQ(lib.openService(missing), TARN_RESULT_PORT_FAILED);
  EXPECT_EQ(lib.closeService(missing, 0), 0);
}

// What the lookup library lists as serial ports (getSerialDevices).
std::u16string listedSerialPorts() {
  void* lookup = ::dlopen(TARN_LOOKUP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (lookup == nullptr) return u"(no lookup library)";
  using List = const char16_t* (*)();
  const auto list = reinterpret_cast<List>(::dlsym(lookup, "getSerialDevices"));
  std::u16string names = list != nullptr ? std::u16string(list()) : u"(no export)";
  ::dlclose(lookup);
  return names;
}

// Stable node names hold colons (/dev/serial/by-path/pci-0000:00:14.0-...),
// may hold blanks and may be long: every COM name the lookup lists opens
// the node it names.
TEST(SerialRoad, EveryListedComNameOpensItsNodeWhateverItsPath) {
  ConfigHome config;
  HubOnALine hub;
  char pattern[] = "/tmp/tarn-nodes-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path nodes = pattern;
  const std::filesystem::path deep = nodes / std::string(120, 'd') / std::string(120, 'e') / std::string(120, 'f');
  std::filesystem::create_directories(deep);
  struct Case {
    const char* name;
    std::filesystem::path link;
  };
  const Case cases[] = {
      {"COM4", nodes / "pci-0000:00:14.0-usb-0:2:1.0-port0"},
      {"COM5", nodes / "usb serial adapter"},
      {"COM6", deep / "tty"},
  };
  ASSERT_GT(cases[2].link.string().size(), 255u);
  std::ofstream file(config.portNamesFile());
  for (const Case& c : cases) {
    std::filesystem::create_symlink(hub.line.devicePath(), c.link);
    file << c.name << " = " << c.link.string() << "\n";
  }
  file.close();

  EXPECT_EQ(listedSerialPorts(), u"COM4|COM5|COM6|");
  ControllerLibrary lib("TarnControllerScanner");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.string());
    for (const std::string& address : {std::string(c.name), std::string(c.name) + ":9600"}) {
      const int32_t key = lib.selectInterface(kSerial, u16(address).c_str());
      ASSERT_GT(key, 0) << address;
      EXPECT_EQ(lib.openService(key), 0) << address;
      EXPECT_EQ(lib.getDeviceId(key), 40) << address;
      EXPECT_EQ(lib.closeService(key, 0), 0) << address;
    }
  }
  std::filesystem::remove_all(nodes);
}

// A settings file that is no small regular file counts as missing, at once:
// the name it would map does not exist.
TEST(SerialRoad, OddSettingsFileLeavesTheComNameUnmappedAtOnce) {
  ConfigHome config;
  HubOnALine hub;
  const tarn::emu::PtyLink& line = hub.line;
  ControllerLibrary lib("TarnControllerScanner");
  for (const OddKind kind : kOddKinds) {
    SCOPED_TRACE(nameOf(kind));
    // Read, this line would make the name open the emulator's line.
    OddSettingsFile file(config.portNamesFile(), kind, "COM199 = " + line.devicePath() + "\n");
    ASSERT_TRUE(file.made());
    const int32_t key = lib.selectInterface(kSerial, u"COM199");
    int32_t result = 0;
    EXPECT_TRUE(file.returnsWithin([&] { result = lib.openService(key); }));
    EXPECT_EQ(result, TARN_RESULT_PORT_FAILED);
    lib.closeService(key, 0);
  }
}

// True when nothing holds the line's exclusive lock.
bool lineFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(SerialRoad, CloseReleasesTheLineAfterASecondOpenWithAnotherId) {
  tarn::emu::Options options;
  options.attached = {40, 41};
  tarn::emu::Emulator hub(options);
  hub.start();
  tarn::emu::PtyLink line(hub);
  ControllerLibrary lib("TarnControllerScanner");

  const int32_t key = lib.selectInterface(kSerial, u16(line.devicePath()).c_str());
  ASSERT_EQ(lib.openServiceById(key, 40, 2000), 0);
  // The open road runs again for the other id, over the open controller.
  ASSERT_EQ(lib.openServiceById(key, 41, 2000), 0);
  EXPECT_EQ(lib.getDeviceId(key), 41);
  EXPECT_FALSE(lineFree(line.devicePath()));

  ASSERT_EQ(lib.closeService(key, 0), 0);
  EXPECT_TRUE(lineFree(line.devicePath()));
  const int32_t again = lib.selectInterface(kSerial, u16(line.devicePath()).c_str());
  EXPECT_EQ(lib.openServiceById(again, 40, 2000), 0);
  EXPECT_EQ(lib.closeService(again, 0), 0);
}

}  // namespace
