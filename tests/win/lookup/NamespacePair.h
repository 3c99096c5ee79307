// Two private network namespaces joined by veth pairs: the scanner's
// ("a": 10.213.7.1/24, "c": 10.213.8.1/24) and a device's, whose end of
// pair a has the address the test gives. Nothing leaves the namespaces.
// Skipped where namespaces cannot be made (needs root and ip netns);
// required under CI=true.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

inline bool runQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class NamespacePair : public ::testing::Test {
 protected:
  // The device's address on pair a, e.g. "10.213.7.2/24".
  virtual std::string deviceAddress() const { return "10.213.7.2/24"; }

  void SetUp() override {
    const std::string id = std::to_string(getpid());
    scanner_ = "tarn-lk-s" + id;
    device_ = "tarn-lk-d" + id;
    veth_ = "tlk" + id;
    const std::string s = "ip -n " + scanner_ + " ", d = "ip -n " + device_ + " ";
    ready_ = runQuietly("ip netns add " + scanner_) && runQuietly("ip netns add " + device_) &&
             runQuietly("ip link add " + veth_ + "a netns " + scanner_ + " type veth peer name " + veth_ + "b netns " +
                        device_) &&
             runQuietly("ip link add " + veth_ + "c netns " + scanner_ + " type veth peer name " + veth_ + "d netns " +
                        device_) &&
             runQuietly(s + "addr add 10.213.7.1/24 broadcast 10.213.7.255 dev " + veth_ + "a") &&
             runQuietly(s + "addr add 10.213.8.1/24 broadcast 10.213.8.255 dev " + veth_ + "c") &&
             runQuietly(d + "addr add " + deviceAddress() + " dev " + veth_ + "b") &&
             runQuietly(s + "link set " + veth_ + "a up") && runQuietly(s + "link set " + veth_ + "c up") &&
             runQuietly(d + "link set " + veth_ + "b up") && runQuietly(d + "link set " + veth_ + "d up") &&
             runQuietly(d + "route add default dev " + veth_ + "b");
    if (!ready_) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "network namespaces are required under CI";
      GTEST_SKIP() << "network namespaces are not permitted here (needs root and ip netns)";
    }
  }
  void TearDown() override {
    runQuietly("ip netns del " + scanner_);  // takes the veth pairs with them
    runQuietly("ip netns del " + device_);
  }

  // Makes the device take the scanner's directed broadcast as its own, as
  // a device stack that accepts every broadcast frame does, whatever its
  // subnet.
  bool deviceTakesBroadcastsOf(const std::string& broadcast) {
    return runQuietly("ip -n " + device_ + " route add broadcast " + broadcast + " dev " + veth_ + "b table local");
  }

  // Runs `work` on a thread that has entered the namespace.
  template <typename Work>
  static bool inNamespace(const std::string& name, Work work) {
    bool entered = false;
    std::thread t([&] {
      const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      entered = setns(fd, CLONE_NEWNET) == 0;
      close(fd);
      if (entered) work();
    });
    t.join();
    return entered;
  }

  std::string scanner_, device_, veth_;
  bool ready_ = false;
};
