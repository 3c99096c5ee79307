// The one rule for the folders and files that both families write logs into
// (the C-export trace and fatal logs, the class family's loggers), and for the
// folders the settings store writes into.
//
// A log folder is `base`/`below`[0]/`below`[1]/...: `base` is reached as its
// path says (a link the user set up there is followed; missing levels are made
// 0700); each part below is opened from the one above without following a
// link, made 0700 when missing, and ".." is refused, so the folder stays
// below `base`. Every one of these folders must belong to the effective user
// with no other write bit, and no group write bit unless the group is the
// user's own. A file is opened for appending without following a link and
// created 0600; an existing one must be a regular file of the user, with no
// group or other bit and one link. What is refused is left as it is.
//
// The folders are walked and checked when a log file is started (a new file,
// a new place) and the last one is held open: the lines of a file already
// started open it from the held folder, so a line costs one open of the file
// itself. Every call reports failure by its result; none throws.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

// Why a log file could not be had: the path where it stopped and why.
struct OpenFailure {
  std::string path;
  std::string reason;
  int error = 0;  // the errno value nearest to the reason
};

// Creates the folder and every missing folder above it, each owner-only;
// true when the folder exists afterwards.
bool makeDirectories(const std::string& path) noexcept;

class LogFolder {
 public:
  LogFolder() = default;
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  // Where the files go. Another place than the one held lets the held
  // folders go, so that the next file walks to the new place.
  void setPlace(const std::string& base, const std::vector<std::string>& below);
  // Walks to the place unless its folder is held; true when it is held.
  bool holdFolder(OpenFailure& failure) noexcept;
  // Opens the file `name` (no "/" in it) for appending; -1 when it cannot be
  // had, with `failure` telling why. `fresh` (a file being started) walks the
  // folders anew; so does a call while none is held or when the held folder
  // has been removed meanwhile.
  int openFile(const std::string& name, bool fresh, OpenFailure& failure) noexcept;
  // Removes the file `name` from the held folder.
  bool removeFile(const std::string& name) noexcept;
  // Removes the folder the place `base`/`below` names, with everything in it,
  // from the folder above it; that folder is walked to and checked as above
  // (nothing is made), unless it is the one above the held folder. True when
  // nothing of it is left.
  bool removeFolder(const std::string& base, const std::vector<std::string>& below) noexcept;

  // The folder `base`/`below` itself, walked to, made where missing and
  // checked as a log folder is; for a caller that writes its own files in it.
  static UniqueFd openPlace(const std::string& base, const std::vector<std::string>& below,
                            OpenFailure& failure) noexcept;

 private:
  // Walks `levels` parts of `below` down from `base`; with `parent`, keeps
  // the folder above the last one there.
  static UniqueFd walk(const std::string& base, const std::vector<std::string>& below, size_t levels, bool make,
                       UniqueFd* parent, OpenFailure& failure);
  // Under mutex_.
  bool hold(OpenFailure& failure);

  std::mutex mutex_;
  std::string base_;
  std::vector<std::string> below_;
  UniqueFd folder_;  // the place's last folder, checked
  UniqueFd parent_;  // the one above it, when `below_` is not empty
};

}  // namespace tarn::platform
