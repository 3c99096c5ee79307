// Makes single allocations fail, as a machine briefly short of memory does,
// without using up the test machine's memory. Link FailingAllocations.cpp into
// the test program: it replaces the global operator new.
#pragma once

#include <cstddef>
#include <string>

namespace tarn::test {

// The next `count` allocations of at least `minSize` bytes made on a thread
// whose name begins with `threadPrefix` throw std::bad_alloc, after `skip`
// such allocations have gone through.
void failAllocations(size_t minSize, const std::string& threadPrefix, int count = 1, int skip = 0);
// Ends what failAllocations set; answers how many allocations it failed.
int stopFailingAllocations();
// How many allocations have been failed since the last failAllocations.
int failedAllocations();

// Fails as failAllocations says while it lives.
class FailingAllocations {
 public:
  FailingAllocations(size_t minSize, const std::string& threadPrefix, int count = 1, int skip = 0) {
    failAllocations(minSize, threadPrefix, count, skip);
  }
  ~FailingAllocations() { stopFailingAllocations(); }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace tarn::test
