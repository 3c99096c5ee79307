// One process serving many receipt printers, as a POS server does: 32
// threads, each printing 40-line receipts (one printText a line) to its own
// emulated printer on loopback. The emulators run in a child process on
// cores of their own, so this process's CPU time is the senders' alone.
// Sides, in turn, every round on one core and then on three (all of this
// process's threads are moved):
//   - raw socket: the same bytes written straight to a socket per call;
//   - 3 x raw: the raw socket plus a spin that triples its CPU per receipt,
//     calibrated at start: a sender that shares no state (the anchor);
//   - kit: TarnControllerPrinter::printText with the default recognition
//     sequence, and with one the application set.
// Printed per side: receipts per second and CPU per receipt (medians of the
// rounds), the CPU against the raw socket's (aim: kit at most 3), and the
// gain from one core to three against the anchor's gain (aims: at least 0.85
// with the default sequence, 0.70 with the application's).
//
//   --rounds=N (default 9)  --receipts=N per thread and side (default 24)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KvlCommandPOS.h"
#include "LoopbackClient.h"
#include "QuietLoopback.h"
#include "ReceiptLines.h"
#include "SideBySide.h"
#include "TarnControllerPrinter.h"
#include "tarn/emulator/Emulator.h"

namespace {

constexpr int kThreads = 32;
const char* const kModel = "KAVELOR_RP82";
// An application's own recognition sequence: fixed, needs no serialising.
class FixedCode : public tarn::KvlSecurityCodeSource {
 public:
  tarn::KvlBytes shortForm() override { return {0x08, 0x53, 0x43, 0x11, 0xB4}; }
  tarn::KvlBytes longForm() override { return {0x08, 0x53, 0x53, 0x04, 1, 2, 3, 4, 0xA1}; }
};

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds of a process so far (user and system), from /proc.
double processCpu(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  char line[1024];
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = 0;
  const char* p = std::strrchr(line, ')');
  unsigned long utime = 0, stime = 0;
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Every thread of this process onto the given cores (threads the kit
// starts later inherit it from their creator).
void pinProcess(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  DIR* dir = opendir("/proc/self/task");
  if (!dir) throw std::runtime_error("no /proc/self/task");
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    sched_setaffinity(static_cast<pid_t>(std::atoi(e->d_name)), sizeof set, &set);
  }
  closedir(dir);
}

// Spins for the given number of steps; the result keeps it from being removed.
std::atomic<uint64_t> spinSink{0};
void spin(uint64_t steps) {
  uint64_t x = steps | 1;
  for (uint64_t i = 0; i < steps; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  spinSink.fetch_add(x & 1, std::memory_order_relaxed);
}

// kThreads named workers that run one job each per side and wait in between.
class Workers {
 public:
  Workers() {
    for (int i = 0; i < kThreads; ++i) {
      threads_.emplace_back([this, i] {
        pthread_setname_np(pthread_self(), ("bench-sender-" + std::to_string(i)).c_str());
        run(i);
      });
    }
  }
  ~Workers() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Runs job(i) on every worker; returns wall seconds.
  double runAll(const std::function<void(int)>& job) {
    const auto t0 = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mu_);
      job_ = &job;
      pending_ = kThreads;
      ++generation_;
    }
    cv_.notify_all();
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return pending_ == 0; });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

 private:
  void run(int i) {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(int)>* job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        job = job_;
      }
      (*job)(i);
      std::lock_guard lock(mu_);
      if (--pending_ == 0) done_.notify_all();
    }
  }
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_, done_;
  const std::function<void(int)>* job_ = nullptr;
  int pending_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
};

// The emulated printers in a child process; their ports come back through a
// pipe, and the child ends when the pipe to it closes.
struct Printers {
  pid_t child = -1;
  int toChild = -1;
  std::vector<uint16_t> ports;
};

