/*
 * Gathers what the receivers were called with into one record that several threads may use. Each
 * call appends under mu_ and then notifies cv_, which makes waitFor test its condition again.
 * snapshot returns a copy, so a test can look at it without the lock.
 */
#include "Recorder.h"

namespace kvltest {

Recorder& Recorder::get() {
  static Recorder recorder;
  return recorder;
}

void Recorder::reset() {
  std::lock_guard lock(mu_);
  record_ = Record{};
}

void Recorder::data(int slot, const uint8_t* bytes, int32_t length) {
  {
    std::lock_guard lock(mu_);
    auto& to = record_.data[slot];
    to.insert(to.end(), bytes, bytes + length);
    ++record_.dataCalls[slot];
  }
  cv_.notify_all();
}

void Recorder::power(int32_t state) {
  {
    std::lock_guard lock(mu_);
    record_.power.push_back(state);
  }
  cv_.notify_all();
}

void Recorder::presence(const uint8_t* ids, int32_t count) {
  {
    std::lock_guard lock(mu_);
    record_.presence.emplace_back(ids, ids + count);
  }
  cv_.notify_all();
}

void Recorder::alarm(int receiver, int32_t kind, int32_t value, int32_t code) {
  {
    std::lock_guard lock(mu_);
    record_.alarms.push_back({receiver, kind, value, code});
  }
  cv_.notify_all();
}

Record Recorder::snapshot() {
  std::lock_guard lock(mu_);
  return record_;
}

// pred runs with mu_ held, so it must look only at the record it is given; calling back into the
// Recorder would deadlock.
bool Recorder::waitFor(const std::function<bool(const Record&)>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return pred(record_); });
}

void onPower(int32_t state) { Recorder::get().power(state); }
void onPresence(const uint8_t* ids, int32_t count) { Recorder::get().presence(ids, count); }

}  // namespace kvltest
