// The cell estimate. The window's rows are eight-lane vectors (lanes =
// columns -2..5); the 4x4 level grid is held as two vectors of two grid rows
// each. The cost itself is a short chain of scalar decisions. The grid form
// filters each stretch of eight window columns once for the two cells that
// share it.
#include <algorithm>
#include <cassert>

#include "core/sample_arith.h"
#include "motion/cell_rd.h"
#include "motion/cost_tables.h"
#include "motion/motion_simd_sse4.h"

namespace vuk {

namespace {

[[gnu::always_inline]] inline __m128i adds(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
[[gnu::always_inline]] inline __m128i subs(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
template <int N>
[[gnu::always_inline]] inline __m128i sra(__m128i a) {
  return _mm_srai_epi16(a, N);
}
// Halves exchanged: lanes 4-7, then 0-3.
[[gnu::always_inline]] inline __m128i swap_halves(__m128i a) { return _mm_shuffle_epi32(a, 0x4E); }
template <int Lane>
[[gnu::always_inline]] inline int16_t lane(__m128i a) {
  return static_cast<int16_t>(_mm_extract_epi16(a, Lane));
}

// Sum of the squared saturated differences a - b over the lanes kept by
// Mask (one bit per lane), wrapping in 32 bits.
template <int Mask>
[[gnu::always_inline]] inline uint32_t masked_sq_sum(__m128i a, __m128i b) {
  const __m128i d = _mm_blend_epi16(_mm_setzero_si128(), subs(a, b), Mask);
  return sum_lanes_u32(_mm_madd_epi16(d, d));
}

// The six-tap low-pass (-1, 2, 7, 7, 2, -1) at columns 2j-2 .. 2j+3 of two
// rows, j = 0, 1: [row a j 0, row a j 1, row b j 0, row b j 1], 32-bit.
[[gnu::always_inline]] inline __m128i six_tap_pairs(__m128i a, __m128i b) {
  const __m128i t0 = _mm_setr_epi16(-1, 2, 7, 7, 2, -1, 0, 0);
  const __m128i t1 = _mm_setr_epi16(0, 0, -1, 2, 7, 7, 2, -1);
  return _mm_hadd_epi32(_mm_hadd_epi32(_mm_madd_epi16(a, t0), _mm_madd_epi16(a, t1)),
                        _mm_hadd_epi32(_mm_madd_epi16(b, t0), _mm_madd_epi16(b, t1)));
}

// The grid rows (G0, G1) and (G2, G3).
struct grid_rows {
  __m128i g01, g23;
  explicit grid_rows(const block_search_context* c)
      : g01(load8_i16(c->level_grid)), g23(load8_i16(c->level_grid + 8)) {}
  grid_rows(__m128i a, __m128i b) : g01(a), g23(b) {}
  __m128i g12() const { return _mm_alignr_epi8(g23, g01, 8); }     // [G1, G2]
  __m128i g03() const { return _mm_blend_epi16(g01, g23, 0xF0); }  // [G0, G3]
};

// Eight lanes (row p, q = 1, 2) of the grid columns q + Offset - 1, rows 0..3.
template <int Offset>
[[gnu::always_inline]] inline __m128i grid_column_pairs(const grid_rows& g) {
  const __m128i pick = _mm_setr_epi8(2 * Offset, 2 * Offset + 1, 2 * Offset + 2, 2 * Offset + 3,
                                     8 + 2 * Offset, 9 + 2 * Offset, 10 + 2 * Offset,
                                     11 + 2 * Offset, -1, -1, -1, -1, -1, -1, -1, -1);
  return _mm_unpacklo_epi64(_mm_shuffle_epi8(g.g01, pick), _mm_shuffle_epi8(g.g23, pick));
}

// Two rows of the vertical prediction: [P(k), P(k + 1)] from the centre row
// U_c = [Uc, Uc], the outer rows X = [Ua, Ub] and S = [Ua - Ub, ..]:
// P(k) = Uc + ((Ua - Uc) + S) >> 3, P(k + 1) = Uc + ((Ub - Uc) - S) >> 3.
[[gnu::always_inline]] inline __m128i vertical_pair(__m128i centre, __m128i outer, __m128i s) {
  const __m128i t = subs(outer, centre);
  return adds(centre, sra<3>(_mm_blend_epi16(adds(t, s), subs(t, s), 0xF0)));
}

// Bits of value v at quantiser index i, with the magnitude m already formed.
inline uint32_t bits_of_magnitude(uint32_t m, int i) {
  i = i < 0 ? 0 : (i > 47 ? 47 : i);
  const int s = (i >> 2) + 4;
  const uint32_t level = (quant_recip_table[i & 3][m > 4095 ? 4095 : m] +
                          static_cast<uint32_t>(quant_bias_table[s])) >>
                         s;
  return mv_bits_table[level];
}

template <bool Intra>
inline uint32_t value_bits(const block_search_context* c, int16_t v, int i) {
  const uint32_t from_pred = magnitude32(static_cast<int32_t>(v) - c->dc_pred);
  const uint32_t m = Intra ? from_pred : std::min(from_pred, magnitude32(v));
  return bits_of_magnitude(m, i);
}

template <bool Intra>
uint32_t sample_bits(const block_search_context* c, int k) {
  const int16_t* w = c->cell_window;
  const int i = static_cast<int>(c->cell_qidx);
  return value_bits<Intra>(c, w[k], i) + value_bits<Intra>(c, w[k + 1], i) +
         value_bits<Intra>(c, w[k + 8], i) + value_bits<Intra>(c, w[k + 9], i);
}

template <bool Intra>
uint32_t dir_bits(const block_search_context* c, int s, int u) {
  const int i = static_cast<int>(c->cell_qidx) - 2 * s;
  return value_bits<Intra>(c, c->dir_coefs[2 * u], i) +
         value_bits<Intra>(c, c->dir_coefs[2 * u + 1], i);
}

// cost(D, R) = (((S(D) * wD + wR * R) * R + D) mod 2^32) >> 13.
inline uint32_t cell_cost(const block_search_context* c, uint32_t d, uint32_t r) {
  return ((table_sqrt(d) * c->cell_dist_weight + c->cell_rate_weight * r) * r + d) >> 13;
}

// What the two-level analysis takes from the window: the vertical low-pass
// of the two row pairs (columns -2..5), the 2x2 block sums of rows -2..1 and
// 2..5 (four per row pair, columns -2..5), and the cell's samples as rows
// (0, 1) and (2, 3).
struct level_sources {
  __m128i v0, v1, b01, b23, cell01, cell23;
};

// The six-tap vertical low-pass (-1, 2, 7, 7, 2, -1) / 8 of gain 2 from the
// sums of the middle, inner and outer row pairs.
[[gnu::always_inline]] inline __m128i vertical_lowpass(__m128i mid, __m128i inner, __m128i outer) {
  return adds(mid, sra<3>(subs(subs(inner, mid), subs(outer, inner))));
}

// Eight columns of the window rows -2..5 filtered down the columns: the two
// vertical low-passes and the sums of the four row pairs; and the rows of the
// cell itself (window rows 0..3).
struct column_filters {
  __m128i v0, v1, pair[4], cell[4];
  explicit column_filters(const __m128i* w) {
    pair[0] = adds(w[0], w[1]);
    pair[1] = adds(w[2], w[3]);
    pair[2] = adds(w[4], w[5]);
    pair[3] = adds(w[6], w[7]);
    v0 = vertical_lowpass(pair[1], adds(w[1], w[4]), adds(w[0], w[5]));
    v1 = vertical_lowpass(pair[2], adds(w[3], w[6]), adds(w[2], w[7]));
    for (int i = 0; i < 4; ++i) cell[i] = w[2 + i];
  }
};

// The sources of the cell whose window columns -2..5 are f's.
[[gnu::always_inline]] inline level_sources sources_of(const column_filters& f) {
  auto cell_pair = [](__m128i a, __m128i b) {  // window columns 0..3 of two rows
    return _mm_unpacklo_epi64(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
  };
  return {f.v0,
          f.v1,
          _mm_hadd_epi16(f.pair[0], f.pair[1]),
          _mm_hadd_epi16(f.pair[2], f.pair[3]),
          cell_pair(f.cell[0], f.cell[1]),
          cell_pair(f.cell[2], f.cell[3])};
}

// The sources of the cell four columns right of a's, whose window columns
// are a's four right ones and b's four left ones.
[[gnu::always_inline]] inline level_sources sources_between(const column_filters& a,
                                                            const column_filters& b) {
  auto half = [](__m128i x, __m128i y) { return _mm_alignr_epi8(y, x, 8); };
  auto block_sums = [](__m128i x0, __m128i y0, __m128i x1, __m128i y1) {
    // 32-bit lanes 1, 2 of the sums of x0, y0, then of x1, y1.
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm_hadd_epi16(x0, y0)),
                                           _mm_castsi128_ps(_mm_hadd_epi16(x1, y1)), 0x99));
  };
  auto cell_pair = [](__m128i x0, __m128i y0, __m128i x1, __m128i y1) {
    return _mm_unpacklo_epi64(_mm_alignr_epi8(y0, x0, 12), _mm_alignr_epi8(y1, x1, 12));
  };
  return {half(a.v0, b.v0),
          half(a.v1, b.v1),
          block_sums(a.pair[0], b.pair[0], a.pair[1], b.pair[1]),
          block_sums(a.pair[2], b.pair[2], a.pair[3], b.pair[3]),
          cell_pair(a.cell[0], b.cell[0], a.cell[1], b.cell[1]),
          cell_pair(a.cell[2], b.cell[2], a.cell[3], b.cell[3])};
}

// Steps 2 and 4-9 of the analysis, from its sources.
[[gnu::always_inline]] inline void levels(block_search_context* c, const level_sources& in) {
  // 2. Coarse values C00, C01, C10, C11 (lanes 0-3).
  const __m128i coarse = _mm_packs_epi32(
      _mm_srai_epi32(_mm_add_epi32(six_tap_pairs(in.v0, in.v1), _mm_set1_epi32(16)), 5),
      _mm_setzero_si128());
  const __m128i two = _mm_set1_epi16(2);
  // 4. The level grid: the means with the coarse values in the centre.
  const grid_rows g(
      _mm_blend_epi16(sra<2>(adds(in.b01, two)),
                      _mm_shuffle_epi8(coarse, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                             0, 1, 2, 3, -1, -1)),
                      0x60),
      _mm_blend_epi16(sra<2>(adds(in.b23, two)),
                      _mm_shuffle_epi8(coarse, _mm_setr_epi8(-1, -1, 4, 5, 6, 7, -1, -1, -1, -1, -1,
                                                             -1, -1, -1, -1, -1)),
                      0x06));
  store8_i16(c->level_grid, g.g01);
  store8_i16(c->level_grid + 8, g.g23);
  // 5. DC prediction from the 2x2 blocks above and left of the cell.
  c->dc_pred =
      (lane<1>(in.b01) + lane<2>(in.b01) + sat16(lane<4>(in.b01) + lane<0>(in.b23)) + 8) >> 4;
  // 6. Next level: the column low-pass of the grid, then its row low-pass
  // (lane 0: the inner pair VL1 + VL2, lane 1: the outer pair VL0 + VL3).
  const __m128i g12 = g.g12(), g03 = g.g03();
  const __m128i inner = adds(g12, swap_halves(g12)), outer = adds(g03, swap_halves(g03));
  const __m128i vl = adds(inner, sra<3>(subs(outer, inner)));
  const __m128i ends = adds(_mm_shufflelo_epi16(vl, 0x01), _mm_shufflelo_epi16(vl, 0x0E));
  const __m128i d = adds(ends, sra<3>(subs(_mm_shufflelo_epi16(ends, 0x01), ends)));
  const __m128i dcv = _mm_shuffle_epi32(
      _mm_shufflelo_epi16(sra<2>(_mm_add_epi16(d, _mm_set1_epi16(2))), 0), 0);
  const int16_t dc = lane<0>(dcv);
  c->dc_level = dc;
  // 7. The cell predicted from the grid: horizontally at the column pairs
  // q = 1, 2 of every grid row, then vertically per cell column.
  const __m128i gm = grid_column_pairs<0>(g), gc = grid_column_pairs<1>(g),
                gp = grid_column_pairs<2>(g);
  const __m128i left = adds(gc, sra<3>(adds(subs(gm, gc), subs(gm, gp))));
  const __m128i right = adds(gc, sra<3>(subs(subs(gp, gc), subs(gm, gp))));
  const __m128i u01 = _mm_unpacklo_epi16(left, right), u23 = _mm_unpackhi_epi16(left, right);
  const __m128i s = subs(u01, u23);  // [U0 - U2, U1 - U3]
  const __m128i p01 = vertical_pair(_mm_unpackhi_epi64(u01, u01), _mm_unpacklo_epi64(u01, u23),
                                    _mm_unpacklo_epi64(s, s));
  const __m128i p23 = vertical_pair(_mm_unpacklo_epi64(u23, u23), _mm_unpackhi_epi64(u01, u23),
                                    _mm_unpackhi_epi64(s, s));
  // 8. Quadrant energies against the cell's samples.
  const __m128i dt = subs(p01, in.cell01), db = subs(p23, in.cell23);
  const __m128i mt = _mm_madd_epi16(dt, dt), mb = _mm_madd_epi16(db, db);
  // Lanes (row, column pair): (0, left) (0, right) (1, left) (1, right).
  const __m128i et = _mm_add_epi32(mt, swap_halves(mt)), eb = _mm_add_epi32(mb, swap_halves(mb));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(c->quad_energy), et);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(c->quad_energy + 2), eb);
  // 9. Level-1 energy: the centre of the grid predicted with the DC in place
  // of the centre.
  const __m128i y_edge = sra<2>(adds(adds(g12, g12), adds(g03, swap_halves(g12))));
  const __m128i y_centre = sra<2>(adds(adds(dcv, dcv), adds(g03, dcv)));
  const __m128i y = _mm_blend_epi16(y_edge, y_centre, 0x66);
  const __m128i pred = sra<2>(adds(adds(_mm_slli_si128(y, 2), _mm_srli_si128(y, 2)), adds(y, y)));
  c->level1_energy = masked_sq_sum<0x66>(pred, g12);
}

