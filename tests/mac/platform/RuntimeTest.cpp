// The runtime layer: notifications, serial queues, semaphores on the clock
// seam, and the log folder place.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BluetoothHost.h"
#include "Clock.h"
#include "Files.h"
#include "NotificationCenter.h"
#include "Semaphore.h"
#include "SerialQueue.h"
#include "TaskScope.h"
#include "UdpSocket.h"
#include "WeakRef.h"
#include "tarn/platform/settingsfile.h"

using namespace tarn::platform;
using namespace std::chrono_literals;

TEST(NotificationCenterTest, CallsMatchingObserversInRegistrationOrderOnThePostingThread) {
  NotificationCenter center;
  std::vector<std::string> calls;
  const auto poster = std::this_thread::get_id();
  center.addObserver("a", [&](const Notification& n) {
    EXPECT_EQ(std::this_thread::get_id(), poster);
    calls.push_back("first:" + n.name + ":" + std::to_string(*n.objectAs<int64_t>()));
  });
  center.addObserver("", [&](const Notification& n) { calls.push_back("any:" + n.name); });
  center.addObserver("b", [&](const Notification&) { calls.push_back("b"); });
  center.addObserver("a", [&](const Notification& n) { calls.push_back("last:" + *n.value<std::string>("k")); });

  center.post("a", int64_t{7}, UserInfo{{"k", std::string("v")}});
  EXPECT_EQ(calls, (std::vector<std::string>{"first:a:7", "any:a", "last:v"}));
}

TEST(NotificationCenterTest, RemovalInsideACallTakesEffectAtOnce) {
  NotificationCenter center;
  std::vector<int> calls;
  ObserverId second = 0;
  const ObserverId first = center.addObserver("n", [&](const Notification&) {
    calls.push_back(1);
    center.removeObserver(second);  // another observer, not yet called in this post
  });
  second = center.addObserver("n", [&](const Notification&) { calls.push_back(2); });
  ObserverId self = 0;
  self = center.addObserver("n", [&](const Notification&) {
    calls.push_back(3);
    center.removeObserver(self);  // its own registration
  });
  center.post("n", {}, {});
  center.post("n", {}, {});
  EXPECT_EQ(calls, (std::vector<int>{1, 3, 1}));
  center.removeObserver(first);
  center.removeObserver(first);  // a second removal is harmless
}

// An observer's exception stays with it: the rest still hear the
// notification, and the poster (often a port's own thread) goes on.
TEST(NotificationCenterTest, AnObserverThatThrowsStopsNeitherThePostNorTheOthers) {
  NotificationCenter center;
  std::vector<std::string> calls;
  center.addObserver("n", [&](const Notification&) {
    calls.push_back("first");
    throw std::runtime_error("observer");
  });
  center.addObserver("n", [&](const Notification&) {
    calls.push_back("second");
    throw 42;
  });
  const ObserverId last = center.addObserver("n", [&](const Notification&) { calls.push_back("last"); });
  EXPECT_NO_THROW(center.post("n", {}, {}));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "last"}));
  // The throwing calls are over: removal does not wait for them.
  center.removeObserver(last);
  std::thread poster([&] { center.post("n", {}, {}); });
  poster.join();
  EXPECT_EQ(calls.size(), 5u);
}

TEST(NotificationCenterTest, RemovalWaitsForACallRunningOnAnotherThread) {
  NotificationCenter center;
  std::atomic<bool> inside{false}, release{false}, finished{false};
  const ObserverId id = center.addObserver("n", [&](const Notification&) {
    inside = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  std::thread poster([&] { center.post("n", {}, {}); });
  while (!inside) std::this_thread::yield();
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release = true;
  });
  center.removeObserver(id);
  EXPECT_TRUE(finished);  // the observer's owner may now go
  poster.join();
  releaser.join();
}

TEST(SerialQueueTest, RunsTasksInOrderOnOneNamedThread) {
  SerialQueue queue("tarn-test-queue");
  std::vector<int> order;
  std::thread::id worker;
  for (int i = 0; i < 100; ++i)
    queue.async([&, i] {
      if (i == 0) worker = std::this_thread::get_id();
      EXPECT_EQ(std::this_thread::get_id(), worker);
      order.push_back(i);
    });
  char name[16] = {};
  queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  EXPECT_STREQ(name, "tarn-test-queue");
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueueTest, SyncFromItsOwnThreadRunsInlineAndRethrows) {
  SerialQueue queue("tarn-inline");
  int value = 0;
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    queue.sync([&] { value = 1; });  // would deadlock if queued
    value += 1;
  });
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("x"); }), std::runtime_error);
  queue.async([] { throw std::runtime_error("dropped"); });
  queue.sync([&] { value = 3; });  // the thread survived
  EXPECT_EQ(value, 3);
}

