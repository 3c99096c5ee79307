// Device information queries: GS I n and ESC ( I n texts, the customer
// display's choice between them, and the raw request-and-reply routine.
#include <chrono>
#include <thread>

#include <kvlport.h>

#include "CPortCommon.h"
#include "CYhiveEmul.h"
#include "ControllerTrace.h"
#include "TarnHubFrame.h"
#include "tarn/core/CRegHelper.h"
#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/core/XStringW.h"
#include "tarn/platform/clock.h"

namespace {

constexpr int32_t kTextQueryTimeoutMs = 1500;
constexpr size_t kReplyBufferSize = 64;
constexpr uint8_t kInfoMarker = 0x5F;  // "_"

const char16_t kFirmwareKey[] = u"Software\\KAVELOR\\Y-Hive SDK";
const char16_t kFirmwareValue[] = u"VDS_FW_Ver";

void pauseMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The text up to its first zero unit.
std::u16string_view untilZero(const std::u16string& text) {
  const size_t zero = text.find(u'\0');
  return std::u16string_view(text).substr(0, zero);
}

// Whether the first four characters compare at or above "V02." ignoring the
// case of A-Z: displays from that firmware on understand ESC ( I.
bool isNewDisplayFirmware(std::u16string_view version) {
  static constexpr char16_t kThreshold[] = u"v02.";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = i < version.size() ? version[i] : u'\0';
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != kThreshold[i]) return c > kThreshold[i];
    if (c == u'\0') break;
  }
  return true;
}

}  // namespace

std::u16string CTarnControllerDevices::queryDeviceText(const uint8_t* request, uint32_t length, const char* function,
                                                       const char16_t* traceFormat) {
  lastResult_ = 0;
  const int32_t d = currentDeviceId_;
  CYhiveEmul command;
  if (commandMode_ == TARN_COMMAND_MODE_BYPASS) {
    command.command().Append(request, length);
  } else {
    // Read mode 1, page start, the request, page finish: bracketed even
    // for the hub's own ids.
    command.AddReadMode(d);
    const uint8_t start[2] = {tarn::hub::kPageStart, uint8_t(d)};
    const uint8_t finish[2] = {tarn::hub::kPageFinish, uint8_t(d)};
    tarn::hub::appendFrame(command.command(), 0, start, 2);
    tarn::hub::appendFrame(command.command(), uint8_t(d), request, length);
    tarn::hub::appendFrame(command.command(), 0, finish, 2);
  }
  CKVLQueue out;
  out.Append(command.command().data, command.command().length);

  uint8_t reply[kReplyBufferSize] = {};
  const int32_t kept = port_->Query(out.data, int32_t(out.length), kTextQueryTimeoutMs, &kInfoMarker, 1, reply,
                                    sizeof reply, portHandle_, d);
  // A reply whose closing zero had not come when the wait ran out is cut
  // short: no text.
  const bool whole = kept > 0 && reply[kept - 1] == 0;
  std::u16string text = parseDeviceInfoReply(reply, whole ? size_t(kept) : 0);
  const XStringW shown(text);
  traceFormatById(function, __LINE__, kTraceLoggerControllers, traceFormat, &shown);
  return text;
}

std::u16string CTarnControllerDevices::getDeviceInfoByGSI(int32_t n) {
  const uint8_t request[3] = {0x1D, 0x49, uint8_t(n)};
  return queryDeviceText(request, 3, "CTarnControllerDevices::getDeviceInfoByGSI", u"getDeviceInfoByGSI:%@");
}

std::u16string CTarnControllerDevices::getDeviceInfoByESCBRKI(int32_t n) {
  const uint8_t request[4] = {0x1B, 0x28, 0x49, uint8_t(n)};
  return queryDeviceText(request, 4, "CTarnControllerDevices::getDeviceInfoByESCBRKI", u"getDeviceInfoByESCBRKI:%@");
}

