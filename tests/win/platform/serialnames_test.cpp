// COMn/LPTn names: the settings file, the automatic rule, the 1..254 limit.
#include "tarn/platform/serialnames.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tarn/platform/settingsfile.h"

namespace tarn::platform {
namespace {

// A fake /dev: node path -> UART type (-1: a tty that is no UART).
struct FakeDev {
  // The stored type answers uart(); the keys alone answer list() and isChar().
  std::map<std::string, int> nodes;
  static std::vector<std::string> list(void* ctx) {
    std::vector<std::string> out;
    // Listed names are bare, so the five characters of "/dev/" are cut: "/dev/ttyS1" becomes
    // "ttyS1".
    for (const auto& [path, type] : static_cast<FakeDev*>(ctx)->nodes) out.push_back(path.substr(5));
    // This name has no entry in nodes, so isChar denies it, and the exact strings the tests expect
    // show that it gets no port name.
    out.push_back("not-a-tty");
    return out;
  }
  static bool isChar(const std::string& path, void* ctx) { return static_cast<FakeDev*>(ctx)->nodes.count(path) != 0; }
  static int uart(const std::string& path, void* ctx) {
    const auto& nodes = static_cast<FakeDev*>(ctx)->nodes;
    const auto found = nodes.find(path);
    // An absent node gives the same -1 as a tty that is no UART.
    return found == nodes.end() ? -1 : found->second;
  }
};

class SerialNames : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarn-serialnames-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
    // and not a string literal.
    dir_ = mkdtemp(pattern);
    settings_ = dir_ + "/serialports.conf";
    setDeviceNodeOps(&ops_);
  }
  void TearDown() override {
    // Must come before the fixture goes away, because the installed table and its context pointer
    // are members of it.
    setDeviceNodeOps(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next look-up reads it.
  void writeSettings(const std::string& text) { std::ofstream(settings_) << text; }
  std::string names(PortKind kind) {
    std::string out;
    for (const PortName& p : listPortNames(kind, settings_)) out += p.name + "=" + p.node + " ";
    return out;
  }

  FakeDev dev_;
  // Holds the address of dev_, so nodes that a test assigns after SetUp are still seen.
  DeviceNodeOps ops_{&FakeDev::list, &FakeDev::isChar, &FakeDev::uart, &dev_};
  std::string dir_, settings_;
};

TEST_F(SerialNames, RealUartsThenAdaptersThenRfcommNumberedAfterTheLastUart) {
  dev_.nodes = {{"/dev/ttyS0", 0},     {"/dev/ttyS1", 4},    {"/dev/ttyS3", 4},    {"/dev/ttyS10", 0},
                {"/dev/ttyUSB10", -1}, {"/dev/ttyUSB2", -1}, {"/dev/ttyACM0", -1}, {"/dev/rfcomm0", -1},
                {"/dev/lp1", -1},      {"/dev/lp0", -1}};
  // ttyS0 and ttyS10 have type 0 and get no name. A UART's number is its index plus one, so ttyS3
  // is COM4 and the adapters go on from COM5. USB2 comes before USB10, which is numeric order; the
  // map itself yields USB10 first.
  EXPECT_EQ(names(PortKind::Serial),
            "COM2=/dev/ttyS1 COM4=/dev/ttyS3 COM5=/dev/ttyUSB2 COM6=/dev/ttyUSB10 COM7=/dev/ttyACM0 "
            "COM8=/dev/rfcomm0 ");
  EXPECT_EQ(names(PortKind::Parallel), "LPT1=/dev/lp0 LPT2=/dev/lp1 ");
  EXPECT_EQ(resolvePortName("com6", settings_), "/dev/ttyUSB10");
  EXPECT_EQ(resolvePortName("COM3", settings_), "");
  // A leading zero makes a different, unknown name, although COM6 exists.
  EXPECT_EQ(resolvePortName("COM06", settings_), "");
}

TEST_F(SerialNames, NumbersStopAt254) {
  dev_.nodes = {{"/dev/ttyS252", 4},  {"/dev/ttyS253", 4}, {"/dev/ttyS254", 4},
                {"/dev/ttyUSB0", -1}, {"/dev/lp253", -1},  {"/dev/lp254", -1}};
  // ttyS253 takes 254, the last number. ttyS254 would need 255, and so would the USB adapter that
  // follows the UARTs, so neither is listed.
  EXPECT_EQ(names(PortKind::Serial), "COM253=/dev/ttyS252 COM254=/dev/ttyS253 ");
  EXPECT_EQ(names(PortKind::Parallel), "LPT254=/dev/lp253 ");
}

TEST_F(SerialNames, TheSettingsFileDecidesItsKindAlone) {
  const std::string byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
  // One character longer than PATH_MAX. The fake knows this node and the relative one, so their
  // absence from the result comes from the path itself and not from a missing device.
  const std::string tooLong = "/" + std::string(PATH_MAX, 'x');
  dev_.nodes = {{"/dev/ttyS0", 4}, {"/dev/ttyUSB0", -1},    {"/dev/lp0", -1},
                {byPath, -1},      {"dev/ttyRelative", -1}, {tooLong, -1}};
  writeSettings(
      "# the till's ports\n"
      "COM3 = /dev/ttyUSB0\n"
      "  com7=/dev/ttyS0  \n"
      "COM9 = /dev/missing\n"
      "COM0 = /dev/ttyS0\nCOM255 = /dev/ttyS0\nCOM07 = /dev/ttyS0\nCOMX = /dev/ttyS0\n"
      "COM4 = " +
      byPath +
      "\n"
      // Nodes no open could reach: relative to whatever folder, or past PATH_MAX.
      "COM5 = dev/ttyRelative\nCOM6 = " +
      tooLong +
      "\n"
      "no equals sign\n");
  // Ordered by port number, not by line: COM7 stands before COM4 in the file. The lower-case
  // "com7" comes back in capitals.
  EXPECT_EQ(names(PortKind::Serial), "COM3=/dev/ttyUSB0 COM4=" + byPath + " COM7=/dev/ttyS0 ");
  EXPECT_EQ(names(PortKind::Parallel), "LPT1=/dev/lp0 ");  // the file names no LPT port
  EXPECT_EQ(resolvePortName("COM7", settings_), "/dev/ttyS0");
  // The automatic rule would call ttyS0 COM1, but one valid COM line is enough to switch that rule
  // off for serial ports.
  EXPECT_EQ(resolvePortName("COM1", settings_), "");
}

TEST(SerialNodes, RfcommNodesOnly) {
  EXPECT_TRUE(isRfcommNode("/dev/rfcomm0"));
  EXPECT_TRUE(isRfcommNode("/dev/rfcomm12"));
  EXPECT_FALSE(isRfcommNode("/dev/rfcomm"));
  EXPECT_FALSE(isRfcommNode("/dev/ttyUSB0"));
  EXPECT_FALSE(isRfcommNode("/tmp/rfcomm0"));
}

}  // namespace
}  // namespace tarn::platform
