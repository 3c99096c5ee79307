// The network port's link over faults a shop meets, on real loopback
// connections with a scripted device: a device that restarts in the middle of
// a frame, and a printer that reads steadily but slowly.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "DevCommFactory.h"
#include "DevNetworkPort.h"
#include "EmulatedNetworkPort.h"
#include "PortTestSupport.h"

// Own namespace: the suite's files are built as one unit.
namespace tarn::portlink {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A hub frame: "KVL", device id, 16-bit big-endian length, payload.
Bytes hubFrame(uint8_t id, const Bytes& payload) {
  Bytes frame = text("KVL");
  frame.push_back(id);
  frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<uint8_t>(payload.size()));
  return frame + payload;
}

// A forwarding printer's data frame: 08 7E "D", device id, 32-bit
// little-endian length, payload.
Bytes controlDataFrame(uint8_t id, const Bytes& payload) {
  Bytes frame{0x08, 0x7E, 'D', id};
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(payload.size() >> shift));
  return frame + payload;
}

void sendAll(int fd, const Bytes& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

DevCommInfo settingsFor(int port) {
  DevCommInfo info;
  info.setCommType(DEV_TYPE_NETWORK);
  info.setIpAddress("127.0.0.1:" + std::to_string(port));
  info.setPingEnable(false);
  return info;
}

// A device that restarts: its first connection sends `before` once the test
// says so and ends; every later connection is sent `after` and stays.
class RestartingDevice {
 public:
  RestartingDevice(Bytes before, Bytes after) {
    listener_ = test::boundLoopback(port_, true);
    thread_ = std::thread([this, before = std::move(before), after = std::move(after)] {
      const int first = ::accept(listener_, nullptr, nullptr);
      if (first < 0) return;
      if (go_.get_future().wait_for(30s) == std::future_status::ready) sendAll(first, before);
      ::close(first);
      const int second = ::accept(listener_, nullptr, nullptr);
      if (second < 0) return;
      kept_ = second;
      sendAll(second, after);
    });
  }
  ~RestartingDevice() {
    ::shutdown(listener_, SHUT_RDWR);
    try {
      go_.set_value();
    } catch (const std::future_error&) {
    }
    thread_.join();
    ::close(listener_);
    if (kept_ >= 0) ::close(kept_);
  }
  int port() const { return port_; }
  void start() { go_.set_value(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> kept_{-1};
  std::promise<void> go_;
  std::thread thread_;
};

// Parsed events with the normal data of one id run together, so that how
// the link cut the bytes into reads does not show.
std::vector<std::string> parsedStream(const std::vector<std::string>& events) {
  std::vector<std::string> stream;
  for (const auto& event : events) {
    if (event.empty() || (event[0] != 'N' && event[0] != 'S')) continue;
    const size_t colon = event.find(':');
    if (event[0] == 'N' && !stream.empty() && stream.back().compare(0, colon + 1, event, 0, colon + 1) == 0) {
      stream.back() += event.substr(colon + 1);
    } else {
      stream.push_back(event);
    }
  }
  return stream;
}

std::string seen(const std::vector<std::string>& stream) {
  std::string all;
  for (const auto& e : stream) all += (all.empty() ? "" : " ") + e;
  return all;
}

class NetworkPortLinkTest : public test::EmulatedNetworkPort<test::RecordingDelegate> {};

// The device restarts in the middle of a frame and the port reconnects by
// itself: the new connection is parsed from its first byte, nothing of the
// old one's unfinished frame is joined to it. Frames completed before the
// restart are still delivered.
TEST_F(NetworkPortLinkTest, ANewConnectionStartsEveryParserEmpty) {
  const Bytes line1 = text("SEQ1\r\n"), line2 = text("SEQ2\r\n"), line3 = text("SEQ3\r\n");
  const std::string hex1 = test::hexText(line1), hex2 = test::hexText(line2), hex3 = test::hexText(line3);
  struct Case {
    const char* name;
    int64_t kind;
    bool usbControl;
    Bytes before, after;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"hub frames",
       DEV_PARSER_YHIVE,
       false,
       // A frame announcing 16 bytes that carries 4.
       hubFrame(40, line1) + test::hex("4B564C 28 0010") + text("SEQ9"),
       hubFrame(255, {40}) + hubFrame(40, line2) + hubFrame(40, line3),
       {"N40:" + hex1, "N255:28", "N40:" + hex2 + hex3}},
      {"forwarding printer's frames",
       DEV_PARSER_ASB,
       true,
       controlDataFrame(40, line1) + test::hex("087E44 28 10000000") + text("SEQ9"),
       test::hex("087E50 00 01 28") + controlDataFrame(40, line2) + controlDataFrame(40, line3),
       {"N40:" + hex1, "N80:28", "N40:" + hex2 + hex3}},
      // The status splitter keeps nothing between reads: half a block is data.
      {"status blocks",
       DEV_PARSER_ASB,
       false,
       test::hex("41 1000"),
       test::hex("1000000F 42"),
       {"N-1:411000", "S-1:1000000F", "N-1:42"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events->clear();
    RestartingDevice device(c.before, c.after);
    auto info = settingsFor(device.port());
    info.setReconnect(true);
    auto port = DevCommFactory::requestCommunicator(info, events, DEV_PORT_REQ_SHARED);
    ports.push_back(port);
    ASSERT_TRUE(port->openPortInSync(info, 10.0));
    port->setDataParser(c.kind, c.usbControl);
    device.start();
    // Ends early only when all has come; anything else is told below.
    test::eventually([&] { return parsedStream(events->events()) == c.expected; }, 20s);
    EXPECT_EQ(seen(parsedStream(events->events())), seen(c.expected));
    EXPECT_NE(events->joined().find("disconnected"), std::string::npos);
    port->close(0.0);  // before the device goes; the table lets it go at the end
  }
}

// The port's own connection to a loopback peer port.
int socketConnectedTo(int peerPort) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    struct stat st {};
    if (fd <= 2 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == peerPort) {
      found = fd;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Time that moves only by what the writing thread sleeps, each of its pauses
// letting the printer read: a printer reading steadily at `step` bytes per
// 5 ms of the port's own time, however busy the machine is.
class SlowReaderClock : public platform::Clock {
 public:
  SlowReaderClock(int printer, size_t step) : printer_(printer), step_(step), writer_(std::this_thread::get_id()) {}

  platform::SteadyTime steadyNow() override { return start_ + std::chrono::nanoseconds(elapsedNs_.load()); }
  platform::WallTime wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override {
    if (std::this_thread::get_id() != writer_) {
      std::this_thread::sleep_for(d / 10);
      return;
    }
    if (reading_) {
      // step bytes per 5 ms slept.
      size_t budget = static_cast<size_t>(d.count() * static_cast<int64_t>(step_) / 5'000'000);
      uint8_t buffer[4096];
      while (budget > 0) {
        const ssize_t n = ::recv(printer_, buffer, std::min(budget, sizeof buffer), MSG_DONTWAIT);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        read_.insert(read_.end(), buffer, buffer + n);
        budget -= static_cast<size_t>(n);
      }
    }
    elapsedNs_ += d.count();
  }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, platform::SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    if (cv.wait_for(lock, (deadline - steadyNow()) / 10, ready)) return true;
    if (std::this_thread::get_id() == writer_) elapsedNs_ = std::max(elapsedNs_.load(), (deadline - start_).count());
    return ready();
  }

  void setReading(bool reading) { reading_ = reading; }
  Bytes read() {
    std::lock_guard lock(mutex_);
    return read_;
  }
  // Reads the rest in real time, until `size` bytes in all are read.
  Bytes readUpTo(size_t size) {
    uint8_t buffer[65536];
    const auto limit = std::chrono::steady_clock::now() + 20s;
    std::lock_guard lock(mutex_);
    while (read_.size() < size && std::chrono::steady_clock::now() < limit) {
      const ssize_t n = ::recv(printer_, buffer, std::min(size - read_.size(), sizeof buffer), MSG_DONTWAIT);
      if (n > 0)
        read_.insert(read_.end(), buffer, buffer + n);
      else
        std::this_thread::sleep_for(1ms);
    }
    return read_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    read_.clear();
  }

 private:
  const platform::SteadyTime start_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> elapsedNs_{0};
  const int printer_;
  const size_t step_;
  const std::thread::id writer_;
  std::atomic<bool> reading_{false};
  std::mutex mutex_;
  Bytes read_;
};

// A printer that reads steadily but slowly gets the whole job: the write
// goes on while the socket takes bytes, and its time-out counts only time in
// which nothing went out. A printer that stops reading still ends the write
// after the time-out, with the bytes written so far.
TEST_F(NetworkPortLinkTest, SlowSteadyReaderGetsTheWholeJob) {
  int listenPort = 0;
  const int server = test::boundLoopback(listenPort, false);
  // A small receive window, opened a little at a time by the slow reads.
  const int window = 4096;
  ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  ASSERT_EQ(::listen(server, 1), 0);
  const auto info = settingsFor(listenPort);
  auto port = DevCommFactory::requestCommunicator(info, events, DEV_PORT_REQ_SHARED);
  ports.push_back(port);
  ASSERT_TRUE(port->openPortInSync(info, 10.0));
  const int printer = ::accept(server, nullptr, nullptr);
  ASSERT_GE(printer, 0);
  ::close(server);

  // A send buffer of known size: the socket reports room to write (POLLOUT)
  // only once a third of it is free.
  const int own = socketConnectedTo(listenPort);
  ASSERT_GE(own, 0);
  const int asked = 200000;
  ASSERT_EQ(::setsockopt(own, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked), 0);
  int sendBuffer = 0;
  socklen_t length = sizeof sendBuffer;
  ::getsockopt(own, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length);
  ASSERT_GT(sendBuffer, 0);

  const size_t step = 2048;
  // Within the time-out the printer reads a sixth of the send buffer: half
  // of what has to be free before the socket reports room.
  const double timeout = 0.005 * static_cast<double>(sendBuffer) / (6.0 * step);
  Bytes job(static_cast<size_t>(sendBuffer) + static_cast<size_t>(sendBuffer) / 4);
  for (size_t i = 0; i < job.size(); ++i) job[i] = static_cast<uint8_t>(i * 13 + i / 256);

  auto clock = std::make_shared<SlowReaderClock>(printer, step);
  {
    platform::ScopedClock scoped(clock);
    clock->setReading(true);
    EXPECT_EQ(port->writeDataInSync(job, timeout), static_cast<int64_t>(job.size()));
    clock->setReading(false);
  }
  EXPECT_TRUE(clock->readUpTo(job.size()) == job);

  // Stopped reading: the write ends after its time-out without progress.
  clock->forget();
  {
    platform::ScopedClock scoped(clock);
    // Acknowledgements still on their way may let a few more bytes go after
    // the printer stopped: the time-out counts from the last of them.
    auto lastProgress = clock->steadyNow();
    const int64_t written =
        port->writeDataInSync(job, timeout, [&](int64_t, int64_t) { lastProgress = clock->steadyNow(); });
    const double idle = std::chrono::duration<double>(clock->steadyNow() - lastProgress).count();
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int64_t>(job.size()));
    EXPECT_GE(idle, timeout);
    EXPECT_LT(idle, timeout + 0.05);
    EXPECT_TRUE(clock->readUpTo(static_cast<size_t>(written)) == Bytes(job.begin(), job.begin() + written));
  }
  port->close(0.0);
  ::close(printer);
}

// Reads a connection to its end (a limit only ends a failing test).
Bytes readToEnd(int fd) {
  const timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Bytes all;
  uint8_t buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) all.insert(all.end(), buffer, buffer + n);
  return all;
}

// Behind the hub, a write its time-out cuts inside a frame leaves the hub
// reading the rest of that frame: that rest goes out before the next write's
// own bytes, which wait behind it while the hub still reads nothing. A
// stalled hub is no lost one: the connection stays. A new connection owes
// nothing of the old one's frame.
TEST_F(NetworkPortLinkTest, AWriteCutInsideAHubFrameIsFinishedBeforeTheNextOne) {
  int listenPort = 0;
  const int server = test::boundLoopback(listenPort, false);
  const int window = 4096;
  ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  ASSERT_EQ(::listen(server, 2), 0);
  const auto info = settingsFor(listenPort);
  auto port = DevCommFactory::requestCommunicator(info, events, DEV_PORT_REQ_SHARED);
  ports.push_back(port);
  ASSERT_TRUE(port->openPortInSync(info, 10.0));
  port->setDataParser(DEV_PARSER_YHIVE);
  const int hub = ::accept(server, nullptr, nullptr);
  ASSERT_GE(hub, 0);
  const int own = socketConnectedTo(listenPort);
  ASSERT_GE(own, 0);
  const int asked = 65536;
  ASSERT_EQ(::setsockopt(own, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked), 0);

  // Frames of an odd size, far more than the buffers hold.
  const size_t payload = 9999, frameSize = payload + 6;
  Bytes job;
  for (size_t i = 0; i < 60; ++i) {
    Bytes bytes(payload);
    for (size_t k = 0; k < payload; ++k) bytes[k] = static_cast<uint8_t>(i * 31 + k * 7);
    job = job + hubFrame(10, bytes);
  }
  const Bytes next = hubFrame(20, text("NEXT"));
  int64_t cut = 0;
  {
    // The hub reads nothing meanwhile; the writes' time-outs run on this clock.
    platform::ScopedClock stalled(std::make_shared<SlowReaderClock>(hub, 0));
    cut = port->writeDataInSync(job, 0.25);
    ASSERT_GT(cut, 0);
    ASSERT_LT(cut, static_cast<int64_t>(job.size()));
    EXPECT_EQ(port->writeDataInSync(next, 0.25), 0);
  }
  auto reading = std::async(std::launch::async, [hub] { return readToEnd(hub); });
  EXPECT_EQ(port->writeDataInSync(next, 10.0), static_cast<int64_t>(next.size()));
  EXPECT_TRUE(port->isOpen());
  EXPECT_EQ(events->joined().find("disconnected"), std::string::npos);
  port->close(0.0);
  const Bytes stream = reading.get();
  ::close(hub);
  const size_t finished = (static_cast<size_t>(cut) + frameSize - 1) / frameSize * frameSize;
  EXPECT_EQ(stream.size(), finished + next.size());
  EXPECT_TRUE(stream == Bytes(job.begin(), job.begin() + static_cast<std::ptrdiff_t>(finished)) + next)
      << "the hub does not read whole frames followed by the next write's";

  // Cut again, then a new connection: it gets the next write alone.
  ASSERT_TRUE(port->openPortInSync(info, 10.0));
  const int second = ::accept(server, nullptr, nullptr);
  ASSERT_GE(second, 0);
  const int ownAgain = socketConnectedTo(listenPort);
  ASSERT_GE(ownAgain, 0);
  ASSERT_EQ(::setsockopt(ownAgain, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked), 0);
  {
    platform::ScopedClock stalled(std::make_shared<SlowReaderClock>(second, 0));
    ASSERT_LT(port->writeDataInSync(job, 0.25), static_cast<int64_t>(job.size()));
  }
  port->close(0.0);
  ::close(second);
  ASSERT_TRUE(port->openPortInSync(info, 10.0));
  const int third = ::accept(server, nullptr, nullptr);
  ASSERT_GE(third, 0);
  ::close(server);
  EXPECT_EQ(port->writeDataInSync(next, 10.0), static_cast<int64_t>(next.size()));
  port->close(0.0);
  EXPECT_TRUE(readToEnd(third) == next);
  ::close(third);
}

}  // namespace
}  // namespace tarn::portlink
