// One-shot LZMA-alone compression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// LZMA-alone stream: 5D, dictionary size 1 MiB and the input size as 64-bit,
// all little-endian, then the data (level 5, lc 3, lp 0, pb 2, end marker).
// 0 with `out` holding the stream, else the encoder's error code and `out`
// empty.
int32_t kvlSimpleCompress(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);

// The same streams from one encoder kept for input after input: its match
// finder is made once instead of for every stream.
class KvlLzmaAloneEncoder {
 public:
  KvlLzmaAloneEncoder();
  ~KvlLzmaAloneEncoder();
  KvlLzmaAloneEncoder(const KvlLzmaAloneEncoder&) = delete;
  KvlLzmaAloneEncoder& operator=(const KvlLzmaAloneEncoder&) = delete;
  // As kvlSimpleCompress.
  int32_t compress(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);

 private:
  bool make();
  void* encoder_ = nullptr;  // none when it could not be made
  int32_t made_ = 0;         // why not
};
