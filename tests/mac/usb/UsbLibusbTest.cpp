// The libusb host over a sysfs tree and device nodes in a temporary folder:
// listing, the open failures that can happen without hardware, plug events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DevUsbDeviceInfo.h"
#include "DevUsbPort.h"
#include "HostsInForce.h"
#include "KVLLogger.h"
#include "PortTestSupport.h"
#include "UsbHost.h"

using namespace tarn;
using namespace std::chrono_literals;
using tarn::test::CapturedOutput;
namespace fs = std::filesystem;

namespace {

// Runs the real libusb host against an imitation of the kernel's files, so no hardware is needed.
// SetUp builds an empty tree and puts the host in force, which is how DevUsbCommon and DevUsbPort
// come to use it without being handed it. A test then plugs a device by writing its entry and
// unplugs it by deleting the folder, and looks at what the listing, the port or a watch makes of
// the change. TearDown ends the override before it deletes the tree.
class UsbLibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share the path, so whatever is left there is removed first.
    root_ = fs::temp_directory_path() / ("tarn-usb-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sys/bus/usb/devices");
    fs::create_directories(root_ / "dev/bus/usb");
    host_ = platform::makeLibusbHost((root_ / "sys").string(), (root_ / "dev").string());
    scoped_ = std::make_unique<platform::ScopedUsbHost>(host_);
    KVLLogger::shared().setLogLevel(64);
  }
  void TearDown() override {
    KVLLogger::shared().setLogLevel(1);
    scoped_.reset();
    fs::remove_all(root_);
  }

  // The newline imitates sysfs, and the tests expect it stripped: an empty text must read back as
  // an empty serial. The temporary stream closes at the end of the statement, so the file is
  // complete on return.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text << "\n"; }

  // A device entry as the kernel shows it, strings at indexes 1, 2 and 3.
  fs::path addDevice(const std::string& name, int bus, int devnum, const std::string& serial) {
    const fs::path dir = root_ / "sys/bus/usb/devices" / name;
    fs::create_directories(dir);
    write(dir / "idVendor", "5b3e");
    write(dir / "idProduct", "0a1f");
    write(dir / "busnum", std::to_string(bus));
    write(dir / "devnum", std::to_string(devnum));
    write(dir / "manufacturer", "KAVELOR");
    write(dir / "product", "Tarn TP-80");
    write(dir / "serial", serial);
    // The ids are little-endian here: 0x3E, 0x5B is 0x5B3E and 0x1F, 0x0A is 0x0A1F, the same
    // values as in the text files above. Keep both in step.
    uint8_t descriptor[18] = {18, 1, 0, 2, 0, 0, 0, 64, 0x3E, 0x5B, 0x1F, 0x0A, 0, 1, 1, 2, 3, 1};
    std::ofstream(dir / "descriptors", std::ios::binary).write(reinterpret_cast<char*>(descriptor), sizeof descriptor);
    // It has none of the device attributes and must not be listed; the exact list sizes in the
    // tests depend on that.
    fs::create_directories(root_ / "sys/bus/usb/devices" / (name + ":1.0"));  // an interface entry
    return dir;
  }

  fs::path root_;
  std::shared_ptr<platform::UsbHost> host_;
  std::unique_ptr<platform::ScopedUsbHost> scoped_;
};

TEST_F(UsbLibusbTest, ListsSysfsDevicesWithStableIdentity) {
  EXPECT_TRUE(DevUsbCommon::getDeviceList().empty());
  // Added against bus order, so the order checked below cannot come from the order of creation.
  addDevice("3-1.2", 3, 5, "SN42");
  addDevice("1-4", 1, 9, "");
  const auto list = DevUsbCommon::getDeviceList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].location, "1-4");  // bus order
  EXPECT_EQ(list[0].serialNo, "");
  const auto& d = list[1];
  EXPECT_EQ(d.vendorID, 0x5B3E);
  EXPECT_EQ(d.productID, 0x0A1F);
  EXPECT_EQ(d.address, 5);
  // The bus is the top byte and each port of the chain takes one hex digit after it: 3-1.2 gives
  // 03, 1, 2, then zeros.
  EXPECT_EQ(d.locationID, 0x03120000u);
  EXPECT_EQ(d.vendorName, "KAVELOR");
  EXPECT_EQ(d.productName, "Tarn TP-80");
  EXPECT_EQ(d.serialNo, "SN42");
  EXPECT_EQ(d.path, (root_ / "sys/bus/usb/devices/3-1.2").string());
  EXPECT_EQ(d.location, "3-1.2");
  EXPECT_NE(list[0].entryID, d.entryID);
  // The same attachment keeps its entry id; a new one gets another.
  EXPECT_EQ(DevUsbCommon::getDeviceList()[1].entryID, d.entryID);
  fs::remove_all(root_ / "sys/bus/usb/devices/3-1.2");
  EXPECT_EQ(DevUsbCommon::getDeviceList().size(), 1u);
  // Name, numbers and serial are the same as before, so only the removal in between tells the two
  // attachments apart.
  addDevice("3-1.2", 3, 5, "SN42");
  EXPECT_NE(DevUsbCommon::getDeviceList()[1].entryID, d.entryID);
}

