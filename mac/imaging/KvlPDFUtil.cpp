#include "KvlPDFUtil.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "Files.h"
#include "tarn/platform/filecontent.h"
#include "tarn/platform/regularfile.h"

#ifdef TARN_PDF
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#endif

namespace tarn {

#ifdef TARN_PDF

// The bytes a document was given as, or the file it is read from in pieces,
// stay alive with it.
class KvlPDFDocument {
 public:
  std::vector<uint8_t> bytes;
  std::optional<platform::RegularFile> file;
  std::unique_ptr<poppler::document> document;
};

namespace {

// The library prints nothing: poppler's own error lines are dropped.
void quietPoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string pathOf(const std::string& url) {
  constexpr std::string_view kScheme = "file://";
  if (url.compare(0, kScheme.size(), kScheme) == 0) return platform::fileUrlPath(url.substr(kScheme.size()));
  return url;
}

bool isAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

// Object numbers cost the PDF library memory up to the highest one named,
// whatever the file holds. No real document names more objects than this
// (the format's own limit), nor many more than it has bytes.
constexpr uint64_t kMaxObjectNumber = 8388607;
constexpr uint64_t kObjectsPerByte = 4;
constexpr uint64_t kObjectsFloor = 1024;

bool isSpace(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Bytes in memory, for the scanner.
class MemoryBytes {
 public:
  explicit MemoryBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t size() const { return bytes_.size(); }
  uint8_t operator[](size_t at) const { return bytes_[at]; }

 private:
  std::span<const uint8_t> bytes_;
};

// A file for the scanner, read a window at a time, each hole in it read as
// one zero byte: the scan gives the same answer for one zero as for a run of
// them (a zero is white space, and white space between tokens counts once),
// so a file that is mostly hole costs what its data costs.
class FileBytes {
 public:
  explicit FileBytes(const platform::RegularFile& file) : file_(file) {
    uint64_t at = 0;
    for (const auto& [start, end] : file.dataStretches()) {
      if (start > at) addPiece(0, 1, true);
      addPiece(start, end - start, false);
      at = end;
    }
    if (file.size() > at) addPiece(0, 1, true);
  }

  size_t size() const { return size_; }

  uint8_t operator[](size_t at) {
    if (at - windowStart_ >= windowLength_) fill(at);
    return at - windowStart_ < windowLength_ ? window_[at - windowStart_] : 0;
  }

 private:
  struct Piece {
    size_t start;  // in the scanned sequence
    uint64_t fileStart;
    uint64_t length;
    bool hole;
  };

  void addPiece(uint64_t fileStart, uint64_t length, bool hole) {
    pieces_.push_back({size_, fileStart, length, hole});
    size_ += static_cast<size_t>(length);
  }

  // The window from `at` on, as far as it reaches or the pieces go; from
  // half a window before `at` when the scan reads backwards.
  void fill(size_t at) {
    windowStart_ = at < windowStart_ ? at - std::min(at, window_.size() / 2) : at;
    windowLength_ = 0;
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                  [](size_t value, const Piece& p) { return value < p.start; });
    if (piece == pieces_.begin()) return;
    for (--piece; piece != pieces_.end() && windowLength_ < window_.size(); ++piece) {
      const uint64_t offset = windowStart_ + windowLength_ - piece->start;
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(piece->length - offset, window_.size() - windowLength_));
      size_t got = want;
      if (piece->hole) {
        std::fill_n(window_.begin() + static_cast<ptrdiff_t>(windowLength_), want, uint8_t{0});
      } else {
        got = file_.readAt(piece->fileStart + offset, window_.data() + windowLength_, want);
      }
      windowLength_ += got;
      if (got < want) break;  // cut short meanwhile
    }
  }

  const platform::RegularFile& file_;
  std::vector<Piece> pieces_;
  size_t size_ = 0;
  std::vector<uint8_t> window_ = std::vector<uint8_t>(size_t{1} << 16);
  size_t windowStart_ = 0;
  size_t windowLength_ = 0;
};

// A scanner over the raw bytes: every step moves forward, so a scan costs
// one pass whatever the bytes are.
template <class Bytes>
class PdfScan {
 public:
  explicit PdfScan(Bytes& bytes) : bytes_(bytes) {}

