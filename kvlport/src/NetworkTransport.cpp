/*
 * Carries a link over a stream connection to a host and port, and picks the transport for each
 * interface type. splitAddress does the parsing for both netCanonical and netOpen: the first
 * rebuilds one spelling from the parts, the second takes that spelling apart again, so whatever
 * netCanonical writes must stay readable to splitAddress. netOpen also sets the socket up for the
 * sliced sends that netWrite relies on.
 */
#include "DeviceNode.h"
#include "Transport.h"
#include "tarn/platform/asciicase.h"
#include "tarn/platform/connect.h"
#include "tarn/platform/uniquefd.h"

#include <chrono>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvl {

namespace {

bool hostCharOk(char c) { return tarn::platform::asciiIsAlnum(c) || c == '.' || c == '-' || c == '_'; }

// A bare IPv6 address, with a scope after "%" at most: anything else with
// two colons is a port with junk after it.
bool numericV6(const std::string& text) {
  // inet_pton takes no scope, so the text is cut at "%"; without one, find gives npos and the
  // whole text is tested.
  in6_addr unused{};
  return ::inet_pton(AF_INET6, text.substr(0, text.find('%')).c_str(), &unused) == 1;
}

bool parsePort(const std::string& text, uint16_t& port) {
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
  // check.
  if (text.empty() || text.size() > 5) {
    return false;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) {
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// Splits "host[:port]" / "[v6][:port]" / bare "v6"; the canonical form is
// "host:port" (IPv6 in brackets), host in lower case.
bool splitAddress(const std::string& address, std::string& host, uint16_t& port, bool& v6) {
  // Stands when the address names no port; parsePort writes only on success.
  port = kDefaultNetworkPort;
  v6 = false;
  std::string rest;
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string::npos) {
      return false;
    }
    host = address.substr(1, close - 1);
    rest = address.substr(close + 1);
    v6 = true;
    if (!rest.empty()) {
      if (rest.front() != ':' || !parsePort(rest.substr(1), port)) {
        return false;
      }
    }
  } else {
    const size_t first = address.find(':');
    // One colon parts host and port; two or more can only be a bare IPv6 address, so "host:80:90"
    // is refused by numericV6.
    if (first != std::string::npos && address.find(':', first + 1) != std::string::npos) {
      host = address;  // a bare IPv6 address: no port can follow it
      v6 = true;
      if (!numericV6(host)) {
        return false;
      }
    } else if (first != std::string::npos) {
      host = address.substr(0, first);
      if (!parsePort(address.substr(first + 1), port)) {
        return false;
      }
    } else {
      host = address;
    }
  }
  // 253 characters is the longest a DNS name can be in text form.
  if (host.empty() || host.size() > 253) {
    return false;
  }
  for (char& c : host) {
    // Colon and percent sign pass only in an IPv6 host, where they separate groups and introduce
    // the scope.
    if (!(hostCharOk(c) || (v6 && (c == ':' || c == '%')))) {
      return false;
    }
    c = tarn::platform::asciiLower(c);
  }
  return true;
}

bool netCanonical(const std::string& address, std::string& canonical) {
  std::string host;
  uint16_t port = 0;
  bool v6 = false;
  if (!splitAddress(address, host, port, v6)) {
    return false;
  }
  // The brackets keep the address's own colons apart from the one before the port, so splitAddress
  // finds the same host and port again.
  canonical = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  return true;
}

int netOpen(const std::string& canonical, int timeoutMs) {
  std::string host;
  uint16_t port = 0;
  bool v6 = false;
  if (!splitAddress(canonical, host, port, v6)) {
    return -1;
  }
  tarn::platform::ResolveQuery query;
  query.host = host;
  query.service = std::to_string(port);
  // Resolution and connect share the open's time; a resolver that has not
  // answered by then fails the open like a refused connection.
  tarn::platform::UniqueFd sock = tarn::platform::connectStreamBefore(
      query, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
  if (!sock) {
    return -1;
  }
  // Makes send give up every 100 ms, which lets sendWithin look at its deadline between tries.
  socketSendSlices(sock.get());
  return sock.release();
}

ssize_t netRead(int fd, uint8_t* buffer, size_t size) { return ::recv(fd, buffer, size, 0); }

ssize_t netWrite(int fd, const uint8_t* data, size_t size, const WriteWait& wait) {
  return sendWithin(fd, data, size, wait);
}

// Ends a recv blocked in another thread without freeing the descriptor number, which could
// otherwise be reused under that thread.
void netShutdown(int fd) { ::shutdown(fd, SHUT_RDWR); }

void netClose(int fd) { ::close(fd); }

}  // namespace

const Transport kNetworkTransport{
    "network", netCanonical, netOpen, netRead, netWrite, netShutdown, netClose, alwaysNewConnection,
};

// Wired and wireless share one transport; an unknown type gives null, which the caller must check
// for.
const Transport* transportFor(int32_t type) {
  switch (type) {
    case kInterfaceWireless:
    case kInterfaceWired: return &kNetworkTransport;
    case kInterfaceBluetooth: return &kBluetoothTransport;
    case kInterfaceUsb: return &kUsbTransport;
    case kInterfaceSerial: return &kSerialTransport;
    case kInterfaceParallel: return &kParallelTransport;
    default: return nullptr;
  }
}

}  // namespace kvl
