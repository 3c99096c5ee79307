/*
 * Turns encoded images into premultiplied RGBA pictures and draws them at a requested size,
 * upright according to their orientation tag. Files and byte buffers are decoded, converted to
 * four channels and passed to fromRgba(), which checks size and tag. draw() and drawRows() share
 * one Sampler, which works out its index tables once and then serves row after row. The end of the
 * file encodes one-bit PNGs and converts to and from Base64.
 */
#include "Picture.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "tarn/picture/Decode.h"
#include "tarn/platform/filecontent.h"

namespace tarn::platform {

namespace {

// Adding 127 rounds to nearest: 201 at alpha 128 gives (25728 + 127) / 255 = 101. The result is at
// most the alpha, as premultiplied colour requires.
uint8_t premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

std::vector<uint8_t> toPremultipliedRgba(const picture::Decoded& d) {
  const size_t n = static_cast<size_t>(d.width) * static_cast<size_t>(d.height);
  std::vector<uint8_t> out(4 * n);
  const uint8_t* s = d.samples.data();
  uint8_t* o = out.data();
  // The source moves on by its own channel count, the output by four. One and two channels are
  // grey, without and with alpha; the default case is four, since fromDecoded() has turned away
  // other counts.
  for (size_t i = 0; i < n; ++i, s += d.channels, o += 4) {
    switch (d.channels) {
      case 1:
        o[0] = o[1] = o[2] = s[0];
        o[3] = 255;
        break;
      case 2:
        o[0] = o[1] = o[2] = premultiply(s[0], s[1]);
        o[3] = s[1];
        break;
      case 3:
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
        o[3] = 255;
        break;
      default:
        o[0] = premultiply(s[0], s[3]);
        o[1] = premultiply(s[1], s[3]);
        o[2] = premultiply(s[2], s[3]);
        o[3] = s[3];
    }
  }
  return out;
}

// Index of the source sample whose span holds the centre of drawn pixel `at`
// when `source` samples are stretched over `drawn` pixels.
uint64_t nearest(uint64_t at, uint64_t drawn, uint64_t source) { return (2 * at + 1) * source / (2 * drawn); }

}  // namespace

namespace {

std::shared_ptr<const Picture> fromDecoded(const std::optional<picture::Decoded>& d) {
  if (!d || d->channels < 1 || d->channels > 4) return nullptr;
  return Picture::fromRgba(toPremultipliedRgba(*d), static_cast<uint32_t>(d->width), static_cast<uint32_t>(d->height),
                           d->orientation);
}

}  // namespace

std::shared_ptr<const Picture> Picture::fromData(std::span<const uint8_t> bytes) {
  return fromDecoded(picture::decode(bytes.data(), bytes.size()));
}

std::shared_ptr<const Picture> Picture::fromFile(const std::string& path) {
  return fromDecoded(picture::decodeFile(path));
}

std::shared_ptr<const Picture> Picture::fromPathOrFileUrl(const std::string& text) {
  constexpr std::string_view kFileScheme = "file://";
  // A file URL keeps its path, with the leading slash.
  const bool fileUrl = text.compare(0, kFileScheme.size(), kFileScheme) == 0;
  const std::string path = fileUrl ? text.substr(kFileScheme.size()) : text;
  if (!path.empty()) {
    if (auto picture = fromFile(path)) return picture;
  }
  if (!fileUrl) return nullptr;
  const std::optional<std::string> decoded = percentDecoded(path);
  // If decoding changed nothing, a second try would only repeat the load that just failed.
  if (decoded && *decoded != path && !decoded->empty()) return fromFile(*decoded);
  return nullptr;
}

std::shared_ptr<const Picture> Picture::fromRgba(std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
                                                 int orientation) {
  // The 4ull makes the product 64-bit, so a large width and height cannot wrap round to match a
  // short buffer.
  if (!picture::sizeAllowed(width, height) || rgba.size() != 4ull * width * height) return nullptr;
  if (orientation < 1 || orientation > 8) orientation = 1;
  return std::shared_ptr<const Picture>(new Picture(std::move(rgba), width, height, orientation));
}

// Tags 5 to 8 include a quarter turn, so the sides swap: 400 x 300 stored with tag 6 reports 300 x
// 400.
double Picture::width() const { return orientation_ >= 5 ? height_ : width_; }
double Picture::height() const { return orientation_ >= 5 ? width_ : height_; }

namespace {

// Maps bitmap pixels to stored pixels. The stored picture is stretched over
// the drawn rectangle (W x H, or H x W for the quarter-turn tags) and the
// rectangle turned upright into the bitmap: pixel (i, j) reads stored pixel
// A[i] + B[j].
class Sampler {
 public:
  // Keeps only a pointer to the pixels, so the vector must outlive the sampler.
  Sampler(const std::vector<uint8_t>& rgba, uint64_t sw, uint64_t sh, int tag, uint64_t W, uint64_t H)
      : src_(rgba.data()), A_(H), B_(W) {
    const bool quarter = tag >= 5;
    const uint64_t dw = quarter ? H : W, dh = quarter ? W : H;
    // Drawn-rectangle column x and row y of bitmap row i / column j.
    const bool flipX = tag == 2 || tag == 3 || tag == 7 || tag == 8;
    const bool flipY = tag == 3 || tag == 4 || tag == 6 || tag == 7;
    // For a quarter turn a bitmap row runs along a stored column, so A_ holds columns and B_ row
    // offsets; otherwise the other way round. Offsets count pixels. A 3 x 2 picture with tag 6
    // drawn 2 x 3 gets A_ = {0, 1, 2} and B_ = {3, 0}, so the top left pixel reads stored pixel 3,
    // the bottom left one.
    for (uint64_t i = 0; i < H; ++i) {
      A_[i] = quarter ? nearest(flipX ? H - 1 - i : i, dw, sw) : nearest(flipY ? H - 1 - i : i, dh, sh) * sw;
    }
    for (uint64_t j = 0; j < W; ++j) {
      B_[j] = quarter ? nearest(flipY ? W - 1 - j : j, dh, sh) * sw : nearest(flipX ? W - 1 - j : j, dw, sw);
    }
    // Rows that are whole stored rows are copied as they are.
    straight_ = !quarter && !flipX && W == sw;
  }

