// Device information queries: GS I n and ESC ( I n texts, the customer
// display's choice between them, and the raw request-and-reply routine.
#include <kvlport.h>

#include "CPortCommon.h"
#include "DeviceExchange.h"
#include "CYhiveEmul.h"
#include "ControllerTrace.h"
#include "TarnHubFrame.h"
#include "tarn/core/CRegHelper.h"
#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/core/XStringW.h"

namespace {

constexpr int32_t kTextQueryTimeoutMs = 1500;
constexpr size_t kReplyBufferSize = 64;
constexpr uint8_t kInfoMarker = 0x5F;  // "_"
// A reply of no given length is kept up to this many bytes (a hub reply is
// one frame of at most 65535).
constexpr size_t kMaxOpenReply = 65535;

const char16_t kFirmwareKey[] = u"Software\\KAVELOR\\Y-Hive SDK";
const char16_t kFirmwareValue[] = u"VDS_FW_Ver";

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
  const auto form =
      replyLength > 0 ? tarn::exchange::AnswerForm::count(size_t(replyLength)) : tarn::exchange::AnswerForm::open();
  const size_t cap = replyLength > 0 ? size_t(replyLength) : kMaxOpenReply;
  const int32_t rc = tarnDeviceInfoRead(deviceId, request, requestLength, form, cap, reply, timeoutMs);
  replyLength = rc == 0 ? int32_t(reply.size()) : 0;
  // The caller reads the reply as a zero-ended buffer.
  reply.push_back(0);
  return rc;
}

int32_t CTarnControllerDevices::tarnDeviceInfoRead(int32_t deviceId, const uint8_t* request, int32_t requestLength,
                                                   const tarn::exchange::AnswerForm& form, size_t cap,
                                                   std::vector<uint8_t>& reply, int32_t timeoutMs, bool* whole,
                                                   bool shared) {
  TARN_TRACE("tarnDeviceInfoRead", u"tarnDeviceInfoRead");
  const ExportLock::PortWait waiting;
  if (whole != nullptr) *whole = false;
  reply.clear();
  // A link known to be down answers nothing: no wait for it.
  if (port_->openCount() != 0 && !linkUp()) return TARN_RESULT_TIMEOUT;
  tarn::exchange::Request exchange;
  exchange.handle = portHandle_;
  exchange.id = deviceId;
  exchange.timeoutMs = timeoutMs;
  exchange.shared = shared;
  exchange.live = [this] { return port_->answerCanCome(portHandle_); };
  exchange.send = [&] {
    if (request != nullptr && requestLength > 0) tarnPackWriteData(request, uint32_t(requestLength), deviceId);
  };
  const auto outcome = tarn::exchange::run(exchange, form, cap, reply);
  if (whole != nullptr) *whole = outcome == tarn::exchange::Outcome::Whole;
  if (reply.empty()) {
    reply.clear();
    return TARN_RESULT_TIMEOUT;
  }
  return TARN_RESULT_SUCCESS;
}
