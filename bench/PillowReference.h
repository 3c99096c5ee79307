// The Pillow side of the picture benchmarks: convert('1') (Floyd-Steinberg)
// plus tobytes of the same picture, timed in Debian's /usr/bin/python3 with
// python3-pil, reported beside our own figure in the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarn::bench {

// Mean seconds of Image.frombytes(mode, (w, h), pixels).<conversion>.tobytes()
// over `rounds`, or a negative value when Pillow cannot be run. With `cpuTime`
// the process's CPU time, else the wall clock.
inline double pillowSeconds(const std::vector<uint8_t>& pixels, const char* mode, int w, int h,
                            int rounds, bool cpuTime = false, const char* conversion = "convert('1')") {
  const std::string clock = cpuTime ? "time.process_time()" : "time.perf_counter()";
  char path[] = "/tmp/tarn-pillow-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  const bool written = write(fd, pixels.data(), pixels.size()) == static_cast<ssize_t>(pixels.size());
  close(fd);
  double seconds = -1;
  if (written) {
    const std::string cmd =
        std::string("/usr/bin/python3 -c \"import sys,time\nfrom PIL import Image\n") +
        "im=Image.frombytes('" + mode + "',(" + std::to_string(w) + "," + std::to_string(h) +
        "),open(sys.argv[1],'rb').read())\nim." + conversion + ".tobytes()\nt=" + clock + "\n"
        "for _ in range(" + std::to_string(rounds) + "): im." + conversion + ".tobytes()\n"
        "print((" + clock + "-t)/" + std::to_string(rounds) + ")\" " + path + " 2>/dev/null";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
      if (pclose(p) != 0) seconds = -1;
    }
  }
  unlink(path);
  return seconds;
}

// Reports Pillow's time as the benchmark's manual time and our speed-up over
// it (`oursSeconds`, mean seconds of our benchmark run before this one).
inline void reportPillow(benchmark::State& state, const std::vector<uint8_t>& pixels,
                         const char* mode, int w, int h, double oursSeconds,
                         bool cpuTime = false, const char* conversion = "convert('1')") {
  const double s = pillowSeconds(pixels, mode, w, h, 20, cpuTime, conversion);
  if (s <= 0) {
    state.SkipWithError("Pillow (python3-pil for /usr/bin/python3) is not available");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) state.SetIterationTime(s);
  if (oursSeconds > 0) state.counters["speedup_vs_pillow"] = s / oursSeconds;
  state.SetItemsProcessed(state.iterations() * w * h);
}

}  // namespace tarn::bench
