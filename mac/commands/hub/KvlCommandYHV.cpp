/*
 * Builds the requests that configure and query the hub itself. A builder checks its arguments,
 * lays out the payload and passes it to appendRequest, which frames it straight into mData and
 * records the result. The buffer therefore holds finished frames, and several requests can stand
 * in it one after another. A refused request adds nothing and leaves its reason in the last error
 * message. Requests without arguments come from one macro, and related setters share a helper that
 * differs by opcode.
 */
#include "KvlCommandYHV.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <regex>

namespace tarn {

namespace {

// Requests about an attached device are sent to this ID too; the device's own ID then travels
// inside the payload.
constexpr uint8_t kHubID = 0x00;
// Used by addSetPnP alone.
constexpr uint8_t kPresenceID = 0xFF;
// 16-bit length field.
constexpr size_t kMaxPayload = 65535;

char yesNo(bool flag) { return flag ? 'Y' : 'N'; }

std::string textOrNil(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

// Secrets are logged by their length only.
template <typename T>
std::string secretLength(const std::optional<T>& secret) {
  return secret ? kvlFormat("(length %zu)", secret->size()) : std::string("(null)");
}

bool isAscii(const std::string& text) {
  // Where char is signed, a byte such as 0xC3 is negative and would pass the comparison without
  // the cast. Empty text passes, so callers check the length themselves.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Parity codes 1 and 2 swap on the wire.
uint8_t parityOnWire(int64_t parity) {
  // The parity is used as an index and must be 0 to 2, which addSetSerial makes sure of before it
  // calls.
  static constexpr uint8_t kWire[] = {0x00, 0x02, 0x01};
  return kWire[parity];
}

// Six lower-case hexadecimal pairs joined by "-" or ":".
bool parseMac(const std::optional<std::string>& text, uint8_t out[6]) {
  // The two separators may be mixed within one address, and upper-case digits do not match. Being
  // static, the expression is compiled once, on first use.
  static const std::regex kMac("^([a-f0-9]{2}[-:]){5}[a-f0-9]{2}$");
  if (!text || !std::regex_match(*text, kMac)) return false;
  for (size_t i = 0; i < 6; ++i) {
    // A pair and its separator take three characters, so pair 2 starts at position 6: in
    // "0a:1b:2c:3d:4e:5f" that is "2c", or 0x2C. The match above guarantees digits here, so stoul
    // cannot throw, and out stays unwritten when the text is refused.
    out[i] = static_cast<uint8_t>(std::stoul(text->substr(i * 3, 2), nullptr, 16));
  }
  return true;
}

// Missing text is refused like malformed text. Leading zeros are accepted, and fillAddress reads
// them as decimal, so "010" means 10.
bool isIPv4(const std::optional<std::string>& text) {
  static const std::regex kIPv4(
      "^(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}"
      "(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$");
  return text && std::regex_match(*text, kIPv4);
}

// Expects text that isIPv4 has accepted: stoul throws on a part without digits, and a part above
// 255 would be cut to one byte.
void fillAddress(const std::string& text, uint8_t out[4]) {
  size_t start = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t dot = text.find('.', start);
    // For the last part find returns npos, and the huge count makes substr run to the end of the
    // text. The start computed after that wraps to 0 but is not used again.
    out[i] = static_cast<uint8_t>(std::stoul(text.substr(start, dot - start)));
    start = dot + 1;
  }
}

}  // namespace

std::string KvlCommandYHV::describeBytes(std::span<const uint8_t> bytes) { return kvlDescribeBytes(bytes); }

// With secret set, the log gets the number of bytes and not their content, so a caller passing a
// reply with a password or key has to set it.
void KvlCommandYHV::logReply(const char* function, std::span<const uint8_t> data, bool secret) {
  logCall(function, secret ? kvlFormat("(length %zu)", data.size()) : describeBytes(data));
}

KvlCommandYHV::KvlCommandYHV(const std::string& modelName)
    : KvlCommandObjectForYHV(modelName), device_(YhiveDeviceObject(modelName)) {}

// The common last step of the request builders. The size is tested before framing because the
// length field cannot express more. The limit covers the whole payload, opcode included, which is
// why builders with free-length data need no upper limit of their own.
bool KvlCommandYHV::appendRequest(uint8_t deviceID, const KvlBytes& payload) {
  if (payload.size() > kMaxPayload) return setResult(false, "data max length is 65535");
  kvlAppendHubFrames(mData, deviceID, payload);
  return setResult(true, std::nullopt);
}

// For requests whose payload is the opcode alone.
bool KvlCommandYHV::appendOpcode(const char* function, uint8_t opcode) {
  logCall(function, "");
  return appendRequest(kHubID, {opcode});
}

// The name serves twice, as the method and as the text in the log, so the two cannot drift apart.
#define TARN_HUB_GET(name, opcode) \
  bool KvlCommandYHV::name() { return appendOpcode(#name, opcode); }
// The list mixes queries with requests that act, among them addRebootDevice and addFactoryReset. A
// mistyped opcode can therefore change the device instead of reading from it.
TARN_HUB_GET(addGetInterfaceUsage, 0x0E)
TARN_HUB_GET(addGetBluetoothConnectionMode, 0x10)
TARN_HUB_GET(addGetBluetoothName, 0x11)
TARN_HUB_GET(addGetBluetoothPinCode, 0x12)
TARN_HUB_GET(addGetBluetoothCertificationStatus, 0x13)
TARN_HUB_GET(addGetBluetoothSerialNumber, 0x18)
TARN_HUB_GET(addSetBluetoothSerialReset, 0x19)
TARN_HUB_GET(addGetLanConfiguration, 0x24)
TARN_HUB_GET(addGetListDeviceID, 0x44)
TARN_HUB_GET(addGetModelName, 0x50)
TARN_HUB_GET(addGetVersion, 0x51)
TARN_HUB_GET(addGetWebToolsVersion, 0x52)
TARN_HUB_GET(addGetWebAppsVersion, 0x53)
TARN_HUB_GET(addGetBluetoothMacAddress, 0x56)
TARN_HUB_GET(addSetBluetoothModeDUT, 0x57)
TARN_HUB_GET(addGetBluetoothAutoConnection, 0x58)
TARN_HUB_GET(addRebootDevice, 0x60)
TARN_HUB_GET(addGetQylPublicKey, 0x80)
TARN_HUB_GET(addFactoryReset, 0x9F)
TARN_HUB_GET(addGetFactoryBluetoothSerialNumber, 0xA0)
TARN_HUB_GET(addGetFactoryBluetoothName, 0xA2)
TARN_HUB_GET(addGetFactoryBluetoothPinCode, 0xA4)
TARN_HUB_GET(addGetFactoryBluetoothCertificationStatus, 0xA6)
TARN_HUB_GET(addGetFactoryBluetoothConnectMode, 0xA8)
TARN_HUB_GET(addGetFactoryBluetoothAutoConnection, 0xAA)
TARN_HUB_GET(addGetTelnetEnable, 0xD0)
TARN_HUB_GET(addGetSnmpEnable, 0xD2)
TARN_HUB_GET(addGetSnmpCommunity, 0xD4)
TARN_HUB_GET(addGetSnmpReadWriteCommunity, 0xD6)
TARN_HUB_GET(addGetSNMPv3CommunityName, 0xD8)
TARN_HUB_GET(addGetSNMPv3AuthPassword, 0xDA)
TARN_HUB_GET(addGetSNMPv3PrivacyPassword, 0xDC)
TARN_HUB_GET(addGetSNMPv3AuthProtocol, 0xDE)
TARN_HUB_GET(addGetSNMPv3PrivacyProtocol, 0xE0)
#undef TARN_HUB_GET

bool KvlCommandYHV::addGetWLanConfiguration() {
  logCall(__func__, "");
  // Not in the macro list because a second byte follows the opcode. addSetWLanConfiguration sends
  // the same 00 after its own opcode.
  return appendRequest(kHubID, {0x20, 0x00});
}

bool KvlCommandYHV::addSetPnP(bool on) {
  logCall(__func__, kvlFormat("%c", yesNo(on)));
  // The payload is just the flag, without an opcode; the ID it is sent to sets this request apart.
  return appendRequest(kPresenceID, {static_cast<uint8_t>(on ? 0x01 : 0x00)});
}

bool KvlCommandYHV::addGetSerialCommConfigWithDeviceID(uint8_t deviceID) {
  logCall(__func__, kvlFormat("%d", deviceID));
  return appendRequest(kHubID, {0x03, deviceID});
}

// The variant with flow control has its own opcodes: 0D reads and 0C writes, where 03 and 02 serve
// the form without it.
bool KvlCommandYHV::addGetSerialCommConfigAddFlowControlWithDeviceID(uint8_t deviceID) {
  logCall(__func__, kvlFormat("%d", deviceID));
  return appendRequest(kHubID, {0x0D, deviceID});
}

bool KvlCommandYHV::addSetSerialCommConfigWithDeviceID(uint8_t deviceID, int64_t baudrate, int64_t dataBit,
                                                       int64_t stopBit, int64_t parityBit) {
  logCall(__func__, kvlFormat("%d, %" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64, deviceID, baudrate, dataBit,
                              stopBit, parityBit));
  // The nullopt leaves the flow control byte out altogether, which is the layout opcode 02 uses.
  return addSetSerial(0x02, deviceID, baudrate, dataBit, stopBit, parityBit, std::nullopt);
}

bool KvlCommandYHV::addSetSerialCommConfigAddFlowControlWithDeviceID(uint8_t deviceID, int64_t baudrate,
                                                                     int64_t dataBit, int64_t stopBit,
                                                                     int64_t parityBit, uint8_t flowControl) {
  logCall(__func__, kvlFormat("%d, %" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64 ", %d", deviceID, baudrate, dataBit,
                              stopBit, parityBit, flowControl));
  return addSetSerial(0x0C, deviceID, baudrate, dataBit, stopBit, parityBit, flowControl);
}

// Serves both serial setters. The numeric arguments are codes, not physical values, so a baudrate
// of 9600 is refused. Device 1 with baudrate 3, dataBit 0, stopBit 1 and parityBit 1 gives 02 01
// 03 00 01 02; with opcode 0C and flow control 1 it gives 0C 01 03 00 01 02 01.
bool KvlCommandYHV::addSetSerial(uint8_t opcode, uint8_t deviceID, int64_t baudrate, int64_t dataBit, int64_t stopBit,
                                 int64_t parityBit, std::optional<uint8_t> flowControl) {
  // 0 and 255 are excluded; they are the two IDs this class addresses its own frames to.
  if (deviceID < 1 || deviceID > 254) {
    return setResult(false, "deviceID value range is from 1 to 254");
  }
  // Seen as unsigned, a negative code is far above the limit, so this one test covers both ends.
  // The parity test does the same.
  if (static_cast<uint64_t>(baudrate) >= 8) return setResult(false, "Invalid baudrate value.");
  if (dataBit != 0 && dataBit != 1) return setResult(false, "Invalid dataBit value.");
  if (stopBit != 0 && stopBit != 1) return setResult(false, "Invalid stopBit value.");
  if (static_cast<uint64_t>(parityBit) >= 3) return setResult(false, "Invalid parityBit value.");
  if (flowControl && *flowControl >= 2) return setResult(false, "Invalid flowControl value.");
  KvlBytes payload = {opcode,
                      deviceID,
                      static_cast<uint8_t>(baudrate),
                      static_cast<uint8_t>(dataBit),
                      static_cast<uint8_t>(stopBit),
                      parityOnWire(parityBit)};
  if (flowControl) payload.push_back(*flowControl);
  return appendRequest(kHubID, payload);
}

bool KvlCommandYHV::addSetInterfaceUsageForBluetooth(bool bluetooth, bool ethernet, bool wifi) {
  logCall(__func__, kvlFormat("%c, %c, %c", yesNo(bluetooth), yesNo(ethernet), yesNo(wifi)));
  // Pairs of interface number and flag: Bluetooth and Wi-Fi on with Ethernet off gives 07 01 01 02
  // 00 03 01. The three flags always go together, so a caller who wants to change one must pass
  // the current state of the others.
  return appendRequest(kHubID, {0x07, 0x01, static_cast<uint8_t>(bluetooth ? 1 : 0), 0x02,
                                static_cast<uint8_t>(ethernet ? 1 : 0), 0x03, static_cast<uint8_t>(wifi ? 1 : 0)});
}

bool KvlCommandYHV::addSetBluetoothAutoConnection(bool enable) {
  logCall(__func__, kvlFormat("%c", yesNo(enable)));
  return appendRequest(kHubID, {0x59, static_cast<uint8_t>(enable ? 1 : 0)});
}

bool KvlCommandYHV::addSetBluetoothWithName(const std::optional<std::string>& name,
                                            const std::optional<std::string>& pinCode, bool certification,
                                            int64_t mode) {
  logCall(__func__,
          textOrNil(name) + ", " + secretLength(pinCode) + kvlFormat(", %c, %" PRId64, yesNo(certification), mode));
  // Modes 0 to 2 are accepted; the sum with '1' further down relies on that to stay a single
  // digit.
  if (static_cast<uint64_t>(mode) > 2) return setResult(false, "Not support value.");
  if (!pinCode || !isAscii(*pinCode) || pinCode->size() != 4) {
    return setResult(false, "pinCode is 4 bytes of Number.");
  }
  // The flag and the mode are sent as ASCII digits, with the mode counted from '1': certification
  // on and mode 2 give 31 33. The PIN code and the name follow, each closed by 0D.
  KvlBytes payload = {0x14, 0x00, static_cast<uint8_t>(certification ? '1' : '0'), static_cast<uint8_t>('1' + mode)};
  payload.insert(payload.end(), pinCode->begin(), pinCode->end());
  payload.push_back(0x0D);
  // Without a name that can be sent, the field stays empty and its closing 0D still goes out, so
  // the layout is the same either way.
  if (name && isAscii(*name)) payload.insert(payload.end(), name->begin(), name->end());
  payload.push_back(0x0D);
  return appendRequest(kHubID, payload);
}

bool KvlCommandYHV::addSetBluetoothSerialNumber(const std::optional<std::string>& serialNumber) {
  logCall(__func__, textOrNil(serialNumber));
  static const std::regex kSerial("^[0-9]{15}");
  // The two tests work together: the expression asks for 15 digits at the start but has no end
  // anchor, and the size limit rules out anything after them. Together they accept exactly 15
  // digits.
  if (!serialNumber || !isAscii(*serialNumber) || serialNumber->size() > 15 ||
      !std::regex_search(*serialNumber, kSerial)) {
    return setResult(false, "serialNumber is 15 bytes of Number.");
  }
  KvlBytes payload = {0x17};
  payload.insert(payload.end(), serialNumber->begin(), serialNumber->end());
  return appendRequest(kHubID, payload);
}

bool KvlCommandYHV::addSetWLanConfiguration(const KvlYhvWlanSetting* setting) {
  // No log line: the record holds the WLAN keys and passwords.
  KvlBytes payload = {0x21, 0x00};
  // A null setting is not refused; the request then goes out as 21 00 without a record.
  if (setting != nullptr) {
    const KvlBytes record = setting->data();
    payload.insert(payload.end(), record.begin(), record.end());
  }
  return appendRequest(kHubID, payload);
}

// Turns the texts into the binary record and leaves the sending to addSetLanConfiguration. The
// first text that fails decides the error message.
bool KvlCommandYHV::addSetLanConfigurationWithMacAddress(const std::optional<std::string>& macAddress,
                                                         const std::optional<std::string>& ip,
                                                         const std::optional<std::string>& subnet,
                                                         const std::optional<std::string>& gateway,
                                                         const std::optional<std::string>& dns, bool dhcp) {
  logCall(__func__, textOrNil(macAddress) + ", " + textOrNil(ip) + ", " + textOrNil(subnet) + ", " +
                        textOrNil(gateway) + "," + textOrNil(dns) + kvlFormat(", %c", yesNo(dhcp)));
  KvlYhvLanConfiguration config{};
  // The five texts are checked whatever dhcp says, so a caller who switches DHCP on still has to
  // supply valid addresses.
  if (!parseMac(macAddress, config.macAddress)) return setResult(false, "Invalidate macAddress");
  if (!isIPv4(ip)) return setResult(false, "Invalidate ip");
  if (!isIPv4(subnet)) return setResult(false, "Invalidate subnet");
  if (!isIPv4(gateway)) return setResult(false, "Invalidate gateway");
  if (!isIPv4(dns)) return setResult(false, "Invalidate dns");
  // Filling starts after the last check, because fillAddress relies on well-formed text.
  fillAddress(*ip, config.ipAddress);
  fillAddress(*subnet, config.subnetMask);
  fillAddress(*gateway, config.gateway);
  fillAddress(*dns, config.dns);
  config.dhcp = dhcp ? 0x01 : 0x00;
  return addSetLanConfiguration(config);
}

bool KvlCommandYHV::addSetLanConfiguration(const KvlYhvLanConfiguration& config) {
  // The record's memory is sent as it lies, so the order and size of its fields, and any padding
  // between them, are the wire format. Changing KvlYhvLanConfiguration changes this request.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&config);
  logCall(__func__, describeBytes(std::span<const uint8_t>(bytes, sizeof config)));
  const KvlBytes payload = kvlJoinBytes({0x25}, std::span<const uint8_t>(bytes, sizeof config));
  return appendRequest(kHubID, payload);
}

bool KvlCommandYHV::addSetLanMacAddress(const std::optional<std::string>& macAddress) {
  logCall(__func__, textOrNil(macAddress));
  uint8_t mac[6];
  // The array is uninitialised until parseMac succeeds, so it must not be used on the refusal
  // path.
  if (!parseMac(macAddress, mac)) return setResult(false, "Invalidate macAddress");
  const KvlBytes payload = kvlJoinBytes({0x26}, mac);
  return appendRequest(kHubID, payload);
}

bool KvlCommandYHV::addGetCustomDeviceListWithDeviceType(int64_t deviceType) {
  logCall(__func__, kvlFormat("%" PRId64, deviceType));
  if (static_cast<uint64_t>(deviceType) > 9) return setResult(false, "Invalid deviceType value.");
  return appendRequest(kHubID, {0x40, static_cast<uint8_t>(deviceType)});
}

bool KvlCommandYHV::addAppendCustomDeviceWithDeviceType(int64_t deviceType, const std::optional<std::string>& vid,
                                                        const std::optional<std::string>& pid) {
  logCall(__func__, kvlFormat("%" PRId64, deviceType));
  // Appending and deleting differ in the opcode alone, 41 against 42, and share the checks in
  // addCustomDevice.
  return addCustomDevice(0x41, deviceType, vid, pid);
}

bool KvlCommandYHV::addDelCustomDeviceWithDeviceType(int64_t deviceType, const std::optional<std::string>& vid,
                                                     const std::optional<std::string>& pid) {
  logCall(__func__, kvlFormat("%" PRId64 ", ", deviceType) + textOrNil(vid) + ", " + textOrNil(pid));
  return addCustomDevice(0x42, deviceType, vid, pid);
}

bool KvlCommandYHV::addCustomDevice(uint8_t opcode, int64_t deviceType, const std::optional<std::string>& vid,
                                    const std::optional<std::string>& pid) {
  std::array<uint8_t, 5> fields;
  // A returned text is a refusal, and fields is then not filled. On success, type 2 with "1234"
  // and "abcd" and opcode 41 gives the payload 41 02 12 34 AB CD.
  if (const auto refusal = kvlCustomDeviceFields(deviceType, vid, pid, fields)) {
    return setResult(false, refusal);
  }
  return appendRequest(kHubID, kvlJoinBytes({opcode}, fields));
}

bool KvlCommandYHV::addReInitCustomDeviceWithDeviceType(int64_t deviceType) {
  logCall(__func__, kvlFormat("%" PRId64, deviceType));
  if (static_cast<uint64_t>(deviceType) > 9) return setResult(false, "Invalid deviceType value.");
  // The same two-byte layout as the list request, with opcode 43 in place of 40.
  return appendRequest(kHubID, {0x43, static_cast<uint8_t>(deviceType)});
}

bool KvlCommandYHV::addFindMatchDeviceWithID(uint8_t deviceID) {
  logCall(__func__, kvlFormat("%d", deviceID));
  return appendRequest(kHubID, {0x45, deviceID});
}

bool KvlCommandYHV::addSetQylPublicKeyWithKeyData(const std::optional<KvlBytes>& keyData) {
  logCall(__func__, keyData ? describeBytes(*keyData) : std::string("(null)"));
  // The payload has no length field for the key, so a key of another size is refused here. With
  // the opcode the payload comes to 295 bytes.
  if (!keyData || keyData->size() != 294) return setResult(false, "keyData length is 294");
  KvlBytes payload = {0x81};
  payload.insert(payload.end(), keyData->begin(), keyData->end());
  return appendRequest(kHubID, payload);
}

bool KvlCommandYHV::addSetPageStartWithDeviceID(uint8_t deviceID) {
  logCall(__func__, kvlFormat("%d", deviceID));
  // The request to start a page and the one to finish it have the same layout and differ in the
  // opcode, 70 and 71.
  return appendRequest(kHubID, {0x70, deviceID});
}

bool KvlCommandYHV::addSetPageFinishWithDeviceID(uint8_t deviceID) {
  logCall(__func__, kvlFormat("%d", deviceID));
  return appendRequest(kHubID, {0x71, deviceID});
}

bool KvlCommandYHV::addSetDeviceInfoReadWithDeviceID(uint8_t deviceID, int64_t type) {
  logCall(__func__, kvlFormat("%d, %" PRId64, deviceID, type));
  // The type is sent as a plain byte after the device ID, and 0 to 2 are accepted.
  if (static_cast<uint64_t>(type) > 2) return setResult(false, "Invalidate type value.");
  return appendRequest(kHubID, {0x72, deviceID, static_cast<uint8_t>(type)});
}

bool KvlCommandYHV::addWaitForResponseWithDeviceID(uint8_t deviceID, uint8_t timeOut,
                                                   const std::optional<KvlBytes>& data) {
  logCall(__func__, kvlFormat("%d, %d, ", deviceID, timeOut) +
                        (data ? kvlFormat("(length %zu)", data->size()) : std::string("(null)")));
  // Missing data is allowed and leaves a payload of three bytes. Those three count towards the
  // limit in appendRequest, so at most 65532 bytes of data fit. The device ID and timeout are
  // passed on unchecked.
  KvlBytes payload = {0x73, deviceID, timeOut};
  if (data) payload.insert(payload.end(), data->begin(), data->end());
  return appendRequest(kHubID, payload);
}

bool KvlCommandYHV::addSetTelnet(bool enable) {
  logCall(__func__, "");
  // From here on a setter's opcode is one above that of its getter in the macro list: D0 reads the
  // Telnet state and D1 sets it.
  return appendRequest(kHubID, {0xD1, static_cast<uint8_t>(enable ? 1 : 0)});
}

bool KvlCommandYHV::addSetSnmp(bool enable) {
  logCall(__func__, kvlFormat("%c", yesNo(enable)));
  return appendRequest(kHubID, {0xD3, static_cast<uint8_t>(enable ? 1 : 0)});
}

// Shared by three setters that pass their own opcode and error text. The payload holds neither a
// length nor a terminator for the name, so the name runs to the end of the payload. Both 1 and 64
// bytes are accepted.
bool KvlCommandYHV::addCommunity(uint8_t opcode, const std::optional<std::string>& community, const char* message) {
  if (!community || !isAscii(*community) || community->empty() || community->size() > 64) {
    return setResult(false, message);
  }
  KvlBytes payload = {opcode};
  payload.insert(payload.end(), community->begin(), community->end());
  return appendRequest(kHubID, payload);
}

bool KvlCommandYHV::addSetSnmpCommunity(const std::optional<std::string>& community) {
  logCall(__func__, secretLength(community));
  return addCommunity(0xD5, community, "community is 1~64 bytes of ascii character.");
}

bool KvlCommandYHV::addSetSnmpReadWriteCommunity(const std::optional<std::string>& community) {
  logCall(__func__, secretLength(community));
  return addCommunity(0xD7, community, "readWriteCommunity is 1~64 bytes of ascii character.");
}

bool KvlCommandYHV::addSetSNMPv3CommunityName(const std::optional<std::string>& communityName) {
  logCall(__func__, secretLength(communityName));
  return addCommunity(0xD9, communityName, "communityName is 1~64 bytes of ascii character.");
}

// Sets the length rule for both passwords, 8 to 64 bytes inclusive. The content is not examined,
// so the data forms accept bytes outside ASCII that the string forms refuse.
bool KvlCommandYHV::addPassword(uint8_t opcode, const std::optional<KvlBytes>& password, const char* message) {
  if (!password || password->size() < 8 || password->size() > 64) {
    return setResult(false, message);
  }
  KvlBytes payload = {opcode};
  payload.insert(payload.end(), password->begin(), password->end());
  return appendRequest(kHubID, payload);
}

bool KvlCommandYHV::addSetSNMPv3AuthPasswordString(const std::optional<std::string>& password) {
  logCall(__func__, secretLength(password));
  // Checks the characters and leaves the length to addPassword. Both failures give the same text,
  // so the message does not show which rule was broken.
  if (!password || !isAscii(*password)) return setResult(false, "Invalidate authPassword.");
  // Converted byte for byte, without a terminating zero. The data form logs as well, so one call
  // through the string form leaves two call lines.
  return addSetSNMPv3AuthPasswordData(KvlBytes(password->begin(), password->end()));
}

bool KvlCommandYHV::addSetSNMPv3AuthPasswordData(const std::optional<KvlBytes>& password) {
  logCall(__func__, secretLength(password));
  return addPassword(0xDB, password, "Invalidate authPassword.");
}

bool KvlCommandYHV::addSetSNMPv3PrivacyPasswordString(const std::optional<std::string>& password) {
  logCall(__func__, secretLength(password));
  if (!password || !isAscii(*password)) return setResult(false, "Invalidate privacyPassword.");
  // Follows the same path as the authentication password and ends in opcode DD instead of DB.
  return addSetSNMPv3PrivacyPasswordData(KvlBytes(password->begin(), password->end()));
}

bool KvlCommandYHV::addSetSNMPv3PrivacyPasswordData(const std::optional<KvlBytes>& password) {
  logCall(__func__, secretLength(password));
  return addPassword(0xDD, password, "Invalidate privacyPassword.");
}

bool KvlCommandYHV::addSetSNMPv3AuthProtocol(int64_t protocol) {
  logCall(__func__, kvlFormat("%" PRId64, protocol));
  // The protocol is a code, 0 or 1, and is sent as it is; a negative value fails this test as
  // well.
  if (static_cast<uint64_t>(protocol) > 1) return setResult(false, "Invalidate protocol value.");
  return appendRequest(kHubID, {0xDF, static_cast<uint8_t>(protocol)});
}

bool KvlCommandYHV::addSetSNMPv3PrivacyProtocol(int64_t protocol) {
  logCall(__func__, kvlFormat("%" PRId64, protocol));
  if (static_cast<uint64_t>(protocol) > 1) return setResult(false, "Invalidate protocol value.");
  return appendRequest(kHubID, {0xE1, static_cast<uint8_t>(protocol)});
}

// The hub has no sound commands in this class, so the six sound methods refuse without looking at
// their arguments and leave the buffer alone.
bool KvlCommandYHV::addDownloadSoundWithType(int64_t, const std::string&) { return setResult(false, "Not Support"); }
bool KvlCommandYHV::addDownloadSoundWithTypeUrl(int64_t, const std::string&) { return setResult(false, "Not Support"); }
bool KvlCommandYHV::addDownloadSoundWithType(int64_t, const std::optional<KvlBytes>&) {
  return setResult(false, "Not Support");
}
bool KvlCommandYHV::addDownloadSoundWithType(int64_t, const std::optional<KvlBytes>&, bool) {
  return setResult(false, "Not Support");
}
bool KvlCommandYHV::addTestSoundWithType(int64_t) { return setResult(false, "Not Support"); }
bool KvlCommandYHV::addTestSoundWithType(int64_t, bool) { return setResult(false, "Not Support"); }

}  // namespace tarn
