// The two raster codings of the graphics blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/core/CKVLQueue.h"

// Run-length code: bytes other than 00 and FF are copied; a run of 00 or of FF
// (1..255 long, runs may cross rows) becomes the byte and the run length.
// Returns the output's length.
uint32_t encodeRle(const uint8_t* bytes, uint32_t count, CKVLQueue& out);

// LZMA-alone stream: 5D, dictionary size 1 MiB and the input size as 64-bit,
// all little-endian, then the data (level 5, lc 3, lp 0, pb 2, end marker).
// 0 with `out` holding the stream, else the encoder's error code and `out`
// empty.
int32_t kvlSimpleCompress(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);

// Tests put a failing compressor in place of kvlSimpleCompress for the LCL
// block; nullptr restores it.
using BlockCompressor = int32_t (*)(const uint8_t*, size_t, std::vector<uint8_t>&);
void setBlockCompressorForTesting(BlockCompressor compressor);
BlockCompressor blockCompressor();
