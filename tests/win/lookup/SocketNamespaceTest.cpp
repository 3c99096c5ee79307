// A discovery socket hears broadcasts that come in through its own
// interface, and only those, whether it is bound to the device or filters
// by arrival interface (the form for kernels that want CAP_NET_RAW for the
// binding).
#include "XUdpSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "NamespacePair.h"

namespace {

constexpr uint16_t kPort = 48780;

struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int32_t, std::string>> datagrams;  // scanner interface index, text

  static void handle(const uint8_t* data, size_t length, void* user, int32_t index) {
    auto* self = static_cast<Heard*>(user);
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->datagrams.emplace_back(index, std::string(data, data + length));
    }
    self->changed.notify_all();
  }
  bool waitFor(int32_t index, const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& d : datagrams) {
        if (d == std::make_pair(index, text)) return true;
      }
      return false;
    });
  }
};

// A broadcast to 255.255.255.255 leaving the device namespace through `device`.
bool broadcastFrom(const std::string& device, const std::string& text) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  const bool sent =
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
      setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), socklen_t(device.size())) == 0 &&
      sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(text.size());
  close(fd);
  return sent;
}

TEST_F(NamespacePair, EachSocketHearsTheBroadcastsOfItsOwnInterface) {
  for (const bool filter : {false, true}) {
    SCOPED_TRACE(filter ? "arrival filter" : "bound to the device");
    XUdpSocket::setFilterInsteadOfDeviceBindingForTesting(filter);
    Heard heard;
    XUdpSocket onA(0), onC(1);
    ASSERT_TRUE(inNamespace(scanner_, [&] {
      ASSERT_EQ(onA.Create({10, 213, 7, 1}, kPort, {10, 213, 7, 255}, 48781), 1);
      ASSERT_EQ(onC.Create({10, 213, 8, 1}, kPort, {10, 213, 8, 255}, 48781), 1);
    }));
    ASSERT_TRUE(onA.Start(&Heard::handle, &heard));
    ASSERT_TRUE(onC.Start(&Heard::handle, &heard));

    ASSERT_TRUE(inNamespace(device_, [&] { ASSERT_TRUE(broadcastFrom(veth_ + "b", "to a")); }));
    EXPECT_TRUE(heard.waitFor(0, "to a"));
    // A marker through pair c: once socket c has it, it has seen all it will.
    ASSERT_TRUE(inNamespace(device_, [&] { ASSERT_TRUE(broadcastFrom(veth_ + "d", "to c")); }));
    EXPECT_TRUE(heard.waitFor(1, "to c"));
    onA.Detach();
    onC.Detach();
    const std::vector<std::pair<int32_t, std::string>> want = {{0, "to a"}, {1, "to c"}};
    EXPECT_EQ(heard.datagrams, want);
  }
  XUdpSocket::setFilterInsteadOfDeviceBindingForTesting(false);
}

}  // namespace
