/*
 * Reads the hub's serial number, USB devices, port settings and custom device lists, and changes
 * the last two. Apart from searchDevices, which reads the presence table and sends nothing, the
 * public calls follow one path: refuse in bypass mode, build a request led by its opcode, exchange
 * it through askHub, and let a reader from ConfigReplies judge the bytes. Texts are built in a
 * local string and reach the shared result_ only through answer, so a failed request cannot leave
 * a half-written text there.
 */
#include "CTarnControllerConfig.h"

#include <algorithm>
#include <string>
#include <utility>

#include "CTarnPresenceTable.h"
#include "ConfigReplies.h"
#include "XStringWEdits.h"
#include "tarn/core/TarnControllerFactory.h"
#include "tarn/core/Trace.h"

namespace {

constexpr uint8_t kHubId = 0;

// Request codes: each goes out as byte 0 of a request, selects the reply form in replyForm, and is
// handed to most readers as the echo to expect in byte 0 of the reply.
constexpr uint8_t kSerialNumber = 0x18;
constexpr uint8_t kUsbDevice = 0x45;
constexpr uint8_t kGetSerialSettings = 0x0D;
constexpr uint8_t kSetSerialSettings = 0x0C;
constexpr uint8_t kListCustom = 0x40;
constexpr uint8_t kAddCustom = 0x41;
constexpr uint8_t kDeleteCustom = 0x42;
constexpr uint8_t kClearCustom = 0x43;

// The long limit is for reading or writing serial settings and for listing custom devices; the
// other requests use the short one.
constexpr int32_t kShortTimeoutMs = 1500;
constexpr int32_t kLongTimeoutMs = 3000;

constexpr char16_t kNoText[] = u"";

// op must be a string literal, because it is joined to the class name at compile time. As a macro
// it also records the line of the call rather than a line in a helper.
#define CONFIG_TRACE(op, ...) \
  traceFormatById("CTarnControllerConfig::" op, __LINE__, kTraceLoggerControllers, __VA_ARGS__)
#define CONFIG_TRACE_ERROR(op, ...) \
  traceErrorFormatById("CTarnControllerConfig::" op, __LINE__, kTraceLoggerControllers, __VA_ARGS__)

using tarn::config::ReplyVerdict;

// Request fields are one byte wide, so only the low eight bits survive: 300 is sent as 44 and -1
// as 255.
uint8_t low(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

}  // namespace

// result_ goes with the controller, so pointers returned by answer must not be used after this.
CTarnControllerConfig::~CTarnControllerConfig() = default;

// The text is moved into the member before its pointer is taken; a pointer into the caller's local
// string would dangle as soon as that call returned.
const char16_t* CTarnControllerConfig::answer(XStringW&& text) {
  result_ = std::move(text);
  return result_.GetText();
}

namespace {

// How long the hub's reply to a request is: the fixed ones by their length
// (with what came in the same frame, so a padded reply is seen as such);
// the serial number and the custom list have none and end when the hub
// falls quiet.
tarn::exchange::AnswerForm replyForm(uint8_t opcode) {
  // The counts must agree with the sizes the readers check: 6 is two echo bytes and four id bytes,
  // 8 is two echoes, a result byte and five settings, and 3 is two echoes and a result byte. A new
  // opcode with a fixed reply needs its own case, or it is read as open-ended.
  switch (opcode) {
    case kUsbDevice: return tarn::exchange::AnswerForm::count(6, true);
    case kGetSerialSettings: return tarn::exchange::AnswerForm::count(8, true);
    case kSetSerialSettings:
    case kAddCustom:
    case kDeleteCustom:
    case kClearCustom: return tarn::exchange::AnswerForm::count(3, true);
    default: return tarn::exchange::AnswerForm::open();
  }
}

// A hub reply is one frame: at most this long.
constexpr size_t kMaxReply = 65535;

}  // namespace

int32_t CTarnControllerConfig::askHub(const std::vector<uint8_t>& request, int32_t timeoutMs,
                                      std::vector<uint8_t>& reply) {
  // The opcode in byte 0 decides how the reply ends, so the request must not be empty; at(0)
  // throws if it is.
  return tarnDeviceInfoRead(kHubId, request.data(), static_cast<int32_t>(request.size()), replyForm(request.at(0)),
                            kMaxReply, reply, timeoutMs);
}

// Lists the present device ids in ascending order, each followed by a bar: ids 3 and 7 give
// "3|7|". With the link down or no device present, an empty text is still stored through answer
// and replaces the previous result.
const char16_t* CTarnControllerConfig::searchDevices() {
  XStringW text;
  // What the hub reported on this controller's own link, and only while the
  // link is up: a lost link's last report is stale.
  if (!linkUp()) return answer(std::move(text));
  // The table is looked up by this controller's port handle, which keeps devices seen on other
  // ports out of the list.
  const auto& presence = CTarnPresenceTable::of(portHandle());
  // Starts at 1 because id 0 is the hub itself.
  for (int32_t id = 1; id <= 254; ++id)
    if (presence.isPresent(id)) text.AppendFormat(u"%d|", id);
  return answer(std::move(text));
}

const char16_t* CTarnControllerConfig::getYhiveSerialNumber() {
  // In bypass mode the request would reach the attached device raw.
  if (commandMode() == TARN_COMMAND_MODE_BYPASS) return kNoText;
  std::vector<uint8_t> reply;
  const int32_t rc = askHub({kSerialNumber}, kShortTimeoutMs, reply);
  if (rc != 0) {
    CONFIG_TRACE_ERROR("getYhiveSerialNumber", u"getYhiveSerialNumber read fail=%d", rc);
    return kNoText;
  }
  XStringW text;
  // The reader skips the two leading bytes and stops at the first zero: 18 00 41 42 00 gives "AB".
  if (tarn::config::readSerialNumberReply(reply, kSerialNumber, text) != ReplyVerdict::Ok) {
    CONFIG_TRACE_ERROR("getYhiveSerialNumber", u"getYhiveSerialNumber Invalid read data");
    return kNoText;
  }
  CONFIG_TRACE("getYhiveSerialNumber", u"getYhiveSerialNumber:%s", text.GetText());
  return answer(std::move(text));
}

// The reply must be exactly six bytes, and its last four are printed as hex: 45 02 5b 3e 00 01 for
// device 2 gives "VID_5b3e&PID_0001".
const char16_t* CTarnControllerConfig::getUSBDevice(int32_t deviceId) {
  if (commandMode() == TARN_COMMAND_MODE_BYPASS) return kNoText;
  std::vector<uint8_t> reply;
  const int32_t rc = askHub({kUsbDevice, low(deviceId)}, kShortTimeoutMs, reply);
  if (rc != 0) {
    CONFIG_TRACE_ERROR("getUSBDevice", u"getUSBDevice read fail=%d", rc);
    return kNoText;
  }
  XStringW text;
  if (tarn::config::readUsbDeviceReply(reply, kUsbDevice, low(deviceId), text) != ReplyVerdict::Ok) {
    CONFIG_TRACE_ERROR("getUSBDevice", u"getUSBDevice invalid read data");
    return kNoText;
  }
  CONFIG_TRACE("getUSBDevice", u"getUSBDevice:%s", text.GetText());
  return answer(std::move(text));
}

// The five settings are printed as the decimal values of their bytes, so 0D 02 00 05 08 01 00 00
// for device 2 gives "5|8|1|0|0".
const char16_t* CTarnControllerConfig::getSerialConfiguration(int32_t deviceId) {
  if (commandMode() == TARN_COMMAND_MODE_BYPASS) return kNoText;
  std::vector<uint8_t> reply;
  const int32_t rc = askHub({kGetSerialSettings, low(deviceId)}, kLongTimeoutMs, reply);
  if (rc != 0) {
    CONFIG_TRACE_ERROR("getSerialConfiguration", u"getSerialConfiguration read fail=%d", rc);
    return kNoText;
  }
  XStringW text;
  const ReplyVerdict verdict = tarn::config::readSerialSettingsReply(reply, kGetSerialSettings, low(deviceId), text);
  if (verdict == ReplyVerdict::Invalid) {
    CONFIG_TRACE_ERROR("getSerialConfiguration", u"getSerialConfiguration invalid read data");
    return kNoText;
  }
  // A refusal is reported only for a reply of the full length, which is what makes reading
  // reply[2] for the trace valid.
  if (verdict == ReplyVerdict::Refused) {
    CONFIG_TRACE_ERROR("getSerialConfiguration", u"getSerialConfiguration failed. result : %d", reply[2]);
    return kNoText;
  }
  CONFIG_TRACE("getSerialConfiguration", u"-getSerialConfiguration");
  return answer(std::move(text));
}

// Sends seven bytes: the opcode, the device and the five settings, each cut to one byte by low. A
// failed exchange returns its own code, while a reply of the wrong length and a non-zero result
// byte both become TARN_RESULT_FAILURE.
int32_t CTarnControllerConfig::setSerialConfiguration(int32_t deviceId, int32_t baudRate, int32_t dataBits,
                                                      int32_t stopBits, int32_t parity, int32_t flowControl) {
  if (commandMode() == TARN_COMMAND_MODE_BYPASS) return TARN_RESULT_NOT_SUPPORTED;
  std::vector<uint8_t> reply;
  const int32_t rc = askHub(
      {kSetSerialSettings, low(deviceId), low(baudRate), low(dataBits), low(stopBits), low(parity), low(flowControl)},
      kLongTimeoutMs, reply);
  if (rc != 0) {
    CONFIG_TRACE_ERROR("setSerialConfiguration", u"setSerialConfiguration read fail=%d", rc);
    return rc;
  }
  if (tarn::config::readSetSerialReply(reply) != ReplyVerdict::Ok) return TARN_RESULT_FAILURE;
  CONFIG_TRACE("setSerialConfiguration", u"-setSerialConfiguration");
  return 0;
}

// A reply of just the two leading bytes is a valid, empty list, so an empty text can mean either
// no entries or a failure. For type 1, 40 01 5b 3e 00 01 gives "5b3e&0001|".
const char16_t* CTarnControllerConfig::getCustomDevices(int32_t deviceType) {
  if (commandMode() == TARN_COMMAND_MODE_BYPASS) return kNoText;
  std::vector<uint8_t> reply;
  const int32_t rc = askHub({kListCustom, low(deviceType)}, kLongTimeoutMs, reply);
  if (rc != 0) {
    CONFIG_TRACE_ERROR("getCustomDevices", u"getCustomDevices read fail=%d", rc);
    return kNoText;
  }
  // Must start empty, because the reader appends its entries to it.
  XStringW text;
  if (tarn::config::readCustomDevicesReply(reply, kListCustom, low(deviceType), text) != ReplyVerdict::Ok) {
    CONFIG_TRACE_ERROR("getCustomDevices", u"getCustomDevices invalid read data");
    return kNoText;
  }
  CONFIG_TRACE("getCustomDevices", u"-getCustomDevices");
  return answer(std::move(text));
}

// Builds the six-byte request, with both ids in the order their digits are written: opcode 41,
// type 1, "5b3e" and "0001" give 41 01 5b 3e 00 01. Hex bytes after the second are ignored, and
// request is left untouched on failure.
bool CTarnControllerConfig::customDeviceRequest(uint8_t opcode, int32_t deviceType, const char16_t* vendorId,
                                                const char16_t* productId, std::vector<uint8_t>& request) {
  std::vector<uint8_t> vendor;
  std::vector<uint8_t> product;
  // A non-zero count means at least one byte plus the spare one, so indexes 0 and 1 below exist. A
  // single digit counts as zero bytes and is rejected too.
  if (tarn::config::HexToBytes(XStringW(vendorId), vendor) == 0 ||
      tarn::config::HexToBytes(XStringW(productId), product) == 0)
    return false;
  // One hex byte yields a second byte 00 (the reader's spare byte).
  request = {opcode, low(deviceType), vendor[0], vendor[1], product[0], product[1]};
  return true;
}

// Shared exchange for adding, deleting and clearing. The request needs at least two bytes, since
// the first two are compared with the reply's echoes. readFailLine and resultLine must each take
// one integer; the other two lines take none. The function name arrives complete because the trace
// macros accept only literals.
int32_t CTarnControllerConfig::changeCustomDevices(const char* function, const std::vector<uint8_t>& request,
                                                   const char16_t* readFailLine, const char16_t* invalidLine,
                                                   const char16_t* resultLine, const char16_t* successLine) {
  std::vector<uint8_t> reply;
  const int32_t rc = askHub(request, kShortTimeoutMs, reply);
  if (rc != 0) {
    traceErrorFormatById(function, __LINE__, kTraceLoggerControllers, readFailLine, rc);
    return rc;
  }
  const ReplyVerdict verdict = tarn::config::readCustomChangeReply(reply, request[0], request[1]);
  if (verdict == ReplyVerdict::Invalid) {
    traceErrorFormatById(function, __LINE__, kTraceLoggerControllers, invalidLine);
    return TARN_RESULT_FAILURE;
  }
  if (verdict == ReplyVerdict::Refused) {
    traceErrorFormatById(function, __LINE__, kTraceLoggerControllers, resultLine, reply[2]);
    return TARN_RESULT_FAILURE;
  }
  traceFormatById(function, __LINE__, kTraceLoggerControllers, successLine);
  return 0;
}

int32_t CTarnControllerConfig::addCustomDevice(int32_t deviceType, const char16_t* vendorId,
                                               const char16_t* productId) {
  // Tested before the ids are parsed, so in bypass mode even malformed ids give
  // TARN_RESULT_NOT_SUPPORTED.
  if (commandMode() == TARN_COMMAND_MODE_BYPASS) return TARN_RESULT_NOT_SUPPORTED;
  std::vector<uint8_t> request;
  if (!customDeviceRequest(kAddCustom, deviceType, vendorId, productId, request)) {
    CONFIG_TRACE_ERROR("addCustomDevice", u"addCustomDevice invalid argument");
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  return changeCustomDevices("CTarnControllerConfig::addCustomDevice", request, u"addCustomDevice read fail=%d",
                             u"addCustomDevice invalid read data", u"addCustomDevice returns fail. Result : %d",
                             u"-addCustomDevice");
}

// Differs from addCustomDevice only in the opcode and the trace texts; the two ids again name the
// entry.
int32_t CTarnControllerConfig::deleteCustomDevice(int32_t deviceType, const char16_t* vendorId,
                                                  const char16_t* productId) {
  if (commandMode() == TARN_COMMAND_MODE_BYPASS) return TARN_RESULT_NOT_SUPPORTED;
  std::vector<uint8_t> request;
  if (!customDeviceRequest(kDeleteCustom, deviceType, vendorId, productId, request)) {
    CONFIG_TRACE_ERROR("deleteCustomDevice", u"deleteCustomDevice invalid argument");
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  return changeCustomDevices("CTarnControllerConfig::deleteCustomDevice", request, u"deleteCustomDevice read fail=%d",
                             u"deleteCustomDevice invalid read data", u"deleteCustomDevice returns fail. Result : %d",
                             u"-deleteCustomDevice");
}

// Needs no ids: the request is the opcode and the type alone, so type 1 sends 43 01, and a reply
// of 43 01 00 means success.
int32_t CTarnControllerConfig::reInitCustomDeviceType(int32_t deviceType) {
  if (commandMode() == TARN_COMMAND_MODE_BYPASS) return TARN_RESULT_NOT_SUPPORTED;
  return changeCustomDevices("CTarnControllerConfig::reInitCustomDeviceType", {kClearCustom, low(deviceType)},
                             u"reInitCustomDeviceType read fail=%d", u"reInitCustomDeviceType invalid read data",
                             u"reInitCustomDeviceType returns fail. Result : %d", u"-reInitCustomDeviceType");
}

// The base controller library defines a function with this same signature, so only one of the two
// definitions can be linked into a binary.
int32_t createController(int32_t interfaceType, const std::u16string& address) {
  return createControllerOf<CTarnControllerConfig>(interfaceType, address);
}
