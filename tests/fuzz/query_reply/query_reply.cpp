// Fuzz target over the answer forms every request of the controller
// libraries reads its answer by: whatever a device sends, and however the
// link cuts it, an answer keeps to its cap, ends where its form says, reads
// the same in pieces as whole, and reads on the same from its owed record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tarn/core/AnswerForm.h"

using tarn::exchange::AnswerForm;

namespace {

struct Read {
  std::vector<uint8_t> kept;
  size_t used = 0;
  bool whole = false;
};

// Feeds `stream` in pieces of the sizes in `cuts` (cycled); with `handOver`,
// the form is written to its record and read back between pieces.
Read feed(AnswerForm form, const uint8_t* stream, size_t size, const std::vector<size_t>& cuts, size_t cap,
          bool handOver) {
  Read r;
  size_t next = 0;
  while (r.used < size && !form.whole()) {
    const size_t piece = std::min(size - r.used, cuts.empty() ? size : std::max<size_t>(1, cuts[next++ % cuts.size()]));
    const size_t taken = form.take(stream + r.used, piece, &r.kept, cap);
    if (taken > piece) std::abort();
    r.used += taken;
    if (handOver) {
      const auto record = form.record();
      auto back = AnswerForm::fromRecord(record.data(), record.size());
      if (!back) std::abort();
      form = *back;
    }
    // A piece the form did not finish is all its.
    if (!form.whole() && taken != piece) std::abort();
  }
  r.whole = form.whole();
  return r;
}

}  // namespace

// Input: form selector, cap (1..80), marker length (0..3), the marker, four
// cut sizes, then the bytes the device sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t selector = data[0];
  const size_t cap = 1 + data[1] % 80;
  const size_t markerLength = data[2] % 4;
  if (size < 3 + markerLength + 4) return 0;
  const std::vector<uint8_t> marker(data + 3, data + 3 + markerLength);
  const std::vector<size_t> cuts(data + 3 + markerLength, data + 7 + markerLength);
  const uint8_t* stream = data + 7 + markerLength;
  const size_t streamSize = size - 7 - markerLength;

  AnswerForm form = AnswerForm::open();
  switch (selector % 5) {
    case 0: form = AnswerForm::count(selector / 5 % 16, false); break;
    case 1: form = AnswerForm::count(selector / 5 % 16, true); break;
    case 2: form = AnswerForm::line(); break;
    case 3: form = AnswerForm::zeroEnded(marker.data(), marker.size()); break;
    default: break;
  }
  const Read whole = feed(form, stream, streamSize, {}, cap, false);
  const Read pieces = feed(form, stream, streamSize, cuts, cap, false);
  const Read handedOver = feed(form, stream, streamSize, cuts, cap, true);
  if (handedOver.kept != pieces.kept || handedOver.used != pieces.used || handedOver.whole != pieces.whole)
    std::abort();
  if (selector % 5 == 1) {
    // A count that takes the whole read: the read that completes the count is
    // all the answer's (a hub reply is one frame, padding and all), so where
    // the reads end decides how much past the count it keeps.
    const size_t count = selector / 5 % 16;
    for (const Read* r : {&whole, &pieces}) {
      if (r->whole != (streamSize >= count)) std::abort();
      if (r->whole ? r->used < count : r->used != streamSize) std::abort();
      if (r->kept != std::vector<uint8_t>(stream, stream + std::min(r->used, cap))) std::abort();
    }
  } else if (pieces.kept != whole.kept || pieces.whole != whole.whole || pieces.used != whole.used) {
    std::abort();
  }

  const bool zeroEnded = selector % 5 == 3;
  if (whole.kept.size() > cap + (zeroEnded ? 1 : 0)) std::abort();
  if (zeroEnded && whole.whole) {
    if (whole.kept.empty() || whole.kept.back() != 0) std::abort();
    // The first zero after the marker closes the answer.
    for (size_t i = markerLength; i + 1 < whole.kept.size(); ++i)
      if (whole.kept[i] == 0) std::abort();
  }
  if (selector % 5 == 2 && whole.whole) {
    // A line ends at its first CR, with the LF right behind it if one is.
    const auto cr = std::find(stream, stream + streamSize, uint8_t(0x0D));
    const size_t end = size_t(cr - stream) + 1;
    const size_t expected = end + (end < streamSize && stream[end] == 0x0A ? 1 : 0);
    if (whole.used != expected) std::abort();
  }
  return 0;
}
