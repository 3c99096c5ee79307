// Receipt builder: forwarding to USB peripherals plugged into the printer
// (08 7E, a command letter, the command) and the printer's replies. Each reply
// parser takes one whole reply and checks its length before every read.
#include <cinttypes>
#include <cstdio>

#include "KvlCommandPOS.h"

namespace tarn {

namespace {

using Span = std::span<const uint8_t>;

// Builds the commands that the printer passes on to a USB peripheral and reads back the replies. A
// typical builder logs its arguments, refuses bad ones through setResult before a byte is
// appended, and hands a letter and its bytes to appendForward. The parsers go the other way:
// isReply checks length and header, fixed offsets are read, and put fills the outputs that the
// caller asked for. A parser that returns false has written none of its outputs. The custom device
// calls share the letter 43 and are told apart by a second letter behind it.
constexpr uint8_t kSendData = 0x64;
constexpr uint8_t kCustomDevice = 0x43;
constexpr uint8_t kCustomList = 0x47;
constexpr uint8_t kCustomAppend = 0x41;
constexpr uint8_t kCustomDelete = 0x44;
constexpr uint8_t kCustomReInit = 0x49;
constexpr const char* kDeviceIdRange = "deviceID value range is from 1 to 139";

// Both ends are included: 1 and 139 pass, 0 and 140 are refused. The builders that check an id do
// so before appending, so a refused call adds nothing to the command.
bool validDeviceID(uint8_t id) { return id >= 1 && id <= 139; }

// Parity travels as 00/02/01 for 0/1/2; flow control is inverted.
constexpr uint8_t kParityWire[] = {0x00, 0x02, 0x01};
// Undoes kParityWire: parity 1 travels as 02, and entry 2 here gives 1 again. Both tables have
// three entries and no bounds check of their own, so a caller must refuse values above 2 before
// indexing.
constexpr int64_t kParityFromWire[] = {0, 2, 1};

// A null output means that the caller does not want that field, so the value is dropped. T is
// deduced from both arguments, which must therefore agree: storing a byte into an int64_t needs
// the type spelled out, as in put<int64_t>.
template <typename T>
void put(T* out, T value) {
  if (out != nullptr) *out = std::move(value);
}

// 08 7E, the letters, and at least `needs` bytes in all.
bool isReply(Span data, std::initializer_list<uint8_t> letters, uint64_t needs) {
  // The span only borrows the letters. That is enough here, because the caller's braced list lives
  // until the call has returned.
  const std::span<const uint8_t> components(letters.begin(), letters.size());
  // The length is tested first, so a short reply is turned down before its header is looked at.
  // Once this returns true, the caller may read data[0] up to data[needs - 1] without another
  // check.
  return data.size() >= needs && KvlCommandObject::validateResponseHeader(data, components, letters.size());
}

// Makes text for the log only: ids 3 and 7 give "(3, 7)", an empty list gives "()".
std::string describeIds(const std::vector<int64_t>& ids) {
  std::string text = "(";
  for (size_t i = 0; i < ids.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(ids[i]);
  return text + ")";
}

// Common reader for the append, delete and re-init replies. The device type stands at byte 4 in
// each, while the place of the result differs and comes in as resultAt. Asking isReply for
// resultAt + 1 bytes covers both reads: with resultAt 9, a reply of 9 bytes is refused and one of
// 10 is accepted. The result is handed on as the raw number, not turned into a yes or no.
bool customResult(Span data, uint8_t letter, size_t resultAt, int64_t* deviceType, int64_t* result) {
  if (!isReply(data, {kCustomDevice, letter}, resultAt + 1)) return false;
  put(deviceType, KvlCommandObject::convertValueToDeviceType(data[4]));
  put<int64_t>(result, data[resultAt]);
  return true;
}

}  // namespace

// Last step of the builders that send something. It makes no checks of its own, so ids and ranges
// must have been tested before the call, and it records success for the caller to return.
bool KvlCommandPOS::appendForward(uint8_t letter, Span bytes) {
  appendBytesWithDeviceID(letter, bytes.data(), bytes.size());
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetPnP(bool enable) {
  logCall("addSetPnP:", kvlFormat("%d", enable ? 1 : 0));
  const uint8_t on = enable ? 0x01 : 0x00;
  return appendForward(DEVICE_PNP, Span(&on, 1));
}

// The command is the id, the length in four bytes with the low byte first, then the data. For 300
// bytes to device 5 it starts 05 2C 01 00 00. Absent and empty data are refused alike, so a length
// of zero is never sent.
bool KvlCommandPOS::addSendDataToUsbPeripheralDevice(const std::optional<KvlBytes>& data, uint8_t deviceID) {
  // A peripheral may be a card reader or PIN pad: the data is logged by length.
  logCall("addSendDataToUsbPeripheralDevice:deviceID:",
          kvlFormat("(length %zu), %d", data ? data->size() : 0, deviceID));
  if (!validDeviceID(deviceID)) return setResult(false, kDeviceIdRange);
  if (!data || data->empty()) return setResult(false, "data is nil or data length is 0");
  const uint64_t length = data->size();
  const KvlBytes command = kvlJoinBytes({deviceID, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                         static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)},
                                        *data);
  return appendForward(kSendData, command);
}

bool KvlCommandPOS::addSetReceiveDataFromUsbPeriperalDeviceWithDeviceID(uint8_t deviceID, bool enable) {
  logCall("addSetReceiveDataFromUsbPeriperalDeviceWithDeviceID:enable:", kvlFormat("%d, %d", deviceID, enable ? 1 : 0));
  if (!validDeviceID(deviceID)) return setResult(false, kDeviceIdRange);
  const uint8_t command[] = {deviceID, static_cast<uint8_t>(enable ? 0x01 : 0x00)};
  return appendForward(DEVICE_RECEIVE, command);
}

// Types 0 and 1 both switch receiving on and type 2 switches it off. The unsigned cast turns a
// negative type into a huge number, so one comparison refuses both ends. The type is tested before
// the id, and a refused type returns before the inner call writes its log line.
bool KvlCommandPOS::addSetDeviceInfoReadWithDeviceID(uint8_t deviceID, int64_t type) {
  if (static_cast<uint64_t>(type) > 2) return setResult(false, "Invalidate type value.");
  return addSetReceiveDataFromUsbPeriperalDeviceWithDeviceID(deviceID, type != 2);
}

// The settings are codes, not real rates or bit counts, and each is range checked before it is
// narrowed to a byte. As an example, device 5 with baudrate 3, dataBit 1, stopBit 0, parityBit 1
// and flowControl 0 becomes 05 03 01 00 02 01: parity goes through the table and flow control is
// flipped.
bool KvlCommandPOS::addSetSerialCommConfigWithDeviceID(uint8_t deviceID, int64_t baudrate, int64_t dataBit,
                                                       int64_t stopBit, int64_t parityBit, uint8_t flowControl) {
  logCall("addSetSerialCommConfigWithDeviceID:Baudrate:dataBit:stopBit:parityBit:flowControl:",
          kvlFormat("%d, %" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64 ", %d", deviceID, baudrate, dataBit, stopBit,
                    parityBit, flowControl));
  if (!validDeviceID(deviceID)) return setResult(false, kDeviceIdRange);
  if (static_cast<uint64_t>(baudrate) > 7) return setResult(false, "Invalid baudrate value.");
  if (dataBit != 0 && dataBit != 1) return setResult(false, "Invalid dataBit value.");
  if (stopBit != 0 && stopBit != 1) return setResult(false, "Invalid stopBit value.");
  // This test also guards the kParityWire lookup below, which would read past its three entries
  // for a larger or negative value.
  if (static_cast<uint64_t>(parityBit) > 2) return setResult(false, "Invalid parityBit value.");
  if (flowControl > 1) return setResult(false, "Invalid flowControl value.");
  const uint8_t command[] = {deviceID,
                             static_cast<uint8_t>(baudrate),
                             static_cast<uint8_t>(dataBit),
                             static_cast<uint8_t>(stopBit),
                             kParityWire[parityBit],
                             static_cast<uint8_t>(flowControl == 0 ? 0x01 : 0x00)};
  return appendForward(DEVICE_SET_SETTINGS, command);
}

bool KvlCommandPOS::addGetSerialCommConfigWithDeviceID(uint8_t deviceID) {
  logCall("addGetSerialCommConfigWithDeviceID:", kvlFormat("%d", deviceID));
  if (!validDeviceID(deviceID)) return setResult(false, kDeviceIdRange);
  return appendForward(DEVICE_GET_SETTINGS, Span(&deviceID, 1));
}

// The caller's type runs from 0 to 9 and is not the byte that travels: convertDeviceTypeToValue
// maps it, and the parsers map it back with convertValueToDeviceType.
bool KvlCommandPOS::addGetCustomDeviceListWithDeviceType(int64_t deviceType) {
  logCall("addGetCustomDeviceListWithDeviceType:", kvlFormat("%" PRId64, deviceType));
  if (static_cast<uint64_t>(deviceType) > 9) return setResult(false, "Invalid deviceType value.");
  const uint8_t command[] = {kCustomList, static_cast<uint8_t>(convertDeviceTypeToValue(deviceType))};
  return appendForward(kCustomDevice, command);
}

bool KvlCommandPOS::addAppendCustomDeviceWithDeviceType(int64_t deviceType, const std::optional<std::string>& vid,
                                                        const std::optional<std::string>& pid) {
  logCall("addAppendCustomDeviceWithDeviceType:vid:pid:",
          kvlFormat("%" PRId64 ", ", deviceType) + vid.value_or("(null)") + ", " + pid.value_or("(null)"));
  return addCustomDevice(kCustomAppend, deviceType, vid, pid);
}

bool KvlCommandPOS::addDelCustomDeviceWithDeviceType(int64_t deviceType, const std::optional<std::string>& vid,
                                                     const std::optional<std::string>& pid) {
  logCall("addDelCustomDeviceWithDeviceType:vid:pid:",
          kvlFormat("%" PRId64 ", ", deviceType) + vid.value_or("(null)") + ", " + pid.value_or("(null)"));
  return addCustomDevice(kCustomDelete, deviceType, vid, pid);
}

// Shared tail of append and delete, which differ only in the letter. kvlCustomDeviceFields either
// fills the five bytes or returns a refusal text, and on refusal the fields are not used and
// nothing is appended. Logging is left to the two public callers, so that the log shows which of
// them was called.
bool KvlCommandPOS::addCustomDevice(uint8_t letter, int64_t deviceType, const std::optional<std::string>& vid,
                                    const std::optional<std::string>& pid) {
  std::array<uint8_t, 5> fields;
  if (const auto refusal = kvlCustomDeviceFields(deviceType, vid, pid, fields)) {
    return setResult(false, refusal);
  }
  return appendForward(kCustomDevice, kvlJoinBytes({letter}, fields));
}

bool KvlCommandPOS::addReInitCustomDeviceWithDeviceType(int64_t deviceType) {
  logCall("addReInitCustomDeviceWithDeviceType:", kvlFormat("%" PRId64, deviceType));
  if (static_cast<uint64_t>(deviceType) > 9) return setResult(false, "Invalid deviceType value.");
  const uint8_t command[] = {kCustomReInit, static_cast<uint8_t>(convertDeviceTypeToValue(deviceType))};
  return appendForward(kCustomDevice, command);
}

bool KvlCommandPOS::addFindMatchDeviceWithID(uint8_t deviceID) {
  logCall("addFindMatchDeviceWithID:", kvlFormat("%d", deviceID));
  if (!validDeviceID(deviceID)) return setResult(false, kDeviceIdRange);
  return appendForward(DEVICE_GET_USB_VID_PID, Span(&deviceID, 1));
}

bool KvlCommandPOS::addFindMatchUsbSnWithID(uint8_t deviceID) {
  logCall("addFindMatchUsbSnWithID:", kvlFormat("%d", deviceID));
  if (!validDeviceID(deviceID)) return setResult(false, kDeviceIdRange);
  return appendForward(DEVICE_GET_USB_SN, Span(&deviceID, 1));
}

bool KvlCommandPOS::addWaitForResponseWithDeviceID(uint8_t /*deviceID*/, uint8_t /*timeOut*/,
                                                   const std::optional<KvlBytes>& /*data*/) {
  return setResult(true, std::nullopt);
}

// True says that this is a PnP reply, not that ids were found. Byte 4 is the count and the ids
// follow it: a count of 02 with 05 and 09 behind it needs exactly 7 bytes and adds 5 and 9. If the
// count and the length disagree, the list stays as it was and the answer is still true.
bool KvlCommandPOS::parseSetPnPWithData(Span data, std::vector<int64_t>* result) {
  logCall("parseSetPnPWithData:result:", kvlDescribeBytes(data));
  if (!isReply(data, {DEVICE_PNP}, 5)) return false;
  if (result == nullptr) return true;
  logCall("parseSetPnPWithData:result:",
          kvlFormat("deviceIDs = %s, (%zu)", describeIds(*result).c_str(), result->size()));
  const size_t count = data[4];
  if (count != 0 && data.size() == 5 + count) {
    // Ids are added behind whatever the caller's list already holds, and duplicates are kept. Pass
    // an empty list to get the ids of this reply alone.
    for (size_t i = 0; i < count; ++i) result->push_back(data[5 + i]);
  }
  logCall("parseSetPnPWithData:result:",
          kvlFormat("deviceIDs = %s, (%zu)", describeIds(*result).c_str(), result->size()));
  return true;
}

// The length field in bytes 4 to 7 has its low byte first: 2C 01 00 00 means 300, so the reply
// must hold at least 308 bytes. Bytes past the stated length are ignored, and a length of zero
// gives empty data with a true result.
bool KvlCommandPOS::receiveDataFromUsbPeripheralDevice(Span data, uint8_t* deviceID, KvlBytes* receivedData) {
  // Delivered data may come from a card reader: its length only.
  logCall("receiveDataFromUsbPeripheralDevice:deviceID:receivedData:", kvlFormat("(length %zu)", data.size()));
  if (!isReply(data, {DEVICE_DELIVERY_FROM_DEVICE}, 8)) return false;
  const uint64_t length = static_cast<uint64_t>(data[4]) | static_cast<uint64_t>(data[5]) << 8 |
                          static_cast<uint64_t>(data[6]) << 16 | static_cast<uint64_t>(data[7]) << 24;
  // 64-bit sum: a 32-bit length near its top cannot wrap past the check.
  if (data.size() < 8 + length) return false;
  put(deviceID, data[3]);
  put(receivedData, KvlBytes(data.begin() + 8, data.begin() + 8 + static_cast<ptrdiff_t>(length)));
  return true;
}

// The id stands at byte 3 and the status at byte 5, where 00 means success. The function's own
// return value only says whether the reply was recognised, so read both.
bool KvlCommandPOS::parseSetReceiveDataFromUsbPeriperalDeviceWithData(Span data, uint8_t* deviceID, bool* result) {
  if (!isReply(data, {DEVICE_RECEIVE}, 6)) return false;
  put(deviceID, data[3]);
  put(result, data[5] == 0x00);
  return true;
}

bool KvlCommandPOS::parseSetSerialCommConfigWithData(Span data, uint8_t* deviceID, bool* result) {
  logCall("parseSetSerialCommConfigWithData:deviceID:result:", kvlDescribeBytes(data));
  if (!isReply(data, {DEVICE_SET_SETTINGS}, 4)) return false;
  put(deviceID, data[3]);
  // The status stands behind the id, as in the read replies; a reply that
  // carries none is the printer's plain acknowledgement.
  put(result, data.size() < 5 || data[4] == 0x00);
  return true;
}

bool KvlCommandPOS::parseGetSerialCommConfigWithData(Span data, uint8_t* deviceID, int64_t* baudrate, int64_t* dataBit,
                                                     int64_t* stopBit, int64_t* parityBit, uint8_t* flowControl) {
  logCall("parseGetSerialCommConfigWithData:deviceID:baudrate:dataBit:stopBit:parityBit:flowControl:",
          kvlDescribeBytes(data));
  if (!isReply(data, {DEVICE_GET_SETTINGS}, 10)) return false;
  // A non-zero status or a setting outside the ranges that the builder accepts refuses the whole
  // reply. The parity test must stay ahead of the kParityFromWire lookup, which has three entries.
  if (data[4] != 0 || data[5] > 7 || data[6] > 1 || data[7] > 1 || data[8] > 2 || data[9] > 1) {
    return false;
  }
  put(deviceID, data[3]);
  put<int64_t>(baudrate, data[5]);
  put<int64_t>(dataBit, data[6]);
  put<int64_t>(stopBit, data[7]);
  put(parityBit, kParityFromWire[data[8]]);
  // Flow control is flipped back, so 01 on the wire reads as 0, the same value that the builder
  // takes. The cast is needed because the conditional yields an int, which would not match the
  // uint8_t output in put.
  put(flowControl, static_cast<uint8_t>(data[9] == 0x01 ? 0 : 1));
  return true;
}

bool KvlCommandPOS::parseGetCustomDeviceList(Span data, int64_t* deviceType, std::vector<KvlCustomDevice>* list) {
  logCall("parseGetCustomDeviceList:deviceType:list:", kvlDescribeBytes(data));
  if (!isReply(data, {kCustomDevice, kCustomList}, 5)) return false;
  put(deviceType, convertValueToDeviceType(data[4]));
  // The list is replaced, unlike in parseSetPnPWithData, where ids are added to it.
  put(list, kvlCustomDeviceEntries(data, 7));
  return true;
}

bool KvlCommandPOS::parseAppendCustomDeviceResult(Span data, int64_t* deviceType, int64_t* result) {
  logCall("parseAppendCustomDeviceResult:deviceType:result:", kvlDescribeBytes(data));
  // The result is read from byte 9, so bytes 5 to 8 behind the device type are skipped. The delete
  // reply has the same layout, while the re-init reply has its result at byte 5, right after the
  // type.
  return customResult(data, kCustomAppend, 9, deviceType, result);
}

bool KvlCommandPOS::parseDelCustomDeviceResult(Span data, int64_t* deviceType, int64_t* result) {
  logCall("parseDelCustomDeviceResult:deviceType:result:", kvlDescribeBytes(data));
  return customResult(data, kCustomDelete, 9, deviceType, result);
}

bool KvlCommandPOS::parseReInitCustomDeviceResult(Span data, int64_t* deviceType, int64_t* result) {
  logCall("parseReInitCustomDeviceResult:deviceType:result:", kvlDescribeBytes(data));
  return customResult(data, kCustomReInit, 5, deviceType, result);
}

// The id pairs are written whatever the status says, so a caller must look at result before using
// vid or pid. Bytes 5 and 6 make the vid, bytes 7 and 8 the pid.
bool KvlCommandPOS::parseFindMatchDeviceResult(Span data, uint8_t* deviceID, std::string* vid, std::string* pid,
                                               bool* result) {
  logCall("parseFindMatchDeviceResult:deviceID:vid:pid:result:", kvlDescribeBytes(data));
  if (!isReply(data, {DEVICE_GET_USB_VID_PID}, 9)) return false;
  put(deviceID, data[3]);
  put(result, data[4] == 0x00);
  put(vid, kvlHexPair(data[5], data[6]));
  put(pid, kvlHexPair(data[7], data[8]));
  return true;
}

bool KvlCommandPOS::parseFindMatchUsbSnResult(Span data, uint8_t* deviceID, std::string* usbSn) {
  logCall("parseFindMatchUsbSnResult:deviceID:usbSn:", kvlDescribeBytes(data));
  if (!isReply(data, {DEVICE_GET_USB_SN}, 5)) return false;
  const size_t length = data[4];
  // The stated length is a single byte, so the text has at most 255 bytes. A length of 0A needs 15
  // bytes in all, and a reply cut short is refused before the copy below could run past its end.
  if (data.size() < 5 + length) return false;
  const std::string text(data.begin() + 5, data.begin() + 5 + static_cast<ptrdiff_t>(length));
  // A serial number that is not UTF-8 has no text form.
  if (!kvlIsUtf8(text)) return false;
  put(deviceID, data[3]);
  put(usbSn, text);
  return true;
}

bool KvlCommandPOS::parseWaitForResponse(Span /*data*/, uint8_t* /*deviceID*/, KvlBytes* /*responseData*/) {
  return true;
}

bool KvlCommandPOS::parseDeviceWritingAlarm(Span /*data*/, uint8_t* /*deviceID*/, int64_t* /*status*/) { return true; }

bool KvlCommandPOS::parsedResponseWithData(Span /*data*/, KvlBytes* /*remainData*/, KvlHubResponses* /*responses*/) {
  return true;
}

}  // namespace tarn
