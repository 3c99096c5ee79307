// Plain settings files of both families: "key = value" lines under
// $XDG_CONFIG_HOME/tarn (or ~/.config/tarn). Blank lines and lines starting
// with "#" are skipped; keys and values are trimmed. Read-only: the user or
// the installer writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

struct Setting {
  std::string key;
  std::string value;
};

// Path of the settings file `name`; empty when neither $XDG_CONFIG_HOME nor
// $HOME is set.
std::string settingsFilePath(std::string_view name);

// The per-user folder for logs: $XDG_STATE_HOME/tarn, else
// ~/.local/state/tarn ($HOME, else the user's home in the password
// database); empty when none is known.
std::string stateFolderPath();

// The file's settings in file order; a missing or unreadable file gives none.
// Lines without "=" are skipped.
std::vector<Setting> readSettingsFile(const std::string& path);

}  // namespace tarn::platform
