#pragma once
// Loopback addresses that a connect to a given port cannot reach, for tests
// of names that resolve to several addresses:
// - refusing: a socket bound there and not listening, so a connect is
//   refused at once (and nothing else can take the port meanwhile);
// - silent: a listener whose accept queue is full (a backlog of 0 and one
//   connection nobody accepts): the kernel drops further SYNs, so a connect
//   hangs until its own time-out.
// And names that give such addresses before the one a device listens at.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeResolver.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::test {

class DeadAddress {
 public:
  enum Kind { refusing, silent };

  // `address`: a numeric loopback address (127.x.y.z or ::1).
  DeadAddress(Kind kind, const std::string& address, uint16_t port) {
    sockaddr_storage where{};
    socklen_t length = 0;
    if (!fill(address, port, where, length)) {
      error_ = "not a numeric address: " + address;
      return;
    }
    socket_.reset(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    // What an earlier test left at the address waiting to end does not keep it.
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (where.ss_family == AF_INET6) ::setsockopt(socket_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&where), length) != 0) {
      error_ = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
      return;
    }
    if (kind == silent) {
      filler_.reset(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (::listen(socket_.get(), 0) != 0 || !filler_ ||
          ::connect(filler_.get(), reinterpret_cast<sockaddr*>(&where), length) != 0) {
        error_ = "filling the accept queue of " + address + ": " + std::strerror(errno);
        return;
      }
    }
  }

  // Empty when the address is in place; else why not.
  const std::string& error() const { return error_; }

 private:
  static bool fill(const std::string& address, uint16_t port, sockaddr_storage& where, socklen_t& length) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      length = sizeof *v4;
      return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      length = sizeof *v6;
      return true;
    }
    return false;
  }

  platform::UniqueFd socket_;
  platform::UniqueFd filler_;
  std::string error_;
};

// A name that gives dead addresses first, then 127.0.0.1.
struct DeadFirst {
  std::string name;
  std::vector<std::pair<DeadAddress::Kind, std::string>> dead;
};

// The usual dual-stack order with a device on IPv4 only, an old address that
// refuses, and silent ones that must not take the whole time.
inline std::vector<DeadFirst> deadFirstNames() {
  return {
      {"dual-stack", {{DeadAddress::refusing, "::1"}}},
      {"old-address", {{DeadAddress::refusing, "127.0.0.2"}}},
      {"silent-first", {{DeadAddress::silent, "127.0.0.3"}}},
      {"every-kind",
       {{DeadAddress::silent, "127.0.0.3"}, {DeadAddress::silent, "127.0.0.4"}, {DeadAddress::refusing, "::1"}}},
  };
}

// Puts the dead addresses of `name` in place at `port` for its lifetime and
// gives `resolver` the name.
class DeadFirstName {
 public:
  DeadFirstName(FakeResolver& resolver, const DeadFirst& name, uint16_t port) {
    std::vector<std::string> addresses;
    for (const auto& [kind, address] : name.dead) {
      dead_.push_back(std::make_unique<DeadAddress>(kind, address, port));
      if (error_.empty()) error_ = dead_.back()->error();
      addresses.push_back(address);
    }
    addresses.push_back("127.0.0.1");
    resolver.add(name.name, addresses);
  }
  // Empty when every dead address is in place; else why not.
  const std::string& error() const { return error_; }

 private:
  std::vector<std::unique_ptr<DeadAddress>> dead_;
  std::string error_;
};

}  // namespace tarn::test
