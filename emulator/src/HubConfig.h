// What the hub keeps about itself and its ports, and its answers to the
// configuration requests sent to id 0. Written from the hub's wire formats for
// the emulator alone. Not locked: the emulator calls it under its own mutex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarn/emulator/Emulator.h"

namespace tarn::emu::detail {

class HubConfig {
 public:
  static constexpr size_t kSettings = 5;
  using Settings = std::array<uint8_t, kSettings>;

  // Result bytes of the hub.
  static constexpr uint8_t kOk = 0x00;
  static constexpr uint8_t kRefused = 0x01;  // entry already listed, or not listed

  // The reply payload to `data` sent to id 0, or nothing when it is not a
  // configuration request of the right length, or a fault swallows it.
  std::optional<Bytes> answer(const uint8_t* data, size_t size);

  void setSerial(std::string serial) { serial_ = std::move(serial); }
  void setUsbDevice(uint8_t id, uint16_t vendor, uint16_t product);
  Settings serialSettings(uint8_t id) const;
  // The entries of one type, 4 bytes each: vendor high, low, product high, low.
  Bytes customDevices(uint8_t type) const;
  void setFault(uint8_t request, ConfigFault fault, uint8_t value);
  // The WLAN record and key are filled in with the emulator's own when empty.
  HubSettings settings() const {
    HubSettings h = hub_;
    h.wlan = wlan();
    h.publicKey = publicKey();
    return h;
  }
  void setSettings(const HubSettings& h) { hub_ = h; }

  // The forwarding printer's twins (08 7E letter args, letters 53, 73, 43,
  // 49, 4E): the reply body after 08 7E letter, or nothing. They share the
  // custom lists and USB ids with the hub; the serial settings are kept as
  // the printer's wire bytes (parity 00/02/01, flow 01 for interface 0).
  std::optional<Bytes> forwardAnswer(uint8_t letter, const Bytes& args);
  void setUsbSerial(uint8_t id, std::string serial) { usbSerial_[id] = std::move(serial); }
  Settings printerSerialSettings(uint8_t id) const;

  static constexpr size_t kWlanRecord = 592;
  static constexpr size_t kWlanHead = 18;  // not sent back by a set
  static constexpr size_t kKeySize = 294;

 private:
  using Entry = std::array<uint8_t, 4>;

  std::optional<Bytes> reply(const uint8_t* data, size_t size, bool refuse);
  std::optional<Bytes> replyMore(const uint8_t* data, size_t size, bool refuse);
  Bytes wlan() const;
  Bytes publicKey() const;
  uint8_t addEntry(uint8_t type, const Entry& e);
  uint8_t deleteEntry(uint8_t type, const Entry& e);

  HubSettings hub_;
  std::string serial_ = hub_.factorySerial;
  std::map<uint8_t, Entry> usb_;
  std::map<uint8_t, Settings> settings_;
  std::map<uint8_t, Settings> printerSettings_;
  std::map<uint8_t, std::string> usbSerial_;
  std::map<uint8_t, std::vector<Entry>> custom_;
  std::map<uint8_t, std::pair<ConfigFault, uint8_t>> faults_;
};

}  // namespace tarn::emu::detail
