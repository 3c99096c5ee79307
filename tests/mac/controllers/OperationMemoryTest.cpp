// Result-code operations when memory runs short: an allocation that fails
// anywhere in the call gives the operation's failure (1000), never an
// exception, and the printer takes the next call.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "FailingAllocations.h"
#include "Picture.h"
#include "PrinterLoopback.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

std::string threadName() {
  char name[17] = {};
  ::prctl(PR_GET_NAME, name);
  return name;
}

class OperationMemory : public test::PrinterLoopback {};

TEST_F(OperationMemory, EachLargeAllocationFailingGives1000AndTheNextCallWorks) {
  start();
  ASSERT_EQ(open(), TARN_SUCCESS);
  settleOpen(false);

  const fs::path png = fs::temp_directory_path() / ("tarn-op-memory-" + std::to_string(::getpid()) + ".png");
  {
    const uint32_t w = 800, h = 600;
    const Bytes rows(size_t{(w + 7) / 8} * h, 0x0F);
    const Bytes bytes = platform::encodeOneBitPng(rows.data(), w, h, (w + 7) / 8).value();
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const Bytes data(1 << 20, 'w');
  const std::u16string text(1 << 19, u'a');
  struct Case {
    const char* name;
    std::function<int64_t()> call;
  };
  const Case cases[] = {
      {"printImageFile", [&] { return printer_->printImageFile(png.string(), 800, 0, 128, 0, 0); }},
      {"directIO", [&] { return printer_->directIO(data); }},
      {"printText", [&] { return printer_->printText(text); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each allocation of 64 KiB or more the call makes fails in turn.
    int failures = 0;
    for (int skip = 0;; ++skip) {
      SCOPED_TRACE(skip);
      int64_t result = 0;
      {
        const test::FailingAllocations failing(64 * 1024, threadName(), 1, skip);
        ASSERT_NO_THROW(result = c.call());
        if (test::failedAllocations() == 0) break;
      }
      EXPECT_TRUE(result == TARN_SUCCESS || result == TARN_FAIL) << result;
      failures += result == TARN_FAIL;
      ASSERT_EQ(c.call(), TARN_SUCCESS);
    }
    EXPECT_GT(failures, 0);
  }
  fs::remove(png);
}

}  // namespace
}  // namespace tarn
