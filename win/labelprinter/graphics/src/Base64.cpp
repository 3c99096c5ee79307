/*
 * Turns base64 text into bytes, four characters to three bytes. base64DecodeText first narrows
 * UTF-16 text to 8-bit characters and then hands it to base64Decode, which does the decoding for
 * both entry points. Both reset `out` first, so a failed or empty call returns 0 and leaves no old
 * result behind.
 */
#include "tarn/labelgraphics/Base64.h"

#include <cstring>
#include <new>
#include <string>

#include "tarn/platform/ansi.h"

namespace {

// Six-bit value of a character; -1 for "=", 0 for anything else outside the
// alphabet.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return c == '=' ? -1 : 0;
}

}  // namespace

int32_t base64Decode(const char* text, int32_t length, std::unique_ptr<uint8_t[]>& out) {
  out.reset();
  if (!text || length <= 0) return 0;
  // Rounds up, so 5 characters make 2 groups. The 64-bit sum keeps the + 3 from overflowing for a
  // length near INT32_MAX.
  const int64_t groups = (int64_t{length} + 3) / 4;
  out.reset(new (std::nothrow) uint8_t[static_cast<size_t>(3 * groups)]());
  if (!out) return 0;
  int64_t pads = 0;
  for (int64_t g = 0; g < groups; ++g) {
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      const int64_t i = 4 * g + k;
      int v;
      if (i >= length) {
        // Characters missing at the end count as padding.
        v = 0;
        ++pads;
      } else {
        v = sextet(text[i]);
        if (v < 0) {
          // "=" pads only in the third or fourth place of a group.
          if (k >= 2) ++pads;
          v = 0;
        }
      }
      bits = (bits << 6) | static_cast<uint32_t>(v);
    }
    out[3 * g] = static_cast<uint8_t>(bits >> 16);
    out[3 * g + 1] = static_cast<uint8_t>(bits >> 8);
    out[3 * g + 2] = static_cast<uint8_t>(bits);
  }
  // Every group wrote three bytes, and the padding is taken off here. "QQ==" is one group with two
  // pads, so 3 - 2 = 1 byte.
  const int64_t n = 3 * groups - pads;
  return n > 0 ? static_cast<int32_t>(n) : 0;
}

int32_t base64DecodeText(const char16_t* text, std::unique_ptr<uint8_t[]>& out) {
  out.reset();
  if (!text) return 0;
  size_t units = 0;
  while (text[units] != 0) ++units;
  if (units > static_cast<size_t>(INT32_MAX)) return 0;
  std::string ansi;
  try {
    ansi.resize(units);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const size_t n = tarn::platform::utf16ToAnsi(text, units, ansi.data(), ansi.size());
  // A count above `units` is cut back, so base64Decode never reads past the end of `ansi`.
  const int32_t len = static_cast<int32_t>(n < units ? n : units);
  const int32_t r = base64Decode(ansi.data(), len, out);
  std::memset(ansi.data(), 0, ansi.size());
  return r;
}
