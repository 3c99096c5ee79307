/*
 * Finds the user's settings and state folders and reads a settings file into names and values.
 * readSettingsFile() has readSettingsText() open, check and read the file, then parses the text
 * or, on a refusal, gives a notice once per state of the file. The path functions answer an empty
 * string when no absolute folder is found, and readSettingsFile() takes an empty path as no
 * settings at all. Whoever calls readSettingsText() gets the raw text and has to wipe it, as
 * readSettingsFile() does.
 */
#include "tarn/platform/settingsfile.h"
#include "tarn/platform/uniquefd.h"

#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace tarn::platform {

namespace {

bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

// Also drops the \r of lines ending in CRLF; blank text gives an empty view.
std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Views into the text, so that no copy of a line is left in freed memory.
std::vector<Setting> parseSettings(std::string_view text) {
  std::vector<Setting> settings;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    // Without a last newline the rest is the line and the text becomes empty, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;
    // Only the first = splits: "a = b=c" gives a and b=c. A # later in the line stays in the
    // value, and a repeated name is kept each time, in file order.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    settings.push_back({std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1)))});
  }
  return settings;
}

std::string reasonOf(FileRefusal refusal, int error, size_t maxBytes) {
  switch (refusal) {
    case FileRefusal::Unreadable: return std::string("cannot be read: ") + ::strerror(error);
    case FileRefusal::NotRegular: return "not a regular file";
    case FileRefusal::TooLarge: return "larger than " + std::to_string(maxBytes) + " bytes";
    case FileRefusal::NotPrivate: return "readable or writable by others, or not the user's";
    default: return {};
  }
}

}  // namespace

std::string homeFolderPath() {
  // A relative $HOME is passed over, as its meaning would change with the working folder.
  if (const char* home = std::getenv("HOME"); absolute(home)) return home;
  // A service started without $HOME still has a home of its own.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      absolute(found->pw_dir)) {
    return found->pw_dir;
  }
  return {};
}

std::string configFolderPath() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); absolute(config)) return config;
  const std::string home = homeFolderPath();
  return home.empty() ? std::string() : home + "/.config";
}

std::string settingsFilePath(std::string_view name) {
  const std::string base = configFolderPath();
  if (base.empty()) return {};
  return base + "/tarn/" + std::string(name);
}

std::string stateHomePath() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); absolute(state)) return state;
  const std::string home = homeFolderPath();
  return home.empty() ? std::string() : home + "/.local/state";
}

std::string stateFolderPath() {
  const std::string base = stateHomePath();
  return base.empty() ? std::string() : base + "/tarn";
}

SettingsFileText readSettingsText(const std::string& path, const SettingsFileOptions& options) {
  SettingsFileText out;
  UniqueFd file;
  // Non-blocking, so that a FIFO cannot hold the caller. O_NOFOLLOW concerns only the last part of
  // the path; links among the folders above are still followed.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.followLinks ? 0 : O_NOFOLLOW);
  do {
    file.reset(::open(path.c_str(), flags));
  } while (!file && errno == EINTR);
  if (!file) {
    out.error = errno;
    // A missing file is a normal case, which readSettingsFile() passes over without a notice;
    // other errors are told.
    out.refusal = errno == ENOENT || errno == ENOTDIR ? FileRefusal::Missing : FileRefusal::Unreadable;
    out.identity = "errno " + std::to_string(out.error);
    return out;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    out.error = errno;
    out.refusal = FileRefusal::Unreadable;
    out.identity = "errno " + std::to_string(out.error);
    return out;
  }
  // A change of mode or content moves the change time, so a file that was altered but is still
  // refused counts as new to firstNoticeOf().
  out.identity = std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_mode) + ':' +
                 std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec) + ':' +
                 std::to_string(st.st_size);
  if (!S_ISREG(st.st_mode)) {
    out.refusal = FileRefusal::NotRegular;
    return out;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > options.maxBytes) {
    out.refusal = FileRefusal::TooLarge;
    return out;
  }
  // 0600 and 0400 pass, 0640 does not.
  if (options.privateOnly && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
    out.refusal = FileRefusal::NotPrivate;
    return out;
  }
  try {
    // Sized once up front, so that the text never moves to a larger buffer and leaves a copy
    // behind.
    out.text.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    out.error = ENOMEM;
    out.refusal = FileRefusal::Unreadable;
    return out;
  }
  // A file cut short meanwhile gives what it still holds; one that grew is
  // read to the size it had.
  size_t got = 0;
  while (got < out.text.size()) {
    const ssize_t n = ::read(file.get(), out.text.data() + got, out.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      out.refusal = FileRefusal::Unreadable;
      // The part already read may be secret, and clear() alone would leave its bytes in memory.
      explicit_bzero(out.text.data(), out.text.size());
      out.text.clear();
      return out;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.text.resize(got);
  out.refusal = FileRefusal::None;
  return out;
}

// True once per process for each pair of path and identity, so a refused file that is read again
// and again is told of once until it changes.
bool firstNoticeOf(const std::string& path, const std::string& identity) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard<std::mutex> lock(mutex);
  return seen.insert(path + '\n' + identity).second;
}

SettingsFile readSettingsFile(const std::string& path, const SettingsFileOptions& options) {
  SettingsFile result;
  if (path.empty()) return result;
  SettingsFileText content = readSettingsText(path, options);
  result.refusal = content.refusal;
  if (content.refusal == FileRefusal::None) {
    result.settings = parseSettings(content.text);
    // The file may hold a key: nothing of it stays in freed memory.
    explicit_bzero(content.text.data(), content.text.size());
  } else if (content.refusal != FileRefusal::Missing && firstNoticeOf(path, content.identity)) {
    result.notice = "settings file " + path + " not read (" +
                    reasonOf(content.refusal, content.error, options.maxBytes) + "); defaults used";
  }
  return result;
}

}  // namespace tarn::platform
