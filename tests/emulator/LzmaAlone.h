// LZMA-alone streams built with liblzma's own encoder, for frames made by hand.
#pragma once

#include "LoopbackPeer.h"

#include <lzma.h>

namespace tarn::emu::test {

// LZMA-alone with the raster size in the header and an end marker.
inline Bytes lzmaAlone(const Bytes& raster) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 5);
  opt.dict_size = 1u << 20;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&s, &opt) != LZMA_OK) return {};
  Bytes out(raster.size() + 1024);
  s.next_in = raster.data();
  s.avail_in = raster.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
  }
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  for (int i = 0; i < 8; ++i) out[5 + size_t(i)] = uint8_t(uint64_t(raster.size()) >> (8 * i));
  return out;
}

}  // namespace tarn::emu::test
