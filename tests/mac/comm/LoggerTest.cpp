// The framework loggers on real files under a temporary state folder, with the
// wall clock replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "KVLLogger.h"
#include "KvlDataLogger.h"
#include "PortTestSupport.h"

using namespace tarn;
using tarn::test::CapturedOutput;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The whole test program keeps its logs in a private folder, so the shared
// loggers' start-up sweep never looks at the user's own.
const bool kPrivateStateHome = [] {
  // Runs during static initialisation, before main. The string is static because the exit handler
  // takes no captures, and it is built before the handler is registered, so it is destroyed only
  // after the handler has used it. mkdtemp writes the final name into it; if that fails the
  // environment stays as it was.
  static std::string folder = (fs::temp_directory_path() / "tarn-comm-state-XXXXXX").string();
  if (mkdtemp(folder.data()) != nullptr) {
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
    std::atexit([] { fs::remove_all(folder); });
  }
  return true;
}();

// Binary mode keeps CR LF and zero bytes as stored. A missing file reads as empty text, so
// comparing with expected content also fails when the file was not made.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Local time in UTC: 2024-03-07 14:05:09.123.
platform::WallTime march7() { return std::chrono::system_clock::from_time_t(1709820309) + 123ms; }

// Gives noon UTC of the date, independent of TZ because of timegm. tm counts years from 1900 and
// months from 0, so 2024, 5, 1 becomes 124, 4, 1.
platform::WallTime utc(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Each test gets an empty state folder and a clock that moves only when told to, so stamps and day
// folders can be written out in the expectations. Environment and clock are process-wide and are
// put back in TearDown.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loggers stamp in local time; with UTC set, march7() prints as 14:05:09.123 on every
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    state_ = fs::temp_directory_path() / ("tarn-logger-" + std::to_string(getpid()));
    fs::remove_all(state_);
    // The value is copied before setenv, which may invalidate the pointer. The optional keeps an
    // unset variable apart from an empty one, so TearDown can restore either.
    if (const char* v = std::getenv("XDG_STATE_HOME")) saved_ = v;
    setenv("XDG_STATE_HOME", state_.c_str(), 1);
    clock_ = std::make_shared<platform::ManualClock>(march7());
    previous_ = platform::setClock(clock_);
  }
  void TearDown() override {
    platform::setClock(previous_);
    if (saved_)
      setenv("XDG_STATE_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
    fs::remove_all(state_);
  }
  fs::path logs() const { return state_ / "tarn" / "Logger"; }
  // Entries are written on two queues, one for text and one for dumps. An empty synchronous task
  // on each returns only after the work queued before it, so files can be read afterwards.
  static void drain(KvlLoggerBase& logger) {
    logger.fileWriteQueue().sync([] {});
    logger.dumpWriteQueue().sync([] {});
  }

  fs::path state_;
  std::optional<std::string> saved_;
  std::shared_ptr<platform::ManualClock> clock_;
  std::shared_ptr<platform::Clock> previous_;
};

TEST_F(LoggerTest, LevelMaskAndNames) {
  // Mask and flags must share exactly one level: 8 with 24 shares 8 and prints LVL3, while 6 with
  // 6 shares two levels and prints nothing. Mask 64 lets everything through and names the lowest
  // level flag, so 10 = 2 + 8 gives LVL1, or ALL when there is none.
  const struct {
    int64_t mask, flags;
    const char* name;  // null: not printed
  } table[] = {
      {1, 2, nullptr}, {1, 64, nullptr}, {6, 6, nullptr},  {6, 2, "LVL1"},   {6, 4, "LVL2"},  {6, 8, nullptr},
      {64, 0, "ALL"},  {64, 10, "LVL1"}, {64, 16, "LVL4"}, {32, 32, "LVL5"}, {8, 24, "LVL3"}, {16, 80, "LVL4"},
  };
  for (const auto& row : table) {
    KVLLogger logger;
    logger.setLogLevel(row.mask);
    CapturedOutput out;
    // The message has a %d but no argument, and the expected line shows it unchanged: the text is
    // not used as a format. The number 12 does not appear in the line either.
    logger.print(row.flags, "N", 12, "text %d");
    const std::string printed = out.finish();
    const std::string expected = row.name ? "[03-07 14:05:09.123](" + std::string(row.name) + ")N: text %d\n" : "";
    EXPECT_EQ(printed, expected) << row.mask << "/" << row.flags;
  }
}

