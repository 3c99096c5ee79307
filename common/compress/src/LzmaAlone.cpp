/*
 * Compresses a memory buffer into one LZMA stream. Header and encoded data gather in a working
 * buffer and reach the caller's vector only once encoding has succeeded. The encoder handle is
 * kept between calls, but dropped after a failure, and the next call then makes another. The
 * one-shot function takes the same path with an encoder that lives for a single call.
 */
#include "tarn/compress/LzmaAlone.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <lzma/LzmaEnc.h>

namespace {

// Pictures may be private: the working copy is cleared before release.
struct WipedBytes {
  ~WipedBytes() {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  }
  std::vector<uint8_t> bytes;
};

}  // namespace

namespace {

constexpr uint32_t kDictionarySize = 1u << 20;

void* lzmaAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void lzmaFree(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {lzmaAlloc, lzmaFree};

struct MemoryIn {
  // Must stay the first member: the encoder passes back a pointer to it, which the callback casts
  // to the whole struct.
  ISeqInStream vt;
  const uint8_t* data;
  size_t left;
};

SRes readMemory(void* p, void* buf, size_t* size) {
  auto* in = static_cast<MemoryIn*>(p);
  // With 5 bytes left and 8 asked for, 5 are given; after that 0 with SZ_OK, which tells the
  // encoder the input has ended.
  const size_t n = *size < in->left ? *size : in->left;
  if (n) std::memcpy(buf, in->data, n);
  in->data += n;
  in->left -= n;
  *size = n;
  return SZ_OK;
}

struct MemoryOut {
  ISeqOutStream vt;
  std::vector<uint8_t>* out;
};

size_t writeMemory(void* p, const void* buf, size_t size) {
  auto* o = static_cast<MemoryOut*>(p);
  // No exception may unwind through the C encoder, so a failed insert becomes a short count.
  try {
    const auto* b = static_cast<const uint8_t*>(buf);
    o->out->insert(o->out->end(), b, b + size);
  } catch (const std::bad_alloc&) {
    return 0;  // the encoder reports a write error
  }
  return size;
}

}  // namespace

KvlLzmaAloneEncoder::KvlLzmaAloneEncoder() { make(); }

bool KvlLzmaAloneEncoder::make() {
  CLzmaEncHandle enc = LzmaEnc_Create(&g_alloc);
  if (!enc) {
    made_ = SZ_ERROR_MEM;
    return false;
  }
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 5;
  props.dictSize = kDictionarySize;
  // lc, lp and pb must agree with the properties byte that compress() writes by hand, as must the
  // dictionary size.
  props.lc = 3;
  props.lp = 0;
  props.pb = 2;
  props.algo = 1;
  props.fb = 32;
  props.btMode = 1;
  props.numHashBytes = 4;
  props.mc = 32;
  props.writeEndMark = 1;
  props.numThreads = 1;
  made_ = LzmaEnc_SetProps(enc, &props);
  if (made_ != SZ_OK) {
    LzmaEnc_Destroy(enc, &g_alloc, &g_alloc);
    return false;
  }
  encoder_ = enc;
  return true;
}

KvlLzmaAloneEncoder::~KvlLzmaAloneEncoder() {
  if (encoder_) LzmaEnc_Destroy(static_cast<CLzmaEncHandle>(encoder_), &g_alloc, &g_alloc);
}

int32_t KvlLzmaAloneEncoder::compress(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
  out.clear();
  if (!bytes && count > 0) return SZ_ERROR_PARAM;
  // Tries again if an earlier make() failed.
  if (!encoder_ && !make()) return made_;
  SRes rc = SZ_OK;
  WipedBytes stream;
  try {
    stream.bytes.reserve(13 + count / 2 + 64);
    // Properties byte (pb * 5 + lp) * 9 + lc, dictionary size, input size.
    stream.bytes.push_back((2 * 5 + 0) * 9 + 3);
    for (int i = 0; i < 4; ++i) stream.bytes.push_back(static_cast<uint8_t>(kDictionarySize >> (8 * i)));
    // Low byte first: 300 gives 2C 01 and six zeros. Widening keeps shifts up to 56 defined where
    // size_t has 32 bits.
    for (int i = 0; i < 8; ++i) stream.bytes.push_back(static_cast<uint8_t>(uint64_t{count} >> (8 * i)));
  } catch (const std::bad_alloc&) {
    rc = SZ_ERROR_MEM;
  }
  if (rc == SZ_OK) {
    // Each call starts afresh (state, prices and match finder), so the
    // stream depends on these bytes alone; the window is only reused.
    MemoryIn in{{readMemory}, bytes, count};
    MemoryOut o{{writeMemory}, &stream.bytes};
    rc = LzmaEnc_Encode(static_cast<CLzmaEncHandle>(encoder_), &o.vt, &in.vt, nullptr, &g_alloc, &g_alloc);
  }
  if (rc != SZ_OK) {
    // A failed encode may leave the encoder half done: the next one is new.
    LzmaEnc_Destroy(static_cast<CLzmaEncHandle>(encoder_), &g_alloc, &g_alloc);
    // Keeps the destructor from freeing it twice and makes the next call build a new one.
    encoder_ = nullptr;
    return rc;
  }
  try {
    out.assign(stream.bytes.begin(), stream.bytes.end());
  } catch (const std::bad_alloc&) {
    return SZ_ERROR_MEM;
  }
  return SZ_OK;
}

int32_t kvlSimpleCompress(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
  KvlLzmaAloneEncoder encoder;
  return encoder.compress(bytes, count, out);
}
