// The pictures a receipt printer prints, decoded from the commands its stream
// reader cut: GS v 0 strips, the run-length, LZMA and LZ4 frames and the
// impact printers' ESC * bands. Each command is one strip of dot lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::emu::detail {

struct RasterStrip {
  bool bad = false;           // the frame did not check: no rows
  int width = 0;              // dots
  int height = 0;             // dot lines
  std::vector<uint8_t> rows;  // 1 bit per dot, MSB first, 1 black, ceil(width / 8) bytes per row
};

// nullopt: the command is no picture. Reads nothing outside `cmd`.
std::optional<RasterStrip> decodeReceiptRaster(const std::string& name, const std::vector<uint8_t>& cmd);

// CRC-8 of the LZ4 frame: polynomial 07, initial 00, MSB first, no final XOR.
uint8_t receiptCrc8(const uint8_t* data, size_t size);

}  // namespace tarn::emu::detail