// Uses the shared loggers, which live as long as the process, so this holds only while no other
// test here changes their settings.
TEST_F(LoggerTest, FreshLoggersPrintAndWriteNothing) {
  CapturedOutput out;
  for (KvlLoggerBase* logger :
       {static_cast<KvlLoggerBase*>(&KVLLogger::shared()), static_cast<KvlLoggerBase*>(&KvlDataLogger::shared())}) {
    // Tries no flag, each flag alone, and 126, which is 2 + 4 + 8 + 16 + 32 + 64.
    for (int64_t flags : {0, 2, 4, 8, 16, 32, 64, 126}) logger->print(flags, "f", 1, "quiet");
    logger->writeData({1, 2, 3});
  }
  EXPECT_EQ(out.finish(), "");
  // Without draining first, a write still waiting in a queue would go unnoticed by the check
  // below.
  drain(KVLLogger::shared());
  drain(KvlDataLogger::shared());
  EXPECT_FALSE(fs::exists(logs() / "2024-03-07"));
}

TEST_F(LoggerTest, TextLinesGoToTheDayFileWithCrLf) {
  KVLLogger logger;
  logger.setLogLevel(2);
  logger.setEnableLogFileWrite(true);
  CapturedOutput out;
  logger.print(2, "N", 1, "start");
  // The first line must keep 09.123 although it may be written after this step, so the stamp
  // belongs to the call to print. The second gets 09.123 + 1.5 = 10.623.
  clock_->advance(1500ms);
  logger.print(2, "N", 2, "next");
  out.finish();
  logger.writeLog("");  // nothing
  drain(logger);
  const fs::path file = logs() / "2024-03-07" / "KVLLogger.log";
  EXPECT_EQ(readFile(file), "[03-07 14:05:09.123](LVL1)N: start\r\n[03-07 14:05:10.623](LVL1)N: next\r\n");
  // The mask leaves the permission bits without the file type: the file is for its owner alone,
  // and so is the day folder.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(logger.logDirectoryPath(), (logs() / "2024-03-07").string());
}

// writeLog adds CR LF but no stamp, while dumps are stored byte for byte with nothing between
// them. The three bytes, the empty dump and the single byte therefore make a file of four bytes.
TEST_F(LoggerTest, CustomFolderAndRawDumps) {
  const fs::path custom = state_ / "custom";
  KVLLogger logger;
  logger.setCustomLogDirectory(custom.string());
  clock_->setWall(utc(2024, 5, 1));
  logger.writeLog("a line");
  logger.writeData({1, 2});  // dumping is off
  logger.setEnableHexaDumpFileWrite(true);
  logger.writeData({0x00, 0x0D, 0x0A});
  logger.writeData(std::vector<uint8_t>{});
  logger.writeData({0xFF});
  drain(logger);
  EXPECT_EQ(readFile(custom / "Logger/2024-05-01/KVLLogger.log"), "a line\r\n");
  // The length must be given, as the content begins with a zero byte and a plain literal would
  // compare as empty.
  EXPECT_EQ(readFile(custom / "Logger/2024-05-01/KVLLogger.bin"), std::string("\x00\x0D\x0A\xFF", 4));

  KvlDataLogger data;  // never a custom folder; the same file name
  data.setEnableLogFileWrite(true);
  data.setLogLevel(4);
  CapturedOutput out;
  data.print(4, "-[KvlCommandYHV addSetPnP:]", 0, "call");
  out.finish();
  drain(data);
  EXPECT_EQ(readFile(logs() / "2024-05-01/KVLLogger.log"),
            "[05-01 12:00:00.000](LVL2)-[KvlCommandYHV addSetPnP:]: call\r\n");
}

// The size is checked before an entry is written, and only a file larger than the cap is replaced.
// An entry may therefore carry the file past the cap, and the next one starts it afresh.
TEST_F(LoggerTest, AFileOverTheCapIsReplacedByTheEntryBeingWritten) {
  KVLLogger logger;
  logger.setMaxFileSizeInMegabyte(1);
  const fs::path folder = logs() / "2024-03-07";
  fs::create_directories(folder);
  const fs::path file = folder / "KVLLogger.log";
  { std::ofstream(file) << "x"; }
  // A file readable by others is refused by the logger, and the stream above creates it with
  // whatever the umask allows.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);  // the user's alone
  fs::resize_file(file, 1048576);                                         // at the cap: kept
  logger.writeLog("kept");
  drain(logger);
  // "kept" and CR LF are the 6 bytes on top of 1048576.
  EXPECT_EQ(fs::file_size(file), 1048576u + 6);
  logger.writeLog("fresh");  // now over it
  drain(logger);
  EXPECT_EQ(readFile(file), "fresh\r\n");
}

