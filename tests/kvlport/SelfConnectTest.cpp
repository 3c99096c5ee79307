// A loopback port in the ephemeral range with nothing listening: the connect
// may be given that port as its own and reach itself. That is no device.
#include "PrivateLoopback.h"
#include "kvlport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kvltest {
namespace {

constexpr uint16_t kPort = 40001;

void skipWithoutNamespaces() {
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    FAIL() << "network namespaces are required under CI";
  }
  GTEST_SKIP() << "network namespaces are not permitted here (needs CAP_SYS_ADMIN)";
}

TEST(KvlSelfConnect, AConnectionToItselfIsRefused) {
  for (const char16_t* address : {u"127.0.0.1:40001", u"[::1]:40001"}) {
    int32_t handle = 0;
    int32_t opened = -1;
    const bool ran = inPrivateLoopback(kPort, [&] {
      handle = CreatePortW(2, address, 10);
      opened = OpenPort(handle, 10);
    });
    if (!ran) {
      skipWithoutNamespaces();
      return;
    }
    SCOPED_TRACE(std::string(address, address + std::char_traits<char16_t>::length(address)));
    ASSERT_NE(handle, 0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(IsPowerState(handle), 0);
    RemovePort(handle, 10);
  }
}

}  // namespace
}  // namespace kvltest
