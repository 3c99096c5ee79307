#include "tarn/labelgraphics/CKVLImage.h"

#include <algorithm>
#include <cstring>

#include "tarn/core/CallerPath.h"
#include "tarn/core/Trace.h"

using tarn::imaging::Bitmap;

CKVLImage::CKVLImage() = default;
CKVLImage::~CKVLImage() = default;

bool CKVLImage::Load(const char16_t* path) {
  image.reset();
  width = height = 0;
  std::string utf8;
  if (!path || !*path || !tarn::core::callerPath(path, utf8) || !fileExistsInModuleFolder(path, false)) return false;
  auto bmp = std::make_unique<Bitmap>();
  if (!bmp->LoadFromFile(utf8)) return false;
  width = bmp->Width();
  height = bmp->Height();
  image = std::move(bmp);
  return true;
}

bool CKVLImage::LoadFromMemory(const uint8_t* bytes, uint32_t count) {
  image.reset();
  width = height = 0;
  auto bmp = std::make_unique<Bitmap>();
  if (!bmp->LoadFromMemory(bytes, count)) return false;
  width = bmp->Width();
  height = bmp->Height();
  image = std::move(bmp);
  return true;
}

void CKVLImage::SizeFor(int32_t target, int32_t& newWidth, int32_t& newHeight) const {
  newWidth = width;
  newHeight = height;
  if (target < 0 || target == width || width <= 0) return;
  const double ratio = static_cast<double>(target) / width;
  newWidth = target;
  // Integer part, as the printer expects; bounded by the caller's limits.
  const double h = height * ratio;
  newHeight = h >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(h);
}

void CKVLImage::Resize(int32_t target) {
  int32_t w, h;
  SizeFor(target, w, h);
  if (w == width && h == height) return;
  // Shrinking only: a larger (or empty) size keeps the pixels as they are.
  if (image) image->QIShrink(w, h);
  width = w;
  height = h;
}

bool CKVLImage::Dither(int32_t target, int32_t method, int32_t threshold) {
  if (!image || !image->IsValid()) return false;
  Resize(target);
  if (method >= 0) {
    image->Dither(std::min(method, 7));
  } else if (method == -1 && threshold == -1) {
    image->DecreaseBpp(image->HasAlpha() ? 1 : 8);
  }
  return true;
}

namespace {

bool darkWithAlpha(const tarn::imaging::Rgba& c, uint8_t t) {
  if (c.a == 0) return false;
  const float f = static_cast<float>(c.a) / 255.0f;
  return static_cast<int>(c.r * f) < t || static_cast<int>(c.g * f) < t || static_cast<int>(c.b * f) < t;
}

}  // namespace

bool CKVLImage::IsDarkPixel(int32_t x, int32_t y, uint8_t t) const {
  if (!image || x < 0 || y < 0 || x >= image->Width() || y >= image->Height()) return false;
  const tarn::imaging::Rgba c = image->GetPixelColor(x, y);
  if (image->HasAlpha()) return darkWithAlpha(c, t);
  return c.r < t || c.g < t || c.b < t;
}

namespace {

// Packs the part of each row that lies in the picture; `dark(i)` tests the
// pixel at storage index i.
template <typename Dark>
void packRows(int32_t w, int32_t h, int32_t stride, size_t bpr, uint8_t* out, Dark dark) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* dst = out + static_cast<size_t>(y) * bpr;
    const size_t row = static_cast<size_t>(y) * stride;
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
      unsigned b = 0;
      for (int k = 0; k < 8; ++k) b = (b << 1) | (dark(row + x + k) ? 1u : 0u);
      dst[x >> 3] = static_cast<uint8_t>(b);
    }
    for (; x < w; ++x) {
      if (dark(row + x)) dst[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    }
  }
}

}  // namespace

void CKVLImage::PackMonochrome(int32_t rows, uint8_t t, uint8_t* out) const {
  if (!image || !image->IsValid() || !out || rows <= 0 || width <= 0) return;
  const size_t bpr = static_cast<size_t>(bytesPerRow());
  // Pixels beyond the picture stay white (0 bits).
  const int32_t w = std::min(width, image->Width());
  const int32_t h = std::min(rows, image->Height());
  const int32_t stride = image->Width();
  const uint8_t* px = image->Pixels();
  const uint8_t* alpha = image->Alpha();
  const bool rgb = image->Bpp() == 24;
  bool darkLevel[256];
  for (int v = 0; v < 256; ++v) darkLevel[v] = v < t;
  if (alpha) {
    packRows(w, h, stride, bpr, out, [&](size_t i) {
      tarn::imaging::Rgba c;
      if (rgb) {
        c.r = px[3 * i], c.g = px[3 * i + 1], c.b = px[3 * i + 2];
      } else {
        c.r = c.g = c.b = px[i];
      }
      c.a = alpha[i];
      return darkWithAlpha(c, t);
    });
  } else if (rgb) {
    packRows(w, h, stride, bpr, out, [&](size_t i) {
      return darkLevel[std::min({px[3 * i], px[3 * i + 1], px[3 * i + 2]})];
    });
  } else if (image->Bpp() == 1 && t > 0) {
    // Two levels only: a pixel is dark exactly when it is black (0), so whole
    // bytes of 8 pixels are gathered at once.
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* src = px + static_cast<size_t>(y) * stride;
      uint8_t* dst = out + static_cast<size_t>(y) * bpr;
      int32_t x = 0;
      for (; x + 8 <= w; x += 8) {
        uint64_t v;
        std::memcpy(&v, src + x, 8);
        // Bit 0 of each byte set for a black pixel; the multiply gathers the
        // eight bits into the top byte, the first pixel (lowest address,
        // lowest byte) ending as its most significant bit.
        const uint64_t black = (~v >> 7) & 0x0101010101010101ull;
        dst[x >> 3] = static_cast<uint8_t>((black * 0x8040201008040201ull) >> 56);
      }
      for (; x < w; ++x) {
        if (src[x] == 0) dst[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
      }
    }
  } else {
    packRows(w, h, stride, bpr, out, [&](size_t i) { return darkLevel[px[i]]; });
  }
}
