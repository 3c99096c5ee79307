#include <tarn/platform/connect.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DeadAddress.h"

namespace {

using namespace std::chrono_literals;
using tarn::platform::UniqueFd;
using tarn::test::DeadAddress;
using Clock = std::chrono::steady_clock;

// A device on 127.0.0.1 only, at a port of the kernel's choice.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd_.get(), 4) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(a.sin_port);
  }
  uint16_t port() const { return port_; }
  // True when a connection is waiting to be accepted.
  bool pending() const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  UniqueFd fd_;
  uint16_t port_ = 0;
};

tarn::platform::ResolveQuery query(const std::string& host, uint16_t port) {
  return {host, std::to_string(port), AF_UNSPEC, SOCK_STREAM};
}

struct Outcome {
  bool connected;
  int error;
  Clock::duration took;
};

Outcome connectNamed(const std::string& name, uint16_t port, Clock::duration within, int cancel = -1) {
  const auto start = Clock::now();
  const auto deadline = start + within;
  const UniqueFd fd = tarn::platform::connectStream(
      query(name, port),
      [deadline](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 const std::function<bool()>& answered) { return cv.wait_until(lock, deadline, answered); },
      [deadline] { return deadline - Clock::now(); }, {}, cancel);
  return {bool(fd), fd ? 0 : errno, Clock::now() - start};
}

// Every address is tried in the resolver's order: refused ones cost
// nothing, a silent one holds the next back only briefly, and the first to
// connect is the connection.
TEST(Connect, EveryAddressInTurnUntilOneAnswers) {
  tarn::test::FakeResolver resolver;
  Listener device;
  for (const auto& name : tarn::test::deadFirstNames()) {
    const tarn::test::DeadFirstName dead(resolver, name, device.port());
    ASSERT_EQ(dead.error(), "") << name.name;
    const Outcome o = connectNamed(name.name, device.port(), 20s);
    EXPECT_TRUE(o.connected) << name.name << ": " << std::strerror(o.error);
    EXPECT_TRUE(device.pending()) << name.name;
  }
}

// A name whose every address refuses fails at once, not at the deadline;
// one whose address never answers ends with the deadline; so does one the
// resolver does not answer; a readable cancel descriptor ends the wait. The
// limits only catch a connect that waits far longer than it should.
TEST(Connect, FailsWithTheReasonAndNoLaterThanItsTime) {
  tarn::test::FakeResolver resolver;
  Listener device;
  DeadAddress refusingV6(DeadAddress::refusing, "::1", device.port());
  DeadAddress refusingV4(DeadAddress::refusing, "127.0.0.2", device.port());
  DeadAddress silent(DeadAddress::silent, "127.0.0.3", device.port());
  ASSERT_EQ(refusingV6.error() + refusingV4.error() + silent.error(), "");
  resolver.add("refusing", std::vector<std::string>{"::1", "127.0.0.2"});
  resolver.add("silent", "127.0.0.3");
  const UniqueFd cancel(::eventfd(1, EFD_CLOEXEC));
  const struct {
    const char* name;
    Clock::duration within;
    int cancel;
    int error;
  } cases[] = {
      {"refusing", 60s, -1, ECONNREFUSED},
      {"silent", 200ms, -1, ETIMEDOUT},
      {"unknown-name", 200ms, -1, ETIMEDOUT},
      {"silent", 60s, cancel.get(), ECANCELED},
  };
  for (const auto& c : cases) {
    const Outcome o = connectNamed(c.name, device.port(), c.within, c.cancel);
    EXPECT_FALSE(o.connected) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
    if (c.error == ETIMEDOUT) {
      EXPECT_GE(o.took, c.within) << c.name;
    }
    EXPECT_LT(o.took, 30s) << c.name;
  }
  EXPECT_FALSE(device.pending());
}

// A caller whose own time has run out still gets `least` for the connect
// (the class family's open always gave a connect its set-up pause).
TEST(Connect, NoLessThanTheLeastTime) {
  Listener device;
  const UniqueFd fd = tarn::platform::connectStream(
      query("127.0.0.1", device.port()),
      [](std::condition_variable&, std::unique_lock<std::mutex>&, const std::function<bool()>&) { return false; },
      [] { return -1s; }, 10s);
  EXPECT_TRUE(fd);
  EXPECT_TRUE(device.pending());
}

}  // namespace
