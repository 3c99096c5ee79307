#include "Lz4FrameWriter.h"

#include <cstring>
#include <span>

#include "KvlCompressUtil.h"

namespace tarn {

namespace {

// Copies a line in 16-byte pieces, the last one overlapping the one before,
// so a line costs a few moves rather than a library call.
inline void copyLine(uint8_t* to, const uint8_t* from, size_t n) {
  if (n < 16) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
    return;
  }
  size_t i = 0;
  for (; i + 64 <= n; i += 64) std::memcpy(to + i, from + i, 64);
  for (; i + 16 <= n; i += 16) std::memcpy(to + i, from + i, 16);
  if (i < n) std::memcpy(to + n - 16, from + n - 16, 16);
}

// Records of a width known here: the copy is a few straight moves.
template <size_t N>
void fixedRecords(uint8_t* out, const uint8_t* raster, size_t lines) {
  static_assert(N <= 0xFF);
  for (size_t r = 0; r < lines; ++r, out += N + 4, raster += N) {
    out[0] = 0x16;
    out[1] = static_cast<uint8_t>(N);
    std::memcpy(out + 2, raster, N);
    out[2 + N] = 0x15;
    out[3 + N] = 0x01;
  }
}

}  // namespace

void writeLineRecords(uint8_t* out, const uint8_t* raster, size_t lineBytes, size_t marginBytes,
                      size_t lines) {
  // The usual paper widths: 58 mm (384 dots), 80 mm (576) and 832 dots.
  if (marginBytes == 0) {
    switch (lineBytes) {
      case 48: return fixedRecords<48>(out, raster, lines);
      case 72: return fixedRecords<72>(out, raster, lines);
      case 104: return fixedRecords<104>(out, raster, lines);
      default: break;
    }
  }
  const size_t count = lineBytes + marginBytes;
  for (size_t r = 0; r < lines; ++r, out += count + 4, raster += lineBytes) {
    out[0] = 0x16;
    out[1] = static_cast<uint8_t>(count);
    if (marginBytes != 0) std::memset(out + 2, 0, marginBytes);
    copyLine(out + 2 + marginBytes, raster, lineBytes);
    out[2 + count] = 0x15;
    out[3 + count] = 0x01;
  }
}

// Not zero-filled: every byte used is written first.
Lz4FrameWriter::Lz4FrameWriter(size_t lineBytes, size_t maxLines)
    : lineBytes_(lineBytes),
      maxRecords_(maxLines * (lineBytes + 4)),
      blockRoom_(KvlCompressUtil::lz4Bound(maxRecords_)),
      records_(std::make_unique_for_overwrite<uint8_t[]>(maxRecords_)),
      block_(std::make_unique_for_overwrite<uint8_t[]>(blockRoom_)),
      decoded_(std::make_unique_for_overwrite<uint8_t[]>(maxRecords_)) {}

Lz4FrameWriter::Outcome Lz4FrameWriter::append(std::vector<uint8_t>& out, const uint8_t* strip,
                                               size_t lines) {
  const size_t length = lines * (lineBytes_ + 4);
  if (length > maxRecords_) return Outcome::kNoBlock;
  writeLineRecords(records_.get(), strip, lineBytes_, 0, lines);
  const std::span<const uint8_t> records(records_.get(), length);
  const size_t blockLength =
      KvlCompressUtil::lz4CompressTo(0, records, std::span<uint8_t>(block_.get(), blockRoom_));
  const std::span<const uint8_t> block(block_.get(), blockLength);
  if (blockLength == 0 || blockLength > 0xFFFF) return Outcome::kNoBlock;
  // The printer gets the block only when it decodes back to the records.
  if (!KvlCompressUtil::lz4DecodesTo(block, records,
                                     std::span<uint8_t>(decoded_.get(), maxRecords_)))
    return Outcome::kNotDecoded;
  const size_t start = out.size();
  const uint8_t header[9] = {0x1D, 0x28, 0x7D, 0xFC, 0x01,
                             static_cast<uint8_t>(blockLength >> 8),
                             static_cast<uint8_t>(blockLength),
                             static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)};
  out.insert(out.end(), header, header + sizeof header);
  out.insert(out.end(), block.begin(), block.end());
  out.push_back(KvlCompressUtil::crc8(out.data() + start, out.size() - start));
  return Outcome::kAppended;
}

}  // namespace tarn
