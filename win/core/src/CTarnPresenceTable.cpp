/*
 * Keeps, for each port handle, which of the 256 ids are present, and wakes threads waiting for a
 * change. A report enters through update, which swaps in the new state and raises the report count
 * under the table's mutex, then notifies. The waits test their condition under that same mutex,
 * while single lookups read the atomics without it.
 */
#include "CTarnPresenceTable.h"

#include <algorithm>
#include <chrono>

#include "tarn/platform/clockwait.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <type_traits>

namespace {

using Tables = std::map<int32_t, std::unique_ptr<CTarnPresenceTable>>;

// Never destroyed: the port library's read thread may report until the
// process ends. The tables themselves are freed at unload (releaseAll).
std::mutex g_tablesMutex;
// A mutex with a real destructor would be torn down at exit while the read thread may still lock
// it.
static_assert(std::is_trivially_destructible_v<std::mutex>);

Tables& tables() {
  alignas(Tables) static unsigned char storage[sizeof(Tables)];
  static auto* made = new (storage) Tables();
  return *made;
}

}  // namespace

CTarnPresenceTable& CTarnPresenceTable::of(int32_t handle) {
  // Handles are never reused; one small table per port made.
  std::lock_guard lock(g_tablesMutex);
  // The map owns pointers, so a returned reference stays valid as other handles are added, until
  // releaseAll.
  auto& table = tables()[handle];
  if (!table) table.reset(new CTarnPresenceTable());
  return *table;
}

void CTarnPresenceTable::releaseAll() {
  Tables released;
  {
    std::lock_guard lock(g_tablesMutex);
    // Swapping leaves an empty, usable map; the tables are destroyed after the lock is released.
    released.swap(tables());
  }
}

std::vector<int32_t> CTarnPresenceTable::update(const uint8_t* ids, int32_t count) {
  std::array<bool, 256> present{};
  // A null list or a count of 0 reads as nobody present, so every id present before turns absent.
  for (int32_t i = 0; ids != nullptr && i < count; ++i) present[ids[i]] = true;  // repeated ids merge

  std::vector<int32_t> changes;
  {
    std::lock_guard lock(mutex_);
    for (size_t id = 0; id < entries_.size(); ++id) {
      const uint8_t now = present[id] ? 1 : 0;
      // After {3, 5}, a report of {5, 7} yields {16, 0}: 3 left, 7 came, 5 adds nothing.
      if (entries_[id].exchange(now) != now) changes.push_back(now ? 0 : 16);
    }
    // Counted even when no id changed, so waitReportAfter also ends on an identical report.
    ++reports_;
  }
  changed_.notify_all();
  return changes;
}

bool CTarnPresenceTable::isPresent(int32_t id) const {
  return id >= 0 && id <= 255 && entries_[size_t(id)].load() != 0;
}

int32_t CTarnPresenceTable::firstPresent(int32_t from, int32_t to) const {
  from = std::max(from, 0);
  to = std::min(to, 255);
  for (int32_t id = from; id <= to; ++id)
    if (entries_[size_t(id)].load() != 0) return id;
  return 0;
}

int32_t CTarnPresenceTable::waitFirstPresent(int32_t from, int32_t to, int64_t deadlineMs) {
  std::unique_lock lock(mutex_);
  int32_t found = 0;
  // The predicate stores its last scan in found, so a time-out returns 0.
  tarn::platform::waitUntilMs(changed_, lock, deadlineMs, [&] { return (found = firstPresent(from, to)) > 0; });
  return found;
}

uint64_t CTarnPresenceTable::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

bool CTarnPresenceTable::waitReportAfter(uint64_t seen, int64_t deadlineMs) {
  std::unique_lock lock(mutex_);
  return tarn::platform::waitUntilMs(changed_, lock, deadlineMs, [&] { return reports_ > seen; });
}

void CTarnPresenceTable::clear() {
  {
    std::lock_guard lock(mutex_);
    // reports_ stays as it is: a waitReportAfter woken by this finds nothing newer and sleeps on.
    for (auto& entry : entries_) entry.store(0);
  }
  changed_.notify_all();
}

void CTarnPresenceTable::setReceiverRegistered(bool registered) {
  std::lock_guard lock(mutex_);
  receiverRegistered_ = registered;
}

bool CTarnPresenceTable::receiverRegistered() const {
  std::lock_guard lock(mutex_);
  return receiverRegistered_;
}
