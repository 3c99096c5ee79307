/*
 * Asks a hub, or a printer forwarding to USB peripherals, for device tables, serial settings and
 * serial numbers, and changes the first two. A typical request takes the operation lock, checks
 * that the device is open and the arguments fit, and builds its bytes in the command set that
 * usbControl() selects. It then hands them to exchange or exchangeInto with a function that
 * recognises the matching reply. setSerialConfig differs: it writes and returns without waiting
 * for an answer. Values reach the caller through a block, and the overloads that return a value
 * directly wrap the block form and drop its result code.
 */
#include <algorithm>
#include <cctype>

#include "Clock.h"
#include "internal/Log.h"
#include "KvlCommandObject.h"
#include "KvlCommandPOS.h"
#include "KvlCommandYHV.h"
#include "TarnControllerConfig.h"
#include "tarn/platform/asciicase.h"
#include "ControllerRoutes.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// Seconds to wait for a reply, used by the requests here that take no timeout of their own.
constexpr double kLimit = 1.5;

// Identities from both command sets pass through here, so callers see one letter case whichever
// side answered.
std::string upper(std::string text) { return platform::asciiUppered(std::move(text)); }

// Builds from raw reply bytes the same vendor&product text that the printer branches join from
// already parsed strings.
std::string identity(uint8_t vidHigh, uint8_t vidLow, uint8_t pidHigh, uint8_t pidLow) {
  return upper(kvlHexPair(vidHigh, vidLow) + "&" + kvlHexPair(pidHigh, pidLow));
}

// The wire swaps parity codes 1 and 2.
int64_t parityFromWire(uint8_t code) { return code == 1 ? 2 : code == 2 ? 1 : code; }

// One comparison covers both ends of the range: a negative value turns into a huge unsigned one,
// so above(-1, 7) is true just like above(8, 7).
bool above(int64_t value, uint64_t max) { return static_cast<uint64_t>(value) > max; }

// One request from the forwarding printer's builder or the hub's: both name
// it alike, `add` calls it on whichever is given.
template <typename Add>
std::vector<uint8_t> familyRequest(bool usb, Add add) {
  // Both branches are compiled whatever usb is, so a callable passed as add must use only methods
  // that both builders have, with arguments both accept.
  if (usb) {
    KvlCommandPOS pos;
    add(pos);
    return pos.getBuffer();
  }
  KvlCommandYHV hub;
  add(hub);
  return hub.getBuffer();
}

// The text goes in as an argument to "%s", not as the format, so a percent sign in a caller's vid
// or pid is printed and not interpreted.
void trace(const char* function, const std::string& args) { TARN_LOG(LogLevel::trace, function, "%s", args.c_str()); }

}  // namespace

// The mapping follows no formula, and 0 is a valid type (class 10), so callers must test for a
// negative result and not for zero.
int64_t TarnControllerConfig::hubDeviceType(int64_t classCode) {
  switch (classCode) {
    case 1: return 1;
    case 10: return 0;
    case 30: return 2;
    case 40: return 3;
    case 60: return 4;
    case 70: return 5;
    case 80: return 6;
    case 110: return 7;
    case 120: return 8;
    case 130: return 9;
    default: return -1;
  }
}

