// What the emulated label printer records: every command line it read and
// every graphics block, decoded back to the raster that would print.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::emu {

using LabelBytes = std::vector<uint8_t>;

// One command line, without its CR LF, as the printer's bytes.
struct LabelLine {
  std::chrono::steady_clock::time_point at;
  uint8_t id;  // hub device id; 0 for the bare printer
  std::string text;
};

enum class GraphicsKind { LD, LCR, LCL };

// One graphics block: its header, then the raster it decodes to, top row
// first, bytesPerRow bytes a row.
struct LabelGraphic {
  std::chrono::steady_clock::time_point at;
  uint8_t id;
  GraphicsKind kind;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t bytesPerRow = 0;
  uint16_t rows = 0;
  uint32_t codedLength = 0;  // bytes after the header (LCL: its length field)
  LabelBytes raster;         // the decoded picture
  bool decoded = false;      // the data gave exactly bytesPerRow * rows bytes
  bool lineEnd = false;      // CR LF followed the block
};

}  // namespace tarn::emu
