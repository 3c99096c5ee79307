// Reply recognition of the hub command set. Every rule checks the reply's
// length against the last byte it reads: a short reply is not recognised.
// Reply texts are ASCII: one with a byte of 0x80 or above is not recognised
// either, so every text handed out is valid UTF-8.
#include <algorithm>
#include <cstdio>

#include "KvlCommandYHV.h"
#include "tarn/hubframe/HubFrame.h"

namespace tarn {

// These const pointers have external linkage only because the header declares them extern first.
// Without that include they would be private to this source and other users would fail to link.
const char* const kPnpResult = "PnpResult";
const char* const kSetupResult = "SetupResult";
const char* const kWritingAlarm = "WritingAlarm";
const char* const kSystemAlarm = "SystemAlarm";

namespace {

using Bytes = std::span<const uint8_t>;

// Opcode match with at least minLength bytes present.
bool is(Bytes data, uint8_t opcode, size_t minLength) {
  // The empty test has to come first, since data[0] may not be read from an empty span. minLength
  // is the highest index a rule reads plus one, so a rule that reads data[5] passes 6.
  return !data.empty() && data[0] == opcode && data.size() >= minLength;
}

// Opcode followed by the 00 status byte.
bool isOk(Bytes data, uint8_t opcode, size_t minLength = 2) {
  // Raises a smaller minLength to 2, so data[1] is present when it is read.
  return is(data, opcode, std::max<size_t>(minLength, 2)) && data[1] == 0x00;
}

// T is deduced from both arguments, which must agree. Storing a wire byte in an int64_t therefore
// needs put<int64_t> spelled out; otherwise the call does not compile.
template <typename T>
void put(T* out, const T& value) {
  if (out != nullptr) *out = value;
}

// Does no checking: from must not exceed to, and to must not exceed the size. Bytes outside ASCII
// pass, so use asciiText for text that is handed to a caller.
std::string text(Bytes data, size_t from, size_t to) {
  return std::string(data.begin() + static_cast<ptrdiff_t>(from), data.begin() + static_cast<ptrdiff_t>(to));
}

// The text of bytes from..to into `out`; false, writing nothing, when one of
// them is outside ASCII.
bool asciiText(Bytes data, size_t from, size_t to, std::string* out) {
  const auto first = data.begin() + static_cast<ptrdiff_t>(from);
  const auto last = data.begin() + static_cast<ptrdiff_t>(to);
  // Runs even when out is null, so whether a reply is recognised does not depend on which outputs
  // the caller wants. An empty range passes and yields empty text.
  if (std::any_of(first, last, [](uint8_t b) { return b >= 0x80; })) return false;
  put(out, std::string(first, last));
  return true;
}

// from may equal the size, which gives an empty buffer, but must not exceed it.
KvlBytes bytesFrom(Bytes data, size_t from) {
  return KvlBytes(data.begin() + static_cast<ptrdiff_t>(from), data.end());
}

// Wire parity 0 stays 0, while 1 becomes 2 and 2 becomes 1. Callers must refuse anything above 2
// beforehand, because the value indexes the three-entry table directly.
int64_t parityFromWire(uint8_t wire) {
  static constexpr int64_t kCaller[] = {0, 2, 1};
  return kCaller[wire];
}

}  // namespace

// A macro so that __func__ names the parse operation using it. It expects a parameter called data
// and works only inside the class, as logReply is private. It stands first in each operation so
// that refused replies are logged too; the free helpers below leave logging to their callers. Pass
// true wherever the payload may hold a secret.
#define TARN_LOG(secret) logReply(__func__, data, secret)

bool KvlCommandYHV::parseGetSerialCommConfigWithData(Bytes data, uint8_t* deviceID, int64_t* baudrate, int64_t* dataBit,
                                                     int64_t* stopBit, int64_t* parityBit) {
  TARN_LOG(false);
  // The length test inside is() must stay first, as the range tests read up to data[5]. For
  // example 03 01 07 00 01 02 gives device 1, baudrate 7, dataBit 0, stopBit 1 and parity 1, the
  // wire 2 being renumbered.
  if (!is(data, 0x03, 6) || data[2] > 7 || data[3] > 1 || data[4] > 1 || data[5] > 2) return false;
  put(deviceID, data[1]);
  put<int64_t>(baudrate, data[2]);
  put<int64_t>(dataBit, data[3]);
  put<int64_t>(stopBit, data[4]);
  put(parityBit, parityFromWire(data[5]));
  return true;
}

bool KvlCommandYHV::parseSetSerialCommConfigAddFlowControlWithData(Bytes data, uint8_t* deviceID, bool* result) {
  TARN_LOG(false);
  if (!is(data, 0x0C, 3)) return false;
  put(deviceID, data[1]);
  // A non-zero status is a recognised answer, reported through result and not as a parse failure.
  put(result, data[2] == 0x00);
  return true;
}

bool KvlCommandYHV::parseGetSerialCommConfigAddFlowControlWithData(Bytes data, uint8_t* deviceID, int64_t* baudrate,
                                                                   int64_t* dataBit, int64_t* stopBit,
                                                                   int64_t* parityBit, uint8_t* flowControl,
                                                                   bool* result) {
  TARN_LOG(false);
  // Byte 2 is a status here, so the settings sit one place later than in the 03 reply, with flow
  // control added as byte 7.
  if (!is(data, 0x0D, 8) || data[3] > 7 || data[4] > 1 || data[5] > 1 || data[6] > 2 || data[7] > 1) {
    return false;
  }
  put(deviceID, data[1]);
  put(result, data[2] == 0x00);
  put<int64_t>(baudrate, data[3]);
  put<int64_t>(dataBit, data[4]);
  put<int64_t>(stopBit, data[5]);
  put(parityBit, parityFromWire(data[6]));
  put(flowControl, data[7]);
  return true;
}

bool KvlCommandYHV::parseGetInterfaceUsageWithData(Bytes data, bool* useBluetooth, bool* useEthernet, bool* useWiFi) {
  TARN_LOG(false);
  // After one unread byte come three pairs of interface number and on flag, expected in the fixed
  // order 1, 2, 3. A pair with another number reads as off instead of failing the reply. For
  // example 0E 00 01 01 02 00 03 01 gives Bluetooth on, Ethernet off and WiFi on.
  if (!is(data, 0x0E, 8)) return false;
  put(useBluetooth, data[2] == 0x01 && data[3] == 0x01);
  put(useEthernet, data[4] == 0x02 && data[5] == 0x01);
  put(useWiFi, data[6] == 0x03 && data[7] == 0x01);
  return true;
}

bool KvlCommandYHV::parseSetInterfaceUsageWithData(Bytes data) {
  TARN_LOG(false);
  return isOk(data, 0x0F);
}

bool KvlCommandYHV::parseGetBluetoothConnectionMode(Bytes data, int64_t* mode) {
  TARN_LOG(false);
  // The mode is an ASCII digit, so '2' (32 hex) becomes 1. Bytes 1 to 4 are skipped without a
  // check.
  if (!is(data, 0x10, 6) || data[5] < '1' || data[5] > '3') return false;
  put<int64_t>(mode, data[5] - '1');
  return true;
}

// Bluetooth replies 11 and 12: four unread bytes, the value, one closing byte.
static bool bluetoothText(Bytes data, uint8_t opcode, std::string* out) {
  // Six bytes is the shortest form: opcode, four unread bytes, closing byte. The range is then 5
  // to 5 and the text empty; a 10-byte reply holds 4 characters, at 5 to 8. The closing byte is
  // dropped without being looked at.
  return is(data, opcode, 6) && asciiText(data, 5, data.size() - 1, out);
}

bool KvlCommandYHV::parseGetBluetoothName(Bytes data, std::string* name) {
  TARN_LOG(false);
  return bluetoothText(data, 0x11, name);
}

bool KvlCommandYHV::parseGetBluetoothPinCode(Bytes data, std::string* pinCode) {
  TARN_LOG(true);
  return bluetoothText(data, 0x12, pinCode);
}

bool KvlCommandYHV::parseGetBluetoothCertificationStatus(Bytes data, bool* status) {
  TARN_LOG(false);
  if (!is(data, 0x13, 6)) return false;
  // Compares with the ASCII digit, so a binary 01 reads as false, as does any other value.
  put(status, data[5] == '1');
  return true;
}

bool KvlCommandYHV::parseGetBluetoothMacAddress(Bytes data, std::string* macAddr) {
  TARN_LOG(false);
  if (!isOk(data, 0x56, 8)) return false;
  // Six hex pairs and five colons make 17 characters, plus the terminator. The digits come out in
  // lower case.
  char out[18];
  std::snprintf(out, sizeof out, "%02x:%02x:%02x:%02x:%02x:%02x", data[2], data[3], data[4], data[5], data[6], data[7]);
  put(macAddr, std::string(out));
  return true;
}

bool KvlCommandYHV::parseGetBluetoothAutoConnection(Bytes data, bool* enable) {
  TARN_LOG(false);
  if (!is(data, 0x58, 2)) return false;
  // The flag follows the opcode directly, with no status byte between them, so 58 00 means off and
  // not success.
  put(enable, data[1] == 0x01);
  return true;
}

bool KvlCommandYHV::parseGetBluetoothSerialNumber(Bytes data, std::string* serialNumber) {
  TARN_LOG(false);
  // Accepts the reply with or without a 00 status: 18 00 41 42 and 18 41 42 both give "AB". The
  // minimum of 2 is needed because data[1] decides where the text starts.
  return is(data, 0x18, 2) && asciiText(data, data[1] == 0x00 ? 2 : 1, data.size(), serialNumber);
}

// Replies 50 to 53: 00, the text, one closing byte.
static bool closedText(Bytes data, uint8_t opcode, std::string* out) {
  // The minimum of 3 keeps the end, size - 1, from falling before the start at 2. For example 50
  // 00 41 42 00 gives "AB", and a 3-byte reply gives empty text.
  return isOk(data, opcode, 3) && asciiText(data, 2, data.size() - 1, out);
}

bool KvlCommandYHV::parseGetModelName(Bytes data, std::string* modelName) {
  TARN_LOG(false);
  return closedText(data, 0x50, modelName);
}

bool KvlCommandYHV::parseGetVersion(Bytes data, std::string* version) {
  TARN_LOG(false);
  return closedText(data, 0x51, version);
}

bool KvlCommandYHV::parseGetWebToolsVersion(Bytes data, std::string* webToolsVersion) {
  TARN_LOG(false);
  return closedText(data, 0x52, webToolsVersion);
}

bool KvlCommandYHV::parseGetWebAppsVersion(Bytes data, std::string* webAppsVersion) {
  TARN_LOG(false);
  return closedText(data, 0x53, webAppsVersion);
}

bool KvlCommandYHV::parseGetWlanConfiguration(Bytes data, std::optional<KvlYhvWlanSetting>* config) {
  TARN_LOG(true);
  // The null test is part of recognition here, because the setting is built in place inside config
  // and there is nowhere else to put it.
  if (config == nullptr || !isOk(data, 0x20, 2 + KvlYhvWlanSetting::kRecordSize)) return false;
  // Passes exactly one record, so bytes after it are left out.
  config->emplace(data.subspan(2, KvlYhvWlanSetting::kRecordSize));
  return true;
}

bool KvlCommandYHV::parseSetWlanConfiguration(Bytes data, bool* result) {
  TARN_LOG(false);
  // The last two bytes are cut off before the comparison, so at least 4 bytes are needed to keep
  // the range from running backwards.
  if (!isOk(data, 0x21, 4)) return false;
  // The match is exact: 18 characters, hence a reply of 22 bytes. Different text gives result
  // false while the reply still counts as recognised.
  put(result, text(data, 2, data.size() - 2) == "__[I_F]__[IF__SUC]");
  return true;
}

bool KvlCommandYHV::parseGetLanConfiguration(Bytes data, KvlYhvLanConfiguration* config) {
  TARN_LOG(false);
  if (!isOk(data, 0x24, 2 + sizeof(KvlYhvLanConfiguration))) return false;
  if (config != nullptr) {
    // Copies 30 bytes starting after the opcode and status. Bytes beyond the record are ignored.
    std::copy_n(data.begin() + 2, sizeof *config, reinterpret_cast<uint8_t*>(config));
  }
  return true;
}

bool KvlCommandYHV::parseSetLanConfigurationResult(Bytes data) {
  TARN_LOG(false);
  return isOk(data, 0x25);
}

bool KvlCommandYHV::parseSetLanMacAddressResult(Bytes data) {
  TARN_LOG(false);
  return isOk(data, 0x26);
}

// Entries are 4 bytes each after the opcode and type, so a 10-byte reply carries (10 - 2) / 4 = 2.
// The minimum length is tested before the subtraction, which is unsigned and would wrap on a
// shorter reply.
bool KvlCommandYHV::parseGetCustomDeviceList(Bytes data, int64_t* deviceType, std::vector<KvlCustomDevice>* list) {
  TARN_LOG(false);
  // A partial entry means a cut reply.
  if (!is(data, 0x40, 2) || (data.size() - 2) % 4 != 0) return false;
  put(deviceType, convertValueToDeviceType(data[1]));
  put(list, kvlCustomDeviceEntries(data, 2));
  return true;
}

// Shared by replies 41 to 43, which differ only in opcode: type in byte 1, status in byte 2. The
// type is converted to the caller's numbering, the status is passed on as it is.
static bool customDeviceResult(Bytes data, uint8_t opcode, int64_t* deviceType, int64_t* result) {
  if (!is(data, opcode, 3)) return false;
  put(deviceType, KvlCommandObject::convertValueToDeviceType(data[1]));
  put<int64_t>(result, data[2]);
  return true;
}

bool KvlCommandYHV::parseAppendCustomDeviceResult(Bytes data, int64_t* deviceType, int64_t* result) {
  TARN_LOG(false);
  return customDeviceResult(data, 0x41, deviceType, result);
}

bool KvlCommandYHV::parseDelCustomDeviceResult(Bytes data, int64_t* deviceType, int64_t* result) {
  TARN_LOG(false);
  return customDeviceResult(data, 0x42, deviceType, result);
}

bool KvlCommandYHV::parseReInitCustomDeviceResult(Bytes data, int64_t* deviceType, int64_t* result) {
  TARN_LOG(false);
  return customDeviceResult(data, 0x43, deviceType, result);
}

bool KvlCommandYHV::parseGetListDeviceID(Bytes data, std::vector<KvlCustomDevice>* list) {
  TARN_LOG(false);
  // Entries start at byte 1, so a 9-byte reply carries two and the opcode alone gives an empty
  // list.
  if (!is(data, 0x44, 1) || (data.size() - 1) % 4 != 0) return false;
  put(list, kvlCustomDeviceEntries(data, 1));
  return true;
}

bool KvlCommandYHV::parseFindMatchDeviceResult(Bytes data, uint8_t* deviceID, std::string* vid, std::string* pid) {
  TARN_LOG(false);
  if (!is(data, 0x45, 2)) return false;
  put(deviceID, data[1]);
  // Comes after the id is stored on purpose of the contract in the header: 45 05 reports device 5
  // and still returns false. Only a reply of exactly 6 bytes carries the two ids.
  if (data.size() != 6) return false;
  put(vid, kvlHexPair(data[2], data[3]));
  put(pid, kvlHexPair(data[4], data[5]));
  return true;
}

bool KvlCommandYHV::parseFactoryResetResult(Bytes data) {
  TARN_LOG(false);
  return isOk(data, 0x9F);
}

// No status and no closing byte: the text runs from byte 1 to the end. An opcode alone is
// recognised and gives empty text.
static bool tailText(Bytes data, uint8_t opcode, std::string* out) {
  return is(data, opcode, 1) && asciiText(data, 1, data.size(), out);
}

static bool tailBytes(Bytes data, uint8_t opcode, KvlBytes* out) {
  if (!is(data, opcode, 1)) return false;
  put(out, bytesFrom(data, 1));
  return true;
}

// The caller names the byte that means on, since some replies use the ASCII digit '1' and others
// binary 01. Any other byte reads as off and does not fail the reply.
static bool flagByte(Bytes data, uint8_t opcode, uint8_t on, bool* out) {
  if (!is(data, opcode, 2)) return false;
  put(out, data[1] == on);
  return true;
}

static bool numberByte(Bytes data, uint8_t opcode, int64_t* out) {
  if (!is(data, opcode, 2)) return false;
  put<int64_t>(out, data[1]);
  return true;
}

bool KvlCommandYHV::parseGetFactoryBluetoothSerialNumber(Bytes data, std::string* serialNumber) {
  TARN_LOG(false);
  return tailText(data, 0xA0, serialNumber);
}

bool KvlCommandYHV::parseGetFactoryBluetoothName(Bytes data, std::string* bluetoothName) {
  TARN_LOG(false);
  return tailText(data, 0xA2, bluetoothName);
}

bool KvlCommandYHV::parseGetFactoryBluetoothPinCode(Bytes data, std::string* pinCode) {
  TARN_LOG(true);
  return tailText(data, 0xA4, pinCode);
}

bool KvlCommandYHV::parseGetFactoryBluetoothCertificationStatus(Bytes data, bool* status) {
  TARN_LOG(false);
  return flagByte(data, 0xA6, '1', status);
}

bool KvlCommandYHV::parseGetFactoryBluetoothConnectMode(Bytes data, int64_t* mode) {
  TARN_LOG(false);
  // The same digits as in reply 10, but placed right after the opcode instead of at byte 5.
  if (!is(data, 0xA8, 2) || data[1] < '1' || data[1] > '3') return false;
  put<int64_t>(mode, data[1] - '1');
  return true;
}

bool KvlCommandYHV::parseGetFactoryBluetoothAutoConnection(Bytes data, bool* enable) {
  TARN_LOG(false);
  return flagByte(data, 0xAA, 0x01, enable);
}

bool KvlCommandYHV::parseGetQylPublicKey(Bytes data, KvlBytes* keyData) {
  TARN_LOG(false);
  return tailBytes(data, 0x80, keyData);
}

bool KvlCommandYHV::parseQylPublicKeyResult(Bytes data) {
  TARN_LOG(false);
  return isOk(data, 0x81);
}

bool KvlCommandYHV::parseWaitForResponse(Bytes data, uint8_t* deviceID, KvlBytes* responseData) {
  TARN_LOG(false);
  // The device id comes before the status, which is why isOk, with its status at byte 1, does not
  // fit. For example 73 05 00 41 gives device 5 and the single response byte 41; without the last
  // byte the response is empty.
  if (!is(data, 0x73, 3) || data[2] != 0x00) return false;
  put(deviceID, data[1]);
  put(responseData, bytesFrom(data, 3));
  return true;
}

bool KvlCommandYHV::parseDeviceWritingAlarm(Bytes data, uint8_t* deviceID, int64_t* status) {
  TARN_LOG(false);
  if (!is(data, 0x7E, 3)) return false;
  put(deviceID, data[1]);
  put<int64_t>(status, data[2]);
  return true;
}

bool KvlCommandYHV::parseSystemAlarm(Bytes data, int64_t* type, int64_t* level) {
  TARN_LOG(false);
  if (!is(data, 0x7F, 3)) return false;
  put<int64_t>(type, data[1]);
  put<int64_t>(level, data[2]);
  return true;
}

bool KvlCommandYHV::parseGetTelnetEnable(Bytes data, bool* enable) {
  TARN_LOG(false);
  return flagByte(data, 0xD0, 0x01, enable);
}

bool KvlCommandYHV::parseGetSnmpEnable(Bytes data, bool* enable) {
  TARN_LOG(false);
  return flagByte(data, 0xD2, 0x01, enable);
}

bool KvlCommandYHV::parseGetSnmpCommunity(Bytes data, std::string* community) {
  TARN_LOG(true);
  return tailText(data, 0xD4, community);
}

bool KvlCommandYHV::parseGetSnmpReadWriteCommunity(Bytes data, std::string* readWriteCommunity) {
  TARN_LOG(true);
  return tailText(data, 0xD6, readWriteCommunity);
}

bool KvlCommandYHV::parseGetSNMPv3CommunityName(Bytes data, std::string* communityName) {
  TARN_LOG(true);
  return tailText(data, 0xD8, communityName);
}

bool KvlCommandYHV::parseGetSNMPv3AuthPassword(Bytes data, KvlBytes* password) {
  TARN_LOG(true);
  return tailBytes(data, 0xDA, password);
}

bool KvlCommandYHV::parseGetSNMPv3PrivacyPassword(Bytes data, KvlBytes* privacyPassword) {
  TARN_LOG(true);
  return tailBytes(data, 0xDC, privacyPassword);
}

bool KvlCommandYHV::parseGetSNMPv3AuthProtocol(Bytes data, int64_t* authProtocol) {
  TARN_LOG(false);
  return numberByte(data, 0xDE, authProtocol);
}

bool KvlCommandYHV::parseGetSNMPv3PrivacyProtocol(Bytes data, int64_t* privacyProtocol) {
  TARN_LOG(false);
  return numberByte(data, 0xE0, privacyProtocol);
}

bool KvlCommandYHV::parsedResponseWithData(Bytes data, KvlBytes* remainData, KvlHubResponses* responses) {
  // The stream may carry any reply, secrets included.
  TARN_LOG(true);
  // Works on a copy because frames are erased from it. It also lets a caller pass the same buffer
  // as data and remainData, since the output is assigned only after the input was last read.
  KvlBytes work(data.begin(), data.end());
  std::vector<KvlBytes> pnp, setup, writing, system;
  // Frames are taken out wherever they are; the bytes around them stay.
  while (!work.empty()) {
    // Starts again from the front on each pass, because the erase below shifts the positions. A
    // result equal to the size means that no frame start was found.
    const size_t p = hubframe::findMagic(work);
    if (p == work.size()) break;
    const auto head = hubframe::readHeader(std::span<const uint8_t>(work).subspan(p));
    // A header that has not fully arrived ends the loop; its bytes stay in the remainder for the
    // next call.
    if (!head) break;
    const uint8_t id = head->deviceId;
    // A frame of another device ends the cut. It stays in the remainder together with everything
    // behind it, including later hub frames.
    if (id != hubframe::kHubId && id != hubframe::kAllDevicesId) break;
    const size_t length = head->length;
    // The length counts the payload only, so the header size is added to get the whole frame. An
    // incomplete frame is left untouched.
    if (work.size() < p + hubframe::kHeaderSize + length) break;
    const auto at = work.begin() + static_cast<ptrdiff_t>(p);
    const auto payloadBegin = at + static_cast<ptrdiff_t>(hubframe::kHeaderSize);
    // Must be copied before the erase, which removes these bytes and invalidates both iterators.
    KvlBytes payload(payloadBegin, payloadBegin + static_cast<ptrdiff_t>(length));
    work.erase(at, payloadBegin + static_cast<ptrdiff_t>(length));
    // An empty payload has no kind byte: it counts as a setup reply.
    if (id == hubframe::kAllDevicesId) {
      // The sender is tested before the kind byte, so a payload from id 255 that starts with 7E or
      // 7F still goes here.
      pnp.push_back(std::move(payload));
    } else if (!payload.empty() && payload[0] == 0x7E) {
      // The payload keeps its opcode byte, which the parse operations expect at index 0. Within a
      // kind, payloads stay in stream order.
      writing.push_back(std::move(payload));
    } else if (!payload.empty() && payload[0] == 0x7F) {
      system.push_back(std::move(payload));
    } else {
      setup.push_back(std::move(payload));
    }
  }
  // Replaces the old content instead of adding to it, and becomes empty when all bytes were used
  // up.
  if (remainData != nullptr) *remainData = std::move(work);
  if (responses != nullptr) {
    *responses = {{kPnpResult, std::move(pnp)},
                  {kSetupResult, std::move(setup)},
                  {kWritingAlarm, std::move(writing)},
                  {kSystemAlarm, std::move(system)}};
  }
  // Tells nothing about whether a frame was found; look at the lists for that.
  return true;
}

}  // namespace tarn