TEST(SerialQueueTest, DestructionRunsQueuedTasksAndMayHappenOnTheQueueItself) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("tarn-drain");
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran, 10);

  auto owned = std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>("tarn-self"));
  Semaphore done;
  (*owned)->async([owned, &done] {
    owned->reset();  // the queue's last owner lets go from its own task
    done.signal();
  });
  EXPECT_TRUE(done.waitFor(5));
}

TEST(ConcurrentDispatchTest, RunsTasksOnOtherThreadsEvenWhenOneBlocks) {
  // Shared: the blocked task may still be leaving wait() when the test ends.
  auto blocker = std::make_shared<Semaphore>();
  auto done = std::make_shared<Semaphore>();
  dispatchConcurrent([blocker, done] {
    blocker->wait();
    done->signal();
  });
  dispatchConcurrent([done] { done->signal(); });
  EXPECT_TRUE(done->waitFor(5));
  blocker->signal();
  EXPECT_TRUE(done->waitFor(5));
}

// Tasks queued back to back each get a worker while the ones before them
// block: the last task is the one that lets the others go.
TEST(ConcurrentDispatchTest, TasksQueuedTogetherEachGetAWorker) {
  constexpr int kBlocked = 12;
  for (int round = 0; round < 20; ++round) {
    auto release = std::make_shared<Semaphore>();
    auto released = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<Semaphore>();
    for (int i = 0; i < kBlocked; ++i) {
      dispatchConcurrent([release, released, done] {
        if (release->waitFor(2)) ++*released;
        done->signal();
      });
    }
    dispatchConcurrent([release] {
      for (int i = 0; i < kBlocked; ++i) release->signal();
    });
    for (int i = 0; i < kBlocked; ++i) ASSERT_TRUE(done->waitFor(10));
    ASSERT_EQ(*released, kBlocked) << "round " << round;
  }
}

// The owner's destructor closes the scope from another thread: close waits
// for the task that runs, and a task that had not begun does nothing.
TEST(TaskScopeTest, CloseWaitsForARunningTaskAndStopsThoseNotBegun) {
  TaskScope scope;
  Semaphore started;
  std::atomic<bool> finished{false}, lateRan{false};
  auto late = scope.wrap([&] { lateRan = true; });
  dispatchConcurrent(scope.wrap([&](const TaskScope::Run& run) {
    started.signal();
    while (!run.closed()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // still the owner's: close is waiting
    finished = true;
  }));
  ASSERT_TRUE(started.waitFor(5));
  scope.close();
  EXPECT_TRUE(finished);
  late();
  EXPECT_FALSE(lateRan);
}

// The owner destroyed from inside one of its tasks (a completion event):
// close does not wait for that task, which then sees closed(); an exclusive
// task waiting for its turn leaves without running.
TEST(TaskScopeTest, ClosedFromInsideItsOwnTask) {
  auto scope = std::make_unique<TaskScope>();
  std::atomic<bool> secondRan{false}, sawClosed{false};
  auto second = scope->wrap([&](const TaskScope::Run&) { secondRan = true; }, true);
  std::thread waiting;
  auto first = scope->wrap(
      [&](const TaskScope::Run& run) {
        waiting = std::thread(second);
        std::this_thread::sleep_for(20ms);  // the second task waits for its turn
        scope.reset();
        sawClosed = run.closed();
      },
      true);
  std::thread running(first);
  running.join();
  waiting.join();
  EXPECT_TRUE(sawClosed);
  EXPECT_FALSE(secondRan);
}

// The receive thread belongs to the socket: a callback's exception ends that
// datagram's call, and the next datagram is handed over as usual.
TEST(UdpSocketTest, ACallbackThatThrowsLeavesTheReceiveThreadRunning) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<uint8_t> heard;
  auto socket = UdpSocket::create(false, [&](std::vector<uint8_t> data, std::string, uint16_t) {
    {
      std::lock_guard lock(mutex);
      heard.insert(heard.end(), data.begin(), data.end());
    }
    arrived.notify_all();
    throw std::runtime_error("callback");
  });
  ASSERT_TRUE(socket);
  ASSERT_TRUE(socket->bindToPort(0, ""));
  ASSERT_TRUE(socket->beginReceiving());
  for (const uint8_t byte : {uint8_t{1}, uint8_t{2}}) {
    ASSERT_TRUE(socket->send({byte}, "127.0.0.1", socket->localPort(), 1.0));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, 5s, [&] { return heard.size() == byte; }));
  }
  socket->close();
  EXPECT_EQ(heard, (std::vector<uint8_t>{1, 2}));
}

