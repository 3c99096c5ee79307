/*
 * The scope points the process environment at a fresh temporary folder, then restores the earlier
 * value and deletes the folder. The environment is shared by the whole process, so overlapping
 * scopes must end in reverse order. The same three key texts supply both the file's contents and
 * the bytes a test expects back.
 */
#pragma once
// A private $XDG_CONFIG_HOME for one test, holding the card-data key file when
// asked, and the test keys.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarn::testing {

// Three DES keys that differ, so that their order shows.
inline const char* const kKey1 = "0123456789abcdef";
inline const char* const kKey2 = "23456789abcdef01";
inline const char* const kKey3 = "456789abcdef0123";

inline std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Takes whole pairs only: "abc" gives the single byte 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// 48 hex digits give 24 bytes, with kKey1's eight first.
inline std::vector<uint8_t> testKey() { return fromHex(std::string(kKey1) + kKey2 + kKey3); }

class ScopedConfigHome {
 public:
  ScopedConfigHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarn-cardkey-XXXXXX").string();
    folder_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    // old_ stays empty when the variable was unset, which the destructor tells apart from an empty
    // value.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    std::filesystem::create_directories(folder_ + "/tarn");
  }
  ~ScopedConfigHome() {
    if (old_)
      setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScopedConfigHome(const ScopedConfigHome&) = delete;
  ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

  std::string keyFile() const { return folder_ + "/tarn/carddata.conf"; }

  // Writes the key file with the given text and mode.
  void writeKeyFile(const std::string& text, mode_t mode = 0600) const {
    // Removing first replaces a link itself instead of writing through to its target.
    std::filesystem::remove(keyFile());
    { std::ofstream(keyFile()) << text; }
    // Sets the exact mode, whatever the umask gave the new file.
    chmod(keyFile().c_str(), mode);
  }
  void writeTestKey() const {
    writeKeyFile(std::string("# card-data key\nkey1 = ") + kKey1 + "\nkey2 = " + kKey2 + "\nkey3 = " + kKey3 + "\n");
  }

 private:
  std::string folder_;
  std::optional<std::string> old_;
};

}  // namespace tarn::testing
