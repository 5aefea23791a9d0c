// Chroma conversion of the YUV4MPEG2 reader. Every filter sums integer
// products, adds 64, shifts right by 7 and clamps to 0..255; the taps of each
// set add up to 128, so a flat plane stays flat. Rows are filtered with the
// clamped ends apart from the body; columns are filtered a whole output row
// at a time from clamped source row pointers, so no body loop clamps.
#include <algorithm>
#include <cstring>

#include "encoder/y4m_input.h"

namespace vuk {

namespace {

template <int N>
struct tap_set {
  int first;  // offset of the first tap from the filtered position
  int taps[N];
};

template <int N>
constexpr bool taps_sum_to_128(const tap_set<N>& f) {
  int sum = 0;
  for (int t : f.taps) sum += t;
  return sum == 128;
}

constexpr tap_set<6> rows_6tap{-2, {4, -17, 114, 35, -9, 1}};
constexpr tap_set<6> halve_6tap{-2, {3, -17, 78, 78, -17, 3}};
constexpr tap_set<6> paldv_cb_6tap{-3, {1, -9, 35, 114, -17, 4}};
constexpr tap_set<6> paldv_cr_6tap = rows_6tap;
constexpr tap_set<4> double_even_4tap{-1, {1, 110, 18, -1}};
constexpr tap_set<4> double_odd_4tap{-1, {-3, 50, 86, -5}};
static_assert(taps_sum_to_128(rows_6tap) && taps_sum_to_128(halve_6tap) &&
              taps_sum_to_128(paldv_cb_6tap) && taps_sum_to_128(double_even_4tap) &&
              taps_sum_to_128(double_odd_4tap));

uint8_t round_clamp(int32_t sum) {
  const int32_t v = (sum + 64) >> 7;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// out[k * out_step] for k < count from in[k * in_step + first + j], j < N,
// within a line of in_len samples.
template <int N>
void filter_line(uint8_t* out, int out_step, int64_t count, const uint8_t* in, int64_t in_len,
                 int in_step, const tap_set<N>& f) {
  // Outputs lo .. hi - 1 read inside the line.
  const int64_t lo =
      f.first >= 0 ? 0 : std::min<int64_t>(count, (-f.first + in_step - 1) / in_step);
  const int64_t last_start = in_len - N - f.first;  // largest k * in_step that stays inside
  const int64_t hi = last_start < 0 ? lo : std::clamp<int64_t>(last_start / in_step + 1, lo, count);
  auto clamped = [&](int64_t k) {
    int32_t sum = 0;
    for (int j = 0; j < N; ++j) {
      const int64_t p = std::clamp<int64_t>(k * in_step + f.first + j, 0, in_len - 1);
      sum += f.taps[j] * in[p];
    }
    out[k * out_step] = round_clamp(sum);
  };
  for (int64_t k = 0; k < lo; ++k) clamped(k);
  for (int64_t k = lo; k < hi; ++k) {
    const uint8_t* s = in + k * in_step + f.first;
    int32_t sum = 0;
    for (int j = 0; j < N; ++j) sum += f.taps[j] * s[j];
    out[k * out_step] = round_clamp(sum);
  }
  for (int64_t k = hi; k < count; ++k) clamped(k);
}

// Output row k of `out_rows` from source rows k * in_step + first + j.
template <int N>
void filter_columns(uint8_t* out, int64_t width, int64_t out_rows, const uint8_t* in,
                    int64_t in_rows, int in_step, const tap_set<N>& f) {
  for (int64_t k = 0; k < out_rows; ++k) {
    const uint8_t* rows[N];
    for (int j = 0; j < N; ++j) {
      rows[j] = in + std::clamp<int64_t>(k * in_step + f.first + j, 0, in_rows - 1) * width;
    }
    uint8_t* d = out + k * width;
    for (int64_t x = 0; x < width; ++x) {
      int32_t sum = 0;
      for (int j = 0; j < N; ++j) sum += f.taps[j] * rows[j][x];
      d[x] = round_clamp(sum);
    }
  }
}

// The picture's plane sizes: luma w x h, 4:2:0 chroma dw x dh, and the
// source chroma planes cw x ch.
struct chroma_planes {
  int64_t w, h, dw, dh, cw, ch;
  uint8_t* dst_cb;
  uint8_t* dst_cr;
};

chroma_planes planes_of(const y4m_reader& r, uint8_t* destination) {
  chroma_planes p{};
  p.w = r.width;
  p.h = r.height;
  p.dw = (p.w + 1) / 2;
  p.dh = (p.h + 1) / 2;
  p.cw = r.src_dec_h ? (p.w + r.src_dec_h - 1) / r.src_dec_h : 0;
  p.ch = r.src_dec_v ? (p.h + r.src_dec_v - 1) / r.src_dec_v : 0;
  p.dst_cb = destination + p.w * p.h;
  p.dst_cr = p.dst_cb + p.dw * p.dh;
  return p;
}

// Source plane i (Cb 0, Cr 1) of the auxiliary buffer, and the scratch
// behind both.
uint8_t* source_plane(const chroma_planes& p, uint8_t* aux, int i) { return aux + i * p.cw * p.ch; }
uint8_t* scratch_of(const chroma_planes& p, uint8_t* aux) { return aux + 2 * p.cw * p.ch; }
uint8_t* dst_plane(const chroma_planes& p, int i) { return i == 0 ? p.dst_cb : p.dst_cr; }

// The source planes' rows resampled to dw samples into the scratch
// (row_filter(scratch row, source row, planes)), then halved vertically
// into the destination planes.
template <class RowFilter>
void resample_rows_then_halve_columns(const chroma_planes& p, uint8_t* aux, RowFilter row_filter) {
  uint8_t* scratch = scratch_of(p, aux);
  for (int i = 0; i < 2; ++i) {
    const uint8_t* s = source_plane(p, aux, i);
    for (int64_t y = 0; y < p.h; ++y) row_filter(scratch + y * p.dw, s + y * p.cw, p);
    decimate_chroma_columns_6tap(dst_plane(p, i), scratch, static_cast<int32_t>(p.dw),
                                 static_cast<int32_t>(p.h));
  }
}

}  // namespace

void filter_chroma_rows_6tap(uint8_t* destination, const uint8_t* source, int32_t width,
                             int32_t height) {
  for (int64_t y = 0; y < height; ++y) {
    filter_line(destination + y * width, 1, width, source + y * width, width, 1, rows_6tap);
  }
}

void decimate_chroma_columns_6tap(uint8_t* destination, const uint8_t* source, int32_t width,
                                  int32_t height) {
  filter_columns(destination, width, (int64_t{height} + 1) / 2, source, height, 2, halve_6tap);
}

void convert_chroma_none(const y4m_reader&, uint8_t*, uint8_t*) {}

void convert_chroma_420mpeg2(const y4m_reader& r, uint8_t* destination, uint8_t* aux) {
  const chroma_planes p = planes_of(r, destination);
  for (int i = 0; i < 2; ++i) {
    filter_chroma_rows_6tap(dst_plane(p, i), source_plane(p, aux, i), static_cast<int32_t>(p.cw),
                            static_cast<int32_t>(p.ch));
  }
}

void convert_chroma_420paldv(const y4m_reader& r, uint8_t* destination, uint8_t* aux) {
  const chroma_planes p = planes_of(r, destination);
  uint8_t* scratch = scratch_of(p, aux);
  for (int i = 0; i < 2; ++i) {
    filter_chroma_rows_6tap(scratch, source_plane(p, aux, i), static_cast<int32_t>(p.cw),
                            static_cast<int32_t>(p.ch));
    // The two planes are sited differently: Cb leans up, Cr down.
    filter_columns(dst_plane(p, i), p.cw, p.ch, scratch, p.ch, 1,
                   i == 0 ? paldv_cb_6tap : paldv_cr_6tap);
  }
}

void convert_chroma_422jpeg(const y4m_reader& r, uint8_t* destination, uint8_t* aux) {
  const chroma_planes p = planes_of(r, destination);
  for (int i = 0; i < 2; ++i) {
    decimate_chroma_columns_6tap(dst_plane(p, i), source_plane(p, aux, i),
                                 static_cast<int32_t>(p.cw), static_cast<int32_t>(p.ch));
  }
}

void convert_chroma_422(const y4m_reader& r, uint8_t* destination, uint8_t* aux) {
  resample_rows_then_halve_columns(planes_of(r, destination), aux,
                                   [](uint8_t* t, const uint8_t* s, const chroma_planes& p) {
                                     filter_line(t, 1, p.dw, s, p.cw, 1, rows_6tap);
                                   });
}

void convert_chroma_411(const y4m_reader& r, uint8_t* destination, uint8_t* aux) {
  // Each source column gives the even output column and, while it lies
  // inside, the odd one after it: cw even and dw / 2 odd columns.
  resample_rows_then_halve_columns(planes_of(r, destination), aux,
                                   [](uint8_t* t, const uint8_t* s, const chroma_planes& p) {
                                     filter_line(t, 2, p.cw, s, p.cw, 1, double_even_4tap);
                                     filter_line(t + 1, 2, p.dw / 2, s, p.cw, 1, double_odd_4tap);
                                   });
}

void convert_chroma_444(const y4m_reader& r, uint8_t* destination, uint8_t* aux) {
  resample_rows_then_halve_columns(planes_of(r, destination), aux,
                                   [](uint8_t* t, const uint8_t* s, const chroma_planes& p) {
                                     filter_line(t, 1, p.dw, s, p.cw, 2, halve_6tap);
                                   });
}

void convert_chroma_mono(const y4m_reader& r, uint8_t* destination, uint8_t*) {
  const chroma_planes p = planes_of(r, destination);
  std::memset(p.dst_cb, 128, static_cast<size_t>(2 * p.dw * p.dh));
}

}  // namespace vuk
