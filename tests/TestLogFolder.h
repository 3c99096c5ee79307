// Where the C-export libraries write their trace and fatal logs, by the
// XDG rule (read here independently of the library's own code).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stdlib.h>

inline std::filesystem::path tarnLogFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "tarn" / "Log";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".local" / "state" / "tarn" / "Log";
}

// A log file's whole text ("" when it cannot be read).
inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points the environment variable `name` at `folder` for the scope's life,
// then puts back what was there.
class ScopedXdgHome {
 public:
  ScopedXdgHome(const char* name, const std::filesystem::path& folder) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, folder.c_str(), 1);
  }
  ~ScopedXdgHome() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedXdgHome(const ScopedXdgHome&) = delete;
  ScopedXdgHome& operator=(const ScopedXdgHome&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// $XDG_STATE_HOME (logs then go to folder/tarn/Log).
class ScopedStateHome : public ScopedXdgHome {
 public:
  explicit ScopedStateHome(const std::filesystem::path& folder) : ScopedXdgHome("XDG_STATE_HOME", folder) {}
};
