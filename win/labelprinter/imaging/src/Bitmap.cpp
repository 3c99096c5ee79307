/*
 * Keeps a picture as a pixel plane plus an optional alpha plane, and loads, shrinks and reduces it
 * in place. Loaded samples pass through FromSamples and then Normalise, so a picture stays 24 bit
 * only when some pixel has real colour. bpp_ tells how pixels_ is read: 24 means interleaved R, G,
 * B bytes, while 8 and 1 both use one byte per pixel. Whatever changes the layout must therefore
 * change pixels_, the sizes and bpp_ together.
 */
#include "tarn/imaging/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace tarn::imaging {

void Bitmap::Clear() {
  width_ = height_ = bpp_ = 0;
  // Swapping with a temporary releases the storage; clear() would keep the capacity.
  std::vector<uint8_t>().swap(pixels_);
  std::vector<uint8_t>().swap(alpha_);
}

// The old picture is gone even when the new size is refused. The area is computed in 64 bits so
// that the limit check cannot overflow. New pixels start at 0.
bool Bitmap::Allocate(int32_t width, int32_t height, int32_t bpp) {
  Clear();
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || int64_t{width} * height > kMaxPixels) {
    return false;
  }
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  pixels_.assign(bpp == 24 ? 3 * n : n, 0);
  width_ = width;
  height_ = height;
  bpp_ = bpp;
  return true;
}

// One channel is grey, two grey with alpha, three RGB, four RGB with alpha.
bool Bitmap::FromSamples(const picture::Decoded& d) {
  const int channels = d.channels;
  const bool colour = channels >= 3;
  const bool alpha = channels == 2 || channels == 4;
  if (channels < 1 || channels > 4 || !Allocate(d.width, d.height, colour ? 24 : 8)) return false;
  const size_t n = static_cast<size_t>(d.width) * static_cast<size_t>(d.height);
  // Surplus samples are ignored, but too few empty the picture: 2 x 2 with four channels needs 16.
  if (d.samples.size() < n * channels) {
    Clear();
    return false;
  }
  if (alpha) alpha_.assign(n, 255);
  const uint8_t* s = d.samples.data();
  uint8_t* px = pixels_.data();
  for (size_t i = 0; i < n; ++i, s += channels) {
    if (colour) {
      px[3 * i] = s[0];
      px[3 * i + 1] = s[1];
      px[3 * i + 2] = s[2];
    } else {
      px[i] = s[0];
    }
    if (alpha) alpha_[i] = s[channels - 1];
  }
  return true;
}

bool Bitmap::LoadDecoded(const std::optional<picture::Decoded>& d) {
  Clear();
  if (!d || !FromSamples(*d)) {
    Clear();
    return false;
  }
  Normalise();
  return true;
}

bool Bitmap::LoadFromMemory(const uint8_t* data, size_t size) { return LoadDecoded(picture::decode(data, size)); }

bool Bitmap::LoadFromFile(const std::string& path) { return LoadDecoded(picture::decodeFile(path)); }

// Null pixels give a zeroed picture. The source must not lie in this picture's own storage, which
// is freed before the copy.
bool Bitmap::CreateGrey(int32_t width, int32_t height, const uint8_t* pixels) {
  if (pixels && width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
      int64_t{width} * height <= kMaxPixels) {
    // One pass: copied, not zeroed first.
    Clear();
    pixels_.assign(pixels, pixels + static_cast<size_t>(width) * height);
    width_ = width;
    height_ = height;
    bpp_ = 8;
    return true;
  }
  if (!Allocate(width, height, 8)) return false;
  // Given pixels with a good size returned above and a bad size failed in Allocate, so only null
  // arrives here.
  return pixels == nullptr;
}

// Expects width * height * 3 bytes with no padding between rows.
bool Bitmap::CreateRgb(int32_t width, int32_t height, const uint8_t* pixels) {
  if (!Allocate(width, height, 24)) return false;
  if (pixels) std::memcpy(pixels_.data(), pixels, pixels_.size());
  return true;
}

bool Bitmap::SetAlpha(const uint8_t* alpha) {
  if (!IsValid() || !alpha) return false;
  alpha_.assign(alpha, alpha + static_cast<size_t>(width_) * height_);
  return true;
}

// Drops an alpha plane that is 255 throughout, and turns 24 bit into grey when R, G and B agree in
// every pixel; the scan ends at the first that differs.
void Bitmap::Normalise() {
  if (!alpha_.empty() && std::all_of(alpha_.begin(), alpha_.end(), [](uint8_t a) { return a == 255; })) {
    std::vector<uint8_t>().swap(alpha_);
  }
  if (bpp_ == 24) {
    bool grey = true;
    for (size_t i = 0; i < pixels_.size() && grey; i += 3) {
      grey = pixels_[i] == pixels_[i + 1] && pixels_[i] == pixels_[i + 2];
    }
    if (grey) ToGrey();
  }
}

void Bitmap::ToGrey() {
  if (bpp_ != 24) return;
  const size_t n = static_cast<size_t>(width_) * height_;
  for (size_t i = 0; i < n; ++i) {
    // Working in place is possible because write index i never passes read index 3 * i.
    pixels_[i] = greyOf(pixels_[3 * i], pixels_[3 * i + 1], pixels_[3 * i + 2]);
  }
  pixels_.resize(n);
  pixels_.shrink_to_fit();
  bpp_ = 8;
}

