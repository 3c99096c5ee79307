/*
 * Turns one complete picture command into rows of packed dots. decodeReceiptRaster picks a decoder
 * by the name the stream reader gave the command, and each decoder checks the frame's own lengths
 * and marks before it trusts them. A frame that fails comes back as a strip marked bad, which
 * keeps a broken picture apart from nullopt, a command that is no picture. The LZMA frame holds a
 * whole GS v 0 command, so its unpacked bytes go through gsV0 again.
 */
#include "ReceiptRaster.h"

#include "AloneLzma.h"
#include "ReceiptStream.h"

#include <lz4.h>

#include <algorithm>

namespace tarn::emu::detail {

namespace {

using Bytes = std::vector<uint8_t>;
using Strip = std::optional<RasterStrip>;

constexpr uint8_t kRleMark[] = {0x08, 0x43, 0x52};
constexpr uint8_t kLzmaMark[] = {0x08, 0x43, 0x4C};
constexpr uint8_t kLz4Head[] = {0x1D, 0x28, 0x7D, 0xFC, 0x01};
constexpr uint8_t kRecordStart = 0x16;
constexpr uint8_t kRecordEnd[] = {0x15, 0x01};

size_t le16(const uint8_t* p) { return size_t(p[0]) | size_t(p[1]) << 8; }
size_t be16(const uint8_t* p) { return size_t(p[0]) << 8 | size_t(p[1]); }

template <size_t N>
bool at(const Bytes& b, size_t pos, const uint8_t (&want)[N]) {
  // pos is compared with the size first, so that the subtraction after it cannot wrap.
  return pos <= b.size() && b.size() - pos >= N && std::equal(want, want + N, b.begin() + std::ptrdiff_t(pos));
}

Strip bad() {
  RasterStrip s;
  s.bad = true;
  return s;
}

Strip strip(size_t widthBytes, size_t lines, Bytes rows) {
  RasterStrip s;
  s.width = int(widthBytes * 8);
  s.height = int(lines);
  s.rows = std::move(rows);
  return s;
}

// 1D 76 30 m xL xH yL yH, then xL xH x yL yH bytes. The scaling mode is not applied.
Strip gsV0(const uint8_t* p, size_t size) {
  if (size < 8 || p[0] != 0x1D || p[1] != 0x76 || p[2] != 0x30) return bad();
  const size_t b = le16(p + 4), n = le16(p + 6);
  // The length must match exactly: 2 bytes by 3 lines needs 14 bytes in all and gives 16 by 3
  // dots.
  if (size - 8 != b * n) return bad();
  return strip(b, n, Bytes(p + 8, p + size));
}

// 08 43 52 00x5 w(2) n(2), the run-length code, 08 43 52 FF 00.
Strip rle(const Bytes& c) {
  static constexpr uint8_t kZeros[] = {0, 0, 0, 0, 0};
  static constexpr uint8_t kTrailer[] = {0x08, 0x43, 0x52, 0xFF, 0x00};
  // 17 bytes are the 12 of the head plus the 5 of the trailer, so the code between them may be
  // empty.
  if (c.size() < 17 || !at(c, 0, kRleMark) || !at(c, 3, kZeros) || !at(c, c.size() - 5, kTrailer)) return bad();
  const size_t width = le16(&c[8]), n = le16(&c[10]);
  if (width % 8 != 0) return bad();
  const size_t want = width / 8 * n, end = c.size() - 5;
  Bytes rows;
  rows.reserve(want);
  for (size_t i = 12; i < end;) {
    const uint8_t v = c[i];
    // Only 00 and FF are run values, each followed by its count; other bytes stand for themselves.
    // With 16 dots by 2 lines, FF 03 81 gives FF FF FF 81, the 4 bytes wanted.
    if (v != 0x00 && v != 0xFF) {
      rows.push_back(v);
      ++i;
      continue;
    }
    // end stops short of the trailer, so a trailer byte is never taken for a count.
    if (i + 1 >= end || c[i + 1] == 0) return bad();  // a run without its count
    if (rows.size() + c[i + 1] > want) return bad();
    rows.insert(rows.end(), c[i + 1], v);
    i += 2;
  }
  if (rows.size() != want) return bad();
  return strip(width / 8, n, std::move(rows));
}

// 08 43 4C 00 00 L(3), an LZMA-alone stream of a GS v 0 command, 08 43 4C FF.
Strip lzma(const Bytes& c) {
  static constexpr uint8_t kTrailer[] = {0x08, 0x43, 0x4C, 0xFF};
  if (c.size() < 12 || !at(c, 0, kLzmaMark) || c[3] != 0 || c[4] != 0) return bad();
  // Three bytes, low first: 10 02 00 is 528, which makes a frame of 540 bytes.
  const size_t len = size_t(c[5]) | size_t(c[6]) << 8 | size_t(c[7]) << 16;
  if (c.size() != 8 + len + 4 || !at(c, 8 + len, kTrailer)) return bad();
  auto inner = decodeAloneLzma(c.data() + 8, len, kMaxReceiptCommand);
  if (!inner) return bad();
  return gsV0(inner->data(), inner->size());
}

// 1D 28 7D FC 01 C(BE) R(BE), an LZ4 block of line records, CRC-8.
Strip lz4(const Bytes& c) {
  if (c.size() < 10 || !at(c, 0, kLz4Head)) return bad();
  const size_t blockSize = be16(&c[5]), recordsSize = be16(&c[7]);
  // The last byte is the CRC over everything before it, the head included.
  if (c.size() != 9 + blockSize + 1 || receiptCrc8(c.data(), c.size() - 1) != c.back()) return bad();
  if (recordsSize == 0 || blockSize == 0) return bad();
  Bytes records(recordsSize);
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(&c[9]), reinterpret_cast<char*>(records.data()),
                                      int(blockSize), int(recordsSize));
  // A malformed block gives a negative result and a short one too few bytes; both fail here.
  if (got != int(recordsSize)) return bad();
  // Records: 16 count data(count) 15 01, one per dot line, all of one width.
  Bytes rows;
  size_t width = 0, lines = 0;
  for (size_t i = 0; i < records.size();) {
    if (records.size() - i < 2 || records[i] != kRecordStart) return bad();
    const size_t count = records[i + 1];
    // The first record sets the width for the rest. Two records 16 02 AA BB 15 01 take 12 bytes
    // and make 2 lines of 16 dots.
    if (lines == 0) width = count;
    if (count != width || records.size() - i < 2 + count + 2 || !at(records, i + 2 + count, kRecordEnd)) return bad();
    rows.insert(rows.end(), records.begin() + std::ptrdiff_t(i + 2), records.begin() + std::ptrdiff_t(i + 2 + count));
    i += 2 + count + 2;
    ++lines;
  }
  return strip(width, lines, std::move(rows));
}

// 1B 2A m nL nH: n columns of one byte (m below 32, 8 lines) or three bytes
// (24 lines), the top dot in the most significant bit.
Strip escStar(const Bytes& c) {
  if (c.size() < 5) return bad();
  const size_t n = le16(&c[3]), depth = c[2] >= 32 ? 3 : 1;
  if (c.size() != 5 + n * depth) return bad();
  const size_t rowBytes = (n + 7) / 8, lines = depth * 8;
  // Starts all white, and the loop only sets black dots. It turns columns into rows: with n = 16
  // and depth 3, dot x = 9, y = 10 is bit 20 of c[33] and becomes bit 40 of rows[21].
  Bytes rows(rowBytes * lines);
  for (size_t x = 0; x < n; ++x)
    for (size_t y = 0; y < lines; ++y)
      if (c[5 + x * depth + y / 8] & (0x80 >> (y % 8))) rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
  // Filled in directly because strip() takes its width in whole bytes, while n may be any number
  // of dots.
  RasterStrip s;
  s.width = int(n);
  s.height = int(lines);
  s.rows = std::move(rows);
  return s;
}

}  // namespace

uint8_t receiptCrc8(const uint8_t* data, size_t size) {
  uint8_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The bit shifted out at the top decides whether 07 is mixed in: the single byte 01 reaches 80
    // after seven steps, and the eighth gives 07.
    for (int bit = 0; bit < 8; ++bit) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

std::optional<RasterStrip> decodeReceiptRaster(const std::string& name, const Bytes& cmd) {
  // The names must stay equal to those cutReceiptCommand builds; one that differs, such as "GS v
  // 1", falls through to nullopt.
  if (name == "GS v 0") return gsV0(cmd.data(), cmd.size());
  if (name == "RLE frame") return rle(cmd);
  if (name == "LZMA frame") return lzma(cmd);
  if (name == "LZ4 frame") return lz4(cmd);
  if (name == "ESC *") return escStar(cmd);
  return std::nullopt;
}

}  // namespace tarn::emu::detail