// The period is held between 2 and 365 days, so 0 and -5 both become 2 and 1000 becomes 365.
TEST_F(LoggerTest, KeepingPeriodIsClamped) {
  KVLLogger logger;
  const struct {
    int64_t days, kept;
  } table[] = {{0, 2}, {1, 2}, {2, 2}, {-5, 2}, {3, 3}, {100, 100}, {364, 364}, {365, 365}, {1000, 365}};
  for (const auto& row : table) {
    logger.setPeriodForKeepingLogFiles(row.days);
    EXPECT_EQ(logger.daysOfKeepingLogFiles(), row.kept) << row.days;
  }
  logger.setDaysOfKeepingLogFiles(1000);  // the plain setter neither clamps nor sweeps
  EXPECT_EQ(logger.daysOfKeepingLogFiles(), 1000);
  drain(logger);
}

TEST_F(LoggerTest, SweepsDeleteExactlyTheDaysBeyondThePeriod) {
  // Created while there are no folders yet. A logger's creation sweeps, so making this one later
  // would delete folders before the logger under test is looked at.
  KVLLogger probe;
  std::vector<fs::path> days;  // days[i]: the folder of offset -i
  for (int i = 0; i <= 400; ++i) {
    days.push_back(probe.getLogDirectoryName(-i));
    fs::create_directories(days.back());
    std::ofstream(days.back() / "KVLLogger.log") << "old";
  }
  // Both helpers take inclusive bounds and demand the same of the whole range, so a half-deleted
  // range satisfies neither.
  auto present = [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      if (!fs::exists(days[i])) return false;
    }
    return true;
  };
  auto absent = [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      if (fs::exists(days[i])) return false;
    }
    return true;
  };

  // Nothing is drained before the checks, so this sweep has to be finished when the constructor
  // returns.
  KVLLogger logger;  // creation sweeps -365 .. -7
  EXPECT_TRUE(present(0, 6));
  EXPECT_TRUE(absent(7, 365));
  EXPECT_TRUE(present(366, 400));  // never examined

  // Four kept days are today and the three before it, offsets 0 to 3.
  logger.setPeriodForKeepingLogFiles(4);
  drain(logger);
  EXPECT_TRUE(present(0, 3));
  EXPECT_TRUE(absent(4, 6));

  // From here on days[i] lies one day further back than its index says: days[3] is now at offset
  // -4 and leaves the period of four.
  clock_->advance(24h);  // a day later a line deletes the day that just left the period
  logger.writeLog("line");
  drain(logger);
  EXPECT_TRUE(absent(3, 3));
  EXPECT_TRUE(present(0, 2));

  logger.deleteAllLogFiles(-1);  // yesterday as seen from the new day
  EXPECT_TRUE(absent(0, 0));
  // days[1] and days[2] were the last ones within reach; the folders from 366 on are still not
  // looked at.
  logger.deleteAllFiles();
  drain(logger);
  EXPECT_TRUE(absent(0, 365));
  EXPECT_TRUE(present(366, 400));
}

TEST_F(LoggerTest, DayFoldersUseTheCalendarYear) {
  KVLLogger logger;
  // These dates lie where a week-based year differs from the calendar year. 2019-12-30 is in the
  // first ISO week of 2020 and would be named 2020-12-30; 2027-01-01 still belongs to the last ISO
  // week of 2026.
  const struct {
    int year, month, day;
    const char* name;
  } table[] = {{2019, 12, 30, "2019-12-30"},
               {2024, 12, 29, "2024-12-29"},
               {2024, 12, 31, "2024-12-31"},
               {2025, 1, 1, "2025-01-01"},
               {2027, 1, 1, "2027-01-01"}};
  for (const auto& row : table) {
    clock_->setWall(utc(row.year, row.month, row.day));
    EXPECT_EQ(logger.geTimeStampString(0), row.name);
  }
  // Last year's folder of the same date is not taken for today's and swept.
  clock_->setWall(utc(2024, 12, 30));
  fs::create_directories(logs() / "2024-12-30");
  // 363 days before the set date, so within the reach of the sweep and well outside the seven days
  // kept.
  fs::create_directories(logs() / "2024-01-02");
  logger.setPeriodForKeepingLogFiles(7);
  drain(logger);
  EXPECT_TRUE(fs::exists(logs() / "2024-12-30"));
  EXPECT_FALSE(fs::exists(logs() / "2024-01-02"));
  EXPECT_EQ(logger.getLogDirectoryName(-2), (logs() / "2024-12-28").string());
}

