// The per-user folders of both families and the one reader of their settings
// files.
//
// Folders: the configuration folder is $XDG_CONFIG_HOME, else <home>/.config;
// the state folder is $XDG_STATE_HOME/tarn, else <home>/.local/state/tarn.
// Relative values of the XDG variables are ignored. <home> is $HOME when it
// is an absolute path, else the user's home in the password database, so
// that a service started without $HOME finds the same files as the user.
//
// Plain settings files are "key = value" lines under <configuration>/tarn.
// Blank lines and lines starting with "#" are skipped; keys and values are
// trimmed. Read-only: the user or the installer writes them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

struct Setting {
  std::string key;
  std::string value;
};

// The user's home folder as above; empty when none is known.
std::string homeFolderPath();
// The configuration folder (the settings store's root); empty when none.
std::string configFolderPath();
// Path of the settings file `name` in <configuration>/tarn; empty when there
// is no configuration folder.
std::string settingsFilePath(std::string_view name);
// The user's state folder ($XDG_STATE_HOME, else ~/.local/state); empty when
// none is known.
std::string stateHomePath();
// The per-user folder for logs, <state home>/tarn; empty when none is known.
std::string stateFolderPath();

// Far above any real settings file: a larger one is refused unread.
inline constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;

// Why a settings file gave no content.
enum class FileRefusal {
  None,        // read
  Missing,     // no such file: the defaults, and nothing to report
  Unreadable,  // open or read failed (error tells why)
  NotRegular,  // a pipe, a device, a folder, a socket
  TooLarge,    // over the size cap
  NotPrivate,  // another owner, or others may read it (where that is asked)
};

struct SettingsFileOptions {
  size_t maxBytes = kMaxSettingsFileBytes;
  bool followLinks = true;
  // Only a file of this user that no one else may read or write.
  bool privateOnly = false;
};

// The content of one settings file, read without ever waiting on it: the
// open never blocks (a pipe without a writer), and only a regular file within
// the cap is read.
struct SettingsFileText {
  std::string text;
  FileRefusal refusal = FileRefusal::Missing;
  int error = 0;
  // Which file was met (inode, change time, size), for reporting it once.
  std::string identity;
};
SettingsFileText readSettingsText(const std::string& path, const SettingsFileOptions& options = {});

// True the first time this process meets this file (path and identity) in a
// state worth one log line; false for every later call.
bool firstNoticeOf(const std::string& path, const std::string& identity);

struct SettingsFile {
  // In file order; lines without "=" are skipped.
  std::vector<Setting> settings;
  FileRefusal refusal = FileRefusal::Missing;
  // One line for the family's log the first time this process meets this
  // refused file; empty otherwise (read, missing, or already reported).
  std::string notice;
};
// A missing or refused file gives no settings: the caller's defaults.
SettingsFile readSettingsFile(const std::string& path, const SettingsFileOptions& options = {});

}  // namespace tarn::platform