Printers startPrinters(const std::vector<int>& cores) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    if (!cores.empty()) pinProcess(cores);
    std::vector<std::unique_ptr<tarn::emu::Emulator>> emulators;
    std::vector<uint16_t> ports;
    for (int i = 0; i < kThreads; ++i) {
      tarn::emu::Options o;
      o.receiptPrinter = true;
      o.receiptModel = kModel;
      o.hubMode = false;
      o.record = false;
      emulators.push_back(std::make_unique<tarn::emu::Emulator>(o));
      emulators.back()->start();
      ports.push_back(emulators.back()->port());
    }
    if (write(up[1], ports.data(), ports.size() * sizeof(uint16_t)) < 0) _exit(1);
    char c;
    while (read(down[0], &c, 1) > 0) {
    }
    for (auto& e : emulators) e->stop();
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  Printers p;
  p.child = pid;
  p.toChild = down[1];
  p.ports.resize(kThreads);
  size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(p.ports.data());
  while (got < p.ports.size() * sizeof(uint16_t)) {
    const ssize_t n = read(up[0], bytes + got, p.ports.size() * sizeof(uint16_t) - got);
    if (n <= 0) throw std::runtime_error("the emulators did not start");
    got += static_cast<size_t>(n);
  }
  close(up[0]);
  return p;
}

