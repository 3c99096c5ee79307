// Side-by-side timing of two or more ways of doing the same work in one
// process. The sides run in turn, repetition by repetition (A B A B ...), so
// load from other processes on a shared machine hits every side alike; the
// table gives each side's median and its ratio to the first side.
//
//   --reps=N       repetitions per side (default 15)
//   --only=TEXT    run only the sides whose "case/side" name contains TEXT
//
// Under valgrind --tool=callgrind --collect-atstart=no only the timed
// repetitions are counted, which gives instruction counts that load cannot
// disturb: run one side at a time with --only and --reps=1.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TARN_BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define TARN_BENCH_TOGGLE_COLLECT() ((void)0)
#endif

namespace tarn::bench {

struct Options {
  int reps = 15;
  std::string only;
};

inline Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.rfind("--reps=", 0) == 0) {
      o.reps = std::max(1, std::atoi(argv[i] + 7));
    } else if (a.rfind("--only=", 0) == 0) {
      o.only = std::string(a.substr(7));
    } else {
      std::fprintf(stderr, "usage: %s [--reps=N] [--only=TEXT]\n", argv[0]);
      std::exit(2);
    }
  }
  return o;
}

struct Side {
  std::string name;
  std::function<void()> run;  // one repetition of the work
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the sides interleaved after one untimed warm-up each and prints one
// row per side: median and fastest repetition in ms, and the median's ratio
// to the first side's median (below 1: faster than the first side). Returns
// each run side's name and median in ms.
inline std::vector<std::pair<std::string, double>> compare(const Options& o, const std::string& caseName,
                                                           const std::vector<Side>& sides) {
  std::vector<const Side*> run;
  for (const Side& s : sides) {
    if (o.only.empty() || (caseName + "/" + s.name).find(o.only) != std::string::npos) {
      run.push_back(&s);
    }
  }
  if (run.empty()) return {};
  const bool warmUp = o.only.empty();
  if (warmUp) {
    for (const Side* s : run) s->run();
  }
  std::vector<std::vector<double>> ms(run.size());
  for (int r = 0; r < o.reps; ++r) {
    for (size_t k = 0; k < run.size(); ++k) {
      TARN_BENCH_TOGGLE_COLLECT();
      const auto t0 = std::chrono::steady_clock::now();
      run[k]->run();
      const auto t1 = std::chrono::steady_clock::now();
      TARN_BENCH_TOGGLE_COLLECT();
      ms[k].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  const double reference = median(ms[0]);
  std::printf("%s\n", caseName.c_str());
  std::vector<std::pair<std::string, double>> medians;
  for (size_t k = 0; k < run.size(); ++k) {
    const double m = median(ms[k]);
    std::printf("  %-34s median %9.3f ms  min %9.3f ms  ratio %5.2f\n", run[k]->name.c_str(), m,
                *std::min_element(ms[k].begin(), ms[k].end()), m / reference);
    medians.emplace_back(run[k]->name, m);
  }
  std::fflush(stdout);
  return medians;
}

}  // namespace tarn::bench
