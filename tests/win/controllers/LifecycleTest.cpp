// The controller libraries over a process's life: a forked child that
// leaves through exit(), requests made from inside a callback on the link's
// own reading thread, and a library unloaded with a device still open.
// A process of its own: the unload test needs a library that nothing else
// in the process keeps loaded.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AttachedHub.h"
#include "ControllerLibrary.h"
#include "tarn/emulator/Emulator.h"

// The sanitizers' count of allocated bytes and the leak checker, present
// only in sanitized builds.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));
extern char** environ;

namespace {
bool g_forkedChild = false;
}  // namespace

// A forked child holds only the forking thread: what the parent's other
// threads hold would count as leaked when the child exits.
extern "C" int __lsan_is_turned_off() { return g_forkedChild ? 1 : 0; }

namespace {

using tarn::emu::Emulator;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

bool payloadSeen(const Emulator& hub, uint8_t id, const std::vector<uint8_t>& data) {
  for (const auto& p : hub.payloads(id))
    if (p.data == data) return true;
  return false;
}

// Waits for a forked child; a child still running after the wait is killed.
// Returns its wait status, or -1 when it had to be killed.
int reapChild(pid_t child, std::chrono::seconds wait) {
  const auto end = Clock::now() + wait;
  int status = 0;
  while (Clock::now() < end) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

TEST(Fork, ChildLeavingThroughExitLeavesTheParentsLinkAlone) {
  auto hub = startAttachedHub({40});
  ControllerLibrary scanner("TarnControllerScanner");
  CallbackLog::instance().clear();
  const int32_t key = scanner.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(scanner.openService(key), 0);
  ASSERT_EQ(scanner.setDataEvent(key, &CallbackLog::onData), 0);
  hub->pushData(40, bytes("before"));
  ASSERT_TRUE(CallbackLog::instance().waitForText(u"before", 10000));
  const size_t connections = hub->connections();
  hub->clearRecords();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_forkedChild = true;
    std::exit(0);
  }  // runs every library's teardown, as an application's child does
  const int status = reapChild(child, std::chrono::seconds(30));
  ASSERT_NE(status, -1) << "the child hung in its teardown";
  EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);

  // Nothing of the parent's link was touched: no close commands, no new connection.
  EXPECT_TRUE(hub->hubCommands().empty());
  EXPECT_TRUE(hub->connected());
  hub->pushData(40, bytes("after"));
  EXPECT_TRUE(CallbackLog::instance().waitForText(u"after", 10000));
  EXPECT_TRUE(scanner.isOpen(key));
  const std::vector<uint8_t> out = {0x1B, 0x40};
  EXPECT_EQ(scanner.directIO(key, out.data(), int32_t(out.size())), 0);
  EXPECT_TRUE(hub->waitFor([&] { return payloadSeen(*hub, 40, out); }));
  EXPECT_EQ(hub->connections(), connections);
  EXPECT_EQ(scanner.closeService(key, 0), 0);
}

// What a data callback that makes a request on its own reading thread saw.
struct NestedRequest {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::u16string> texts;
  int depth = 0;
  int deepest = 0;
  bool asked = false;   // the callback is about to make its request
  bool pushed = false;  // the test has sent what arrives during the request
  bool done = false;
  int32_t result = -1;
  Clock::duration took{};

  static NestedRequest* current;

  bool waitFor(const std::function<bool()>& pred, std::chrono::seconds wait) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, wait, pred);
  }
};
NestedRequest* NestedRequest::current = nullptr;

// The scanner's callback opens a scale on the same hub link; scans sent
// while it waits reach the callback afterwards, in order, one at a time.
ControllerLibrary* g_scale = nullptr;
int32_t g_scaleKey = 0;