struct Figure {
  std::vector<double> rate, cpu, printerCpu;  // receipts per second, CPU us per receipt (here, in the printers)
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9, receipts = 24;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (a.rfind("--receipts=", 0) == 0) {
      receipts = std::max(1, std::atoi(argv[i] + 11));
    } else {
      std::fprintf(stderr, "usage: %s [--rounds=N] [--receipts=N]\n", argv[0]);
      return 2;
    }
  }
  // Three cores of this process's set for the senders, the rest for the printers.
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> mine, theirs;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &allowed)) continue;
    (mine.size() < 3 ? mine : theirs).push_back(c);
  }
  if (mine.size() < 3) {
    std::fprintf(stderr, "needs three cores\n");
    return 1;
  }
  Printers printers = startPrinters(theirs);
  tarn::test::QuietLoopback quiet;

  const std::vector<std::u16string> lines = tarn::bench::receiptLines();
  // What the kit sends per call, for the raw sides (the application's sequence).
  tarn::KvlCommandPOS::setSecurityCodeSource(std::make_shared<FixedCode>());
  std::vector<std::vector<uint8_t>> calls;
  size_t receiptBytes = 0;
  for (const auto& line : lines) {
    tarn::KvlCommandPOS pos(kModel);
    pos.addSetCodePage(0);
    pos.addPrintText(line, 0);
    calls.push_back(pos.getBuffer());
    receiptBytes += calls.back().size();
  }
  tarn::KvlCommandPOS::setSecurityCodeSource(nullptr);

  std::vector<std::unique_ptr<tarn::TarnControllerPrinter>> kit;
  std::vector<int> sockets;
  for (int i = 0; i < kThreads; ++i) {
    const std::string address = "127.0.0.1:" + std::to_string(printers.ports[i]);
    kit.push_back(std::make_unique<tarn::TarnControllerPrinter>());
    kit.back()->selectInterface(tarn::TARN_INTERFACE_WIRED_LAN, address);
    kit.back()->selectCommandMode(1);
    if (kit.back()->openService() != tarn::TARN_SUCCESS) {
      std::fprintf(stderr, "emulated printer %d did not open\n", i);
      return 1;
    }
    sockets.push_back(tarn::bench::connectLoopback(printers.ports[i]));
  }

  Workers workers;
  uint64_t spinSteps = 0;  // per call, set by the calibration
  const auto raw = [&](int i) {
    for (int r = 0; r < receipts; ++r) {
      for (const auto& bytes : calls) tarn::bench::sendAll(sockets[i], bytes.data(), bytes.size());
    }
  };
  const auto burner = [&](int i) {
    for (int r = 0; r < receipts; ++r) {
      for (const auto& bytes : calls) {
        tarn::bench::sendAll(sockets[i], bytes.data(), bytes.size());
        spin(spinSteps);
      }
    }
  };
  std::atomic<int> failures{0};
  const auto printing = [&](int i) {
    for (int r = 0; r < receipts; ++r) {
      for (const auto& line : lines) {
        if (kit[i]->printText(line) != tarn::TARN_SUCCESS) failures.fetch_add(1);
      }
    }
  };
  struct SideDef {
    const char* name;
    std::function<void(int)> job;
    bool applicationSource;
  };
  std::vector<SideDef> sides{{"raw socket", raw, false},
                             {"3 x raw (no shared state)", burner, false},
                             {"kit, default sequence", printing, false},
                             {"kit, application's sequence", printing, true}};
  const double perRun = double(kThreads) * receipts;
  double printerCpu = 0;
  auto measure = [&](const SideDef& side, double& rate, double& cpu) {
    tarn::KvlCommandPOS::setSecurityCodeSource(side.applicationSource ? std::make_shared<FixedCode>() : nullptr);
    const double p0 = processCpu(printers.child);
    const double c0 = cpuSeconds();
    const double wall = workers.runAll(side.job);
    cpu = (cpuSeconds() - c0) / perRun * 1e6;
    rate = perRun / wall;
    printerCpu = (processCpu(printers.child) - p0) / perRun * 1e6;
  };

  // Calibration on one core: the raw CPU per receipt, then the spin that adds twice that.
  pinProcess({mine[0]});
  {
    std::vector<double> rawCpu;
    for (int k = 0; k < 5; ++k) {
      double rate, cpu;
      measure(sides[0], rate, cpu);
      rawCpu.push_back(cpu);
    }
    const double target = 2 * tarn::bench::median(rawCpu) / double(calls.size());  // us per call
    const double c0 = cpuSeconds();
    spin(20'000'000);
    const double perStep = (cpuSeconds() - c0) * 1e6 / 20'000'000;
    spinSteps = static_cast<uint64_t>(target / perStep);
  }
  for (const auto& side : sides) {  // warm-up
    double rate, cpu;
    measure(side, rate, cpu);
  }

  std::vector<Figure> figures[2];
  figures[0].resize(sides.size());
  figures[1].resize(sides.size());
  for (int round = 0; round < rounds; ++round) {
    for (int n = 0; n < 2; ++n) {
      pinProcess(n == 0 ? std::vector<int>{mine[0]} : std::vector<int>{mine[0], mine[1], mine[2]});
      for (size_t s = 0; s < sides.size(); ++s) {
        double rate, cpu;
        measure(sides[s], rate, cpu);
        figures[n][s].rate.push_back(rate);
        figures[n][s].cpu.push_back(cpu);
        figures[n][s].printerCpu.push_back(printerCpu);
      }
    }
  }
  tarn::KvlCommandPOS::setSecurityCodeSource(nullptr);

  std::printf(
      "%d threads, one emulated printer each, %zu-call receipts of %zu bytes, %d receipts a thread, %d rounds\n",
      kThreads, calls.size(), receiptBytes, receipts, rounds);
  using tarn::bench::median;
  const double rawCpu1 = median(figures[0][0].cpu);
  const double anchorGain = median(figures[1][1].rate) / median(figures[0][1].rate);
  for (size_t s = 0; s < sides.size(); ++s) {
    std::printf("  %-28s", sides[s].name);
    for (int n = 0; n < 2; ++n) {
      const auto& f = figures[n][s];
      std::printf("  %d core%s: %7.0f receipts/s (%7.0f..%7.0f) %6.1f us CPU (x%4.2f raw)", n == 0 ? 1 : 3,
                  n == 0 ? " " : "s", median(f.rate), *std::min_element(f.rate.begin(), f.rate.end()),
                  *std::max_element(f.rate.begin(), f.rate.end()), median(f.cpu), median(f.cpu) / rawCpu1);
    }
    const double gain = median(figures[1][s].rate) / median(figures[0][s].rate);
    std::printf("  printers %5.1f us", median(figures[1][s].printerCpu));
    std::printf("  gain 1->3 x%4.2f (%4.2f of the anchor's)\n", gain, gain / anchorGain);
  }
  std::printf("(aims: kit CPU <= 3 x raw; gain >= 0.85 of the anchor's, 0.70 with the application's sequence)\n");
  if (failures) std::printf("printText failed %d times\n", failures.load());

  for (auto& p : kit) p->closeService(0);
  for (int fd : sockets) ::close(fd);
  close(printers.toChild);
  waitpid(printers.child, nullptr, 0);
  return failures ? 1 : 0;
}
