// The settings store's folders follow the logs' rule (the user's own, no
// link below the root), and a write clears the temporary stores that writers
// killed before their rename left.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tarn/platform/registry.h"

namespace fs = std::filesystem;
using namespace tarn::platform;

namespace folders {

// Each part between backslashes becomes one folder below the configuration root.
constexpr char16_t kStoreKey[] = u"Software\\KAVELOR\\Y-Hive SDK";

// Gives each test a private top folder and points XDG_CONFIG_HOME at "config" inside it. That
// folder is not created here, so a test can prepare it badly or let the store make it.
class RegistryFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarn-registry-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    home_ = top_ + "/config";
    ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::permissions(top_, fs::perms::owner_all);
    fs::remove_all(top_);
  }
  // Writes one byte under a fixed name, so its status tells only whether the folders were
  // accepted.
  static RegistryStatus setOne(RegistryNotice* notice = nullptr) {
    const uint8_t one = 1;
    return registrySet(kStoreKey, u"Value", kRegBinary, &one, 1, notice);
  }
  std::set<std::string> namesIn(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }

  std::string top_;
  std::string home_;
};

TEST_F(RegistryFolders, WritesOnlyIntoTheUsersOwnFolders) {
  // One folder layout the store must refuse; prepare builds it from nothing on each pass.
  struct Case {
    const char* name;
    std::function<void(const std::string& home)> prepare;
    std::string untouched;  // a folder the refused write must leave empty
  };
  // Lies beside the root, so anything written here has escaped through the link.
  const std::string elsewhere = top_ + "/elsewhere";
  std::vector<Case> cases = {
      {"others may write the root",
       [](const std::string& home) {
         fs::create_directories(home);
         // Set explicitly because the umask would strip bits from the mode that create_directories
         // asks for.
         fs::permissions(home, fs::perms::all);
       },
       home_},
      {"others may write a key folder",
       [](const std::string& home) {
         fs::create_directories(home + "/Software/KAVELOR");
         fs::permissions(home + "/Software/KAVELOR", fs::perms::all);
       },
       home_ + "/Software/KAVELOR"},
      {"a key folder is a link",
       [&](const std::string& home) {
         fs::create_directories(home + "/Software");
         fs::create_directories(elsewhere);
         // The target is an ordinary folder of the same user, so the link itself is the reason for
         // the refusal.
         fs::create_directory_symlink(elsewhere, home + "/Software/KAVELOR");
       },
       elsewhere},
  };
  // Only root can give a folder away: as root, another user's 0700 folder.
  if (::geteuid() == 0)
    cases.push_back({"the root is another user's",
                     [](const std::string& home) {
                       // Root can write into any folder, so a permission check alone would let
                       // this one through; the owner has to be compared.
                       fs::create_directories(home);
                       ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
                     },
                     home_});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders go first, so no modes, links or files carry over from the previous case.
    fs::remove_all(home_);
    fs::remove_all(elsewhere);
    c.prepare(home_);
    RegistryNotice notice;
    EXPECT_EQ(setOne(&notice), RegistryStatus::Failed);
    EXPECT_NE(notice.error, 0);
    // Empty means that not even a subfolder or a lock file was made before the refusal.
    EXPECT_TRUE(fs::is_empty(c.untouched));
  }
  // The user's own folders, made 0700 where missing, take the write.
  fs::remove_all(home_);
  fs::remove_all(elsewhere);
  ASSERT_EQ(setOne(), RegistryStatus::Ok);
  // Each created level is checked, since one folder open to others would be enough to expose the
  // store.
  for (const std::string& folder : {home_, home_ + "/Software", home_ + "/Software/KAVELOR"})
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  RegistryValue v;
  ASSERT_EQ(registryQuery(RegistryRoot::CurrentUser, kStoreKey, u"Value", v), RegistryStatus::Ok);
  EXPECT_EQ(v.data, std::vector<uint8_t>{1});
}

TEST_F(RegistryFolders, AWriteClearsTheTemporaryStoresKilledWritersLeft) {
  // The first write creates the folder that the leftovers are then placed in.
  ASSERT_EQ(setOne(), RegistryStatus::Ok);
  const std::string folder = home_ + "/Software/KAVELOR/Y-Hive SDK";
  // What writers killed between their temporary store and its rename left,
  // beside names that are no temporary store.
  for (const char* name : {"settings.reg.Ab12Cd", "settings.reg.zzzzzz", "settings.reg.keepme7", "settings.reg.kept",
                           "other.Ab12Cd", "settings.reg.damaged"})
    std::ofstream(folder + "/" + name) << "TARN-SETTINGS 1\n0 01 Half";
  ASSERT_EQ(setOne(), RegistryStatus::Ok);
  // Only "settings.reg." followed by exactly six characters is cleared: Ab12Cd and zzzzzz go,
  // while keepme7 and damaged (seven), kept (four) and the other prefix stay.
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"settings.reg", "settings.reg.lock", "settings.reg.keepme7",
                                                    "settings.reg.kept", "other.Ab12Cd", "settings.reg.damaged"}));
}

}  // namespace folders
