#pragma once
// Shared helpers of the communication tests: hex bytes and an event recorder.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "DevCommunicator.h"
#include "Eventually.h"
#include "KVLLogger.h"
#include "NotificationCenter.h"

namespace tarn::test {

// A manual clock that only the thread that made it moves: threads of earlier
// tests still winding down (a port's loops) sleep and wait in real time
// instead, so a test that measures its own waits on this clock measures
// them alone.
class OwnManualClock : public platform::ManualClock {
 public:
  void sleepFor(std::chrono::nanoseconds duration) override {
    if (std::this_thread::get_id() == owner_) {
      platform::ManualClock::sleepFor(duration);
    } else if (duration.count() > 0) {
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(duration, std::chrono::milliseconds(1)));
    }
  }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, platform::SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    if (std::this_thread::get_id() == owner_) return platform::ManualClock::waitUntil(cv, lock, deadline, ready);
    if (ready()) return true;
    if (steadyNow() >= deadline) return false;
    return cv.wait_for(lock, std::chrono::milliseconds(20), ready);
  }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
};

// A clock that stands still until told to run: no time-out of the port's
// passes meanwhile, however long the machine takes. Waits still end on
// their signal.
class StillClock : public platform::Clock {
 public:
  platform::SteadyTime steadyNow() override {
    return start_ + (running_ ? std::chrono::hours(1) : std::chrono::hours(0));
  }
  platform::WallTime wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, platform::SteadyTime deadline,
                 const std::function<bool()>& ready) override {
    while (!ready()) {
      if (steadyNow() >= deadline) return false;
      cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }
  // An hour passes at once: what still waits runs out.
  void run() { running_ = true; }

 private:
  const platform::SteadyTime start_ = std::chrono::steady_clock::now();
  std::atomic<bool> running_{false};
};