int64_t TarnControllerConfig::getCustomDevices(int64_t classCode, const TextListBlock& given) {
  // exchange takes this lock again further down on the same thread, so the lock has to allow
  // nesting. Holding it from here keeps the checks, the request and its reply in one operation.
  const OperationLock operation(*this);
  const TextListBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  trace("TarnControllerConfig::getCustomDevices:vidPidListBlock:", "class = " + std::to_string(classCode));
  // The open check comes first, so a closed device is reported as such even when the class code is
  // unknown too.
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  const int64_t type = hubDeviceType(classCode);
  if (type < 0) return TARN_FAIL_INVALID_PARAMETER;
  const bool usb = usbControl();
  const Bytes request = familyRequest(usb, [&](auto& b) { b.addGetCustomDeviceListWithDeviceType(type); });
  std::vector<std::string> list;
  // exchangeInto runs this on a scratch list to judge incoming bytes, then once more on the
  // accepted reply to fill the real list. It must therefore give the same result each time and
  // depend only on the buffer and its captured copies.
  const int64_t result = exchangeInto(request, kLimit, list, [usb, type](const Bytes& buffer, auto& list) {
    list.clear();
    if (usb) {
      int64_t reported = -1;
      std::vector<KvlCustomDevice> entries;
      // A list for another device type is not accepted as the answer to this request.
      if (!KvlCommandPOS::parseGetCustomDeviceList(buffer, &reported, &entries) || reported != type) return false;
      for (auto& entry : entries) list.push_back(upper(entry[kCustomDeviceVID] + "&" + entry[kCustomDevicePID]));
    } else {
      // The shortest reply is 6 bytes: 0x40, the type and one entry of four. With 9 bytes the loop
      // reads the entry at 2 and stops at 6, because 6 + 4 is past the end.
      if (buffer.size() < 6 || buffer[0] != 0x40 || buffer[1] != type) return false;
      // Whole entries only: a cut-off last entry is not read.
      for (size_t at = 2; at + 4 <= buffer.size(); at += 4)
        list.push_back(identity(buffer[at], buffer[at + 1], buffer[at + 2], buffer[at + 3]));
    }
    // A reply without entries is not accepted, so an empty table ends in TARN_FAIL and not in
    // success with an empty list.
    return !list.empty();
  });
  // The block may be empty, and calling an empty std::function throws, so it is tested first. On
  // failure it is not called; only the result code tells.
  if (result == TARN_SUCCESS && block) block(list);
  return result;
}

// An empty list stands for a failed request; the code that says why is dropped here.
std::vector<std::string> TarnControllerConfig::getCustomDevices(int64_t classCode) {
  std::vector<std::string> list;
  getCustomDevices(classCode, [&](const std::vector<std::string>& found) { list = found; });
  return list;
}

// code: 0x41 add, 0x42 delete, 0x43 reset (no vid/pid).
int64_t TarnControllerConfig::customDeviceChange(uint8_t code, int64_t classCode, const std::string& vid,
                                                 const std::string& pid) {
  const OperationLock operation(*this);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // Vendor and product ids are four characters each. A reset names no device and passes both as
  // empty strings, so it is exempt from the length test.
  if (code != 0x43 && (vid.size() != 4 || pid.size() != 4)) return TARN_FAIL_INVALID_PARAMETER;
  const int64_t type = hubDeviceType(classCode);
  if (type < 0) return TARN_FAIL_INVALID_PARAMETER;
  const bool usb = usbControl();
  const Bytes request = familyRequest(usb, [&](auto& b) {
    // Anything other than 0x41 and 0x42 falls through to the reset, here and in the reply check
    // below. A new code needs its own branch in both places, or it would wipe the type's table
    // back to its initial state.
    if (code == 0x41)
      b.addAppendCustomDeviceWithDeviceType(type, vid, pid);
    else if (code == 0x42)
      b.addDelCustomDeviceWithDeviceType(type, vid, pid);
    else
      b.addReInitCustomDeviceWithDeviceType(type);
  });
  return exchange(request, kLimit, [usb, code, type](const Bytes& buffer) {
    // The hub repeats the code and the type, then gives 0 for success: 41 01 00 confirms an
    // addition for type 1. With any other third byte the reply is not accepted, and the caller
    // gets TARN_FAIL.
    if (!usb) return buffer.size() >= 3 && buffer[0] == code && buffer[1] == type && buffer[2] == 0;
    // Neither starting value can pass the final test, since type is not negative here and the
    // outcome has to be 0.
    int64_t reported = -1;
    int64_t outcome = -1;
    bool parsed = false;
    if (code == 0x41)
      parsed = KvlCommandPOS::parseAppendCustomDeviceResult(buffer, &reported, &outcome);
    else if (code == 0x42)
      parsed = KvlCommandPOS::parseDelCustomDeviceResult(buffer, &reported, &outcome);
    else
      parsed = KvlCommandPOS::parseReInitCustomDeviceResult(buffer, &reported, &outcome);
    return parsed && reported == type && outcome == 0;
  });
}