// An attribute whose read fails (sysfs answers EIO or ENODEV while a device
// goes; a folder fails the same way here) leaves that device out, as a
// failed string request does, and never stops the listing.
TEST_F(UsbLibusbTest, UnreadableAttributesNeverStopTheListing) {
  for (const char* attribute : {"idVendor", "serial", "descriptors"}) {
    SCOPED_TRACE(attribute);
    const fs::path dir = addDevice("2-1", 2, 4, "SN7");
    addDevice("2-2", 2, 6, "SN8");
    // The file has to go first, because a folder cannot be created over it.
    fs::remove(dir / attribute);
    fs::create_directories(dir / attribute);
    std::vector<DevUsbDeviceInfo> list;
    ASSERT_NO_THROW(list = DevUsbCommon::getDeviceList());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].location, "2-2");
    EXPECT_EQ(list[0].serialNo, "SN8");
    // The next round needs a fresh 2-1: a folder left in place of an attribute would make that
    // round fail for the wrong reason.
    fs::remove_all(dir);
  }
}

TEST_F(UsbLibusbTest, OpenFailsWithoutDeviceOrNode) {
  DevCommInfo info;
  info.setCommType(DEV_TYPE_USB);
  info.setUsbVID(0x5B3E);
  info.setUsbPID(0x0A1F);
  {
    // With an empty tree the search itself finds nothing. The block ends this capture before the
    // next one starts.
    auto port = std::make_shared<DevUsbPort>();
    CapturedOutput out;
    EXPECT_FALSE(port->openPortInSync(info, 1.0));
    EXPECT_NE(out.finish().find("Fail Open Interface(1)"), std::string::npos);
  }
  // Listed by sysfs, but its node is not there: not attached.
  addDevice("3-1", 3, 5, "");
  auto port = std::make_shared<DevUsbPort>();
  CapturedOutput out;
  EXPECT_FALSE(port->openPortInSync(info, 1.0));
  const std::string log = out.finish();
  // -4 is libusb's code for a missing device. It shows that the search matched this time and that
  // the failure came from the node.
  EXPECT_NE(log.find("fail create device interface, -4"), std::string::npos) << log;
  EXPECT_NE(log.find("Fail Open Interface(1)"), std::string::npos);
}

TEST_F(UsbLibusbTest, NodeWithoutAccessIsReportedAsSuch) {
  addDevice("3-1", 3, 5, "");
  // Bus and device number are padded to three digits in node paths: 3 and 5 give 003/005.
  const fs::path node = root_ / "dev/bus/usb/003/005";
  fs::create_directories(node.parent_path());
  write(node, "");
  chmod(node.c_str(), 0600);
  platform::UsbHost::Services services;
  ASSERT_EQ(host_->matchingServices({}, services), platform::kUsbSuccess);
  ASSERT_EQ(services.size(), 1u);
  auto device = services[0]->device();
  EXPECT_EQ(device->node(), node.string());
  auto interfacesOf = [&] {
    std::vector<std::unique_ptr<platform::UsbInterface>> list;
    return device->interfaces(list);
  };
  if (geteuid() != 0) {
    EXPECT_EQ(interfacesOf(), platform::kUsbErrorAccess);
    return;
  }
  // As root, the check runs in a child that gave up its rights.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it. Exit code 2
    // means the rights could not be dropped, 1 a wrong result and 0 the expected refusal. _exit
    // keeps the child from running the test program's own exit handlers.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(interfacesOf() == platform::kUsbErrorAccess ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(UsbLibusbTest, WatchReportsLaterArrivalsAndRemovalsOfMatchingDevices) {
  addDevice("1-1", 1, 2, "A");  // present before: not reported
  std::atomic<int> arrivals{0};
  // The callbacks set these while the test thread sleeps in waitFor, hence the atomics.
  std::atomic<uint64_t> removedEntry{0};
  platform::UsbMatch match;
  match.serialNumber = "B";
  std::unique_ptr<platform::UsbWatch> watch;
  ASSERT_EQ(
      host_->watch(
          match, [&] { ++arrivals; }, [&](platform::UsbService& s) { removedEntry = s.entryId().value_or(0); }, watch),
      platform::kUsbSuccess);
  addDevice("1-2", 1, 3, "B");
  addDevice("1-3", 1, 4, "C");  // another serial
  auto waitFor = [](const std::function<bool()>& done) {
    // Gives up after about 3 seconds (300 rounds of 10 ms); the last look at the condition decides
    // the result.
    for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return arrivals == 1; }));
  platform::UsbHost::Services services;
  host_->matchingServices(match, services);
  ASSERT_EQ(services.size(), 1u);
  // Read while the device is still listed, since the removal has to name this same id afterwards.
  const uint64_t entry = *services[0]->entryId();
  fs::remove_all(root_ / "sys/bus/usb/devices/1-2");
  ASSERT_TRUE(waitFor([&] { return removedEntry == entry; }));
  // The callbacks refer to locals of this test, so the watch ends before those go.
  watch->cancel();
  EXPECT_EQ(arrivals, 1);
}

}  // namespace
