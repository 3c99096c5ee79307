// One controller key used from several of the application's threads at once.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include "LabelPrinterFixture.h"

namespace lptest {
namespace {

constexpr int kThreads = 8;

// Runs `body(thread)` on kThreads threads that start together.
template <typename Body>
void onThreads(Body body) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      body(t);
    });
  for (auto& thread : threads) thread.join();
}

TEST_F(LabelPrinterTest, DrawingAndPrintingFromEightThreadsLoseNoCommand) {
  open();
  emu->clearRecords();
  constexpr int kRounds = 10;
  std::atomic<int> failed{0};
  std::atomic<int> wrongModel{0};
  onThreads([&](int t) {
    for (int r = 0; r < kRounds; ++r) {
      const std::string text = "t" + std::to_string(t) + "r" + std::to_string(r);
      const std::u16string text16(text.begin(), text.end());
      failed += drawBlock(key, 10, 10, 100 + t, 100 + r, u"O", 2) != 0;
      failed += drawTextDeviceFont(key, text16.c_str(), 10, 20, 'U', 1, 1, 0, 0, 0, 0, 0, 0) != 0;
      failed += printBuffer(key, 1) != 0;
      if (r == 0) {
        // Each thread's text stays its own while the others ask again.
        const char16_t* model = getModelName(key);
        wrongModel += model == nullptr || std::u16string(model) != u"KAVELOR_LE202\r\n";
      }
    }
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrongModel, 0);

  const auto prints = [&] {
    const auto all = lines();
    return size_t(std::count(all.begin(), all.end(), "P1"));
  };
  ASSERT_TRUE(emu->waitFor([&] { return prints() == size_t(kThreads * kRounds); }, std::chrono::seconds(10)));
  // Every block and text reached the printer once, inside some label.
  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) {
      expected.insert("BD10,10," + std::to_string(100 + t) + "," + std::to_string(100 + r) + ",O");
      expected.insert("T10,20,U,1,1,0,0,N,N,F,'t" + std::to_string(t) + "r" + std::to_string(r) + "'");
    }
  std::multiset<std::string> drawn;
  for (const auto& line : lines())
    if (line.rfind("BD", 0) == 0 || line.rfind("T10,20", 0) == 0) drawn.insert(line);
  EXPECT_EQ(drawn, expected);
}

// A returned text belongs to the controller, not to the thread that asked:
// it outlives that thread until the same export runs again on the key.
TEST_F(LabelPrinterTest, ATextOutlivesTheThreadThatAskedForIt) {
  open();
  const char16_t* model = nullptr;
  std::thread([&] { model = getModelName(key); }).join();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(std::u16string(model), u"KAVELOR_LE202\r\n");

  // Other exports on the key leave it alone, also those that ask the model.
  const char16_t* firmware = getFirmwareVersion(key);
  EXPECT_EQ(getPrinterDPI(key), 203);
  ASSERT_NE(getSupportedSpeeds(key), nullptr);
  EXPECT_EQ(std::u16string(model), u"KAVELOR_LE202\r\n");
  ASSERT_NE(firmware, nullptr);
  EXPECT_EQ(std::u16string(firmware), u"V1.00\r\n");

  // Threads asking at once each keep a whole text past their end (none
  // ends before all have asked).
  std::vector<const char16_t*> texts(kThreads);
  std::latch asked(kThreads);
  onThreads([&](int t) {
    texts[size_t(t)] = t % 2 == 0 ? getModelName(key) : getFirmwareVersion(key);
    asked.arrive_and_wait();
  });
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(texts[size_t(t)], nullptr);
    EXPECT_EQ(std::u16string(texts[size_t(t)]), t % 2 == 0 ? u"KAVELOR_LE202\r\n" : u"V1.00\r\n");
  }
}

// One open succeeds, the others find it open or the key closed; one close
// ends the link.
TEST_F(LabelPrinterTest, OpenAndCloseRacingOnOneKeyCloseOnceAndEndTheLink) {
  open();
  ASSERT_EQ(closeService(key, 0), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    key = selectInterface(2, emu->address16().c_str());
    ASSERT_GT(key, 0);
    std::atomic<int> opened{0}, closed{0}, other{0};
    onThreads([&](int) {
      const int32_t open = openService(key);
      opened += open == 0;
      other += open != TARN_RESULT_SUCCESS && open != TARN_RESULT_ALREADY_OPEN && open != TARN_RESULT_FAILURE;
      const int32_t close = closeService(key, 0);
      closed += close == 0;
      other += close != TARN_RESULT_SUCCESS && close != TARN_RESULT_FAILURE;
    });
    EXPECT_GE(opened, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(other, 0);
    EXPECT_TRUE(emu->waitFor([&] { return !emu->connected(); }));
  }
  key = 0;
}

// A status callback that has another thread use the same key and waits for
// it: the callback must not run while the export still holds the controller.
struct CallbackWaitsForAnotherThread {
  static void onStatus(int32_t) {
    std::thread([] { dpi = getPrinterDPI(key); }).join();
  }
  static inline int32_t key = 0;
  static inline std::atomic<int32_t> dpi{0};
};

TEST_F(LabelPrinterTest, AStatusCallbackMayWaitForAnotherThreadUsingTheKey) {
  open();
  CallbackWaitsForAnotherThread::key = key;
  ASSERT_EQ(setStatusUpdateEvent(key, &CallbackWaitsForAnotherThread::onStatus), 0);
  emu->setLabelStatus(0x03, 0x1F);
  auto status = std::async(std::launch::async, [&] { return checkPrinterStatus(key); });
  if (status.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the callback and the export wait for each other";
    std::_Exit(1);
  }
  EXPECT_EQ(status.get(), 0);
  EXPECT_EQ(CallbackWaitsForAnotherThread::dpi, 203);
}

}  // namespace
}  // namespace lptest