  // Whether an object header or the end of an object was seen: a file that
  // names no object holds no document.
  bool sawObject() const { return sawObject_; }

  // The highest object number that the cross-reference tables and streams,
  // the trailers and the object headers name.
  uint64_t highestObjectNumber() {
    uint64_t highest = 0;
    for (size_t at = 0; at < bytes_.size(); ++at) {
      if (startsWord(at, "xref") && (at == 0 || !isLetter(bytes_[at - 1]))) {
        pos_ = at + 4;
        highest = std::max(highest, xrefTable());
      } else if (startsWord(at, "/Size")) {
        pos_ = at + 5;
        if (const auto size = number()) highest = std::max(highest, *size);
      } else if (startsWord(at, "/Index")) {
        pos_ = at + 6;
        highest = std::max(highest, indexArray());
      } else if (startsWord(at, "obj")) {
        sawObject_ = true;
        if (at > 0 && isSpace(bytes_[at - 1])) highest = std::max(highest, objectHeaderNumber(at));
      }
    }
    return highest;
  }

 private:
  static bool isLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  bool startsWord(size_t at, std::string_view word) const {
    if (bytes_.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (bytes_[at + i] != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
  }

  void skipSpace() {
    while (pos_ < bytes_.size() && isSpace(bytes_[pos_])) ++pos_;
  }

  // Numbers are held at a ceiling rather than wrapped.
  static uint64_t withDigit(uint64_t value, uint8_t digit) {
    return std::min<uint64_t>(value * 10 + (digit - '0'), UINT32_MAX);
  }

  // A decimal number after white space.
  std::optional<uint64_t> number() {
    skipSpace();
    if (pos_ >= bytes_.size() || !isDigit(bytes_[pos_])) return std::nullopt;
    uint64_t value = 0;
    for (; pos_ < bytes_.size() && isDigit(bytes_[pos_]); ++pos_) value = withDigit(value, bytes_[pos_]);
    return value;
  }

  // A range "first count": true and the highest raised to its end when one follows.
  bool range(uint64_t& highest) {
    const auto first = number();
    const auto count = number();
    if (!first || !count) return false;
    highest = std::max(highest, *first + *count);
    return true;
  }

  // Subsection headers "first count", each followed by its entries
  // "offset generation n|f".
  uint64_t xrefTable() {
    uint64_t highest = 0;
    while (range(highest)) {
      for (;;) {
        const size_t entry = pos_;
        const auto offset = number();
        const auto generation = number();
        skipSpace();
        if (offset && generation && pos_ < bytes_.size() && (bytes_[pos_] == 'n' || bytes_[pos_] == 'f')) {
          ++pos_;
          continue;
        }
        pos_ = entry;
        break;
      }
    }
    return highest;
  }

  // "[first count first count ...]" of a cross-reference stream.
  uint64_t indexArray() {
    skipSpace();
    if (pos_ >= bytes_.size() || bytes_[pos_] != '[') return 0;
    ++pos_;
    uint64_t highest = 0;
    while (range(highest)) continue;
    return highest;
  }

  // "number generation obj": the number, read backwards from "obj".
  uint64_t objectHeaderNumber(size_t objAt) const {
    size_t at = objAt;
    auto backOverSpace = [&] {
      while (at > 0 && isSpace(bytes_[at - 1])) --at;
    };
    auto backOverDigits = [&] {
      const size_t end = at;
      while (at > 0 && isDigit(bytes_[at - 1]) && end - at < 20) --at;
      return end - at;
    };
    backOverSpace();
    if (backOverDigits() == 0) return 0;
    backOverSpace();
    const size_t end = at;
    const size_t digits = backOverDigits();
    if (digits == 0) return 0;
    uint64_t value = 0;
    for (size_t i = at; i < end; ++i) value = withDigit(value, bytes_[i]);
    return value;
  }

  Bytes& bytes_;
  size_t pos_ = 0;
  bool sawObject_ = false;
};

// What cannot be a real document of its size never reaches the library.
template <class Bytes>
bool plausible(Bytes& bytes, uint64_t size) {
  const uint64_t limit = std::min<uint64_t>(kMaxObjectNumber, kObjectsFloor + kObjectsPerByte * size);
  PdfScan<Bytes> scan(bytes);
  return scan.highestObjectNumber() <= limit && scan.sawObject();
}

std::shared_ptr<KvlPDFDocument> open(const KvlPDFUtil::Url& url, const KvlPDFUtil::Data& data,
                                     const KvlPDFUtil::Password& password) {
  quietPoppler();
  auto open = std::make_shared<KvlPDFDocument>();
  if (url) {
    // Read where it lies, never held whole: the library reads what it needs.
    open->file = platform::RegularFile::open(pathOf(*url), static_cast<uint64_t>(std::numeric_limits<int>::max()));
    if (!open->file) return nullptr;
    FileBytes bytes(*open->file);
    if (!plausible(bytes, open->file->size())) return nullptr;
    open->document.reset(poppler::document::load_from_file(open->file->openName()));
  } else if (data) {
    if (data->size() > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
    MemoryBytes bytes(*data);
    if (!plausible(bytes, data->size())) return nullptr;
    open->bytes = *data;
    open->document.reset(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(open->bytes.data()),
                                                               static_cast<int>(open->bytes.size())));
  } else {
    return nullptr;
  }
  if (!open->document) return nullptr;
  if (open->document->is_locked()) {
    // unlock gives true while the document stays locked.
    if (!password || !isAscii(*password) || open->document->unlock(*password, *password)) {
      return nullptr;
    }
  }
  return open;
}

std::unique_ptr<poppler::page> pageOf(const KvlPDFDocument& open, uint64_t page) {
  if (page < 1 || page > static_cast<uint64_t>(open.document->pages())) return nullptr;
  return std::unique_ptr<poppler::page>(open.document->create_page(static_cast<int>(page - 1)));
}

bool turned(const poppler::page& page) {
  const poppler::page::orientation_enum o = page.orientation();
  return o == poppler::page::landscape || o == poppler::page::seascape;
}

KvlRect boxOf(const poppler::page& page) {
  const poppler::rectf box = page.page_rect(poppler::crop_box);
  KvlRect rect{box.x(), box.y(), box.width(), box.height()};
  if (turned(page)) std::swap(rect.width, rect.height);
  return rect;
}

}  // namespace

bool KvlPDFUtil::isSupported() { return true; }

std::shared_ptr<KvlPDFDocument> KvlPDFUtil::createPDFDocument(const Url& url, const Password& password) {
  if (!url) return nullptr;
  return open(url, std::nullopt, password);
}

std::optional<KvlRect> KvlPDFUtil::mediaRectForURL(const Url& url, uint64_t page, const Password& password) {
  const std::shared_ptr<KvlPDFDocument> doc = createPDFDocument(url, password);
  if (!doc) return std::nullopt;
  std::unique_ptr<poppler::page> p = pageOf(*doc, page);
  if (!p) return std::nullopt;
  return boxOf(*p);
}

std::optional<uint64_t> KvlPDFUtil::documentPageCount(const Url& url, const Password& password) {
  const std::shared_ptr<KvlPDFDocument> doc = createPDFDocument(url, password);
  if (!doc) return std::nullopt;
  return static_cast<uint64_t>(std::max(doc->document->pages(), 0));
}

platform::PictureRef KvlPDFUtil::getPdfWithUrl(const Url& url, const Data& data, uint64_t page, int64_t width,
                                               const Password& password) {
  const std::shared_ptr<KvlPDFDocument> doc = open(url, data, password);
  if (!doc) return nullptr;
  std::unique_ptr<poppler::page> p = pageOf(*doc, page);
  if (!p) return nullptr;
  const KvlRect box = boxOf(*p);
  if (!(box.width > 0 && box.height > 0)) return nullptr;
  const double w = width == -1 ? std::trunc(box.width) : static_cast<double>(width);
  if (!(w > 0)) return nullptr;
  const double h = std::ceil(w / (box.width / box.height));
  // Past the picture limits nothing could be drawn anyway.
  if (w > 65535 || h > 65535 || w * h > double(1 << 26)) return nullptr;
  const int W = static_cast<int>(w);
  const int H = static_cast<int>(h);

  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, false);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, false);
  renderer.set_render_hint(poppler::page_renderer::text_hinting, false);
  renderer.set_image_format(poppler::image::format_argb32);
  // Resolutions that map the box onto exactly W x H pixels.
  const poppler::image image = renderer.render_page(p.get(), 72.0 * W / box.width, 72.0 * H / box.height, 0, 0, W, H);
  if (!image.is_valid() || image.width() < W || image.height() < H) return nullptr;