// The cost of a cell whose two-level analysis is done; fill_window() puts
// its window into cell_window, once, when the quadrants need it.
template <bool Intra, class FillWindow>
[[gnu::always_inline]] inline uint32_t cost_after_levels(block_search_context* c,
                                                         FillWindow fill_window) {
  const int qidx = static_cast<int>(c->cell_qidx);
  const uint32_t t = c->cell_threshold;
  const uint32_t e4 = c->quad_energy[0] + c->quad_energy[1] + c->quad_energy[2] + c->quad_energy[3];
  const uint32_t d0 = e4 + 4 * c->level1_energy;
  if (t > d0) return cell_cost(c, d0, value_bits<Intra>(c, c->dc_level, qidx - 8) + 8);
  analyse_cell_direction(c);
  const uint32_t d1 = e4 + 4 * c->dir_energy[0];
  if (2 * t > d1) return cell_cost(c, d1, dir_bits<Intra>(c, 3, 0) + 20);
  // Overheads (plain, directional, direct): the top-left quadrant carries
  // more than the others.
  static constexpr uint32_t overhead[4][3] = {{12, 28, 38}, {4, 20, 30}, {4, 20, 30}, {4, 20, 30}};
  static constexpr int coarse_at[4] = {5, 6, 9, 10};  // level_grid index of C_k
  uint32_t d = 0, r = 0;
  int analysed_half = -1;
  for (int k = 0; k < 4; ++k) {
    const uint32_t e = c->quad_energy[k];
    if (e < 4 * t) {
      r += value_bits<Intra>(c, c->level_grid[coarse_at[k]], qidx - 4) + overhead[k][0];
      d += e;
      continue;
    }
    if (analysed_half < 0) fill_window();
    if (analysed_half != k >> 1) analyse_quadrant_directions(c, analysed_half = k >> 1);
    const uint32_t de = c->dir_energy[k & 1];
    if (de < 8 * t) {
      r += dir_bits<Intra>(c, 1, k & 1) + overhead[k][1];
      d += de;
    } else {
      r += sample_bits<Intra>(c, quadrant_window_index[k]) + overhead[k][2];
    }
  }
  return cell_cost(c, d, r);
}

