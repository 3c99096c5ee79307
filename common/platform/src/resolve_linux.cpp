#include "tarn/platform/resolve.h"

#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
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

// Counts the resolve functions put in force: a resolution started under
// one is never shared with a caller under another.
std::uint64_t& functionGeneration() {
  static std::uint64_t g = 0;
  return g;
}

// What a worker and its waiters share; the worker holds it until it ends.
struct Pending {
  ResolveQuery query;
  ResolveFunction function;
  std::uint64_t generation = 0;
  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false;
  int error = EAI_AGAIN;
  std::vector<ResolvedAddress> addresses;
  std::atomic<bool> finished{false};
};

bool sameQuery(const ResolveQuery& a, const ResolveQuery& b) {
  return a.host == b.host && a.service == b.service && a.family == b.family && a.socktype == b.socktype;
}

void work(const std::shared_ptr<Pending>& pending) {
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
}

// Every running worker, with the process that started it. A query already
// being resolved is not asked again: a later caller waits on the same
// worker, so callers retrying while the resolver does not answer leave one
// thread per name, not one per try. The caller that takes the answer joins
// the worker; one nobody waited for to the end is joined at the next
// resolution once finished, or when the library goes if it has finished by
// then; one still running then is left to end with the process.
class Resolutions {
 public:
  static Resolutions& instance() {
    static Resolutions r;
    return r;
  }
  // The library is going (or the process ends): finished workers are
  // joined; one still in the resolver is not waited for. Its library was
  // kept loaded when its caller stopped waiting (keepCodeLoaded), so the
  // code it runs stays; the process's end takes the thread.
  ~Resolutions() {
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      keepForeign();
      all.swap(entries_);
    }
    for (auto& e : all) {
      if (e.pending->finished.load()) {
        e.thread.join();
      } else {
        e.thread.detach();
      }
    }
  }

  // The pending resolution of `query`, started here if none runs; null at
  // the thread limit.
  std::shared_ptr<Pending> join(const ResolveQuery& query, ResolveFunction function, std::uint64_t generation) {
    std::vector<Entry> done;
    std::shared_ptr<Pending> found;
    {
      std::lock_guard lock(mutex_);
      const pid_t self = keepForeign();
      auto split = std::stable_partition(entries_.begin(), entries_.end(),
                                         [](const Entry& e) { return !e.pending->finished.load(); });
      std::move(split, entries_.end(), std::back_inserter(done));
      entries_.erase(split, entries_.end());
      for (const auto& e : entries_)
        if (e.pending->generation == generation && sameQuery(e.pending->query, query)) found = e.pending;
      if (!found) {
        auto pending = std::make_shared<Pending>();
        pending->query = query;
        pending->function = std::move(function);
        pending->generation = generation;
        try {
          entries_.push_back({std::thread([pending] { work(pending); }), pending, self});
          found = std::move(pending);
        } catch (const std::system_error&) {
        }
      }
    }
    for (auto& e : done) e.thread.join();
    return found;
  }

  // Joins the worker of `pending` once it has answered, unless another
  // caller of the same query took it first.
  void finish(const std::shared_ptr<Pending>& pending) {
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.pending == pending && e.owner == ::getpid(); });
      if (it == entries_.end()) return;
      worker = std::move(it->thread);
      entries_.erase(it);
    }
    worker.join();
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<Pending> pending;
    pid_t owner;
  };

  // A forked child holds only the forking thread: the parent's workers do
  // not exist in it, so they are never joined there (a join could hang) nor
  // destroyed as joinable (that ends the process). They are kept, reachable,
  // until the child exits. Called with mutex_ held; answers this process.
  pid_t keepForeign() {
    const pid_t self = ::getpid();
    const auto split =
        std::stable_partition(entries_.begin(), entries_.end(), [self](const Entry& e) { return e.owner == self; });
    if (split != entries_.end()) {
      static auto* foreign = new std::vector<Entry>;
      std::move(split, entries_.end(), std::back_inserter(*foreign));
      entries_.erase(split, entries_.end());
    }
    return self;
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// A worker that outlives its caller's wait may run for the resolver's whole
// time-out: the library that holds its code is kept loaded from then on, so
// that neither an unload nor the process's exit has to wait for it.
void keepCodeLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&work), &info) == 0 || info.dli_fname == nullptr) return;
    if (void* self = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) ::dlclose(self);
  });
}

}  // namespace

ResolveFunction setResolveFunction(ResolveFunction resolve) {
  std::lock_guard lock(functionMutex());
  ++functionGeneration();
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
  Resolutions& resolutions = Resolutions::instance();
  ResolveFunction function;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(functionMutex());
    function = functionInForce();
    generation = functionGeneration();
  }
  const auto pending = resolutions.join(query, std::move(function), generation);
  if (!pending) return ResolveOutcome::failed;  // at the thread limit: as if the name were unknown
  bool answered = false;
  int error = EAI_AGAIN;
  {
    std::unique_lock lock(pending->mutex);
    answered = pending->answered || wait(pending->cv, lock, [&] { return pending->answered; });
    if (answered) {
      out = pending->addresses;
      error = pending->error;
    }
  }
  if (!answered) {
    keepCodeLoaded();
    return ResolveOutcome::timedOut;
  }
  resolutions.finish(pending);
  return error == 0 && !out.empty() ? ResolveOutcome::resolved : ResolveOutcome::failed;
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
