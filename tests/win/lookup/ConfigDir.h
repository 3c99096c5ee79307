// A private $XDG_CONFIG_HOME with the lookup's settings files, for one test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// Points the process-wide XDG_CONFIG_HOME at a fresh temporary directory until destruction unsets
// it and deletes the tree, so only one instance may live at a time.
class ConfigDir {
 public:
  ConfigDir() {
    char pattern[] = "/tmp/tarn-lookup-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern must be a writable array.
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(root_ + "/tarn");
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ~ConfigDir() {
    unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ignored);
  }
  ConfigDir(const ConfigDir&) = delete;
  ConfigDir& operator=(const ConfigDir&) = delete;

  std::string path(const std::string& name) const { return root_ + "/tarn/" + name; }

  // Opening truncates, so a second write under the same name replaces the first.
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(root_ + "/tarn/" + name) << content;
  }

 private:
  std::string root_;
};
