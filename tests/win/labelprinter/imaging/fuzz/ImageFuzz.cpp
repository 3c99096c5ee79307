// Fuzz entry for the picture pipeline: the first byte chooses what the rest
// feeds: the decoders, the Base64 decoder, or the whole block builder.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tarn/core/CKVLQueue.h"
#include "tarn/imaging/Bitmap.h"
#include "tarn/labelgraphics/Base64.h"
#include "tarn/labelgraphics/ImageBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    tarn::imaging::Bitmap bmp;
    if (bmp.LoadFromMemory(data, size) && int64_t{bmp.Width()} * bmp.Height() <= (1 << 20)) {
      bmp.GetPixelColor(bmp.Width() - 1, bmp.Height() - 1);
      bmp.OptimalThreshold();
      bmp.Dither(0);
    }
  } else if (mode == 1) {
    std::unique_ptr<uint8_t[]> out;
    const int32_t n =
        base64Decode(reinterpret_cast<const char*>(data), static_cast<int32_t>(size > 1 << 20 ? 1 << 20 : size), out);
    // Touch every byte reported, so a short buffer shows.
    volatile uint8_t sink = 0;
    for (int32_t i = 0; i < n; ++i) sink = sink + out[i];
  } else if (size >= 5) {
    tarn::labelgraphics::ImageRequest r;
    r.width = data[0] == 0xFF ? -2 : data[0] * 4;
    r.threshold = data[1] == 0xFF ? -1 : data[1];
    r.method = static_cast<int8_t>(data[2]) % 10;
    r.compression = data[3] % 4;
    r.x = static_cast<int8_t>(data[4]);
    CKVLData block;
    tarn::labelgraphics::buildImageBlockFromMemory(data + 5, static_cast<uint32_t>(size - 5), r, block);
  }
  return 0;
}
