/*
 * Calls observers on the posting thread, one after another, in the order they were added. The
 * centre's mutex guards the list, and each entry's own mutex guards its removed flag and its count
 * of running calls. Blocks run with neither held, so they may post, add or remove. Removal waits
 * for calls in progress on other threads, so a caller must not hold a lock that the block needs.
 */
#include "NotificationCenter.h"

#include <algorithm>
#include <exception>
#include <condition_variable>
#include <thread>

namespace tarn::platform {

// Held by shared_ptr, so an entry erased from the list lives on while a post still has it in its
// snapshot.
struct NotificationCenter::Entry {
  ObserverId id;
  std::string name;
  Block block;
  std::mutex mutex;
  std::condition_variable idle;
  bool removed = false;
  int running = 0;  // calls in progress on any thread
};

namespace {
// Entries whose block the calling thread is inside, innermost last, so a
// block may remove its own observer without waiting for itself.
thread_local std::vector<const void*> tlsRunning;

std::mutex sinkMutex;
NotificationCenter::ObserverErrorSink& errorSink() {
  static auto* sink = new NotificationCenter::ObserverErrorSink();  // used until the process ends
  return *sink;
}

void reportObserverError(const std::string& name, const std::string& what) {
  NotificationCenter::ObserverErrorSink sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = errorSink();
  }
  // Called with the lock released, so a sink may install another one. With no sink the error is
  // dropped.
  if (sink) sink(name, what);
}
}  // namespace

void NotificationCenter::setObserverErrorSink(ObserverErrorSink sink) {
  std::lock_guard lock(sinkMutex);
  errorSink() = std::move(sink);
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();  // used until the process ends
  return *center;
}

ObserverId NotificationCenter::addObserver(std::string name, Block block) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->block = std::move(block);
  std::lock_guard lock(mutex_);
  entry->id = nextId_++;
  entries_.push_back(entry);
  return entry->id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->id == id; });
    if (it == entries_.end()) return;
    entry = *it;
    entries_.erase(it);
  }
  // Nested posts can put the same block on this thread twice. With three calls running and two of
  // them here, the wait ends once the third has left.
  const int own = static_cast<int>(std::count(tlsRunning.begin(), tlsRunning.end(), entry.get()));
  std::unique_lock lock(entry->mutex);
  entry->removed = true;
  entry->idle.wait(lock, [&] { return entry->running <= own; });
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> snapshot;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      // An empty observer name matches every notification.
      if (entry->name.empty() || entry->name == notification.name) snapshot.push_back(entry);
    }
  }
  for (const auto& entry : snapshot) {
    {
      std::lock_guard lock(entry->mutex);
      // Test and increment share one lock with removal: either this post sees the flag, or
      // removeObserver() sees the call and waits for it.
      if (entry->removed) continue;
      ++entry->running;
    }
    tlsRunning.push_back(entry.get());
    // A destructor does the count, so it drops on every way out; a missed decrement would leave
    // removeObserver() waiting for good.
    struct Leave {
      Entry& entry;
      ~Leave() {
        tlsRunning.pop_back();
        std::lock_guard lock(entry.mutex);
        --entry.running;
        entry.idle.notify_all();
      }
    } leave{*entry};
    // Posters are often a port's own thread, which nothing above catches:
    // an observer's exception ends its own call only.
    try {
      entry->block(notification);
    } catch (const std::exception& e) {
      reportObserverError(notification.name, e.what());
    } catch (...) {
      reportObserverError(notification.name, "an exception of unknown type");
    }
  }
}

void NotificationCenter::post(std::string name, std::any object, UserInfo userInfo) {
  post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

}  // namespace tarn::platform
