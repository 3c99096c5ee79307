// Serial, Bluetooth, parallel and USB links over real terminals, FIFOs and a
// fake device tree.
#include "DeviceNode.h"
#include "PtyPair.h"
#include "FakeDeviceTree.h"
#include "Transport.h"
#include "kvlport.h"
#include "tarn/emulator/Emulator.h"
#include "tarn/emulator/PtyLink.h"
#include "tarn/platform/serialnames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using kvltest::Pty;

namespace {

// Port names resolved over a fake /dev (the given nodes, every one a character
// device, UARTs where `uart` says so) and no settings file, for one scope.
class FakePortNames {
 public:
  // The hooks are plain functions and their user pointer is null, so the node list they serve is a
  // static member. Two instances alive at once would share it, the later one replacing the earlier
  // one's nodes.
  FakePortNames(std::vector<std::string> nodes, int (*uart)(const std::string&, void*))
      : ops_{&FakePortNames::list, &FakePortNames::isChar, uart, nullptr} {
    // The list is filled before the hooks are installed, so a lookup cannot see the previous
    // scope's nodes.
    nodes_ = std::move(nodes);
    tarn::platform::setDeviceNodeOps(&ops_);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    hadConfig_ = config != nullptr;
    // Copied into a string at once, because setenv may overwrite or free the text that getenv
    // pointed to.
    savedConfig_ = hadConfig_ ? config : "";
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-tarn-config", 1);
  }
  // Takes the hooks out while ops_ still exists, then puts the environment back for later tests.
  ~FakePortNames() {
    tarn::platform::setDeviceNodeOps(nullptr);
    if (hadConfig_) {
      ::setenv("XDG_CONFIG_HOME", savedConfig_.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

 private:
  static std::vector<std::string> list(void*) { return nodes_; }
  static bool isChar(const std::string&, void*) { return true; }
  static inline std::vector<std::string> nodes_;
  tarn::platform::DeviceNodeOps ops_;
  // Tells an unset variable from one set to an empty string: the first is unset again, the second
  // restored as empty.
  bool hadConfig_ = false;
  std::string savedConfig_;
};

struct AddressCase {
  const char* address;
  const char* canonical;  // null: refused
};

// Checks acceptance first and compares the text only when both sides have one, so a refused case
// never builds a string from a null pointer.
void expectCanonical(const kvl::Transport& transport, std::initializer_list<AddressCase> cases) {
  for (const auto& c : cases) {
    std::string canonical;
    const bool ok = transport.canonicalAddress(c.address, canonical);
    EXPECT_EQ(ok, c.canonical != nullptr) << c.address;
    if (ok && c.canonical) {
      EXPECT_EQ(canonical, c.canonical);
    }
  }
}

// Widens byte by byte, which is right for ASCII only; the addresses here are ASCII.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Builds one hub frame: three fixed bytes, the id, the payload length with its high byte first,
// then the payload. For id 5 and "abc" that is 4B 56 4C 05 00 03 61 62 63. The length has 16 bits,
// so a payload may hold at most 65535 bytes.
Bytes frame(uint8_t id, const Bytes& payload) {
  Bytes out{0x4B, 0x56, 0x4C, id, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  for (uint8_t b : payload) out.push_back(b);
  return out;
}

// Collects up to n bytes of one id in reads of at most 200 ms, for about two seconds in all. On a
// time-out it returns what came, so the caller's comparison fails and shows the partial bytes.
Bytes readId(int32_t handle, int32_t id, size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  Bytes out;
  while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
    // Asks for just the missing bytes, so anything beyond n stays in the port for the next read.
    Bytes chunk(n - out.size());
    const int32_t got = Read(chunk.data(), int32_t(chunk.size()), 200, handle, id);
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
  }
  return out;
}

// Opens id `id` of a new port in `mode`; the handle is removed at scope end.
struct OpenedPort {
  OpenedPort(int32_t type, const std::string& address, int32_t mode, int32_t id) : id(id) {
    handle = CreatePortW(type, u16(address).c_str(), 0);
    // Handle 0 means the address was refused; opens then stays 0, and a test sees the same result
    // as for a failed open.
    if (handle != 0) {
      SetConnectMode(handle, mode);
      opens = OpenPort(handle, id);
    }
  }
  // Closes and removes the port after a failed open too, since the handle exists from CreatePortW
  // on.
  ~OpenedPort() {
    if (handle != 0) {
      ClosePort(handle, id);
      RemovePort(handle, id);
    }
  }
  int32_t handle = 0;
  int32_t opens = 0;
  int32_t id;
};

}  // namespace

// Mode 1 carries hub frames over the line: a question to id 0 gets the hub's reply without its
// frame header, and data passes both ways under id 5.
TEST(KvlSerial, HubFramesOverAPseudoTerminal) {
  tarn::emu::Options options;
  options.attached = {5};
  tarn::emu::Emulator emulator(options);
  emulator.start();
  tarn::emu::PtyLink link(emulator);
  // The emulator must be on its end of the terminal before the port opens the other.
  ASSERT_TRUE(emulator.waitFor([&] { return emulator.connected(); }));

  OpenedPort port(32, link.devicePath() + ":9600", 1, 5);
  ASSERT_NE(port.handle, 0);
  ASSERT_EQ(port.opens, 1) << kvl::lastOpenFailure();

  const Bytes ask = frame(0, {0x50});
  ASSERT_EQ(Write(ask.data(), int32_t(ask.size()), port.handle), int32_t(ask.size()));
  const std::string model = "KAVELOR_YH100";
  Bytes reply{0x50, 0x00, 0x5F};
  reply.insert(reply.end(), model.begin(), model.end());
  reply.push_back(0);
  EXPECT_EQ(readId(port.handle, 0, reply.size()), reply);

  const Bytes data = frame(5, {'a', 'b', 'c'});
  ASSERT_EQ(Write(data.data(), int32_t(data.size()), port.handle), int32_t(data.size()));
  EXPECT_TRUE(emulator.waitFor([&] { return !emulator.payloads(5).empty(); }));
  EXPECT_EQ(emulator.payloads(5).at(0).data, (Bytes{'a', 'b', 'c'}));

  emulator.pushData(5, {1, 2, 3});
  EXPECT_EQ(readId(port.handle, 5, 3), (Bytes{1, 2, 3}));
}

// Each failed open leaves its reason in lastOpenFailure, beginning with the device path and not
// the speed given in the address.
TEST(KvlSerial, RefusedOpensSayWhy) {
  Pty pty;
  {
    // Another holder of the line (as another process would be).
    const int other = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // flock belongs to the open file description, so this second descriptor conflicts with the
    // port's own even within one process.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    OpenedPort port(32, pty.path, 0, 0);
    EXPECT_EQ(port.opens, 0);
    EXPECT_EQ(kvl::lastOpenFailure(),
              pty.path + ": Resource temporarily unavailable (the device is held by another process)");
    ::close(other);
  }
  {
    OpenedPort first(32, pty.path + ":115200", 0, 0);
    ASSERT_EQ(first.opens, 1);
    // The speed differs but the device is the same, so the lock on the device decides, not the
    // text of the address.
    OpenedPort second(32, pty.path + ":9600", 0, 0);  // same line, another port
    EXPECT_EQ(second.opens, 0);
    EXPECT_NE(kvl::lastOpenFailure().find("held by another process"), std::string::npos);
  }
  const struct {
    const char* address;
    const char* failure;
  } refused[] = {
      {"/dev/null", "/dev/null: not a serial device"},
      {"/dev/ttyTarnMissing", "/dev/ttyTarnMissing: No such file or directory"},
  };
  for (const auto& c : refused) {
    OpenedPort port(32, c.address, 0, 0);
    EXPECT_EQ(port.opens, 0) << c.address;
    EXPECT_EQ(kvl::lastOpenFailure(), c.failure);
  }
}

// COM numbers keep their place when a UART is absent: ttyS1 reports none, so COM2 is refused
// instead of moving on to ttyS2, which stays COM3, and the adapter follows as COM4. Names match in
// either case, and an address without a speed gets 115200.
TEST(KvlSerial, Addresses) {
  // A real UART at ttyS0 and ttyS2, none at ttyS1, then the USB adapter.
  const FakePortNames names({"ttyS0", "ttyS1", "ttyS2", "ttyUSB0"},
                            [](const std::string& path, void*) { return path == "/dev/ttyS1" ? 0 : 4; });
  expectCanonical(kvl::kSerialTransport, {
                                             {"COM1", "/dev/ttyS0:115200"},
                                             {"com3:9600", "/dev/ttyS2:9600"},
                                             {"/dev/ttyUSB0", "/dev/ttyUSB0:115200"},
                                             {"COM4", "/dev/ttyUSB0:115200"},
                                             {"COM2", nullptr},
                                             {"COM5", nullptr},
                                             {"COM0", nullptr},
                                             {"COM257", nullptr},
                                             {"ttyS0", nullptr},
                                             {"/dev/../etc/passwd", nullptr},
                                             {"/dev/ttyS0:12345", nullptr},
                                             {"/dev/ttyS0:", nullptr},
                                         });
}

// A terminal path carries raw bytes in mode 0, while a device address is canonicalised to upper
// case with its channel, 1 when none is given.
TEST(KvlBluetooth, TerminalPathAndDeviceAddresses) {
  Pty pty;
  OpenedPort port(4, pty.path, 0, 0);
  ASSERT_EQ(port.opens, 1) << kvl::lastOpenFailure();
  // The line feed shows that the line is raw: a terminal with output processing on would send 0D
  // 0A for it.
  const Bytes out{0x1B, 0x40, 0x0A, 0x00};
  EXPECT_EQ(Write(out.data(), 4, port.handle), 4);
  EXPECT_EQ(pty.read(4), out);
  // 0x04 is the end-of-file character of a terminal in line mode, and no newline follows, so these
  // bytes arrive only if input is raw too.
  ASSERT_EQ(::write(pty.master, "\x10\x04\x01", 3), 3);
  EXPECT_EQ(readId(port.handle, 0, 3), (Bytes{0x10, 0x04, 0x01}));

  // RFCOMM channels run from 1 to 30, so 5 is kept and 31 refused. Five address bytes or dashes as
  // separators are refused as well.
  expectCanonical(kvl::kBluetoothTransport, {
                                                {"00:1a:7d:DA:71:13", "rfcomm:00:1A:7D:DA:71:13:1"},
                                                {"00:1A:7D:DA:71:13:5", "rfcomm:00:1A:7D:DA:71:13:5"},
                                                {"00:1A:7D:DA:71:13:31", nullptr},
                                                {"00:1A:7D:DA:71", nullptr},
                                                {"00-1A-7D-DA-71-13", nullptr},
                                                {"/dev/rfcomm0", "/dev/rfcomm0:115200"},
                                            });
  // No radio here: the socket route fails and names the device.
  OpenedPort remote(4, "00:11:22:33:44:55", 0, 0);
  EXPECT_EQ(remote.opens, 0);
  // rfind at position 0 returning 0 is a prefix test; the rest of the message is left open because
  // it depends on the system.
  EXPECT_EQ(kvl::lastOpenFailure().rfind("00:11:22:33:44:55: ", 0), 0u) << kvl::lastOpenFailure();
}

TEST(KvlParallel, FifoReceivesExactlyTheBytesWritten) {
  char dir[] = "/tmp/tarn-lpt-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/lp0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader comes first: a non-blocking open for reading succeeds without a writer, while one
  // for writing needs a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    OpenedPort port(64, fifo, 0, 0);
    ASSERT_EQ(port.opens, 1) << kvl::lastOpenFailure();
    // More than the 65536 bytes a Linux pipe holds by default, so Write can finish only while the
    // drain thread empties the FIFO.
    Bytes out(100000);
    // Multiplying by 7, an odd number, runs through all 256 byte values before repeating, so lost
    // or swapped bytes show up in the comparison.
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7);
    Bytes got;
    std::thread drain([&] { got = Pty::readFd(reader, out.size(), 3s); });
    EXPECT_EQ(Write(out.data(), int32_t(out.size()), port.handle), int32_t(out.size()));
    drain.join();
    EXPECT_EQ(got, out);
    EXPECT_TRUE(Pty::readFd(reader, 1, 0ms).empty());  // nothing more
    EXPECT_EQ(ReadAvailable(port.handle, 0), 0);

    // The reader left: the write fails and the process lives on.
    ::close(reader);
    EXPECT_EQ(Write(out.data(), 10, port.handle), 0);
  }
  {
    // The FIFO still exists but nobody reads it, and a non-blocking open for writing then fails
    // with ENXIO, the text expected below.
    OpenedPort noReader(64, fifo, 0, 0);
    EXPECT_EQ(noReader.opens, 0);
    EXPECT_EQ(kvl::lastOpenFailure(), fifo + ": No such device or address");
  }
  // An ordinary file could be opened and written without an error, so the port has to refuse it by
  // its type.
  const std::string plain = std::string(dir) + "/file";
  FakeDeviceTree::write(plain, "x");
  {
    OpenedPort file(64, plain, 0, 0);
    EXPECT_EQ(file.opens, 0);
    EXPECT_EQ(kvl::lastOpenFailure(), plain + ": not a device");
  }
  std::filesystem::remove_all(dir);
}

TEST(KvlParallel, LptNamesFollowTheLookupRule) {
  // lp0 and lp2 exist, lp1 does not.
  const FakePortNames names({"lp0", "lp2"}, [](const std::string&, void*) { return 0; });
  // LPT numbers start at 1 and the nodes at 0, so LPT3 is lp2. LPT2 is refused because lp1 is
  // absent, and is not passed on to lp2.
  expectCanonical(kvl::kParallelTransport,
                  {{"LPT1", "/dev/lp0"}, {"lpt3", "/dev/lp2"}, {"LPT2", nullptr}, {"LPT0", nullptr}});
}

TEST(KvlUsb, HidNodeCarriesReports) {
  FakeDeviceTree tree;
  Pty pty;  // stands in for the hidraw node
  tree.addUsbDevice("1-2", "5b3e", "00a1", "", 1, 5);
  tree.addHidraw(3, "1-2", 0, /*node=*/false);
  // addHidraw was told to make no node, which leaves the name free for a link to the terminal.
  std::filesystem::create_symlink(pty.path, tree.dev() + "/hidraw3");

  // The first path is not attached; the second one is tried next.
  OpenedPort port(16,
                  "\\\\?\\hid#vid_5b3e&pid_00a1&mi_00#hidraw9#{4d1e55b2-f16f-11cf-88cb-001111000030}|"
                  "\\\\?\\HID#VID_5B3E&PID_00A1&MI_00#HIDRAW3#{4D1E55B2-F16F-11CF-88CB-001111000030}",
                  0, 0);
  ASSERT_EQ(port.opens, 1) << kvl::lastOpenFailure();
  Bytes out(70);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i + 1);
  EXPECT_EQ(Write(out.data(), int32_t(out.size()), port.handle), 70);
  // Output goes out in reports of up to 64 data bytes, each led by a zero report number. The 70
  // bytes become 1 + 64 and 1 + 6, 72 in all; the last report is not padded.
  Bytes expected{0x00};
  expected.insert(expected.end(), out.begin(), out.begin() + 64);
  expected.push_back(0x00);
  expected.insert(expected.end(), out.begin() + 64, out.end());
  EXPECT_EQ(pty.read(expected.size()), expected);

