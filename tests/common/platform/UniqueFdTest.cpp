#include <tarn/platform/uniquefd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

using tarn::platform::UniqueFd;

// A pipe whose write end the test hands to a UniqueFd: the read end sees the
// end of the stream exactly when that write end is closed.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  ~Pipe() { ::close(readEnd); }
  bool writerClosed() const {
    char c;
    return ::read(readEnd, &c, 1) == 0;
  }
  int readEnd = -1;
  int writeEnd = -1;
};

TEST(UniqueFd, ClosesWhenTheOwnerGoes) {
  Pipe pipe;
  {
    UniqueFd fd(pipe.writeEnd);
    EXPECT_TRUE(fd);
    EXPECT_EQ(fd.get(), pipe.writeEnd);
    EXPECT_FALSE(pipe.writerClosed());
  }
  EXPECT_TRUE(pipe.writerClosed());
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOnUnclosed) {
  Pipe pipe;
  int released = -1;
  {
    UniqueFd fd(pipe.writeEnd);
    released = fd.release();
    EXPECT_FALSE(fd);
    EXPECT_EQ(fd.get(), -1);
  }
  EXPECT_EQ(released, pipe.writeEnd);
  EXPECT_FALSE(pipe.writerClosed());
  ::close(released);
  EXPECT_TRUE(pipe.writerClosed());
}

TEST(UniqueFd, MoveLeavesOneOwner) {
  Pipe pipe;
  UniqueFd outer;
  EXPECT_FALSE(outer);
  {
    UniqueFd inner(pipe.writeEnd);
    UniqueFd moved(std::move(inner));
    EXPECT_FALSE(inner);
    outer = std::move(moved);
    EXPECT_FALSE(moved);
  }
  EXPECT_FALSE(pipe.writerClosed());
  auto& self = outer;
  outer = std::move(self);
  EXPECT_EQ(outer.get(), pipe.writeEnd);
  EXPECT_FALSE(pipe.writerClosed());
  outer.reset();
  EXPECT_FALSE(outer);
  EXPECT_TRUE(pipe.writerClosed());
}

TEST(UniqueFd, ResetClosesTheOldOneAndKeepsErrno) {
  Pipe first;
  Pipe second;
  UniqueFd fd(first.writeEnd);
  errno = EACCES;
  fd.reset(second.writeEnd);
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(first.writerClosed());
  EXPECT_FALSE(second.writerClosed());
  errno = ENOENT;
  fd = UniqueFd();
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(second.writerClosed());
  // A close that fails (no such descriptor, far beyond any table) must not
  // overwrite the reason the caller is about to report either.
  UniqueFd bad(1 << 24);
  errno = EACCES;
  bad.reset();
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