template <bool Intra>
uint32_t rd_cost(block_search_context* c) {
  analyse_cell_levels(c);
  return cost_after_levels<Intra>(c, [] {});
}

// Eight window samples at 16x scale: the source (intra) or the residual.
template <bool Intra>
[[gnu::always_inline]] inline __m128i window_samples(const uint8_t* src, const uint8_t* pred) {
  const __m128i s = _mm_cvtepu8_epi16(load8_u8(src));
  return _mm_slli_epi16(Intra ? s : _mm_sub_epi16(s, _mm_cvtepu8_epi16(load8_u8(pred))), 4);
}

// Window rows -2..5 of eight window columns, from the samples at rows
// -2..5 of src (and pred).
template <bool Intra>
[[gnu::always_inline]] inline void load_window_rows(__m128i* w, const uint8_t* src,
                                                    const uint8_t* pred, ptrdiff_t pitch) {
  for (int i = 0; i < 8; ++i)
    w[i] = window_samples<Intra>(src + (i - 2) * pitch - 2, pred + (i - 2) * pitch - 2);
}

// cell_window from the samples around the cell at src (and pred).
template <bool Intra>
void fill_cell_window(block_search_context* c, const uint8_t* src, const uint8_t* pred,
                      ptrdiff_t pitch) {
  __m128i w[8];
  load_window_rows<Intra>(w, src, pred, pitch);
  for (int i = 0; i < 8; ++i) store8_i16(c->cell_window + 8 * i, w[i]);
}

