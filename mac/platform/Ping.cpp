/*
 * Sends ICMP echoes to an IPv4 host at a set period and reports each one as answered or timed out
 * through callbacks. The work runs on a detached thread that shares its state with the pinger
 * through a shared_ptr, so it may outlive the pinger. stop() raises a flag that the thread checks
 * before each echo and each callback. makePinger() prefers an installed factory to this
 * implementation.
 */
#include "Ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <thread>

#include "Clock.h"
#include "SerialQueue.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

namespace {

std::mutex& factoryMutex() {
  static std::mutex m;
  return m;
}
PingerFactory& factoryInForce() {
  static PingerFactory f;
  return f;
}

// Sums big-endian 16-bit words, folds the carries back in and inverts. Words 0800, 1234 and 0001
// add up to 1A35, so the result is E5CA. An odd last byte counts as the high half of a word.
uint16_t checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Echoes from a thread of its own; callbacks run on that thread.
class IcmpPinger : public Pinger {
 public:
  explicit IcmpPinger(PingSettings settings) : shared_(std::make_shared<Shared>()) {
    shared_->settings = std::move(settings);
  }
  ~IcmpPinger() override { stop(); }

  void start() override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->started) return;
    try {
      // Captures the shared state and not `this`, which may be gone while the thread still runs.
      std::thread([s = shared_] { run(s); }).detach();
    } catch (const std::system_error&) {
      // No thread (the process is at its thread limit): no echoes and no
      // reports; a later start tries again.
      return;
    }
    shared_->started = true;
  }

  void stop() override {
    {
      // The flag goes up before the wait on callbackMutex: a report already past its check is
      // waited for, and a later one sees the flag. So no callback runs once stop() has returned to
      // another thread. The flag is not cleared, so a stopped pinger cannot be restarted.
      std::lock_guard lock(shared_->mutex);
      shared_->stopped = true;
    }
    shared_->cv.notify_all();
    // Wait for a callback in progress unless it is this thread's own.
    if (std::this_thread::get_id() != shared_->thread.load()) std::lock_guard wait(shared_->callbackMutex);
  }

 private:
  struct Shared {
    PingSettings settings;
    std::mutex mutex;
    std::condition_variable cv;
    std::mutex callbackMutex;
    std::atomic<std::thread::id> thread{};
    bool started = false;
    bool stopped = false;
  };

  static void report(const std::shared_ptr<Shared>& s, bool replied) {
    // Held through the callback, which is what stop() waits on. The state mutex is released before
    // the call, so that a callback can call stop() itself.
    std::lock_guard lock(s->callbackMutex);
    {
      std::lock_guard state(s->mutex);
      if (s->stopped) return;
    }
    const auto& callback = replied ? s->settings.onReply : s->settings.onTimeout;
    if (callback) callback();
  }

  // Tries a datagram ICMP socket first, then a raw one, which needs privileges. `raw` tells the
  // caller that replies start with an IP header.
  static int openSocket(bool& raw) {
    raw = false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) return fd;
    raw = true;
    return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  }

  static void run(const std::shared_ptr<Shared> s) {
    nameThisThread("tarn-ping");
    // Set before the first callback, so that stop() called from inside one recognises its own
    // thread and does not wait for itself.
    s->thread = std::this_thread::get_id();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(s->settings.host.c_str(), nullptr, &hints, &found) == 0 && found) {
      to.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
      ::freeaddrinfo(found);
    }
    bool raw = false;
    const UniqueFd sock(openSocket(raw));
    if (!sock) {
      static std::once_flag once;
      std::call_once(once, [] { std::fprintf(stderr, "tarn: no ICMP socket allowed, ping disabled\n"); });
      return;
    }
    const int fd = sock.get();
    // Keeps the low 16 bits: process 70000 becomes 4464.
    const uint16_t ident = static_cast<uint16_t>(::getpid());
    uint16_t sequence = 0;
    for (;;) {
      {
        std::unique_lock lock(s->mutex);
        if (s->stopped) break;
      }
      ++sequence;
      // Eight header bytes and eight zero bytes of payload. The checksum field must be zero while
      // the sum is taken.
      uint8_t packet[16] = {ICMP_ECHO,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(ident >> 8),
                            static_cast<uint8_t>(ident),
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence)};
      const uint16_t sum = checksum(packet, sizeof packet);
      packet[2] = static_cast<uint8_t>(sum >> 8);
      packet[3] = static_cast<uint8_t>(sum);
      const auto sent = steadyNow();
      ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      bool replied = false;
      const auto deadline = sent + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::duration<double>(s->settings.timeout));
      while (!replied && steadyNow() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Short waits keep the deadline check close: a time-out is noticed about 20 ms late at
        // most.
        if (::poll(&p, 1, 20) <= 0) continue;
        uint8_t reply[1500];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        size_t offset = 0;
        // The low four bits count 32-bit words: a first byte of 0x45 means 5 * 4 = 20, so the ICMP
        // type is at byte 20 and the sequence at 26.
        if (raw && n > 0) offset = static_cast<size_t>(reply[0] & 0x0F) * 4;  // behind the IP header
        // The length test comes first, so a failed or short read never reaches the header fields.
        if (n < static_cast<ssize_t>(offset + 8) || reply[offset] != ICMP_ECHOREPLY) continue;
        const uint16_t seq = static_cast<uint16_t>(reply[offset + 6] << 8 | reply[offset + 7]);
        // The kernel owns the identifier of datagram sockets; check it only on raw ones.
        const uint16_t id = static_cast<uint16_t>(reply[offset + 4] << 8 | reply[offset + 5]);
        // A late answer to an earlier echo carries an older sequence number and is ignored.
        if (seq == sequence && (!raw || id == ident)) replied = true;
      }
      report(s, replied);
      std::unique_lock lock(s->mutex);
      // Counted from the send, so waiting for a reply does not stretch the period: at 1 s with a
      // reply after 0.2 s, 0.8 s remain.
      const auto next = sent + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::duration<double>(s->settings.period));
      waitUntil(s->cv, lock, next, [&] { return s->stopped; });
      if (s->stopped) break;
    }
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<Pinger> makePinger(const PingSettings& settings) {
  PingerFactory factory;
  {
    std::lock_guard lock(factoryMutex());
    // Copied so that the factory runs without the lock and may call setPingerFactory().
    factory = factoryInForce();
  }
  if (factory) return factory(settings);
  return std::make_unique<IcmpPinger>(settings);
}

PingerFactory setPingerFactory(PingerFactory factory) {
  std::lock_guard lock(factoryMutex());
  return std::exchange(factoryInForce(), std::move(factory));
}

}  // namespace tarn::platform
