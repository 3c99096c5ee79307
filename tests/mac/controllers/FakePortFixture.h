#pragma once
// A fixture that makes the port factory hand out fake ports for network and
// Bluetooth connections, each answering written bytes through a table of
// (request -> reply) entries. The clock runs at real time, so an open or a
// request that the port's thread answers never outruns its wait on a busy
// machine; a test that waits out a time-out with no answer due speeds the
// clock up for that stretch (a ClockSpeed on speed_).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "DevCommFactory.h"
#include "KvlCommandObject.h"
#include "TarnControllerPrinter.h"
#include "mac/comm/fakeport/FakePort.h"

namespace tarn::test {

inline std::vector<uint8_t> hubFrame(uint8_t id, const std::vector<uint8_t>& payload) {
  return kvlJoinBytes(
      {0x4B, 0x56, 0x4C, id, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())}, payload);
}

// A receipt printer request whose answer a test controls: the bytes it
// writes, an answer, and the call's result (as text) without and with it.
struct ReceiptRequest {
  const char* name;
  std::function<std::string(TarnControllerPrinter&)> call;
  std::vector<uint8_t> request, reply;
  std::string unanswered, answered;
};

// The statistics query (answered second, behind a text that is no counter)
// and the stripe reader's two requests.
inline std::vector<ReceiptRequest> statisticsAndStripeRequests() {
  return {
      {"statistics", [](TarnControllerPrinter& p) { return p.getStatisticsData(1); }, hex("080E53231E0266"),
       hex("5F414243 00 5F31322E33 00"), "", "12.3"},
      {"memory switch",
       [](TarnControllerPrinter& p) {
         const int64_t result = p.checkMsrReadMode();
         return std::to_string(result) + " mode " + std::to_string(p.sentinelType());
       },
       hex("1D284502000408"), hex("3721 3031303030303030 00"), "1000 mode 3", "0 mode 2"},
      // Without an answer the sentinels stay as they were ("", as the reader's
      // preparation leaves them) and the call succeeds.
      {"sentinels",
       [](TarnControllerPrinter& p) {
         p.setMsrSentinelCharacter(1, true, "");
         p.setMsrSentinelCharacter(1, false, "");
         const int64_t result = p.checkMsrSentinelCharacters('1');
         return std::to_string(result) + " " + p.msrSentinelCharacterTrack1Start() + p.msrSentinelCharacterTrack1End();
       },
       hex("084D5302003431"), hex("378131 25 1F 3F 00"), "0 ", "0 %?"},
  };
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

  // A receipt printer on its own (command mode 1) whose open is answered: no
  // forwarding printer, the model `model`, a status report once automatic
  // status is on. On a port of its own, which port() then gives.
  void openReceipt(TarnControllerPrinter& printer, const std::string& model) {
    answer({0x1D, 0x49, 0x04}, std::vector<uint8_t>{0x00});
    std::vector<uint8_t> name = {0x5F};
    name.insert(name.end(), model.begin(), model.end());
    name.push_back(0x00);
    answer({0x1B, 0x40, 0x1D, 0x49, 0x43}, name);  // ESC @, GS I 'C'
    answer({0x1D, 0x61, 0xFF}, std::vector<uint8_t>{0x10, 0x00, 0x00, 0x0F});
    ASSERT_EQ(printer.selectInterface(TARN_INTERFACE_WIRED_LAN, uniqueAddress()), TARN_SUCCESS);
    ASSERT_EQ(printer.selectCommandMode(1), TARN_SUCCESS);
    ASSERT_EQ(printer.openService(), TARN_SUCCESS);
    ASSERT_EQ(printer.modelName(), model);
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