// The quantiser of set_cell_quant.
[[gnu::always_inline]] inline void set_quant(block_search_context* c, uint32_t map_value) {
  const uint32_t q = (map_value * c->block_scale + 128) >> 8;
  const uint32_t t = 32 * q;
  c->cell_threshold = t;
  c->cell_rate_weight = (72 * q + 8) >> 4;
  c->cell_dist_weight = table_sqrt(4 * c->cell_rate_weight);
  const uint32_t x = t >= (1u << 24) ? (t >> 4) * c->quant_scaling : (t * c->quant_scaling) >> 4;
  c->cell_qidx = quant_index_of(x);
}

// The grid form, a row of cells at a time. First every cell's sources: the
// column filters of eight window columns serve a cell whole and, with the
// next eight, give the cell between them (the windows of neighbouring cells
// share four columns); then the cells' analyses and costs. A cell's window
// is built only when its quadrants need it.
template <bool Intra, int Planes>
uint32_t grid_cost(block_search_context* c, const uint8_t* const* src, const uint8_t* const* pred,
                   ptrdiff_t pitch, int cols, int rows, const uint16_t* map, int map_pitch) {
  assert(cols <= max_grid_cells);
  level_sources sources[Planes][max_grid_cells];
  uint32_t total = 0;
  for (int cy = 0; cy < rows; ++cy) {
    const ptrdiff_t row_at = 4 * cy * pitch;
    for (int p = 0; p < Planes; ++p) {
      auto filters_at = [&](int cx) {
        __m128i w[8];
        const ptrdiff_t at = row_at + 4 * cx;
        load_window_rows<Intra>(w, src[p] + at, pred[p] + at, pitch);
        return column_filters(w);
      };
      column_filters f = filters_at(0);
      for (int cx = 0; cx < cols; cx += 2) {
        sources[p][cx] = sources_of(f);
        if (cx + 1 == cols) break;
        if (cx + 2 == cols) {  // the next eight columns lie outside the grid
          sources[p][cx + 1] = sources_of(filters_at(cx + 1));
          break;
        }
        const column_filters next = filters_at(cx + 2);
        sources[p][cx + 1] = sources_between(f, next);
        f = next;
      }
    }
    for (int cx = 0; cx < cols; ++cx) {
      set_quant(c, map[cy * map_pitch + cx]);
      for (int p = 0; p < Planes; ++p) {
        levels(c, sources[p][cx]);
        const ptrdiff_t at = row_at + 4 * cx;
        total += cost_after_levels<Intra>(
            c, [=] { fill_cell_window<Intra>(c, src[p] + at, pred[p] + at, pitch); });
      }
    }
  }
  return total;
}

}  // namespace

