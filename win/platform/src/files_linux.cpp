#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "tarn/platform/files.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

FileHandle openForAppend(const std::string& path) noexcept {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

namespace {

// A group of the user's alone: the user's primary group, named after the
// user, with no other member listed (the per-user groups under which a umask
// of 002 makes folders writable by their group).
bool lookUpUserPrivateGroup(uid_t uid, gid_t gid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> pwBuffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* user = nullptr;
  if (::getpwuid_r(uid, &pw, pwBuffer.data(), pwBuffer.size(), &user) != 0 || user == nullptr) return false;
  if (user->pw_gid != gid) return false;
  size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> grBuffer(size > 0 ? static_cast<size_t>(size) : 16384);
  group gr{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &gr, grBuffer.data(), grBuffer.size(), &found) != 0 || found == nullptr) return false;
  if (::strcmp(found->gr_name, user->pw_name) != 0) return false;
  for (char** member = found->gr_mem; *member != nullptr; ++member)
    if (::strcmp(*member, user->pw_name) != 0) return false;
  return true;
}

// Asked for every line: the user and group databases (perhaps over the
// network) are asked once per process.
bool userPrivateGroup(gid_t gid) {
  struct Known {
    uid_t uid;
    gid_t gid;
    bool answer;
  };
  static std::mutex mutex;
  static std::vector<Known> known;
  const uid_t uid = ::geteuid();
  {
    std::lock_guard lock(mutex);
    for (const Known& k : known)
      if (k.uid == uid && k.gid == gid) return k.answer;
  }
  const bool answer = lookUpUserPrivateGroup(uid, gid);
  std::lock_guard lock(mutex);
  known.push_back({uid, gid, answer});
  return answer;
}

// The user's alone: owned by the effective user, written by nobody else.
bool privateFolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) != 0)
    return false;
  return (st.st_mode & S_IWGRP) == 0 || userPrivateGroup(st.st_gid);
}

bool privateFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
         st.st_nlink == 1;
}

std::string reasonOf(int error) {
  std::string reason = ::strerror(error);
  if (error == ELOOP) reason += " (a symbolic link is not followed)";
  return reason;
}

int openRetried(int folder, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;
constexpr char kClimbsOut[] = "the folder climbs out of the one above it (\"..\")";
constexpr char kNotPrivateFolder[] = "the folder is another user's or others can write it";
constexpr char kNotPrivateFile[] =
    "the file is another user's, others can read or write it, or it has another name (a link)";

}  // namespace

FileHandle openPrivateForAppend(const std::string& base, const std::vector<std::string>& below, const std::string& name,
                                OpenFailure& failure) noexcept {
  try {
    std::string where = base;
    const auto fail = [&](std::string reason) {
      failure.path = where;
      failure.reason = std::move(reason);
      return kNoFile;
    };
    UniqueFd folder(openRetried(AT_FDCWD, base.c_str(), kFolderFlags));
    if (!folder && errno == ENOENT && makeDirectories(base))
      folder.reset(openRetried(AT_FDCWD, base.c_str(), kFolderFlags));
    if (!folder) return fail(reasonOf(errno));
    if (!privateFolder(folder.get())) return fail(kNotPrivateFolder);
    for (const std::string& part : below) {
      where += "/" + part;
      // The folders below lie below: no part climbs back out.
      if (part == "..") return fail(kClimbsOut);
      UniqueFd next(openRetried(folder.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
      if (!next && errno == ENOENT) {
        // Another process may create it meanwhile; what is there is checked.
        if (::mkdirat(folder.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return fail(reasonOf(errno));
        next.reset(openRetried(folder.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
      }
      if (!next) return fail(reasonOf(errno));
      if (!privateFolder(next.get())) return fail(kNotPrivateFolder);
      folder = std::move(next);
    }
    where += "/" + name;
    // Non-blocking: a FIFO in the file's place must not hold the caller.
    UniqueFd file(
        openRetried(folder.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!file) return fail(reasonOf(errno));
    if (!privateFile(file.get())) return fail(kNotPrivateFile);
    return file.release();
  } catch (...) {
    failure.path = base;
    failure.reason = ::strerror(ENOMEM);
    return kNoFile;
  }
}

bool writeAll(FileHandle file, const void* data, size_t size) noexcept {
  // O_APPEND positions and writes in one step; a single write keeps the line
  // whole against other appenders.
  ssize_t n;
  do {
    n = ::write(file, data, size);
  } while (n < 0 && errno == EINTR);
  if (n >= 0 && static_cast<size_t>(n) != size) errno = EIO;  // short: the rest did not fit
  return n >= 0 && static_cast<size_t>(n) == size;
}

void closeFile(FileHandle file) noexcept {
  if (file != kNoFile) ::close(file);
}

bool fileSize(FileHandle file, uint64_t& size) noexcept {
  struct stat st {};
  if (::fstat(file, &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool fileCreationMs(FileHandle file, int64_t& epochMs) noexcept {
  struct statx sx {};
  if (::statx(file, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) != 0) return false;
  const statx_timestamp& ts = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  epochMs = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return true;
}

bool makeDirectory(const std::string& path) noexcept { return ::mkdir(path.c_str(), 0700) == 0; }

bool makeDirectories(const std::string& path) noexcept {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    try {
      if (!makeDirectories(path.substr(0, slash))) return false;
    } catch (...) {
      errno = ENOMEM;
      return false;
    }
  }
  // Another process may create it meanwhile.
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool canOpenForReading(const std::string& path) noexcept {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st {};
  return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tarn::platform
