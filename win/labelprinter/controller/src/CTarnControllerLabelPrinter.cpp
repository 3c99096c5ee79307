/*
 * Runs a label printer on top of CTarnControllerDevices: it finds and opens the device, puts
 * questions to it and sends label jobs or raw bytes. Drawing calls go to builder_, which collects
 * the label until printBuffer takes it out as one job and writes it to the device id. Questions go
 * through ask, and their replies become texts kept in members, so that the pointers handed out
 * outlast the call. Outcomes are recorded with setLastResult; the sending functions set it to 0
 * before they write and read it back afterwards.
 */
#include "tarn/labelprinter/CTarnControllerLabelPrinter.h"

#include <algorithm>
#include <memory>

#include "tarn/catalogue/CKVLDeviceList.h"
#include "tarn/core/CKVLQueue.h"
#include "tarn/core/CRegistUsb.h"
#include "tarn/core/TarnControllerFactory.h"
#include "tarn/core/Trace.h"
#include "tarn/core/XStringW.h"
#include "tarn/labelgraphics/Base64.h"
#include "tarn/labelprinter/LabelQueries.h"

namespace {

using namespace tarn::labelprinter;
using tarn::exchange::AnswerForm;

constexpr uint32_t kPrintJobCapacity = 1024;

// `op` must be a string literal, because it is joined to the class prefix by literal
// concatenation. __LINE__ expands where the macro is used, so the trace shows the caller's line.
#define LP_TRACE(op, ...) \
  traceFormatById("CTarnControllerLabelPrinter::" op, __LINE__, kTraceLoggerControllers, __VA_ARGS__)
#define LP_TRACE_ERROR(op, ...) \
  traceErrorFormatById("CTarnControllerLabelPrinter::" op, __LINE__, kTraceLoggerControllers, __VA_ARGS__)

// Takes the bare four digits only: "0a1F" passes, while "pid_0a1F" fails on its length of 8.
bool isHexPid(const std::u16string& text) {
  return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char16_t c) {
           return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
         });
}

bool isUsbWord(const std::u16string& text) {
  if (text.size() != 3) return false;
  // Setting bit 0x20 folds ASCII case: 'U' (0x55) becomes 'u' (0x75), so "USB", "usb" and "Usb"
  // all match.
  for (size_t i = 0; i < 3; ++i)
    if ((text[i] | 0x20) != u"usb"[i]) return false;
  return true;
}

// An address that the catalogue does not know, or whose entry the list does not allow, counts as
// no match, whatever its category.
bool hasCategory(const CKVLDeviceList& list, const XStringW& address, int32_t category) {
  const CKVLDeviceInfo* entry = list.FindByAddress(address);
  return entry != nullptr && list.IsAllowed(entry) && entry->GetCategory() == category;
}

bool isAnyLabelPrinter(const CKVLDeviceList& list, const XStringW& address) {
  return IsLabelPrinter(list, address) || IsMobileLabelPrinter(list, address);
}

std::u16string text16(const XStringW& text) { return std::u16string(text.GetText(), size_t(text.GetLength())); }

}  // namespace

bool IsLabelPrinter(const CKVLDeviceList& list, const XStringW& address) { return hasCategory(list, address, 1); }

bool IsMobileLabelPrinter(const CKVLDeviceList& list, const XStringW& address) { return hasCategory(list, address, 7); }

// createController passes the same pair, 1 and 9; keep the two in step.
CTarnControllerLabelPrinter::CTarnControllerLabelPrinter() { setDeviceIdBlock(1, 9); }

CTarnControllerLabelPrinter::~CTarnControllerLabelPrinter() = default;

int32_t CTarnControllerLabelPrinter::openService() {
  // An open leaves the block's first id at 0 (ids 1 to 9 round down), so
  // asking again with it would run the open road for id 0 over the working
  // link, and undo that link when it fails. Answer as a second open of the
  // same id does.
  if (opened()) {
    setLastResult(1);
    return 1;
  }
  return CTarnControllerDevices::openService();
}

