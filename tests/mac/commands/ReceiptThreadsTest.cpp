// Receipt builders on several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KvlDeviceInformation.h"
#include "PosPrinterDeviceObject.h"
#include "ReceiptFixtures.h"

namespace tarn {
namespace {

using namespace tarn::testing;

// Builders on several threads at once share the model catalogue and the
// default recognition sequence: each gets its own text and a well-formed
// sequence (08 53 43 r c on impact receipt printers, 08 53 53 n r1..rn c on
// the rest, c the XOR of the random bytes with 0xA5).
TEST(ReceiptPrintText, BuildersOnSeveralThreads) {
  const std::u16string text = u"\x1b|bCTOTAL\x1b|!bC   EUR 98.00\n";
  const std::vector<std::string> models{thermalModel(), impactModel(), unknownModel()};
  std::vector<Bytes> plain;
  for (const std::string& model : models) {
    KvlCommandPOS builder(model, 0, false);
    ASSERT_TRUE(builder.addPrintText(text));
    plain.push_back(builder.getBuffer());
  }
  auto wellFormed = [](const Bytes& tail, bool shortForm) {
    if (tail.size() < 5 || tail[0] != 0x08 || tail[1] != 0x53) return false;
    size_t first = 3;
    size_t count = 1;
    if (shortForm) {
      if (tail[2] != 0x43) return false;
    } else {
      count = tail[3];
      first = 4;
      if (tail[2] != 0x53 || count < 4 || count > 12) return false;
    }
    if (tail.size() != first + count + 1) return false;
    uint8_t check = 0xA5;
    for (size_t k = first; k < first + count; ++k) check ^= tail[k];
    return tail.back() == check;
  };
  std::vector<int> faults(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < faults.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const size_t m = (t + static_cast<size_t>(i)) % models.size();
        KvlCommandPOS builder(models[m]);
        const Bytes made = builder.addPrintText(text) ? builder.getBuffer() : Bytes{};
        const bool prefix = made.size() > plain[m].size() && std::equal(plain[m].begin(), plain[m].end(), made.begin());
        if (!prefix || !wellFormed(Bytes(made.begin() + static_cast<ptrdiff_t>(plain[m].size()), made.end()),
                                   models[m] == impactModel())) {
          ++faults[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults, std::vector<int>(faults.size(), 0));
}

// Model objects made on several threads at once, for more names than the
// table of read models keeps, carry what the catalogue says of each name.
TEST(ReceiptModel, ModelObjectsOnSeveralThreads) {
  std::vector<std::string> names{unknownModel()};
  for (int i = 1; i < 100; ++i) {
    const std::string label = (i < 10 ? "R0" : "R") + std::to_string(i);
    if (const char* name = model_names::rowName(label)) {
      names.push_back(name);
      names.push_back(std::string(name) + "_X");  // a name a prefix row may take
    }
  }
  ASSERT_GT(names.size(), 64u);
  auto matches = [](const std::string& name, const PosPrinterDeviceObject& made) {
    const std::optional<CapabilityDictionary> row = KvlDeviceInformation::getPosDeviceInformation(name);
    if (!row) return !made.isSupportModel() && !made.modelName() && made.deviceType() == 1 && made.dpi() == 180u;
    return made.isSupportModel() && made.modelName() == name &&
           made.deviceType() == capabilityInteger(*row, kDeviceType).value_or(0) &&
           made.dpi() == static_cast<uint64_t>(capabilityInteger(*row, kPosPrinterDPI).value_or(0)) &&
           made.maxWidth() == static_cast<uint64_t>(capabilityInteger(*row, kPosPrinterWidth).value_or(0)) &&
           made.extType() == std::optional<std::string>("e" + name);
  };
  std::vector<int> faults(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < faults.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < names.size(); ++k) {
          const std::string& name = names[(k * (t + 1) + t) % names.size()];
          if (!matches(name, PosPrinterDeviceObject(name, "e" + name))) ++faults[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults, std::vector<int>(faults.size(), 0));
}

// A source whose sequence is one byte, counting its calls.
class ByteSource : public KvlSecurityCodeSource {
 public:
  explicit ByteSource(uint8_t byte) : byte_(byte) {}
  KvlBytes shortForm() override { return {byte_}; }
  KvlBytes longForm() override {
    calls.fetch_add(1);
    return {byte_};
  }
  std::atomic<int> calls{0};

 private:
  uint8_t byte_;
};

// Printing threads take up a source set while they run at their next
// sequence, and let go of one that was replaced: the application's source
// is released once every thread has printed after the replacement, while
// the threads still live.
TEST(ReceiptSecurityCode, SourceSetWhileThreadsPrint) {
  constexpr int kThreads = 4;
  std::atomic<int> stage{0};  // 0: A in place, 1: B in place, 2: default again, 3: stop
  std::atomic<int> seen[3] = {0, 0, 0};
  std::vector<int> faults(kThreads, 0);
  auto first = std::make_shared<ByteSource>(0xA1);
  auto second = std::make_shared<ByteSource>(0xB2);
  KvlCommandPOS::setSecurityCodeSource(first);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int last = -1;
      for (;;) {
        const int now = stage.load();
        if (now == 3) break;
        KvlCommandPOS builder(thermalModel());
        const Bytes made = builder.addPrintText(u"x") ? builder.getBuffer() : Bytes{};
        // The source set before this builder began, or the one set next
        // (which is set before the stage moves on); never an older one.
        const bool a = made == Bytes{'x', 0xA1}, b = made == Bytes{'x', 0xB2};
        const bool byDefault = made.size() > 5 && made[1] == 0x08 && made[2] == 0x53;
        const bool right = now == 0 ? a || b : now == 1 ? b || byDefault : byDefault;
        if (!right) ++faults[static_cast<size_t>(t)];
        if (now != last) {
          last = now;
          seen[now].fetch_add(1);
        }
        std::this_thread::yield();
      }
    });
  }
  auto allSeen = [&](int s) {
    while (seen[s].load() < kThreads) std::this_thread::yield();
  };
  allSeen(0);
  KvlCommandPOS::setSecurityCodeSource(second);
  stage = 1;
  allSeen(1);
  std::weak_ptr<ByteSource> firstGone = first, secondGone = second;
  first.reset();
  EXPECT_TRUE(firstGone.expired());
  second.reset();
  KvlCommandPOS::setSecurityCodeSource(nullptr);
  stage = 2;
  allSeen(2);
  EXPECT_TRUE(secondGone.expired());
  stage = 3;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults, std::vector<int>(faults.size(), 0));
}

// A source that sets another source from inside its own call: this builder
// keeps the sequence the first gave, the next builder takes the second.
class ReplacingSource : public KvlSecurityCodeSource {
 public:
  KvlBytes shortForm() override { return longForm(); }
  KvlBytes longForm() override {
    KvlCommandPOS::setSecurityCodeSource(std::make_shared<ByteSource>(0xC3));
    return {byte_};  // this source must still be there
  }

 private:
  uint8_t byte_ = 0xD4;
};

TEST(ReceiptSecurityCode, SourceReplacedFromItsOwnCall) {
  KvlCommandPOS::setSecurityCodeSource(std::make_shared<ReplacingSource>());
  KvlCommandPOS builder(thermalModel());
  ASSERT_TRUE(builder.addPrintText(u"x"));
  ASSERT_TRUE(builder.addPrintText(u"y"));
  EXPECT_EQ(builder.getBuffer(), (Bytes{'x', 0xD4, 'y', 0xC3}));
  KvlCommandPOS::setSecurityCodeSource(nullptr);
}

}  // namespace
}  // namespace tarn
