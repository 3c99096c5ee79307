// Fuzz target over the PDF reader: the application hands it files of its own.
// The first byte chooses the width of the rendering, whether a password is
// tried and whether the bytes come as a file or in memory; the rest is the
// document. Nothing may crash, hang or read out of bounds, and what comes
// back must be whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KvlPDFUtil.h"
#include "ScratchFolder.h"

using tarn::KvlPDFUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const int64_t width = flags & 0x40 ? -1 : 1 + (flags & 0x3F);
  const KvlPDFUtil::Password password = flags & 0x80 ? KvlPDFUtil::Password("user") : std::nullopt;
  const std::vector<uint8_t> document(data + 1, data + size);

  const auto whole = [](const tarn::platform::PictureRef& picture) {
    if (picture && (picture->width() <= 0 || picture->height() <= 0 ||
                    picture->rgba().size() != 4ull * picture->pixelsWide() * picture->pixelsHigh()))
      std::abort();
  };
  // A page as big as the box says is drawn for width -1: only small boxes then.
  const auto small = [](const std::optional<tarn::KvlRect>& box) {
    return box && box->width > 0 && box->width <= 256 && box->height > 0 && box->height <= 256;
  };

  const std::string path = writeScratchFile("document.pdf", document.data(), document.size());
  const auto pages = KvlPDFUtil::documentPageCount(path, password);
  if (pages && *pages != KvlPDFUtil::pageCountForURL(path, password)) std::abort();
  for (uint64_t page = 0; pages && page <= *pages + 1 && page <= 3; ++page) {
    const auto box = KvlPDFUtil::mediaRectForURL(path, page, password);
    if (box && (!pages || page == 0 || page > *pages)) std::abort();
    if (width > 0 || small(box)) whole(KvlPDFUtil::getPdfWithUrl(path, std::nullopt, page, width, password));
  }
  // The same bytes in memory, first page.
  if (flags & 0x20) whole(KvlPDFUtil::getPdfWithUrl(std::nullopt, document, 1, 1 + (flags & 0x1F), password));
  return 0;
}
