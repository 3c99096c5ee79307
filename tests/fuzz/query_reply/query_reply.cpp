// Fuzz target over the query reply collector: whatever a device sends, it
// stays inside the caller's buffer and hands back header, body and zero in
// the shape the reply parsers expect.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QueryReplyCollector.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

}  // namespace

// Input: header length (0..3), the header, buffer size (1..80), then the bytes
// the device sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t headerLength = data[0] % 4;
  if (size < 2 + headerLength) return 0;
  const std::vector<uint8_t> header(data + 1, data + 1 + headerLength);
  const size_t outSize = 1 + data[1 + headerLength] % 80;
  const uint8_t* stream = data + 2 + headerLength;
  const size_t streamSize = size - 2 - headerLength;

  // Guard bytes past the buffer catch a write beyond it in builds without ASan.
  std::vector<uint8_t> out(outSize + kGuardBytes, kGuard);
  QueryReplyCollector collector(header.empty() ? nullptr : header.data(), int32_t(headerLength), out.data(), outSize);
  bool done = false;
  size_t used = 0;
  while (used < streamSize && !done) done = collector.take(stream[used++]);

  const size_t stored = collector.stored();
  if (stored > outSize) std::abort();
  for (size_t i = outSize; i < out.size(); ++i)
    if (out[i] != kGuard) std::abort();
  // The header's bytes come first, as many as fit.
  const size_t headerKept = std::min(headerLength, std::min(stored, outSize - 1));
  if (headerKept > 0 && std::memcmp(out.data(), header.data(), headerKept) != 0) std::abort();
  if (done) {
    if (stored == 0 || out[stored - 1] != 0) std::abort();
    // The body holds no zero: the first one closes the reply.
    for (size_t i = headerLength; i + 1 < stored; ++i)
      if (out[i] == 0) std::abort();
  } else if (stored == outSize) {
    std::abort();  // room for the closing zero is always kept
  }
  return 0;
}