  // Premultiplied ARGB in native words to premultiplied RGBA bytes.
  std::vector<uint8_t> rgba(static_cast<size_t>(W) * static_cast<size_t>(H) * 4);
  for (int y = 0; y < H; ++y) {
    const auto* row =
        reinterpret_cast<const uint32_t*>(image.const_data() + static_cast<size_t>(y) * image.bytes_per_row());
    uint8_t* out = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(W) * 4;
    for (int x = 0; x < W; ++x) {
      const uint32_t v = row[x];
      out[4 * x + 0] = static_cast<uint8_t>(v >> 16);
      out[4 * x + 1] = static_cast<uint8_t>(v >> 8);
      out[4 * x + 2] = static_cast<uint8_t>(v);
      out[4 * x + 3] = static_cast<uint8_t>(v >> 24);
    }
  }
  return platform::Picture::fromRgba(std::move(rgba), static_cast<uint32_t>(W), static_cast<uint32_t>(H));
}

#else  // without PDF support

class KvlPDFDocument {};

bool KvlPDFUtil::isSupported() { return false; }

std::shared_ptr<KvlPDFDocument> KvlPDFUtil::createPDFDocument(const Url&, const Password&) { return nullptr; }

std::optional<KvlRect> KvlPDFUtil::mediaRectForURL(const Url&, uint64_t, const Password&) { return std::nullopt; }

