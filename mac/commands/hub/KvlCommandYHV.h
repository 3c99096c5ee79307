/*
 * Builds request frames for the hub and decodes what the hub sends back. The add operations work
 * on a command object, while the parse operations are static and keep no state, so a reply can be
 * decoded without the object that asked for it. Receiving takes two stages: parsedResponseWithData
 * cuts a raw stream into payloads, and a payload is then offered to the parse operation that knows
 * its opcode, the first byte. Because nothing is kept between calls, the caller must put the
 * returned remainder in front of the next received bytes, or a frame split over two reads is never
 * completed.
 */
#pragma once
// The hub's own command set: each add operation appends one hub frame (to
// device id 0, the presence switch to 255); the class operations recognise the
// hub's replies and cut a received stream into frames sorted by kind.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KvlCommandObject.h"
#include "KvlYhvWlanSetting.h"
#include "YhiveDeviceObject.h"

#pragma GCC visibility push(default)

namespace tarn {

// The hub's wired network record (30 bytes, numbers first octet first).
struct KvlYhvLanConfiguration {
  // The reply parser copies wire bytes straight over this struct, so field order and sizes are the
  // wire format. In the reply the record starts at byte 2: the MAC address is bytes 2 to 7, the IP
  // address 8 to 11, the mask 12 to 15, the gateway 16 to 19, the DNS server 20 to 23 and dhcp
  // byte 24.
  uint8_t macAddress[6];
  uint8_t ipAddress[4];
  uint8_t subnetMask[4];
  uint8_t gateway[4];
  uint8_t dns[4];
  // Kept as the raw byte from the reply; the parser neither checks it nor reduces it to 0 or 1.
  uint8_t dhcp;
  // Brings the 23 bytes of named fields up to the 30 of the record. A reply that ends before these
  // bytes is refused, although nothing here interprets them.
  uint8_t reserved[7];
};
// Byte-sized members leave no padding, which the raw copy depends on. A wider member such as a
// uint32_t address could add padding and would bring in host byte order.
static_assert(sizeof(KvlYhvLanConfiguration) == 30);

// Key for payloads of frames sent from id 255, whatever their first byte is. All four keys are
// present after a cut, with an empty list where no frame of that kind arrived.
extern const char* const kPnpResult;
// Key for payloads from id 0 that are not one of the two alarms, so ordinary replies to requests
// land here.
extern const char* const kSetupResult;
// Key for payloads from id 0 that begin with 7E, the form parseDeviceWritingAlarm accepts.
extern const char* const kWritingAlarm;
// Key for payloads from id 0 that begin with 7F, the form parseSystemAlarm accepts.
extern const char* const kSystemAlarm;

class KvlCommandYHV : public KvlCommandObjectForYHV {
 public:
  KvlCommandYHV() = default;
  explicit KvlCommandYHV(const std::string& modelName);

  // Returns a reference to the member, so the value seen through it changes with a later setDevice
  // and it must not outlive the command. Copy it to keep a snapshot.
  const std::optional<YhiveDeviceObject>& getDevice() const { return device_; }
  // Stores a copy of the argument; passing nullopt clears the device.
  void setDevice(const std::optional<YhiveDeviceObject>& device) { device_ = device; }

  // Requests without arguments.
  bool addGetInterfaceUsage();
  bool addGetBluetoothConnectionMode();
  bool addGetBluetoothName();
  bool addGetBluetoothPinCode();
  bool addGetBluetoothCertificationStatus();
  bool addGetBluetoothSerialNumber();
  bool addSetBluetoothSerialReset();
  bool addGetWLanConfiguration();
  bool addGetLanConfiguration();
  bool addGetListDeviceID();
  bool addGetModelName();
  bool addGetVersion();
  bool addGetWebToolsVersion();
  bool addGetWebAppsVersion();
  bool addGetBluetoothMacAddress();
  bool addSetBluetoothModeDUT();
  bool addGetBluetoothAutoConnection();
  bool addRebootDevice();
  bool addGetQylPublicKey();
  bool addFactoryReset();
  bool addGetFactoryBluetoothSerialNumber();
  bool addGetFactoryBluetoothName();
  bool addGetFactoryBluetoothPinCode();
  bool addGetFactoryBluetoothCertificationStatus();
  bool addGetFactoryBluetoothConnectMode();
  bool addGetFactoryBluetoothAutoConnection();
  bool addGetTelnetEnable();
  bool addGetSnmpEnable();
  bool addGetSnmpCommunity();
  bool addGetSnmpReadWriteCommunity();
  bool addGetSNMPv3CommunityName();
  bool addGetSNMPv3AuthPassword();
  bool addGetSNMPv3PrivacyPassword();
  bool addGetSNMPv3AuthProtocol();
  bool addGetSNMPv3PrivacyProtocol();