void scanThenOpenScale(const char16_t* text) {
  auto& state = *NestedRequest::current;
  bool first = false;
  {
    std::lock_guard lock(state.mutex);
    state.texts.emplace_back(text);
    state.deepest = std::max(state.deepest, ++state.depth);
    first = state.texts.size() == 1;
    if (first) state.asked = true;
  }
  state.changed.notify_all();
  if (first) {
    state.waitFor([&] { return state.pushed; }, std::chrono::seconds(10));
    const auto start = Clock::now();
    const int32_t rc = g_scale->openService(g_scaleKey);
    const auto took = Clock::now() - start;
    std::lock_guard lock(state.mutex);
    state.result = rc;
    state.took = took;
    state.done = true;
  }
  {
    std::lock_guard lock(state.mutex);
    --state.depth;
  }
  state.changed.notify_all();
}

TEST(OwnReadThread, ScaleOpenedFromScannerCallbackReadsTheLink) {
  auto hub = startAttachedHub({40, 130});
  ControllerLibrary scanner("TarnControllerScanner");
  ControllerLibrary scale("TarnControllerScale");
  NestedRequest state;
  NestedRequest::current = &state;
  g_scale = &scale;
  g_scaleKey = scale.selectInterface(kWiredNetwork, hub->address16().c_str());
  const int32_t key = scanner.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(scanner.openServiceById(key, 40, 3000), 0);
  ASSERT_EQ(scanner.setDataEvent(key, &scanThenOpenScale), 0);

  hub->pushData(40, bytes("scan-1"));
  ASSERT_TRUE(state.waitFor([&] { return state.asked; }, std::chrono::seconds(10)));
  hub->pushData(40, bytes("scan-2"));
  hub->pushData(40, bytes("scan-3"));
  {
    std::lock_guard lock(state.mutex);
    state.pushed = true;
  }
  state.changed.notify_all();

  const bool finished = state.waitFor([&] { return state.done; }, std::chrono::seconds(60));
  if (!finished) hub->disconnect();  // ends the wait, so that the test can end
  ASSERT_TRUE(finished) << "the open waited for a reply only its own thread could read";
  EXPECT_EQ(state.result, 0);
  EXPECT_LT(state.took, std::chrono::seconds(30));
  ASSERT_TRUE(state.waitFor([&] { return state.texts.size() == 3; }, std::chrono::seconds(10)));
  {
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.texts, (std::vector<std::u16string>{u"scan-1", u"scan-2", u"scan-3"}));
    EXPECT_EQ(state.deepest, 1) << "a scan re-entered the callback";
  }

  // The scale opened from the callback works from any thread afterwards.
  EXPECT_TRUE(scale.isOpen(g_scaleKey));
  CallbackLog::instance().clear();
  ASSERT_EQ(scale.setDataEvent(g_scaleKey, &CallbackLog::onData), 0);
  hub->pushData(130, bytes("1.250kg"));
  EXPECT_TRUE(CallbackLog::instance().waitForText(u"1.250kg", 10000));
  EXPECT_EQ(scale.closeService(g_scaleKey, 0), 0);
  EXPECT_EQ(scanner.closeService(key, 0), 0);
  NestedRequest::current = nullptr;
}

// The printer's callback ends a transaction, which asks GS I 1 and waits
// for the answer on the callback's own reading thread.
ControllerLibrary* g_devices = nullptr;
int32_t g_devicesKey = 0;
std::atomic<int> g_outputCompleted{0};

void onOutputCompleted() { ++g_outputCompleted; }

void receiptThenTransaction(const char16_t* text) {
  auto& state = *NestedRequest::current;
  bool first = false;
  {
    std::lock_guard lock(state.mutex);
    state.texts.emplace_back(text);
    first = state.texts.size() == 1;
  }
  if (first) {
    const std::vector<uint8_t> out = {0x1B, 0x40, 0x0A};
    const auto start = Clock::now();
    int32_t rc = g_devices->setTransaction(g_devicesKey, 1);
    if (rc == 0) rc = g_devices->directIO(g_devicesKey, out.data(), int32_t(out.size()));
    if (rc == 0) rc = g_devices->setTransaction(g_devicesKey, 0);
    const auto took = Clock::now() - start;
    std::lock_guard lock(state.mutex);
    state.result = rc;
    state.took = took;
    state.done = true;
  }
  state.changed.notify_all();
}