std::optional<uint64_t> KvlPDFUtil::documentPageCount(const Url&, const Password&) { return std::nullopt; }

platform::PictureRef KvlPDFUtil::getPdfWithUrl(const Url&, const Data&, uint64_t, int64_t, const Password&) {
  return nullptr;
}

#endif

std::optional<KvlRect> KvlPDFUtil::mediaRectForURL(const Url& url, uint64_t page) {
  return mediaRectForURL(url, page, std::nullopt);
}

std::optional<KvlRect> KvlPDFUtil::mediaRectForURL(const Url& url) { return mediaRectForURL(url, 1, std::nullopt); }

uint64_t KvlPDFUtil::pageCountForURL(const Url& url, const Password& password) {
  return documentPageCount(url, password).value_or(0);
}

uint64_t KvlPDFUtil::pageCountForURL(const Url& url) { return pageCountForURL(url, std::nullopt); }

platform::PictureRef KvlPDFUtil::getPdfWithUrl(const Url& url, const Data& data, uint64_t page, int64_t width) {
  return getPdfWithUrl(url, data, page, width, std::nullopt);
}

platform::PictureRef KvlPDFUtil::getPdfWithUrl(const Url& url, const Data& data, uint64_t page) {
  return getPdfWithUrl(url, data, page, -1, std::nullopt);
}

std::vector<platform::PictureRef> KvlPDFUtil::getPdfWithUrl(const Url& url, const Data& data,
                                                            const Password& password) {
  std::vector<platform::PictureRef> pictures;
  const uint64_t count = pageCountForURL(url, password);
  for (uint64_t page = 1; page <= count; ++page) {
    if (platform::PictureRef picture = getPdfWithUrl(url, data, page, -1, password)) {
      pictures.push_back(std::move(picture));
    }
  }
  return pictures;
}

std::vector<platform::PictureRef> KvlPDFUtil::getPdfWithUrl(const Url& url, const Data& data) {
  return getPdfWithUrl(url, data, Password(std::nullopt));
}

}  // namespace tarn