void load_cell_source16(block_search_context* c, const uint8_t* src, ptrdiff_t pitch) {
  fill_cell_window<true>(c, src, src, pitch);
}

void load_cell_residual(block_search_context* c, const uint8_t* src, const uint8_t* pred,
                        ptrdiff_t pitch) {
  fill_cell_window<false>(c, src, pred, pitch);
}

void load_cell_residual_quarters(block_search_context* c, const uint8_t* src,
                                 const uint8_t* top_left, const uint8_t* top_right,
                                 const uint8_t* bottom_left, const uint8_t* bottom_right,
                                 ptrdiff_t pitch) {
  for (int i = 0; i < 8; ++i) {
    const ptrdiff_t row = (i - 2) * pitch;
    const uint8_t* left = i < 4 ? top_left : bottom_left;
    const uint8_t* right = i < 4 ? top_right : bottom_right;
    const __m128i pred =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(read_u32(left + row - 2))),
                           _mm_cvtsi32_si128(static_cast<int>(read_u32(right + row + 2))));
    const __m128i d =
        _mm_sub_epi16(_mm_cvtepu8_epi16(load8_u8(src + row - 2)), _mm_cvtepu8_epi16(pred));
    store8_i16(c->cell_window + 8 * i, _mm_slli_epi16(d, 4));
  }
}

