// Receipt builders on several threads at once.

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace tarn
