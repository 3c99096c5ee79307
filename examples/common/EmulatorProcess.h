// The device for the examples: the kit's tarn-emulator program, started as a
// child process on a free loopback port. Its standard input takes the lines
// that --push sends as a device's data; its standard output (what --trace and
// --show print) is read here line by line.
//
// The program is $TARN_EMULATOR when that is set, otherwise tarn-emulator
// beside the example, then the one of the kit the example was built against
// (TARN_EMULATOR_PATH), then the first on PATH.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace example {

class EmulatorProcess {
 public:
  EmulatorProcess() = default;
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;
  ~EmulatorProcess() { stop(); }

  // Starts the program with these options and waits for the address it
  // listens on.
  bool start(const std::vector<std::string>& options) {
    std::vector<std::string> args{program()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      std::fprintf(stderr, "cannot start %s (set TARN_EMULATOR to the tarn-emulator program)\n", argv[0]);
      return false;
    }
    // Every wait of the demos ends at its event; a minute is for a crowded machine.
    const auto line = await("listening on ", std::chrono::seconds(60));
    if (!line) return false;
    const size_t at = line->find("listening on ") + 13;
    address_ = line->substr(at, line->find(' ', at) - at);
    return true;
  }

  const std::string& address() const { return address_; }

  // One line for --push: the device's data.
  bool push(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Every line the program printed so far.
  const std::vector<std::string>& lines() const { return lines_; }

  // Reads on until a line after the last one found holds `text`; returns it,
  // or nothing when the time is up or the program ended.
  std::optional<std::string> await(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (; checked_ < lines_.size(); ++checked_) {
        if (lines_[checked_].find(text) != std::string::npos) return lines_[checked_++];
      }
      if (!readMore(deadline)) return std::nullopt;
    }
  }

  // Whatever else arrives within the time.
  void drain(std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (readMore(deadline)) {
    }
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
    out_ = in_ = -1;
  }

 private:
  static std::string program() {
    if (const char* path = std::getenv("TARN_EMULATOR"); path != nullptr && *path != '\0') return path;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      std::string beside(self, static_cast<size_t>(n));
      beside = beside.substr(0, beside.find_last_of('/') + 1) + "tarn-emulator";
      if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
#ifdef TARN_EMULATOR_PATH
    if (::access(TARN_EMULATOR_PATH, X_OK) == 0) return TARN_EMULATOR_PATH;
#endif
    return "tarn-emulator";
  }

  // One read of what is there, waiting at most until the deadline.
  bool readMore(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (out_ < 0 || left.count() <= 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
      lines_.push_back(pending_.substr(0, end));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string address_;
  std::string pending_;
  std::vector<std::string> lines_;
  size_t checked_ = 0;
};

}  // namespace example
