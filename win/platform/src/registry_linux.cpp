#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "tarn/platform/clock.h"
#include "tarn/platform/logfolder.h"
#include "tarn/platform/registry.h"
#include "tarn/platform/settingsfile.h"
#include "tarn/platform/uniquefd.h"

// Store file format (text, UTF-8, LF line ends):
//   TARN-SETTINGS 1
//   <type> <data as hex> <value name, UTF-8, with %HH for '%', space and controls>
// one line per value, every line (the last included) ended by LF. Anything
// else makes the file damaged.

namespace tarn::platform {
namespace {

constexpr const char* kStoreName = "settings.reg";
constexpr const char* kHeader = "TARN-SETTINGS 1";
constexpr size_t kMaxStoreBytes = 16u << 20;
constexpr size_t kMaxNameUnits = 16383;
constexpr int kLockWaitMs = 5000;
constexpr int kLockPollMs = 5;

using Entry = RegistryEntry;

// ---- names and paths ----

bool isSurrogatePairAt(std::u16string_view s, size_t i) {
  return i + 1 < s.size() && s[i] >= 0xD800 && s[i] <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
}

// UTF-8 of a text without zero units or unpaired surrogates; false otherwise.
bool toUtf8Strict(std::u16string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp == 0) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (!isSurrogatePairAt(s, i)) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// Strict UTF-8 decoding; false on any ill-formed sequence.
bool fromUtf8Strict(std::string_view s, std::u16string& out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += n;
  }
  return true;
}

std::string machineRoot() {
  const char* dirs = ::getenv("XDG_CONFIG_DIRS");
  if (dirs != nullptr) {
    std::string_view all(dirs);
    while (!all.empty()) {
      const size_t colon = all.find(':');
      const std::string_view one = all.substr(0, colon);
      if (!one.empty() && one[0] == '/') return std::string(one);
      if (colon == std::string_view::npos) break;
      all.remove_prefix(colon + 1);
    }
  }
  return "/etc/xdg";
}

// The root of `root`'s keys, without a last slash; empty when there is none.
std::string rootFolder(RegistryRoot root) {
  std::string folder = root == RegistryRoot::CurrentUser ? configFolderPath() : machineRoot();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The key path's folders below the root; false when the key path is not usable.
bool keyParts(std::u16string_view keyPath, std::vector<std::string>& parts) {
  parts.clear();
  if (keyPath.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = keyPath.find(u'\\', start);
    const std::u16string_view part = keyPath.substr(start, end == std::u16string_view::npos ? end : end - start);
    std::string utf8;
    // A component must stay one folder level below its parent.
    if (part.empty() || !toUtf8Strict(part, utf8) || utf8 == "." || utf8 == ".." || utf8.find('/') != std::string::npos)
      return false;
    parts.push_back(std::move(utf8));
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

// The key's folder, or empty when the key path is not usable.
std::string keyFolder(RegistryRoot root, std::u16string_view keyPath) {
  std::vector<std::string> parts;
  std::string folder = rootFolder(root);
  if (folder.empty() || !keyParts(keyPath, parts)) return {};
  for (const std::string& part : parts) folder += '/' + part;
  return folder;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool validName(std::u16string_view name, std::string* utf8) {
  std::string scratch;
  return name.size() <= kMaxNameUnits && toUtf8Strict(name, utf8 ? *utf8 : scratch);
}

// ---- the file format ----

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseLine(std::string_view line, Entry& entry) {
  const size_t s1 = line.find(' ');
  if (s1 == std::string_view::npos || s1 == 0 || s1 > 10) return false;
  const size_t s2 = line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos) return false;
  uint64_t type = 0;
  for (size_t i = 0; i < s1; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    type = type * 10 + uint64_t(line[i] - '0');
  }
  if (type > 0xFFFFFFFFu) return false;
  entry.type = uint32_t(type);

  const std::string_view hex = line.substr(s1 + 1, s2 - s1 - 1);
  if (hex.size() % 2 != 0) return false;
  entry.data.clear();
  entry.data.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]);
    const int lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    entry.data.push_back(uint8_t(hi << 4 | lo));
  }

  std::string name;
  const std::string_view escaped = line.substr(s2 + 1);
  for (size_t i = 0; i < escaped.size(); ++i) {
    const auto c = static_cast<unsigned char>(escaped[i]);
    if (c == '%') {
      if (i + 2 >= escaped.size()) return false;
      const int hi = hexDigit(escaped[i + 1]);
      const int lo = hexDigit(escaped[i + 2]);
      if (hi < 0 || lo < 0) return false;
      name.push_back(char(hi << 4 | lo));
      i += 2;
    } else if (c <= 0x20 || c == 0x7F) {
      return false;
    } else {
      name.push_back(char(c));
    }
  }
  return fromUtf8Strict(name, entry.name) && entry.name.size() <= kMaxNameUnits;
}

// False when the text is not a whole, well-formed store.
bool parseStore(std::string_view text, std::vector<Entry>& entries) {
  entries.clear();
  const size_t headerEnd = text.find('\n');
  if (headerEnd == std::string_view::npos || text.substr(0, headerEnd) != kHeader) return false;
  size_t pos = headerEnd + 1;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;  // cut short
    Entry entry;
    if (!parseLine(text.substr(pos, end - pos), entry)) return false;
    bool replaced = false;
    for (auto& e : entries)
      if (sameName(e.name, entry.name)) {
        e = std::move(entry);
        replaced = true;
        break;
      }
    if (!replaced) entries.push_back(std::move(entry));
    pos = end + 1;
  }
  return true;
}