void set_cell_quant(block_search_context* c, uint32_t map_value) { set_quant(c, map_value); }

void analyse_cell_levels(block_search_context* c) {
  __m128i w[8];  // rows -2..5
  for (int i = 0; i < 8; ++i) w[i] = load8_i16(c->cell_window + 8 * i);
  levels(c, sources_of(column_filters(w)));
}

void analyse_cell_direction(block_search_context* c) {
  const grid_rows g(c);
  const __m128i g12 = g.g12(), g03 = g.g03();
  const __m128i one = _mm_set1_epi16(1);
  // Column low-pass at q = 1, 2 (lanes 1, 2 of the low half).
  const __m128i inner = adds(g12, swap_halves(g12)), outer = adds(g03, swap_halves(g03));
  const __m128i vlh = sra<1>(adds(adds(inner, sra<3>(subs(outer, inner))), one));
  // Row low-pass of rows 1 and 2 (lanes 0 and 4), from the inner and outer
  // sums of each row (lanes 0, 1 and 4, 5).
  const __m128i pair_swap =
      _mm_setr_epi8(2, 3, 0, 1, -1, -1, -1, -1, 10, 11, 8, 9, -1, -1, -1, -1);
  const __m128i sums = adds(
      _mm_shuffle_epi8(g12, pair_swap),
      _mm_shuffle_epi8(g12, _mm_setr_epi8(4, 5, 6, 7, -1, -1, -1, -1, 12, 13, 14, 15, -1, -1, -1, -1)));
  const __m128i hlv =
      sra<1>(adds(adds(sra<3>(subs(_mm_shuffle_epi8(sums, pair_swap), sums)), sums), one));
  const int16_t hl1 = lane<0>(hlv), hl2 = lane<4>(hlv);
  // Vertical mode: G[1][q], G[2][q] from G[0][q], G[3][q] and VLh[q].
  const __m128i vl2 = _mm_unpacklo_epi64(vlh, vlh);
  const __m128i pred_v = sra<2>(adds(adds(g03, vl2), adds(vl2, vl2)));
  const uint32_t ev = masked_sq_sum<0x66>(pred_v, g12);
  // Horizontal mode: G[r][1] from G[r][0], G[r][2] from G[r][3], and HL[r].
  const __m128i hl =
      _mm_shuffle_epi8(hlv, _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9));
  const __m128i ends =
      _mm_shuffle_epi8(g12, _mm_setr_epi8(0, 1, 0, 1, 6, 7, 6, 7, 8, 9, 8, 9, 14, 15, 14, 15));
  const __m128i pred_h = sra<2>(adds(adds(hl, hl), adds(ends, hl)));
  const uint32_t eh = masked_sq_sum<0x66>(pred_h, g12);
  if (ev > eh) {
    c->dir_energy[0] = eh;
    c->dir_coefs[0] = hl1;
    c->dir_coefs[1] = hl2;
  } else {
    c->dir_energy[0] = ev;
    c->dir_coefs[0] = lane<1>(vlh);
    c->dir_coefs[1] = lane<2>(vlh);
  }
}

