// The cutter when the memory for a frame cannot be had: that frame goes
// whole, counted, and the frames after it come out byte for byte, wherever
// the failure falls.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <string>

#include "FailingAllocations.h"
#include "tarn/hubframe/HubFrame.h"

namespace tarn::hubframe {
namespace {

using Frames = std::vector<std::pair<uint8_t, Bytes>>;

Bytes frameOf(uint8_t id, const Bytes& payload) {
  Bytes out;
  appendFrame(out, id, payload);
  return out;
}

std::string threadName() {
  char name[17] = {};
  ::prctl(PR_GET_NAME, name);
  return name;
}

TEST(HubFrameCutterMemory, AFrameThatCannotBeHeldGoesWholeAndTheNextComeOutIntact) {
  // A large frame full of frame starts of its own, then small ones.
  Bytes big(40000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = "KVL\x05\x00\x02zz"[i % 8];
  Bytes after;
  Frames expected;
  for (uint8_t i = 0; i < 50; ++i) {
    const Bytes payload = {i, 'K', 'V', 'L'};
    const Bytes f = frameOf(i, payload);
    after.insert(after.end(), f.begin(), f.end());
    expected.emplace_back(i, payload);
  }
  const Bytes stream = [&] {
    Bytes s = frameOf(9, big);
    s.insert(s.end(), after.begin(), after.end());
    return s;
  }();
  struct Case {
    const char* name;
    size_t firstPiece;  // the stream's first piece; the rest comes in pieces of 1000
    size_t failAtLeast;
  };
  const Case cases[] = {
      {"the tail of a piece is not kept", 30000, 20000},
      {"what is held cannot grow", 30000, 40000},
      {"a piece ends inside the magic", 2, 1000},
      {"the header is whole, nothing of the payload", 6, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cutter cutter;
    Frames got;
    const auto sink = [&](uint8_t id, const uint8_t* p, size_t n) { got.emplace_back(id, Bytes(p, p + n)); };
    {
      const test::FailingAllocations failing(c.failAtLeast, threadName());
      cutter.feed(stream.data(), c.firstPiece, sink);
      for (size_t at = c.firstPiece; at < 6 + big.size(); at += 1000)
        cutter.feed(stream.data() + at, std::min<size_t>(1000, 6 + big.size() - at), sink);
      EXPECT_EQ(test::failedAllocations(), 1);
    }
    for (size_t at = 6 + big.size(); at < stream.size(); at += 77)
      cutter.feed(stream.data() + at, std::min<size_t>(77, stream.size() - at), sink);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(cutter.lostBytes(), 6 + big.size());
    EXPECT_EQ(cutter.held(), 0u);
  }
}

}  // namespace
}  // namespace tarn::hubframe
