// Host names resolved within the time of the open that needs them.
// getaddrinfo has no time-out of its own (a resolver that never answers
// holds it for the resolver's own tries, 10 s and more), so a name is
// resolved on a worker thread and the caller waits for it only as long as
// its open may still take. A worker that outlives the wait owns everything
// it uses and ends when the system resolver gives up; it is joined then.
// Neither an unload nor the process's exit waits for it: its library stays
// loaded from the moment its caller stopped waiting. A query already being resolved
// starts no second worker: later callers wait on the running one.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tarn::platform {

struct ResolvedAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

struct ResolveQuery {
  std::string host;
  std::string service;  // a port number
  int family = AF_UNSPEC;
  int socktype = SOCK_STREAM;
};

// Answers 0 and the addresses, or an EAI_ code.
using ResolveFunction = std::function<int(const ResolveQuery& query, std::vector<ResolvedAddress>& out)>;

// Puts `resolve` in force for host names (null: getaddrinfo); returns the
// previous one. Numeric addresses never reach it. For tests.
ResolveFunction setResolveFunction(ResolveFunction resolve);

enum class ResolveOutcome { resolved, failed, timedOut };

// Waits on `cv` with `lock` held until `answered()` holds or the caller's
// time is up; answers answered(). Callers pass their own clock's wait.
using ResolveWait = std::function<bool(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                       const std::function<bool()>& answered)>;

ResolveOutcome resolve(const ResolveQuery& query, const ResolveWait& wait, std::vector<ResolvedAddress>& out);
// The same against the steady clock.
ResolveOutcome resolveBefore(const ResolveQuery& query, std::chrono::steady_clock::time_point deadline,
                             std::vector<ResolvedAddress>& out);

}  // namespace tarn::platform
