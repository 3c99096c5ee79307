/*
 * Maps integer handles to ports so that equal type and canonical address share one live port, and
 * holds read threads until they can be joined. A retired port counts as absent to create and find,
 * though it stays in the map until forget erases it. One mutex guards both maps and the orphan
 * list, and threads are joined only after it is released.
 */
#include "PortTable.h"

#include <limits>
#include <unistd.h>

namespace kvl {

PortTable& PortTable::instance() {
  static PortTable table;
  return table;
}

PortTable::~PortTable() {
  // Library unload: close every link and join every thread we started.
  std::map<int32_t, std::shared_ptr<Port>> ports;
  {
    std::lock_guard lock(mu_);
    ports.swap(ports_);
    index_.clear();
  }
  for (auto& [handle, port] : ports) {
    port->shutdown();
  }
  ports.clear();
  // Taken after the shutdowns above, so a thread adopted during them is included.
  std::vector<Orphan> orphans;
  {
    std::lock_guard lock(mu_);
    orphans.swap(orphans_);
  }
  for (auto& orphan : orphans) {
    if (orphan.owner != ::getpid()) {
      leaveThread(std::move(orphan.thread));
    } else if (orphan.thread.joinable() && orphan.thread.get_id() != std::this_thread::get_id()) {
      orphan.thread.join();
    } else if (orphan.thread.joinable()) {
      // Joining itself would deadlock, and destroying a joinable std::thread ends the process.
      orphan.thread.detach();
    }
  }
}

int32_t PortTable::create(int32_t type, const std::string& address) {
  const Transport* transport = transportFor(type);
  if (transport == nullptr) {
    return 0;
  }
  std::string canonical;
  if (!transport->canonicalAddress(address, canonical)) {
    return 0;
  }
  std::lock_guard lock(mu_);
  const auto key = std::make_pair(type, canonical);
  if (auto it = index_.find(key); it != index_.end()) {
    auto port = ports_.find(it->second);
    if (port != ports_.end() && !port->second->retired()) {
      return it->second;
    }
    // The retired port keeps its old handle in ports_; only the address moves on to a new one.
    index_.erase(it);
  }
  if (next_ == std::numeric_limits<int32_t>::max()) {
    return 0;  // handles are never reused
  }
  const int32_t handle = next_++;
  ports_.emplace(handle, std::make_shared<Port>(handle, transport, canonical));
  index_.emplace(key, handle);
  return handle;
}

std::shared_ptr<Port> PortTable::find(int32_t handle) {
  std::lock_guard lock(mu_);
  auto it = ports_.find(handle);
  if (it == ports_.end() || it->second->retired()) {
    return nullptr;
  }
  return it->second;
}

void PortTable::forget(int32_t handle) {
  // Declared before the lock, so a last reference is dropped after mu_ is released.
  std::shared_ptr<Port> gone;
  std::lock_guard lock(mu_);
  auto it = ports_.find(handle);
  if (it == ports_.end() || !it->second->retired()) {
    return;
  }
  gone = std::move(it->second);
  ports_.erase(it);
  // Matched by handle, not address: if 3 retired and create gave its address 4, forget(3) leaves
  // 4's entry.
  for (auto i = index_.begin(); i != index_.end();) {
    i = i->second == handle ? index_.erase(i) : std::next(i);
  }
}

void PortTable::adopt(std::thread thread, std::shared_ptr<std::atomic<bool>> done) {
  std::lock_guard lock(mu_);
  orphans_.push_back({std::move(thread), std::move(done), ::getpid()});
}

void PortTable::reap() {
  std::vector<Orphan> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = orphans_.begin(); it != orphans_.end();) {
      // The done flag is the read loop's last step, so the join below is brief.
      if (it->owner == ::getpid() && it->done->load() && it->thread.get_id() != std::this_thread::get_id()) {
        finished.push_back(std::move(*it));
        it = orphans_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& orphan : finished) {
    orphan.thread.join();
  }
}

void PortTable::leaveThread(std::thread thread) {
  if (!thread.joinable()) {
    return;
  }
  static std::mutex mu;
  // Allocated and never deleted, so no exit-time destructor meets a joinable thread.
  static auto* kept = new std::vector<std::thread>();
  std::lock_guard lock(mu);
  kept->push_back(std::move(thread));
}

}  // namespace kvl
