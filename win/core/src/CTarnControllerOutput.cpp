// Output operations of the controller: transactions, files and the cached
// device texts.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "ControllerTrace.h"
#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/core/CallerPath.h"
#include "tarn/core/Wipe.h"
#include "tarn/core/XStringW.h"
#include "tarn/platform/readfile.h"
#include "tarn/platform/unicode.h"

namespace {

constexpr uint8_t kJobEndRequest[3] = {0x1D, 0x49, 0x01};
constexpr int32_t kJobEndTimeoutMs = 6000;
constexpr uint32_t kQueueSize = 4096;

// Copies a cached text into the caller's buffer of kDeviceTextUnits units,
// always ending it with a zero unit.
void copyText(char16_t* out, const std::u16string& text) {
  const size_t count = std::min(text.size(), CTarnControllerDevices::kDeviceTextUnits - 1);
  std::copy_n(text.data(), count, out);
  out[count] = u'\0';
}

}  // namespace

int32_t CTarnControllerDevices::setTransaction(int32_t mode) {
  TARN_TRACE("setTransaction", u"setTransaction(%d)", mode);
  lastResult_ = 0;
  if (mode != 0 && mode != 1) {
    lastResult_ = TARN_RESULT_INVALID_ARGUMENT;
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  // Starting a transaction that already runs keeps what it has queued.
  if (mode == transactionState_) return 0;

  // Copied out first, since the queue is reset before the write.
  std::vector<uint8_t> held(transactionQueue_.data, transactionQueue_.data + transactionQueue_.length);
  transactionQueue_.Reset(kQueueSize);
  // Queue and mode are settled before the write and the callback, so a callback that starts a new
  // transaction finds both ready. It also means a failed job is not kept for another try.
  transactionState_ = mode;

  int32_t result = 0;
  if (mode == 0 && !held.empty()) {
    const int32_t written = tarnPackWriteData(held.data(), uint32_t(held.size()), currentDeviceId_);
    if (written != int32_t(held.size())) {
      // The job did not reach the device: no end-of-job wait, no completion.
      lastResult_ = TARN_RESULT_FAILURE;
      result = TARN_RESULT_FAILURE;
    } else {
      // The answer is waited for up to 6000 ms but not checked: completion is reported with or
      // without it.
      if (firstDeviceId_ == 10) {
        // Its answer also reaches the data callback: programs count it there.
        std::vector<uint8_t> reply;
        tarnDeviceInfoRead(currentDeviceId_, kJobEndRequest, 3, tarn::exchange::AnswerForm::count(1), 1, reply,
                           kJobEndTimeoutMs, nullptr, true);
      }
      // Reached only when there was something to send, so an empty transaction reports no
      // completion.
      if (const OutputCompletedEventCallback callback = outputCompletedCallback_.load())
        ExportLock::callUnlocked(callback);
    }
  }
  // Success and failure both pass here, so the job's bytes are cleared before the vector gives its
  // memory back.
  wipeMemory(held.data(), held.size());
  return result;
}

int32_t CTarnControllerDevices::sendFile(const char16_t* path) {
  const XStringW shown(path);
  TARN_TRACE("sendFile", u"sendFile(%@)", &shown);
  if (path == nullptr) return TARN_RESULT_INVALID_ARGUMENT;
  std::string utf8;
  if (!tarn::core::callerPath(path, utf8)) return TARN_RESULT_FILE_ERROR;
  const tarn::platform::FileHandle file = tarn::platform::openForReading(utf8);
  if (file == tarn::platform::kNoFile) return TARN_RESULT_FILE_ERROR;

  uint64_t size = 0;
  // A size that cannot be read takes the same way out. The largest size let through is 2147483647
  // bytes.
  if (!tarn::platform::fileSize(file, size) || size > uint64_t(std::numeric_limits<int32_t>::max())) {
    // Lengths travel as 32-bit counts: a larger file cannot be sent whole.
    TARN_TRACE_ERROR("sendFile", u"File too large to send");
    tarn::platform::closeFile(file);
    return TARN_RESULT_FAILURE;
  }
  std::vector<uint8_t> buffer;
  try {
    // The size comes from the file and may exceed the memory at hand; the file still has to be
    // closed then.
    buffer.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    tarn::platform::closeFile(file);
    return TARN_RESULT_FAILURE;
  }
  const size_t count = tarn::platform::readFully(file, buffer.data(), buffer.size());
  tarn::platform::closeFile(file);
  // A short read sends nothing, so the device does not get part of a file.
  if (count != buffer.size()) {
    TARN_TRACE("sendFile", u"File read error!!\nFile length : %d, readed : %d", int32_t(size), int32_t(count));
    wipeMemory(buffer.data(), buffer.size());
    return TARN_RESULT_FAILURE;
  }
  if (count == 0) return 0;

  // A file goes out at once, also during a transaction, and leaves the
  // last result as it was.
  const int32_t kept = lastResult_;
  const int32_t written = tarnPackWriteData(buffer.data(), uint32_t(count), currentDeviceId_);
  lastResult_ = kept;
  wipeMemory(buffer.data(), buffer.size());
  // The caller learns of a failed write from this value alone, as lastResult_ has been put back.
  return written == int32_t(count) ? TARN_RESULT_SUCCESS : TARN_RESULT_FAILURE;
}

// The query reports through lastResult_. Only the text of a successful one is kept, so after a
// failed or empty answer the next call asks again.
int32_t CTarnControllerDevices::fillDeviceText(std::u16string& cache, int32_t n, bool displayChoice) {
  if (cache.empty()) {
    std::u16string text = displayChoice ? getDisplayDeviceInfo(n) : getDeviceInfoByGSI(n);
    cache = lastResult_ == 0 ? std::move(text) : std::u16string();
  }
  return lastResult_;
}

int32_t CTarnControllerDevices::getDeviceName(char16_t* out) {
  if (commandMode_ == TARN_COMMAND_MODE_HUB) {
    // A first open in hub mode has filled this already; on a port that was open before, it is
    // asked for here.
    if (hubModelName_.empty()) hubModelName_ = getYHiveModelName();
    if (out != nullptr && !hubModelName_.empty()) copyText(out, hubModelName_);
  }
  fillDeviceText(deviceName_, 67, firstDeviceId_ == 110);
  // The device's own name replaces the hub's, which stays in the buffer only when the device gave
  // none.
  if (out != nullptr && !deviceName_.empty()) copyText(out, deviceName_);
  TARN_TRACE("getDeviceName", u"getDeviceName(%.64s)", out);
  return lastResult_;
}

int32_t CTarnControllerDevices::getFWVersion(char16_t* out) {
  // With a null buffer the text is still fetched and cached; with no text the buffer is left
  // untouched.
  fillDeviceText(deviceFirmware_, 65, firstDeviceId_ == 110);
  if (out != nullptr && !deviceFirmware_.empty()) copyText(out, deviceFirmware_);
  TARN_TRACE("getFWVersion", u"getFWVersion(%.64s)", out);
  return lastResult_;
}

int32_t CTarnControllerDevices::getCodepage(char16_t* out) {
  // Asks the same way for every block, 110 included.
  fillDeviceText(codepage_, 69, false);
  if (out != nullptr && !codepage_.empty()) copyText(out, codepage_);
  TARN_TRACE("getCodepage", u"getCodepage(%.64s)", out);
  return lastResult_;
}
