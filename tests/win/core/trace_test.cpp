/*
 * Tests the trace log from the calls to the files on disk: which lines are written, where, in what
 * form and with what permissions. The fixture builds a private folder tree, points the environment
 * and the executable path into it, stops the clock at a known local time and collects what goes to
 * the system log. A test then traces some lines and reads the files back as UTF-16LE. As the clock
 * stands, file names and whole lines can be compared exactly. Trace state outlasts a test, so the
 * fixture closes the loggers both before and after it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestLogFolder.h"
#include "tarn/core/Trace.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/process.h"
#include "tarn/platform/systemlog.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace platform = tarn::platform;

namespace {

// The time that both fake clocks return, so steady and wall time move together. Atomic because a
// thread other than the test's may trace, as in the exit test.
std::atomic<int64_t> g_wall{0};
int64_t fakeSteady(void*) { return g_wall.load(); }
int64_t fakeWall(void*) { return g_wall.load(); }
// The seam is given a pointer to this table, so it stands at namespace scope and outlasts every
// fixture.
const platform::ClockOps kFakeClock{fakeSteady, fakeWall, nullptr};

// Turns local calendar time into milliseconds since the epoch. tm counts years from 1900 and
// months from 0, so December 2024 goes in as 124 and 11, and tm_isdst = -1 leaves it to mktime to
// find out about daylight saving. Starting from local time keeps the expected names and stamps the
// same in every time zone.
int64_t localMs(int year, int month, int day, int hour, int minute, int second, int ms) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&parts)) * 1000 + ms;
}

// Builds the name expected for a file started at `wall`: 13 December, 14:02 gives
// Yhive_1213_1402.log. Two files started in the same minute would share it.
std::string fileNameAt(const char* name, int64_t wall) {
  const platform::LocalTime t = platform::toLocalTime(wall);
  char text[64];
  snprintf(text, sizeof text, "%s_%02d%02d_%02d%02d.log", name, t.month, t.day, t.hour, t.minute);
  return text;
}

// The file read back as UTF-16LE.
std::u16string readUtf16(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // A plain char may be signed, so each byte goes through uint8_t first; otherwise a low byte of
    // 0x80 or more would fill the high byte with sign bits.
    text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  // An odd byte is half a unit; the added U+FFFD makes it show in a comparison instead of dropping
  // it.
  if (bytes.size() % 2 != 0) text.push_back(u'\uFFFD');
  return text;
}

// Splits at CR LF. A closing CR LF adds no empty line, so "a\r\nb\r\n" gives 2 and the size is the
// number of lines.
std::vector<std::u16string> lines(const std::u16string& text) {
  std::vector<std::u16string> result;
  size_t start = 0;
  for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    result.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) result.push_back(text.substr(start));  // unterminated rest
  return result;
}

// A folder that does not exist gives the empty set, so "no files" can be expected whether or not
// the library made the folder.
std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  if (fs::exists(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  }
  return names;
}

// Takes the place of the system log through the sink set in SetUp. It has no lock, so lines may
// come from one thread at a time only.
std::vector<std::string> g_systemLog;
void collectSystemLog(const std::string& line) { g_systemLog.push_back(line); }

// lstat describes a link itself, not its target. The mask keeps the set-id and sticky bits too, so
// a comparison with 0700 also demands that these are clear.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace

// Redirects what the library looks up outside itself: two XDG folders, the executable path, the
// system log and the clock. TearDown undoes each of these and deletes the tree. log_ is only a
// path here and is not created, because making the folder is part of what the library is tested
// for.
class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarn-trace-XXXXXX").string();
    // mkdtemp writes the real name over the X characters, so `pattern` holds the folder's path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The executable's folder, the user's settings and the user's state lie apart.
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "config" / "tarn");
    log_ = dir_ / "state" / "tarn" / "Log";
    saveEnv("XDG_STATE_HOME", (dir_ / "state").string());
    saveEnv("XDG_CONFIG_HOME", (dir_ / "config").string());
    platform::setExecutablePathForTesting((dir_ / "bin" / "app").string());
    g_systemLog.clear();
    platform::setSystemLogSinkForTesting(collectSystemLog);
    // The source of the _1213_1402 in the file names and of the (14:02:07.318) in the lines
    // expected below.
    g_wall = localMs(2024, 12, 13, 14, 2, 7, 318);
    platform::setClockOps(&kFakeClock);
    traceClose();  // no state left from another test
    // A failure is reported once and then remembered; without this a report made in an earlier
    // test would keep this one's from appearing.
    traceForgetReportedFailureForTesting();
  }
  void TearDown() override {
    // Closes the loggers first, while the redirected clock and folders are still in place.
    traceClose();
    platform::setClockOps(nullptr);
    platform::setExecutablePathForTesting("");
    platform::setSystemLogSinkForTesting(nullptr);
    // A variable that was not set before is removed again, not left behind as an empty text.
    for (const auto& [name, value] : savedEnv_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    fs::remove_all(dir_);
  }
  void saveEnv(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    // The old value is copied before setenv runs, since that call may invalidate the pointer from
    // getenv.
    savedEnv_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  // The switch file beside the executable path. The temporary stream is closed at the end of the
  // statement, so the file is complete when this returns.
  void switchOn() { std::ofstream(dir_ / "bin" / "trace.txt") << "on"; }

  fs::path dir_;
  fs::path log_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

// Without trace.txt the plain and error lines of an opened logger are dropped, while fatal lines
// need neither the switch nor an open logger.
TEST_F(Trace, WithoutSwitchFileOnlyTheFatalLogIsWritten) {
  traceOpen(kTraceLoggerControllers, u"Yhive", u"");
  traceFormatById("CTarnControllerDevices::openDevice", 10, kTraceLoggerControllers, u"not written");
  traceErrorFormatById("CTarnControllerDevices::openDevice", 11, kTraceLoggerControllers, u"not written");
  traceFatalFormat("openService", 59, u"[%s] tARN object not created.", u"openService");

  ASSERT_EQ(filesIn(log_), std::set<std::string>{"fatal_1213_1402.log"});
  // Two spaces follow the colon; the prefix from makeTracePrefix ends with only one.
  const std::u16string want = u"(14:02:07.318) openService(59) :  <ERROR> [openService] tARN object not created.\r\n";
  EXPECT_EQ(u8(readUtf16(log_ / "fatal_1213_1402.log")), u8(want));
  EXPECT_EQ(fs::file_size(log_ / "fatal_1213_1402.log"), want.size() * 2);  // no byte-order mark

  // Each fatal line goes to the file of its own minute.
  g_wall += 60 * 1000;
  traceFatalFormat("isOpen", 60, u"[isOpen] tARN object not created.");
  EXPECT_EQ(filesIn(log_), (std::set<std::string>{"fatal_1213_1402.log", "fatal_1213_1403.log"}));
}

TEST_F(Trace, SwitchFileEnablesTheControllersLogger) {
  switchOn();
  traceOpen(kTraceLoggerControllers, u"Yhive", u"");
  traceFormatById("CTarnControllerDevices::openDevice", 120, kTraceLoggerControllers, u"port %d open", 3);
  traceErrorFormatById("CTarnControllerDevices::openDevice", 130, kTraceLoggerControllers, u"no reply");
  traceDetailFormatById("f", 1, kTraceLoggerControllers, u"detail: never at level 1");
  traceFormat("f", 2, u"logger 1000: never registered");
  traceErrorFormat("f", 3, u"logger 1000: never registered");
  traceDebugFormat("f", 4, u"debug: never");

  ASSERT_EQ(filesIn(log_), std::set<std::string>{"Yhive_1213_1402.log"});
  const auto got = lines(readUtf16(log_ / "Yhive_1213_1402.log"));
  const std::vector<std::u16string> want = {
      u"(14:02:07.318) CTarnControllerDevices::openDevice(120) :  port 3 open",
      u"(14:02:07.318) CTarnControllerDevices::openDevice(130) :  <ERROR> no reply",
  };
  EXPECT_EQ(got, want);

  // After the close nothing is written for the logger, even with the switch.
  traceClose();
  traceFormatById("f", 5, kTraceLoggerControllers, u"after close");
  EXPECT_EQ(lines(readUtf16(log_ / "Yhive_1213_1402.log")).size(), 2u);
  // The clock has not moved, so the logger comes back to the same file name; three lines show that
  // it appends and does not start the file over.
  traceOpen(kTraceLoggerControllers, u"Yhive", u"");
  traceFormatById("f", 6, kTraceLoggerControllers, u"reopened");
  EXPECT_EQ(lines(readUtf16(log_ / "Yhive_1213_1402.log")).size(), 3u);
}

// A file takes lines while it is smaller than 3 * 1024 * 1024 = 3145728 bytes. At 3145727 the
// second line still goes into it, at 3145728 that line starts a new file.
TEST_F(Trace, NewFileFromThreeMiB) {
  switchOn();
  struct Case {
    uintmax_t size;
    bool newFile;
  };
  const Case cases[] = {{3145727, false}, {3145728, true}};
  for (const Case& c : cases) {
    // Closed before its folder is deleted, so that no file of the previous case is carried over
    // into this one.
    traceClose();
    fs::remove_all(log_);
    g_wall = localMs(2024, 12, 13, 14, 2, 7, 318);
    traceOpen(kTraceLoggerControllers, u"Yhive", u"");
    traceFormatById("f", 1, kTraceLoggerControllers, u"first");
    const fs::path first = log_ / "Yhive_1213_1402.log";
    ASSERT_TRUE(fs::exists(first));
    // Brings the file to the size at once instead of tracing three MiB of lines; the added bytes
    // are zeros.
    fs::resize_file(first, c.size);
    // A minute later the next file has a name of its own, _1403; within the same minute it could
    // not be told from the first.
    g_wall += 60 * 1000;
    traceFormatById("f", 2, kTraceLoggerControllers, u"second");

    // The first file grows exactly when no new one is started.
    EXPECT_EQ(fs::file_size(first) > c.size, !c.newFile) << c.size;
    EXPECT_EQ(fs::exists(log_ / "Yhive_1213_1403.log"), c.newFile) << c.size;
    if (c.newFile) {
      EXPECT_EQ(lines(readUtf16(log_ / "Yhive_1213_1403.log")),
                std::vector<std::u16string>{u"(14:03:07.318) f(2) :  second"});
    }
  }
}

TEST_F(Trace, NewFileAfterOneHour) {
  switchOn();
  // File ages are measured against the clock, from the file's real creation.
  platform::setClockOps(nullptr);
  // Read while the system clock is back in place, so that the fake time starts at the moment the
  // file is really created.
  g_wall = platform::wallMs();
  platform::setClockOps(&kFakeClock);
  const int64_t t0 = g_wall.load();
  traceOpen(kTraceLoggerControllers, u"Yhive", u"");
  traceFormatById("f", 1, kTraceLoggerControllers, u"one");
  const std::string first = fileNameAt("Yhive", t0);

  g_wall = t0 + 3590 * 1000;  // still younger than an hour: same file, despite the new minute
  traceFormatById("f", 2, kTraceLoggerControllers, u"two");
  EXPECT_EQ(filesIn(log_), std::set<std::string>{first});
  EXPECT_EQ(lines(readUtf16(log_ / first)).size(), 2u);

  // The limit is 3600 s. The steps lie 10 s before it and 30 s after it, which leaves room for the
  // small delay between t0 and the file's creation.
  g_wall = t0 + 3630 * 1000;
  traceFormatById("f", 3, kTraceLoggerControllers, u"three");
  const std::string second = fileNameAt("Yhive", g_wall.load());
  // The names hold local time to the minute. When clocks go back by an hour, 60.5 minutes later
  // could give the same name, and the sets below would prove nothing.
  ASSERT_NE(first, second);
  EXPECT_EQ(filesIn(log_), (std::set<std::string>{first, second}));
  EXPECT_EQ(lines(readUtf16(log_ / second)).size(), 1u);
}

TEST_F(Trace, LoggerNamesAndFolders) {
  const std::string stateFolder = (dir_ / "state" / "tarn").string();
  struct NameCase {
    const char16_t* name;
    std::u16string want;
  };
  // One closing ".exe" is cut off, in lower case only: a.b.exe gives a.b, APP.EXE stays whole, and
  // so does "exe" without a dot.
  const NameCase names[] = {
      {u"app.exe", u"app"}, {u"APP.EXE", u"APP.EXE"}, {u"a.b.exe", u"a.b"}, {u"Yhive", u"Yhive"}, {u"exe", u"exe"},
  };
  for (const NameCase& c : names) {
    // Each case needs a fresh manager, since a logger number keeps its first registration.
    CTraceManager m;
    m.addLogger(7, 1, XStringW(c.name), XStringW());
    ASSERT_NE(m.recordOf(7), nullptr);
    EXPECT_EQ(u8(m.recordOf(7)->name.GetText()), u8(c.want)) << u8(c.name);
  }

  struct FolderCase {
    const char16_t* folder;
    std::string want;
  };
  // An empty folder means Log below the state folder, an absolute path is taken as it is, and a
  // relative one goes below the state folder without its closing slash.
  const FolderCase folders[] = {
      {u"", stateFolder + "/Log"},
      {u"/var/log/tarn", "/var/log/tarn"},
      {u"traces/", stateFolder + "/traces"},
      {u"traces", stateFolder + "/traces"},
  };
  for (const FolderCase& c : folders) {
    CTraceManager m;
    m.setFolder(XStringW(c.folder));
    EXPECT_EQ(u8(m.folder().GetText()), c.want) << u8(c.folder);
    m.setFolder(XStringW(u"/elsewhere"));  // fixed once set
    EXPECT_EQ(u8(m.folder().GetText()), c.want);
  }

  CTraceManager m;
  m.addLogger(100, 1, XStringW(u"Yhive"), XStringW());
  // The second registration of number 100 is ignored whole: both the level and the name stay those
  // of the first.
  m.addLogger(100, 2, XStringW(u"Other"), XStringW());
  int32_t level = 0;
  ASSERT_TRUE(m.levelOf(100, level));
  EXPECT_EQ(level, 1);
  EXPECT_EQ(u8(m.recordOf(100)->name.GetText()), "Yhive");
}

TEST_F(Trace, ModuleFolderAndSwitchFile) {
  EXPECT_EQ(u8(getModuleFilePath().GetText()), (dir_ / "bin" / "app").string());
  EXPECT_EQ(u8(getModuleFolder().GetText()), (dir_ / "bin").string());
  EXPECT_FALSE(fileExistsInModuleFolder(u"trace.txt", true));
  switchOn();
  EXPECT_TRUE(fileExistsInModuleFolder(u"trace.txt", true));
  EXPECT_FALSE(fileExistsInModuleFolder(u"trace.txt", false));  // relative to the working folder
  // The single byte 0xE9 becomes U+00E9, which u8 gives back as the two bytes C3 A9. Read as
  // UTF-8, a lone 0xE9 would be invalid.
  EXPECT_EQ(u8(makeTracePrefix("caf\xE9", 7).GetText()), "caf\xC3\xA9(7) : ");
}

// Two processes append to one file at the same time. The child inherits the stopped clock, so both
// write under the same file name and with the same time stamp.
TEST_F(Trace, LinesOfTwoProcessesStayWhole) {
  constexpr int kLines = 300;
  const auto writeLines = [](const char16_t* who) {
    for (int i = 0; i < kLines; ++i) {
      traceFatalFormat("writer", i, u"%s line %d with some padding to make it longer than a few bytes", who, i);
    }
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writeLines(u"child");
    // Leaves without returning from the test body: otherwise the child would go on to TearDown and
    // delete the folder that the parent still uses. _exit also skips the exit handlers copied from
    // the parent.
    _exit(0);
  }
  writeLines(u"parent");
  int status = 0;
  // Reading starts only after the child has ended, so all its lines are in the file by then.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));

  const auto got = lines(readUtf16(log_ / "fatal_1213_1402.log"));
  ASSERT_EQ(got.size(), 2u * kLines);
  // Being a set, it counts a line as 0 or 1. The file has exactly 600 lines and 600 different ones
  // are looked up, so if all are found none is torn, doubled or extra.
  std::set<std::u16string> seen(got.begin(), got.end());
  for (const char16_t* who : {u"parent", u"child"}) {
    for (int i = 0; i < kLines; ++i) {
      XStringW line;
      line.Format(
          u"(14:02:07.318) writer(%d) :  <ERROR> %s line %d with some padding to make it longer than a few bytes", i,
          who, i);
      EXPECT_EQ(seen.count(std::u16string(line.GetText())), 1u) << u8(line.GetText());
    }
  }
}

// exit() while another thread traces: the lines stop or go on, the process
// ends cleanly (the manager must still be there for that thread).
TEST_F(Trace, ExitWhileAnotherThreadTracesEndsCleanly) {
  switchOn();
  traceOpen(kTraceLoggerControllers, u"Yhive", u"");
  // EXPECT_EXIT runs the block in a child process, so neither the detached thread nor the exit
  // touches the test program itself.
  EXPECT_EXIT(
      {
        std::atomic<bool> traced{false};
        std::thread([&traced] {
          // Has no end, so the thread is still tracing while exit destroys the static objects.
          for (int i = 0;; ++i) {
            traceFormatById("writer", i, kTraceLoggerControllers, u"line %d", i);
            // Set after the first line, so the exit does not begin before the thread has traced.
            // The flag is a local of the block, but std::exit does not unwind the stack, so the
            // detached thread can go on using it.
            traced.store(true);
          }
        }).detach();
        while (!traced.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Trace, LogsGoToTheUserStateFolderOwnerOnly) {
  // Nothing of the executable's folder is written, even where it is writable.
  const mode_t oldMask = umask(0);  // the modes come from the library, not the umask
  traceFatalFormat("openService", 59, u"[openService] tARN object not created.");
  // Put back before the checks, because a failing ASSERT returns at once and would leave the mask
  // at 0 for the tests after this one.
  umask(oldMask);

  EXPECT_EQ(filesIn(dir_ / "bin"), std::set<std::string>{});
  ASSERT_EQ(filesIn(log_), std::set<std::string>{"fatal_1213_1402.log"});
  // Each level that the library had to create is checked, not only the last one.
  for (const fs::path& folder : {dir_ / "state", dir_ / "state" / "tarn", log_}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  EXPECT_EQ(modeOf(log_ / "fatal_1213_1402.log"), 0600u);
  EXPECT_TRUE(g_systemLog.empty());
}

TEST_F(Trace, SwitchFileInTheUserSettingsFolder) {
  // This time there is no switch file beside the executable; the one in the user's settings folder
  // is enough.
  std::ofstream(dir_ / "config" / "tarn" / "trace.txt") << "on";
  traceOpen(kTraceLoggerControllers, u"Yhive", u"");
  traceFormatById("f", 1, kTraceLoggerControllers, u"traced");
  EXPECT_EQ(lines(readUtf16(log_ / "Yhive_1213_1402.log")),
            std::vector<std::u16string>{u"(14:02:07.318) f(1) :  traced"});
}

TEST_F(Trace, LinesThatCannotBeWrittenAreReportedToTheSystemLogOnce) {
  // A symbolic link in the log's place is not followed.
  fs::create_directories(log_);
  const fs::path target = dir_ / "elsewhere";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, log_ / "fatal_1213_1402.log");

  // Both lines meet the same link, yet only the first failure is reported.
  traceFatalFormat("openService", 59, u"[openService] tARN object not created.");
  traceFatalFormat("isOpen", 60, u"[isOpen] tARN object not created.");

  std::ifstream in(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
  ASSERT_EQ(g_systemLog.size(), 1u);
  EXPECT_NE(g_systemLog[0].find((log_ / "fatal_1213_1402.log").string()), std::string::npos) << g_systemLog[0];
  // ELOOP is what opening a symbolic link with O_NOFOLLOW gives, so its text in the report names
  // the link as the cause.
  EXPECT_NE(g_systemLog[0].find(strerror(ELOOP)), std::string::npos) << g_systemLog[0];
}

// Logs go only into folders of the user's alone and files of the user's alone
// (mode 0600, one link), never through a link; otherwise nothing is written
// there and the system log says so once.
TEST_F(Trace, FoldersAndFilesOfOthersGetNoLines) {
  // chown takes plain numbers, so no account with these ids has to exist.
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  const fs::path fatal = log_ / "fatal_1213_1402.log";
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Case {
    const char* name;
    bool needsRoot;                   // chown to another user
    std::function<void()> arrange;    // what the test leaves in the log's way
    std::function<bool()> untouched;  // nothing of the lines reached it
  };
  // The mode is set by chmod because newly made folders lose bits to the umask, and chmod does
  // not. A failed ASSERT in here ends the lambda, not the test.
  const auto makeLog = [&](mode_t mode) {
    fs::create_directories(log_);
    ASSERT_EQ(chmod(log_.c_str(), mode), 0);
  };
  const auto keepFile = [&](const fs::path& path, mode_t mode) {
    std::ofstream(path) << "keep";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  const auto holdsKeep = [](const fs::path& path) { return readWholeFile(path) == "keep"; };
  // For the cases where a folder is refused: the log file must not even be created.
  const auto noLog = [&] { return !fs::exists(fatal); };
  const Case cases[] = {
      {"log folder 0777", false, [&] { makeLog(0777); }, noLog},
      {"log folder writable by a group of others", true,
       [&] {
         makeLog(0770);
         // A user id of -1 leaves the owner as it is. The folder still belongs to the user, but
         // another group may write to it.
         ASSERT_EQ(chown(log_.c_str(), static_cast<uid_t>(-1), kNogroup), 0);
       },
       noLog},
      {"log file 0666", false,
       [&] {
         makeLog(0700);
         keepFile(fatal, 0666);
       },
       [&] { return holdsKeep(fatal); }},
      {"log file 0644", false,
       [&] {
         makeLog(0700);
         keepFile(fatal, 0644);
       },
       [&] { return holdsKeep(fatal); }},
      {"log file with a second name elsewhere", false,
       [&] {
         makeLog(0700);
         keepFile(elsewhere, 0600);
         // The file now has two names and a link count of 2; a line written under the log's name
         // would change the file elsewhere.
         fs::create_hard_link(elsewhere, fatal);
       },
       [&] { return holdsKeep(elsewhere); }},
      {"log folder a link to another folder", false,
       [&] {
         fs::create_directories(elsewhere);
         // Only the parent is made, since the link itself takes the name of the log folder.
         fs::create_directories(log_.parent_path());
         fs::create_directory_symlink(elsewhere, log_);
       },
       [&] { return filesIn(elsewhere).empty(); }},
      {"state folder of another user", true,
       [&] {
         fs::create_directories(log_.parent_path());
         ASSERT_EQ(chown(log_.parent_path().c_str(), kNobody, kNobody), 0);
       },
       noLog},
      {"state home of another user", true,
       [&] {
         fs::create_directories(dir_ / "state");
         ASSERT_EQ(chown((dir_ / "state").c_str(), kNobody, kNobody), 0);
       },
       noLog},
      {"log file of another user", true,
       [&] {
         makeLog(0700);
         // The mode is the right one and there is a single link, so the owner is the only reason
         // left for a refusal.
         keepFile(fatal, 0600);
         ASSERT_EQ(chown(fatal.c_str(), kNobody, kNobody), 0);
       },
       [&] { return holdsKeep(fatal); }},
  };
  if (geteuid() != 0) std::cerr << "not root: the cases that need another user's files are left out\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another user takes root; without it these cases are passed over and the
    // others still run.
    if (c.needsRoot && geteuid() != 0) continue;
    // The cases share one folder tree. Each starts with the last one's obstacle gone, the single
    // report allowed again and the collected lines cleared; otherwise the second case would find
    // no report of its own.
    fs::remove_all(dir_ / "state");
    fs::remove_all(elsewhere);
    traceForgetReportedFailureForTesting();
    g_systemLog.clear();
    c.arrange();
    traceFatalFormat("openService", 59, u"[openService] tARN object not created.");
    traceFatalFormat("isOpen", 60, u"[isOpen] tARN object not created.");
    EXPECT_TRUE(c.untouched());
    // Two lines fail in each case, but one report is made.
    EXPECT_EQ(g_systemLog.size(), 1u);
    if (!g_systemLog.empty()) {
      // Depending on the case the report may name a folder or the file, so only the common root of
      // the paths is looked for.
      EXPECT_NE(g_systemLog[0].find(dir_.string()), std::string::npos) << g_systemLog[0];
    }
  }
}

// A folder given to the logger stays below the state folder: ".." climbs nowhere.
TEST_F(Trace, AGivenFolderDoesNotClimbOutOfTheStateFolder) {
  switchOn();
  // Joined to state/tarn and resolved, this path would be dir_/escape. The second check below
  // covers a climb by one level only.
  traceOpen(kTraceLoggerControllers, u"Yhive", u"../../escape");
  traceFormatById("f", 1, kTraceLoggerControllers, u"traced");
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
  EXPECT_FALSE(fs::exists(dir_ / "state" / "escape"));
  // The folder does not go unnoticed: one report reaches the system log.
  EXPECT_EQ(g_systemLog.size(), 1u);
}

// The user's own folders and files, as the library leaves them, take the lines.
TEST_F(Trace, OwnFoldersAndFilesTakeTheLines) {
  traceFatalFormat("openService", 59, u"[openService] tARN object not created.");
  traceFatalFormat("isOpen", 60, u"[isOpen] tARN object not created.");
  // A state home the user made, writable by nobody else, is used as it is.
  EXPECT_EQ(chmod((dir_ / "state").c_str(), 0755), 0);
  // Others may read and enter the state home at 0755 but not write to it, and that is enough for
  // the line to be taken.
  traceFatalFormat("isOpen", 61, u"[isOpen] tARN object not created.");
  EXPECT_EQ(lines(readUtf16(log_ / "fatal_1213_1402.log")).size(), 3u);
  // Folders that only the user's own group may write are the user's alone
  // (a umask of 002 with a group per user).
  if (geteuid() == 0) {
    EXPECT_EQ(chmod((dir_ / "state").c_str(), 0770), 0);
    EXPECT_EQ(chmod(log_.c_str(), 0770), 0);
    traceFatalFormat("isOpen", 61, u"[isOpen] tARN object not created.");
    EXPECT_EQ(lines(readUtf16(log_ / "fatal_1213_1402.log")).size(), 4u);
  }
  // A state home that the user points elsewhere with a link of their own is followed.
  fs::remove_all(dir_ / "state");
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "state");
  traceFatalFormat("isOpen", 62, u"[isOpen] tARN object not created.");
  // The count starts at 1 again: the earlier lines were deleted with the old state folder, and
  // this file lies in the link's target.
  EXPECT_EQ(lines(readUtf16(dir_ / "real" / "tarn" / "Log" / "fatal_1213_1402.log")).size(), 1u);
  // None of the arrangements in this test may cause a report.
  EXPECT_TRUE(g_systemLog.empty());
}

// The folders are checked when a file is started; the lines of that file
// open it from the folder held since, never walking the folders again: a
// log folder moved away keeps taking the lines of its file, and only the
// next file walks to the log's place, where a link now stands.
TEST_F(Trace, LinesOfAStartedFileUseTheFolderCheckedAtItsStart) {
  switchOn();
  traceOpen(kTraceLoggerControllers, u"Yhive", u"");
  traceFormatById("f", 1, kTraceLoggerControllers, u"first");
  const fs::path moved = dir_ / "state" / "tarn" / "Moved";
  const fs::path elsewhere = dir_ / "elsewhere";
  // From here on the log's path leads to `elsewhere`, so a line written by walking that path would
  // either land there or be refused. The second line shows which way was taken by arriving in
  // `moved`.
  fs::rename(log_, moved);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, log_);
  traceFormatById("f", 2, kTraceLoggerControllers, u"second");
  EXPECT_EQ(lines(readUtf16(moved / "Yhive_1213_1402.log")),
            (std::vector<std::u16string>{u"(14:02:07.318) f(1) :  first", u"(14:02:07.318) f(2) :  second"}));
  EXPECT_TRUE(g_systemLog.empty());

  // Full: the next file walks the folders and meets the link.
  fs::resize_file(moved / "Yhive_1213_1402.log", 3145728);
  // The next file gets the name _1403, so it would be noticed in either folder.
  g_wall += 60 * 1000;
  traceFormatById("f", 3, kTraceLoggerControllers, u"third");
  // The third line starts no file in the moved folder and none behind the link; all that is left
  // of it is the one report.
  EXPECT_EQ(filesIn(moved), std::set<std::string>{"Yhive_1213_1402.log"});
  EXPECT_EQ(filesIn(elsewhere), std::set<std::string>{});
  EXPECT_EQ(g_systemLog.size(), 1u);

  // The link gone, the log folder is made again.
  fs::remove(log_);
  // The logger recovers without being opened again. The clock has not moved since the third line,
  // so the file is still _1403, and it holds the fourth line alone.
  traceFormatById("f", 4, kTraceLoggerControllers, u"fourth");
  EXPECT_EQ(lines(readUtf16(log_ / "Yhive_1213_1403.log")),
            std::vector<std::u16string>{u"(14:03:07.318) f(4) :  fourth"});
}