void analyse_quadrant_directions(block_search_context* c, int half) {
  const int16_t* base = c->cell_window + 16 * half;  // window row 2h - 2
  __m128i w[6];
  for (int i = 0; i < 6; ++i) w[i] = load8_i16(base + 8 * i);
  // 1. Row low-pass of the half's two rows for each quadrant, no rounding:
  // [row 0 left, row 0 right, row 1 left, row 1 right].
  const __m128i hlp =
      _mm_packs_epi32(_mm_srai_epi32(six_tap_pairs(w[2], w[3]), 4), _mm_setzero_si128());
  int16_t hlp_lanes[8];
  store8_i16(hlp_lanes, hlp);
  // 2. Column low-pass of every column.
  const __m128i s14 = adds(w[1], w[4]), s23 = adds(w[2], w[3]), s05 = adds(w[0], w[5]);
  const __m128i vlph = sra<1>(adds(sra<3>(subs(subs(s14, s23), subs(s05, s14))), s23));
  // 3. Vertical mode.
  const __m128i a = sra<1>(adds(w[0], w[1])), b = sra<1>(adds(w[4], w[5])), d = subs(a, b);
  const __m128i up = adds(vlph, sra<3>(subs(adds(a, d), vlph)));
  const __m128i lo = adds(vlph, sra<3>(subs(subs(b, d), vlph)));
  const __m128i du = subs(up, w[2]), dl = subs(lo, w[3]);
  const __m128i mv = _mm_add_epi32(_mm_madd_epi16(du, du), _mm_madd_epi16(dl, dl));
  const uint32_t ev[2] = {static_cast<uint32_t>(_mm_extract_epi32(mv, 1)),
                          static_cast<uint32_t>(_mm_extract_epi32(mv, 2))};
  // 4. Horizontal mode, per row: columns 0, 1 from h0 and the pair mean PL
  // left of the cell, columns 2, 3 from h1 and PR right of it. Lanes: row 0
  // columns 0..3, then row 1.
  auto pair_means = [](__m128i r) { return sra<1>(adds(r, _mm_srli_si128(r, 2))); };
  const __m128i means =  // [PL, PR] of row 0, then of row 1
      _mm_or_si128(_mm_shuffle_epi8(pair_means(w[2]), _mm_setr_epi8(0, 1, 12, 13, -1, -1, -1, -1,
                                                                    -1, -1, -1, -1, -1, -1, -1, -1)),
                   _mm_shuffle_epi8(pair_means(w[3]), _mm_setr_epi8(-1, -1, -1, -1, 0, 1, 12, 13,
                                                                    -1, -1, -1, -1, -1, -1, -1, -1)));
  // [PL, h1, h0, PR] per row, the differences [PL - h1, PL - h1, h0 - PR,
  // h0 - PR], and the ends [PL + dl, h1 - dl, h0 + dr, PR - dr].
  const __m128i x = _mm_shuffle_epi8(
      _mm_unpacklo_epi16(means, hlp),
      _mm_setr_epi8(0, 1, 6, 7, 2, 3, 4, 5, 8, 9, 14, 15, 10, 11, 12, 13));
  const __m128i diff =
      subs(_mm_shuffle_epi8(x, _mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13)),
           _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15)));
  const __m128i term = _mm_blend_epi16(adds(x, diff), subs(x, diff), 0xAA);
  const __m128i bvec =  // [h0, h0, h1, h1] per row
      _mm_shuffle_epi8(hlp, _mm_setr_epi8(0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7));
  const __m128i pred_h = adds(bvec, sra<3>(subs(term, bvec)));
  const __m128i cell = _mm_unpacklo_epi64(_mm_srli_si128(w[2], 4), _mm_srli_si128(w[3], 4));
  const __m128i dh = subs(pred_h, cell);
  const __m128i mh = _mm_madd_epi16(dh, dh);
  const __m128i eh4 = _mm_add_epi32(mh, swap_halves(mh));
  const uint32_t eh[2] = {static_cast<uint32_t>(_mm_extract_epi32(eh4, 0)),
                          static_cast<uint32_t>(_mm_extract_epi32(eh4, 1))};
  // 5. Per quadrant the cheaper mode, vertical on a tie.
  int16_t vlph_lanes[8];
  store8_i16(vlph_lanes, vlph);
  for (int p = 0; p < 2; ++p) {
    if (ev[p] > eh[p]) {
      c->dir_energy[p] = eh[p];
      c->dir_coefs[2 * p] = hlp_lanes[p];
      c->dir_coefs[2 * p + 1] = hlp_lanes[2 + p];
    } else {
      c->dir_energy[p] = ev[p];
      c->dir_coefs[2 * p] = vlph_lanes[2 + 2 * p];
      c->dir_coefs[2 * p + 1] = vlph_lanes[3 + 2 * p];
    }
  }
}

