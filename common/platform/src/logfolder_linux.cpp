/*
 * Opens log files for appending in a folder checked to be the user's own, and removes such files
 * and folders. walk() goes from the base down one part at a time, opens each part through the
 * descriptor of the folder above and checks owner and mode on the opened descriptor, so that what
 * was checked is what is used. hold() walks the place given to setPlace() on first need and keeps
 * the last folder and its parent open for the other methods. These share the held descriptors
 * under mutex_, which has to be locked before hold() is called.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "tarn/platform/logfolder.h"

namespace tarn::platform {
namespace {

// A group of the user's alone: the user's primary group, named after the
// user, with no other member listed (the per-user groups under which a umask
// of 002 makes folders writable by their group).
bool lookUpUserPrivateGroup(uid_t uid, gid_t gid) {
  // sysconf() gives -1 where there is no fixed limit; the buffer then has 16384 bytes. An entry
  // that does not fit makes the lookup fail, and the answer is no.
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

// The user and group databases (perhaps over the network) are asked once
// per process.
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
  // Asked without the lock, so that a slow database does not hold up callers whose answer is
  // known. Two threads may both ask and add the same pair; the search takes the first.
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
  // Mode 0755 passes without a group lookup; 0775 passes only if the group is the user's alone.
  return (st.st_mode & S_IWGRP) == 0 || userPrivateGroup(st.st_gid);
}

// Mode 0600 passes, 0640 does not. A link count of 1 rules out a second name for the file in some
// other folder.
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
// Non-blocking: a FIFO in the file's place must not hold the caller.
constexpr int kFileFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
constexpr char kClimbsOut[] = "the folder climbs out of the one above it (\"..\")";
constexpr char kNotAName[] = "the file name is empty or names a folder";
constexpr char kNotPrivateFolder[] = "the folder is another user's or others can write it";
constexpr char kNotPrivateFile[] =
    "the file is another user's, others can read or write it, or it has another name (a link)";
// Deeper than any log folder: removal stops there.
constexpr int kMaxRemoveDepth = 16;

// One path component and no more, so that an *at() call with it stays within the folder it is
// given.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Removes `name` in `folder` with everything in it, never through a link.
bool removeTreeAt(int folder, const char* name, int depth) {
  // A link is itself unlinked, not its target. EISDIR tells that `name` is a folder, which has to
  // be emptied first.
  if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR || depth > kMaxRemoveDepth) return false;
  const int fd = openRetried(folder, name, kFolderFlags | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  // On success the stream owns `fd` and closedir() closes it; only a failed fdopendir() leaves it
  // to be closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  // The names are gathered before anything is removed, so that the folder does not change under
  // readdir().
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (::strcmp(entry->d_name, ".") != 0 && ::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  bool all = true;
  // The call stands before `&& all`, so that one entry that cannot be removed does not keep the
  // others from being tried.
  for (const std::string& inner : names) all = removeTreeAt(::dirfd(dir), inner.c_str(), depth + 1) && all;
  ::closedir(dir);
  return all && (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

// Makes the missing folders from the top down by recursion: for /a/b/c with only /a there, the
// inner call makes /a/b, then mkdir() makes c. A path that exists but is no folder fails with
// ENOTDIR.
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

void LogFolder::setPlace(const std::string& base, const std::vector<std::string>& below) {
  std::lock_guard lock(mutex_);
  // The same place again keeps the open descriptors; another one drops them, and the next hold()
  // walks anew.
  if (base == base_ && below == below_) return;
  base_ = base;
  below_ = below;
  folder_.reset();
  parent_.reset();
}

// Opens the base and the first `levels` parts of `below`; `make` creates what is missing. On
// failure the result is empty and `failure` names the folder reached, since `where` grows with
// each part. `parent` gets the folder above the last one and stays untouched when `levels` is 0.
UniqueFd LogFolder::walk(const std::string& base, const std::vector<std::string>& below, size_t levels, bool make,
                         UniqueFd* parent, OpenFailure& failure) {
  std::string where = base;
  const auto fail = [&](std::string reason, int error) {
    failure.path = where;
    failure.reason = std::move(reason);
    failure.error = error;
    return UniqueFd();
  };
  const auto failWith = [&](int error) { return fail(reasonOf(error), error); };
  if (base.empty()) return fail(::strerror(ENOENT), ENOENT);
  // The base itself may be a link, as O_NOFOLLOW is not given here; the parts below it may not.
  UniqueFd folder(openRetried(AT_FDCWD, base.c_str(), kFolderFlags));
  if (!folder && errno == ENOENT && make && makeDirectories(base))
    folder.reset(openRetried(AT_FDCWD, base.c_str(), kFolderFlags));
  if (!folder) return failWith(errno);
  if (!privateFolder(folder.get())) return fail(kNotPrivateFolder, EPERM);
  for (size_t i = 0; i < levels; ++i) {
    const std::string& part = below[i];
    where += "/" + part;
    // The folders below lie below: no part climbs back out.
    if (part == "..") return fail(kClimbsOut, EINVAL);
    UniqueFd next(openRetried(folder.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!next && errno == ENOENT && make) {
      // Another process may create it meanwhile; what is there is checked.
      if (::mkdirat(folder.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return failWith(errno);
      next.reset(openRetried(folder.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
    }
    if (!next) return failWith(errno);
    if (!privateFolder(next.get())) return fail(kNotPrivateFolder, EPERM);
    // Handed over only once the last folder has passed its check; without this the next assignment
    // would close the folder above.
    if (parent != nullptr && i + 1 == levels) *parent = std::move(folder);
    folder = std::move(next);
  }
  return folder;
}

UniqueFd LogFolder::openPlace(const std::string& base, const std::vector<std::string>& below,
                              OpenFailure& failure) noexcept {
  try {
    return walk(base, below, below.size(), true, nullptr, failure);
  } catch (...) {
    failure.path = base;
    failure.reason = ::strerror(ENOMEM);
    failure.error = ENOMEM;
    return UniqueFd();
  }
}

bool LogFolder::hold(OpenFailure& failure) {
  if (folder_) return true;
  parent_.reset();
  folder_ = walk(base_, below_, below_.size(), true, &parent_, failure);
  return static_cast<bool>(folder_);
}

bool LogFolder::holdFolder(OpenFailure& failure) noexcept {
  try {
    std::lock_guard lock(mutex_);
    return hold(failure);
  } catch (...) {
    return false;
  }
}

int LogFolder::openFile(const std::string& name, bool fresh, OpenFailure& failure) noexcept {
  try {
    std::lock_guard lock(mutex_);
    const auto fail = [&](std::string reason, int error) {
      failure.path = base_;
      for (const std::string& part : below_) failure.path += "/" + part;
      failure.path += "/" + name;
      failure.reason = std::move(reason);
      failure.error = error;
      return -1;
    };
    const auto failWith = [&](int error) { return fail(reasonOf(error), error); };
    if (!plainName(name)) return fail(kNotAName, EINVAL);
    // A new walk by path notices a folder moved or replaced since it was opened; the held
    // descriptor would go on leading to the old one.
    if (fresh) folder_.reset();
    if (!hold(failure)) return -1;
    UniqueFd file(openRetried(folder_.get(), name.c_str(), kFileFlags, 0600));
    if (!file && errno == ENOENT) {
      // The held folder was removed: the folders are walked (and made) again.
      folder_.reset();
      if (!hold(failure)) return -1;
      file.reset(openRetried(folder_.get(), name.c_str(), kFileFlags, 0600));
    }
    if (!file) return failWith(errno);
    if (!privateFile(file.get())) return fail(kNotPrivateFile, EPERM);
    return file.release();
  } catch (...) {
    failure.path = base_;
    failure.reason = ::strerror(ENOMEM);
    failure.error = ENOMEM;
    return -1;
  }
}

bool LogFolder::removeFile(const std::string& name) noexcept {
  std::lock_guard lock(mutex_);
  // Acts only through a folder already held; none is walked or made just to remove a file. A file
  // already gone counts as removed.
  if (!folder_ || !plainName(name)) return false;
  return ::unlinkat(folder_.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool LogFolder::removeFolder(const std::string& base, const std::vector<std::string>& below) noexcept {
  if (below.empty() || !plainName(below.back())) return false;
  try {
    std::lock_guard lock(mutex_);
    // While base /s with "tarn", "logs" is held, removing "tarn", "old" works through the open
    // /s/tarn. For another place the folders above are walked without making them.
    const bool sameParent = parent_ && base == base_ && below.size() == below_.size() &&
                            std::equal(below.begin(), below.end() - 1, below_.begin());
    UniqueFd walked;
    if (!sameParent) {
      OpenFailure ignored;
      walked = walk(base, below, below.size() - 1, false, nullptr, ignored);
      // A missing folder above holds nothing to remove.
      if (!walked) return ignored.error == ENOENT;
    }
    // The held folder itself is going: once it is dropped, the next hold() walks and makes it
    // again.
    if (sameParent && below.back() == below_.back()) folder_.reset();
    return removeTreeAt(sameParent ? parent_.get() : walked.get(), below.back().c_str(), 0);
  } catch (...) {
    return false;
  }
}

}  // namespace tarn::platform
