// The settings store on real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "OddSettingsFile.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/registry.h"
#include "tarn/platform/uniquefd.h"

namespace fs = std::filesystem;
using namespace tarn::platform;

namespace {

// Used by nearly all the tests here; storeFile() spells out the same key as a path, so the two
// must change together.
constexpr char16_t kKey[] = u"Software\\KAVELOR\\Y-Hive SDK";

// Runs each test against its own configuration root through XDG_CONFIG_HOME. The store file does
// not exist until a test writes a value or places a file by hand.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarn-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  // Written out by hand rather than asked from the store, so that the path mapping is itself under
  // test.
  std::string storeFile() const { return root_ + "/Software/KAVELOR/Y-Hive SDK/settings.reg"; }
  // Bypasses the store's own writer to plant any content, damaged or not, and makes the folders
  // that writer would have made.
  void writeStoreFile(const std::string& text) {
    fs::create_directories(fs::path(storeFile()).parent_path());
    std::ofstream(storeFile(), std::ios::binary) << text;
  }
  static RegistryStatus set(std::u16string_view name, uint32_t type, const std::vector<uint8_t>& data) {
    return registrySet(kKey, name, type, data.data(), data.size());
  }

  std::string root_;
};

TEST_F(RegistryStore, EveryTypeKeepsItsTypeAndBytes) {
  struct Case {
    std::u16string name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // Strings are raw UTF-16 bytes, low byte first, with their terminator. The multi-string has an
  // empty string before B, so code that stopped at the first double terminator would lose B. The
  // blob holds line breaks, a space and a percent sign, which have a meaning in the file format.
  const Case cases[] = {
      {u"VDS_FW_Ver", kRegSz, {'V', 0, '2', 0, 0, 0}},
      {u"Ports", kRegMultiSz, {'A', 0, 0, 0, 0, 0, 'B', 0, 0, 0, 0, 0}},
      {u"Count", kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}},
      {u"Big", kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"Blob", kRegBinary, {0x00, 0x0A, 0x0D, 0x20, 0x25, 0xFF}},
      {u"Odd type", 42, {}},
      {u"", kRegSz, {'d', 0}},                               // the key's default value
      {u"100% \u00e9t\u00e9\n\U0001F600", kRegBinary, {7}},  // escaped in the file
  };
  // All values are written before any is read, so a write that dropped an earlier value would
  // show.
  for (const auto& c : cases) ASSERT_EQ(set(c.name, c.type, c.data), RegistryStatus::Ok);
  for (const auto& c : cases) {
    RegistryValue v;
    ASSERT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, c.name, v), RegistryStatus::Ok);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.data, c.data);
  }
  struct stat st {};
  ASSERT_EQ(::stat(storeFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryStore, MissingKeyMissingValueAndNameCase) {
  RegistryValue v;
  RegistryNotice notice;
  EXPECT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, u"VDS_FW_Ver", v, &notice), RegistryStatus::NoKey);
  EXPECT_EQ(notice.error, ENOENT);
  // The notice names the store's path even when no file is there.
  EXPECT_EQ(notice.storePath, storeFile());

  ASSERT_EQ(set(u"VDS_FW_Ver", kRegSz, {'a', 0}), RegistryStatus::Ok);
  // The key now has a store, so the missing name gives NoValue instead of NoKey.
  EXPECT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, u"Other", v), RegistryStatus::NoValue);

  // Names ignore ASCII case; a rewrite replaces, keeping one entry.
  ASSERT_EQ(set(u"vds_fw_ver", kRegSz, {'b', 0}), RegistryStatus::Ok);
  ASSERT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, u"VDS_FW_VER", v), RegistryStatus::Ok);
  EXPECT_EQ(v.data, (std::vector<uint8_t>{'b', 0}));
  std::ifstream in(storeFile());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // A line holds the type, the data in hex and the name: 'b', 0 becomes 6200. The name keeps the
  // spelling of the first write although the second used lower case.
  EXPECT_EQ(text, "TARN-SETTINGS 1\n1 6200 VDS_FW_Ver\n");
}

