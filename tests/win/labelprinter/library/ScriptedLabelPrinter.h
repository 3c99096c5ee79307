// A bare label printer on loopback TCP that answers each request line (up to
// CR LF) by a script: every answer is a list of segments, each sent a given
// time after the one before or when the test releases it, so a test can cut
// an answer or send it late.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lptest {

class ScriptedLabelPrinter {
 public:
  using Bytes = std::vector<uint8_t>;
  struct Segment {
    std::chrono::milliseconds after;
    Bytes bytes;
  };
  using Answer = std::vector<Segment>;

  ScriptedLabelPrinter() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || wake_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("scripted printer: cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~ScriptedLabelPrinter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(listener_);
    ::close(wake_);
  }
  ScriptedLabelPrinter(const ScriptedLabelPrinter&) = delete;
  ScriptedLabelPrinter& operator=(const ScriptedLabelPrinter&) = delete;

  std::u16string address() const {
    const std::string text = "127.0.0.1:" + std::to_string(port_);
    return std::u16string(text.begin(), text.end());
  }

  // The answers to `request` (the line without CR LF), one per request in
  // turn; the last repeats. A request without answers is left unanswered.
  void script(const std::string& request, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    scripts_[request] = {std::move(answers), 0};
  }

  // A segment sent only once the test calls release() (after the query that
  // asked for it gave up).
  static constexpr std::chrono::milliseconds kOnRelease{-1};
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++released_;
    }
    changed_.notify_all();
  }

  // A segment that ends the connection instead of sending (the printer
  // drops the link); the next connection is served afresh.
  static constexpr std::chrono::milliseconds kHangUp{-2};

  // An answer sent whole, or cut in two halves `gap` apart.
  static Answer whole(const Bytes& bytes) { return {{std::chrono::milliseconds(0), bytes}}; }
  static Answer cut(const Bytes& bytes, std::chrono::milliseconds gap) {
    const auto half = bytes.begin() + std::ptrdiff_t(bytes.size() / 2);
    return {{std::chrono::milliseconds(0), Bytes(bytes.begin(), half)}, {gap, Bytes(half, bytes.end())}};
  }

 private:
  struct Script {
    std::vector<Answer> answers;
    size_t next;
  };

  // Waits for `fd` to be readable; false when stopping.
  bool readable(int fd) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
    }
    return (p[1].revents & POLLIN) == 0;
  }

  void run() {
    while (readable(listener_)) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      serve(client);
      ::close(client);
    }
  }

  void serve(int client) {
    std::string pending;
    while (readable(client)) {
      char chunk[256];
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      pending.append(chunk, size_t(n));
      for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
        const std::string request = pending.substr(0, end);
        pending.erase(0, end + 2);
        for (const auto& segment : answerTo(request)) {
          if (segment.after == kHangUp) return;
          std::unique_lock lock(mutex_);
          if (segment.after == kOnRelease) {
            changed_.wait(lock, [&] { return stopping_ || released_ > 0; });
            if (stopping_) return;
            --released_;
          } else if (changed_.wait_for(lock, segment.after, [&] { return stopping_; })) {
            return;
          }
          lock.unlock();
          if (::send(client, segment.bytes.data(), segment.bytes.size(), MSG_NOSIGNAL) < 0) return;
        }
      }
    }
  }

  Answer answerTo(const std::string& request) {
    std::lock_guard lock(mutex_);
    const auto found = scripts_.find(request);
    if (found == scripts_.end() || found->second.answers.empty()) return {};
    Script& s = found->second;
    const Answer answer = s.answers[std::min(s.next, s.answers.size() - 1)];
    ++s.next;
    return answer;
  }

  int listener_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int released_ = 0;
  std::map<std::string, Script> scripts_;
  std::thread thread_;
};

}  // namespace lptest