uint32_t cell_sample_bits(const block_search_context* c, int k) { return sample_bits<false>(c, k); }
uint32_t intra_sample_bits(const block_search_context* c, int k) { return sample_bits<true>(c, k); }
uint32_t cell_dir_bits(const block_search_context* c, int s, int u) {
  return dir_bits<false>(c, s, u);
}
uint32_t intra_dir_bits(const block_search_context* c, int s, int u) {
  return dir_bits<true>(c, s, u);
}

uint32_t cell_rd_cost(block_search_context* c) { return rd_cost<false>(c); }
uint32_t intra_cell_rd_cost(block_search_context* c) { return rd_cost<true>(c); }

uint32_t cell_grid_rd_cost(block_search_context* c, int planes, const uint8_t* const* src,
                           const uint8_t* const* pred, ptrdiff_t pitch, int cols, int rows,
                           const uint16_t* map, int map_pitch) {
  if (planes == 2) return grid_cost<false, 2>(c, src, pred, pitch, cols, rows, map, map_pitch);
  return grid_cost<false, 1>(c, src, pred, pitch, cols, rows, map, map_pitch);
}
uint32_t intra_cell_grid_rd_cost(block_search_context* c, const uint8_t* src, ptrdiff_t pitch,
                                 int cols, int rows, const uint16_t* map, int map_pitch) {
  return grid_cost<true, 1>(c, &src, &src, pitch, cols, rows, map, map_pitch);
}

}  // namespace vuk