int64_t TarnControllerConfig::addCustomDevice(int64_t classCode, const std::string& vid, const std::string& pid) try {
  const OperationLock operation(*this);
  trace("TarnControllerConfig::addCustomDevice:vid:pid:", std::to_string(classCode) + " " + vid + " " + pid);
  return customDeviceChange(0x41, classCode, vid, pid);
} catch (const std::bad_alloc&) {
  // The handler belongs to the whole function body, so it also covers the strings built for the
  // trace. The operation lock taken above is already released when it runs, because a function's
  // locals are destroyed before its handler is entered.
  return allocationFailure("TarnControllerConfig::addCustomDevice");
}

int64_t TarnControllerConfig::deleteCustomDevice(int64_t classCode, const std::string& vid,
                                                 const std::string& pid) try {
  const OperationLock operation(*this);
  trace("TarnControllerConfig::deleteCustomDevice:vid:pid:", std::to_string(classCode) + " " + vid + " " + pid);
  return customDeviceChange(0x42, classCode, vid, pid);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerConfig::deleteCustomDevice");
}

int64_t TarnControllerConfig::reInitCustomDeviceType(int64_t classCode) {
  const OperationLock operation(*this);
  trace("TarnControllerConfig::reInitCustomDeviceType:", std::to_string(classCode));
  return customDeviceChange(0x43, classCode, "", "");
}

int64_t TarnControllerConfig::getUSBDevice(int64_t deviceId, const TextBlock& given) {
  const OperationLock operation(*this);
  const TextBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  trace("TarnControllerConfig::getUSBDevice:vidPidBlock:", std::to_string(deviceId));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The id is looked up in the port's list of present devices before anything is sent, so an
  // absent device fails at once instead of using up the reply time.
  if (!checkDeviceIdExist(deviceId)) return TARN_FAIL;
  const auto id = static_cast<uint8_t>(deviceId);
  const bool usb = usbControl();
  const Bytes request = familyRequest(usb, [&](auto& b) { b.addFindMatchDeviceWithID(id); });
  std::string text;
  const int64_t result = exchangeInto(request, kLimit, text, [usb, id](const Bytes& buffer, auto& text) {
    if (!usb) {
      // The layout is 0x45, the id, then vendor and product as two bytes each with the high byte
      // first, which makes 6 bytes.
      if (buffer.size() < 6 || buffer[0] != 0x45 || buffer[1] != id) return false;
      text = identity(buffer[2], buffer[3], buffer[4], buffer[5]);
      return true;
    }
    uint8_t reported = 0;
    std::string vid, pid;
    bool ok = false;
    // The reply must parse, name the id that was asked for and carry the success flag; otherwise
    // it is not taken as the answer.
    if (!KvlCommandPOS::parseFindMatchDeviceResult(buffer, &reported, &vid, &pid, &ok) || reported != id || !ok)
      return false;
    text = upper(vid + "&" + pid);
    return true;
  });
  if (result == TARN_SUCCESS && block) block(text);
  return result;
}

std::string TarnControllerConfig::getUSBDevice(int64_t deviceId) {
  const OperationLock operation(*this);
  std::string text;
  getUSBDevice(deviceId, [&](const std::string& found) { text = found; });
  return text;
}

