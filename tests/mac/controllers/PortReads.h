// What a port reads, for tests that wait until the controller has taken a
// device's bytes in (kept apart: it needs the hub frame cutter, which not
// every test executable links).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "tarn/hubframe/HubFrame.h"

namespace tarn::test {

// What a port reads from the time this is made, as it reads it. Behind a hub
// (`hubId`) the reads are hub frames, one per piece the device sent: a text
// sent in pieces has frame headers inside it there, so only the payloads of
// the device's frames count.
class PortReads {
 public:
  explicit PortReads(DevCommunicator& port, std::optional<uint8_t> hubId = std::nullopt) : port_(port), hubId_(hubId) {
    auto& center = platform::NotificationCenter::defaultCenter();
    registration_ = platform::ObserverRegistration(
        center, center.addObserver(dataInputNotification,
                                   [this, key = port.notificationKey()](const platform::Notification& n) {
                                     if (const auto* bytes = n.value<std::vector<uint8_t>>(key)) take(*bytes);
                                   }));
  }
  // The port has read `text` (`times` over) and handed on what it read (the
  // controller has taken it in).
  bool handedOn(const std::string& text, size_t times = 1) const {
    return eventually([&] {
             std::lock_guard lock(mutex_);
             size_t found = 0;
             for (size_t at = read_.find(text); at != std::string::npos; at = read_.find(text, at + text.size()))
               ++found;
             return found >= times;
           }) &&
           port_.waitForReceivedData(10.0);
  }

 private:
  void take(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    if (!hubId_) {
      read_.append(bytes.begin(), bytes.end());
      return;
    }
    frames_.feed(bytes.data(), bytes.size(), [&](uint8_t id, const uint8_t* payload, size_t length) {
      if (id == *hubId_) read_.append(payload, payload + length);
    });
  }

  DevCommunicator& port_;
  const std::optional<uint8_t> hubId_;
  mutable std::mutex mutex_;
  hubframe::Cutter frames_;
  std::string read_;
  platform::ObserverRegistration registration_;
};

}  // namespace tarn::test
