#pragma once
// ICMP echo to one host, repeated every period; each echo ends in a reply or
// a time-out callback. Made through a replaceable factory so tests can stand
// in for the network.

#include <functional>
#include <memory>
#include <string>

namespace tarn::platform {

struct PingSettings {
  std::string host;
  double timeout = 1.0;  // seconds an echo waits for its reply
  double period = 2.5;   // seconds between echoes
  std::function<void()> onTimeout;
  std::function<void()> onReply;
};

class Pinger {
 public:
  virtual ~Pinger() = default;
  virtual void start() = 0;
  // No callback starts after stop returns.
  virtual void stop() = 0;
};

using PingerFactory = std::function<std::unique_ptr<Pinger>(const PingSettings&)>;

// A pinger from the factory in force: by default ICMP over an unprivileged
// datagram socket, else a raw socket; when neither can be had the failure is
// logged once and the pinger stays silent (ping disabled).
std::unique_ptr<Pinger> makePinger(const PingSettings& settings);
// Puts `factory` in force (null: the ICMP pinger); returns the previous one.
PingerFactory setPingerFactory(PingerFactory factory);

}  // namespace tarn::platform
