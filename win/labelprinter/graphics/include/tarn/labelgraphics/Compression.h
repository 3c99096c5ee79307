// The two raster codings of the graphics blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/core/CKVLQueue.h"
#include "tarn/compress/LzmaAlone.h"

// Run-length code: bytes other than 00 and FF are copied; a run of 00 or of FF
// (1..255 long, runs may cross rows) becomes the byte and the run length.
// Returns the output's length.
uint32_t encodeRle(const uint8_t* bytes, uint32_t count, CKVLQueue& out);

// Tests put a failing compressor in place of kvlSimpleCompress for the LCL
// block; nullptr restores it.
using BlockCompressor = int32_t (*)(const uint8_t*, size_t, std::vector<uint8_t>&);
void setBlockCompressorForTesting(BlockCompressor compressor);
BlockCompressor blockCompressor();
