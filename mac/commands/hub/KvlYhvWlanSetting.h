#pragma once
// The hub's 592-byte wireless settings record as editable values. Bytes the
// object does not expose (leading command field, fillers, check bytes) go back
// to the hub exactly as they were read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn {

class KvlYhvWlanSetting {
 public:
  static constexpr size_t kRecordSize = 592;
  // Bytes that `data` returns: the record without its 18-byte command field.
  static constexpr size_t kDataSize = 574;

  // All record bytes zero.
  KvlYhvWlanSetting();
  // Reads the first 592 bytes; a shorter buffer is taken as zero-padded.
  explicit KvlYhvWlanSetting(std::span<const uint8_t> record);

  // Bytes 18-591 of a copy of the record with the values written into it.
  std::vector<uint8_t> data() const;
  const std::array<uint8_t, kRecordSize>& originalConfig() const { return original_; }

  // Texts: nothing (or a character outside ASCII) keeps the slot as read.
  std::optional<std::string> systemName, ipAddress, subnetMask, gateWay, ssid;
  std::optional<std::string> wepKey0, wepKey1, wepKey2, wepKey3, pskKey;
  std::optional<std::string> eapAuthenticationID, eapAuthenticationPassword;
  std::optional<std::string> userName, userPassword, sysContact, sysLocation;
  std::optional<std::string> snmpSetCommunity, snmpGetCommunity, snmpTrapCommunity, trapIP;
  uint8_t region = 0, networkMode = 0, authenticationMode = 0, adhocChannel = 0, ipDefaultTTL = 0;
  bool useDHCP = false, useWebSSL = false, useTelnet = false, useFTP = false, useSnmp = false, useSnmpTrap = false;
  int64_t cryptographType = 0, eapType = 0;
  uint64_t port = 0, inactivityTime = 0;

 private:
  std::array<uint8_t, kRecordSize> original_{};
};

}  // namespace tarn

#pragma GCC visibility pop