TEST(OwnReadThread, TransactionEndedFromCallbackReadsTheAnswer) {
  auto hub = startAttachedHub({10});
  const std::vector<uint8_t> gsi1 = {0x1D, 0x49, 0x01};
  hub->answerRaw(10, gsi1, {0x20});
  ControllerLibrary devices("TarnControllerDevices");
  NestedRequest state;
  NestedRequest::current = &state;
  g_devices = &devices;
  g_devicesKey = devices.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(devices.openService(g_devicesKey), 0);
  ASSERT_EQ(devices.setOutputCompletedEvent(g_devicesKey, &onOutputCompleted), 0);
  ASSERT_EQ(devices.setDataEvent(g_devicesKey, &receiptThenTransaction), 0);

  hub->pushData(10, bytes("paper-low"));
  ASSERT_TRUE(state.waitFor([&] { return state.done; }, std::chrono::seconds(30)));
  EXPECT_EQ(state.result, 0);
  EXPECT_EQ(g_outputCompleted.load(), 1);
  EXPECT_TRUE(payloadSeen(*hub, 10, gsi1));
  // The answer is on the wire within a loopback round trip; the wait it
  // replaces lasts 6 s.
  EXPECT_LT(state.took, std::chrono::seconds(4));
  // Data still reaches the callback afterwards.
  hub->pushData(10, bytes("paper-out"));
  EXPECT_TRUE(state.waitFor(
      [&] { return std::find(state.texts.begin(), state.texts.end(), u"paper-out") != state.texts.end(); },
      std::chrono::seconds(10)));
  EXPECT_EQ(devices.closeService(g_devicesKey, 0), 0);
  NestedRequest::current = nullptr;
}

// Only the port library's own read threads may give up an export whose
// lock is held: an application thread that carries such a thread's name
// waits its turn like any other.
TEST(OwnReadThread, ThreadNamedLikeAReadThreadWaitsForTheLock) {
  auto hub = startAttachedHub({});
  ControllerLibrary scanner("TarnControllerScanner");
  const int32_t key = scanner.selectInterface(kWiredNetwork, hub->address16().c_str());
  // No scanner is attached: the open searches for one until its time-out.
  std::thread opener([&] { EXPECT_EQ(scanner.openServiceById(key, 40, 3000), TARN_RESULT_NO_DEVICE); });
  ASSERT_TRUE(hub->waitFor([&] {
    for (const auto& c : hub->hubCommands())
      if (c.opcode == 0x72) return true;
    return false;
  }));
  int32_t id = -2;
  std::thread impostor([&] {
    pthread_setname_np(pthread_self(), "kvlrd-1");
    id = scanner.getDeviceId(key);
  });
  impostor.join();
  opener.join();
  EXPECT_NE(id, -1) << "the export gave up as if on a read thread";
}

