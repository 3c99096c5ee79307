// The frame writer and the hub commands of the controller.
#include <algorithm>
#include <mutex>
#include <type_traits>

#include <kvlport.h>

#include "CPortCommon.h"
#include "tarn/core/CTarnControllerDevices.h"
#include "CYhiveEmul.h"
#include "ControllerTrace.h"
#include "TarnHubFrame.h"
#include "tarn/core/XStringW.h"

// Serialises every frame write of this library, for any port and device id,
// so that units never interleave.
// Never destroyed (and holding no memory): a read thread may write until
// the process ends.
std::mutex& CTarnControllerDevices::processWriteMutex() {
  static std::mutex mutex;
  static_assert(std::is_trivially_destructible_v<std::mutex>);
  return mutex;
}

namespace {

constexpr size_t kReplyBufferSize = 64;
// Hub units sent in one port write (64 KiB of payload at the usual frame size).
constexpr uint32_t kUnitsPerWrite = 16;

}  // namespace

int32_t CTarnControllerDevices::tarnPackWriteData(const uint8_t* data, uint32_t length, int32_t deviceId) {
  if (length == 0) return 0;
  if (data == nullptr || deviceId < 0 || deviceId > 255) {
    lastResult_ = TARN_RESULT_FAILURE;
    return 0;
  }

  const bool bypass = commandMode_ == TARN_COMMAND_MODE_BYPASS;
  const int32_t framing = bypass ? 0 : int32_t(tarn::hub::framingOf(deviceId));
  // Every unit but a call's last carries a whole frame's payload.
  const uint32_t unitSize = uint32_t(maxFramePayload_) + uint32_t(framing);
  const uint32_t unitsNeeded = (length + uint32_t(maxFramePayload_) - 1) / uint32_t(maxFramePayload_);
  // Built before any lock is taken, so that running out of memory leaves
  // neither the write mutex nor the port's write lock held. Several units go
  // in one port write: a write per unit costs a system call and the port's
  // look-ups each, which the link's throughput feels.
  CKVLQueue batch(std::min(unitsNeeded, kUnitsPerWrite) * (uint32_t(maxFramePayload_) + tarn::hub::kBracketedFraming));
  std::lock_guard lock(processWriteMutex());
  const int32_t handle = portHandle_;
  const bool portOpen = port_->openCount() != 0;
  if (portOpen) SetWriteLock(1, handle);

  uint32_t remaining = length;
  int32_t written = 0;
  // Each batch overwrites the one before; the longest is wiped on release.
  uint32_t longestBatch = 0;
  // A device already gone gets one unit, as if asked after each: the
  // batch of units that follows is checked after it is sent.
  uint32_t unitsThisBatch = !bypass && unitsNeeded > 1 && !isConnected(deviceId) ? 1 : kUnitsPerWrite;
  while (remaining > 0) {
    // Bypass output has no frames to cut: it goes in one port write, so a
    // write cut by a stalled printer leaves the port the rest of the job to
    // send first, and the printer is never left inside one of its commands.
    if (bypass) {
      const int32_t reported = portOpen ? Write(data, int32_t(remaining), handle) : 0;
      const int32_t counted = std::max(reported, 0);
      written += counted;
      if (counted != int32_t(remaining)) {
        traceErrorFormatById("CTarnControllerDevices::tarnPackWriteData", __LINE__, kTraceLoggerControllers,
                             u"tarnDataWrite : %d/%d", counted, int32_t(remaining));
        lastResult_ = TARN_RESULT_FAILURE;
        break;
      }
      remaining = 0;
    } else {
      batch.length = 0;
      bool built = true;
      uint32_t planned = 0;
      for (uint32_t units = 0; units < unitsThisBatch && planned < remaining && built; ++units) {
        const uint32_t n = std::min(remaining - planned, uint32_t(maxFramePayload_));
        built = tarn::hub::appendUnit(batch, deviceId, data + written + planned, n);
        if (built) planned += n;
      }
      longestBatch = std::max(longestBatch, batch.length);
      const int32_t reported = built && portOpen ? Write(batch.data, int32_t(batch.length), handle) : 0;
      // Whole units count their payload; a unit the write stopped in counts
      // what went out past its framing, none when it stopped inside that.
      const uint32_t sent = uint32_t(std::max(reported, 0));
      const uint32_t wholeUnits = sent / unitSize;
      const uint32_t wholePayload = std::min(planned, wholeUnits * uint32_t(maxFramePayload_));
      const int32_t counted =
          sent >= batch.length ? int32_t(planned)
                               : int32_t(wholePayload) + std::max(int32_t(sent - wholeUnits * unitSize) - framing, 0);
      written += counted;
      remaining -= uint32_t(counted);
      unitsThisBatch = kUnitsPerWrite;
      if (!built || counted != int32_t(planned)) {
        traceErrorFormatById("CTarnControllerDevices::tarnPackWriteData", __LINE__, kTraceLoggerControllers,
                             u"tarnDataWrite : %d/%d", counted, int32_t(planned));
        lastResult_ = TARN_RESULT_FAILURE;
        break;
      }
    }
    if (!isConnected(deviceId)) {
      traceErrorFormat("CTarnControllerDevices::tarnPackWriteData", __LINE__, u"PowerState is OFFLINE in writeData.");
      lastResult_ = TARN_RESULT_FAILURE;
      break;
    }
  }

  if (portOpen) SetWriteLock(0, handle);
  batch.length = longestBatch;
  return written;
}

