#pragma once
// Puts a locale in force for the whole process, as an application's
// setlocale(LC_ALL, ...) does, and the "C" locale back at the end. A locale
// the system lacks is built with localedef into a folder of this user's
// under the temporary folder and found through LOCPATH; without localedef
// or its sources the test is skipped.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarn::test {

class ScopedLocale {
 public:
  // `name` as "tr_TR.UTF-8": the source "tr_TR", the character set "UTF-8".
  explicit ScopedLocale(const std::string& name) {
    if (std::setlocale(LC_ALL, name.c_str()) != nullptr) {
      inForce_ = true;
      return;
    }
    const std::string folder = privateFolder();
    if (folder.empty()) return;
    const std::string path = folder + "/" + name;
    if (!std::filesystem::exists(path + "/LC_CTYPE") && !build(name, folder)) return;
    ::setenv("LOCPATH", folder.c_str(), 1);
    locpathSet_ = true;
    inForce_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  }
  ~ScopedLocale() {
    std::setlocale(LC_ALL, "C");
    if (locpathSet_) ::unsetenv("LOCPATH");
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  bool inForce() const { return inForce_; }

 private:
  static std::string privateFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tarn-test-locales-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    return folder;
  }

  // Builds into a fresh folder and renames it into place, so that tests
  // running at once never load a half-written locale.
  static bool build(const std::string& name, const std::string& folder) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return false;
    const std::string source = name.substr(0, dot);
    const std::string charset = name.substr(dot + 1);
    const std::string staging = folder + "/." + name + "." + std::to_string(::getpid());
    const pid_t child = ::fork();
    if (child == 0) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      ::execlp("localedef", "localedef", "-i", source.c_str(), "-f", charset.c_str(), staging.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        !std::filesystem::exists(staging + "/LC_CTYPE")) {
      std::error_code ignored;
      std::filesystem::remove_all(staging, ignored);
      return false;
    }
    std::error_code error;
    std::filesystem::rename(staging, folder + "/" + name, error);
    if (error) std::filesystem::remove_all(staging, error);  // another test was first
    return std::filesystem::exists(folder + "/" + name + "/LC_CTYPE");
  }

  bool inForce_ = false;
  bool locpathSet_ = false;
};

}  // namespace tarn::test

// Runs the rest of the test under `name`, or skips it when the locale cannot be had.
#define TARN_UNDER_LOCALE(name)                                                                      \
  ::tarn::test::ScopedLocale tarnLocaleInForce_(name);                                               \
  if (!tarnLocaleInForce_.inForce())                                                                 \
  GTEST_SKIP() << "locale " << (name) << " is not installed and could not be built with localedef; " \
               << "run scripts/install-deps"