int32_t CTarnControllerLabelPrinter::openServiceById(int32_t deviceId, int32_t timeoutMs) {
  LP_TRACE("openServiceById", u"openServiceById(%d)", deviceId);
  setLastResult(0);
  const int32_t result = CTarnControllerDevices::openServiceById(deviceId, timeoutMs);
  // The base class's code goes back as it is, and the printer is not asked for its name over a
  // link that did not open.
  if (result != 0) return result;
  // A printer that does not name itself still opens; the next open asks again.
  getDeviceName(nullptr);
  // A failed name query leaves its code behind, for example 1005 after a timeout; without this
  // reset a successful open would be recorded as failed.
  setLastResult(0);
  return 0;
}

int32_t CTarnControllerLabelPrinter::closeService(int32_t value) {
  LP_TRACE("closeService", u"closeService(%d)", value);
  return CTarnControllerDevices::closeService(value);
}

// Asks the printer only while deviceName_ is empty, and a failed query leaves it empty, so the
// next call tries again. A null `out` just fills the cache, as openServiceById does.
int32_t CTarnControllerLabelPrinter::getDeviceName(char16_t* out) {
  if (deviceName_.empty()) {
    std::u16string name;
    setLastResult(getLabelInfo('0', name));
    if (lastResult() == 0) deviceName_ = name;
  }
  if (out != nullptr && !deviceName_.empty()) {
    // `out` needs room for kDeviceTextUnits units: a longer name is cut to one less, which leaves
    // space for the NUL. When no name is known, `out` is not written at all.
    const size_t count = std::min(deviceName_.size(), kDeviceTextUnits - 1);
    std::copy_n(deviceName_.data(), count, out);
    out[count] = u'\0';
  }
  return lastResult();
}

int32_t CTarnControllerLabelPrinter::getCodepage(char16_t* out) {
  LP_TRACE("getCodepage", u"getCodepage");
  return CTarnControllerDevices::getCodepage(out);
}

int32_t CTarnControllerLabelPrinter::sendFile(const char16_t* path) {
  LP_TRACE("sendFile", u"sendFile(%s)", path != nullptr ? path : u"");
  if (path != nullptr) {
    const std::u16string p(path);
    // A path of four characters or fewer is compared whole, which also keeps substr from starting
    // before the text. "C:\fw\A.FLS" gives ".FLS", lowered to ".fls", and takes the firmware road;
    // other paths, and null, go to the base class.
    std::u16string tail = p.size() > 4 ? p.substr(p.size() - 4) : p;
    for (auto& c : tail)
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 0x20);
    if (tail == u".fls") return downloadFirmware(path);
  }
  return CTarnControllerDevices::sendFile(path);
}

// Turns what the application gave into a device path. In bypass mode the forms are tried in a
// fixed order: empty or "USB", four hex digits, a full path starting with \\?\, a model name, and
// last a serial number. Each road accepts only devices that the catalogue lists as label printers,
// and the device path is replaced only on success.
int32_t CTarnControllerLabelPrinter::resolveUsbAddress() {
  if (commandMode() == TARN_COMMAND_MODE_HUB) return CTarnControllerDevices::resolveUsbAddress();
  if (commandMode() != TARN_COMMAND_MODE_BYPASS) return TARN_RESULT_PORT_FAILED;

  const CKVLDeviceList& list = *getDeviceList();
  // A failed search keeps the address the application gave, so that a
  // later open looks for the same device again.
  const std::u16string given = devicePath();
  std::u16string address = given.empty() ? u"USB" : given;
  std::u16string resolved;
  if (!isUsbWord(address)) {
    const XStringW text(address);
    if (isHexPid(address)) {
      if (isAnyLabelPrinter(list, text)) resolved = text16(getUsbPathByPid(text));
    } else if (address.rfind(u"\\\\?\\", 0) == 0) {
      // The path is judged by the product id inside it and then used exactly as given.
      if (isAnyLabelPrinter(list, getPidFromPath(text))) resolved = address;
    } else {
      const XStringW pid = list.GetPidByModelName(text);
      if (pid.GetLength() != 0) {
        // Once the text is known as a model name, it is not tried as a serial number, even when
        // that model is no label printer or is not connected.
        if (isAnyLabelPrinter(list, pid)) resolved = text16(getUsbPathByPid(pid));
      } else {
        const XStringW path = getUsbPathBySerial(text);
        // A serial number says nothing about the kind of device, so the path found is itself
        // checked against the catalogue.
        if (isAnyLabelPrinter(list, path)) resolved = text16(path);
      }
    }
  } else {
    const auto pids = getUsbPidList();
    const int32_t count = pids ? pids->GetCount() : 0;
    // The first label printer with a path wins. A matching id whose path comes back empty does not
    // end the search, and a null list counts as zero entries.
    for (int32_t i = 0; i < count && resolved.empty(); ++i) {
      const XStringW pid = pids->GetAt(i);
      if (IsLabelPrinter(list, pid) || IsMobileLabelPrinter(list, pid)) resolved = text16(getUsbPathByPid(pid));
    }
  }
  if (resolved.empty()) return TARN_RESULT_PORT_FAILED;
  setDevicePath(resolved);
  return 0;
}