TEST_F(RegistryStore, KeyPathsThatWouldLeaveTheirFolderAreRefused) {
  // Covers empty parts, parent steps, a slash inside a part, an embedded NUL and a lone surrogate.
  // The NUL case passes its length, 3, because otherwise the string would end at "a", a valid key.
  const std::u16string keys[] = {u"",
                                 u"..",
                                 u"Software\\..\\..\\etc",
                                 u"a\\\\b",
                                 u"a\\",
                                 u"a/b",
                                 u"\\a",
                                 std::u16string(u"a\0b", 3),
                                 std::u16string(1, char16_t(0xD800))};
  for (const auto& key : keys) {
    EXPECT_TRUE(registryStorePath(RegistryRoot::CurrentUser, key).empty());
    const uint8_t byte = 1;
    EXPECT_EQ(registrySet(key, u"x", kRegBinary, &byte, 1), RegistryStatus::InvalidName);
  }
  // Refusal has to come before any folder is made.
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(RegistryStore, RootFollowsXdgConfigHomeElseHome) {
  EXPECT_EQ(registryStorePath(RegistryRoot::CurrentUser, kKey), storeFile());
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::string savedHome = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::setenv("HOME", root_.c_str(), 1);
  // A relative XDG_CONFIG_HOME is ignored, so the path falls back to .config under HOME.
  EXPECT_EQ(registryStorePath(RegistryRoot::CurrentUser, u"K"), root_ + "/.config/K/settings.reg");
  ::setenv("HOME", savedHome.c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (":rel:" + root_ + "/m:/other").c_str(), 1);
  // The empty and the relative entry are passed over and the first absolute one is taken, although
  // that folder does not exist.
  EXPECT_EQ(registryStorePath(RegistryRoot::LocalMachine, u"K"), root_ + "/m/K/settings.reg");
  ::unsetenv("XDG_CONFIG_DIRS");
  EXPECT_EQ(registryStorePath(RegistryRoot::LocalMachine, u"K"), "/etc/xdg/K/settings.reg");
}

TEST_F(RegistryStore, DamagedStoreReadsEmptyIsReportedOnceAndIsKeptAside) {
  const std::string damaged[] = {
      "garbage",
      "TARN-SETTINGS 1\n1 6100 A",            // last line cut short
      "TARN-SETTINGS 1\n1 610 A\n",           // odd hex
      "TARN-SETTINGS 1\n1 zz A\n",            // not hex
      "TARN-SETTINGS 1\nx 61 A\n",            // bad type
      "TARN-SETTINGS 1\n99999999999 61 A\n",  // type past 32 bits
      "TARN-SETTINGS 1\n1 61 A%2\n",          // cut escape
      "TARN-SETTINGS 1\n1 61 \xff\n",         // not UTF-8
      "TARN-SETTINGS 2\n",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    writeStoreFile(text);
    RegistryValue v;
    RegistryNotice notice;
    // The file exists, so the key counts as present but empty: NoValue, not NoKey.
    EXPECT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, u"A", v, &notice), RegistryStatus::NoValue);
    EXPECT_TRUE(notice.damaged);
    EXPECT_TRUE(notice.firstDamage);
    // The same notice is passed again, so the query has to clear firstDamage itself.
    EXPECT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, u"A", v, &notice), RegistryStatus::NoValue);
    EXPECT_TRUE(notice.damaged);
    EXPECT_FALSE(notice.firstDamage);
    // Removed so that the next text arrives as a new store, whose damage is again reported as the
    // first.
    fs::remove(storeFile());
  }

  writeStoreFile("garbage");
  // Writing over a damaged store succeeds: the old bytes move to ".damaged" and a new store takes
  // their place.
  ASSERT_EQ(set(u"A", kRegSz, {'x', 0}), RegistryStatus::Ok);
  RegistryValue v;
  RegistryNotice notice;
  EXPECT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, u"A", v, &notice), RegistryStatus::Ok);
  EXPECT_FALSE(notice.damaged);
  std::ifstream kept(storeFile() + ".damaged");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "garbage");
}

