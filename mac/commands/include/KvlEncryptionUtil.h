#pragma once
// Deciphering of encrypted card-reader data: single DES in ECB mode without
// padding, and the readers' triple-DES form built from it. Every failure
// gives no result; nothing of a key or of the data is logged.
//
// The card-data key is the user's setting, not part of the library: three
// pieces of 16 lower-case hexadecimal digits (k1, k2, k3) in
// $XDG_CONFIG_HOME/tarn/carddata.conf (or ~/.config/tarn/carddata.conf):
//   key1 = 0123456789abcdef
//   key2 = ...
//   key3 = ...
// The file must be a regular file (not a link) of at most 1 MiB that belongs
// to the user and is readable by no one else; otherwise, or with a piece
// missing, there is no key. A refused file is named once in the KVLLogger
// log.

#include <optional>
#include <span>
#include <string>

#include "KvlCommandObject.h"

#pragma GCC visibility push(default)

namespace tarn {

class KvlEncryptionUtil {
 public:
  // Name of the settings file under the user's tarn settings folder.
  static constexpr const char* kKeySettingsFile = "carddata.conf";

  // With the card-data key; no result without one.
  std::optional<KvlBytes> decriptionDataWithTDES(std::span<const uint8_t> data);
  std::optional<KvlBytes> decriptionTextWithTDES(const std::string& text);
  // Decrypt with k1, encrypt with k2, decrypt with k3 (bytes 0-7, 8-15,
  // 16-23 of a 24-byte key).
  std::optional<KvlBytes> decriptionDataWithTDES(std::span<const uint8_t> data, std::span<const uint8_t> key);
  std::optional<KvlBytes> decriptionTextWithTDES(const std::string& text, const std::string& key);
  // An 8-byte key and whole 8-byte blocks, else no result.
  std::optional<KvlBytes> decriptionDataWithDES(std::span<const uint8_t> data, std::span<const uint8_t> key);
  std::optional<KvlBytes> encriptionDataWithDES(std::span<const uint8_t> data, std::span<const uint8_t> key);
  // The 24-byte card-data key from the settings file, or no result.
  std::optional<KvlBytes> getKvlDecriptionKey();
};

}  // namespace tarn

#pragma GCC visibility pop