// The one road for all queries, with a common size limit and timeout. It returns the outcome
// without recording it; callers pass it to setLastResult.
int32_t CTarnControllerLabelPrinter::ask(const std::vector<uint8_t>& request, const AnswerForm& form,
                                         std::vector<uint8_t>& reply) {
  return tarnDeviceInfoRead(getDeviceId(), request.data(), int32_t(request.size()), form, kMaxAnswer, reply,
                            kQueryTimeoutMs);
}

// `text` is written only on success, so callers that start with an empty string still have an
// empty one after a failure.
int32_t CTarnControllerLabelPrinter::getLabelInfo(char letter, std::u16string& text) {
  std::vector<uint8_t> reply;
  const int32_t result = ask(infoRequest(letter), AnswerForm::line(), reply);
  if (result != 0) {
    setLastResult(result);
    LP_TRACE_ERROR("getLabelInfo", u"getLabelInfo read fail=%d", result);
    return result;
  }
  // A read can succeed and still bring no characters; that is turned into a failure so that 0
  // always means there is a text source.
  if (reply.empty()) {
    setLastResult(TARN_RESULT_FAILURE);
    LP_TRACE_ERROR("getLabelInfo", u"getLabelInfo read zero");
    return TARN_RESULT_FAILURE;
  }
  setLastResult(0);
  text = replyText(reply.data(), reply.size());
  LP_TRACE("getLabelInfo", u"getLabelInfo:%s", text.c_str());
  return 0;
}

// Asks the printer on every call, unlike getDeviceName. modelName_ is overwritten on failure too,
// becoming empty, so connectedModel cannot look up a name left from an earlier printer.
const char16_t* CTarnControllerLabelPrinter::getModelName() {
  std::u16string text;
  const int32_t result = getLabelInfo('0', text);
  setLastResult(result);
  modelName_ = text;
  return result == 0 ? modelName_.c_str() : nullptr;
}

const char16_t* CTarnControllerLabelPrinter::getFirmwareVersion() {
  std::u16string text;
  const int32_t result = getLabelInfo('2', text);
  setLastResult(result);
  firmwareVersion_ = text;
  return result == 0 ? firmwareVersion_.c_str() : nullptr;
}

int32_t CTarnControllerLabelPrinter::checkPrinterStatus() {
  LP_TRACE("checkPrinterStatus", u"+checkPrinterStatus");
  std::vector<uint8_t> reply;
  const int32_t result = ask(statusRequest(), AnswerForm::count(2), reply);
  if (result != 0) {
    setLastResult(result);
    LP_TRACE_ERROR("checkPrinterStatus", u"checkPrinterStatus read fail=%d", result);
    return result;
  }
  // Guards the reads of reply[0] and reply[1] below.
  if (reply.size() < 2) {
    setLastResult(TARN_RESULT_FAILURE);
    LP_TRACE_ERROR("checkPrinterStatus", u"checkPrinterStatus read zero");
    return TARN_RESULT_FAILURE;
  }
  setLastResult(0);
  const int32_t code = statusCode(reply[0], reply[1]);
  // The callback also gets 0, when there is no condition to report. It and the code are captured
  // by value, so the call reads nothing from this controller.
  if (const auto callback = statusCallback()) ExportLock::callUnlocked([callback, code] { callback(code); });
  return code;
}

const char16_t* CTarnControllerLabelPrinter::getStatisticsData(int32_t kind) {
  std::vector<uint8_t> reply;
  const int32_t result = ask(statisticsRequest(kind), AnswerForm::line(), reply);
  if (result != 0) {
    setLastResult(result);
    LP_TRACE_ERROR("getStatisticsData", u"getLabelInfo read fail=%d", result);
    return nullptr;
  }
  if (reply.empty()) {
    setLastResult(TARN_RESULT_FAILURE);
    LP_TRACE_ERROR("getStatisticsData", u"getLabelInfo read zero");
    return nullptr;
  }
  setLastResult(0);
  // Replaced only on success; a failed query returns null and leaves the previous text in place.
  statistics_ = replyText(reply.data(), reply.size());
  return statistics_.c_str();
}