  // Requests with arguments.
  bool addSetPnP(bool on);
  bool addGetSerialCommConfigWithDeviceID(uint8_t deviceID);
  bool addSetSerialCommConfigWithDeviceID(uint8_t deviceID, int64_t baudrate, int64_t dataBit, int64_t stopBit,
                                          int64_t parityBit);
  bool addGetSerialCommConfigAddFlowControlWithDeviceID(uint8_t deviceID);
  bool addSetSerialCommConfigAddFlowControlWithDeviceID(uint8_t deviceID, int64_t baudrate, int64_t dataBit,
                                                        int64_t stopBit, int64_t parityBit, uint8_t flowControl);
  bool addSetInterfaceUsageForBluetooth(bool bluetooth, bool ethernet, bool wifi);
  bool addSetBluetoothAutoConnection(bool enable);
  bool addSetBluetoothWithName(const std::optional<std::string>& name, const std::optional<std::string>& pinCode,
                               bool certification, int64_t mode);
  bool addSetBluetoothSerialNumber(const std::optional<std::string>& serialNumber);
  // Nothing given sends 21 00 alone.
  bool addSetWLanConfiguration(const KvlYhvWlanSetting* setting);
  bool addSetLanConfigurationWithMacAddress(const std::optional<std::string>& macAddress,
                                            const std::optional<std::string>& ip,
                                            const std::optional<std::string>& subnet,
                                            const std::optional<std::string>& gateway,
                                            const std::optional<std::string>& dns, bool dhcp);
  bool addSetLanConfiguration(const KvlYhvLanConfiguration& config);
  bool addSetLanMacAddress(const std::optional<std::string>& macAddress);
  bool addGetCustomDeviceListWithDeviceType(int64_t deviceType);
  bool addAppendCustomDeviceWithDeviceType(int64_t deviceType, const std::optional<std::string>& vid,
                                           const std::optional<std::string>& pid);
  bool addDelCustomDeviceWithDeviceType(int64_t deviceType, const std::optional<std::string>& vid,
                                        const std::optional<std::string>& pid);
  bool addReInitCustomDeviceWithDeviceType(int64_t deviceType);
  bool addFindMatchDeviceWithID(uint8_t deviceID);
  bool addSetQylPublicKeyWithKeyData(const std::optional<KvlBytes>& keyData);
  bool addSetPageStartWithDeviceID(uint8_t deviceID);
  bool addSetPageFinishWithDeviceID(uint8_t deviceID);
  bool addSetDeviceInfoReadWithDeviceID(uint8_t deviceID, int64_t type);
  // The frame's length field is 16 bits: data over 65532 bytes is refused.
  bool addWaitForResponseWithDeviceID(uint8_t deviceID, uint8_t timeOut, const std::optional<KvlBytes>& data);
  bool addSetTelnet(bool enable);
  bool addSetSnmp(bool enable);
  bool addSetSnmpCommunity(const std::optional<std::string>& community);
  bool addSetSnmpReadWriteCommunity(const std::optional<std::string>& community);
  bool addSetSNMPv3CommunityName(const std::optional<std::string>& communityName);
  bool addSetSNMPv3AuthPasswordString(const std::optional<std::string>& password);
  bool addSetSNMPv3AuthPasswordData(const std::optional<KvlBytes>& password);
  bool addSetSNMPv3PrivacyPasswordString(const std::optional<std::string>& password);
  bool addSetSNMPv3PrivacyPasswordData(const std::optional<KvlBytes>& password);
  bool addSetSNMPv3AuthProtocol(int64_t protocol);
  bool addSetSNMPv3PrivacyProtocol(int64_t protocol);

