#include "CPortCommon.h"
#include "QueryReplyCollector.h"

#include <chrono>
#include <thread>
#include <vector>

#include <kvlport.h>

#include "tarn/core/ExportLock.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void sleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int32_t CPortCommon::Open(int32_t handle, int32_t deviceId, int32_t connectMode) {
  SetConnectMode(handle, connectMode);
  SetUseReadThread(handle, true);
  SetUseOverlappedIO(handle, true);
  const int32_t count = OpenPort(handle, deviceId);
  openCount_.store(count);
  return count;
}

bool CPortCommon::Close(int32_t handle, int32_t deviceId) {
  const ExportLock::PortWait joinsReadThread;
  if (openCount_.fetch_sub(1) - 1 <= 0) {
    openCount_.store(0);
    ClosePort(handle, deviceId);
  }
  return true;
}

int32_t CPortCommon::Read(uint8_t* buffer, int32_t size, int32_t timeoutMs, int32_t handle, int32_t deviceId) {
  const ExportLock::PortWait waiting;
  if (waitEnded()) return 0;
  const auto start = Clock::now();
  while (elapsedMs(start) < timeoutMs) {
    if (waitEnded()) return 0;
    if (ReadAvailable(handle, deviceId) != 0) break;
    sleepMs(30);
  }
  if (waitEnded()) return 0;
  return ::Read(buffer, size, timeoutMs, handle, deviceId);
}

int32_t CPortCommon::WaitAvailable(int32_t timeoutMs, int32_t wanted, int32_t handle, int32_t deviceId) {
  const ExportLock::PortWait waiting;
  if (waitEnded()) return 0;
  int32_t available = 0;
  const auto start = Clock::now();
  while (elapsedMs(start) < timeoutMs && !waitEnded()) {
    available = ReadAvailable(handle, deviceId);
    if (wanted > 0 && available >= wanted) break;
    sleepMs(timeoutMs / 10);
  }
  return available;
}

CPortCommon::Exchange::Exchange(const CPortCommon& port, int32_t timeoutMs, int32_t handle, int32_t deviceId)
    : handle_(handle), deviceId_(deviceId) {
  // The port library keeps nothing for ids outside 0..255: no reply to guard.
  if (port.openCount() == 0 || deviceId < 0 || deviceId > 255) return;
  // Short slices: a close or a lost link must end the wait as it ends the
  // reply wait, not after the whole (possibly very long) time-out.
  constexpr int32_t kSliceMs = 20;
  const auto start = Clock::now();
  for (;;) {
    if (SetExchangeLock(1, handle, deviceId, kSliceMs) != 0) {
      held_ = true;
      return;
    }
    if (port.waitEnded() || !IsPowerState(handle) || elapsedMs(start) >= timeoutMs) break;
    // The holder may wait for a reply that only this thread reads (a
    // request made inside a callback): the port library reads it here.
    ReadAvailable(handle, deviceId);
  }
  ok_ = false;
}

CPortCommon::Exchange::~Exchange() {
  if (held_) SetExchangeLock(0, handle_, deviceId_, 0);
}

int32_t CPortCommon::Query(const uint8_t* request, int32_t requestLength, int32_t timeoutMs, const uint8_t* header,
                           int32_t headerLength, uint8_t* out, size_t outSize, int32_t handle, int32_t deviceId) {
  if (out == nullptr || outSize == 0) return 0;
  const ExportLock::PortWait waiting;
  const Exchange exchange(*this, timeoutMs, handle, deviceId);
  if (!exchange.ok()) return 0;
  if (openCount_.load() != 0) Clear(handle, deviceId);
  if (openCount_.load() != 0) Write(request, requestLength, handle);

  QueryReplyCollector collector(header, headerLength, out, outSize);
  std::vector<uint8_t> pending;
  size_t next = 0;
  uint8_t chunk[256];
  const auto start = Clock::now();

  while (elapsedMs(start) < timeoutMs) {
    if (next == pending.size()) {
      pending.clear();
      next = 0;
      const int32_t n = WaitAvailable(10, 1, handle, deviceId);
      if (n == 0) {
        // A port that lost its peer will not answer: stop rather than
        // wait out a long time-out.
        if (waitEnded() || !IsPowerState(handle)) break;
        sleepMs(10);
        continue;
      }
      int32_t left = n;
      while (left > 0) {
        const int32_t want = left < int32_t(sizeof chunk) ? left : int32_t(sizeof chunk);
        const int32_t got = Read(chunk, want, 10, handle, deviceId);
        if (got <= 0) break;
        const int32_t take = got < want ? got : want;
        pending.insert(pending.end(), chunk, chunk + take);
        left -= take;
      }
      if (pending.empty()) continue;
    }
    if (collector.take(pending[next++])) break;
  }

  if (openCount_.load() != 0) Clear(handle, deviceId);
  return int32_t(collector.stored());
}
