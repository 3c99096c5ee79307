#include "tarn/labelgraphics/Compression.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "WipedBytes.h"
#include "tarn/compress/Rle.h"

uint32_t encodeRle(const uint8_t* bytes, uint32_t count, CKVLQueue& out) {
  if (!bytes || count == 0) return out.length;
  // At most two bytes per input byte; built apart and appended in one piece
  // so the queue grows once.
  WipedBytes coded(2 * static_cast<size_t>(count));
  const size_t n = kvlRleEncode(bytes, count, coded.bytes.data());
  out.Append(coded.bytes.data(), static_cast<uint32_t>(n));
  return out.length;
}

namespace {
BlockCompressor g_compressor = nullptr;
}  // namespace

void setBlockCompressorForTesting(BlockCompressor compressor) { g_compressor = compressor; }

BlockCompressor blockCompressor() { return g_compressor ? g_compressor : kvlSimpleCompress; }
