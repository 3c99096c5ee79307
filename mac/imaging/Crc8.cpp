#include "Crc8.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARN_CRC8_CLMUL 1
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
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ kPoly : crc << 1);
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
    uint8_t rest =
        static_cast<uint8_t>(((at(1) ^ at(2)) ^ (at(3) ^ at(4))) ^ ((at(5) ^ at(6)) ^ (at(7) ^ at(8))) ^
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

#ifdef TARN_CRC8_CLMUL

namespace {

// x^n mod P, P = x^8 + x^2 + x + 1.
constexpr uint64_t xPowMod(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x100) r ^= 0x100 | kPoly;
  }
  return r;
}

// The message is read as one polynomial, first byte highest, so 16 bytes
// become a 128-bit value once their byte order is reversed. A 128-bit
// remainder A followed by n more bits is A * x^n; splitting A into halves,
// A * x^n = hi * x^(n+64) + lo * x^n, and both factors x^k mod P are under
// eight bits, so each product fits 72 bits and nothing needs reducing until
// the last 16 bytes, which go through the tables.
__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

// 16 bytes as a 128-bit value, first byte highest.
__attribute__((target("pclmul,ssse3"))) inline __m128i load(const uint8_t* p, __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

__attribute__((target("pclmul,ssse3"))) uint8_t carryLessCrc(const uint8_t* bytes,
                                                               size_t count, uint8_t crc) {
  constexpr size_t kStep = 64;  // four 16-byte lanes folded side by side
  if (count < 2 * kStep) return byTable(bytes, count, crc);
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(xPowMod(512 + 64)),
                                       static_cast<long long>(xPowMod(512)));
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(xPowMod(128 + 64)),
                                       static_cast<long long>(xPowMod(128)));
  // The running value enters as a XOR into the first byte.
  const __m128i first = _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 56), 0);
  __m128i a0 = _mm_xor_si128(load(bytes, reverse), first);
  __m128i a1 = load(bytes + 16, reverse), a2 = load(bytes + 32, reverse),
          a3 = load(bytes + 48, reverse);
  size_t i = kStep;
  for (; i + kStep <= count; i += kStep) {
    a0 = _mm_xor_si128(fold(a0, by512), load(bytes + i, reverse));
    a1 = _mm_xor_si128(fold(a1, by512), load(bytes + i + 16, reverse));
    a2 = _mm_xor_si128(fold(a2, by512), load(bytes + i + 32, reverse));
    a3 = _mm_xor_si128(fold(a3, by512), load(bytes + i + 48, reverse));
  }
  __m128i a = _mm_xor_si128(fold(a0, by128), a1);
  a = _mm_xor_si128(fold(a, by128), a2);
  a = _mm_xor_si128(fold(a, by128), a3);
  for (; i + 16 <= count; i += 16) a = _mm_xor_si128(fold(a, by128), load(bytes + i, reverse));
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(a, reverse));
  return byTable(bytes + i, count - i, byTable(rest, sizeof rest, 0));
}

#define TARN_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq")))

// The same folding, four 128-bit lanes to a 512-bit register and four such
// registers side by side: 256 bytes a step, where the narrow form is held to
// 64 bytes by the multiplier's throughput. The last 256 bytes of lanes are
// written back as bytes and finished by the narrow form.
TARN_WIDE_TARGET inline __m512i wideLoad(const uint8_t* p, __m512i reverse) {
  return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
}

// The same 128-bit (hi, lo) pair in each lane.
TARN_WIDE_TARGET inline __m512i lanes4(uint64_t hi, uint64_t lo) {
  const auto h = static_cast<long long>(hi), l = static_cast<long long>(lo);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// hi x k_hi ^ lo x k_lo ^ next, in each lane.
TARN_WIDE_TARGET inline __m512i wideFold(__m512i a, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x11),
                                   _mm512_clmulepi64_epi128(a, k, 0x00), next, 0x96);
}

TARN_WIDE_TARGET uint8_t wideCarryLessCrc(const uint8_t* bytes, size_t count, uint8_t crc) {
  constexpr size_t kStep = 256;
  if (count < 2 * kStep) return carryLessCrc(bytes, count, crc);
  const __m512i reverse = lanes4(0x0001020304050607, 0x08090A0B0C0D0E0F);
  const __m512i by2048 = lanes4(xPowMod(2048 + 64), xPowMod(2048));
  // The running value enters as a XOR into the first byte: the top of lane 0.
  const __m512i first =
      _mm512_set_epi64(0, 0, 0, 0, 0, 0, static_cast<long long>(uint64_t{crc} << 56), 0);
  __m512i a0 = _mm512_xor_si512(wideLoad(bytes, reverse), first);
  __m512i a1 = wideLoad(bytes + 64, reverse), a2 = wideLoad(bytes + 128, reverse),
          a3 = wideLoad(bytes + 192, reverse);
  size_t i = kStep;
  for (; i + kStep <= count; i += kStep) {
    a0 = wideFold(a0, by2048, wideLoad(bytes + i, reverse));
    a1 = wideFold(a1, by2048, wideLoad(bytes + i + 64, reverse));
    a2 = wideFold(a2, by2048, wideLoad(bytes + i + 128, reverse));
    a3 = wideFold(a3, by2048, wideLoad(bytes + i + 192, reverse));
  }
  alignas(64) uint8_t lanes[kStep];
  _mm512_store_si512(lanes, _mm512_shuffle_epi8(a0, reverse));
  _mm512_store_si512(lanes + 64, _mm512_shuffle_epi8(a1, reverse));
  _mm512_store_si512(lanes + 128, _mm512_shuffle_epi8(a2, reverse));
  _mm512_store_si512(lanes + 192, _mm512_shuffle_epi8(a3, reverse));
  return carryLessCrc(bytes + i, count - i, carryLessCrc(lanes, sizeof lanes, 0));
}

}  // namespace

Function carryLess() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("ssse3")) return nullptr;
  if (__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw"))
    return wideCarryLessCrc;
  return carryLessCrc;
}

Function narrowCarryLess() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") ? carryLessCrc
                                                                             : nullptr;
}

#else

Function carryLess() { return nullptr; }
Function narrowCarryLess() { return nullptr; }

#endif

}  // namespace tarn::crc8Forms
