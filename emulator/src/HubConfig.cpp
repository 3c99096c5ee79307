/*
 * Answers configuration requests from settings held in memory, and can spoil an answer on demand.
 * answer checks the request's length, looks up a fault for its opcode, lets reply or replyMore
 * read or change the state and build the payload, and then applies the fault. Those two index into
 * the request on the strength of that length check. forwardAnswer is a second way in, without
 * length check or faults; it shares the USB ids and custom lists but keeps serial settings of its
 * own.
 */
#include "HubConfig.h"

#include <algorithm>
#include <string>
#include <tuple>

namespace tarn::emu::detail {

namespace {

constexpr uint8_t kSerialNumber = 0x18;
constexpr uint8_t kUsbDevice = 0x45;
constexpr uint8_t kGetSerialSettings = 0x0D;
constexpr uint8_t kSetSerialSettings = 0x0C;
constexpr uint8_t kListCustom = 0x40;
constexpr uint8_t kAddCustom = 0x41;
constexpr uint8_t kDeleteCustom = 0x42;
constexpr uint8_t kClearCustom = 0x43;
constexpr uint8_t kCR = 0x0D;
const std::string kWlanAccepted = "__[I_F]__[IF__SUC]";

// Both bounds are inclusive.
struct Span {
  size_t min, max;
};

// Request length of each configuration request, opcode included.
std::optional<Span> requestLength(uint8_t opcode) {
  // These lengths are what allows reply and replyMore to read fixed offsets, so an entry must not
  // be shorter than the last byte its handler reads. An opcode that is not listed gets no answer
  // at all.
  switch (opcode) {
    case kSerialNumber:
    case 0x0E:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x19:
    case 0x24:
    case 0x44:
    case 0x52:
    case 0x53:
    case 0x56:
    case 0x57:
    case 0x58:
    case 0x60:
    case 0x80:
    case 0x9F:
    case 0xA0:
    case 0xA2:
    case 0xA4:
    case 0xA6:
    case 0xA8:
    case 0xAA:
    case 0xD0:
    case 0xD2:
    case 0xD4:
    case 0xD6:
    case 0xD8:
    case 0xDA:
    case 0xDC:
    case 0xDE:
    case 0xE0: return Span{1, 1};
    case 0x03:
    case kUsbDevice:
    case kGetSerialSettings:
    case kListCustom:
    case kClearCustom:
    case 0x20:
    case 0x59:
    case 0xD1:
    case 0xD3:
    case 0xDF:
    case 0xE1: return Span{2, 2};
    case 0x02:
    case kAddCustom:
    case kDeleteCustom: return Span{6, 6};
    case kSetSerialSettings:
    case 0x07:
    case 0x0F:
    case 0x26: return Span{7, 7};
    // Ten bytes are the fixed fields and both 0D bytes; the name between them adds up to 255.
    case 0x14: return Span{10, 10 + 255};
    case 0x17: return Span{16, 16};
    // The opcode, a 00 and the record without its head: 592 - 18 = 574 bytes.
    case 0x21: return Span{2 + 574, 2 + 574};
    case 0x25: return Span{31, 31};
    case 0x73: return Span{3, 0xFFFF};
    case 0x81: return Span{1 + 294, 1 + 294};
    case 0xD5:
    case 0xD7:
    // The opcode and 1 to 64 bytes of text.
    case 0xD9: return Span{2, 65};
    case 0xDB:
    // As above, but with at least 8 bytes behind the opcode.
    case 0xDD: return Span{9, 65};
    default: return std::nullopt;
  }
}

// Where the reply carries its result byte, for the requests that have one.
std::optional<size_t> resultOffset(uint8_t opcode) {
  switch (opcode) {
    case kGetSerialSettings:
    case kSetSerialSettings:
    case kAddCustom:
    case kDeleteCustom:
    // These replies repeat the id or type at index 1, which moves the result to index 2.
    case kClearCustom: return 2;
    case 0x0F:
    case 0x07:
    case 0x25:
    case 0x26:
    case 0x81:
    case 0x9F: return 1;
    // For other opcodes the error-result fault does nothing: the request is carried out and its
    // reply goes out unchanged.
    default: return std::nullopt;
  }
}

Bytes withText(Bytes head, const std::string& text, std::optional<uint8_t> tail = std::nullopt) {
  head.insert(head.end(), text.begin(), text.end());
  if (tail) head.push_back(*tail);
  return head;
}

Bytes withBytes(Bytes head, const Bytes& data) {
  head.insert(head.end(), data.begin(), data.end());
  return head;
}

// The 10-13 replies: four bytes nobody reads, the value, a closing byte.
Bytes bluetoothReply(uint8_t op, const std::string& value) { return withText(Bytes{op, 0, 0, 0, 0}, value, kCR); }

// Gives an ASCII digit only for 0 to 9.
uint8_t digit(uint8_t v) { return uint8_t('0' + v); }

}  // namespace

void HubConfig::setUsbDevice(uint8_t id, uint16_t vendor, uint16_t product) {
  // High byte first: vendor 0x1234 is stored as 12 34.
  usb_[id] = {uint8_t(vendor >> 8), uint8_t(vendor), uint8_t(product >> 8), uint8_t(product)};
}

HubConfig::Settings HubConfig::serialSettings(uint8_t id) const {
  auto it = settings_.find(id);
  // An id that was never set reads as five zeros, and asking for it does not create an entry.
  return it == settings_.end() ? Settings{} : it->second;
}

Bytes HubConfig::customDevices(uint8_t type) const {
  Bytes out;
  auto it = custom_.find(type);
  if (it != custom_.end())
    for (const Entry& e : it->second) out.insert(out.end(), e.begin(), e.end());
  return out;
}

void HubConfig::setFault(uint8_t request, ConfigFault fault, uint8_t value) {
  // Clearing a fault removes its entry, so answer then finds none for the opcode.
  if (fault == ConfigFault::None)
    faults_.erase(request);
  else
    faults_[request] = {fault, value};
}

uint8_t HubConfig::addEntry(uint8_t type, const Entry& e) {
  auto& list = custom_[type];
  // Entries are compared over all four bytes, so one vendor may be listed with several products,
  // but the same pair only once.
  if (std::find(list.begin(), list.end(), e) != list.end()) return kRefused;
  list.push_back(e);
  return kOk;
}

uint8_t HubConfig::deleteEntry(uint8_t type, const Entry& e) {
  // This may create an empty list for the type, which reads the same as no list in customDevices.
  auto& list = custom_[type];
  auto it = std::find(list.begin(), list.end(), e);
  if (it == list.end()) return kRefused;
  list.erase(it);
  return kOk;
}

// The hub's own reply; `refuse` (the error-result fault) leaves its state alone.
std::optional<Bytes> HubConfig::reply(const uint8_t* data, size_t size, bool refuse) {
  const uint8_t op = data[0];
  // One-byte requests have no argument; 0 stands in so that nothing past the request is read.
  const uint8_t arg = size > 1 ? data[1] : 0;
  switch (op) {
    case kSerialNumber: {
      Bytes out{kSerialNumber, 0x00};
      out.insert(out.end(), serial_.begin(), serial_.end());
      return out;
    }
    case kUsbDevice: {
      auto it = usb_.find(arg);
      // An unknown id is answered with four zero bytes rather than with an error.
      const Entry e = it == usb_.end() ? Entry{} : it->second;
      return Bytes{kUsbDevice, arg, e[0], e[1], e[2], e[3]};
    }
    case kGetSerialSettings: {
      const Settings s = serialSettings(arg);
      Bytes out{kGetSerialSettings, arg, kOk};
      out.insert(out.end(), s.begin(), s.end());
      return out;
    }
    case kSetSerialSettings:
      // The five settings are bytes 2 to 6 of a request that is exactly 7 bytes long. A refused
      // request does not even create the entry for its id.
      if (!refuse) std::copy(data + 2, data + 2 + kSettings, settings_[arg].begin());
      return Bytes{kSetSerialSettings, arg, kOk};
    case kListCustom: {
      Bytes out{kListCustom, arg};
      const Bytes entries = customDevices(arg);
      out.insert(out.end(), entries.begin(), entries.end());
      return out;
    }
    case kAddCustom:
    case kDeleteCustom: {
      const Entry e{data[2], data[3], data[4], data[5]};
      uint8_t result = kOk;
      // When refusing, the lists stay as they are and answer overwrites the kOk in the reply.
      if (!refuse) result = op == kAddCustom ? addEntry(arg, e) : deleteEntry(arg, e);
      return Bytes{op, arg, result};
    }
    case kClearCustom:
      if (!refuse) custom_.erase(arg);
      return Bytes{kClearCustom, arg, kOk};
    default: return replyMore(data, size, refuse);
  }
}

std::optional<Bytes> HubConfig::replyMore(const uint8_t* data, size_t size, bool refuse) {
  const uint8_t op = data[0];
  const uint8_t arg = size > 1 ? data[1] : 0;
  HubSettings& h = hub_;
  switch (op) {
    case 0x03: {  // the plain form: no status, no flow control
      // Reads the same store as the 0D request but leaves out the fifth byte.
      const Settings st = serialSettings(arg);
      return Bytes{op, arg, st[0], st[1], st[2], st[3]};
    }
    // Only the first four settings are replaced; the fifth keeps what an earlier 0C request
    // stored, or 0 for a new id.
    case 0x02: std::copy(data + 2, data + 6, settings_[arg].begin()); return std::nullopt;
    case 0x0E:
      return Bytes{op, kOk, 0x01, uint8_t(h.useBluetooth), 0x02, uint8_t(h.useEthernet), 0x03, uint8_t(h.useWifi)};
    case 0x07:
    case 0x0F:
      if (!refuse) {
        // The switches are at bytes 2, 4 and 6, the order in which the 0E reply lists them; the
        // bytes between are not looked at.
        h.useBluetooth = data[2] != 0;
        h.useEthernet = data[4] != 0;
        h.useWifi = data[6] != 0;
      }
      // Both opcodes are answered with 0F, so a 07 request does not get its own opcode back.
      return Bytes{0x0F, kOk};
    // The mode is kept from 0 but sent as a digit from 1, so a stored 2 goes out as '3'.
    case 0x10: return bluetoothReply(op, std::string(1, char(digit(uint8_t(h.bluetoothMode + 1)))));
    case 0x11: return bluetoothReply(op, h.bluetoothName);
    case 0x12: return bluetoothReply(op, h.bluetoothPin);
    case 0x13: return bluetoothReply(op, h.bluetoothCertification ? "1" : "0");
    case 0x14: {  // 14 00 certification mode pin(4) 0D name 0D
      // The minimum length of 10 makes index 8 and the last byte two different positions. A
      // request that fails a check changes nothing, and since a good one gets no reply either, the
      // sender cannot tell them apart here.
      if (arg != 0x00 || data[8] != kCR || data[size - 1] != kCR) return std::nullopt;
      const uint8_t* name = data + 9;
      const uint8_t* end = std::find(name, data + size, kCR);
      // The first 0D in the name must be the last byte of the request, so a name cannot contain
      // one. With 10 bytes in all the name is empty.
      if (end != data + size - 1 || data[3] < '1' || data[3] > '3') return std::nullopt;
      h.bluetoothCertification = data[2] == '1';
      h.bluetoothMode = uint8_t(data[3] - '1');
      h.bluetoothPin.assign(data + 4, data + 8);
      h.bluetoothName.assign(name, end);
      return std::nullopt;
    }
    case 0x17:
      // The serial number is replaced only when all 15 bytes are ASCII digits; otherwise the old
      // one stays.
      if (std::all_of(data + 1, data + size, [](uint8_t b) { return b >= '0' && b <= '9'; }))
        serial_.assign(data + 1, data + size);
      return std::nullopt;
    case 0x19: serial_ = h.factorySerial; return std::nullopt;
    case 0x20:
      if (arg != 0x00) return std::nullopt;
      return withBytes(Bytes{op, kOk}, wlan());
    case 0x21: {
      if (arg != 0x00) return std::nullopt;
      // Starting from the current record keeps its first 18 bytes, which the request does not
      // carry. wlan() returns 592 bytes in either case, so the 574 copied from offset 18 end
      // exactly at its end.
      Bytes record = wlan();
      std::copy(data + 2, data + size, record.begin() + kWlanHead);
      h.wlan = record;
      return withText(Bytes{op, kOk}, kWlanAccepted + "\r\n");
    }
    case 0x24: return withBytes(Bytes{op, kOk}, Bytes(h.lan.begin(), h.lan.end()));
    case 0x25:
      if (!refuse) std::copy(data + 1, data + size, h.lan.begin());
      return Bytes{op, kOk};
    case 0x26:
      // Replaces the first six bytes only; the rest of the block stays, unlike in the 25 request,
      // which writes 30.
      if (!refuse) std::copy(data + 1, data + 7, h.lan.begin());
      return Bytes{op, kOk};
    case 0x44: {
      Bytes out{op};
      // Entries follow in ascending id order, because the map is sorted, but the ids themselves
      // are not sent.
      for (const auto& [id, e] : usb_) out.insert(out.end(), e.begin(), e.end());
      return out;
    }
    // The version text is closed by a zero byte, here and in the next reply.
    case 0x52: return withText(Bytes{op, kOk}, h.webToolsVersion, 0x00);
    case 0x53: return withText(Bytes{op, kOk}, h.webAppsVersion, 0x00);
    case 0x56: return withBytes(Bytes{op, kOk}, Bytes(h.bluetoothMac.begin(), h.bluetoothMac.end()));
    case 0x57: return std::nullopt;
    case 0x58: return Bytes{op, uint8_t(h.bluetoothAutoConnection)};
    case 0x59: h.bluetoothAutoConnection = arg != 0; return std::nullopt;
    case 0x60: return Bytes{op};
    case 0x73: return Bytes{op, arg, kOk};
    case 0x80: return withBytes(Bytes{op}, publicKey());
    case 0x81:
      if (!refuse) h.publicKey.assign(data + 1, data + size);
      return Bytes{op, kOk};
    case 0x9F:
      if (!refuse) {
        // Only the Bluetooth values and the serial number go back to their factory state; network
        // settings, key and custom lists stay.
        h.bluetoothName = h.factoryBluetoothName;
        h.bluetoothPin = h.factoryBluetoothPin;
        h.bluetoothCertification = h.factoryCertification;
        h.bluetoothMode = h.factoryBluetoothMode;
        h.bluetoothAutoConnection = h.factoryAutoConnection;
        serial_ = h.factorySerial;
      }
      return Bytes{op, kOk};
    case 0xA0: return withText(Bytes{op}, h.factorySerial);
    case 0xA2: return withText(Bytes{op}, h.factoryBluetoothName);
    case 0xA4: return withText(Bytes{op}, h.factoryBluetoothPin);
    case 0xA6: return Bytes{op, digit(h.factoryCertification)};
    // Counts from 1 on the wire, like the 10 reply.
    case 0xA8: return Bytes{op, digit(uint8_t(h.factoryBluetoothMode + 1))};
    case 0xAA: return Bytes{op, uint8_t(h.factoryAutoConnection)};
    case 0xD0: return Bytes{op, uint8_t(h.telnet)};
    case 0xD1: h.telnet = arg != 0; return std::nullopt;
    case 0xD2: return Bytes{op, uint8_t(h.snmp)};
    case 0xD3: h.snmp = arg != 0; return std::nullopt;
    case 0xD4: return withText(Bytes{op}, h.snmpCommunity);
    case 0xD5: h.snmpCommunity.assign(data + 1, data + size); return std::nullopt;
    case 0xD6: return withText(Bytes{op}, h.snmpReadWriteCommunity);
    case 0xD7: h.snmpReadWriteCommunity.assign(data + 1, data + size); return std::nullopt;
    case 0xD8: return withText(Bytes{op}, h.snmpV3CommunityName);
    case 0xD9: h.snmpV3CommunityName.assign(data + 1, data + size); return std::nullopt;
    case 0xDA: return withBytes(Bytes{op}, h.snmpV3AuthPassword);
    case 0xDB: h.snmpV3AuthPassword.assign(data + 1, data + size); return std::nullopt;
    case 0xDC: return withBytes(Bytes{op}, h.snmpV3PrivacyPassword);
    case 0xDD: h.snmpV3PrivacyPassword.assign(data + 1, data + size); return std::nullopt;
    case 0xDE: return Bytes{op, h.snmpV3AuthProtocol};
    case 0xDF: h.snmpV3AuthProtocol = arg; return std::nullopt;
    case 0xE0: return Bytes{op, h.snmpV3PrivacyProtocol};
    case 0xE1: h.snmpV3PrivacyProtocol = arg; return std::nullopt;
    default: return std::nullopt;
  }
}

HubConfig::Settings HubConfig::printerSerialSettings(uint8_t id) const {
  auto it = printerSettings_.find(id);
  // Unlike serialSettings, an id that was never set has 01 as its fifth byte.
  return it == printerSettings_.end() ? Settings{0, 0, 0, 0x00, 0x01} : it->second;
}

// The arguments are indexed without a length check, so the caller must pass complete ones: six
// bytes for 53, one for 73, 49 and 4E, and for 43 six with 41 or 44 and otherwise two.
// ForwardReader cuts its commands to these sizes.
std::optional<Bytes> HubConfig::forwardAnswer(uint8_t letter, const Bytes& a) {
  switch (letter) {
    case 0x53:  // S id baud data stop parity flow: the status behind the id
      // Kept apart from settings_, so the hub's own serial requests do not see this change.
      printerSettings_[a[0]] = {a[1], a[2], a[3], a[4], a[5]};
      return Bytes{a[0], kOk};
    case 0x73: {  // s id
      const Settings st = printerSerialSettings(a[0]);
      return Bytes{a[0], kOk, st[0], st[1], st[2], st[3], st[4]};
    }
    case 0x49: {  // I id: status 0 when the id has USB ids
      auto it = usb_.find(a[0]);
      if (it == usb_.end()) return Bytes{a[0], kRefused, 0, 0, 0, 0};
      const Entry& e = it->second;
      return Bytes{a[0], kOk, e[0], e[1], e[2], e[3]};
    }
    case 0x4E: {  // N id: length and text
      // Checking count first avoids creating an empty entry for an unknown id, which is answered
      // with length 0.
      const std::string sn = usbSerial_.count(a[0]) ? usbSerial_[a[0]] : std::string();
      // The length byte and the text are capped alike: 300 characters give a length of 255 and the
      // first 255 characters.
      return withText(Bytes{a[0], uint8_t(std::min<size_t>(sn.size(), 255))}, sn.substr(0, 255));
    }
    case 0x43: {  // C + G/A/D/I + type ...
      const uint8_t sub = a[0], type = a[1];
      switch (sub) {
        case 0x47: return withBytes(Bytes{sub, type, 0x00, 0x00}, customDevices(type));
        case 0x41:
        case 0x44: {
          const Entry e{a[2], a[3], a[4], a[5]};
          const uint8_t result = sub == 0x41 ? addEntry(type, e) : deleteEntry(type, e);
          // The entry is repeated in front of the result, which the hub's own add and delete
          // replies do not do.
          return Bytes{sub, type, e[0], e[1], e[2], e[3], result};
        }
        // Clearing a type that has no list also reports kOk.
        case 0x49: custom_.erase(type); return Bytes{sub, type, kOk};
        default: return std::nullopt;
      }
    }
    default: return std::nullopt;
  }
}

Bytes HubConfig::wlan() const {
  // A stored record counts only at its exact size, so callers may rely on getting 592 bytes.
  if (hub_.wlan.size() == kWlanRecord) return hub_.wlan;
  // The emulator's own record: a recognisable head, a few settings, check bytes.
  Bytes r(kWlanRecord, 0x00);
  for (size_t i = 0; i < kWlanHead; ++i) r[i] = uint8_t(0xC0 + i);
  const std::string name = "KAVELOR_YH100", ssid = "tarn-test";
  std::copy(name.begin(), name.end(), r.begin() + 18);
  r[52] = 1;  // DHCP
  std::copy(ssid.begin(), ssid.end(), r.begin() + 65);
  // High byte first: 0x23 * 256 + 0x8C = 9100.
  r[397] = 0x23;  // port 9100
  r[398] = 0x8C;
  r[399] = 0xA5;  // fillers and check bytes the kit must send back as read
  r[529] = 0x5A;
  r[589] = 0x3C;
  r[590] = 0xBE;
  r[591] = 0xEF;
  return r;
}

Bytes HubConfig::publicKey() const {
  if (hub_.publicKey.size() == kKeySize) return hub_.publicKey;
  Bytes key(kKeySize);
  // A fixed pattern, the same on each call, that wraps at 256: index 36 gives 253 and index 37
  // gives 4.
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 7 + 1);
  return key;
}

