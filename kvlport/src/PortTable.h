// The process-wide table of ports: handles, the (type, address) index, and the
// read threads that ended themselves from inside a receiver and wait to be joined.
#pragma once

#include "Port.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kvl {

class PortTable {
 public:
  static PortTable& instance();
  ~PortTable();

  int32_t create(int32_t type, const std::string& address);
  std::shared_ptr<Port> find(int32_t handle);
  void forget(int32_t handle);
  // A read thread that cannot join itself is handed over here.
  void adopt(std::thread thread, std::shared_ptr<std::atomic<bool>> done);
  // Joins adopted threads that have finished; never the caller's own.
  void reap();
  // A thread object copied into a forked child, whose thread runs only in
  // the parent: kept, never joined or detached, and never destroyed.
  static void leaveThread(std::thread thread);

 private:
  PortTable() = default;
  struct Orphan {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    pid_t owner;  // the process the thread runs in
  };
  std::mutex mu_;
  int32_t next_ = 1;
  std::map<int32_t, std::shared_ptr<Port>> ports_;
  std::map<std::pair<int32_t, std::string>, int32_t> index_;
  std::vector<Orphan> orphans_;
};

}  // namespace kvl