// The loggers write by the rule of the C-export trace: from the state home
// down only folders of the user's alone, files of the user's alone (0600, one
// link), never through a link; the day sweeps delete nothing through them.
TEST_F(LoggerTest, FoldersAndFilesOfOthersGetNoEntries) {
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  const fs::path day = logs() / "2024-03-07";
  const fs::path file = day / "KVLLogger.log";
  const fs::path custom = state_ / "custom";
  // Lies beside the state folder, not in it, so removing state_ takes away only a link to it and
  // the loop has to clear it separately.
  const fs::path elsewhere = state_.string() + "-elsewhere";
  // This age is inside the range the sweeps delete, so a sweep that followed a link would remove
  // the folder and be noticed.
  const fs::path elsewhereDay = elsewhere / "2024-02-06";  // 30 days before
  // arrange builds one unacceptable place in an empty state folder, and untouched tells afterwards
  // whether an entry got there.
  struct Case {
    const char* name;
    bool needsRoot;  // chown to another user
    bool useCustom;  // KVLLogger's custom folder as the base
    bool dayFolder;  // the day folder itself is fine: only the file is refused
    std::function<void()> arrange;
    std::function<bool()> untouched;  // nothing of the entries reached it
  };
  // chmod is needed because the umask would cut 0777 down on creation. It changes the last folder
  // only. A failed ASSERT leaves just this lambda, not the test.
  const auto folder = [](const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  // The parent gets 0700, so a refusal can only be due to the file. "keep" is the content that
  // must survive.
  const auto keepFile = [&](const fs::path& path, mode_t mode) {
    folder(path.parent_path(), 0700);
    std::ofstream(path) << "keep";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  const auto noFile = [&] { return !fs::exists(file) && !fs::exists(day / "KVLLogger.bin"); };
  const auto keeps = [](const fs::path& path) { return readFile(path) == "keep"; };
  const auto elsewhereKept = [&] {
    // Only the old day folder, as it was.
    return fs::exists(elsewhereDay) && std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()) == 1;
  };
  // The folder around the link and the one behind it are both private, which leaves the link
  // itself as the only reason for refusal.
  const auto linkTo = [&](const fs::path& link) {
    folder(elsewhereDay, 0700);
    folder(link.parent_path(), 0700);
    fs::create_directory_symlink(elsewhere, link);
  };
  const Case cases[] = {
      {"state folder 0777", false, false, false, [&] { folder(state_ / "tarn", 0777); }, noFile},
      {"Logger folder 0777", false, false, false, [&] { folder(logs(), 0777); }, noFile},
      {"day folder 0777", false, false, false, [&] { folder(day, 0777); }, noFile},
      {"day folder writable by a group of others", true, false, false,
       [&] {
         // An owner of -1 leaves the user unchanged, so only the group differs.
         folder(day, 0770);
         ASSERT_EQ(chown(day.c_str(), static_cast<uid_t>(-1), kNogroup), 0);
       },
       noFile},
      {"Logger folder a link to another folder", false, false, false, [&] { linkTo(logs()); }, elsewhereKept},
      {"day folder a link to another folder", false, false, false, [&] { linkTo(day); }, elsewhereKept},
      {"log file 0644", false, false, true, [&] { keepFile(file, 0644); }, [&] { return keeps(file); }},
      {"log file 0666", false, false, true, [&] { keepFile(file, 0666); }, [&] { return keeps(file); }},
      {"log file with a second name elsewhere", false, false, true,
       [&] {
         // Both names refer to one file, so an entry appended through the log's name would show up
         // in target.
         keepFile(elsewhere / "target", 0600);
         folder(day, 0700);
         fs::create_hard_link(elsewhere / "target", file);
       },
       [&] { return keeps(elsewhere / "target"); }},
      {"log file a link", false, false, true,
       [&] {
         // The target would be acceptable by owner and mode; it is refused because it is reached
         // by a link.
         keepFile(elsewhere / "target", 0600);
         folder(day, 0700);
         fs::create_symlink(elsewhere / "target", file);
       },
       [&] { return keeps(elsewhere / "target"); }},
      {"log file of another user", true, false, true,
       [&] {
         keepFile(file, 0600);
         ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
       },
       [&] { return keeps(file); }},
      {"state home of another user", true, false, false,
       [&] {
         folder(state_, 0755);
         ASSERT_EQ(chown(state_.c_str(), kNobody, kNobody), 0);
       },
       noFile},
      {"custom folder 0777", false, true, false, [&] { folder(custom, 0777); },
       [&] { return !fs::exists(custom / "Logger"); }},
  };
  if (geteuid() != 0) std::cerr << "not root: the cases that need another user's files are left out\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    fs::remove_all(state_);
    fs::remove_all(elsewhere);
    c.arrange();
    {
      // Created after arrange, so its creation sweep meets the prepared folders too, and destroyed
      // before the next case clears them.
      KVLLogger logger;
      if (c.useCustom) logger.setCustomLogDirectory(custom.string());
      logger.setEnableHexaDumpFileWrite(true);
      logger.writeLog("line");
      logger.writeData({1, 2});
      drain(logger);
      EXPECT_FALSE(logger.getFileHandle(true));
      // Succeeds only in the cases where the folders are fine and the file alone is refused.
      EXPECT_EQ(logger.createLogDirectory(), c.dayFolder);
      EXPECT_TRUE(c.untouched());
      // Nor does a sweep reach through a link.
      const bool hadElsewhereDay = fs::exists(elsewhereDay);
      logger.deleteAllFiles();
      drain(logger);
      EXPECT_EQ(fs::exists(elsewhereDay), hadElsewhereDay);
    }
  }
  fs::remove_all(elsewhere);
}