std::optional<Bytes> HubConfig::answer(const uint8_t* data, size_t size) {
  if (size == 0) return std::nullopt;
  const auto length = requestLength(data[0]);
  // An unknown opcode and a wrong length look the same to the sender: no answer and no change of
  // state.
  if (!length || size < length->min || size > length->max) return std::nullopt;

  ConfigFault fault = ConfigFault::None;
  uint8_t value = 0;
  if (auto it = faults_.find(data[0]); it != faults_.end()) std::tie(fault, value) = it->second;

  const auto at = resultOffset(data[0]);
  // Refusing needs a place to report it, so that a request is not skipped while its reply claims
  // success.
  const bool refuse = fault == ConfigFault::ErrorResult && at.has_value();
  // The request takes effect here. Except for a refusal, a fault spoils only the reply: with
  // NoReply a setting is still changed.
  auto out = reply(data, size, refuse);
  if (!out) return out;
  switch (fault) {
    case ConfigFault::None: break;
    case ConfigFault::NoReply: return std::nullopt;
    // Cuts the reply or fills it up with zeros to the given size; 0 leaves an empty payload, which
    // is still a reply.
    case ConfigFault::WrongLength: out->resize(value, 0x00); break;
    case ConfigFault::WrongEcho:
      (*out)[0] = uint8_t(~(*out)[0]);
      (*out)[1] = uint8_t(~(*out)[1]);
      break;
    case ConfigFault::ErrorResult:
      // A fault value of 0 would read as kOk, so kRefused takes its place.
      if (refuse && *at < out->size()) (*out)[*at] = value != 0 ? value : kRefused;
      break;
  }
  return out;
}

}  // namespace tarn::emu::detail
