// The lock each controller holds around the work of every export, so that
// one controller key can be used from any of the application's threads.
//
// Recursive for the thread that holds it. The port's read thread runs the
// receivers and, through them, the application's callbacks, which may call
// exports again: while the holder waits on a port (a reply, a receiver
// change, a close), a read thread would wait for a holder that waits for it.
// Such a waiter gives up instead, and its export fails as for a closed key.
//
// A close does not wait out an open: while it waits for the lock, the waits
// of the holder's open end as for a lost link, and the open fails.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ExportLock {
 public:
  ExportLock() = default;
  ExportLock(const ExportLock&) = delete;
  ExportLock& operator=(const ExportLock&) = delete;

  // Holds the lock for one export call; false when a read thread gave up.
  // A close (`closing`) that has to wait ends the holder's EndedByClose work.
  class Holder {
   public:
    explicit Holder(ExportLock& lock, bool closing = false);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    explicit operator bool() const { return held_; }

   private:
    ExportLock& lock_;
    ExportLock* previous_;
    bool held_;
  };

  // Marks, on a thread holding an export lock, a stretch that may wait for
  // a port's read thread. Does nothing on other threads.
  class PortWait {
   public:
    PortWait();
    ~PortWait();
    PortWait(const PortWait&) = delete;
    PortWait& operator=(const PortWait&) = delete;

   private:
    ExportLock* lock_;
  };

  // Marks, on a thread holding an export lock, work that a close waiting
  // for that lock ends (an open). Does nothing on other threads.
  class EndedByClose {
   public:
    EndedByClose();
    ~EndedByClose();
    EndedByClose(const EndedByClose&) = delete;
    EndedByClose& operator=(const EndedByClose&) = delete;

   private:
    ExportLock* lock_;
  };

  // True inside EndedByClose while a close on another thread waits for the
  // lock this thread holds, and in every export once the library is being
  // unloaded (or the process ends): the waits there stop as for a lost link.
  static bool closeWaiting();

  // The library is going: from now on every export's waits end at once, so
  // that the unload's closes (and the process's exit) never wait out another
  // thread's request.
  static void endWaitsForUnload();

  // Runs `call` once this thread holds no export lock: at once when it
  // holds none, else when its outermost export lets go, before that export
  // returns. Application callbacks never run under a controller's lock.
  static void callUnlocked(std::function<void()> call);

 private:
  bool lock(bool closing);
  void unlock();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id owner_;
  int depth_ = 0;
  int portWaits_ = 0;
  // Only the holder's thread changes it.
  int endedByClose_ = 0;
  std::atomic<int> closesWaiting_{0};
};