  // Needs equal widths only: the height may still be scaled or flipped, since that just picks
  // other whole rows.
  bool straight() const { return straight_; }

  // Row i: the stored row itself when it is a whole stored row, else the
  // sampled pixels written to `out`.
  const uint8_t* row(uint64_t i, uint8_t* out) const {
    const uint8_t* base = src_ + 4 * A_[i];
    // Points into the stored picture and leaves `out` untouched, so callers must use the returned
    // pointer.
    if (straight_) return base;
    uint8_t* o = out;
    for (uint64_t b : B_) {
      std::memcpy(o, base + 4 * b, 4);
      o += 4;
    }
    return out;
  }

 private:
  const uint8_t* src_;
  std::vector<uint64_t> A_, B_;
  bool straight_ = false;
};

}  // namespace

std::optional<std::vector<uint8_t>> Picture::draw(uint64_t W, uint64_t H) const {
  // An empty size is a success with no bytes; nullopt means that the size was refused.
  if (W == 0 || H == 0) return std::vector<uint8_t>();
  if (!picture::sizeAllowed(W, H)) return std::nullopt;
  const Sampler sampler(rgba_, width_, height_, orientation_, W, H);
  std::vector<uint8_t> out(4 * W * H);
  for (uint64_t i = 0; i < H; ++i) {
    uint8_t* o = out.data() + 4 * W * i;
    const uint8_t* r = sampler.row(i, o);
    // The pointers differ only when the sampler handed out a stored row; sampled rows are already
    // in place.
    if (r != o) std::memcpy(o, r, 4 * W);
  }
  return out;
}

bool Picture::drawRows(uint64_t W, uint64_t H, const std::function<void(uint64_t, const uint8_t*)>& row) const {
  if (W == 0 || H == 0) return true;
  if (!picture::sizeAllowed(W, H)) return false;
  const Sampler sampler(rgba_, width_, height_, orientation_, W, H);
  // Each sampled row overwrites the last, so the callback may use its pointer only during the
  // call. Whole stored rows need no scratch space.
  std::vector<uint8_t> scratch(sampler.straight() ? 0 : 4 * W);
  for (uint64_t i = 0; i < H; ++i) row(i, sampler.row(i, scratch.data()));
  return true;
}

}  // namespace tarn::platform

// ---- One-bit PNG and Base64 -------------------------------------------------

namespace tarn::platform {

namespace {

void pngAppend(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Has to be given: with a null flush function libpng falls back to its own, which expects a FILE
// pointer.
void pngFlush(png_structp) {}
// libpng requires that its error function does not return; this jumps back to the setjmp in
// encodeOneBitPng().
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

}  // namespace

std::optional<std::vector<uint8_t>> encodeOneBitPng(const uint8_t* rows, uint32_t width, uint32_t height,
                                                    size_t bytesPerRow) {
  // Ten pixels need (10 + 7) / 8 = 2 bytes a row. The sum is 64-bit, so a width near the 32-bit
  // limit does not wrap. Longer rows are allowed and their padding is skipped.
  if (!rows || width == 0 || height == 0 || bytesPerRow < (uint64_t{width} + 7) / 8 || width > PNG_UINT_31_MAX ||
      height > PNG_UINT_31_MAX) {
    return std::nullopt;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  // Set only after the last libpng call that can jump, so it is still false when an error lands
  // back at setjmp.
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, &out, pngAppend, pngFlush);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
      png_write_row(png, const_cast<png_bytep>(rows + y * bytesPerRow));
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  // Reached after success and after a jump alike, so both structs are freed either way.
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return out;
}

std::string base64Encode(std::span<const uint8_t> bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left. "Ma" is 4D 61, which gives v = 0x4D6100 and "TWE="; "M" alone gives
  // "TQ==".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t v = bytes[i] << 16 | (two ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += two ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<uint8_t> base64Decode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else {
      // Padding, line breaks and other characters outside the alphabet are skipped, so the end of
      // the text, not '=', closes the last group.
      continue;
    }
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // A last group of two or three characters carries one or two bytes.
  if (count >= 2) out.push_back(static_cast<uint8_t>(bits >> (6 * count - 8)));
  // "TWE=" leaves 18 bits: shifted by 10 they give 4D, by 2 they give 61. A lone last character
  // has only 6 bits and yields no byte.
  if (count == 3) out.push_back(static_cast<uint8_t>(bits >> 2));
  return out;
}

}  // namespace tarn::platform
