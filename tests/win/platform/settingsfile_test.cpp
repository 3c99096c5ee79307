// The settings files' one reader and the folders both families find them in.
#include "tarn/platform/settingsfile.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OddSettingsFile.h"
#include "tarn/platform/registry.h"
#include "tarn/platform/serialnames.h"
#include "tarn/platform/systemlog.h"

namespace tarn::platform {
namespace {

// Guards g_lines, which keepLine writes and the test reads, whichever thread does the logging.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

// The sink is handed over as a plain function with no context argument, so the lines have to go to
// a global.
void keepLine(const std::string& line) {
  std::lock_guard lock(g_linesMutex);
  g_lines.push_back(line);
}

// Captures system log lines for as long as the object lives. Use one at a time: all objects share
// g_lines, and the destructor of any of them removes the sink.
class SystemLogLines {
 public:
  SystemLogLines() {
    std::lock_guard lock(g_linesMutex);
    // Cleared before the sink goes in, so lines() holds nothing from an earlier capture.
    g_lines.clear();
    setSystemLogSinkForTesting(keepLine);
  }
  ~SystemLogLines() { setSystemLogSinkForTesting(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(g_linesMutex);
    // Returns a copy made under the lock, so the caller can inspect it while logging goes on.
    return g_lines;
  }
};

std::string namesOf(const std::vector<PortName>& names) {
  std::string out;
  for (const PortName& p : names) out += p.name + "=" + p.node + ";";
  return out;
}

TEST(SettingsFileReader, RefusesWhatIsNoSmallRegularFileWithTheDefaultsAndOneLogLine) {
  // No fake device folder is installed here, so the names depend on the machine. The expected list
  // is therefore computed from a path that does not exist, which gives the automatic names.
  const std::string automatic = namesOf(listPortNames(PortKind::Serial, "/nonexistent/serialports.conf"));
  for (const OddKind kind : kOddKinds) {
    SCOPED_TRACE(nameOf(kind));
    // /dev/tty is a character device everywhere: read, this line would name COM3.
    OddSettingsFile file(::testing::TempDir() + "tarn_serialports_" + std::to_string(int(kind)), kind,
                         "COM3 = /dev/tty\n");
    ASSERT_TRUE(file.made());
    // Created after the automatic list and the odd file, so only lines logged by the reads below
    // are counted.
    SystemLogLines log;
    std::string first, second;
    EXPECT_TRUE(file.returnsWithin([&] {
      first = namesOf(listPortNames(PortKind::Serial, file.path()));
      // The second listing must fall back to the same names but add no log line; the size check
      // below would see two.
      second = namesOf(listPortNames(PortKind::Serial, file.path()));
    }));
    EXPECT_EQ(first, automatic);
    EXPECT_EQ(second, automatic);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(file.path()), std::string::npos) << lines[0];
    // Only the sparse kind is refused for its size, the limit being 1024 * 1024 = 1048576 bytes.
    // The other kinds are refused for their type.
    EXPECT_NE(lines[0].find(kind == OddKind::Sparse ? "larger than 1048576 bytes" : "not a regular file"),
              std::string::npos)
        << lines[0];

    // A third read, straight through the reader: the refusal is still returned each time, while
    // the notice was used up by the first read of this path.
    SettingsFile again;
    EXPECT_TRUE(file.returnsWithin([&] { again = readSettingsFile(file.path()); }));
    EXPECT_TRUE(again.settings.empty());
    EXPECT_EQ(again.refusal, kind == OddKind::Sparse ? FileRefusal::TooLarge : FileRefusal::NotRegular);
    EXPECT_TRUE(again.notice.empty()) << "reported once";
  }
}

TEST(SettingsFileReader, ReadsASmallFileLineByLine) {
  const std::string path = ::testing::TempDir() + "tarn_settings_plain.conf";
  // Covers a comment, a carriage return before the line end, a line without "=", an empty line,
  // and a last line with no newline. Only a, b and c remain.
  std::ofstream(path) << "# comment\n  a = 1 \r\nno equals sign\n\nb=two = three\n\tc =";
  const SettingsFile file = readSettingsFile(path);
  EXPECT_EQ(file.refusal, FileRefusal::None);
  EXPECT_TRUE(file.notice.empty());
  ASSERT_EQ(file.settings.size(), 3u);
  EXPECT_EQ(file.settings[0].key, "a");
  EXPECT_EQ(file.settings[0].value, "1");
  EXPECT_EQ(file.settings[1].key, "b");
  // The split is at the first "="; later ones belong to the value.
  EXPECT_EQ(file.settings[1].value, "two = three");
  EXPECT_EQ(file.settings[2].key, "c");
  // A key with nothing after "=" is kept with an empty value, not dropped.
  EXPECT_EQ(file.settings[2].value, "");
  std::remove(path.c_str());

  // A file that is not there has its own refusal code but no notice, since having no settings file
  // is an ordinary case.
  const SettingsFile missing = readSettingsFile("/nonexistent/tarn.conf");
  EXPECT_EQ(missing.refusal, FileRefusal::Missing);
  EXPECT_TRUE(missing.settings.empty());
  EXPECT_TRUE(missing.notice.empty());
}

// Saves and restores the variables the folder look-ups read. The environment belongs to the whole
// process, so a change left behind would reach later tests.
class SettingsFolders : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
  void SetUp() override {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      // Copied into a string at once, because a later setenv may invalidate the pointer getenv
      // returned. An unset variable leaves the optional empty, which differs from one set to "".
      if (const char* value = std::getenv(kNames[i])) saved_[i] = value;
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        // It was unset before the test, so restoring it means removing it, not setting it to an
        // empty text.
        unsetenv(kNames[i]);
      }
    }
  }
  std::optional<std::string> saved_[std::size(kNames)];
};