// This uses the hub's command set without consulting usbControl(), and closeService sends it as
// the last query only when the printer's set is not in use. The timeout counts whole seconds.
int64_t TarnControllerConfig::getYhiveSerialNumber(const TextBlock& given, int64_t timeout) {
  const OperationLock operation(*this);
  const TextBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  trace("TarnControllerConfig::getYhiveSerialNumber:timeout:", std::to_string(timeout));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  KvlCommandYHV hub;
  hub.addGetBluetoothSerialNumber();
  std::string text;
  const int64_t result =
      exchangeInto(hub.getBuffer(), static_cast<double>(timeout), text, [](const Bytes& buffer, auto& text) {
        if (buffer.size() < 16 || buffer[0] != 0x18) return false;
        // The text follows the first zero byte; a reply without one is no answer.
        const auto zero = std::find(buffer.begin() + 1, buffer.end(), 0);
        if (zero == buffer.end()) return false;
        // The text ends at the next zero byte or at the end of the reply. For 0x18, twelve
        // non-zero bytes, a zero, then "AB", 16 bytes in all, the result is "AB". If the first
        // zero is the last byte, the text is empty and the reply is refused.
        const auto end = std::find(zero + 1, buffer.end(), 0);
        text.assign(zero + 1, end);
        return !text.empty();
      });
  if (result == TARN_SUCCESS && block) block(text);
  return result;
}

int64_t TarnControllerConfig::getYhiveSerialNumber(const TextBlock& block) { return getYhiveSerialNumber(block, 2); }

std::string TarnControllerConfig::getYhiveSerialNumber() {
  const OperationLock operation(*this);
  std::string text;
  getYhiveSerialNumber([&](const std::string& found) { text = found; });
  return text;
}

// The number of values depends on the link: four from a hub (baud rate, data bits, stop bits,
// parity), five from a forwarding printer, which adds flow control. Callers must check the size
// before reading a fifth.
int64_t TarnControllerConfig::getSerialConfig(int64_t deviceId, const NumberListBlock& given) {
  const OperationLock operation(*this);
  const NumberListBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  trace("TarnControllerConfig::getSerialConfig:serialConfigBlock:", std::to_string(deviceId));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!checkDeviceIdExist(deviceId)) return TARN_FAIL;
  const auto id = static_cast<uint8_t>(deviceId);
  const bool usb = usbControl();
  const Bytes request = familyRequest(usb, [&](auto& b) { b.addGetSerialCommConfigWithDeviceID(id); });
  std::vector<int64_t> values;
  const int64_t result = exchangeInto(request, kLimit, values, [usb, id](const Bytes& buffer, auto& values) {
    if (!usb) {
      if (buffer.size() < 6 || buffer[0] != 0x03 || buffer[1] != id) return false;
      // Baud rate, data bits and stop bits are passed on as the hub's codes. For device 5 the
      // reply 03 05 03 01 00 02 gives 3, 1, 0, 1, the wire's parity 2 having become 1.
      values = {buffer[2], buffer[3], buffer[4], parityFromWire(buffer[5])};
      return true;
    }
    uint8_t reported = 0;
    int64_t baud = 0, data = 0, stop = 0, parity = 0;
    uint8_t flow = 0;
    if (!KvlCommandPOS::parseGetSerialCommConfigWithData(buffer, &reported, &baud, &data, &stop, &parity, &flow) ||
        reported != id)
      return false;
    values = {baud, data, stop, parity, flow};
    return true;
  });
  if (result == TARN_SUCCESS && block) block(values);
  return result;
}

std::vector<int64_t> TarnControllerConfig::getSerialConfig(int64_t deviceId) {
  std::vector<int64_t> values;
  getSerialConfig(deviceId, [&](const std::vector<int64_t>& found) { values = found; });
  return values;
}

