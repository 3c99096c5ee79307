/*
 * Records what the controller callbacks deliver, so tests can wait for it. The static callbacks
 * append to one process-wide log under its mutex, then wake the waiters, which search the stored
 * history. Entries stay until clear(), so an old text satisfies a later wait.
 */
#include "ControllerLibrary.h"

#include <algorithm>
#include <chrono>

CallbackLog& CallbackLog::instance() {
  static CallbackLog log;
  return log;
}

void CallbackLog::onData(const char16_t* text) {
  auto& log = instance();
  {
    std::lock_guard lock(log.mutex_);
    log.texts_.emplace_back(text);
  }
  log.changed_.notify_all();
}

void CallbackLog::onStatus(int32_t status) {
  auto& log = instance();
  {
    std::lock_guard lock(log.mutex_);
    log.statuses_.push_back(status);
  }
  log.changed_.notify_all();
}

std::vector<std::u16string> CallbackLog::texts() {
  std::lock_guard lock(mutex_);
  return texts_;
}

std::vector<int32_t> CallbackLog::statuses() {
  std::lock_guard lock(mutex_);
  return statuses_;
}

bool CallbackLog::waitForText(const std::u16string& text, int timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return std::find(texts_.begin(), texts_.end(), text) != texts_.end(); });
}

bool CallbackLog::waitForLastStatus(int32_t status, int timeoutMs) {
  std::unique_lock lock(mutex_);
  // Only the newest entry counts: after statuses 1 then 2, waiting for 1 times out and returns
  // false unless another 1 arrives.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return !statuses_.empty() && statuses_.back() == status; });
}

void CallbackLog::clear() {
  std::lock_guard lock(mutex_);
  texts_.clear();
  statuses_.clear();
}