// The result of getModelName is not checked here, since a failure shows as an empty name. The
// entry comes from the caller's list, which callers keep alive while they read it.
const CKVLDeviceInfo* CTarnControllerLabelPrinter::connectedModel(const CKVLDeviceList& list) {
  getModelName();
  modelName_ = trimTrailingSpace(modelName_);
  return list.FindByAddress(XStringW(modelName_));
}

int32_t CTarnControllerLabelPrinter::getPrinterDPI() {
  const CKVLDeviceList list;
  const CKVLDeviceInfo* entry = connectedModel(list);
  // A resolution of 0 in the entry is treated like a model that was not found.
  return entry != nullptr && entry->dpi != 0 ? entry->dpi : TARN_RESULT_TIMEOUT;
}

int32_t CTarnControllerLabelPrinter::getMaxWidth() {
  const CKVLDeviceList list;
  const CKVLDeviceInfo* entry = connectedModel(list);
  return entry != nullptr && entry->widthMax != 0 ? entry->widthMax : TARN_RESULT_TIMEOUT;
}

const char16_t* CTarnControllerLabelPrinter::getSupportedSpeeds() {
  supportedSpeeds_.clear();
  const CKVLDeviceList list;
  const CKVLDeviceInfo* entry = connectedModel(list);
  if (entry == nullptr) return nullptr;
  const auto speeds = speedsText(entry->speedMax);
  // No value and an empty text are different answers: the first returns null, the second an empty
  // string.
  if (!speeds) return nullptr;
  supportedSpeeds_ = *speeds;
  return supportedSpeeds_.c_str();
}

int32_t CTarnControllerLabelPrinter::printBuffer(int32_t copies) {
  CKVLQueue job(kPrintJobCapacity);
  const int32_t result = builder_.printBuffer(copies, job);
  setLastResult(result);
  if (result != 0) return result;
  // A short write, say 120 of 300 bytes, becomes TARN_RESULT_FAILURE only if no code has been
  // recorded since the reset above; a more specific one is kept.
  if (job.length > 0 && tarnPackWriteData(job.data, job.length, getDeviceId()) != int32_t(job.length) &&
      lastResult() == 0)
    setLastResult(TARN_RESULT_FAILURE);
  return lastResult();
}

int32_t CTarnControllerLabelPrinter::printRawData(const uint8_t* data, int32_t length) {
  setLastResult(0);
  // The sign is tested before the cast below, where -1 would turn into 4294967295. Null with
  // length 0 is accepted and sends nothing.
  if (length < 0 || (data == nullptr && length > 0)) {
    setLastResult(TARN_RESULT_INVALID_ARGUMENT);
    return TARN_RESULT_INVALID_ARGUMENT;
  }
  if (length > 0 && tarnPackWriteData(data, uint32_t(length), getDeviceId()) != length && lastResult() == 0)
    setLastResult(TARN_RESULT_FAILURE);
  return lastResult();
}

int32_t CTarnControllerLabelPrinter::drawImageFile(const char16_t* path, int32_t x, int32_t y, int32_t width,
                                                   int32_t threshold, int32_t dithering, int32_t compression) {
  return keepResult(builder_.drawImageFile(path, x, y, width, threshold, dithering, compression));
}

int32_t CTarnControllerLabelPrinter::drawBase64Image(const char16_t* text, int32_t x, int32_t y, int32_t width,
                                                     int32_t threshold, int32_t dithering, int32_t compression) {
  // Owns the decoded bytes and must live until drawImage returns. The count is passed on untested,
  // so drawImage's result also covers a text that did not decode.
  std::unique_ptr<uint8_t[]> picture;
  const int32_t count = base64DecodeText(text, picture);
  return keepResult(builder_.drawImage(picture.get(), count, x, y, width, threshold, dithering, compression));
}

int32_t createController(int32_t interfaceType, const std::u16string& address) {
  return createControllerOf<CTarnControllerLabelPrinter>(interfaceType, address, 1, 9);
}
