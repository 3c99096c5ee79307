// Real broadcasts: the lookup scans from one network namespace over veth
// pairs and a device answers from another, with the default ports and the
// interface list the system reports.
#include "tarn/lookup/TarnLookup.h"

#include <gtest/gtest.h>

#include <string>

#include "ConfigDir.h"
#include "NamespacePair.h"
#include "tarn/emulator/DiscoveryResponder.h"

namespace {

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

// A device set up for another subnet cannot reach the scanner's address and
// answers by broadcast: the case where a user most needs the scan.
class DeviceInAnotherSubnet : public NamespacePair {
 protected:
  std::string deviceAddress() const override { return "192.168.50.2/24"; }
};

TEST_F(DeviceInAnotherSubnet, ItsBroadcastReplyIsListed) {
  ASSERT_TRUE(deviceTakesBroadcastsOf("10.213.7.255"));
  tarn::emu::DiscoveryOptions o;
  o.devices[0].ip = {192, 168, 50, 2};
  o.replyAddress = "255.255.255.255";
  tarn::emu::DiscoveryResponder responder(o);
  ASSERT_TRUE(inNamespace(device_, [&] { responder.start(); }));

  ConfigDir config;
  std::u16string found;
  ASSERT_TRUE(inNamespace(scanner_, [&] { found = getNetworkDevices(); }));
  EXPECT_EQ(found, u"192.168.50.2|");
  ASSERT_FALSE(responder.probes().empty());
}

}  // namespace
