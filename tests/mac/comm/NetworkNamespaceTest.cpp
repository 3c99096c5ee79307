// The IPv6 probe between two network namespaces: the discovery in one, a
// device answering "kV_Sv6" in the other, joined by a veth pair. Nothing
// leaves the namespaces.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "DevNetworkDiscovery.h"
#include "tarn/emulator/DiscoveryResponder.h"
#include "win/lookup/NamespacePair.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

class Ipv6ProbeTest : public NamespacePair {
 protected:
  // A probe needs the link-local address, which duplicate detection holds
  // back for a second or more after the link comes up: without it the link
  // is brought up again and the address is there at once.
  bool linkLocalReady(const std::string& ns, const std::string& dev) {
    runQuietly("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf." + dev +
               ".accept_dad=0");
    runQuietly("ip -n " + ns + " link set " + dev + " down");
    runQuietly("ip -n " + ns + " link set " + dev + " up");
    const std::string show = "ip -n " + ns + " -6 addr show dev " + dev;
    for (int i = 0; i < 100; ++i) {
      if (runQuietly(show + " scope link | grep -q inet6") && !runQuietly(show + " | grep -q tentative")) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(Ipv6ProbeTest, DeviceInTheOtherNamespaceAnswersTheIpv6Probe) {
  ASSERT_TRUE(linkLocalReady(scanner_, veth_ + "a"));
  ASSERT_TRUE(linkLocalReady(device_, veth_ + "b"));
  emu::DiscoveryOptions options;
  options.wiredPort = 0;
  options.wirelessPort = 0;
  options.ipv6 = true;
  options.ipv6Interface = veth_ + "b";
  options.devices[0].answersWired = false;
  options.devices[0].answersWireless = false;
  options.devices[0].v6Kind = 1;
  options.devices[0].ipv6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
  std::unique_ptr<emu::DiscoveryResponder> responder;
  // Sockets belong to the namespace of the thread that makes them, and
  // threads started there stay in it.
  ASSERT_TRUE(inNamespace(device_, [&] {
    responder = std::make_unique<emu::DiscoveryResponder>(options);
    responder->start();
  }));

  auto& discovery = DevNetworkDiscovery::sharedInstance();
  discovery.setInterfaces(std::vector<std::string>{veth_ + "a"});
  std::optional<DevNetworkDiscovery::List> found;
  ASSERT_TRUE(inNamespace(scanner_, [&] {
    // The run reads every datagram its sockets get; the IPv6 probe goes out
    // beside it, as a caller asks for it.
    std::atomic<bool> done{false};
    std::thread run([&] {
      found = discovery.getNetworkDevList(DEV_NET_WIRED, 1.5);
      done = true;
    });
    while (!done) {
      discovery.startDiscoverDevice(veth_ + "a", true);
      std::this_thread::sleep_for(20ms);
    }
    run.join();
  }));
  discovery.setInterfaces(std::nullopt);
  responder.reset();

  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  const auto& device = found->front();
  EXPECT_TRUE(device.isWireless);
  EXPECT_EQ(device.getMacAddress(), "00:1B:5E:10:20:30");
  EXPECT_EQ(device.getPortNumber(), 9100);
  EXPECT_EQ(device.getSytemName(), "KAVELOR_YH100");
  EXPECT_EQ(device.getIpAddress(), "fe80::42");
}

}  // namespace
}  // namespace tarn
