// Fuzz target over the hub and device replies: the texts, collected as the
// query's answer form collects them and read by the parsers, and the presence report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CTarnPresenceTable.h"
#include "CYhiveEmul.h"
#include "tarn/core/AnswerForm.h"

namespace {

using Parser = std::u16string (*)(const uint8_t*, size_t);

// Every unit of a parsed text is one reply byte after the marker.
void check(const std::u16string& text, const uint8_t* reply, size_t count, size_t markerLength) {
  if (text.empty()) return;
  if (count < 7 || text.size() != count - markerLength) std::abort();
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != reply[markerLength + i]) std::abort();
}

void readAs(const uint8_t* data, size_t size, const std::vector<uint8_t>& marker, Parser parse) {
  // Straight from the bytes, each in its own allocation so a read past it is caught.
  const std::vector<uint8_t> raw(data, data + size);
  check(parse(raw.data(), raw.size()), raw.data(), raw.size(), marker.size());
  // Through the answer form into the controllers' 64-byte reply buffer.
  auto form = tarn::exchange::AnswerForm::zeroEnded(marker.data(), marker.size());
  std::vector<uint8_t> reply;
  form.take(data, size, &reply, 63);
  if (reply.size() > 64) std::abort();
  const std::u16string text = parse(reply.data(), reply.size());
  check(text, reply.data(), reply.size(), marker.size());
  isAcceptedYhiveModel(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readAs(data, size, {0x50, 0x00, 0x5F}, &parseYhiveModelReply);
  readAs(data, size, {0x51, 0x00}, &parseYhiveFWReply);
  readAs(data, size, {0x5F}, &parseDeviceInfoReply);
  isAcceptedYhiveModel(std::u16string(data, data + size));

  // The same bytes as a presence report: exactly the ids listed are present.
  CTarnPresenceTable& presence = CTarnPresenceTable::of(1);
  presence.update(data, int32_t(size));
  bool listed[256] = {};
  for (size_t i = 0; i < size; ++i) listed[data[i]] = true;
  for (int32_t id = 0; id < 256; ++id)
    if (presence.isPresent(id) != listed[id]) std::abort();
  return 0;
}
