// A sysfs and /dev tree in a temporary folder, laid out like the kernel's for
// USB devices and hidraw nodes; the device-tree roots point at it while alive.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tarn/platform/deviceinterfaces.h"

class FakeDeviceTree {
 public:
  FakeDeviceTree() {
    char templ[] = "/tmp/tarn-devtree-XXXXXX";
    root_ = ::mkdtemp(templ);
    std::filesystem::create_directories(sys() + "/bus/usb/devices");
    std::filesystem::create_directories(sys() + "/class/hidraw");
    std::filesystem::create_directories(dev());
    tarn::platform::setDeviceTreeRoots(sys(), dev());
  }
  ~FakeDeviceTree() {
    tarn::platform::setDeviceTreeRoots("/sys", "/dev");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeDeviceTree(const FakeDeviceTree&) = delete;
  FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

  std::string sys() const { return root_ + "/sys"; }
  std::string dev() const { return root_ + "/dev"; }

  // A USB device at `busPort` ("1-2"); an empty serial writes no serial file.
  // Without `node` its usbfs node is missing, so it cannot be opened.
  void addUsbDevice(const std::string& busPort, const std::string& vid, const std::string& pid,
                    const std::string& serial, int bus, int number, bool node = true) {
    const std::string dir = deviceDir(busPort);
    std::filesystem::create_directories(dir);
    write(dir + "/idVendor", vid);
    write(dir + "/idProduct", pid);
    if (!serial.empty()) write(dir + "/serial", serial);
    write(dir + "/busnum", std::to_string(bus));
    write(dir + "/devnum", std::to_string(number));
    relativeLink(dir, sys() + "/bus/usb/devices/" + busPort);
    if (node) {
      char path[64];
      std::snprintf(path, sizeof path, "/bus/usb/%03d/%03d", bus, number);
      std::filesystem::create_directories(std::filesystem::path(dev() + path).parent_path());
      write(dev() + path, "");
    }
  }

  // hidraw<n> under interface `iface` of the device at `busPort`; returns its node.
  std::string addHidraw(int n, const std::string& busPort, int iface, bool node = true) {
    const std::string name = "hidraw" + std::to_string(n);
    const std::string ifaceDir = deviceDir(busPort) + "/" + busPort + ":1." + std::to_string(iface);
    std::filesystem::create_directories(ifaceDir);
    char number[8];
    std::snprintf(number, sizeof number, "%02x", iface);
    write(ifaceDir + "/bInterfaceNumber", number);
    return addHidrawAt(name, ifaceDir + "/0003:0000:0000." + std::to_string(n) + "/hidraw/" + name, node);
  }

  // A hidraw node with no USB device above it (a Bluetooth keyboard, say).
  std::string addHidrawWithoutUsb(int n) {
    const std::string name = "hidraw" + std::to_string(n);
    return addHidrawAt(name, sys() + "/devices/virtual/bt/0005:0000:0000.1/hidraw/" + name, true);
  }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text << (text.empty() ? "" : "\n");
  }

 private:
  // Relative, as the kernel's links are, so the tree still resolves when it
  // is mounted somewhere else.
  static void relativeLink(const std::string& target, const std::string& at) {
    const std::filesystem::path from = std::filesystem::path(at).parent_path();
    std::filesystem::create_directory_symlink(std::filesystem::relative(target, from), at);
  }
  std::string deviceDir(const std::string& busPort) const {
    return sys() + "/devices/pci0000:00/usb" + busPort.substr(0, busPort.find('-')) + "/" + busPort;
  }
  std::string addHidrawAt(const std::string& name, const std::string& dir, bool node) {
    std::filesystem::create_directories(dir);
    relativeLink(dir, sys() + "/class/hidraw/" + name);
    if (node) write(dev() + "/" + name, "");
    return dev() + "/" + name;
  }

  std::string root_;
};