  ASSERT_EQ(::write(pty.master, "\x01\x02\x03", 3), 3);
  // Input comes back as it was read, with no leading byte taken off.
  EXPECT_EQ(readId(port.handle, 0, 3), (Bytes{1, 2, 3}));
}

// The first two devices are found in the tree, so their failures name the node that could not be
// used; product 00a3 is not there, so that failure names the interface path itself.
TEST(KvlUsb, DeviceNodesThatCannotServe) {
  FakeDeviceTree tree;
  tree.addUsbDevice("1-2", "5b3e", "00a1", "SN1", 1, 5);                  // a plain file, not usbfs
  tree.addUsbDevice("1-3", "5b3e", "00a2", "SN2", 1, 6, /*node=*/false);  // node missing
  const std::string guid = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  const struct {
    std::string path;
    std::string failure;
  } cases[] = {
      {"\\\\?\\usb#vid_5b3e&pid_00a1#sn1" + guid,
       tree.dev() + "/bus/usb/001/005: not a USB device node (Input/Output Error)"},
      {"\\\\?\\usb#vid_5b3e&pid_00a2#sn2" + guid, tree.dev() + "/bus/usb/001/006: No such file or directory"},
      {"\\\\?\\usb#vid_5b3e&pid_00a3#sn3" + guid,
       "\\\\?\\usb#vid_5b3e&pid_00a3#sn3" + guid + ": no such device attached"},
  };
  for (const auto& c : cases) {
    OpenedPort port(16, c.path, 0, 0);
    EXPECT_EQ(port.opens, 0) << c.path;
    EXPECT_EQ(kvl::lastOpenFailure(), c.failure);
  }
  EXPECT_EQ(CreatePortW(16, u"COM1", 0), 0);  // not an interface path
}
