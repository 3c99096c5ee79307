#pragma once
// A fixture that makes the port factory hand out fake ports for network and
// Bluetooth connections, each answering written bytes through a table of
// (request -> reply) entries. The clock runs at real time, so an open or a
// request that the port's thread answers never outruns its wait on a busy
// machine; a test that waits out a time-out with no answer due speeds the
// clock up for that stretch (a ClockSpeed on speed_).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ControllerTestSupport.h"
#include "DevCommFactory.h"
#include "KvlCommandObject.h"
#include "mac/comm/fakeport/FakePort.h"

namespace tarn::test {

inline std::vector<uint8_t> hubFrame(uint8_t id, const std::vector<uint8_t>& payload) {
  return kvlJoinBytes(
      {0x4B, 0x56, 0x4C, id, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())}, payload);
}

class FakePortTest : public ::testing::Test {
 protected:
  // Whenever exactly `request` is written, `reply` comes back (none: forget it).
  void answer(const std::vector<uint8_t>& request, std::optional<std::vector<uint8_t>> reply) {
    std::lock_guard lock(mutex_);
    if (reply)
      answers_[request] = *reply;
    else
      answers_.erase(request);
  }
  std::shared_ptr<FakePort> port() {
    std::lock_guard lock(mutex_);
    return port_;
  }
  // The fake port's bytes arriving as read from the device; waits until the
  // port's parser has handed them on.
  void receive(const std::vector<uint8_t>& bytes) {
    auto p = port();
    ASSERT_TRUE(p);
    p->receive(bytes);
    p->drainParser();
  }

  explicit FakePortTest(int64_t clockSpeed = 1) : speed_(std::make_shared<ScaledClock>(clockSpeed)), clock_(speed_) {}

  std::shared_ptr<ScaledClock> speed_;
  platform::ScopedClock clock_;
  std::string address_ = uniqueAddress();

 private:
  std::mutex mutex_;
  std::shared_ptr<FakePort> port_;
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> answers_;
  FakePort::Install install_{
      {DEV_TYPE_NETWORK, DEV_TYPE_BT_CLASSIC}, [this](const std::shared_ptr<FakePort>& p) {
        {
          std::lock_guard lock(mutex_);
          port_ = p;
        }
        p->setResponder([this](const std::vector<uint8_t>& written) -> std::optional<std::vector<uint8_t>> {
          std::lock_guard lock(mutex_);
          const auto it = answers_.find(written);
          if (it == answers_.end()) return std::nullopt;
          return it->second;
        });
      }};
};

}  // namespace tarn::test
