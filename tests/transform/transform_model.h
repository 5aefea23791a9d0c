// Test-only scalar models of the decimation, mirror and plane-difference
// routines, written sample by sample from their exact 16-bit arithmetic. The
// SIMD routines are checked against these (kernel-check harness and unit
// tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vuk::model {

inline int16_t sat16(int64_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
inline int16_t wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// |d| as an unsigned 16-bit number, read back as signed (|-32768| = 32768).
inline int16_t abs16(int16_t d) { return wrap16(d < 0 ? -static_cast<int32_t>(d) : d); }

// Whether the gate drops the correction for the ten samples s[0..9] =
// s(-4)..s(5): |Q0-Q1|/2 > |Q1-Q2| + T on the left or |Q4-Q3|/2 > |Q3-Q2| + T
// on the right, with saturated pair sums and differences; the inner side
// wraps (vertical) or saturates (horizontal).
inline bool gate_drops(const int32_t* s, bool vertical) {
  int16_t q[5];
  for (int k = 0; k < 5; ++k) q[k] = sat16(s[2 * k] + s[2 * k + 1]);
  auto side = [&](int outer_a, int outer_b, int inner_a, int inner_b) {
    const int16_t lhs =
        static_cast<int16_t>(static_cast<uint16_t>(abs16(sat16(q[outer_a] - q[outer_b]))) >> 1);
    const int16_t inner = abs16(sat16(q[inner_a] - q[inner_b]));
    const int16_t rhs = vertical ? wrap16(inner + 448) : sat16(inner + 896);
    return lhs > rhs;
  };
  return side(0, 1, 1, 2) || side(4, 3, 3, 2);
}

// Vertical stage at one column: s[0..9] = source rows -4..5. Pair sums are
// saturated before they are multiplied.
inline int16_t vertical_sample(const int32_t* s, bool full) {
  auto pair = [&](int a, int b) { return static_cast<int64_t>(sat16(s[a + 4] + s[b + 4])); };
  int64_t sum = -19 * pair(-2, 3) + 32 * pair(-1, 2) + 115 * pair(0, 1);
  if (full && !gate_drops(s, true)) sum += 6 * pair(-4, 5) - 9 * pair(-3, 4) + 3 * pair(-1, 2);
  return sat16((sum + 64) >> 7);
}

// Horizontal stage: the sum S of the output centred between t[x0], t[x0+1]
// (t indexable from x0 - 4 to x0 + 5); each sample multiplied on its own.
inline int64_t horizontal_sum(const int16_t* t, bool full) {
  int32_t s[10];
  for (int i = 0; i < 10; ++i) s[i] = t[i - 4];
  auto at = [&](int i) { return static_cast<int64_t>(s[i + 4]); };
  int64_t sum = -19 * at(-2) + 32 * at(-1) + 115 * at(0) + 115 * at(1) + 32 * at(2) - 19 * at(3);
  if (full && !gate_drops(s, false))
    sum += 6 * at(-4) - 9 * at(-3) + 3 * at(-1) + 3 * at(2) - 9 * at(4) + 6 * at(5);
  return sum;
}

// One intermediate row, columns -8 .. width + 7 (index c + 8). `row(i)`
// gives source row i - 4 of the output row. With `mirror_ends` the columns
// 0..width-1 are filtered and the ends mirrored; without, every column is
// filtered from the (already extended) source.
template <typename RowFn>
std::vector<int16_t> intermediate_row(RowFn row, int width, bool full, bool mirror_ends) {
  std::vector<int16_t> t(static_cast<size_t>(width) + 16);
  const int first = mirror_ends ? 0 : -8, last = mirror_ends ? width - 1 : width + 7;
  for (int c = first; c <= last; ++c) {
    int32_t s[10];
    for (int i = 0; i < 10; ++i) s[i] = row(i)[c];
    t[c + 8] = vertical_sample(s, full);
  }
  if (mirror_ends) {
    for (int m = 0; m < 8; ++m) {
      t[8 - 1 - m] = t[8 + m];
      t[8 + width + m] = t[8 + width - 1 - m];
    }
  }
  return t;
}

inline int16_t scale_out(int64_t sum, int shift) {
  return sat16((sum + (int64_t{1} << (shift - 1))) >> shift);
}

// --- Mirror routines ---

inline void mirror_ends(int16_t* row, int width) {
  for (int m = 0; m < 8; ++m) {
    row[-1 - m] = row[m];
    row[width + m] = row[width - 1 - m];
  }
}

inline void copy_row(int16_t* dst, const int16_t* src, int count) {
  for (int x = 0; x < count; ++x) dst[x] = src[x];
}

// Index i reflected at 0 and at n (edge sample repeated) until it lies in
// 0 .. n - 1.
inline int reflect_into(int i, int n) {
  while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
  return i;
}

// Border samples and rows come from the band's own samples only: a row or
// column reflected out of a short band reflects again at its far edge.
inline void mirror_extend_plane16(int16_t* band, int width, int rows, ptrdiff_t pitch,
                                  int position) {
  for (int r = 0; r < rows; ++r) {
    int16_t* row = band + r * pitch;
    for (int m = 0; m < 8; ++m) {
      row[-1 - m] = row[reflect_into(-1 - m, width)];
      row[width + m] = row[reflect_into(width + m, width)];
    }
  }
  for (int m = 0; m < 8; ++m) {
    if ((position & 2) == 0)
      copy_row(band - (1 + m) * pitch - 8, band + reflect_into(-1 - m, rows) * pitch - 8,
               width + 16);
    if ((position & 1) == 0)
      copy_row(band + (rows + m) * pitch - 8, band + reflect_into(rows + m, rows) * pitch - 8,
               width + 16);
  }
}

// Rows E-1-m take E+m (top) or E+m take E-1-m (bottom), m < depth, over the
// columns -back .. -back + count - 1; `edge` points at row E.
inline void mirror_edge(int16_t* edge, int depth, bool top, int count, ptrdiff_t pitch,
                        ptrdiff_t back) {
  for (int m = 0; m < depth; ++m) {
    int16_t* inside = top ? edge + m * pitch : edge - (1 + m) * pitch;
    int16_t* outside = top ? edge - (1 + m) * pitch : edge + m * pitch;
    copy_row(outside - back, inside - back, count);
  }
}

// --- Decimation ---

inline void decimate_level_plane(const int16_t* src, int16_t* dst, int width, int rows,
                                 ptrdiff_t src_pitch, ptrdiff_t dst_pitch, int position) {
  const bool top = (position & 2) == 0, bottom = (position & 1) == 0;
  for (int k = 0; k < rows; ++k) {
    auto row = [&](int i) {
      int r = 2 * k - 4 + i;
      if (top && r < 0) r = -1 - r;
      if (bottom && r >= 2 * rows) r = 4 * rows - 1 - r;
      return src + r * src_pitch;
    };
    const auto t = intermediate_row(row, width, true, true);
    for (int j = 0; j < width / 2; ++j)
      dst[k * dst_pitch + j] = scale_out(horizontal_sum(&t[8 + 2 * j], true), 9);
  }
}

inline void decimate_base_plane(int16_t* src, int16_t* dst, int width, int rows,
                                ptrdiff_t src_pitch, ptrdiff_t dst_pitch, int position) {
  mirror_extend_plane16(src, width, 2 * rows, src_pitch, position);
  // Rows -4 .. 2 x rows + 3 with their ends; the rows of a neighbouring band
  // as that band's own extension leaves them.
  const int first = -4, count = 2 * rows + 8, stride = width + 16;
  std::vector<int16_t> copy(static_cast<size_t>(count) * stride);
  for (int r = 0; r < count; ++r) {
    int16_t* row = &copy[static_cast<size_t>(r) * stride + 8];
    copy_row(row - 8, src + (first + r) * src_pitch - 8, stride);
    const bool own = first + r >= 0 && first + r < 2 * rows;
    if (!own && ((first + r < 0 && (position & 2)) || (first + r >= 2 * rows && (position & 1))))
      mirror_ends(row, width);
  }
  for (int k = 0; k < rows; ++k) {
    auto row = [&](int i) { return &copy[static_cast<size_t>(2 * k + i) * stride + 8]; };
    const auto t = intermediate_row(row, width, false, false);
    for (int j = 0; j < width / 2; ++j)
      dst[k * dst_pitch + j] = scale_out(horizontal_sum(&t[8 + 2 * j], false), 9);
  }
}

inline void decimate_plane_two_out(const int16_t* src, int16_t* dst, int16_t* dst2, int width,
                                   int rows, ptrdiff_t src_pitch, ptrdiff_t dst_pitch) {
  for (int k = 0; k < rows; ++k) {
    auto row = [&](int i) { return src + (2 * k - 4 + i) * src_pitch; };
    const auto t = intermediate_row(row, width, true, true);
    for (int j = 0; j < width / 2; ++j) {
      const int64_t sum = horizontal_sum(&t[8 + 2 * j], true);
      dst[k * dst_pitch + j] = scale_out(sum, 9);
      dst2[k * dst_pitch + j] = scale_out(sum, 13);
    }
  }
}

// rows = pointers at source rows -4, 0, +4 of a four-row block. With `value`,
// the difference rows are `dst` and value = sat16(reference + difference).
inline void decimate_rows_masked(const int16_t* const* rows, const uint16_t* map, int width,
                                 ptrdiff_t src_pitch, int16_t* dst, ptrdiff_t dst_pitch,
                                 int16_t* value = nullptr, const int16_t* reference = nullptr) {
  const int n = width / 2;
  for (int k = 0; k < 2; ++k) {
    auto row = [&](int i) {
      const int r = 2 * k - 4 + i;
      return rows[(r + 4) / 4] + ((r + 4) % 4) * src_pitch;
    };
    const auto t = intermediate_row(row, width, true, true);
    for (int j = 0; j < n; ++j) {
      int16_t& out = dst[k * dst_pitch + j];
      if ((map[k * n + j] & 0x8000) == 0) out = scale_out(horizontal_sum(&t[8 + 2 * j], true), 9);
      if (value) value[k * dst_pitch + j] = sat16(reference[k * dst_pitch + j] + out);
    }
  }
}

inline void subtract_planes_sat16(const int16_t* a, const int16_t* b, ptrdiff_t pitch, int16_t* out,
                                  int width) {
  const int padded = (width + 7) & ~7;
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < padded; ++x)
      out[r * pitch + x] = sat16(a[r * pitch + x] - b[r * pitch + x]);
}

}  // namespace vuk::model
