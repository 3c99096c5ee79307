#pragma once
// Loopback needs no ICMP and no discovery of the device's keep-alive period:
// for its life, network ports get a pinger that does nothing and find no
// inactivity time; what was set before comes back afterwards.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DevNetworkPort.h"
#include "Ping.h"

namespace tarn::test {

class QuietLoopback {
 public:
  QuietLoopback() {
    previousPinger_ = platform::setPingerFactory([](const platform::PingSettings&) {
      struct Quiet : platform::Pinger {
        void start() override {}
        void stop() override {}
      };
      return std::make_unique<Quiet>();
    });
    previousLookup_ = DevNetworkPort::setInactivityLookup(
        [](const std::string&, double) -> std::optional<std::vector<std::pair<std::string, double>>> { return {}; });
  }
  ~QuietLoopback() {
    platform::setPingerFactory(previousPinger_);
    DevNetworkPort::setInactivityLookup(previousLookup_);
  }
  QuietLoopback(const QuietLoopback&) = delete;
  QuietLoopback& operator=(const QuietLoopback&) = delete;

 private:
  platform::PingerFactory previousPinger_;
  DevNetworkPort::InactivityLookup previousLookup_;
};

}  // namespace tarn::test
