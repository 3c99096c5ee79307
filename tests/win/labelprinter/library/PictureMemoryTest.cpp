// A picture that cannot be decoded for lack of memory: drawImageFile answers
// 1000 (1003 stays for what is no picture), and the controller goes on.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "FailingAllocations.h"
#include "LabelPrinterFixture.h"

namespace lptest {
namespace {

std::string fixture(const char* name) { return std::string(TARN_IMAGE_FIXTURES) + "/" + name; }

std::string threadName() {
  char name[17] = {};
  ::prctl(PR_GET_NAME, name);
  return name;
}

TEST_F(LabelPrinterTest, APictureWithoutMemoryAnswers1000AtEveryAllocation) {
  open();
  for (const char* name : {"rgba.png", "grey.png"}) {
    SCOPED_TRACE(name);
    const std::u16string path = fs::path(fixture(name)).u16string();
    const auto draw = [&] { return drawImageFile(key, path.c_str(), 0, 0, -2, 128, -2, 2); };
    // Each allocation of the call fails in turn, until the call makes no more.
    int failedOnes = 0;
    for (int skip = 0;; ++skip) {
      SCOPED_TRACE(skip);
      int32_t result = 0;
      {
        const tarn::test::FailingAllocations failing(1, threadName(), 1, skip);
        result = draw();
        if (tarn::test::failedAllocations() == 0) break;
      }
      ASSERT_TRUE(result == 0 || result == TARN_RESULT_FAILURE) << result;
      failedOnes += result == TARN_RESULT_FAILURE;
      ASSERT_EQ(draw(), 0);  // the next call works
    }
    EXPECT_GT(failedOnes, 0);
  }
  EXPECT_EQ(printBuffer(key, 1), 0);
}

}  // namespace
}  // namespace lptest