// Outside the picture, the result is a default Rgba.
Rgba Bitmap::GetPixelColor(int32_t x, int32_t y) const {
  Rgba c;
  if (!IsValid() || x < 0 || y < 0 || x >= width_ || y >= height_) return c;
  const size_t i = static_cast<size_t>(y) * width_ + x;
  if (bpp_ == 24) {
    c.r = pixels_[3 * i];
    c.g = pixels_[3 * i + 1];
    c.b = pixels_[3 * i + 2];
  } else {
    c.r = c.g = c.b = pixels_[i];
  }
  if (!alpha_.empty()) c.a = alpha_[i];
  return c;
}

namespace {

// One channel plane (stride `step` between samples of a pixel) shrunk by box
// averaging: new pixel (X, Y) covers source columns [X*w/nw, (X+1)*w/nw) and
// rows [Y*h/nh, (Y+1)*h/nh); its value is round(sum / count).
void shrinkPlane(const uint8_t* src, int32_t w, int32_t h, int step, uint8_t* dst, int32_t nw, int32_t nh) {
  // Column edges: w = 5 and nw = 2 give 0, 2, 5, so the boxes are 2 and 3 wide. The caller ensures
  // nw <= w and nh <= h, so no box is empty and count is never 0.
  std::vector<int32_t> x0(nw + 1);
  for (int32_t X = 0; X <= nw; ++X) x0[X] = static_cast<int32_t>(int64_t{X} * w / nw);
  std::vector<uint32_t> sums(static_cast<size_t>(nw) * step);
  for (int32_t Y = 0; Y < nh; ++Y) {
    const int32_t y0 = static_cast<int32_t>(int64_t{Y} * h / nh);
    const int32_t y1 = static_cast<int32_t>(int64_t{Y + 1} * h / nh);
    std::fill(sums.begin(), sums.end(), 0);
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* row = src + static_cast<size_t>(y) * w * step;
      for (int32_t X = 0; X < nw; ++X) {
        for (int32_t x = x0[X]; x < x0[X + 1]; ++x) {
          for (int c = 0; c < step; ++c) sums[X * step + c] += row[x * step + c];
        }
      }
    }
    uint8_t* out = dst + static_cast<size_t>(Y) * nw * step;
    for (int32_t X = 0; X < nw; ++X) {
      const uint32_t count = static_cast<uint32_t>((x0[X + 1] - x0[X]) * (y1 - y0));
      for (int c = 0; c < step; ++c) {
        // Adding half the count rounds to nearest: sum 7 over 2 samples gives (7 + 1) / 2 = 4.
        out[X * step + c] = static_cast<uint8_t>((sums[X * step + c] + count / 2) / count);
      }
    }
  }
}

}  // namespace

// Refuses to enlarge in either direction. Both planes are finished before the swaps, so pixels and
// alpha always match in size.
bool Bitmap::QIShrink(int32_t newWidth, int32_t newHeight) {
  if (!IsValid() || newWidth <= 0 || newHeight <= 0 || newWidth > width_ || newHeight > height_) {
    return false;
  }
  if (newWidth == width_ && newHeight == height_) return true;
  const int step = bpp_ == 24 ? 3 : 1;
  const size_t n = static_cast<size_t>(newWidth) * newHeight;
  std::vector<uint8_t> px(n * step);
  shrinkPlane(pixels_.data(), width_, height_, step, px.data(), newWidth, newHeight);
  std::vector<uint8_t> alpha;
  if (!alpha_.empty()) {
    alpha.resize(n);
    shrinkPlane(alpha_.data(), width_, height_, 1, alpha.data(), newWidth, newHeight);
  }
  pixels_.swap(px);
  alpha_.swap(alpha);
  width_ = newWidth;
  height_ = newHeight;
  // Averaging a two-level picture gives grey levels again.
  if (bpp_ == 1) bpp_ = 8;
  return true;
}

bool Bitmap::DecreaseBpp(int32_t bits) {
  if (!IsValid() || (bits != 1 && bits != 8)) return false;
  if (bits == 8) {
    if (bpp_ == 24) ToGrey();
    // A two-level picture already fits in 8 bits and keeps its depth of 1.
    if (bpp_ != 1) bpp_ = 8;
    return true;
  }
  const size_t n = static_cast<size_t>(width_) * height_;
  if (bpp_ == 24) {
    // Nearer of black and white by squared RGB distance: d(white) < d(black)
    // <=> sum(255 - c)^2 < sum c^2 <=> 3 * 255^2 < 510 * (r + g + b).
    for (size_t i = 0; i < n; ++i) {
      const uint32_t s = pixels_[3 * i] + pixels_[3 * i + 1] + pixels_[3 * i + 2];
      // 3 * 255 * 255 is 195075, so a sum of 382 (194820) gives black and 383 (195330) white.
      pixels_[i] = 3u * 255u * 255u < 510u * s ? 255 : 0;
    }
    pixels_.resize(n);
    pixels_.shrink_to_fit();
  } else {
    for (size_t i = 0; i < n; ++i) pixels_[i] = pixels_[i] >= 128 ? 255 : 0;
  }
  bpp_ = 1;
  return true;
}

}  // namespace tarn::imaging