// A library unloaded with its device open, while the port library stays
// loaded through another library that uses the same hub link.
TEST(Unload, EventsAfterUnloadDoNotReachTheUnloadedLibrary) {
  auto hub = startAttachedHub({40, 80});
  ControllerLibrary scanner("TarnControllerScanner");  // keeps the port library loaded
  CallbackLog::instance().clear();
  const int32_t scannerKey = scanner.selectInterface(kWiredNetwork, hub->address16().c_str());
  ASSERT_EQ(scanner.openServiceById(scannerKey, 40, 3000), 0);
  ASSERT_EQ(scanner.setDataEvent(scannerKey, &CallbackLog::onData), 0);

  const std::string path = std::string(TARN_CONTROLLER_DIR) + "/libTarnControllerNFC.so";
  {
    auto nfc = std::make_unique<ControllerLibrary>("TarnControllerNFC");
    // Used from a thread that has ended, as the application did.
    std::thread user([&] {
      const int32_t key = nfc->selectInterface(kWiredNetwork, hub->address16().c_str());
      ASSERT_EQ(nfc->openServiceById(key, 80, 3000), 0);
      ASSERT_EQ(nfc->setDataEvent(key, &CallbackLog::onData), 0);
      EXPECT_EQ(nfc->setStatusUpdateEvent(key, &CallbackLog::onStatus), 0);
    });
    user.join();
    hub->pushData(80, bytes("card-1"));
    ASSERT_TRUE(CallbackLog::instance().waitForText(u"card-1", 10000));
    void* handle = nfc->handle;
    nfc->keys.clear();  // left open on purpose
    nfc.reset();
    hub->clearRecords();
    ASSERT_EQ(dlclose(handle), 0);
  }
  ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was not unloaded";

  // Unloading closed the device: the hub was told, as by closeService.
  EXPECT_TRUE(hub->waitFor([&] {
    for (const auto& c : hub->hubCommands())
      if (c.opcode == 0x72 && c.args == std::vector<uint8_t>{80, 2}) return true;
    return false;
  }));
  // Every kind of event the unloaded library had receivers for.
  hub->pushData(80, bytes("card-2"));
  hub->pushWritingAlarm(80, 1);
  hub->pushSystemAlarm(1, 1);
  hub->detach(80);
  hub->attach(80);
  hub->pushData(40, bytes("scan-after"));
  EXPECT_TRUE(CallbackLog::instance().waitForText(u"scan-after", 10000));
  EXPECT_TRUE(scanner.isOpen(scannerKey));
  EXPECT_EQ(scanner.closeService(scannerKey, 0), 0);
}

// Tests that need a process of their own (nothing else loaded, or one that
// must end) run this binary again with one child test and the hub's address.
constexpr const char* kChildHub = "TARN_LIFECYCLE_CHILD_HUB";

// Starts the child test `name`; its standard input is the returned pipe end.
pid_t startChild(const std::string& name, const std::string& hub, int* input) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  // Without the per-thread caches the allocator's count of bytes in use is
  // exact (the leak check counts them).
  std::vector<std::string> env = {std::string(kChildHub) + "=" + hub, "GLIBC_TUNABLES=glibc.malloc.tcache_count=0"};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=Child." + name;
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, self, &actions, nullptr, argv, envp.data()) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  *input = fds[1];
  return child;
}

// The hub a child test talks to, or empty when the test runs on its own.
std::u16string childHub() {
  const char* hub = std::getenv(kChildHub);
  if (hub == nullptr) return {};
  return std::u16string(hub, hub + std::strlen(hub));
}

size_t allocatedBytes() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

