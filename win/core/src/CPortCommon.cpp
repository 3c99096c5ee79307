/*
 * Opens and closes a port of the port library and waits for what arrives on it. The open count
 * links the methods: Open stores it, Close lowers it, and the waits give up once it is 0 or a
 * close is waiting. Read and WaitAvailable poll the library, while Query hands request and reply
 * rule to the exchange code.
 */
#include "CPortCommon.h"

#include <cstring>
#include <vector>

#include <kvlport.h>

#include "DeviceExchange.h"
#include "tarn/core/ExportLock.h"
#include "tarn/platform/clock.h"

namespace {

using tarn::platform::steadyMs;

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
  // fetch_sub returns the old count, hence the second subtraction: 2 becomes 1 and the port stays
  // open, 1 becomes 0 and it closes. A surplus close would leave -1, which waitEnded() does not
  // take for closed, so 0 is stored.
  if (openCount_.fetch_sub(1) - 1 <= 0) {
    openCount_.store(0);
    ClosePort(handle, deviceId);
  }
  return true;
}

bool CPortCommon::answerCanCome(int32_t handle) const { return !waitEnded() && IsPowerState(handle) != 0; }

// Polls until something has arrived, then reads with the time that remains: data after 300 ms of a
// 1000 ms time-out leaves about 700 ms for the library's read.
int32_t CPortCommon::Read(uint8_t* buffer, int32_t size, int32_t timeoutMs, int32_t handle, int32_t deviceId) {
  const ExportLock::PortWait waiting;
  if (waitEnded()) return 0;
  const int64_t start = steadyMs();
  while (steadyMs() - start < timeoutMs) {
    if (waitEnded()) return 0;
    if (ReadAvailable(handle, deviceId) != 0) break;
    tarn::platform::sleepMs(30);
  }
  if (waitEnded()) return 0;
  // The read waits what is left of the time-out, not all of it again.
  const int64_t left = timeoutMs - (steadyMs() - start);
  return ::Read(buffer, size, int32_t(left > 0 ? left : 0), handle, deviceId);
}

int32_t CPortCommon::WaitAvailable(int32_t timeoutMs, int32_t wanted, int32_t handle, int32_t deviceId) {
  const ExportLock::PortWait waiting;
  if (waitEnded()) return 0;
  int32_t available = 0;
  const int64_t start = steadyMs();
  while (steadyMs() - start < timeoutMs && !waitEnded()) {
    available = ReadAvailable(handle, deviceId);
    // With wanted at 0 or below this never breaks, and the loop runs for the full time-out unless
    // the wait is ended. The count returned is the last one seen and may be less than wanted.
    if (wanted > 0 && available >= wanted) break;
    tarn::platform::sleepMs(timeoutMs / 10);
  }
  return available;
}

int32_t CPortCommon::Query(const uint8_t* request, int32_t requestLength, int32_t timeoutMs, const uint8_t* header,
                           int32_t headerLength, uint8_t* out, size_t outSize, int32_t handle, int32_t deviceId) {
  // An outSize of 0 would make outSize - 1 below wrap round to a huge cap.
  if (out == nullptr || outSize == 0) return 0;
  const ExportLock::PortWait waiting;
  tarn::exchange::Request exchange;
  exchange.handle = handle;
  exchange.id = deviceId;
  exchange.timeoutMs = timeoutMs;
  exchange.live = [&] { return answerCanCome(handle); };
  exchange.send = [&] {
    // Looked up when the exchange sends, not when Query starts, so a port closed in between gets
    // no write.
    if (openCount_.load() != 0) Write(request, requestLength, handle);
  };
  std::vector<uint8_t> answer;
  tarn::exchange::run(exchange,
                      tarn::exchange::AnswerForm::zeroEnded(header, headerLength > 0 ? size_t(headerLength) : 0),
                      outSize - 1, answer);
  // At most outSize - 1 bytes and the closing zero.
  if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
  return int32_t(answer.size());
}
