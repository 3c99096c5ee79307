// A read thread of a closed link that is still finishing its last read while
// another thread opens a new link must not feed those bytes into the new
// link's frame stream.
#include "LoopbackPeer.h"
#include "Port.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kvltest {
namespace {

// A socketpair link whose next read can be held at its start, so a test can
// place the read thread between poll and the bytes being filed.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool holdNext = false;
  bool entered = false;
  bool released = false;
  std::vector<int> peers;  // far ends, in open order
} g_gate;

bool anyAddress(const std::string& address, std::string& canonical) {
  canonical = address;
  return true;
}

int pairOpen(const std::string&, int) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  std::lock_guard lock(g_gate.mu);
  g_gate.peers.push_back(sv[1]);
  return sv[0];
}

ssize_t gatedRead(int fd, uint8_t* buffer, size_t size) {
  {
    std::unique_lock lock(g_gate.mu);
    if (g_gate.holdNext) {
      g_gate.holdNext = false;
      g_gate.entered = true;
      g_gate.cv.notify_all();
      g_gate.cv.wait(lock, [] { return g_gate.released; });
    }
  }
  return ::recv(fd, buffer, size, 0);
}

ssize_t pairWrite(int fd, const uint8_t* data, size_t size, const kvl::WriteWait&) {
  return ::send(fd, data, size, MSG_NOSIGNAL);
}
void pairShutdown(int fd) { ::shutdown(fd, SHUT_RDWR); }
void pairClose(int fd) { ::close(fd); }

const kvl::Transport kGatedTransport{"gated",   anyAddress,   pairOpen,  gatedRead,
                                     pairWrite, pairShutdown, pairClose, kvl::alwaysNewConnection};

int peer(size_t index) {
  std::lock_guard lock(g_gate.mu);
  return g_gate.peers.at(index);
}

TEST(KvlLinkTurnover, BytesOfTheClosedLinkNeverReachTheNewOne) {
  {
    std::lock_guard lock(g_gate.mu);
    g_gate.holdNext = g_gate.entered = g_gate.released = false;
    g_gate.peers.clear();
  }
  auto port = std::make_shared<kvl::Port>(1, &kGatedTransport, "gated");
  ASSERT_EQ(port->open(5), 1);
  {
    std::lock_guard lock(g_gate.mu);
    g_gate.holdNext = true;
  }
  // Half a frame on the old link: its read is held before it is filed.
  const Bytes half{0x4B, 0x56, 0x4C, 0x05, 0x00, 0x04, 0xAA};
  ASSERT_EQ(::send(peer(0), half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
  {
    std::unique_lock lock(g_gate.mu);
    ASSERT_TRUE(g_gate.cv.wait_for(lock, 2000ms, [] { return g_gate.entered; }));
  }

  // One thread closes (and waits for the held read thread); another opens anew.
  std::thread closer([&] { port->close(5); });
  const auto deadline = std::chrono::steady_clock::now() + 2000ms;
  while (port->powered() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_FALSE(port->powered());
  ASSERT_EQ(port->open(5), 1);
  {
    std::lock_guard lock(g_gate.mu);
    g_gate.released = true;
  }
  g_gate.cv.notify_all();
  closer.join();  // the old read thread has finished its read by now

  const Bytes whole = frame(5, {1, 2, 3});
  ASSERT_EQ(::send(peer(1), whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
  uint8_t got[16] = {};
  const int32_t n = port->read(got, sizeof got, 2000, 5);
  EXPECT_EQ(Bytes(got, got + std::max(n, 0)), (Bytes{1, 2, 3}));

  port->shutdown();
  for (int fd : g_gate.peers) ::close(fd);
}

}  // namespace
}  // namespace kvltest