// Loads a library that nothing else in the child holds, opens, closes and
// unloads it: what the library made is released with it.
TEST(Child, UnloadCycles) {
  const std::u16string hub = childHub();
  if (hub.empty()) GTEST_SKIP() << "run by Unload.ReleasesWhatTheLibraryMade";
  const std::string rfid = std::string(TARN_CONTROLLER_DIR) + "/libTarnControllerRFID.so";
  const std::string port = std::string(TARN_CONTROLLER_DIR) + "/libkvlport.so";
  auto cycle = [&] {
    auto library = std::make_unique<ControllerLibrary>("TarnControllerRFID");
    const int32_t key = library->selectInterfaceExport(kWiredNetwork, hub.c_str());
    ASSERT_EQ(library->openServiceById(key, 60, 3000), 0);
    ASSERT_EQ(library->setDataEvent(key, &CallbackLog::onData), 0);
    ASSERT_EQ(library->closeService(key, 0), 0);
    // One never opened as well.
    ASSERT_NE(library->selectInterfaceExport(kWiredNetwork, u"127.0.0.1:1"), 0);
    void* handle = library->handle;
    library.reset();
    ASSERT_EQ(dlclose(handle), 0);
    ASSERT_EQ(dlopen(rfid.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was not unloaded";
    ASSERT_EQ(dlopen(port.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the port library was not unloaded";
  };
  // The C library's loader keeps more for its first few loads of the same
  // libraries; then a load and unload moves a few dozen bytes either way.
  for (int i = 0; i < 10; ++i) {
    void* bare = dlopen(rfid.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(dlclose(bare), 0);
  }
  for (int i = 0; i < 2; ++i) cycle();
  const size_t before = allocatedBytes();
  constexpr int kCycles = 8;
  for (int i = 0; i < kCycles; ++i) cycle();
  const size_t after = allocatedBytes();
  if (__lsan_do_recoverable_leak_check != nullptr) {
    // The address sanitizer's count moves with its own bookkeeping of threads;
    // its leak checker finds what an unloaded library left unreachable.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  } else {
    EXPECT_LE(after, before + 512) << "each cycle lost about " << (after - before) / kCycles << " bytes";
  }
}

// A printer whose end-of-job answer never comes; the child's exit must not
// wait for the thread that waits for it.
TEST(Child, ExitWhileATransactionWaits) {
  const std::u16string hub = childHub();
  if (hub.empty()) GTEST_SKIP() << "run by Exit.DoesNotWaitForAnotherThreadsRequest";
  ControllerLibrary devices("TarnControllerDevices");
  const int32_t key = devices.selectInterface(kWiredNetwork, hub.c_str());
  ASSERT_EQ(devices.openService(key), 0);
  std::thread printer([&] {
    const std::vector<uint8_t> job = {0x1B, 0x40, 0x0A};
    devices.setTransaction(key, 1);
    devices.directIO(key, job.data(), int32_t(job.size()));
    devices.setTransaction(key, 0);
  });
  printer.detach();
  // The parent says when the request is on the wire.
  char go = 0;
  ASSERT_EQ(read(0, &go, 1), 1);
  std::exit(0);
}

// A printer that stopped reading in the middle of a large job: the child's
// exit must end the directIO stuck on another thread and not wait for it.
TEST(Child, ExitWhileADirectIOIsStuck) {
  const std::u16string hub = childHub();
  if (hub.empty()) GTEST_SKIP() << "run by Exit.EndsAWriteStuckOnAStalledLink";
  ControllerLibrary devices("TarnControllerDevices");
  const int32_t key = devices.selectInterface(kWiredNetwork, hub.c_str());
  ASSERT_EQ(devices.openService(key), 0);
  std::thread printer([&] {
    const std::vector<uint8_t> job(1 << 20, 0x55);
    while (devices.directIO(key, job.data(), int32_t(job.size())) == 0) {
    }
  });
  printer.detach();
  // The parent says when the hub has stopped reading.
  char go = 0;
  ASSERT_EQ(read(0, &go, 1), 1);
  std::exit(0);
}

// The number of the system call the thread `tid` of this process waits in,
// or -1 while it runs.
long waitingSyscall(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return in >> number ? number : -1;
}

// A printer that stopped reading in the middle of a large job: unloading the
// library from one thread ends the directIO waiting for room on another, and
// both return.
TEST(Child, UnloadWhileADirectIOIsStuck) {
  const std::u16string hub = childHub();
  if (hub.empty()) GTEST_SKIP() << "run by Unload.EndsADirectIOStuckOnAStalledLink";
  const std::string path = std::string(TARN_CONTROLLER_DIR) + "/libTarnControllerDevices.so";
  auto devices = std::make_unique<ControllerLibrary>("TarnControllerDevices");
  const int32_t key = devices->selectInterfaceExport(kWiredNetwork, hub.c_str());
  ASSERT_EQ(devices->openService(key), 0);
  const std::vector<uint8_t> ready = bytes("ready");
  ASSERT_EQ(devices->directIO(key, ready.data(), int32_t(ready.size())), 0);
  // The parent says when the hub has stopped reading.
  char go = 0;
  ASSERT_EQ(read(0, &go, 1), 1);

  // Far more than the link's buffers hold: the write waits for room.
  const std::vector<uint8_t> job(64u << 20, 0x55);
  const auto directIO = devices->directIO;
  std::atomic<pid_t> printerTid{0};
  std::atomic<int32_t> result{-1};
  std::thread printer([&] {
    printerTid.store(gettid());
    result.store(directIO(key, job.data(), int32_t(job.size())));
  });
  // Sending, so inside the library: only the unload can end its wait now.
  while (printerTid.load() == 0 || waitingSyscall(printerTid.load()) != SYS_sendto) std::this_thread::yield();
  void* handle = devices->handle;
  devices.reset();
  ASSERT_EQ(dlclose(handle), 0);
  printer.join();
  EXPECT_EQ(result.load(), TARN_RESULT_FAILURE);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was not unloaded";
}

TEST(Unload, EndsADirectIOStuckOnAStalledLink) {
  auto hub = startAttachedHub({10});
  int input = -1;
  const pid_t child = startChild("UnloadWhileADirectIOIsStuck", hub->address(), &input);
  ASSERT_GT(child, 0);
  const bool opened = hub->waitFor([&] { return payloadSeen(*hub, 10, bytes("ready")); }, std::chrono::seconds(60));
  hub->setReading(false);
  const char go = 1;
  EXPECT_EQ(write(input, &go, 1), 1);
  close(input);
  // A deadlock never ends; the bound only keeps the run from hanging.
  const int status = reapChild(child, std::chrono::seconds(60));
  hub->setReading(true);
  ASSERT_TRUE(opened) << "the child never opened";
  ASSERT_NE(status, -1) << "the unload and the stuck directIO waited for each other";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child test failed: " << status;
}

TEST(Exit, EndsAWriteStuckOnAStalledLink) {
  auto hub = startAttachedHub({10});
  int input = -1;
  const pid_t child = startChild("ExitWhileADirectIOIsStuck", hub->address(), &input);
  ASSERT_GT(child, 0);
  // The jobs flow; then the hub stops reading and the child's buffers fill.
  const bool flowing = hub->waitFor([&] { return hub->receivedCount() > (4u << 20); }, std::chrono::seconds(60));
  hub->setReading(false);
  const char go = 1;
  EXPECT_EQ(write(input, &go, 1), 1);
  close(input);
  const auto start = Clock::now();
  // The stuck write would be waited for 5 s, and the unload's close behind it.
  const int status = reapChild(child, std::chrono::seconds(3));
  hub->setReading(true);
  ASSERT_TRUE(flowing) << "the child's jobs never reached the hub";
  ASSERT_NE(status, -1) << "exit waited for the write stuck on another thread";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST(Unload, ReleasesWhatTheLibraryMade) {
  auto hub = startAttachedHub({60});
  int input = -1;
  const pid_t child = startChild("UnloadCycles", hub->address(), &input);
  ASSERT_GT(child, 0);
  close(input);
  const int status = reapChild(child, std::chrono::seconds(120));
  ASSERT_NE(status, -1) << "the child hung";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child test failed: " << status;
}

TEST(Exit, DoesNotWaitForAnotherThreadsRequest) {
  auto hub = startAttachedHub({10});
  int input = -1;
  const pid_t child = startChild("ExitWhileATransactionWaits", hub->address(), &input);
  ASSERT_GT(child, 0);
  const std::vector<uint8_t> gsi1 = {0x1D, 0x49, 0x01};
  const bool asked = hub->waitFor([&] { return payloadSeen(*hub, 10, gsi1); }, std::chrono::seconds(60));
  const char go = 1;
  EXPECT_EQ(write(input, &go, 1), 1);
  close(input);
  const auto start = Clock::now();
  // The printer's answer would be waited for 6 s.
  const int status = reapChild(child, std::chrono::seconds(3));
  ASSERT_TRUE(asked) << "the child never asked";
  ASSERT_NE(status, -1) << "exit waited for the other thread's request";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
