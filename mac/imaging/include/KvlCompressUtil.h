#pragma once
// Compression of printer raster strips: the run-length code, LZMA-alone
// streams and raw LZ4 blocks, plus the CRC-8 that closes an LZ4 frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarn {

class KvlCompressUtil {
 public:
  using Bytes = std::vector<uint8_t>;

  // Never fails; an empty input gives an empty result.
  Bytes rleCompressWithData(const Bytes& data) const;
  // The 13-byte LZMA-alone header and the stream; nothing on failure.
  std::optional<Bytes> lzmaCompressWithData(const Bytes& data) const;
  // One LZ4 block: level 0 the fast compressor, any other the HC one at that
  // level. Nothing when the compressor gives no output.
  std::optional<Bytes> lz4CompressWithData(uint64_t level, const Bytes& data) const;
  // Decodes one block into at most `size` bytes; nothing on a corrupt block.
  std::optional<Bytes> lz4DecompressWithData(const Bytes& data, uint64_t size) const;

  // For callers that compress strip after strip: the block is written to the
  // start of `out`, which only grows, so its bytes past the block are left
  // over; gives the block's length, 0 when the compressor gives no output.
  static size_t lz4CompressTo(uint64_t level, std::span<const uint8_t> data, Bytes& out);
  // Whether `block` decodes to exactly `data`; `scratch` is working space
  // that only grows.
  static bool lz4DecodesTo(std::span<const uint8_t> block, std::span<const uint8_t> data,
                           Bytes& scratch);

  // CRC-8/SMBUS: polynomial 07, initial 00, no reflection, no final XOR.
  static uint8_t crc8(const uint8_t* bytes, size_t count, uint8_t crc = 0);
};

}  // namespace tarn
