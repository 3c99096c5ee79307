// The network open's connect to an address that never answers, under an
// application's interval timer: each interrupted wait goes on with the time
// left, so the open fails at its own deadline, neither sooner nor never.
#include "DeadAddress.h"
#include "IntervalTimer.h"
#include "PortFixture.h"

#include <chrono>
#include <future>

namespace kvltest {
namespace {

TEST(KvlNetworkOpen, ASilentAddressFailsAtItsDeadlineUnderAnIntervalTimer) {
  LoopbackPeer peer;  // only its port number: nobody listens at 127.0.0.3 there
  const tarn::test::DeadAddress silent(tarn::test::DeadAddress::silent, "127.0.0.3", peer.port());
  ASSERT_EQ(silent.error(), "");
  const std::string text = "127.0.0.3:" + std::to_string(peer.port());
  const std::u16string address(text.begin(), text.end());
  const int32_t handle = CreatePortW(2, address.c_str(), 40);
  ASSERT_NE(handle, 0);

  const tarn::test::AlarmBlocked blocked;
  std::promise<pid_t> openerId;
  auto openerReady = openerId.get_future();
  auto opener = std::async(std::launch::async, [&] {
    tarn::test::unblockAlarm();
    openerId.set_value(tarn::test::threadId());
    const auto start = std::chrono::steady_clock::now();
    const int32_t opens = OpenPort(handle, 40);
    return std::make_pair(opens, std::chrono::steady_clock::now() - start);
  });
  const tarn::test::IntervalTimer timer(openerReady.get());
  // The open's connect takes one second; the limit only ends a failing case.
  if (opener.wait_for(30s) != std::future_status::ready) {
    FAIL() << "the connect did not end at its deadline; " << tarn::test::IntervalTimer::hits() << " signals";
  }
  const auto [opens, took] = opener.get();
  EXPECT_EQ(opens, 0);
  EXPECT_FALSE(peer.connectionPending());
  EXPECT_GE(took, 990ms) << "a signal ended the connect before its deadline";
  EXPECT_GT(tarn::test::IntervalTimer::hits(), 50) << "the connect was hardly interrupted";
  RemovePort(handle, 40);
}

}  // namespace
}  // namespace kvltest
