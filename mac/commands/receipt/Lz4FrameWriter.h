#pragma once
// The receipt printer's LZ4 frame: 1D 28 7D FC 01, the block's and the line
// records' lengths (big-endian), one LZ4 block of the strip's line records,
// and a CRC-8 of all before it. A frame is sent only when its block decodes
// back to the records.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarn {

// Whether `block` is one LZ4 block that decodes to exactly `data`, under the
// format's rules for a block's end (the last five bytes literals, no match
// starting in the last twelve). Reads the block once and writes nothing.
// `copyTo`, when given, is room for block.size() bytes where the caller will
// copy the block: its cache lines are fetched for writing as the walk goes.
// Without it, the block's own lines ahead are fetched the same way (the walk
// carries one prefetch distance and no branch for it).
// Compares 32 bytes at a time where the processor has AVX2.
bool lz4BlockDecodesTo(std::span<const uint8_t> block, std::span<const uint8_t> data, const uint8_t* copyTo = nullptr);
// The same check with 16-byte compares only, as on processors without AVX2.
bool lz4BlockDecodesToNarrow(std::span<const uint8_t> block, std::span<const uint8_t> data,
                             const uint8_t* copyTo = nullptr);

class Lz4FrameWriter {
 public:
  // For strips of at most `maxLines` records of `recordBytes` bytes each
  // (line bytes + 4); the caller keeps maxLines x recordBytes <= 65535. Its
  // working space is taken here once, for every strip of a picture.
  Lz4FrameWriter(size_t recordBytes, size_t maxLines);

  enum class Outcome { kAppended, kNoBlock, kNotDecoded };

  // Appends the frame of the `lines` line records (at most maxLines) at
  // `records`. Otherwise `out` stays as it was: kNoBlock when the compressor
  // gives no block or one over 65535 bytes, kNotDecoded when the block does
  // not decode back to the records.
  Outcome append(std::vector<uint8_t>& out, const uint8_t* records, size_t lines);

 private:
  size_t recordBytes_;
  size_t maxRecords_;
  size_t blockRoom_;
  std::unique_ptr<uint8_t[]> block_;
};

}  // namespace tarn