// A pipe or a huge sparse file in the store's place reads at once as a
// damaged store, whatever its first line says; a link is never followed.
TEST_F(RegistryStore, StoreThatIsNoSmallRegularFileReadsAsDamaged) {
  fs::create_directories(fs::path(storeFile()).parent_path());
  for (const OddKind kind : kOddKinds) {
    SCOPED_TRACE(nameOf(kind));
    // The text is a valid store, so a reader that judged by content alone would accept it and
    // return A.
    OddSettingsFile file(storeFile(), kind, "TARN-SETTINGS 1\n1 6100 A\n");
    ASSERT_TRUE(file.made());
    RegistryValue v;
    RegistryNotice first, second;
    // Starts as Ok, which neither branch below expects, so a query that never finished cannot
    // pass.
    RegistryStatus status = RegistryStatus::Ok;
    // Opening or reading a pipe with no writer can block for good, so the queries run under a time
    // limit.
    EXPECT_TRUE(file.returnsWithin([&] {
      status = registryQuery(RegistryRoot::CurrentUser, kKey, u"A", v, &first);
      registryQuery(RegistryRoot::CurrentUser, kKey, u"A", v, &second);
    }));
    // The link is refused at the open, so nothing is read and the result is NoKey with ELOOP
    // rather than damage.
    if (kind == OddKind::LinkToDevZero) {
      EXPECT_EQ(status, RegistryStatus::NoKey);
      EXPECT_EQ(first.error, ELOOP);
      continue;
    }
    EXPECT_EQ(status, RegistryStatus::NoValue);
    EXPECT_TRUE(first.damaged && first.firstDamage);
    EXPECT_TRUE(second.damaged && !second.firstDamage);
  }
}

// A value that would make the store larger than the reader accepts is
// refused: written, it would make the whole key read as damaged, and the next
// write would put every other value aside.
TEST_F(RegistryStore, OversizedValueIsRefusedAndTheStoreStaysReadable) {
  ASSERT_EQ(set(u"Keep", kRegSz, {'k', 0}), RegistryStatus::Ok);
  // Each byte takes two hex digits, so 9 MiB of data doubles in the file.
  const std::vector<uint8_t> big(9u << 20, 0xAB);  // 18 MiB as text
  EXPECT_EQ(set(u"Big", kRegBinary, big), RegistryStatus::Failed);

  RegistryValue v;
  RegistryNotice notice;
  ASSERT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, u"Keep", v, &notice), RegistryStatus::Ok);
  EXPECT_FALSE(notice.damaged);
  EXPECT_EQ(v.data, (std::vector<uint8_t>{'k', 0}));
  // The refused value left no partial entry.
  EXPECT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, u"Big", v), RegistryStatus::NoValue);
}

// Two processes write the same store at once: the file stays whole, the
// shared value is one of theirs, and no write of either is lost.
TEST_F(RegistryStore, ConcurrentWritersInTwoProcesses) {
  // Above 127 but below 256, so the final count is the bytes 150 and 0.
  constexpr int kWrites = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    // The child leaves through _exit, since returning would run the fixture's TearDown in it and
    // delete the folder the other processes still use.
    if (children[c] == 0) {
      const std::u16string own = c == 0 ? u"First" : u"Second";
      int failures = 0;
      for (int i = 1; i <= kWrites; ++i) {
        const uint8_t mine = uint8_t(c + 1);
        const uint8_t count[2] = {uint8_t(i & 0xFF), uint8_t(i >> 8)};
        // Failures are counted and passed on through the exit code, because a test failure
        // recorded in the child would not reach the parent.
        failures += registrySet(kKey, u"Shared", kRegBinary, &mine, 1) != RegistryStatus::Ok;
        failures += registrySet(kKey, own, kRegBinary, count, 2) != RegistryStatus::Ok;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryValue v;
  RegistryNotice notice;
  ASSERT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, u"Shared", v, &notice), RegistryStatus::Ok);
  EXPECT_FALSE(notice.damaged);
  ASSERT_EQ(v.data.size(), 1u);
  EXPECT_TRUE(v.data[0] == 1 || v.data[0] == 2);
  for (const char16_t* own : {u"First", u"Second"}) {
    ASSERT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, own, v), RegistryStatus::Ok);
    // Each name has one writer, whose last count is 150. If the other process had put back an old
    // copy of the store at the end, a lower count would stand here.
    EXPECT_EQ(v.data, (std::vector<uint8_t>{kWrites & 0xFF, kWrites >> 8}));
  }
  // No temporary file is left behind.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(fs::path(storeFile()).parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // the store and its lock file
}

