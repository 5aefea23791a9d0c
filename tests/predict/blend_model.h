// A scalar model of the edge blends, written from the rule's statement and
// sharing no code with the blends: one line at a time in 64-bit arithmetic,
// each window size with its own level tests and correction formulas.
//   simd:  the arithmetic of the SIMD blends. Windows 16, 8 and 4 saturate
//          the edge differences before clipping them, form each second
//          difference as sat(sat(prev + next) - sat(2 centre)) and saturate
//          the outputs; everything else is exact. Windows of 2 follow the
//          fixed 16-bit sequence of the SIMD 2x2 blends.
//   exact: every quantity exact, each output cut to its low 16 bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vuk::blend_model {

enum class arith { simd, exact };

// One line as the rule names it: p[k] = P(k) and p_ext = p(Q0) of the first
// prediction, q[k] = Q(k) and q_ext = q(P0) of the second.
struct line {
  std::vector<int64_t> p, q;
  int64_t p_ext = 0, q_ext = 0;
};

inline int64_t sat(int64_t v) { return std::clamp<int64_t>(v, -32768, 32767); }
inline int16_t low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

inline int64_t correction16(int level, int k, int64_t own, int64_t other, int64_t s) {
  switch (level * 8 + k) {
    case 0:
      return (7 * own + 4 * other + 16) >> 5;
    case 8:
      return (7 * own + 5 * other + 16) >> 5;
    case 9:
      return (8 * own + 32) >> 6;
    case 16:
      return (6 * s + 16) >> 5;
    case 17:
      return (16 * own + 32) >> 6;
    case 18:
      return (6 * own + (own >> 1) + 32) >> 6;
    case 19:
      return (7 * own + 64) >> 7;
    case 24:
      return (7 * s + (s >> 2) + 16) >> 5;
    case 25:
      return (21 * own + 32) >> 6;
    case 26:
      return (16 * own + (own >> 1) + 32) >> 6;
    case 27:
      return (23 * own + (own >> 1) + 64) >> 7;
    case 28:
      return (29 * own + 128) >> 8;
    case 29:
      return (15 * own + 128) >> 8;
    case 30:
      return (3 * own + 64) >> 7;
    case 31:
      return (own + 128) >> 8;
    default:
      return 0;
  }
}

inline int64_t correction8(int level, int k, int64_t own, int64_t other, int64_t s) {
  if (k == 0) {
    if (level == 0) return (7 * own + 4 * other + 16) >> 5;
    if (level == 1) return (7 * own + 5 * other + 16) >> 5;
    return (6 * s + 16) >> 5;
  }
  if (level == 1) return k == 1 ? (own + 4) >> 3 : 0;
  if (level == 2) {
    if (k == 1) return (8 * own + 16) >> 5;
    if (k == 2) return (13 * own + 64) >> 7;
    if (k == 3) return (7 * own + 64) >> 7;
  }
  return 0;
}

inline int64_t correction4(int level, int k, int64_t own, int64_t other, int64_t s) {
  if (k == 0) return (4 * s + 3 * own + (level == 1 ? other : 0) + 16) >> 5;
  return level == 1 && k == 1 ? (own + 4) >> 3 : 0;
}

