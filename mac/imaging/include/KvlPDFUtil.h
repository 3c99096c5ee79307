#pragma once
// PDF pages for the builders: page count, page box and one page rendered
// into a picture of a given width. Built over poppler; in a build without
// PDF support (TARN_PDF off) every operation reports failure: the null
// rectangle, a count of 0, no picture, an empty list.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Picture.h"

#pragma GCC visibility push(default)

namespace tarn {

struct KvlRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const KvlRect&) const = default;
};

// An open document, ready for its pages: released with its last reference.
class KvlPDFDocument;

class KvlPDFUtil {
 public:
  using Url = std::optional<std::string>;  // a file path or file:// URL; none
  using Password = std::optional<std::string>;
  using Data = std::optional<std::vector<uint8_t>>;

  // False in a build without PDF support.
  static bool isSupported();

  // The document at the URL, unlocked with the password when it is locked;
  // none when there is no URL, it does not open, or it stays locked.
  static std::shared_ptr<KvlPDFDocument> createPDFDocument(const Url& url, const Password& password);

  // The page's crop box, width and height swapped for a page turned by 90 or
  // 270 degrees; none (the null rectangle) when the page cannot be read.
  // Pages count from 1. A password is tried only on a locked document, and
  // only when it is ASCII.
  static std::optional<KvlRect> mediaRectForURL(const Url& url, uint64_t page, const Password& password);
  static std::optional<KvlRect> mediaRectForURL(const Url& url, uint64_t page);
  static std::optional<KvlRect> mediaRectForURL(const Url& url);
  static uint64_t pageCountForURL(const Url& url, const Password& password);
  // The same count, none when the document cannot be opened (a document
  // without pages gives 0).
  static std::optional<uint64_t> documentPageCount(const Url& url, const Password& password);
  static uint64_t pageCountForURL(const Url& url);

  // The page drawn into W x H pixels without antialiasing: W the width, or
  // the box width truncated for -1; H = ceil(W / (box width / box height)).
  // The URL wins over the data when both are given.
  static platform::PictureRef getPdfWithUrl(const Url& url, const Data& data, uint64_t page, int64_t width,
                                            const Password& password);
  static platform::PictureRef getPdfWithUrl(const Url& url, const Data& data, uint64_t page, int64_t width);
  static platform::PictureRef getPdfWithUrl(const Url& url, const Data& data, uint64_t page);
  // Every page at its own width, pages that give no picture left out; the
  // page count comes from the URL, so data alone gives an empty list.
  static std::vector<platform::PictureRef> getPdfWithUrl(const Url& url, const Data& data, const Password& password);
  static std::vector<platform::PictureRef> getPdfWithUrl(const Url& url, const Data& data);
};

}  // namespace tarn

#pragma GCC visibility pop
