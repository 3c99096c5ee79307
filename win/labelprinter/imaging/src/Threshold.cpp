// Histogram thresholds. A threshold t splits the levels into the dark class
// (levels below t) and the white class (t and above); t runs over the levels
// between the lowest present level (exclusive) and the highest (inclusive), so
// both classes are non-empty. Ties keep the lowest t.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tarn/imaging/Bitmap.h"

namespace tarn::imaging {

namespace {

struct Range {
  int lo = -1, hi = -1;
};

Range presentRange(const uint64_t h[256]) {
  Range r;
  for (int i = 0; i < 256; ++i) {
    if (h[i] == 0) continue;
    if (r.lo < 0) r.lo = i;
    r.hi = i;
  }
  return r;
}

// Class statistics for the levels [a, b): weight, mean, variance.
struct ClassStats {
  double n = 0, mean = 0, var = 0;
};

ClassStats stats(const uint64_t h[256], int a, int b) {
  ClassStats s;
  double sum = 0, sq = 0;
  for (int i = a; i < b; ++i) {
    s.n += static_cast<double>(h[i]);
    sum += static_cast<double>(h[i]) * i;
    sq += static_cast<double>(h[i]) * i * i;
  }
  if (s.n > 0) {
    s.mean = sum / s.n;
    s.var = std::max(0.0, sq / s.n - s.mean * s.mean);
  }
  return s;
}

}  // namespace

// Otsu: maximise the between-class variance w0 * w1 * (m0 - m1)^2.
int32_t thresholdOtsu(const uint64_t h[256]) {
  const Range r = presentRange(h);
  if (r.lo == r.hi) return -1;
  const ClassStats all = stats(h, 0, 256);
  double n0 = 0, s0 = 0, best = -1;
  int32_t bestT = -1;
  for (int t = r.lo + 1; t <= r.hi; ++t) {
    n0 += static_cast<double>(h[t - 1]);
    s0 += static_cast<double>(h[t - 1]) * (t - 1);
    const double n1 = all.n - n0;
    const double m0 = s0 / n0, m1 = (all.mean * all.n - s0) / n1;
    const double v = (n0 / all.n) * (n1 / all.n) * (m0 - m1) * (m0 - m1);
    if (v > best) {
      best = v;
      bestT = t;
    }
  }
  return bestT;
}

// Kittler-Illingworth minimum error: minimise
//   J(t) = 1 + 2 (P0 ln s0 + P1 ln s1) - 2 (P0 ln P0 + P1 ln P1)
// over the t whose two classes both have a non-zero spread s.
int32_t thresholdKittlerIllingworth(const uint64_t h[256]) {
  const Range r = presentRange(h);
  if (r.lo == r.hi) return -1;
  const double total = stats(h, 0, 256).n;
  double best = 0;
  int32_t bestT = -1;
  for (int t = r.lo + 1; t <= r.hi; ++t) {
    const ClassStats d = stats(h, 0, t), w = stats(h, t, 256);
    if (d.var <= 0 || w.var <= 0) continue;
    const double p0 = d.n / total, p1 = w.n / total;
    const double j = 1 + (p0 * std::log(d.var) + p1 * std::log(w.var)) - 2 * (p0 * std::log(p0) + p1 * std::log(p1));
    if (bestT < 0 || j < best) {
      best = j;
      bestT = t;
    }
  }
  return bestT;
}

// Maximum entropy (Kapur): maximise H(dark) + H(white), each class's entropy
// of its own normalised histogram, -sum q ln q.
int32_t thresholdMaxEntropy(const uint64_t h[256]) {
  const Range r = presentRange(h);
  if (r.lo == r.hi) return -1;
  auto entropy = [&](int a, int b) {
    double n = 0, e = 0;
    for (int i = a; i < b; ++i) n += static_cast<double>(h[i]);
    for (int i = a; i < b; ++i) {
      if (h[i] == 0) continue;
      const double q = static_cast<double>(h[i]) / n;
      e -= q * std::log(q);
    }
    return e;
  };
  double best = -1;
  int32_t bestT = -1;
  for (int t = r.lo + 1; t <= r.hi; ++t) {
    const double e = entropy(0, t) + entropy(t, 256);
    if (e > best) {
      best = e;
      bestT = t;
    }
  }
  return bestT;
}

// Potential difference (electrostatic view): every pixel is a unit charge at
// its level; the potential that the dark class puts on the boundary below t is
//   Pd(t) = sum_{i<t} h[i] / (t - i),  the white class's  Pw(t) = sum_{i>=t} h[i] / (i - t + 1).
// The threshold is where they balance: minimise |Pd(t) - Pw(t)|.
int32_t thresholdPotentialDifference(const uint64_t h[256]) {
  const Range r = presentRange(h);
  if (r.lo == r.hi) return -1;
  double best = 0;
  int32_t bestT = -1;
  for (int t = r.lo + 1; t <= r.hi; ++t) {
    double pd = 0, pw = 0;
    for (int i = r.lo; i < t; ++i) pd += static_cast<double>(h[i]) / (t - i);
    for (int i = t; i <= r.hi; ++i) pw += static_cast<double>(h[i]) / (i - t + 1);
    const double d = std::fabs(pd - pw);
    if (bestT < 0 || d < best) {
      best = d;
      bestT = t;
    }
  }
  return bestT;
}

int32_t thresholdCombined(const uint64_t h[256]) {
  const int32_t ts[] = {thresholdOtsu(h), thresholdKittlerIllingworth(h), thresholdMaxEntropy(h),
                        thresholdPotentialDifference(h)};
  int32_t sum = 0, n = 0;
  for (int32_t t : ts) {
    if (t < 0) continue;
    sum += t;
    ++n;
  }
  // A picture of one level carries no split; the middle keeps it as it is.
  return n == 0 ? 128 : (sum + n / 2) / n;
}

int32_t Bitmap::OptimalThreshold() const {
  if (!IsValid() || bpp_ != 8) return -1;
  uint64_t h[256] = {};
  for (uint8_t v : pixels_) ++h[v];
  return thresholdCombined(h);
}

bool Bitmap::AdaptiveThreshold(int32_t boxSize, float balance) {
  if (!IsValid() || boxSize < 8) return false;
  if (bpp_ == 24) ToGrey();
  const int32_t w = width_, hgt = height_;
  uint8_t* px = pixels_.data();

  uint64_t hist[256] = {};
  for (uint8_t v : pixels_) ++hist[v];
  const double global = thresholdCombined(hist);

  // Per-box thresholds; a box of one level has no split of its own and takes
  // the global one.
  const int32_t nbx = (w + boxSize - 1) / boxSize, nby = (hgt + boxSize - 1) / boxSize;
  std::vector<double> local(static_cast<size_t>(nbx) * nby);
  for (int32_t by = 0; by < nby; ++by) {
    for (int32_t bx = 0; bx < nbx; ++bx) {
      uint64_t bh[256] = {};
      const int32_t x1 = std::min(w, (bx + 1) * boxSize), y1 = std::min(hgt, (by + 1) * boxSize);
      for (int32_t y = by * boxSize; y < y1; ++y) {
        for (int32_t x = bx * boxSize; x < x1; ++x) ++bh[px[static_cast<size_t>(y) * w + x]];
      }
      const Range r = presentRange(bh);
      local[static_cast<size_t>(by) * nbx + bx] = r.lo == r.hi ? global : thresholdCombined(bh);
    }
  }

  // Box centres; between them thresholds are interpolated bilinearly, beyond
  // the outer centres they are held.
  auto centres = [&](int32_t n, int32_t size) {
    std::vector<double> c(n);
    for (int32_t b = 0; b < n; ++b) c[b] = b * boxSize + (std::min(size - b * boxSize, boxSize) - 1) / 2.0;
    return c;
  };
  const std::vector<double> cx = centres(nbx, w), cy = centres(nby, hgt);
  auto locate = [](const std::vector<double>& c, int32_t p, int32_t& i, double& f) {
    const int32_t n = static_cast<int32_t>(c.size());
    if (n == 1 || p <= c[0]) {
      i = 0;
      f = 0;
      return;
    }
    if (p >= c[n - 1]) {
      i = n - 2;
      f = 1;
      return;
    }
    i = 0;
    while (p >= c[i + 1]) ++i;
    f = (p - c[i]) / (c[i + 1] - c[i]);
  };
  std::vector<int32_t> ix(w);
  std::vector<double> fx(w);
  for (int32_t x = 0; x < w; ++x) locate(cx, x, ix[x], fx[x]);
  const double gw = balance, lw = 1.0 - balance;
  for (int32_t y = 0; y < hgt; ++y) {
    int32_t iy;
    double fy;
    locate(cy, y, iy, fy);
    const int32_t iy1 = std::min(iy + 1, nby - 1);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t ix1 = std::min(ix[x] + 1, nbx - 1);
      const double a = local[static_cast<size_t>(iy) * nbx + ix[x]];
      const double b = local[static_cast<size_t>(iy) * nbx + ix1];
      const double c = local[static_cast<size_t>(iy1) * nbx + ix[x]];
      const double d = local[static_cast<size_t>(iy1) * nbx + ix1];
      const double top = a + (b - a) * fx[x], bottom = c + (d - c) * fx[x];
      const double t = gw * global + lw * (top + (bottom - top) * fy);
      uint8_t& v = px[static_cast<size_t>(y) * w + x];
      v = v < t ? 0 : 255;
    }
  }
  bpp_ = 1;
  return true;
}

}  // namespace tarn::imaging