// The folders are checked when a day's file is started; its later entries
// open the file from the folder held since, never walking the folders again:
// a day folder moved away keeps taking the day's entries, and only the next
// day walks to the log's place again.
TEST_F(LoggerTest, EntriesOfADayUseTheFolderCheckedAtItsFirst) {
  const fs::path day = logs() / "2024-03-07";
  const fs::path moved = logs() / "moved";
  const fs::path elsewhere = state_.string() + "-elsewhere";
  KVLLogger logger;
  logger.setEnableHexaDumpFileWrite(true);
  logger.writeLog("one");
  // The first entry has to be written before the rename, because that is when the day's folder is
  // opened and held.
  drain(logger);
  fs::rename(day, moved);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, day);
  logger.writeLog("two");
  // The dump file does not exist yet, but it is created in the moved folder as well: text and
  // dumps share the folder held for the day. 0x32 is the character "2".
  logger.writeData({0x32});
  drain(logger);
  EXPECT_EQ(readFile(moved / "KVLLogger.log"), "one\r\ntwo\r\n");
  EXPECT_EQ(readFile(moved / "KVLLogger.bin"), "2");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A new day gives a new folder name, so the logger walks from the state home again and the link
  // left at the old day's name plays no part.
  clock_->advance(24h);
  logger.writeLog("three");
  drain(logger);
  EXPECT_EQ(readFile(logs() / "2024-03-08" / "KVLLogger.log"), "three\r\n");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove_all(elsewhere);
}

// Lines the shared loggers accepted reach the file even when the process ends
// right after logging, by exit() and by returning from main.
TEST(LoggerExitTest, ChildThatLogsAndEndsAtOnceLosesNoLine) {
  const fs::path state = fs::temp_directory_path() / ("tarn-logger-exit-" + std::to_string(getpid()));
  fs::remove_all(state);
  std::vector<std::string> env;
  // Copies the environment without the state home, whose prefix is 15 characters long. Leaving the
  // old entry in would give the child two values for one name.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0) env.emplace_back(*e);
  }
  env.push_back("XDG_STATE_HOME=" + state.string());
  std::vector<char*> envp;
  // The pointers refer into the strings of env, so env must not change from here until the last
  // child is started. posix_spawn needs the closing null.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  constexpr int kRuns = 10;  // each child loads the whole library: slow under sanitizers
  int lost = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Cleared for each run, so lines of an earlier child cannot stand in for lost ones.
    fs::remove_all(state);
    std::string program = TARN_LOGGER_EXIT_CHILD;
    std::string how = run % 2 ? "exit" : "return";
    char* argv[] = {program.data(), how.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how;
    std::string all;
    // With an error code a missing state folder gives an empty walk instead of an exception, and
    // the run is then reported as 0 of 4 lines.
    std::error_code none;
    // The child has the real clock, so the day folder's name is not known here. The logs of all
    // days are joined, which also covers a run across midnight.
    for (const auto& day : fs::recursive_directory_iterator(state, none)) {
      if (day.path().filename() == "KVLLogger.log") all += readFile(day.path());
    }
    int lines = 0;
    // The line end is part of each text, so a line cut off before it counts as lost.
    for (const char* text : {"comm one\r\n", "comm two\r\n", "data one\r\n", "data two\r\n"}) {
      if (all.find(text) != std::string::npos) ++lines;
    }
    if (lines != 4) {
      // Counts runs that lost something, not lines; the loop goes on so that both ways of ending
      // are reported.
      ++lost;
      ADD_FAILURE() << how << " run " << run << " wrote " << lines << " of 4 lines:\n" << all;
    }
  }
  posix_spawn_file_actions_destroy(&quiet);
  fs::remove_all(state);
  EXPECT_EQ(lost, 0);
}

}  // namespace
