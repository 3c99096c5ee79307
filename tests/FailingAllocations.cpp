/*
 * Sends the replaced forms of operator new through allocate, which asks shouldFail before it calls
 * malloc; the deletes call free to match. failAllocations sets the size limit, thread prefix and
 * counters in atomics, and allocating threads read them without a lock. A nonzero g_minSize is the
 * gate, opened last and closed again by the last failure or by stopFailingAllocations.
 */
#include "FailingAllocations.h"

#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

namespace {

std::atomic<size_t> g_minSize{0};  // 0: nothing fails
std::atomic<int> g_skip{0};
std::atomic<int> g_left{0};
std::atomic<int> g_failed{0};
// Each prefix set is kept for good, so that a thread still reading an
// earlier one never reads one being written.
std::atomic<const char*> g_prefix{""};
// A deque, because push_back leaves existing strings where they are, so a c_str() already
// published stays valid.
std::deque<std::string>& prefixes() {
  static auto* kept = new std::deque<std::string>;  // outlives every thread
  return *kept;
}
std::mutex g_setMutex;

bool shouldFail(size_t size) {
  const size_t minSize = g_minSize.load(std::memory_order_acquire);
  if (minSize == 0 || size < minSize) return false;
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name) != 0) return false;
  const char* prefix = g_prefix.load(std::memory_order_acquire);
  if (std::strncmp(name, prefix, std::strlen(prefix)) != 0) return false;
  int skip = g_skip.load();
  // A lost exchange reloads skip and retries, so each pass is used once. With skip 2 and count 1,
  // two matching allocations succeed and the third fails.
  while (skip > 0 && !g_skip.compare_exchange_weak(skip, skip - 1)) {
  }
  if (skip > 0) return false;
  int left = g_left.load();
  while (left > 0 && !g_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left <= 0) return false;
  g_failed.fetch_add(1);
  if (left == 1) g_minSize.store(0);
  return true;
}

void* allocate(size_t size) {
  if (shouldFail(size)) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhausted memory here.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
// The standard library's temporary buffers take the nothrow forms: they must
// come from the same heap as the deletes below.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }

namespace tarn::test {

void failAllocations(size_t minSize, const std::string& threadPrefix, int count, int skip) {
  std::lock_guard lock(g_setMutex);
  // Closed first, so that an earlier setting cannot fail the push_back below.
  g_minSize.store(0);
  g_skip.store(skip);
  // Linux thread names hold at most 15 characters; a longer prefix would never match.
  prefixes().push_back(threadPrefix.substr(0, 15));
  g_prefix.store(prefixes().back().c_str(), std::memory_order_release);
  g_failed.store(0);
  g_left.store(count);
  // The release pairs with the acquire in shouldFail: a thread that sees this size also sees the
  // counters. 0 becomes 1 because 0 means off.
  g_minSize.store(minSize == 0 ? 1 : minSize, std::memory_order_release);
}

int stopFailingAllocations() {
  std::lock_guard lock(g_setMutex);
  g_minSize.store(0);
  g_left.store(0);
  return g_failed.load();
}

int failedAllocations() { return g_failed.load(); }

}  // namespace tarn::test
