// The per-user settings store that stands in for the registry.
//
// A key path such as "Software\KAVELOR\Y-Hive SDK" names a folder below the
// store root (one folder level per path component); the key's values live in
// one file, "settings.reg", in that folder. A value keeps its registry type
// and its raw bytes. The user root is the configuration folder
// (configFolderPath in tarn/platform/settingsfile.h); the machine root, read only, is the first absolute entry of
// $XDG_CONFIG_DIRS, else /etc/xdg.
//
// Writes hold an exclusive lock on "settings.reg.lock" and replace the file
// atomically (temporary file, then rename), so concurrent writers in several
// processes never corrupt it and a crash never leaves half a file. A store
// that cannot be parsed, or that is no regular file or over its cap, reads as
// a key without values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// Registry value types, with their Windows numbers.
enum RegistryType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

enum class RegistryStatus {
  Ok,
  NoKey,        // the key has no store file (or it cannot be opened)
  NoValue,      // the key exists, the value does not
  InvalidName,  // key path or value name cannot name a store
  Failed,       // the file system refused (see `error`)
};

struct RegistryValue {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

// What a call found besides its status.
struct RegistryNotice {
  int error = 0;             // errno of a failed file operation
  bool damaged = false;      // the store file could not be parsed
  bool firstDamage = false;  // true the first time this process meets that damaged file
  std::string storePath;     // the store file the call used
};

// One value of a store file.
struct RegistryEntry {
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// The store file's text form, as the calls below read and write it. Parsing
// fails when the text is not a whole, well-formed store; a later value of the
// same name (ignoring ASCII case) replaces an earlier one.
bool parseRegistryStore(std::string_view text, std::vector<RegistryEntry>& entries);
std::string formatRegistryStore(const std::vector<RegistryEntry>& entries);

// The store file for a key path; empty when the path is not usable (empty,
// or a component that is empty, ".", ".." or holds "/" or a zero unit).
std::string registryStorePath(RegistryRoot root, std::u16string_view keyPath);

RegistryStatus registryQuery(RegistryRoot root, std::u16string_view keyPath, std::u16string_view valueName,
                             RegistryValue& out, RegistryNotice* notice = nullptr);

// Writes (creates or replaces) one value under the user root, creating the
// key when it is missing. Value names compare ignoring ASCII case.
RegistryStatus registrySet(std::u16string_view keyPath, std::u16string_view valueName, uint32_t type, const void* data,
                           size_t size, RegistryNotice* notice = nullptr);

}  // namespace tarn::platform
