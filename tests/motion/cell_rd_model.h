// Test-only scalar model of the cell rate-distortion estimate, written from
// its equations one value at a time: W(r, c) is the window at rows and
// columns -2..5, every ⊕ and ⊖ is a saturating 16-bit step (sat16), the 2x2
// block sums and D + 2 wrap (wrap16), sums of squares and costs wrap in 32
// bits. It fills the same context fields as the kernels, so whole records
// can be compared, and reports which branch of the cost it took.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/sample_arith.h"
#include "motion/cell_rd.h"
#include "motion/cost_tables.h"
#include "motion/search_context.h"

namespace vuk::model {

// Operands arrive as 32 bits, so a sum or difference of two 16-bit values is exact before it is
// clamped. Clamping makes the order of steps matter: 30000 + 10000 - 10000 gives 22767 from left
// to right, but 30000 if the difference is taken first. The nesting of the calls below is
// therefore part of the result.
inline int16_t add_s(int32_t a, int32_t b) { return sat16(a + b); }
inline int16_t sub_s(int32_t a, int32_t b) { return sat16(a - b); }
// The clamped difference keeps the square at or below 2^30, so it fits 32 bits signed.
inline uint32_t sq_s(int32_t pred, int32_t sample) {
  const int32_t d = sub_s(pred, sample);
  return static_cast<uint32_t>(d * d);
}

// Works in place on the record, whose window and quantiser fields must be set before cost(). That
// runs levels() first, then direction() and quadrant_directions() only as far as the thresholds
// demand. Both analyses write dir_energy and dir_coefs, so a result must be used before the next
// analysis replaces it.
struct cell_model {
  block_search_context& c;
  // The energies of both modes of the last directional analyses, for tests
  // that look for ties.
  uint32_t level1_ev = 0, level1_eh = 0, quadrant_ev[2] = {0, 0}, quadrant_eh[2] = {0, 0};
  // The cell's own samples are rows and columns 0..3; W(0, 0) is window index 18.
  int16_t W(int r, int col) const { return c.cell_window[(r + 2) * 8 + col + 2]; }
  int16_t& G(int r, int q) { return c.level_grid[4 * r + q]; }