// The seam's time for one scope moves only by the pauses taken through it.
class PausedTime {
 public:
  // Both seams are replaced together: a deadline read from the fake clock would never come if the
  // waits between attempts did not advance it.
  PausedTime() {
    setClockOps(&clock_);
    setSleepOps(&sleep_);
  }
  // Both seams are cleared because their ctx points at this object, which is about to end.
  ~PausedTime() {
    setClockOps(nullptr);
    setSleepOps(nullptr);
  }
  PausedTime(const PausedTime&) = delete;
  PausedTime& operator=(const PausedTime&) = delete;
  int64_t paused() const { return paused_; }

 private:
  static int64_t steady(void* ctx) { return static_cast<PausedTime*>(ctx)->paused_; }
  static int64_t wall(void*) { return 0; }
  // Adds the requested time and returns at once, so a wait of seconds costs the test almost none.
  static void pause(void* ctx, int64_t ms) { static_cast<PausedTime*>(ctx)->paused_ += ms; }
  int64_t paused_ = 0;
  // ctx is this object's address, so a copy would still drive the original's time; hence copying
  // is deleted.
  const ClockOps clock_{&PausedTime::steady, &PausedTime::wall, this};
  const SleepOps sleep_{&PausedTime::pause, this};
};

// A writer stuck while holding the store's lock: the next write gives up at
// its deadline on the clock seam and changes nothing; once the lock is free
// a write goes through.
TEST_F(RegistryStore, AWriteGivesUpOnAHeldLockAtItsDeadline) {
  // Also creates the lock file, which the open below expects to exist because it does not pass
  // O_CREAT.
  ASSERT_EQ(set(u"Kept", kRegBinary, {1}), RegistryStatus::Ok);
  const std::string lockFile = storeFile() + ".lock";
  UniqueFd holder(::open(lockFile.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(holder);
  // flock belongs to the open file description, so this lock blocks the store's own open of the
  // file even within one process. LOCK_NB makes the test fail rather than hang if the lock is
  // taken.
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  {
    const PausedTime time;
    RegistryNotice notice;
    const uint8_t two = 2;
    EXPECT_EQ(registrySet(kKey, u"Kept", kRegBinary, &two, 1, &notice), RegistryStatus::Failed);
    EXPECT_EQ(notice.error, ETIMEDOUT);
    // The deadline is 5000 ms of paused time; the upper bound leaves room for a last pause that
    // runs slightly past it.
    EXPECT_GE(time.paused(), 5000);
    EXPECT_LT(time.paused(), 5100);
  }
  RegistryValue v;
  // The lock is still held here, so this also shows that reading does not wait for it.
  ASSERT_EQ(registryQuery(RegistryRoot::CurrentUser, kKey, u"Kept", v), RegistryStatus::Ok);
  EXPECT_EQ(v.data, (std::vector<uint8_t>{1}));
  // Closing the only descriptor of that open releases the lock.
  holder.reset();
  EXPECT_EQ(set(u"Kept", kRegBinary, {3}), RegistryStatus::Ok);
}

}  // namespace
