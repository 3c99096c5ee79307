#pragma once
// Compression of printer raster strips: the run-length code, LZMA-alone
// streams and raw LZ4 blocks, plus the CRC-8 that closes an LZ4 frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#pragma GCC visibility push(default)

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

  // For callers that compress strip after strip into buffers of their own.
  // The most a block of `size` input bytes can take; 0 past what LZ4 takes.
  static size_t lz4Bound(size_t size);
  // Writes the block to the start of `out`, which must hold lz4Bound of the
  // input; gives the block's length, 0 when the compressor gives no output
  // or `out` is too short.
  static size_t lz4CompressTo(uint64_t level, std::span<const uint8_t> data, std::span<uint8_t> out);
  // Whether `block` decodes to exactly `data`; `scratch` is working space of
  // at least data's length.
  static bool lz4DecodesTo(std::span<const uint8_t> block, std::span<const uint8_t> data, std::span<uint8_t> scratch);

  // CRC-8/SMBUS: polynomial 07, initial 00, no reflection, no final XOR.
  static uint8_t crc8(const uint8_t* bytes, size_t count, uint8_t crc = 0);
};

}  // namespace tarn

#pragma GCC visibility pop
