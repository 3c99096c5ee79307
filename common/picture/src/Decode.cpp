// Picture decoding with format detection, shared by both families. Each
// decoder reports failure by its result; none of the libraries is allowed to
// print.
#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "tarn/picture/Decode.h"
#include "tarn/platform/regularfile.h"

extern "C" {
// Declarations of the stb_image readers compiled in third_party/stb-image.
unsigned char* stbi_load_from_memory(const unsigned char* buffer, int len, int* x, int* y, int* channels_in_file,
                                     int desired_channels);
int stbi_info_from_memory(const unsigned char* buffer, int len, int* x, int* y, int* comp);
typedef struct {
  int (*read)(void* user, char* data, int size);
  void (*skip)(void* user, int n);
  int (*eof)(void* user);
} stbi_io_callbacks;
unsigned char* stbi_load_from_callbacks(const stbi_io_callbacks* clbk, void* user, int* x, int* y,
                                        int* channels_in_file, int desired_channels);
int stbi_info_from_callbacks(const stbi_io_callbacks* clbk, void* user, int* x, int* y, int* comp);
void stbi_image_free(void* retval_from_stbi_load);
}

namespace tarn::picture {

namespace {

// Runs its action when it goes, also when an exception passes.
template <class Action>
struct Finally {
  Action action;
  ~Finally() { action(); }
};
template <class Action>
Finally(Action) -> Finally<Action>;

// Where a decoder's bytes come from: the caller's buffer, or a file read in
// pieces as the decoder asks for them, so that a file is never held whole and
// a decoder that gives up early has read no more than it looked at.
class Source {
 public:
  Source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The window is taken here: the readers call read() from C code, which no
  // exception may cross.
  explicit Source(const platform::RegularFile& file) : file_(&file), size_(file.size()) { window_.reserve(kWindow); }

  uint64_t size() const { return size_; }
  // The whole content when it is in memory; null for a file.
  const uint8_t* memory() const { return data_; }

  // Up to n bytes at pos: the count copied, short at the end. A file's small
  // reads come from a window read ahead, as the readers ask byte by byte.
  size_t read(uint64_t pos, void* out, size_t n) {
    if (pos >= size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - pos));
    if (data_) {
      std::memcpy(out, data_ + pos, n);
      return n;
    }
    if (n >= kWindow) return file_->readAt(pos, static_cast<uint8_t*>(out), n);
    if (pos < windowStart_ || pos + n > windowStart_ + window_.size()) {
      window_.resize(kWindow);
      windowStart_ = pos;
      window_.resize(file_->readAt(pos, window_.data(), kWindow));
    }
    const size_t have = static_cast<size_t>(std::min<uint64_t>(n, windowStart_ + window_.size() - pos));
    std::memcpy(out, window_.data() + (pos - windowStart_), have);
    return have;
  }

  // The byte at pos, -1 past the end or where it cannot be read.
  int at(uint64_t pos) {
    uint8_t byte;
    return read(pos, &byte, 1) == 1 ? byte : -1;
  }

 private:
  static constexpr size_t kWindow = size_t{1} << 16;
  const uint8_t* data_ = nullptr;
  const platform::RegularFile* file_ = nullptr;
  uint64_t size_ = 0;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
};

bool startsWith(const uint8_t* d, size_t n, const char* magic, size_t m) {
  return n >= m && std::memcmp(d, magic, m) == 0;
}

// ---- PNG (libpng) -------------------------------------------------------

struct PngSource {
  Source* source;
  uint64_t pos;
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->source->read(src->pos, out, n) != n) png_error(png, "truncated");
  src->pos += n;
}

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// libpng's own memory: a failed allocation is marked, so that it is told
// apart from a bad file.
png_voidp pngAlloc(png_structp png, png_alloc_size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) *static_cast<bool*>(png_get_mem_ptr(png)) = true;
  return block;
}
void pngFree(png_structp, png_voidp block) { std::free(block); }

// Takes the samples over; w, h and channels are the decoder's checked values.
bool fill(Decoded& out, uint64_t w, uint64_t h, int channels, std::vector<uint8_t>&& samples) {
  if (!sizeAllowed(w, h) || channels < 1 || channels > 4 || samples.size() < w * h * static_cast<uint64_t>(channels)) {
    return false;
  }
  samples.resize(w * h * static_cast<uint64_t>(channels));
  out.width = static_cast<int32_t>(w);
  out.height = static_cast<int32_t>(h);
  out.channels = channels;
  out.samples = std::move(samples);
  return true;
}

