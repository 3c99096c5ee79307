// The Pillow side of the picture benchmarks: a conversion (convert('1'),
// Floyd-Steinberg, by default) plus tobytes of the same picture, in Debian's
// /usr/bin/python3 with python3-pil. One Python process is kept for the run
// and asked for one conversion at a time, so that our side and Pillow's take
// turns round by round and the machine's load swings reach both alike; each
// figure is the median of its rounds.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "SideBySide.h"

extern char** environ;

namespace tarn::bench {

// A Python process holding Image.frombytes(mode, (w, h), pixels): each
// once() runs <conversion>.tobytes() there and returns its seconds (the
// process's CPU time with `cpuTime`, else the wall clock), negative when
// Pillow cannot be run.
class PillowProcess {
 public:
  PillowProcess(const std::vector<uint8_t>& pixels, const char* mode, int w, int h, bool cpuTime,
                const char* conversion) {
    char path[] = "/tmp/tarn-pillow-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    const bool written = write(fd, pixels.data(), pixels.size()) == static_cast<ssize_t>(pixels.size());
    close(fd);
    path_ = path;
    if (!written) return;
    // A Python that stops early (no Pillow) must not end this process.
    signal(SIGPIPE, SIG_IGN);
    const std::string clock = cpuTime ? "time.process_time()" : "time.perf_counter()";
    const std::string convert = std::string("im.") + conversion + ".tobytes()";
    script_ =
        "import sys,time\nfrom PIL import Image\n"
        "im=Image.frombytes('" +
        std::string(mode) + "',(" + std::to_string(w) + "," + std::to_string(h) + "),open(sys.argv[1],'rb').read())\n" +
        convert + "\nfor line in sys.stdin:\n t=" + clock + "\n " + convert + "\n print(repr(" + clock +
        "-t),flush=True)\n";
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) return;
    if (pipe(fromChild) != 0) {
      close(toChild[0]), close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int end : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
      posix_spawn_file_actions_addclose(&actions, end);
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>("-c"), script_.data(), path_.data(),
                    nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = fdopen(toChild[1], "w");
    out_ = fdopen(fromChild[0], "r");
  }
  PillowProcess(const PillowProcess&) = delete;
  PillowProcess& operator=(const PillowProcess&) = delete;
  ~PillowProcess() {
    if (in_) std::fclose(in_);  // end of input ends the loop
    if (out_) std::fclose(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (!path_.empty()) unlink(path_.c_str());
  }

  double once() {
    if (pid_ <= 0 || !in_ || !out_) return -1;
    double seconds = -1;
    if (std::fputc('\n', in_) == EOF || std::fflush(in_) != 0) return -1;
    if (std::fscanf(out_, "%lf", &seconds) != 1) return -1;
    return seconds;
  }

 private:
  std::string path_, script_;
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

// Runs `rounds` rounds of our side (`ours` runs once and returns its
// seconds) and Pillow's in turn; reports Pillow's median as the benchmark's
// manual time and the ratio of the medians as speedup_vs_pillow.
inline void reportPillow(benchmark::State& state, const std::vector<uint8_t>& pixels, const char* mode, int w, int h,
                         const std::function<double()>& ours, bool cpuTime = false,
                         const char* conversion = "convert('1')", int rounds = 51) {
  PillowProcess pillow(pixels, mode, w, h, cpuTime, conversion);
  std::vector<double> theirs, mine;
  ours();  // warm-up
  for (int r = 0; r < rounds; ++r) {
    const double s = pillow.once();
    if (s <= 0) break;
    theirs.push_back(s);
    mine.push_back(ours());
  }
  if (theirs.size() != static_cast<size_t>(rounds)) {
    state.SkipWithError("Pillow (python3-pil for /usr/bin/python3) is not available");
    for (auto _ : state) {
    }
    return;
  }
  const double s = median(theirs);
  for (auto _ : state) state.SetIterationTime(s);
  state.counters["ours_ms"] = median(mine) * 1e3;
  state.counters["speedup_vs_pillow"] = s / median(mine);
  state.SetItemsProcessed(state.iterations() * w * h);
}

}  // namespace tarn::bench
