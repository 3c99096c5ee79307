// The chunked raw write that firmware files take.
#include <algorithm>
#include <mutex>

#include <kvlport.h>

#include "tarn/core/Trace.h"
#include "tarn/labelprinter/CTarnControllerLabelPrinter.h"
#include "tarn/labelprinter/FirmwareDownload.h"

namespace {

constexpr int32_t kWiredChunk = 2048;
constexpr int32_t kWiredPauseMs = 100;
constexpr int32_t kChunk = 4074;

}  // namespace

int32_t CTarnControllerLabelPrinter::WriteData(const uint8_t* data, int32_t length, int32_t deviceId) {
  traceFormatById("CTarnControllerDevices::WriteData", __LINE__, kTraceLoggerControllers,
                  u"device(%d), writeData = %d bytes ", deviceId, length);
  if (data == nullptr || length <= 0) return 0;
  // A wired network device takes small pieces with pauses; the frame writer
  // keeps the smaller size from then on.
  const bool wired = interfaceType() == TARN_INTERFACE_WIRED;
  setChunkSize(wired ? kWiredChunk : kChunk);
  const int32_t pause = wired ? kWiredPauseMs : 0;

  std::lock_guard lock(processWriteMutex());
  const int32_t handle = portHandle();
  const bool portOpen = handle != 0;
  if (portOpen) SetWriteLock(1, handle);

  int32_t written = 0;
  int32_t failedInARow = 0;
  while (written < length) {
    if (!opened()) break;
    const int32_t asked = std::min(chunkSize(), length - written);
    const int32_t sent = portOpen ? tarn::labelprinter::portWrite()(data + written, asked, pause, handle) : 0;
    if (sent > 0) written += std::min(sent, asked);
    if (sent < asked) {
      ++failedInARow;
      traceErrorFormat("CTarnControllerDevices::WriteData", __LINE__,
                       u"write Fail(Fail Count=%d, SendData=%d/%d) in writeData.", kMaxFailedPieces, sent, asked);
    } else {
      failedInARow = 0;
    }
    if (!isConnected(deviceId)) {
      traceErrorFormat("CTarnControllerDevices::WriteData", __LINE__, u"PowerState is OFFLINE in writeData.");
      traceErrorFormat("CTarnControllerDevices::WriteData", __LINE__, u"Timeout(%d/%d) in writeData.", written, length);
      setLastResult(TARN_RESULT_TIMEOUT);
      break;
    }
    // A device that stays connected but takes nothing would hold the
    // process's write mutex and the port's write lock for good.
    if (failedInARow >= kMaxFailedPieces) {
      traceErrorFormat("CTarnControllerDevices::WriteData", __LINE__, u"Timeout(%d/%d) in writeData.", written, length);
      setLastResult(TARN_RESULT_TIMEOUT);
      break;
    }
  }
  if (portOpen) SetWriteLock(0, handle);
  return written;
}