// As the UDP socket's: a channel delegate's exception ends that event only.
TEST(RfcommChannelTest, ADelegateThatThrowsLeavesTheReaderRunning) {
  class Throwing : public RfcommChannelDelegate {
   public:
    void rfcommChannelData(RfcommChannel&, const uint8_t* data, size_t length) override {
      record(std::vector<uint8_t>(data, data + length));
      throw std::runtime_error("data");
    }
    void rfcommChannelOpenComplete(const std::shared_ptr<RfcommChannel>&, int) override {}
    void rfcommChannelClosed(RfcommChannel&) override {
      record({0xFF});
      throw 1;
    }
    void record(const std::vector<uint8_t>& bytes) {
      {
        std::lock_guard lock(mutex);
        heard.insert(heard.end(), bytes.begin(), bytes.end());
      }
      arrived.notify_all();
    }
    bool waitFor(size_t count) {
      std::unique_lock lock(mutex);
      return arrived.wait_for(lock, 5s, [&] { return heard.size() == count; });
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<uint8_t> heard;
  };
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto delegate = std::make_shared<Throwing>();
  auto channel = std::make_shared<SocketRfcommChannel>(fds[0], 64);
  channel->setDelegate(delegate);
  channel->start();
  for (const uint8_t byte : {uint8_t{1}, uint8_t{2}}) {
    ASSERT_EQ(::send(fds[1], &byte, 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(delegate->waitFor(byte));
  }
  ::close(fds[1]);  // the peer's end: the channel reports its close
  EXPECT_TRUE(delegate->waitFor(3));
  EXPECT_FALSE(channel->isOpen());
  channel.reset();
  EXPECT_EQ(delegate->heard, (std::vector<uint8_t>{1, 2, 0xFF}));
}

TEST(ClockTest, ManualClockRunsTimeOutsInstantlyAndCountsSleeps) {
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  Semaphore semaphore;
  const auto realStart = std::chrono::steady_clock::now();
  const SteadyTime start = steadyNow();
  EXPECT_FALSE(semaphore.waitFor(30.0));  // a 30-second time-out
  EXPECT_GE(steadyNow() - start, 30s);
  sleepSeconds(0.5);
  sleepSeconds(-1);
  EXPECT_EQ(manual->slept(), 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 5s);

  semaphore.signal();
  EXPECT_TRUE(semaphore.waitFor(30.0));
  // A clock whose waits give a signal a minute of real time: on a busy
  // machine the signalling thread may take far longer than a slice to run.
  ScopedClock patient(std::make_shared<ManualClock>(std::chrono::system_clock::now(), std::chrono::minutes(1)));
  std::thread signaller([&] { semaphore.signal(); });
  EXPECT_TRUE(semaphore.waitUntil(deadlineAfter(1e12)));  // huge time-outs do not overflow
  signaller.join();
}

TEST(ClockTest, ManualWallClockMovesWithSleepsAndBreaksDownInLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::from_time_t(1709820309) + 123ms);
  ScopedClock scoped(manual);
  LocalTime t = toLocalTime(wallNow());
  EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
            std::vector<int>({2024, 3, 7, 14, 5, 9, 123}));
  sleepFor(1h);
  EXPECT_EQ(toLocalTime(wallNow()).hour, 15);
}

TEST(WeakRefTest, AReleasedTargetGivesNull) {
  WeakRef<int> ref;
  EXPECT_EQ(ref.lock(), nullptr);
  auto target = std::make_shared<int>(5);
  ref.set(target);
  EXPECT_EQ(*ref.lock(), 5);
  target.reset();
  EXPECT_EQ(ref.lock(), nullptr);
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("tarn-files-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    if (const char* v = std::getenv("XDG_STATE_HOME")) savedState_ = v;
    if (const char* v = std::getenv("HOME")) savedHome_ = v;
  }
  void TearDown() override {
    restore("XDG_STATE_HOME", savedState_);
    restore("HOME", savedHome_);
    std::filesystem::remove_all(root_);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  std::filesystem::path root_;
  std::optional<std::string> savedState_, savedHome_;
};

TEST_F(FilesTest, StateFolderFollowsXdgStateHomeElseHome) {
  setenv("XDG_STATE_HOME", "/tmp/state", 1);
  EXPECT_EQ(stateFolderPath(), "/tmp/state/tarn");
  setenv("XDG_STATE_HOME", "relative/state", 1);  // ignored, as the base directory rules say
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(stateFolderPath(), "/home/someone/.local/state/tarn");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(stateFolderPath(), "/home/someone/.local/state/tarn");
}

TEST_F(FilesTest, FoldersAre0700AndTreesAreRemoved) {
  const std::string folder = (root_ / "a/b/c").string();
  ASSERT_TRUE(makeFolders(folder));
  for (const auto& p : {root_ / "a", root_ / "a/b", root_ / "a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  const std::string file = folder + "/x.log";
  EXPECT_EQ(fileSize(file), std::nullopt);
  std::ofstream(file) << "abc";
  EXPECT_EQ(fileSize(file), 3u);
  EXPECT_TRUE(removeTree((root_ / "a").string()));
  EXPECT_FALSE(fileExists(file));
  EXPECT_FALSE(makeFolders(""));
}