bool decodePng(Decoded& out, Source& source) {
  // Dimensions over the limits are refused from the header, before libpng
  // reads the chunks up to the pixels.
  uint8_t header[24];
  if (source.read(0, header, sizeof header) == sizeof header && std::memcmp(header + 12, "IHDR", 4) == 0) {
    const auto be32 = [&](int at) {
      return uint32_t{header[at]} << 24 | uint32_t{header[at + 1]} << 16 | uint32_t{header[at + 2]} << 8 |
             header[at + 3];
    };
    if (!sizeAllowed(be32(16), be32(20))) return false;
  }
  bool noMemory = false;
  png_structp png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning, &noMemory, pngAlloc, pngFree);
  if (!png) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::bad_alloc();
  }
  PngSource src{&source, 0};
  // Everything that must survive a longjmp lives outside the jump's frame.
  std::vector<uint8_t> samples;
  std::vector<png_bytep> rows;
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &src, pngRead);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (sizeAllowed(w, h)) {
      png_set_strip_16(png);
      png_set_packing(png);
      png_set_palette_to_rgb(png);
      png_set_expand_gray_1_2_4_to_8(png);
      if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
      png_set_interlace_handling(png);
      png_read_update_info(png, info);
      const int channels = png_get_channels(png, info);
      const size_t rowBytes = png_get_rowbytes(png, info);
      if (channels >= 1 && channels <= 4 && rowBytes == static_cast<size_t>(w) * channels) {
        try {
          samples.resize(rowBytes * h);
          rows.resize(h);
        } catch (const std::bad_alloc&) {
          noMemory = true;
        }
      }
      if (!noMemory && channels >= 1 && channels <= 4 && rowBytes == static_cast<size_t>(w) * channels) {
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = samples.data() + y * rowBytes;
        png_read_image(png, rows.data());
        ok = fill(out, w, h, channels, std::move(samples));
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (noMemory) throw std::bad_alloc();
  return ok;
}

// ---- JPEG (libjpeg) -----------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void jpegOutput(j_common_ptr) {}

// A file fed to the decoder a buffer at a time; at the end, as for a buffer
// in memory, a warning and an end-of-picture marker.
struct JpegFileSource {
  jpeg_source_mgr mgr;
  Source* source;
  uint64_t pos;
  JOCTET buffer[65536];
};

void jpegInit(j_decompress_ptr) {}
void jpegTerm(j_decompress_ptr) {}

boolean jpegFill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegFileSource*>(cinfo->src);
  size_t n = src->source->read(src->pos, src->buffer, sizeof src->buffer);
  src->pos += n;
  if (n == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->mgr.next_input_byte = src->buffer;
  src->mgr.bytes_in_buffer = n;
  return TRUE;
}

void jpegSkip(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegFileSource*>(cinfo->src);
  if (count <= 0) return;
  const auto n = static_cast<uint64_t>(count);
  if (n <= src->mgr.bytes_in_buffer) {
    src->mgr.next_input_byte += n;
    src->mgr.bytes_in_buffer -= n;
    return;
  }
  src->pos += n - src->mgr.bytes_in_buffer;
  src->mgr.bytes_in_buffer = 0;
}

bool decodeJpeg(Decoded& out, Source& source) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegOutput;
  std::vector<uint8_t> samples;
  std::unique_ptr<JpegFileSource> file;
  if (!source.memory()) {
    file = std::make_unique<JpegFileSource>();
    file->mgr.init_source = jpegInit;
    file->mgr.fill_input_buffer = jpegFill;
    file->mgr.skip_input_data = jpegSkip;
    file->mgr.resync_to_restart = jpeg_resync_to_restart;
    file->mgr.term_source = jpegTerm;
    file->mgr.next_input_byte = nullptr;
    file->mgr.bytes_in_buffer = 0;
    file->source = &source;
    file->pos = 0;
  }
  bool ok = false;
  volatile bool noMemory = false;
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump) == 0) {
    // Progressive files keep every coefficient; bound what a bad file may ask.
    cinfo.mem->max_memory_to_use = 8 * kMaxPixels;
    if (file) {
      cinfo.src = &file->mgr;
    } else {
      jpeg_mem_src(&cinfo, source.memory(), static_cast<unsigned long>(source.size()));
    }
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
      if (m->marker != JPEG_APP0 + 1) continue;
      const int tag = exifOrientation(m->data, m->data_length);
      if (tag != 1) {
        out.orientation = tag;
        break;
      }
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    if (sizeAllowed(cinfo.image_width, cinfo.image_height)) {
      jpeg_start_decompress(&cinfo);
      const int comps = cinfo.output_components;
      const size_t w = cinfo.output_width, h = cinfo.output_height;
      if (sizeAllowed(w, h) && (comps == 1 || comps == 3 || comps == 4)) {
        try {
          samples.resize(w * h * comps);
        } catch (const std::bad_alloc&) {
          noMemory = true;
        }
      }
      if (!noMemory && sizeAllowed(w, h) && (comps == 1 || comps == 3 || comps == 4)) {
        while (cinfo.output_scanline < cinfo.output_height) {
          JSAMPROW row = samples.data() + cinfo.output_scanline * w * comps;
          jpeg_read_scanlines(&cinfo, &row, 1);
        }
        if (comps == 4) {
          // CMYK to RGB; Adobe writes the inks inverted.
          const bool inverted = cinfo.saw_Adobe_marker;
          for (size_t i = 0; i < w * h; ++i) {
            uint8_t* s = &samples[4 * i];
            const unsigned k = inverted ? s[3] : 255u - s[3];
            for (int c = 0; c < 3; ++c) {
              const unsigned ink = inverted ? s[c] : 255u - s[c];
              samples[3 * i + c] = static_cast<uint8_t>((ink * k + 127) / 255);
            }
          }
        }
        jpeg_finish_decompress(&cinfo);
        if (comps == 4) samples.resize(w * h * 3);
        ok = fill(out, w, h, comps == 1 ? 1 : 3, std::move(samples));
      }
    }
  }
  const bool outOfMemory = noMemory || err.mgr.msg_code == JERR_OUT_OF_MEMORY;
  jpeg_destroy_decompress(&cinfo);
  if (outOfMemory) throw std::bad_alloc();
  return ok;
}

