// getUSBDevices through the library, over a fake device tree: the library has
// its own copy of the device-tree roots, so a child process mounts the tree
// over /sys and /dev in a private mount namespace and calls the export there.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "FakeDeviceTree.h"
#include "tarn/lookup/TarnLookup.h"

namespace {

constexpr int kNoNamespace = 77;

// The export's text as seen inside the tree; no value when the child could not
// mount it (no rights).
std::optional<std::u16string> usbDevicesInside(const FakeDeviceTree& tree) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(tree.sys().c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        mount(tree.dev().c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0)
      _exit(kNoNamespace);
    const std::u16string found = getUSBDevices();
    const char* bytes = reinterpret_cast<const char*>(found.data());
    size_t left = found.size() * sizeof(char16_t);
    while (left > 0) {
      const ssize_t n = write(fds[1], bytes, left);
      if (n <= 0) _exit(1);
      bytes += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
  bytes.copy(reinterpret_cast<char*>(text.data()), text.size() * sizeof(char16_t));
  return text;
}

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(LookupUsbExport, FilteredOpenableInterfacesHidFirst) {
  FakeDeviceTree tree;
  tree.addUsbDevice("1-1", "5b3e", "00a1", "AbC9", 1, 2);  // the maker: HID and USB
  tree.addHidraw(0, "1-1", 0);
  tree.addUsbDevice("1-2", "0419", "3c02", "", 1, 3);  // other vendor, product not listed
  tree.addUsbDevice("1-3", "0419", "3C01", "Q7", 1, 4);
  tree.addUsbDevice("1-4", "5b3e", "00a2", "", 1, 5, /*node=*/false);  // cannot be opened
  tree.addHidraw(1, "1-4", 0, /*node=*/false);
  tree.addUsbDevice("1-5", "2a31", "0202", "", 1, 6);  // a controller-library pair only

  const auto found = usbDevicesInside(tree);
  if (!found) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "mount namespaces are required under CI";
    GTEST_SKIP() << "mount namespaces are not permitted here (needs root)";
  }
  EXPECT_EQ(*found, u16("\\\\?\\hid#vid_5b3e&pid_00a1&mi_00#hidraw0#{4d1e55b2-f16f-11cf-88cb-001111000030}|"
                        "\\\\?\\usb#vid_5b3e&pid_00a1#abc9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}|"
                        "\\\\?\\usb#vid_0419&pid_3c01#q7#{a5dcbf10-6530-11d2-901f-00c04fb951ed}|"));

  FakeDeviceTree empty;
  EXPECT_EQ(usbDevicesInside(empty), std::u16string());
}

}  // namespace