  // The hub plays no sound: these always fail with "Not Support".
  bool addDownloadSoundWithType(int64_t type, const std::string& path);
  bool addDownloadSoundWithTypeUrl(int64_t type, const std::string& url);
  bool addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data);
  bool addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data, bool isLark);
  bool addTestSoundWithType(int64_t type);
  bool addTestSoundWithType(int64_t type, bool isLark);

  // Replies: payloads without the frame header. Each returns false and writes
  // nothing unless the reply is recognised and long enough for every byte it
  // reads; a reply whose text holds a byte outside ASCII is not recognised.
  // A null out-argument is skipped.
  using Bytes = std::span<const uint8_t>;
  // The numbers are small codes, not physical values: baudrate is 0 to 7, dataBit and stopBit are
  // 0 or 1, and parityBit is 0 to 2 after renumbering from the wire order. A reply with a code
  // outside these ranges is refused as a whole.
  static bool parseGetSerialCommConfigWithData(Bytes data, uint8_t* deviceID, int64_t* baudrate, int64_t* dataBit,
                                               int64_t* stopBit, int64_t* parityBit);
  // The return value only says that the reply was recognised. Whether the hub accepted the setting
  // is in result, so callers have to look at both.
  static bool parseSetSerialCommConfigAddFlowControlWithData(Bytes data, uint8_t* deviceID, bool* result);
  // Fills in the settings even when result comes out false; check result before relying on them.
  static bool parseGetSerialCommConfigAddFlowControlWithData(Bytes data, uint8_t* deviceID, int64_t* baudrate,
                                                             int64_t* dataBit, int64_t* stopBit, int64_t* parityBit,
                                                             uint8_t* flowControl, bool* result);
  static bool parseGetInterfaceUsageWithData(Bytes data, bool* useBluetooth, bool* useEthernet, bool* useWiFi);
  // Has no separate result, so false covers both a refusal by the hub and a reply of another kind.
  // The other parse operations that take only data behave the same way.
  static bool parseSetInterfaceUsageWithData(Bytes data);
  // Gives 0 to 2 for the wire digits '1' to '3'; another digit makes the reply unrecognised.
  static bool parseGetBluetoothConnectionMode(Bytes data, int64_t* mode);
  // A recognised reply can hold no characters at all, so true with an empty name is possible.
  static bool parseGetBluetoothName(Bytes data, std::string* name);
  static bool parseGetBluetoothPinCode(Bytes data, std::string* pinCode);
  static bool parseGetBluetoothCertificationStatus(Bytes data, bool* status);
  static bool parseGetBluetoothMacAddress(Bytes data, std::string* macAddr);
  static bool parseGetBluetoothAutoConnection(Bytes data, bool* enable);
  static bool parseGetBluetoothSerialNumber(Bytes data, std::string* serialNumber);
  static bool parseGetModelName(Bytes data, std::string* modelName);
  static bool parseGetVersion(Bytes data, std::string* version);
  static bool parseGetWebToolsVersion(Bytes data, std::string* webToolsVersion);
  static bool parseGetWebAppsVersion(Bytes data, std::string* webAppsVersion);
  // Needs somewhere to put the setting: a null config returns false even for a good reply. On
  // success the optional is filled, replacing a setting it already held; on failure it keeps its
  // old content.
  static bool parseGetWlanConfiguration(Bytes data, std::optional<KvlYhvWlanSetting>* config);
  // True with result false means that the reply had the right form but did not carry the success
  // text.
  static bool parseSetWlanConfiguration(Bytes data, bool* result);
  // Takes 32 bytes at least: the opcode, the 00 status and the 30-byte record. Longer replies are
  // accepted and the excess is ignored.
  static bool parseGetLanConfiguration(Bytes data, KvlYhvLanConfiguration* config);
  static bool parseSetLanConfigurationResult(Bytes data);
  static bool parseSetLanMacAddressResult(Bytes data);
  // A reply without entries is valid and gives an empty list. The list is replaced, not extended.
  static bool parseGetCustomDeviceList(Bytes data, int64_t* deviceType, std::vector<KvlCustomDevice>* list);
  // Here result is the hub's raw status byte rather than a yes or no, and a non-zero value still
  // returns true.
  static bool parseAppendCustomDeviceResult(Bytes data, int64_t* deviceType, int64_t* result);
  static bool parseDelCustomDeviceResult(Bytes data, int64_t* deviceType, int64_t* result);
  static bool parseReInitCustomDeviceResult(Bytes data, int64_t* deviceType, int64_t* result);
  // Unlike the list for one device type, this reply has no type byte, so its entries begin right
  // after the opcode.
  static bool parseGetListDeviceID(Bytes data, std::vector<KvlCustomDevice>* list);
  // The device id is written as soon as the opcode matches.
  static bool parseFindMatchDeviceResult(Bytes data, uint8_t* deviceID, std::string* vid, std::string* pid);
  static bool parseFactoryResetResult(Bytes data);
  static bool parseGetFactoryBluetoothSerialNumber(Bytes data, std::string* serialNumber);
  static bool parseGetFactoryBluetoothName(Bytes data, std::string* bluetoothName);
  static bool parseGetFactoryBluetoothPinCode(Bytes data, std::string* pinCode);
  static bool parseGetFactoryBluetoothCertificationStatus(Bytes data, bool* status);
  static bool parseGetFactoryBluetoothConnectMode(Bytes data, int64_t* mode);
  static bool parseGetFactoryBluetoothAutoConnection(Bytes data, bool* enable);
  // The key is handed out as raw bytes with no check of length or form; a reply of the opcode
  // alone gives an empty key and true.
  static bool parseGetQylPublicKey(Bytes data, KvlBytes* keyData);
  static bool parseQylPublicKeyResult(Bytes data);
  // Returns false when the status byte is not 00, and then deviceID is not written either.
  static bool parseWaitForResponse(Bytes data, uint8_t* deviceID, KvlBytes* responseData);
  static bool parseDeviceWritingAlarm(Bytes data, uint8_t* deviceID, int64_t* status);
  static bool parseSystemAlarm(Bytes data, int64_t* type, int64_t* level);
  static bool parseGetTelnetEnable(Bytes data, bool* enable);
  static bool parseGetSnmpEnable(Bytes data, bool* enable);
  static bool parseGetSnmpCommunity(Bytes data, std::string* community);
  static bool parseGetSnmpReadWriteCommunity(Bytes data, std::string* readWriteCommunity);
  static bool parseGetSNMPv3CommunityName(Bytes data, std::string* communityName);
  // Raw bytes instead of text, so values of 0x80 and above come through where a text reply would
  // be refused.
  static bool parseGetSNMPv3AuthPassword(Bytes data, KvlBytes* password);
  static bool parseGetSNMPv3PrivacyPassword(Bytes data, KvlBytes* privacyPassword);
  // Passes on the wire byte unchanged, from 0 to 255; the caller must decide which values it
  // knows.
  static bool parseGetSNMPv3AuthProtocol(Bytes data, int64_t* authProtocol);
  static bool parseGetSNMPv3PrivacyProtocol(Bytes data, int64_t* privacyProtocol);

  // Cuts whole frames from id 0 and 255 out of data and sorts their payloads
  // under the four kind keys; what cannot be cut yet stays in remainData.
  // Always true.
  static bool parsedResponseWithData(Bytes data, KvlBytes* remainData, KvlHubResponses* responses);

 private:
  // "<0a0b0c0d 0e>": the data logger's form of a byte buffer.
  static std::string describeBytes(std::span<const uint8_t> bytes);
  // Replies that may carry a secret are logged by their length only.
  static void logReply(const char* function, std::span<const uint8_t> data, bool secret);
  // Appends one frame, refusing a payload the 16-bit length cannot hold.
  bool appendRequest(uint8_t deviceID, const KvlBytes& payload);
  bool appendOpcode(const char* function, uint8_t opcode);
  bool addSetSerial(uint8_t opcode, uint8_t deviceID, int64_t baudrate, int64_t dataBit, int64_t stopBit,
                    int64_t parityBit, std::optional<uint8_t> flowControl);
  bool addCustomDevice(uint8_t opcode, int64_t deviceType, const std::optional<std::string>& vid,
                       const std::optional<std::string>& pid);
  bool addCommunity(uint8_t opcode, const std::optional<std::string>& community, const char* message);
  bool addPassword(uint8_t opcode, const std::optional<KvlBytes>& password, const char* message);

  // Empty after default construction.
  std::optional<YhiveDeviceObject> device_;
};

}  // namespace tarn

#pragma GCC visibility pop