TEST_F(SettingsFolders, FollowXdgVariablesThenHome) {
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(settingsFilePath("lookup.conf"), "/cfg/tarn/lookup.conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  // Also serves the state folder check at the end of this test, where XDG_STATE_HOME is relative
  // as well.
  setenv("HOME", "/home/till", 1);
  EXPECT_EQ(settingsFilePath("lookup.conf"), "/home/till/.config/tarn/lookup.conf");
  setenv("XDG_STATE_HOME", "/st", 1);
  EXPECT_EQ(stateFolderPath(), "/st/tarn");
  setenv("XDG_STATE_HOME", "st", 1);  // not absolute: ignored
  EXPECT_EQ(stateFolderPath(), "/home/till/.local/state/tarn");
}

// A service started without $HOME finds the trace switch, the port names and
// the card-data key beside the settings store, and logs where the user does.
TEST_F(SettingsFolders, WithoutHomeThePasswordDatabaseGivesEveryFolder) {
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  // Copied now, because getpwuid returns static storage that the calls under test may overwrite.
  const std::string home = user->pw_dir;
  ASSERT_EQ(home.substr(0, 1), "/");
  // Both XDG variables take precedence over the home folder, so they must be gone for the fallback
  // to show.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
  // Three ways HOME can be unusable: unset, empty and relative. The cast gives the list one
  // element type; a bare nullptr would not deduce to const char*.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    if (value == nullptr) {
      unsetenv("HOME");
    } else {
      setenv("HOME", value, 1);
    }
    const std::string settings = home + "/.config/tarn/";
    EXPECT_EQ(configFolderPath(), home + "/.config");
    EXPECT_EQ(settingsFilePath("trace.txt"), settings + "trace.txt");
    EXPECT_EQ(portNamesSettingsPath(), settings + "serialports.conf");
    EXPECT_EQ(settingsFilePath("carddata.conf"), settings + "carddata.conf");
    // The store lies directly under .config, not in the tarn folder, and the key's backslash
    // becomes a folder level.
    EXPECT_EQ(registryStorePath(RegistryRoot::CurrentUser, u"Software\\KAVELOR"),
              home + "/.config/Software/KAVELOR/settings.reg");
    EXPECT_EQ(stateFolderPath(), home + "/.local/state/tarn");
  }
}

}  // namespace
}  // namespace tarn::platform