// ---- TIFF (libtiff) -----------------------------------------------------

struct TiffSource {
  Source* source;
  toff_t size;
  toff_t pos;
};

tmsize_t tiffRead(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffSource*>(h);
  if (n <= 0) return 0;
  const size_t got = s->source->read(s->pos, buf, static_cast<size_t>(n));
  s->pos += got;
  return static_cast<tmsize_t>(got);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  s->pos = base + off;
  return s->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool decodeTiff(Decoded& out, Source& source) {
  TiffSource src{&source, source.size(), 0};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffQuiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 4 * kMaxPixels);
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &src, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, nullptr,
                                nullptr, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return false;
  const Finally close{[&] { TIFFClose(tif); }};
  bool ok = false;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  char message[1024];
  if (sizeAllowed(w, h) && TIFFRGBAImageOK(tif, message)) {
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      uint16_t extra = 0;
      uint16_t* kinds = nullptr;
      const bool alpha = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds) == 1 && extra > 0 &&
                         kinds != nullptr && (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA);
      std::vector<uint8_t> samples(raster.size() * 4);
      for (size_t i = 0; i < raster.size(); ++i) {
        samples[4 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        samples[4 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        samples[4 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
        samples[4 * i + 3] = alpha ? static_cast<uint8_t>(TIFFGetA(raster[i])) : 255;
      }
      ok = fill(out, w, h, 4, std::move(samples));
    }
  }
  return ok;
}

// ---- BMP, GIF, TGA, PNM (stb_image) -------------------------------------

// stb_image accepts a binary PNM whose pixels fall short of its header, and
// overflows on an overlong number; such files are refused here. True for
// anything that is not a P5/P6 file.
bool pnmComplete(Source& d) {
  const uint64_t n = d.size();
  if (n < 2 || d.at(0) != 'P' || (d.at(1) != '5' && d.at(1) != '6')) return true;
  const bool colour = d.at(1) == '6';
  const auto is = [&](uint64_t at, int (*kind)(int)) {
    const int c = d.at(at);
    return c >= 0 && kind(c) != 0;
  };
  uint64_t p = 2;
  uint64_t field[3] = {};
  for (uint64_t& f : field) {
    for (;;) {  // white space and comments
      while (is(p, std::isspace)) ++p;
      if (d.at(p) == '#') {
        while (p < n && d.at(p) != '\n' && d.at(p) != '\r') ++p;
        continue;
      }
      break;
    }
    if (!is(p, std::isdigit)) return false;
    while (is(p, std::isdigit) && f < (uint64_t{1} << 32)) f = f * 10 + (d.at(p++) - '0');
  }
  if (field[0] > kMaxSide || field[1] > kMaxSide || field[2] > 65535) return false;
  ++p;  // the one white-space byte before the pixels
  const uint64_t samples = field[0] * field[1] * (colour ? 3 : 1);
  const uint64_t bytes = samples * (field[2] > 255 ? 2 : 1);
  return p <= n && bytes <= n - p;
}

// stb_image's reader over a file.
struct StbFile {
  Source* source;
  uint64_t pos;
};

int stbRead(void* user, char* data, int size) {
  auto* f = static_cast<StbFile*>(user);
  if (size <= 0) return 0;
  const size_t got = f->source->read(f->pos, data, static_cast<size_t>(size));
  f->pos += got;
  return static_cast<int>(got);
}

void stbSkip(void* user, int n) {
  auto* f = static_cast<StbFile*>(user);
  if (n >= 0) {
    f->pos += static_cast<uint64_t>(n);
  } else {
    const uint64_t back = static_cast<uint64_t>(-static_cast<int64_t>(n));
    f->pos = back > f->pos ? 0 : f->pos - back;
  }
}

int stbEof(void* user) {
  auto* f = static_cast<StbFile*>(user);
  return f->pos >= f->source->size() ? 1 : 0;
}

// stb_image reads a cut-short file differently from a reader than from
// memory (a short read is left zero in memory, filled in part from a reader):
// files up to this size are held whole, as they always were, so each of them
// decodes as before. Larger ones are read in pieces; whole pictures decode
// the same either way.
constexpr uint64_t kStbWholeFile = uint64_t{16} << 20;

bool decodeStb(Decoded& out, Source& source) {
  if (!source.memory() && source.size() <= kStbWholeFile) {
    std::vector<uint8_t> whole(static_cast<size_t>(source.size()));
    whole.resize(source.read(0, whole.data(), whole.size()));
    Source held(whole.data(), whole.size());
    return !whole.empty() && decodeStb(out, held);
  }
  if (source.size() > static_cast<uint64_t>(INT32_MAX)) return false;
  int w = 0, h = 0, comp = 0;
  const uint8_t* data = source.memory();
  const int len = static_cast<int>(source.size());
  static constexpr stbi_io_callbacks kFile = {stbRead, stbSkip, stbEof};
  StbFile file{&source, 0};
  // The PNM header is checked first: stb's number reader overflows on long
  // digit runs.
  if (!pnmComplete(source) ||
      !(data ? stbi_info_from_memory(data, len, &w, &h, &comp)
             : stbi_info_from_callbacks(&kFile, &file, &w, &h, &comp)) ||
      !sizeAllowed(w, h)) {
    return false;
  }
  file.pos = 0;
  unsigned char* px = data ? stbi_load_from_memory(data, len, &w, &h, &comp, 0)
                           : stbi_load_from_callbacks(&kFile, &file, &w, &h, &comp, 0);
  if (!px) return false;
  const Finally release{[&] { stbi_image_free(px); }};
  bool ok = false;
  if (sizeAllowed(w, h) && comp >= 1 && comp <= 4) {
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * comp;
    ok = fill(out, w, h, comp, std::vector<uint8_t>(px, px + n));
  }
  return ok;
}

std::optional<Decoded> decodeFrom(Source& source) {
  uint8_t head[8] = {};
  const size_t size = source.read(0, head, sizeof head);
  if (size == 0) return std::nullopt;
  Decoded out;
  bool ok;
  if (startsWith(head, size, "\x89PNG\r\n\x1a\n", 8)) {
    ok = decodePng(out, source);
  } else if (startsWith(head, size, "\xff\xd8\xff", 3)) {
    ok = decodeJpeg(out, source);
  } else if (startsWith(head, size, "II*\0", 4) || startsWith(head, size, "MM\0*", 4)) {
    ok = decodeTiff(out, source);
  } else {
    ok = decodeStb(out, source);
  }
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Decoded> decode(const uint8_t* data, size_t size) {
  if (!data || size == 0) return std::nullopt;
  Source source(data, size);
  return decodeFrom(source);
}

std::optional<Decoded> decodeFile(const std::string& path) {
  const std::optional<platform::RegularFile> file = platform::RegularFile::open(path, kMaxFileSize);
  if (!file) return std::nullopt;
  Source source(*file);
  return decodeFrom(source);
}

int exifOrientation(const uint8_t* d, size_t n) {
  // "Exif" 00 00, then a TIFF header whose offsets count from its own start.
  if (!d || n < 6 || std::memcmp(d, "Exif\0\0", 6) != 0) return 1;
  d += 6;
  n -= 6;
  if (n < 8) return 1;
  const bool little = d[0] == 'I' && d[1] == 'I';
  if (!little && !(d[0] == 'M' && d[1] == 'M')) return 1;
  auto u16 = [&](size_t at) -> uint32_t { return little ? d[at] | d[at + 1] << 8 : d[at] << 8 | d[at + 1]; };
  auto u32 = [&](size_t at) -> uint32_t { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
  if (u16(2) != 42) return 1;
  const uint64_t ifd = u32(4);
  if (ifd > n || n - ifd < 2) return 1;
  const uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t e = ifd + 2 + 12 * uint64_t{i};
    if (e + 12 > n) return 1;
    if (u16(e) != 0x0112) continue;
    // SHORT, one value, held in the entry itself.
    if (u16(e + 2) != 3 || u32(e + 4) != 1) return 1;
    const uint32_t v = u16(e + 8);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  }
  return 1;
}

}  // namespace tarn::picture
