// The hub's latest presence report, one table per port (per hub link) in
// each library, read by every controller of the library on that link: the
// reports carry no controller reference, so a table per controller would
// leave all but one controller blind, and one per library would mix hubs.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class CTarnPresenceTable {
 public:
  // The table of port `handle`, made on first use.
  static CTarnPresenceTable& of(int32_t handle);
  // At unload, once no receiver of the library is left: frees every table.
  static void releaseAll();

  // Applies a complete list of present ids; returns the status value (0
  // present, 16 absent) of every id that changed, in increasing id order.
  std::vector<int32_t> update(const uint8_t* ids, int32_t count);
  bool isPresent(int32_t id) const;
  // First present id in [from, to] (clipped to 0..255), or 0.
  int32_t firstPresent(int32_t from, int32_t to) const;
  // Waits until an id in [from, to] is present or the deadline (the clock
  // seam's steady milliseconds) passes.
  int32_t waitFirstPresent(int32_t from, int32_t to, int64_t deadlineMs);
  // Waits until a report newer than `seen` arrived or the deadline passes.
  uint64_t reports() const;
  bool waitReportAfter(uint64_t seen, int64_t deadlineMs);
  void clear();

  // Whether this library's presence receiver is registered on the port. The
  // port library keeps one presence receiver per library, so another library
  // on the same port may have switched presence on for itself only.
  void setReceiverRegistered(bool registered);
  bool receiverRegistered() const;

 private:
  CTarnPresenceTable() = default;

  std::array<std::atomic<uint8_t>, 256> entries_{};
  mutable std::mutex mutex_;  // serialises updates, guards reports_ for the waits
  std::condition_variable changed_;
  uint64_t reports_ = 0;
  bool receiverRegistered_ = false;
};