int64_t TarnControllerConfig::getSerialConfiguration(int64_t deviceId, const NumberListBlock& given) {
  const OperationLock operation(*this);
  const NumberListBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  trace("TarnControllerConfig::getSerialConfiguration:serialConfigBlock:", std::to_string(deviceId));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!checkDeviceIdExist(deviceId)) return TARN_FAIL;
  // The printer's reply to the plain query already includes flow control, so that request serves
  // here too and both links yield five values.
  if (usbControl()) return getSerialConfig(deviceId, block);
  const auto id = static_cast<uint8_t>(deviceId);
  KvlCommandYHV hub;
  hub.addGetSerialCommConfigAddFlowControlWithDeviceID(id);
  std::vector<int64_t> values;
  const int64_t result = exchangeInto(hub.getBuffer(), kLimit, values, [id](const Bytes& buffer, auto& values) {
    // A zero third byte is required, so the values start one place later than in getSerialConfig:
    // 0D 05 00 03 01 00 01 00 gives 3, 1, 0, 2, 0 for device 5.
    if (buffer.size() < 8 || buffer[0] != 0x0D || buffer[1] != id || buffer[2] != 0) return false;
    values = {buffer[3], buffer[4], buffer[5], parityFromWire(buffer[6]), buffer[7]};
    return true;
  });
  if (result == TARN_SUCCESS && block) block(values);
  return result;
}

std::vector<int64_t> TarnControllerConfig::getSerialConfiguration(int64_t deviceId) {
  std::vector<int64_t> values;
  getSerialConfiguration(deviceId, [&](const std::vector<int64_t>& found) { values = found; });
  return values;
}

int64_t TarnControllerConfig::setSerialConfig(int64_t deviceId, int64_t baudRate, int64_t dataBit, int64_t stopBit,
                                              int64_t parityBit) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerConfig::setSerialConfig:baudRate:dataBit:stopBit:parityBit:", "%ld %ld %ld %ld %ld",
           static_cast<long>(deviceId), static_cast<long>(baudRate), static_cast<long>(dataBit),
           static_cast<long>(stopBit), static_cast<long>(parityBit));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // Only the hub's command set is served here; behind a forwarding printer, setSerialConfiguration
  // is the call that works.
  if (usbControl()) return TARN_FAIL_NOT_SUPPORTED;
  // The settings are codes, not plain figures: baud rate 0 to 7, parity 0 to 2, data and stop bits
  // 0 or 1. A baudRate of 9600 is refused.
  if (above(parityBit, 2) || above(baudRate, 7) || above(dataBit, 1) || above(stopBit, 1))
    return TARN_FAIL_INVALID_PARAMETER;
  if (!checkDeviceIdExist(deviceId)) return TARN_FAIL;
  // The pause runs with the operation lock held, so other operations on this controller that need
  // the lock wait through it as well.
  platform::sleepSeconds(0.1);
  clearResponseBuffer();
  KvlCommandYHV hub;
  if (!hub.addSetSerialCommConfigWithDeviceID(static_cast<uint8_t>(deviceId), baudRate, dataBit, stopBit, parityBit))
    return TARN_FAIL;
  // The base class's write is named explicitly, because this class's own directIO ends the
  // conversation's hold and would wrap the bytes in hub frames. Success means the write was
  // accepted, not that the device confirmed the settings, and every other result becomes
  // TARN_FAIL.
  return TarnControllerDevices::directIO(hub.getBuffer()) == TARN_SUCCESS ? TARN_SUCCESS : TARN_FAIL;
}

