#include "tarn/platform/resolve.h"

#include <netdb.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace tarn::platform {

namespace {

int systemResolve(const ResolveQuery& query, int flags, std::vector<ResolvedAddress>& out) {
  addrinfo hints{};
  hints.ai_family = query.family;
  hints.ai_socktype = query.socktype;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(query.host.c_str(), query.service.c_str(), &hints, &list);
  if (rc != 0) return rc;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress a;
    a.family = ai->ai_family;
    a.socktype = ai->ai_socktype;
    a.protocol = ai->ai_protocol;
    std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out.empty() ? EAI_NONAME : 0;
}

std::mutex& functionMutex() {
  static std::mutex m;
  return m;
}
ResolveFunction& functionInForce() {
  static ResolveFunction f;
  return f;
}

// What a worker and its waiter share; the worker holds it until it ends.
struct Pending {
  ResolveQuery query;
  ResolveFunction function;
  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false;
  int error = EAI_AGAIN;
  std::vector<ResolvedAddress> addresses;
  std::atomic<bool> finished{false};
};

// Workers whose waiter stopped waiting. Finished ones are joined at the next
// resolution; the rest when the library goes (each ends when its resolver
// gives up, which resolv.conf bounds).
class Stragglers {
 public:
  static Stragglers& instance() {
    static Stragglers s;
    return s;
  }
  ~Stragglers() {
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(entries_);
    }
    for (auto& e : all) e.thread.join();
  }
  void add(std::thread thread, std::shared_ptr<Pending> pending) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(thread), std::move(pending)});
  }
  void reap() {
    std::vector<Entry> done;
    {
      std::lock_guard lock(mutex_);
      auto split = std::stable_partition(entries_.begin(), entries_.end(),
                                         [](const Entry& e) { return !e.pending->finished.load(); });
      std::move(split, entries_.end(), std::back_inserter(done));
      entries_.erase(split, entries_.end());
    }
    for (auto& e : done) e.thread.join();
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<Pending> pending;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace

ResolveFunction setResolveFunction(ResolveFunction resolve) {
  std::lock_guard lock(functionMutex());
  return std::exchange(functionInForce(), std::move(resolve));
}

ResolveOutcome resolve(const ResolveQuery& query, const ResolveWait& wait, std::vector<ResolvedAddress>& out) {
  out.clear();
  // The C library would take the text before a NUL for the whole name.
  if (query.host.empty() || query.host.find('\0') != std::string::npos || query.service.find('\0') != std::string::npos)
    return ResolveOutcome::failed;
  // A numeric address needs no resolver and never waits.
  if (systemResolve(query, AI_NUMERICHOST, out) == 0) return ResolveOutcome::resolved;
  out.clear();

  // Construct the registry before any worker exists, so that it is destroyed after them.
  Stragglers& stragglers = Stragglers::instance();
  stragglers.reap();
  auto pending = std::make_shared<Pending>();
  pending->query = query;
  {
    std::lock_guard lock(functionMutex());
    pending->function = functionInForce();
  }
  std::thread worker;
  try {
    worker = std::thread([pending] {
      ::pthread_setname_np(::pthread_self(), "tarn-resolve");
      std::vector<ResolvedAddress> found;
      int error = EAI_FAIL;
      try {
        error = pending->function ? pending->function(pending->query, found) : systemResolve(pending->query, 0, found);
      } catch (...) {
        found.clear();
      }
      {
        std::lock_guard lock(pending->mutex);
        pending->error = error;
        pending->addresses = std::move(found);
        pending->answered = true;
      }
      pending->cv.notify_all();
      pending->finished = true;
    });
  } catch (const std::system_error&) {
    return ResolveOutcome::failed;  // at the thread limit: as if the name were unknown
  }
  bool answered = false;
  {
    std::unique_lock lock(pending->mutex);
    answered = pending->answered || wait(pending->cv, lock, [&] { return pending->answered; });
    if (answered) out = pending->addresses;
  }
  if (!answered) {
    stragglers.add(std::move(worker), pending);
    return ResolveOutcome::timedOut;
  }
  worker.join();
  return pending->error == 0 && !out.empty() ? ResolveOutcome::resolved : ResolveOutcome::failed;
}

ResolveOutcome resolveBefore(const ResolveQuery& query, std::chrono::steady_clock::time_point deadline,
                             std::vector<ResolvedAddress>& out) {
  return resolve(
      query,
      [deadline](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 const std::function<bool()>& answered) { return cv.wait_until(lock, deadline, answered); },
      out);
}

}  // namespace tarn::platform