  // Builds the 4x4 grid and its DC from the window, then measures how well each coarser level
  // predicts the finer one.
  void levels() {
    int16_t V[2][8];
    for (int pair = 0; pair < 2; ++pair)
      for (int col = -2; col <= 5; ++col) {
        const int r0 = 2 * pair;  // the pair's upper row
        const int16_t mid = add_s(W(r0, col), W(r0 + 1, col));
        const int16_t inner = add_s(W(r0 - 1, col), W(r0 + 2, col));
        const int16_t outer = add_s(W(r0 - 2, col), W(r0 + 3, col));
        // Equals (7 mid + 2 inner - outer) / 8, the weights -1 2 7 7 2 -1 over six rows. They add
        // up to 16, so V holds twice the sample scale.
        V[pair][col + 2] = add_s(mid, sub_s(sub_s(inner, mid), sub_s(outer, inner)) >> 3);
      }
    int16_t C[2][2];
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        auto v = [&](int col) { return static_cast<int32_t>(V[i][col + 2]); };
        // The same weights along the row, summed exactly in 32 bits. With V doubled the total gain
        // is 32, hence + 16 and >> 5: a flat window of 100 gives V = 200, a sum of 3216 and C =
        // 100.
        const int32_t sum = -v(2 * j - 2) + 2 * v(2 * j - 1) + 7 * v(2 * j) + 7 * v(2 * j + 1) +
                            2 * v(2 * j + 2) - v(2 * j + 3) + 16;
        C[i][j] = sat16(sum >> 5);
      }
    int16_t B[4][4], M[4][4];
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < 4; ++q) {
        const int r = 2 * p - 2, col = 2 * q - 2;
        B[p][q] = wrap16(add_s(W(r, col), W(r + 1, col)) + add_s(W(r, col + 1), W(r + 1, col + 1)));
        M[p][q] = static_cast<int16_t>(add_s(B[p][q], 2) >> 2);
      }
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < 4; ++q) G(p, q) = M[p][q];
    // The four centre entries, which cover the cell itself, take the filtered values; the ring
    // around them keeps plain 2x2 means.
    G(1, 1) = C[0][0];
    G(1, 2) = C[0][1];
    G(2, 1) = C[1][0];
    G(2, 2) = C[1][1];
    // Mean of the 16 samples in the two blocks above the cell and the two to its left. Nothing
    // below or to the right enters it.
    c.dc_pred = (B[0][1] + B[0][2] + add_s(B[1][0], B[2][0]) + 8) >> 4;
    int16_t VL[4];
    for (int q = 0; q < 4; ++q) {
      const int16_t in = add_s(G(1, q), G(2, q));
      VL[q] = add_s(in, sub_s(add_s(G(0, q), G(3, q)), in) >> 3);
    }
    const int16_t in = add_s(VL[1], VL[2]);
    const int16_t D = add_s(in, sub_s(add_s(VL[0], VL[3]), in) >> 3);
    // D is at four times the sample scale. At D = 32766 the sum wraps to -32768 and the level
    // becomes -8192.
    const int16_t dc = static_cast<int16_t>(wrap16(D + 2) >> 2);
    c.dc_level = dc;
    int16_t U[4][4];
    for (int p = 0; p < 4; ++p)
      for (int q = 1; q <= 2; ++q) {
        const int16_t g = G(p, q), gl = G(p, q - 1), gr = G(p, q + 1);
        // Each centre column yields two samples, g + (2 gl - g - gr) / 8 and its mirror image.
        // Neighbours 0, 80, 160 give 50 and 110.
        U[p][2 * (q - 1)] = add_s(g, add_s(sub_s(gl, g), sub_s(gl, gr)) >> 3);
        U[p][2 * (q - 1) + 1] = add_s(g, sub_s(sub_s(gr, g), sub_s(gl, gr)) >> 3);
      }
    int16_t P[4][4];
    for (int col = 0; col < 4; ++col) {
      const int16_t u0 = U[0][col], u1 = U[1][col], u2 = U[2][col], u3 = U[3][col];
      P[0][col] = add_s(u1, add_s(sub_s(u0, u1), sub_s(u0, u2)) >> 3);
      P[1][col] = add_s(u1, sub_s(sub_s(u2, u1), sub_s(u0, u2)) >> 3);
      P[2][col] = add_s(u2, add_s(sub_s(u1, u2), sub_s(u1, u3)) >> 3);
      P[3][col] = add_s(u2, sub_s(sub_s(u3, u2), sub_s(u1, u3)) >> 3);
    }
    for (int k = 0; k < 4; ++k) {
      const int r0 = 2 * (k >> 1), c0 = 2 * (k & 1);
      uint32_t e = 0;
      for (int r = r0; r < r0 + 2; ++r)
        for (int col = c0; col < c0 + 2; ++col) e += sq_s(P[r][col], W(r, col));
      c.quad_energy[k] = e;
    }
    int16_t Y[3][4];
    for (int r = 1; r <= 2; ++r) {
      // The row outside the centre on this side, and the other centre row.
      const int other = r == 1 ? 0 : 3, across = r == 1 ? 2 : 1;
      for (int q : {0, 3})
        Y[r][q] = static_cast<int16_t>(
            add_s(add_s(G(r, q), G(r, q)), add_s(G(other, q), G(across, q))) >> 2);
      // The centre values are what is being predicted, so the DC stands in for them; only the ring
      // contributes real grid values.
      for (int q : {1, 2})
        Y[r][q] = static_cast<int16_t>(add_s(add_s(dc, dc), add_s(G(other, q), dc)) >> 2);
    }
    uint32_t e1 = 0;
    for (int r = 1; r <= 2; ++r)
      for (int q = 1; q <= 2; ++q) {
        const int16_t pred = static_cast<int16_t>(
            add_s(add_s(Y[r][q - 1], Y[r][q + 1]), add_s(Y[r][q], Y[r][q])) >> 2);
        e1 += sq_s(pred, G(r, q));
      }
    c.level1_energy = e1;
  }

  // Tries to describe the 2x2 grid centre with two values, one per column or one per row. It reads
  // only level_grid.
  void direction() {
    int16_t VLh[4], HL[3];
    for (int q = 1; q <= 2; ++q) {
      const int16_t in = add_s(G(1, q), G(2, q));
      VLh[q] =
          static_cast<int16_t>(add_s(add_s(in, sub_s(add_s(G(0, q), G(3, q)), in) >> 3), 1) >> 1);
    }
    for (int r = 1; r <= 2; ++r) {
      const int16_t inner = add_s(G(r, 1), G(r, 2)), outer = add_s(G(r, 0), G(r, 3));
      HL[r] = static_cast<int16_t>(add_s(add_s(sub_s(outer, inner) >> 3, inner), 1) >> 1);
    }
    uint32_t ev = 0, eh = 0;
    for (int q = 1; q <= 2; ++q) {
      const int16_t v = VLh[q];
      // Three parts low-pass value to one part of the ring entry next to the predicted one.
      ev += sq_s(add_s(add_s(G(0, q), v), add_s(v, v)) >> 2, G(1, q));
      ev += sq_s(add_s(add_s(G(3, q), v), add_s(v, v)) >> 2, G(2, q));
    }
    for (int r = 1; r <= 2; ++r) {
      const int16_t h = HL[r];
      eh += sq_s(add_s(add_s(h, h), add_s(G(r, 0), h)) >> 2, G(r, 1));
      eh += sq_s(add_s(add_s(h, h), add_s(G(r, 3), h)) >> 2, G(r, 2));
    }
    level1_ev = ev;
    level1_eh = eh;
    // The comparison is strict, so a tie keeps the column values.
    if (ev > eh) {
      c.dir_energy[0] = eh;
      c.dir_coefs[0] = HL[1];
      c.dir_coefs[1] = HL[2];
    } else {
      c.dir_energy[0] = ev;
      c.dir_coefs[0] = VLh[1];
      c.dir_coefs[1] = VLh[2];
    }
  }

  // Does the same at sample scale for the upper (h = 0) or lower (h = 1) two rows of the cell,
  // with separate results for the left and right quadrants. Rows w2 and w3 are the ones predicted.
  void quadrant_directions(int h) {
    auto w = [&](int k, int col) { return W(2 * h - 2 + k, col); };  // w0..w5
    int16_t HLP[2][2];
    for (int i = 0; i < 2; ++i)
      for (int p = 0; p < 2; ++p) {
        auto v = [&](int col) { return static_cast<int32_t>(w(2 + i, col)); };
        // No rounding term here, unlike the grid centre: the shift rounds down.
        HLP[i][p] = sat16((-v(2 * p - 2) + 2 * v(2 * p - 1) + 7 * v(2 * p) + 7 * v(2 * p + 1) +
                           2 * v(2 * p + 2) - v(2 * p + 3)) >>
                          4);
      }
    int16_t VLPh[4];
    for (int col = 0; col < 4; ++col) {
      const int16_t s14 = add_s(w(1, col), w(4, col)), s23 = add_s(w(2, col), w(3, col));
      const int16_t s05 = add_s(w(0, col), w(5, col));
      VLPh[col] =
          static_cast<int16_t>(add_s(sub_s(sub_s(s14, s23), sub_s(s05, s14)) >> 3, s23) >> 1);
    }
    uint32_t ev[2] = {0, 0}, eh[2] = {0, 0};
    for (int col = 0; col < 4; ++col) {
      const int16_t a = static_cast<int16_t>(add_s(w(0, col), w(1, col)) >> 1);
      const int16_t b = static_cast<int16_t>(add_s(w(4, col), w(5, col)) >> 1);
      const int16_t d = sub_s(a, b), v = VLPh[col];
      // With a and b the means of the two rows above and below, this is v + (2a - b - v) / 8; the
      // next line mirrors it.
      ev[col / 2] += sq_s(add_s(v, sub_s(add_s(a, d), v) >> 3), w(2, col));
      ev[col / 2] += sq_s(add_s(v, sub_s(sub_s(b, d), v) >> 3), w(3, col));
    }
    for (int i = 0; i < 2; ++i) {
      const int16_t h0 = HLP[i][0], h1 = HLP[i][1];
      const int16_t pl = static_cast<int16_t>(add_s(w(2 + i, -2), w(2 + i, -1)) >> 1);
      const int16_t pr = static_cast<int16_t>(add_s(w(2 + i, 4), w(2 + i, 5)) >> 1);
      const int16_t pred[4] = {
          add_s(h0, sub_s(add_s(pl, sub_s(pl, h1)), h0) >> 3),
          add_s(h0, sub_s(sub_s(h1, sub_s(pl, h1)), h0) >> 3),
          add_s(h1, sub_s(add_s(h0, sub_s(h0, pr)), h1) >> 3),
          add_s(h1, sub_s(sub_s(pr, sub_s(h0, pr)), h1) >> 3),
      };
      for (int col = 0; col < 4; ++col) eh[col / 2] += sq_s(pred[col], w(2 + i, col));
    }
    for (int p = 0; p < 2; ++p) {
      quadrant_ev[p] = ev[p];
      quadrant_eh[p] = eh[p];
      if (ev[p] > eh[p]) {
        c.dir_energy[p] = eh[p];
        c.dir_coefs[2 * p] = HLP[0][p];
        c.dir_coefs[2 * p + 1] = HLP[1][p];
      } else {
        c.dir_energy[p] = ev[p];
        c.dir_coefs[2 * p] = VLPh[2 * p];
        c.dir_coefs[2 * p + 1] = VLPh[2 * p + 1];
      }
    }
  }

  // The step is 2^(i/4), doubling every four indices. For m = 100 and i = 20, s is 9, recip 1600
  // and the level (1600 + 256) >> 9 = 3. Capping m at 4095 keeps the table index at or below 4095.
  uint32_t bits(int16_t v, int i, bool intra) const {
    const int64_t from_pred = std::llabs(int64_t{v} - c.dc_pred);
    const int64_t m = intra ? from_pred : std::min<int64_t>(from_pred, std::llabs(v));
    i = std::clamp(i, 0, 47);
    const int s = (i >> 2) + 4;
    const int64_t recip = static_cast<int64_t>(
        std::floor(16.0L * std::min<int64_t>(m, 4095) * std::pow(2.0L, -(i & 3) / 4.0L)));
    const int64_t level = (recip + (int64_t{1} << (s - 1))) >> s;
    return mv_bits_table[level];
  }

  // Which branch the cost took: 2 (coarse level), 3 (level-1 direction), or
  // 4 with one form per quadrant (0 plain, 1 directional, 2 direct).
  struct branch {
    int step = 0;
    int form[4] = {-1, -1, -1, -1};
  };

  uint32_t cost(bool intra, branch* taken = nullptr) {
    branch b;
    auto cost_of = [&](uint32_t d, uint32_t r) {
      // With table_sqrt as a square root and the distortion weight twice the root of the rate
      // weight w, this is about (sqrt(d) + r sqrt(w))^2 / 8192.
      return ((table_sqrt(d) * c.cell_dist_weight + c.cell_rate_weight * r) * r + d) >> 13;
    };
    // Signed, so that the offsets below can go under zero and be clamped in bits().
    const int qidx = static_cast<int>(c.cell_qidx);
    const uint32_t t = c.cell_threshold;
    levels();
    const uint32_t e4 = c.quad_energy[0] + c.quad_energy[1] + c.quad_energy[2] + c.quad_energy[3];
    // One grid value stands for four samples, hence the factor 4.
    const uint32_t d0 = e4 + 4 * c.level1_energy;
    uint32_t result;
    // Strict, so a zero threshold never stops here nor at the later tests, and each quadrant ends
    // up coded directly.
    if (t > d0) {
      b.step = 2;
      result = cost_of(d0, bits(c.dc_level, qidx - 8, intra) + 8);
    } else {
      direction();
      const uint32_t d1 = e4 + 4 * c.dir_energy[0];
      if (2 * t > d1) {
        b.step = 3;
        result = cost_of(
            d1, bits(c.dir_coefs[0], qidx - 6, intra) + bits(c.dir_coefs[1], qidx - 6, intra) + 20);
      } else {
        b.step = 4;
        uint32_t d = 0, r = 0;
        bool done[2] = {false, false};
        const int16_t coarse[4] = {G(1, 1), G(1, 2), G(2, 1), G(2, 2)};
        for (int k = 0; k < 4; ++k) {
          const uint32_t plain = k == 0 ? 12 : 4, directional = k == 0 ? 28 : 20;
          const uint32_t direct = k == 0 ? 38 : 30;
          if (c.quad_energy[k] < 4 * t) {
            b.form[k] = 0;
            r += bits(coarse[k], qidx - 4, intra) + plain;
            d += c.quad_energy[k];
            continue;
          }
          // Run at most once per half, and only if a quadrant there fails the plain test. The
          // lower half overwrites the upper one's results, which is why k must ascend. An extra
          // call would also change the fields the tests compare.
          if (!done[k >> 1]) {
            quadrant_directions(k >> 1);
            done[k >> 1] = true;
          }
          const uint32_t e = c.dir_energy[k & 1];
          if (e < 8 * t) {
            b.form[k] = 1;
            r += bits(c.dir_coefs[2 * (k & 1)], qidx - 2, intra) +
                 bits(c.dir_coefs[2 * (k & 1) + 1], qidx - 2, intra) + directional;
            d += e;
          } else {
            b.form[k] = 2;
            const int at = quadrant_window_index[k];
            // The quadrant's 2x2 samples, one window row being 8 entries. Direct coding adds bits
            // but no distortion.
            for (int i : {at, at + 1, at + 8, at + 9}) r += bits(c.cell_window[i], qidx, intra);
            r += direct;
          }
        }
        result = cost_of(d, r);
      }
    }
    if (taken) *taken = b;
    return result;
  }
};

