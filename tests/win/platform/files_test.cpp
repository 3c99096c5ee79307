/*
 * Checks the file helpers against a real temporary folder that each test gets fresh and loses
 * afterwards. The tests cover appending, creation time, readability and folder creation, and then
 * the modes and link handling that keep the files private to their owner. Failures show as kNoFile
 * or false.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tarn/platform/clock.h"
#include "tarn/platform/files.h"

using namespace tarn::platform;
namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarn-files-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Files, AppendCreatesAndAppends) {
  const std::string path = (dir_ / "a.log").string();
  // The second round opens an existing file, so "abcd" proves the first bytes were neither cut nor
  // overwritten.
  for (const char* piece : {"ab", "cd"}) {
    const FileHandle f = openForAppend(path);
    ASSERT_NE(f, kNoFile);
    EXPECT_TRUE(writeAll(f, piece, 2));
    uint64_t size = 0;
    EXPECT_TRUE(fileSize(f, size));
    closeFile(f);
  }
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "abcd");
  EXPECT_EQ(openForAppend((dir_ / "missing" / "a.log").string()), kNoFile);
}

TEST_F(Files, CreationTimeIsNow) {
  const FileHandle f = openForAppend((dir_ / "b.log").string());
  ASSERT_NE(f, kNoFile);
  int64_t created = 0;
  ASSERT_TRUE(fileCreationMs(f, created));
  closeFile(f);
  EXPECT_NEAR(static_cast<double>(created), static_cast<double>(wallMs()), 5000.0);
}

TEST_F(Files, ReadableMeansRegularFile) {
  std::ofstream((dir_ / "trace.txt").string()) << "";
  EXPECT_TRUE(canOpenForReading((dir_ / "trace.txt").string()));
  EXPECT_FALSE(canOpenForReading((dir_ / "absent.txt").string()));
  EXPECT_FALSE(canOpenForReading(dir_.string()));  // a folder is not a file

  EXPECT_TRUE(makeDirectory((dir_ / "Log").string()));
  // A folder that already exists counts as failure here, unlike with makeDirectories.
  EXPECT_FALSE(makeDirectory((dir_ / "Log").string()));
  EXPECT_FALSE(makeDirectory((dir_ / "x" / "y").string()));  // one level only
}

TEST_F(Files, FoldersAndFilesAreOwnerOnlyAndLinksAreRefused) {
  // With no umask, the modes checked below must come from the calls themselves. The old mask
  // returns before the first ASSERT, which could leave the test early.
  const mode_t oldMask = umask(0);
  const fs::path deep = dir_ / "a" / "b" / "c";
  EXPECT_TRUE(makeDirectories(deep.string()));
  EXPECT_TRUE(makeDirectories(deep.string()));  // already there
  const FileHandle f = openForAppend((deep / "x.log").string());
  umask(oldMask);
  ASSERT_NE(f, kNoFile);
  closeFile(f);
  for (const fs::path& p : {dir_ / "a", dir_ / "a" / "b", deep}) {
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
  }
  EXPECT_EQ(fs::status(deep / "x.log").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  std::ofstream((dir_ / "file").string()) << "";
  EXPECT_FALSE(makeDirectories((dir_ / "file" / "sub").string()));
  fs::create_symlink(deep / "x.log", dir_ / "link.log");
  // Cleared so that an ELOOP left from an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(openForAppend((dir_ / "link.log").string()), kNoFile);
  EXPECT_EQ(errno, ELOOP);
}