int64_t TarnControllerConfig::setSerialConfiguration(int64_t deviceId, int64_t baudRate, int64_t dataBit,
                                                     int64_t stopBit, int64_t parityBit, int64_t flowControl) {
  const OperationLock operation(*this);
  TARN_LOG(
      LogLevel::trace, "TarnControllerConfig::setSerialConfiguration:baudRate:dataBit:stopBit:parityBit:flowControl:",
      "%ld %ld %ld %ld %ld %ld", static_cast<long>(deviceId), static_cast<long>(baudRate), static_cast<long>(dataBit),
      static_cast<long>(stopBit), static_cast<long>(parityBit), static_cast<long>(flowControl));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // Flow control is a code too, 0 or 1. All ranges are checked on the full 64-bit values, before
  // flowControl is narrowed to one byte, where 256 would pass as 0.
  if (above(flowControl, 1) || above(parityBit, 2) || above(baudRate, 7)) return TARN_FAIL_INVALID_PARAMETER;
  if (above(dataBit, 1) || above(stopBit, 1)) return TARN_FAIL_INVALID_PARAMETER;
  if (!checkDeviceIdExist(deviceId)) return TARN_FAIL;
  const auto id = static_cast<uint8_t>(deviceId);
  const auto flow = static_cast<uint8_t>(flowControl);
  const bool usb = usbControl();
  Bytes request;
  if (usb) {
    KvlCommandPOS pos;
    pos.addSetSerialCommConfigWithDeviceID(id, baudRate, dataBit, stopBit, parityBit, flow);
    request = pos.getBuffer();
  } else {
    KvlCommandYHV hub;
    hub.addSetSerialCommConfigAddFlowControlWithDeviceID(id, baudRate, dataBit, stopBit, parityBit, flow);
    request = hub.getBuffer();
  }
  // If the builder produced nothing, nothing is sent and exchange returns TARN_FAIL. Unlike
  // setSerialConfig, success here means that a confirming reply arrived.
  return exchange(request, kLimit, [usb, id](const Bytes& buffer) {
    if (!usb) return buffer.size() >= 3 && buffer[0] == 0x0C && buffer[1] == id && buffer[2] == 0;
    uint8_t reported = 0;
    bool ok = false;
    return KvlCommandPOS::parseSetSerialCommConfigWithData(buffer, &reported, &ok) && ok;
  });
}

int64_t TarnControllerConfig::getSerialNumber(const TextBlock& given, int64_t deviceId, int64_t timeout) {
  const OperationLock operation(*this);
  const TextBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  trace("TarnControllerConfig::getSerialNumber:deviceId:timeout:",
        std::to_string(deviceId) + " " + std::to_string(timeout));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The reverse of setSerialConfig: this query exists only in the printer's command set. The id is
  // not looked up among the present devices, so asking for an absent one can take the whole
  // timeout.
  if (!usbControl()) return TARN_FAIL_NOT_SUPPORTED;
  // The request carries the id in one byte: a wider one would ask another device.
  if (deviceId < 0 || deviceId > 255) return TARN_FAIL_INVALID_PARAMETER;
  const auto id = static_cast<uint8_t>(deviceId);
  KvlCommandPOS pos;
  pos.addFindMatchUsbSnWithID(id);
  std::string text;
  const int64_t result =
      exchangeInto(pos.getBuffer(), static_cast<double>(timeout), text, [id](const Bytes& buffer, auto& text) {
        uint8_t reported = 0;
        std::string found;
        // The id has to match, but an empty serial number is accepted if the parser accepts it,
        // unlike in getYhiveSerialNumber.
        if (!KvlCommandPOS::parseFindMatchUsbSnResult(buffer, &reported, &found) || reported != id) return false;
        text = found;
        return true;
      });
  // Once the request has been tried, the block runs even on failure, then with an empty text. The
  // early returns above do not call it, so a caller cannot count on the block alone to learn the
  // outcome.
  if (block) block(result == TARN_SUCCESS ? text : std::string());
  return result;
}

int64_t TarnControllerConfig::getSerialNumber(const TextBlock& given, int64_t deviceId) {
  const OperationLock operation(*this);
  const TextBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  return getSerialNumber(block, deviceId, 2);
}

// An empty string can mean a refused argument, an unsupported link, no answer or an empty serial
// number; use a block form where the difference matters.
std::string TarnControllerConfig::getSerialNumber(int64_t deviceId) {
  const OperationLock operation(*this);
  std::string text;
  getSerialNumber([&](const std::string& found) { text = found; }, deviceId, 2);
  return text;
}

}  // namespace tarn