int32_t CTarnControllerDevices::SetMultiDeviceRead(int32_t deviceId, int32_t mode) {
  if (commandMode_ == TARN_COMMAND_MODE_BYPASS) return 0;
  TARN_TRACE("SetMultiDeviceRead", u"SetMultiDeviceRead(%d, %d)", deviceId, mode);
  if (mode == 0) {
    const uint8_t first[3] = {0x72, uint8_t(deviceId), 0x02};
    tarnPackWriteData(first, 3, 0);
  }
  const uint8_t command[3] = {0x72, uint8_t(deviceId), uint8_t(mode)};
  return tarnPackWriteData(command, 3, 0) == 3 ? TARN_RESULT_SUCCESS : TARN_RESULT_FAILURE;
}

std::u16string CTarnControllerDevices::queryHubText(uint8_t command, const uint8_t* marker, int32_t markerLength,
                                                    std::u16string (*parse)(const uint8_t*, size_t),
                                                    const char* function, const char16_t* traceFormat,
                                                    const std::u16string& cache, int32_t timeoutMs) {
  if (commandMode_ == TARN_COMMAND_MODE_BYPASS) {
    lastResult_ = TARN_RESULT_NOT_SUPPORTED;
    return {};
  }
  lastResult_ = 0;
  if (!cache.empty()) return cache;
  tarn::hubframe::Bytes frame;
  tarn::hubframe::appendFrame(frame, tarn::hubframe::kHubId, {&command, 1});
  uint8_t reply[kReplyBufferSize] = {};
  const int32_t kept = port_->Query(frame.data(), int32_t(frame.size()), timeoutMs, marker, markerLength, reply,
                                    sizeof reply, portHandle_, 0);
  std::u16string text = parse(reply, size_t(std::max(kept, 0)));
  const XStringW shown(text);
  traceFormatById(function, __LINE__, kTraceLoggerControllers, traceFormat, &shown);
  return text;
}

std::u16string CTarnControllerDevices::getYHiveModelName(int32_t timeoutMs) {
  static constexpr uint8_t kMarker[] = {0x50, 0x00, 0x5F};
  return queryHubText(0x50, kMarker, 3, &parseYhiveModelReply, "CTarnControllerDevices::getYHiveModelName",
                      u"GetYHiveModelName:%@", hubModelName_, timeoutMs);
}

std::u16string CTarnControllerDevices::getYHiveFWVersion(int32_t timeoutMs) {
  static constexpr uint8_t kMarker[] = {0x51, 0x00};
  return queryHubText(0x51, kMarker, 2, &parseYhiveFWReply, "CTarnControllerDevices::getYHiveFWVersion",
                      u"GetYHiveFWVersion:%@", hubFirmware_, timeoutMs);
}

int32_t CTarnControllerDevices::checkYhiveModel(int32_t timeoutMs) {
  if (commandMode_ == TARN_COMMAND_MODE_BYPASS) {
    lastResult_ = TARN_RESULT_NOT_SUPPORTED;
    return TARN_RESULT_NOT_SUPPORTED;
  }
  lastResult_ = 0;
  hubModelName_ = getYHiveModelName(timeoutMs);
  if (!isAcceptedYhiveModel(hubModelName_)) {
    TARN_TRACE_ERROR("checkYhiveModel", u"unknown hub model");
    lastResult_ = TARN_RESULT_PORT_FAILED;
  }
  return lastResult_;
}
