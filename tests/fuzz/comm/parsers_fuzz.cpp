// Fuzz target over the three received-data parsers: no input may make them
// read outside what they hold, hold more than they were given, or deliver
// more bytes than came in; hub frames must not depend on how the stream is cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReceivedDataParsers.h"

using namespace tarn::comm;

namespace {

class Recorder final : public ParserEvents {
 public:
  void statusData(int64_t id, const std::array<uint8_t, 4>& block) override {
    events.push_back("S" + std::to_string(id) + std::string(block.begin(), block.end()));
    delivered += 4;
  }
  void normalData(int64_t id, std::vector<uint8_t> data) override {
    if (data.empty()) std::abort();
    events.push_back("N" + std::to_string(id) + std::string(data.begin(), data.end()));
    delivered += data.size();
  }
  bool tracing() const override { return true; }  // the diagnostics read bytes too
  void trace(const char*, const std::string&) override {}

  std::vector<std::string> events;
  size_t delivered = 0;
};

// Feeds `stream` cut after every chunk length the cut bytes give (1..16).
template <class Parser>
void feedCut(Parser& parser, const uint8_t* cuts, size_t cutCount, const uint8_t* stream, size_t size, Recorder& out) {
  size_t at = 0;
  for (size_t i = 0; at < size; ++i) {
    const size_t n = std::min(size - at, cutCount == 0 ? size : 1 + static_cast<size_t>(cuts[i % cutCount] % 16));
    parser.feed(stream + at, n, out);
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: how many of the following bytes give the chunk lengths.
  const size_t cutCount = std::min<size_t>(data[0] % 8, size - 1);
  const uint8_t* cuts = data + 1;
  const uint8_t* stream = data + 1 + cutCount;
  const size_t length = size - 1 - cutCount;

  Recorder whole, cut;
  YhiveFrameParser hubWhole, hubCut;
  hubWhole.feed(stream, length, whole);
  feedCut(hubCut, cuts, cutCount, stream, length, cut);
  if (whole.events != cut.events) std::abort();
  if (hubWhole.held() > length || whole.delivered > length) std::abort();

  Recorder control;
  UsbPeripheralControlParser usb;
  feedCut(usb, cuts, cutCount, stream, length, control);
  // Bytes go on once at most (a dropped frame goes nowhere), a 0 byte
  // may stand for an empty presence report.
  if (control.delivered > length + length / 5 + 1 || usb.held() > length) std::abort();

  Recorder split;
  dataEnqueue(stream, length, (data[0] & 0x80) != 0, -1, split);
  if (split.delivered != length) std::abort();
  for (int64_t position = -1; position <= 4; ++position) compareASB(data[0], position);
  return 0;
}