// A TCP socket bound to an ephemeral loopback port (listening when asked).
inline int boundLoopback(int& port, bool listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (listen) ::listen(fd, 1);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

inline std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (const char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline std::string hexText(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (const uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

// Everything written to stdout and stderr while it lives.
class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    dup2(fileno(file_), 1);
    dup2(fileno(file_), 2);
  }
  // A test that ends early (a failed ASSERT) never reads what was caught,
  // its own failure message among it: that goes out on stderr after all.
  ~CapturedOutput() {
    if (file_) {
      const std::string text = finish();
      std::fwrite(text.data(), 1, text.size(), stderr);
    }
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string finish() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    std::rewind(file_);
    std::string text;
    for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(file_);
    file_ = nullptr;
    return text;
  }

 private:
  std::FILE* file_;
  int savedOut_, savedErr_;
};

// A list of event texts that other threads add to.
class EventList {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string joined() {
    std::string all;
    for (const auto& e : events()) all += (all.empty() ? "" : " ") + e;
    return all;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Records parsed events as "N<id>:<hex>" (normal data) and "S<id>:<hex>" (status).
class RecordingDelegate : public DevCommunicatorDelegate, public EventList {
 public:
  void normalDataInputEvent(int64_t deviceId, const std::vector<uint8_t>& data) override {
    add("N" + std::to_string(deviceId) + ":" + hexText(data));
  }
  void printerStatusDataInputEvent(int64_t deviceId, const std::vector<uint8_t>& data) override {
    add("S" + std::to_string(deviceId) + ":" + hexText(data));
  }
  void openCompletedEvent(bool success) override { add(success ? "open:Y" : "open:N"); }
  void disconnectedEvent() override { add("disconnected"); }
  void dataOutputEvent(int64_t written) override { add("out:" + std::to_string(written)); }
  // The parsed events alone (normal data and status), in order.
  std::string parsed() {
    std::string all;
    for (const auto& e : events()) {
      if (e[0] == 'N' || e[0] == 'S') all += (all.empty() ? "" : " ") + e;
    }
    return all;
  }
};

// Polls `done` in real time, for events that arrive on other threads; the
// limit only ends a failing test.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return eventually(done, limit);
}

// A write made while another one runs stalled. `stalledWrite` runs on a
// thread of its own until `running` holds; then `write` runs, and once it
// has ended (or the real-time limit passed) `release` lets the stalled
// write end.
struct WriteBehind {
  bool ended = false;  // `write` ended within the limit
  int64_t written = -1;
  std::chrono::nanoseconds waited{};  // on `clock`, from its start to its end
  std::string log;                    // what was printed meanwhile
  int64_t stalledWritten = -1;
};
inline WriteBehind writeBehindAStalledOne(platform::Clock& clock, const std::function<int64_t()>& stalledWrite,
                                          const std::function<bool()>& running, const std::function<int64_t()>& write,
                                          const std::function<void()>& release) {
  WriteBehind result;
  std::atomic<int64_t> stalledWritten{-1};
  std::thread stalled([&] { stalledWritten = stalledWrite(); });
  if (waitFor(running)) {
    CapturedOutput out;
    const auto start = clock.steadyNow();
    std::atomic<bool> done{false};
    std::thread waiting([&] {
      result.written = write();
      result.waited = clock.steadyNow() - start;
      done = true;
    });
    result.ended = waitFor([&] { return done.load(); });
    release();
    waiting.join();
    result.log = out.finish();
  } else {
    release();
  }
  stalled.join();
  result.stalledWritten = stalledWritten;
  return result;
}

// A recording delegate that also gathers the received bytes.
class InputRecorder : public RecordingDelegate {
 public:
  void dataInputEvent(const std::vector<uint8_t>& data) override {
    std::lock_guard lock(mutex_);
    input_.insert(input_.end(), data.begin(), data.end());
  }
  std::vector<uint8_t> input() {
    std::lock_guard lock(mutex_);
    return input_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> input_;
};

// Keyed notifications of one name, as "<key>=<value>".
class KeyedRecorder {
 public:
  explicit KeyedRecorder(const char* name)
      : registration_(
            platform::NotificationCenter::defaultCenter(),
            platform::NotificationCenter::defaultCenter().addObserver(name, [this](const platform::Notification& n) {
              std::lock_guard lock(mutex_);
              for (const auto& [key, value] : n.userInfo) {
                if (const auto* text = std::any_cast<std::string>(&value))
                  seen_.push_back(key + "=" + *text);
                else if (const auto* flag = std::any_cast<bool>(&value))
                  seen_.push_back(key + "=" + (*flag ? "YES" : "NO"));
                else if (const auto* bytes = std::any_cast<std::vector<uint8_t>>(&value))
                  seen_.push_back(key + "=" + hexText(*bytes));
              }
            })) {}
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
  platform::ObserverRegistration registration_;
};

// What the ports' text log and raw dump hold after `run`, with both written
// to a fresh folder at the most detailed level.
struct LoggedText {
  std::string text;  // the text log files
  std::string dump;  // the raw dump files
};
inline LoggedText logsOf(const std::function<void()>& run) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("tarn-portlog-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  auto& logger = KVLLogger::shared();
  const auto level = logger.logLevel();
  logger.setCustomLogDirectory(folder.string());
  logger.setEnableLogFileWrite(true);
  logger.setEnableHexaDumpFileWrite(true);
  logger.setLogLevel(64);
  run();
  logger.fileWriteQueue().sync([] {});
  logger.dumpWriteQueue().sync([] {});
  logger.setLogLevel(level);
  logger.setEnableLogFileWrite(false);
  logger.setEnableHexaDumpFileWrite(false);
  logger.setCustomLogDirectory(std::nullopt);
  LoggedText out;
  if (fs::exists(folder)) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      (entry.path().extension() == ".bin" ? out.dump : out.text) += content;
    }
  }
  fs::remove_all(folder);
  return out;
}

// A secret's bytes in the forms a log could show them.
inline void expectNotLogged(const LoggedText& logs, const std::string& secret) {
  std::string lower, upper;
  char digits[3];
  for (const char c : secret) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<uint8_t>(c));
    lower += digits;
    std::snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(c));
    upper += digits;
  }
  for (const std::string* s : {&logs.text, &logs.dump}) {
    EXPECT_EQ(s->find(secret), std::string::npos);
    EXPECT_EQ(s->find(lower), std::string::npos);
    EXPECT_EQ(s->find(upper), std::string::npos);
  }
}

}  // namespace tarn::test
