// A parser that cannot get memory for a frame drops that frame whole and
// stays in step: every later frame arrives byte for byte, and no event holds
// bytes of two frames.
#include <gtest/gtest.h>

#include <mutex>

#include "FailingAllocations.h"
#include "FakePort.h"
#include "PortTestSupport.h"

using namespace tarn;
using namespace tarn::test;

namespace {

using Bytes = std::vector<uint8_t>;
using Frame = std::pair<int64_t, Bytes>;

class FrameDelegate : public DevCommunicatorDelegate {
 public:
  void normalDataInputEvent(int64_t deviceId, const Bytes& data) override {
    std::lock_guard lock(mutex_);
    frames_.emplace_back(deviceId, data);
  }
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

// A hub frame, or a forwarding printer's "D" frame.
Bytes frameOf(bool usbControl, uint8_t id, const Bytes& payload) {
  Bytes out;
  const auto n = static_cast<uint32_t>(payload.size());
  if (usbControl) {
    out = {0x08, 0x7E, 'D', id, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  } else {
    out = {'K', 'V', 'L', id, uint8_t(n >> 8), uint8_t(n)};
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct MemoryCase {
  const char* name;
  bool usbControl;
  bool bigFrameWhole;  // the big frame comes in one chunk: its hand-on fails, not its gathering
};

TEST(ParserMemoryTest, AFrameThatCannotBeHeldIsDroppedWholeAndTheNextFramesArriveIntact) {
  const MemoryCase cases[] = {
      {"hub frame gathered in pieces", false, false},
      {"hub frame handed on", false, true},
      {"control frame gathered in pieces", true, false},
      {"control frame in one chunk", true, true},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = std::make_shared<FakePort>();
    auto delegate = std::make_shared<FrameDelegate>();
    port->setDevDelegate(delegate);
    port->setDataParser(c.usbControl ? DEV_PARSER_ASB : DEV_PARSER_YHIVE, c.usbControl);

    std::vector<Frame> expected = {{5, {0x41, 0x42}}};
    const Bytes head = frameOf(c.usbControl, 5, {0x41, 0x42});
    // A scanner code of 65,000 bytes that holds frame starts itself.
    Bytes code(65000);
    for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t("KVL\x08~D0123456789"[i % 16]);
    const Bytes big = frameOf(c.usbControl, 7, code);
    Bytes tail;
    for (int i = 0; i < 300; ++i) {
      Bytes payload = {uint8_t('0' + i % 10), uint8_t(i), uint8_t(i >> 8), 0x4B, 0x56, 0x4C};
      const Bytes f = frameOf(c.usbControl, 6, payload);
      tail.insert(tail.end(), f.begin(), f.end());
      expected.emplace_back(6, payload);
    }

    port->dataEnqueue(head);
    port->drainParser();
    {
      const FailingAllocations failing(48 * 1024, "tarn-parser");
      if (c.bigFrameWhole) {
        port->dataEnqueue(big);
      } else {
        for (size_t at = 0; at < big.size(); at += 1024)
          port->dataEnqueue(Bytes(big.begin() + at, big.begin() + std::min(big.size(), at + 1024)));
      }
      port->drainParser();
      EXPECT_EQ(failedAllocations(), 1);
    }
    // The rest in chunks cut anywhere, as a link delivers them; the control
    // parser passes a chunk's last bytes on as they are when they are too
    // few for a header, so its cuts fall behind the headers.
    const size_t cut = c.usbControl ? 987 : 1000;
    for (size_t at = 0; at < tail.size(); at += cut)
      port->dataEnqueue(Bytes(tail.begin() + at, tail.begin() + std::min(tail.size(), at + cut)));
    port->drainParser();

    const auto got = delegate->frames();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], expected[i]) << "frame " << i;
    }
  }
}

}  // namespace
