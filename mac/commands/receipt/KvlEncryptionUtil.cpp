/*
 * Decrypts data with triple DES, built from three passes of nettle's single DES over independent
 * 8-byte blocks. The key comes from the caller or, in the overloads without one, from three hex
 * pieces in a settings file. Every failure, from a wrong length to an unusable key file, comes
 * back as an empty optional. Key material and intermediate results are wiped on the way out, but
 * the returned plaintext is left to the caller.
 */
#include "KvlEncryptionUtil.h"

#include <nettle/des.h>

#include <array>
#include <cstring>

#include "KVLLogger.h"
#include "internal/Log.h"
#include "tarn/platform/settingsfile.h"

namespace tarn {

namespace {

constexpr size_t kTripleKeySize = 3 * DES_KEY_SIZE;
constexpr const char* kPieceNames[] = {"key1", "key2", "key3"};

// explicit_bzero is used because a plain memset on memory about to be released may be optimised
// away.
void wipe(void* data, size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

// Clears the bytes it watches when it goes out of scope.
struct Wiped {
  // Not owned: declare the guard after its buffer, so that it runs first, and do not resize the
  // buffer meanwhile.
  void* data;
  size_t size;
  ~Wiped() { wipe(data, size); }
};

// No padding is added or removed: data must be a multiple of 8 bytes, and empty data gives an
// empty result, not a failure.
std::optional<KvlBytes> desECB(std::span<const uint8_t> data, std::span<const uint8_t> key, bool encrypt) {
  if (key.size() != DES_KEY_SIZE || data.size() % DES_BLOCK_SIZE != 0) return std::nullopt;
  des_ctx context;
  Wiped wipeContext{&context, sizeof context};
  // A weak key is still a key: its answer is not a failure.
  (void)des_set_key(&context, key.data());
  KvlBytes out(data.size());
  if (!data.empty()) {
    if (encrypt) {
      des_encrypt(&context, data.size(), out.data(), data.data());
    } else {
      des_decrypt(&context, data.size(), out.data(), data.data());
    }
  }
  return out;
}

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Only lowercase letters count, so a key piece written with 'A' to 'F' is rejected.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A key file that others could read or replace is not used.
}  // namespace

std::optional<KvlBytes> KvlEncryptionUtil::decriptionDataWithDES(std::span<const uint8_t> data,
                                                                 std::span<const uint8_t> key) {
  return desECB(data, key, false);
}

std::optional<KvlBytes> KvlEncryptionUtil::encriptionDataWithDES(std::span<const uint8_t> data,
                                                                 std::span<const uint8_t> key) {
  return desECB(data, key, true);
}

std::optional<KvlBytes> KvlEncryptionUtil::decriptionDataWithTDES(std::span<const uint8_t> data,
                                                                  std::span<const uint8_t> key) {
  // Must come before the subspan calls, which are undefined past the key's end.
  if (key.size() != kTripleKeySize) return std::nullopt;
  std::optional<KvlBytes> first = decriptionDataWithDES(data, key.subspan(0, DES_KEY_SIZE));
  if (!first) return std::nullopt;
  Wiped wipeFirst{first->data(), first->size()};
  // The middle pass encrypts, undoing data that was encrypted with the third key, decrypted with
  // the second and encrypted with the first.
  std::optional<KvlBytes> second = encriptionDataWithDES(*first, key.subspan(DES_KEY_SIZE, DES_KEY_SIZE));
  if (!second) return std::nullopt;
  Wiped wipeSecond{second->data(), second->size()};
  return decriptionDataWithDES(*second, key.subspan(2 * DES_KEY_SIZE, DES_KEY_SIZE));
}

std::optional<KvlBytes> KvlEncryptionUtil::decriptionTextWithTDES(const std::string& text, const std::string& key) {
  return decriptionDataWithTDES(bytesOf(text), bytesOf(key));
}

std::optional<KvlBytes> KvlEncryptionUtil::getKvlDecriptionKey() {
  const std::string path = platform::settingsFilePath(kKeySettingsFile);
  // Only the user's own file that no one else may read, and never through a link.
  platform::SettingsFile file = platform::readSettingsFile(path, {.followLinks = false, .privateOnly = true});
  if (!file.notice.empty()) {
    KVLLogger::shared().print(logFlags(LogLevel::comm), "KvlEncryptionUtil::getKvlDecriptionKey", 0, file.notice);
  }
  std::vector<platform::Setting>& settings = file.settings;
  // These point into settings, which must stay unchanged until the pieces are decoded. If a name
  // is repeated, its last value wins.
  std::array<const std::string*, 3> pieces{};
  for (const platform::Setting& setting : settings) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (setting.key == kPieceNames[i]) pieces[i] = &setting.value;
    }
  }
  KvlBytes key;
  // Reserving all 24 bytes keeps push_back from reallocating and leaving an unwiped copy of the
  // key behind.
  key.reserve(kTripleKeySize);
  bool ok = true;
  for (const std::string* piece : pieces) {
    // Each piece is 16 hex digits for 8 bytes; "a7" becomes 10 << 4 | 7 = 167.
    if (piece == nullptr || piece->size() != 2 * DES_KEY_SIZE) {
      ok = false;
      break;
    }
    for (size_t i = 0; i < piece->size(); i += 2) {
      const int high = hexDigit((*piece)[i]);
      const int low = hexDigit((*piece)[i + 1]);
      if (high < 0 || low < 0) {
        ok = false;
        break;
      }
      key.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    if (!ok) break;
  }
  // Runs for good and bad keys alike, which is why the loops above break instead of returning.
  for (platform::Setting& setting : settings) wipe(setting.value.data(), setting.value.size());
  if (!ok) {
    wipe(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

std::optional<KvlBytes> KvlEncryptionUtil::decriptionDataWithTDES(std::span<const uint8_t> data) {
  std::optional<KvlBytes> key = getKvlDecriptionKey();
  if (!key) return std::nullopt;
  Wiped wipeKey{key->data(), key->size()};
  return decriptionDataWithTDES(data, *key);
}

std::optional<KvlBytes> KvlEncryptionUtil::decriptionTextWithTDES(const std::string& text) {
  return decriptionDataWithTDES(bytesOf(text));
}

}  // namespace tarn
