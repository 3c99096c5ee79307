#include "tarn/dither/FloydSteinberg.h"

#include <algorithm>

namespace tarn::dither {

namespace {

using Tables = FloydSteinberg::Tables;
constexpr ptrdiff_t kOffset = FloydSteinberg::kOffset;

ptrdiff_t belowLeft(uint64_t w) { return static_cast<int16_t>(w); }
ptrdiff_t below(uint64_t w) { return static_cast<int16_t>(w >> 16); }
ptrdiff_t belowRight(uint64_t w) { return static_cast<int16_t>(w >> 32); }
uint8_t quantised(uint64_t w) { return static_cast<uint8_t>(w >> 48); }

// A level (0..255) plus a share, clamped. Indices are pointer-sized: no sign
// extension on the way to a load.
uint8_t add(const Tables& t, ptrdiff_t level, ptrdiff_t share) { return t.clamp[level + share + kOffset]; }

// One row over a plane, the row below carried in registers: `pending` is
// next[c - 1] (it still gets 3/16), `below` next[c] (5/16 now); `s` is the
// current pixel with its 7/16, not yet clamped: the tables are indexed by the
// unclamped sum, which takes the clamp out of the chain that runs along a row
// (value, share to the right, next value), the chain that bounds the speed.
// Tables instead of branches: the cut decides half the pixels of a mid-gray
// picture at random.
struct Row {
  const Tables* t;
  uint8_t* cur;
  uint8_t* next;
  ptrdiff_t s = 0, pending = 0, belowCell = 0;

  // Column 0 (width >= 2): nothing below to the left.
  void first() {
    const ptrdiff_t i = cur[0] + kOffset;
    const uint64_t sh = t->shares[i];
    cur[0] = quantised(sh);
    pending = add(*t, next[0], below(sh));
    belowCell = add(*t, next[1], belowRight(sh));
    s = cur[1] + t->right[i];
  }
  // Columns 1 to width - 2.
  void step(uint64_t c) {
    const ptrdiff_t i = s + kOffset;
    const uint64_t sh = t->shares[i];
    s = cur[c + 1] + t->right[i];
    cur[c] = quantised(sh);
    next[c - 1] = add(*t, pending, belowLeft(sh));
    pending = add(*t, belowCell, below(sh));
    belowCell = add(*t, next[c + 1], belowRight(sh));
  }
  // Column width - 1: nothing to the right.
  void last(uint64_t c) {
    const ptrdiff_t i = s + kOffset;
    const uint64_t sh = t->shares[i];
    cur[c] = quantised(sh);
    next[c - 1] = add(*t, pending, belowLeft(sh));
    next[c] = add(*t, belowCell, below(sh));
  }
  void at(uint64_t c, uint64_t w) {
    if (c == 0) {
      first();
    } else if (c + 1 == w) {
      last(c);
    } else {
      step(c);
    }
  }
};

// K rows (each with a row below it, width >= 2) run interleaved, each kLag
// columns behind the one above: a pixel's level is final once the row above
// has passed the pixel to its right, so any lag of two or more gives the same
// bytes. With the least lag a row reads the level the row above stored in the
// same step, and the K chains along the rows wait on each other; a few columns
// more lets them overlap.
constexpr uint64_t kLag = 8;

template <int K>
void interleaved(const Tables& t, uint8_t* top, uint64_t w) {
  static_assert(K >= 1 && K <= 3);
  // Separate objects, not an array, so that their state stays in registers.
  Row r0{&t, top, top + w}, r1{&t, top + w, top + 2 * w}, r2{&t, top + 2 * w, top + 3 * w};
  auto each = [&](auto&& f) {
    f(r0, 0u);
    if constexpr (K > 1) f(r1, kLag);
    if constexpr (K > 2) f(r2, 2 * kLag);
  };
  constexpr uint64_t lag = kLag * (K - 1);
  const uint64_t end = w + lag;
  auto edge = [&](uint64_t c) {
    each([&](Row& row, uint64_t behind) {
      if (c >= behind && c - behind < w) row.at(c - behind, w);
    });
  };
  uint64_t c = 0;
  // Until the lowest row has left column 0 and while the top row has not
  // reached column w - 1, every row takes a plain step.
  for (; c < end && (c <= lag || c + 1 >= w); ++c) edge(c);
  for (; c + 1 < w; ++c) each([&](Row& row, uint64_t behind) { row.step(c - behind); });
  for (; c < end; ++c) edge(c);
}

constexpr int kInterleaved = 3;

}  // namespace

FloydSteinberg::FloydSteinberg(int cut, uint8_t whiteByte, uint8_t blackByte) {
  for (int i = 0; i < 512; ++i) {
    const int v = std::min(std::max(i - static_cast<int>(kOffset), 0), 255);
    const bool white = v >= cut;
    const int e = v - (white ? 255 : 0);
    t_.clamp[i] = static_cast<uint8_t>(v);
    t_.quantised[i] = white ? whiteByte : blackByte;
    auto lane = [](int share, int at) { return uint64_t{static_cast<uint16_t>(share)} << at; };
    t_.right[i] = static_cast<int16_t>(7 * e / 16);
    t_.shares[i] = lane(3 * e / 16, 0) | lane(5 * e / 16, 16) | lane(e / 16, 32) | uint64_t{t_.quantised[i]} << 48;
  }
}

void FloydSteinberg::rows(uint8_t* top, uint64_t w, uint64_t count, bool rowBelow) const {
  if (w == 0 || count == 0) return;
  const uint64_t withBelow = rowBelow ? count : count - 1;
  uint64_t r = 0;
  if (w >= 2) {
    for (; r + kInterleaved <= withBelow; r += kInterleaved) interleaved<kInterleaved>(t_, top + r * w, w);
  }
  for (; r < count; ++r) {
    uint8_t* cur = top + r * w;
    if (r >= withBelow) {
      // The picture's last row: only the right neighbour.
      ptrdiff_t s = cur[0];
      for (uint64_t c = 0; c + 1 < w; ++c) {
        const ptrdiff_t i = s + kOffset;
        s = cur[c + 1] + t_.right[i];
        cur[c] = t_.quantised[i];
      }
      cur[w - 1] = t_.quantised[s + kOffset];
    } else if (w == 1) {
      const ptrdiff_t i = cur[0] + kOffset;
      cur[0] = t_.quantised[i];
      cur[1] = add(t_, cur[1], below(t_.shares[i]));
    } else {
      interleaved<1>(t_, cur, w);
    }
  }
}

}  // namespace tarn::dither