// The quantiser of a cell, from the map value.
inline void set_cell_quant(block_search_context& c, uint32_t v) {
  // A block_scale of 256 leaves the map value unchanged. A value of 366 then gives threshold 11712
  // and rate weight 1647.
  const uint32_t q = (v * c.block_scale + 128) >> 8;
  c.cell_threshold = 32 * q;
  c.cell_rate_weight = (72 * q + 8) >> 4;
  c.cell_dist_weight = table_sqrt(4 * c.cell_rate_weight);
  const uint32_t t = c.cell_threshold;
  // The threshold is a multiple of 32, so shifting first loses nothing. The forms differ only when
  // the product passes 32 bits, which the second lets wrap.
  const uint32_t x = t >= (1u << 24) ? (t >> 4) * c.quant_scaling : (t * c.quant_scaling) >> 4;
  uint32_t qx = 16;
  for (uint32_t th : qidx_thresholds) qx += x >= th;
  c.cell_qidx = qx;
}

// The window of a cell at (src, pred) in 8-bit planes: 16 x (src - pred), or
// 16 x src without a prediction; with four predictions, one per quarter.
inline void load_window(block_search_context& c, const uint8_t* src, const uint8_t* pred[4],
                        ptrdiff_t pitch) {
  for (int r = -2; r <= 5; ++r)
    for (int col = -2; col <= 5; ++col) {
      // Each pointer refers to the cell's origin, not to its quarter's corner, so one offset
      // serves all four. Null counts as prediction 0.
      const uint8_t* p = pred[(r >= 2 ? 2 : 0) + (col >= 2 ? 1 : 0)];
      const int32_t s = src[r * pitch + col], q = p ? p[r * pitch + col] : 0;
      c.cell_window[(r + 2) * 8 + col + 2] = static_cast<int16_t>(16 * (s - q));
    }
}

}  // namespace vuk::model