// The outputs in window order: P(R-1)' .. P0', then Q0' .. Q(R-1)'.
inline std::vector<int16_t> blend(int size, const line& l, arith ar) {
  const int r = size / 2;
  const bool simd = ar == arith::simd;
  std::vector<int16_t> out(size_t(2 * r));
  auto put = [&](int64_t p_out, int64_t q_out, int k) {
    out[size_t(r - 1 - k)] = simd ? int16_t(sat(p_out)) : low16(p_out);
    out[size_t(r + k)] = simd ? int16_t(sat(q_out)) : low16(q_out);
  };
  const int64_t p0 = l.p[0], q0 = l.q[0];
  if (size == 2) {
    if (simd) {
      const int64_t u = sat(l.q_ext - p0), w = sat(l.p_ext - q0);
      const int64_t s = sat(w - u);
      const int64_t f = int16_t(low16(s * 4));
      const int64_t u3 = sat(u + sat(u + u)), w3 = sat(w + sat(w + w));
      const int64_t mp = sat(sat(f - u3) + 16) >> 5, mq = sat(sat(w3 + f) + 16) >> 5;
      put(p0 - mp, q0 + mq, 0);
    } else {
      const int64_t dp = p0 - l.q_ext, dq = l.p_ext - q0;
      put(p0 - ((7 * dp + 4 * dq + 16) >> 5), q0 + ((7 * dq + 4 * dp + 16) >> 5), 0);
    }
    return out;
  }
  const int64_t t = std::min<int64_t>(1023, std::max<int64_t>(0, std::max(p0, q0)) >> 1);
  auto clip = [t](int64_t v) { return std::clamp(v, -t, t); };
  const int64_t dp = clip(simd ? sat(p0 - l.q_ext) : p0 - l.q_ext);
  const int64_t dq = clip(simd ? sat(l.p_ext - q0) : l.p_ext - q0);
  const int64_t s = dp + dq, a = std::abs(s);
  const int64_t near = 3 * a, mid = (3 * a + 8) >> 4, far = (9 * a + 32) >> 6;
  auto level_of = [&](const std::vector<int64_t>& x, int64_t ext) {
    auto d2 = [&](int k) {
      const int64_t prev = k == 0 ? ext : x[size_t(k - 1)], next = x[size_t(k + 1)];
      const int64_t centre = x[size_t(k)];
      return std::abs(simd ? sat(sat(prev + next) - sat(2 * centre)) : prev + next - 2 * centre);
    };
    if (size == 16) {
      if (d2(0) <= mid && d2(2) <= mid) return d2(4) <= far && d2(6) <= far ? 3 : 2;
      return d2(0) <= near ? 1 : 0;
    }
    if (size == 8) {
      if (d2(0) <= far && d2(2) <= far) return 2;
      return d2(0) <= near ? 1 : 0;
    }
    return d2(0) <= near ? 1 : 0;
  };
  const int lp = level_of(l.p, l.p_ext), lq = level_of(l.q, l.q_ext);
  auto correction = size == 16 ? correction16 : (size == 8 ? correction8 : correction4);
  for (int k = 0; k < r; ++k)
    put(l.p[size_t(k)] - correction(lp, k, dp, dq, s),
        l.q[size_t(k)] + correction(lq, k, dq, dp, s), k);
  return out;
}

// A blend's placement of its lines: P(k) of line i sits at step R-1-k along
// the line from the first pointer, p(Q0) at step R; q(P0) at step `skip`
// from the second pointer (1 for horizontal edges of 16x16 and 8x8 windows,
// else 0) and Q(k) at skip+1+k; the outputs at steps 0..2R-1 of the
// destination. Steps along a horizontal-edge line are rows.
struct plane_blend {
  int size;
  bool horizontal;
  int lines;
  int simd_lines;  // lines 0..simd_lines-1 by the simd arithmetic, the rest exact

  int64_t at(const int16_t* base, int32_t stride, int i, int step) const {
    return horizontal ? base[ptrdiff_t(step) * stride + i] : base[ptrdiff_t(i) * stride + step];
  }

  void run(const int16_t* p, const int16_t* q, int16_t* d, int32_t ps, int32_t qs,
           int32_t ds) const {
    const int r = size / 2, skip = horizontal && size >= 8 ? 1 : 0;
    for (int i = 0; i < lines; ++i) {
      line l;
      for (int k = 0; k < r; ++k) {
        l.p.push_back(at(p, ps, i, r - 1 - k));
        l.q.push_back(at(q, qs, i, skip + 1 + k));
      }
      l.p_ext = at(p, ps, i, r);
      l.q_ext = at(q, qs, i, skip);
      const std::vector<int16_t> o = blend(size, l, i < simd_lines ? arith::simd : arith::exact);
      for (int j = 0; j < 2 * r; ++j) {
        int16_t* cell = horizontal ? d + ptrdiff_t(j) * ds + i : d + ptrdiff_t(i) * ds + j;
        *cell = o[size_t(j)];
      }
    }
  }
};

}  // namespace vuk::blend_model
