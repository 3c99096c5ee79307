#pragma once
// Network-port tests against a bare emulated printer on loopback. The ports a
// test made leave the process-wide table with it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "DevCommFactory.h"
#include "DevNetworkPort.h"
#include "tarn/emulator/Emulator.h"

namespace tarn::test {

// Closes the port and takes it out of the process-wide table, where a later
// test on a recycled loopback port number would otherwise be handed it.
inline void dropPort(const std::shared_ptr<DevCommunicator>& port) {
  port->close(0.0);
  if (auto info = port->getDevCommInfo()) DevCommFactory::removeCommPortInDictionary(*info);
}

template <class Delegate>
class EmulatedNetworkPort : public ::testing::Test {
 protected:
  void SetUp() override {
    DevNetworkPort::registerWithFactory();
    emu::Options options;
    options.hubMode = false;
    emulator = std::make_unique<emu::Emulator>(options);
    emulator->start();
    previousLookup = DevNetworkPort::setInactivityLookup(
        [](const std::string&, double) -> std::optional<std::vector<std::pair<std::string, double>>> { return {}; });
  }
  void TearDown() override {
    DevNetworkPort::setInactivityLookup(previousLookup);
    // The table outlives the test: leave no port of ours in it (the table's
    // close of a closed port pauses, on a clock that does not wait).
    platform::ScopedClock instant(std::make_shared<platform::ManualClock>());
    for (auto& port : ports) dropPort(port);
    ports.clear();
  }

  std::unique_ptr<emu::Emulator> emulator;
  std::shared_ptr<Delegate> events = std::make_shared<Delegate>();
  std::vector<std::shared_ptr<DevCommunicator>> ports;
  DevNetworkPort::InactivityLookup previousLookup;
};

}  // namespace tarn::test
