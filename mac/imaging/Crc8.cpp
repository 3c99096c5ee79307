#include "Crc8.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#define TARN_CRC8_FOLD 1
#endif

namespace tarn::crc8Forms {

namespace {

constexpr uint8_t kPoly = 0x07;

// Sixteen bytes a table step: the register is linear in its input, so the
// CRC of a run of bytes is the XOR of each byte's CRC followed by the zero
// bytes after it; table k holds a byte's CRC followed by k zero bytes. Only
// the first byte's lookup waits on the running value.
constexpr size_t kSlice = 16;
using Tables = std::array<std::array<uint8_t, 256>, kSlice>;

constexpr Tables makeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ kPoly : crc << 1);
    t[0][static_cast<size_t>(i)] = crc;
  }
  for (size_t k = 1; k < kSlice; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = t[0][t[k - 1][i]];
  return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

uint8_t byTable(const uint8_t* bytes, size_t count, uint8_t crc) {
  size_t i = 0;
  for (; i + kSlice <= count; i += kSlice) {
    const uint8_t* b = bytes + i;
    auto at = [b](size_t k) { return kTables[kSlice - 1 - k][b[k]]; };
    uint8_t rest = static_cast<uint8_t>(((at(1) ^ at(2)) ^ (at(3) ^ at(4))) ^ ((at(5) ^ at(6)) ^ (at(7) ^ at(8))) ^
                                        ((at(9) ^ at(10)) ^ (at(11) ^ at(12))) ^ ((at(13) ^ at(14)) ^ at(15)));
#if defined(__GNUC__)
    // Kept whole: regrouped, the XORs would all queue behind the running value.
    asm("" : "+r"(rest));
#endif
    crc = static_cast<uint8_t>(rest ^ kTables[kSlice - 1][crc ^ b[0]]);
  }
  for (; i < count; ++i) crc = kTables[0][crc ^ bytes[i]];
  return crc;
}

#ifdef TARN_CRC8_FOLD

namespace {

// The polynomial is (x + 1)(x^7 + x^6 + x^5 + x^4 + x^3 + x^2 + 1), the
// second factor irreducible, so x^127 = 1 modulo it: a byte's share of the
// CRC repeats every 127 bytes. XORing a message's 127-byte chunks, counted
// from its end, together leaves one chunk with the message's CRC, and that
// takes loads and XORs only.
constexpr size_t kPeriod = 127;

// The folded chunk is at acc[1..127]; acc[0] is zero, which a CRC from zero
// passes over, and makes the table steps whole. The message's first `head`
// bytes, short of a chunk, belong at the chunk's end, and the running value
// enters as a XOR into the message's first byte.
uint8_t finishFold(uint8_t (&acc)[128], const uint8_t* bytes, size_t head, uint8_t crc) {
  acc[0] = 0;
  for (size_t k = 0; k < head; ++k) acc[1 + kPeriod - head + k] ^= bytes[k];
  acc[1 + (head != 0 ? kPeriod - head : 0)] ^= crc;
  return byTable(acc, sizeof acc, 0);
}

inline __m128i xorLoad(__m128i a, const uint8_t* p) {
  return _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Each register gathers the chunk bytes from its offset on; registers that
// overlap gather the same bytes alike, so their stores may overlap.
uint8_t foldCrc(const uint8_t* bytes, size_t count, uint8_t crc) {
  if (count < 2 * kPeriod) return byTable(bytes, count, crc);
  const size_t head = count % kPeriod;
  const uint8_t* const end = bytes + count;
  constexpr size_t kLast = kPeriod - 16;
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  for (const uint8_t* p = bytes + head; p != end; p += kPeriod) {
    a0 = xorLoad(a0, p);
    a1 = xorLoad(a1, p + 16);
    a2 = xorLoad(a2, p + 32);
    a3 = xorLoad(a3, p + 48);
    a4 = xorLoad(a4, p + 64);
    a5 = xorLoad(a5, p + 80);
    a6 = xorLoad(a6, p + 96);
    a7 = xorLoad(a7, p + kLast);
  }
  uint8_t acc[128];
  const auto store = [&acc](size_t at, __m128i a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + 1 + at), a); };
  store(0, a0), store(16, a1), store(32, a2), store(48, a3);
  store(64, a4), store(80, a5), store(96, a6), store(kLast, a7);
  return finishFold(acc, bytes, head, crc);
}

// The same with two 64-byte registers a chunk, at offsets 0 and 63.
__attribute__((target("avx512f"))) uint8_t wideFoldCrc(const uint8_t* bytes, size_t count, uint8_t crc) {
  if (count < 2 * kPeriod) return byTable(bytes, count, crc);
  const size_t head = count % kPeriod;
  const uint8_t* const end = bytes + count;
  __m512i a0 = _mm512_setzero_si512(), a1 = _mm512_setzero_si512();
  for (const uint8_t* p = bytes + head; p != end; p += kPeriod) {
    a0 = _mm512_xor_si512(a0, _mm512_loadu_si512(p));
    a1 = _mm512_xor_si512(a1, _mm512_loadu_si512(p + kPeriod - 64));
  }
  uint8_t acc[128];
  _mm512_storeu_si512(acc + 1, a0);
  _mm512_storeu_si512(acc + 1 + kPeriod - 64, a1);
  return finishFold(acc, bytes, head, crc);
}

}  // namespace

Function folding() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") ? wideFoldCrc : foldCrc;
}

Function narrowFolding() { return foldCrc; }

#else

Function folding() { return nullptr; }
Function narrowFolding() { return nullptr; }

#endif

}  // namespace tarn::crc8Forms
