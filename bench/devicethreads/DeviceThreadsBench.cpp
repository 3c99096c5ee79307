// Threads and heap a process keeps for its network printers: while they are
// open and idle, and after they are closed and destroyed, against the
// process's own baseline. One emulated printer answers on every 127.0.0.n.
//
//   devicethreads_bench [printers=32] [addresses=100]

#include <dirent.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NotificationCenter.h"
#include "TarnControllerPrinter.h"
#include "tarn/emulator/Emulator.h"

namespace {

using namespace tarn;

int threadCount() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

size_t heapInUse() { return ::mallinfo2().uordblks; }

// Lets the threads that have nothing to do end.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }

// Opens a printer and ends one job on it; false when either fails.
bool openAndPrint(TarnControllerPrinter& printer, const std::string& address) {
  if (printer.selectInterface(TARN_INTERFACE_WIRED_LAN, address) != TARN_SUCCESS) return false;
  if (printer.selectCommandMode(1) != TARN_SUCCESS || printer.openService() != TARN_SUCCESS) return false;
  const std::string key = printer.devCommPort()->notificationKey();
  std::atomic<bool> done{false};
  auto& center = platform::NotificationCenter::defaultCenter();
  const platform::ObserverRegistration observer(
      center, center.addObserver(kOutputCompletedEvent, [&](const platform::Notification& n) {
        if (n.userInfo.count(key)) done = true;
      }));
  printer.setTransaction(1);
  printer.printText(u"receipt line\n");
  printer.setTransaction(0);
  for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  const int printers = argc > 1 ? std::atoi(argv[1]) : 32;
  const int addresses = argc > 2 ? std::atoi(argv[2]) : 100;
  emu::Options o;
  o.receiptPrinter = true;
  o.hubMode = false;
  o.record = false;
  o.host = "0.0.0.0";
  emu::Emulator emulator(o);
  emulator.start();
  const std::string address = emulator.address();
  const std::string port = address.substr(address.rfind(':'));
  // Every 127.0.x.y is a new address to the kit.
  const auto at = [&](int n) { return "127.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 2) + port; };

  const int baseThreads = threadCount();
  const size_t baseHeap = heapInUse();

  std::vector<std::unique_ptr<TarnControllerPrinter>> open;
  int failed = 0;
  for (int i = 0; i < printers; ++i) {
    open.push_back(std::make_unique<TarnControllerPrinter>());
    if (!openAndPrint(*open.back(), at(i))) ++failed;
  }
  settle();
  const int openThreads = threadCount() - baseThreads;
  std::printf("%d open idle printers: %d threads, %.2f a printer (aim at most 2)\n", printers, openThreads,
              static_cast<double>(openThreads) / printers);

  for (auto& printer : open) printer->closeService(0);
  open.clear();
  settle();
  const int closedThreads = threadCount() - baseThreads;
  const long closedHeap = static_cast<long>(heapInUse()) - static_cast<long>(baseHeap);

  // New addresses, opened and closed one after another.
  for (int i = 0; i < addresses; ++i) {
    TarnControllerPrinter printer;
    if (!openAndPrint(printer, at(printers + i))) ++failed;
    printer.closeService(0);
  }
  settle();
  const int afterThreads = threadCount() - baseThreads;
  const long afterHeap = static_cast<long>(heapInUse()) - static_cast<long>(baseHeap);
  std::printf("closed and destroyed: %+d threads, %+.1f KiB heap against the baseline\n", closedThreads,
              closedHeap / 1024.0);
  std::printf(
      "then %d new addresses opened and closed: %+d threads, %+.1f KiB heap against the baseline "
      "(%+.2f KiB an address since)\n",
      addresses, afterThreads, afterHeap / 1024.0, (afterHeap - closedHeap) / 1024.0 / addresses);
  if (failed) std::printf("%d opens or jobs failed\n", failed);
  return failed ? 1 : 0;
}
