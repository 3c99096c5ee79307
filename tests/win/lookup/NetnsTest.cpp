// One real directed broadcast: the lookup scans from one network namespace
// over a veth pair and a device answers from another, with the default ports
// and the interface list the system reports. Nothing leaves the namespaces.
#include "tarn/lookup/TarnLookup.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "ConfigDir.h"
#include "tarn/emulator/DiscoveryResponder.h"

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs `work` on a thread that has entered the namespace `name`.
template <typename Work>
bool inNamespace(const std::string& name, Work work) {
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

class NamespacePair : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string id = std::to_string(getpid());
    scanner_ = "tarn-lk-s" + id;
    device_ = "tarn-lk-d" + id;
    const std::string veth = "tlk" + id;
    ready_ = run("ip netns add " + scanner_) && run("ip netns add " + device_) &&
             run("ip link add " + veth + "a netns " + scanner_ + " type veth peer name " + veth + "b netns " + device_) &&
             run("ip -n " + scanner_ + " addr add 10.213.7.1/24 broadcast 10.213.7.255 dev " + veth + "a") &&
             run("ip -n " + device_ + " addr add 10.213.7.2/24 broadcast 10.213.7.255 dev " + veth + "b") &&
             run("ip -n " + scanner_ + " link set " + veth + "a up") &&
             run("ip -n " + device_ + " link set " + veth + "b up");
    if (!ready_) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "network namespaces are required under CI";
      GTEST_SKIP() << "network namespaces are not permitted here (needs root and ip netns)";
    }
  }
  void TearDown() override {
    run("ip netns del " + scanner_);  // takes the veth pair with it
    run("ip netns del " + device_);
  }
  std::string scanner_, device_;
  bool ready_ = false;
};

TEST_F(NamespacePair, DirectedBroadcastFindsTheDevice) {
  tarn::emu::DiscoveryOptions o;  // default ports 48781 and 3337 on every address
  o.devices[0].ip = {10, 213, 7, 2};
  tarn::emu::DiscoveryResponder responder(o);
  ASSERT_TRUE(inNamespace(device_, [&] { responder.start(); }));

  ConfigDir config;  // no lookup.conf: the system's interfaces and the default ports
  std::u16string found;
  ASSERT_TRUE(inNamespace(scanner_, [&] { found = getNetworkDevices(); }));
  EXPECT_EQ(found, u"10.213.7.2|");

  const auto probes = responder.probes();
  ASSERT_FALSE(probes.empty());
  for (const auto& probe : probes) EXPECT_EQ(probe.from, "10.213.7.1");
}

}  // namespace
