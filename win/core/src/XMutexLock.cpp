#include "tarn/core/XMutexLock.h"

#include <chrono>

XMutexLock::XMutexLock(XMutex& mutex, int32_t waitMs)
    : mutex_(mutex), locked_(mutex.try_lock_for(std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs))) {}

XMutexLock::~XMutexLock() {
  if (locked_) mutex_.unlock();
}