std::string formatStore(const std::vector<Entry>& entries) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = kHeader;
  out += '\n';
  for (const auto& e : entries) {
    out += std::to_string(e.type);
    out += ' ';
    for (uint8_t b : e.data) {
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    out += ' ';
    std::string utf8;
    toUtf8Strict(e.name, utf8);  // names were checked on the way in
    for (char ch : utf8) {
      const auto c = static_cast<unsigned char>(ch);
      if (c <= 0x20 || c == 0x7F || c == '%') {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += ch;
      }
    }
    out += '\n';
  }
  return out;
}

// ---- files ----

enum class Load { Ok, Missing, Unreadable, Damaged };

Load loadStore(const std::string& path, std::vector<Entry>& entries, RegistryNotice& notice) {
  entries.clear();
  const SettingsFileText file = readSettingsText(path, {.maxBytes = kMaxStoreBytes, .followLinks = false});
  switch (file.refusal) {
    case FileRefusal::Missing: notice.error = file.error; return Load::Missing;
    case FileRefusal::Unreadable: notice.error = file.error; return Load::Unreadable;
    case FileRefusal::None:
      if (parseStore(file.text, entries)) return Load::Ok;
      break;
    default:  // a pipe, a device or a file over the cap
      break;
  }
  entries.clear();
  notice.damaged = true;
  // Once per damaged file (path, inode, change time and size) per process.
  notice.firstDamage = firstNoticeOf(path, file.identity);
  return Load::Damaged;
}

bool lockExclusive(int fd, int& error) {
  // A holder keeps the lock for one small file write; a stuck one must not
  // hang the caller, so the wait has a deadline.
  const int64_t deadline = steadyMs() + kLockWaitMs;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = errno;
      return false;
    }
    if (steadyMs() >= deadline) {
      error = ETIMEDOUT;
      return false;
    }
    sleepMs(kLockPollMs);
  }
}