std::u16string CTarnControllerDevices::getDisplayDeviceInfo(int32_t n) {
  if (deviceFirmware_.empty()) {
    // The version read last time, by any library of this user, decides
    // which request the display hears first.
    const XStringW key(kFirmwareKey);
    const XStringW name(kFirmwareValue);
    XStringW stored;
    const uint32_t type = CRegHelper::GetValueType(CRegHelper::Root::CurrentUser, key, name);
    if (type == tarn::platform::kRegSz || type == tarn::platform::kRegMultiSz) {
      uint32_t number = 0;
      uint32_t size = 0;
      CRegHelper::GetValue(CRegHelper::Root::CurrentUser, key, name, stored, number, size);
    }
    const std::u16string_view storedText(stored.GetText(), size_t(stored.GetLength()));
    if (!storedText.empty() && isNewDisplayFirmware(storedText)) {
      deviceFirmware_ = getDeviceInfoByESCBRKI(65);
      if (deviceFirmware_.empty()) deviceFirmware_ = getDeviceInfoByGSI(65);
    } else {
      deviceFirmware_ = getDeviceInfoByGSI(65);
      if (deviceFirmware_.empty()) deviceFirmware_ = getDeviceInfoByESCBRKI(65);
    }
    // A display that answered nothing erases the stored version.
    if (untilZero(deviceFirmware_) != storedText) {
      XStringW fresh;
      fresh.Append(deviceFirmware_.data(), int32_t(deviceFirmware_.size() * sizeof(char16_t)));
      CRegHelper::SetValue(key, name, fresh);
    }
  }
  return isNewDisplayFirmware(untilZero(deviceFirmware_)) ? getDeviceInfoByESCBRKI(n) : getDeviceInfoByGSI(n);
}

int32_t CTarnControllerDevices::tarnDeviceInfoRead(int32_t deviceId, const uint8_t* request, int32_t requestLength,
                                                   std::vector<uint8_t>& reply, int32_t& replyLength,
                                                   int32_t timeoutMs) {
  TARN_TRACE("tarnDeviceInfoRead", u"tarnDeviceInfoRead");
  const ExportLock::PortWait waiting;
  // A link known to be down answers nothing: no wait for it.
  if (port_->openCount() != 0 && !linkUp()) {
    replyLength = 0;
    return TARN_RESULT_TIMEOUT;
  }
  const CPortCommon::Exchange exchange(*port_, timeoutMs, portHandle_, deviceId);
  if (!exchange.ok()) {
    replyLength = 0;
    return TARN_RESULT_TIMEOUT;
  }
  if (port_->openCount() != 0) Clear(portHandle_, deviceId);
  if (request != nullptr && requestLength > 0) tarnPackWriteData(request, uint32_t(requestLength), deviceId);

  if (replyLength <= 0) {
    if (waitReceiveData(timeoutMs, deviceId) == 0) {
      replyLength = 0;
      return TARN_RESULT_TIMEOUT;
    }
    const int32_t waiting = waitReceiveData(timeoutMs / 10, deviceId);
    reply.assign(size_t(waiting > 0 ? waiting : 0) + 1, 0);
    replyLength = readReceiveData(reply.data(), waiting, 100, deviceId);
    return 0;
  }
  const int32_t expected = replyLength;
  reply.assign(size_t(expected) + 1, 0);
  replyLength = readReceiveData(reply.data(), expected, timeoutMs, deviceId);
  return replyLength != 0 ? TARN_RESULT_SUCCESS : TARN_RESULT_TIMEOUT;
}

int32_t CTarnControllerDevices::waitReceiveData(int32_t timeoutMs, int32_t deviceId) {
  // The device answers in its own time: five slices of the time-out, each
  // polled ten times.
  const ExportLock::PortWait waiting;
  const int64_t slice = timeoutMs / 5;
  const int64_t pause = timeoutMs / 50 > 0 ? timeoutMs / 50 : 1;
  for (int cycle = 0; cycle < 5; ++cycle) {
    int32_t count = 0;
    const int64_t start = tarn::platform::steadyMs();
    if (port_->openCount() != 0 && !linkUp()) return 0;
    while (!port_->waitEnded() && tarn::platform::steadyMs() - start < slice) {
      count = ReadAvailable(portHandle_, deviceId);
      if (count >= 1) break;
      pauseMs(pause);
    }
    pauseMs(10);
    if (count != 0) return count;
  }
  return 0;
}

int32_t CTarnControllerDevices::readReceiveData(uint8_t* buffer, int32_t wanted, int32_t timeoutMs, int32_t deviceId) {
  if (buffer == nullptr || wanted <= 0) {
    lastResult_ = TARN_RESULT_TIMEOUT;
    return 0;
  }
  const ExportLock::PortWait waiting;
  const int64_t start = tarn::platform::steadyMs();
  int32_t count = 0;
  for (;;) {
    const int64_t sliceStart = tarn::platform::steadyMs();
    while (!port_->waitEnded() && tarn::platform::steadyMs() - sliceStart < 300) {
      count = ReadAvailable(portHandle_, deviceId);
      if (count >= 1) break;
      pauseMs(30);
    }
    if (count >= wanted || port_->waitEnded() || (count == 0 && !linkUp())) break;
    pauseMs(10);
    if (tarn::platform::steadyMs() - start > timeoutMs) break;
  }
  if (count != 0) return port_->Read(buffer, wanted, timeoutMs, portHandle_, deviceId);
  lastResult_ = TARN_RESULT_TIMEOUT;
  return 0;
}
