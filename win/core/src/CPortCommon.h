// Thin wrapper over one port of the port library: open, close and the
// waiting reads that the hub and device queries use. The controller passes
// the port handle and the hub device id with every call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tarn/core/ExportLock.h"

class CPortCommon {
 public:
  CPortCommon() = default;
  virtual ~CPortCommon() = default;
  CPortCommon(const CPortCommon&) = delete;
  CPortCommon& operator=(const CPortCommon&) = delete;

  // Returns the open count the port library reported: 0 failed, 1 first
  // open for the id, more than 1 already open.
  virtual int32_t Open(int32_t handle, int32_t deviceId, int32_t connectMode);
  virtual bool Close(int32_t handle, int32_t deviceId);

  int32_t Read(uint8_t* buffer, int32_t size, int32_t timeoutMs, int32_t handle, int32_t deviceId);
  int32_t WaitAvailable(int32_t timeoutMs, int32_t wanted, int32_t handle, int32_t deviceId);

  // Writes the request and collects one reply that starts with the header
  // and ends with a zero byte, as one exchange on the id (see
  // DeviceExchange.h). At most outSize - 1 bytes before the zero are kept;
  // the rest of an over-long reply is dropped. Returns the count kept, the
  // closing zero included once it arrived.
  int32_t Query(const uint8_t* request, int32_t requestLength, int32_t timeoutMs, const uint8_t* header,
                int32_t headerLength, uint8_t* out, size_t outSize, int32_t handle, int32_t deviceId);

  int32_t openCount() const { return openCount_.load(); }
  // A wait on the port ends early: the port closed, or a close on another
  // thread waits for the open that waits here.
  bool waitEnded() const { return openCount_.load() == 0 || ExportLock::closeWaiting(); }
  // An answer can still come on the port's link.
  bool answerCanCome(int32_t handle) const;

 private:
  // Written by the opening thread, read by waits that a close on another
  // thread must end.
  std::atomic<int32_t> openCount_{0};
};
