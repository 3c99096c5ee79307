#include <tarn/platform/resolve.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "FakeResolver.h"

extern char** environ;

namespace {
bool g_forkedChild = false;
}  // namespace

// A forked child holds only the forking thread: what the parent's other
// threads hold would count as leaked when the child exits.
extern "C" int __lsan_is_turned_off() { return g_forkedChild ? 1 : 0; }

namespace {

using namespace std::chrono_literals;
using tarn::platform::ResolvedAddress;
using tarn::platform::ResolveOutcome;
using tarn::platform::ResolveQuery;
using Clock = std::chrono::steady_clock;

ResolveQuery query(const char* host) { return ResolveQuery{host, "9100", AF_UNSPEC, SOCK_STREAM}; }

// Callers that give up on a name still unanswered leave one resolution
// running, not one each; a caller still waiting when it answers gets the
// address.
// Waits for `child` to leave, at most 20 s (its exit takes milliseconds);
// one that does not is killed and the answer is false.
bool exitsWithin20s(pid_t child, int& status) {
  const auto limit = Clock::now() + 20s;
  pid_t gone = 0;
  while ((gone = ::waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < limit) std::this_thread::sleep_for(10ms);
  if (gone == child) return true;
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return false;
}

TEST(Resolve, CallersOfTheSameNameShareOneResolution) {
  tarn::test::FakeResolver resolver;
  std::vector<ResolvedAddress> out;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(tarn::platform::resolveBefore(query("late-printer"), Clock::now() + 20ms, out), ResolveOutcome::timedOut);

  std::promise<void> waiting;
  auto later = std::async(std::launch::async, [&] {
    std::vector<ResolvedAddress> found;
    bool told = false;
    const auto outcome = tarn::platform::resolve(
        query("late-printer"),
        [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::function<bool()>& answered) {
          if (!std::exchange(told, true)) waiting.set_value();
          return cv.wait_for(lock, 60s, answered);
        },
        found);
    return std::make_pair(outcome, found);
  });
  waiting.get_future().wait();
  resolver.add("late-printer", "127.0.0.1");
  const auto [outcome, found] = later.get();
  ASSERT_EQ(outcome, ResolveOutcome::resolved);
  ASSERT_EQ(found.size(), 1U);
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(found[0].address);
  EXPECT_EQ(ntohl(v4.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(v4.sin_port), 9100);
  EXPECT_EQ(resolver.asked(), 1);
}

// A forked child that exits while the parent still resolves a name leaves
// the parent's worker alone: it does not exist in the child.
TEST(Resolve, AForkedChildExitsWithoutWaitingForTheParentsWorker) {
  tarn::test::FakeResolver resolver;
  std::vector<ResolvedAddress> out;
  ASSERT_EQ(tarn::platform::resolveBefore(query("held-printer"), Clock::now() + 10ms, out), ResolveOutcome::timedOut);

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    g_forkedChild = true;
    std::exit(0);
  }
  int status = 0;
  ASSERT_TRUE(exitsWithin20s(child, status)) << "the child hung at exit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Run in a process of its own by the test below: a lookup whose resolver
// never answers times out, and the process leaves.
TEST(ResolveChild, ExitWithAWorkerStillResolving) {
  if (std::getenv("TARN_RESOLVE_CHILD") == nullptr) GTEST_SKIP() << "run by Resolve.ExitDoesNotWaitForAWorker";
  tarn::platform::setResolveFunction([](const ResolveQuery&, std::vector<ResolvedAddress>&) {
    for (;;) ::pause();  // a name server that never answers
    return EAI_AGAIN;
  });
  std::vector<ResolvedAddress> out;
  ASSERT_EQ(tarn::platform::resolveBefore(query("dead-name"), Clock::now() + 10ms, out), ResolveOutcome::timedOut);
  std::exit(0);
}

TEST(Resolve, ExitDoesNotWaitForAWorker) {
  char self[] = "/proc/self/exe";
  std::string filter = "--gtest_filter=ResolveChild.ExitWithAWorkerStillResolving";
  char* argv[] = {self, filter.data(), nullptr};
  std::vector<std::string> env = {"TARN_RESOLVE_CHILD=1"};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_TRUE(exitsWithin20s(child, status)) << "the process waited at exit for a lookup that never ends";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
