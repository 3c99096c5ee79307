#include "AloneLzma.h"

#include <lzma.h>

#include <algorithm>

namespace tarn::emu::detail {

std::optional<std::vector<uint8_t>> decodeAloneLzma(const uint8_t* data, size_t count, size_t limit) {
  auto run = [&](const uint8_t* in, size_t n) -> std::optional<std::vector<uint8_t>> {
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return std::nullopt;
    std::vector<uint8_t> out;
    uint8_t buf[16384];
    strm.next_in = in;
    strm.avail_in = n;
    lzma_ret ret;
    do {
      strm.next_out = buf;
      strm.avail_out = sizeof buf;
      ret = lzma_code(&strm, LZMA_FINISH);
      out.insert(out.end(), buf, buf + (sizeof buf - strm.avail_out));
      if (out.size() > limit) ret = LZMA_DATA_ERROR;
    } while (ret == LZMA_OK);
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) return std::nullopt;
    return out;
  };
  if (count < 13) return std::nullopt;
  if (auto out = run(data, count)) return out;
  // A stream with both a known size and an end marker: read it as one of
  // unknown size and check the size it gave.
  std::vector<uint8_t> copy(data, data + count);
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size |= uint64_t(copy[5 + size_t(i)]) << (8 * i);
  std::fill(copy.begin() + 5, copy.begin() + 13, 0xFF);
  auto out = run(copy.data(), copy.size());
  if (out && out->size() != size) return std::nullopt;
  return out;
}

}  // namespace tarn::emu::detail