bool writeAllFd(int fd, const std::string& text, int& error) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// A temporary store: the store's name, a dot and six letters or digits.
bool temporaryName(const char* name) {
  const size_t base = std::strlen(kStoreName);
  if (std::strncmp(name, kStoreName, base) != 0 || name[base] != '.' || std::strlen(name) != base + 7) return false;
  for (const char* c = name + base + 1; *c != 0; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
  return true;
}

// Removes the temporary stores that writers killed before their rename left.
// Called under the store's lock: every writer makes its temporary store only
// while it holds that lock, so none found now belongs to a live writer.
void removeLeftTemporaries(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (temporaryName(entry->d_name) && ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Writes the text to a temporary file in the store's folder, then renames it
// over the store.
bool replaceFile(int folder, const std::string& text, int& error) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string temp;
  UniqueFd file;
  for (int attempt = 0; !file && attempt < 100; ++attempt) {
    uint8_t random[6] = {};
    if (::getentropy(random, sizeof random) != 0) {
      error = errno;
      return false;
    }
    temp = std::string(kStoreName) + '.';
    for (const uint8_t r : random) temp += kLetters[r % (sizeof kLetters - 1)];
    file.reset(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno != EEXIST && errno != EINTR) break;
  }
  if (!file) {
    error = errno;
    return false;
  }
  bool ok = ::fchmod(file.get(), 0600) == 0 || (error = errno, false);
  ok = ok && writeAllFd(file.get(), text, error);
  ok = ok && (::fsync(file.get()) == 0 || (error = errno, false));
  ok = ok && (::renameat(folder, temp.c_str(), folder, kStoreName) == 0 || (error = errno, false));
  if (!ok) {
    ::unlinkat(folder, temp.c_str(), 0);
    return false;
  }
  ::fsync(folder);  // the rename itself is durable once the folder is
  return true;
}

}  // namespace

bool parseRegistryStore(std::string_view text, std::vector<RegistryEntry>& entries) {
  return parseStore(text, entries);
}

std::string formatRegistryStore(const std::vector<RegistryEntry>& entries) { return formatStore(entries); }

std::string registryStorePath(RegistryRoot root, std::u16string_view keyPath) {
  const std::string folder = keyFolder(root, keyPath);
  return folder.empty() ? std::string() : folder + '/' + kStoreName;
}

RegistryStatus registryQuery(RegistryRoot root, std::u16string_view keyPath, std::u16string_view valueName,
                             RegistryValue& out, RegistryNotice* notice) {
  RegistryNotice local;
  RegistryNotice& n = notice ? *notice : local;
  n = RegistryNotice{};
  n.storePath = registryStorePath(root, keyPath);
  if (n.storePath.empty()) return RegistryStatus::NoKey;
  if (!validName(valueName, nullptr)) return RegistryStatus::NoValue;
  std::vector<Entry> entries;
  const Load load = loadStore(n.storePath, entries, n);
  if (load == Load::Missing || load == Load::Unreadable) return RegistryStatus::NoKey;
  for (auto& e : entries)
    if (sameName(e.name, valueName)) {
      out.type = e.type;
      out.data = std::move(e.data);
      return RegistryStatus::Ok;
    }
  return RegistryStatus::NoValue;
}

RegistryStatus registrySet(std::u16string_view keyPath, std::u16string_view valueName, uint32_t type, const void* data,
                           size_t size, RegistryNotice* notice) {
  RegistryNotice local;
  RegistryNotice& n = notice ? *notice : local;
  n = RegistryNotice{};
  const std::string folder = keyFolder(RegistryRoot::CurrentUser, keyPath);
  std::vector<std::string> parts;
  if (folder.empty() || !keyParts(keyPath, parts) || !validName(valueName, nullptr) || (data == nullptr && size != 0))
    return RegistryStatus::InvalidName;
  n.storePath = folder + '/' + kStoreName;
  // The logs' folder rule: the user's own folders, no link below the root.
  OpenFailure refused;
  const UniqueFd dir = LogFolder::openPlace(rootFolder(RegistryRoot::CurrentUser), parts, refused);
  if (!dir) {
    n.error = refused.error;
    return RegistryStatus::Failed;
  }

  UniqueFd lock;
  const std::string lockName = std::string(kStoreName) + ".lock";
  do {
    lock.reset(::openat(dir.get(), lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  } while (!lock && errno == EINTR);
  if (!lock) {
    n.error = errno;
    return RegistryStatus::Failed;
  }
  if (!lockExclusive(lock.get(), n.error)) return RegistryStatus::Failed;
  removeLeftTemporaries(dir.get());

  std::vector<Entry> entries;
  const Load load = loadStore(n.storePath, entries, n);
  if (load == Load::Unreadable) return RegistryStatus::Failed;
  if (load == Load::Damaged) {
    // Keep the damaged file for inspection rather than overwrite it unseen.
    const std::string kept = std::string(kStoreName) + ".damaged";
    ::renameat(dir.get(), kStoreName, dir.get(), kept.c_str());
  }
  n.error = 0;

  const auto* bytes = static_cast<const uint8_t*>(data);
  Entry* target = nullptr;
  for (auto& e : entries)
    if (sameName(e.name, valueName)) target = &e;
  if (target == nullptr) {
    entries.push_back(Entry{std::u16string(valueName), type, {}});
    target = &entries.back();
  }
  target->type = type;
  target->data.assign(bytes, bytes + size);

  const std::string text = formatStore(entries);
  // A store the reader would refuse as damaged must never be written.
  if (text.size() > kMaxStoreBytes) {
    n.error = EFBIG;
    return RegistryStatus::Failed;
  }
  if (!replaceFile(dir.get(), text, n.error)) return RegistryStatus::Failed;
  return RegistryStatus::Ok;
  // The lock is released when `lock` closes.
}

}  // namespace tarn::platform
