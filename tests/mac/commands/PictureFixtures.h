#pragma once
// Pictures drawn from a rule, and the row raster they should give, packed by
// hand: the builders' image tests compare the two.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Picture.h"

namespace tarn::testing {

// Black where on(x, y), white elsewhere.
template <typename F>
platform::PictureRef picture(uint32_t w, uint32_t h, F on) {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t v = on(x, y) ? 0 : 255;
      rgba.insert(rgba.end(), {v, v, v, 255});
    }
  return platform::Picture::fromRgba(std::move(rgba), w, h);
}

inline platform::PictureRef black(uint32_t w, uint32_t h) {
  return picture(w, h, [](uint32_t, uint32_t) { return true; });
}

// One bit a dot, rows of whole bytes, first dot in the most significant bit.
template <typename F>
std::vector<uint8_t> rowRaster(uint32_t w, uint32_t h, F on) {
  const uint32_t b = (w + 7) / 8;
  std::vector<uint8_t> out(size_t{b} * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (on(x, y)) out[y * b + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

// One page of a hand-written PDF: its media box in points and its drawing
// operators.
struct PdfPage {
  int width, height;
  std::string content;
};

// A PDF document of these pages, with its cross-reference table. No pages:
// an empty document.
inline std::string pdfDocument(const std::vector<PdfPage>& pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (const PdfPage& page : pages) {
    objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
                      "\nendstream");
    const size_t stream = objects.size();
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(page.width) + " " +
                      std::to_string(page.height) + "] /Contents " + std::to_string(stream) +
                      " 0 R /Resources << >> >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace tarn::testing
