// The border functions in the kernel-check harness, against a sample-by-sample
// model of the extension rules.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/border.h"
#include "tests/kcheck/kernel_check.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;

int32_t sat16(int32_t v) { return std::clamp(v, -32768, 32767); }

// Writes one smoothed copy of the edge row into each border row beyond it, weighting every sample
// 1-2-1 with its neighbours along the row. edge_row points at interior sample 0 while span counts
// both side borders, so those borders must already hold their final values. The sign of step
// selects the rows above or below.
template <typename T>
void model_rows(T* edge_row, int32_t span, int32_t step, int32_t border) {
  const T* e = edge_row - border;
  std::vector<int32_t> s(static_cast<size_t>(span));
  for (int32_t x = 0; x < span; ++x) {
    // An end sample stands in for its own missing neighbour and so gets weight 3: 400 next to 0
    // becomes (1200 + 2) >> 2 = 300.
    const int32_t l = e[x == 0 ? 0 : x - 1], r = e[x == span - 1 ? x : x + 1];
    // Each partial sum clips to 16 bits, which shows only for large samples: a row of 32767 yields
    // 32767 >> 2 = 8191, where unclipped sums would return 32767.
    const int32_t t = sat16(sat16(l + r) + sat16(2 * e[x]));
    s[size_t(x)] = sat16(t + 2) >> 2;
  }
  for (int32_t k = 1; k <= border; ++k)
    for (int32_t x = 0; x < span; ++x) edge_row[-border + x + k * step] = T(s[size_t(x)]);
}

// Smooths the side borders down the columns, then hands the completed edge rows to model_rows.
// Where a band edge is not a plane edge, the neighbouring band's row is read through pitch, so it
// must be present. Only interior samples feed the sides and only border samples are written, so
// filling one row never disturbs the next.
template <typename T>
void model_smoothed(T* first, int32_t w, int32_t rows, int32_t pitch, int band, int32_t border) {
  if (band < 0 || band > 3) return;
  const bool up = band == 0 || band == 1, down = band == 0 || band == 2;
  for (int32_t r = 0; r < rows; ++r) {
    T* row = first + r * pitch;
    for (int32_t col : {0, w - 1}) {
      const int32_t a = row[col];
      int32_t v;
      // At a plane edge the row replaces its missing neighbour: 100 over 300 gives (3 * 100 + 300
      // + 2) >> 2 = 150.
      if (up && r == 0)
        v = (3 * a + row[col + pitch] + 2) >> 2;
      else if (down && r == rows - 1)
        v = (row[col - pitch] + 3 * a + 2) >> 2;
      else
        v = (row[col - pitch] + 2 * a + row[col + pitch] + 2) >> 2;
      T* dst = col == 0 ? row - border : row + w;
      for (int32_t i = 0; i < border; ++i) dst[i] = T(v);
    }
    // The rows above depend on the whole bordered row, corners included, so both sides of row 0
    // must be filled first.
    if (up && r == 0) model_rows(row, w + 2 * border, -pitch, border);
  }
  if (down) model_rows(first + (rows - 1) * pitch, w + 2 * border, pitch, border);
}

// Replicates without smoothing. Rows are copied before the sides are filled, and the fill also
// covers the new rows, so each corner block takes the nearest corner sample.
void model_pyramid(int16_t* first, int32_t w, int32_t rows, int32_t pitch, int band) {
  if (band < 0 || band > 3) return;
  const int32_t above = (band == 0 || band == 1) ? 8 : 0, below = (band == 0 || band == 2) ? 8 : 0;
  // For w = 13 this copies 16 samples. The 3 extra ones land in the right border, where the later
  // side fill overwrites them, so the rounding leaves no trace in the result.
  const int32_t copy = (w + 7) & ~7;  // the interior rounded up to whole groups of 8
  int16_t* last = first + (rows - 1) * pitch;
  for (int32_t k = 1; k <= above; ++k) std::copy(first, first + copy, first - k * pitch);
  for (int32_t k = 1; k <= below; ++k) std::copy(last, last + copy, last + k * pitch);
  for (int32_t r = -above; r < rows + below; ++r) {
    int16_t* row = first + r * pitch;
    std::fill(row - 8, row, row[0]);
    std::fill(row + w, row + w + 8, row[w - 1]);
  }
}

// A 48-row plane in one output region, cut into three 16-row bands.
struct plane_shape {
  int32_t w, border, pitch;
  static constexpr int32_t height = 48;
  size_t samples() const { return size_t(pitch) * size_t(height + 2 * border); }
  size_t origin() const { return size_t(border) * size_t(pitch) + size_t(border); }
};

struct band_rows {
  int flag;
  int32_t first, rows;
};
// Flag 0 extends all sides, 1 adds the rows above, 2 the rows below and 3 the sides alone. Flag 4
// is out of range and must change nothing.
constexpr band_rows bands[] = {{0, 0, 48}, {1, 0, 16}, {3, 16, 16}, {2, 32, 16}, {4, 16, 16}};

// The samples a band's extension may write.
std::vector<bool> footprint(const plane_shape& s, const band_rows& b) {
  std::vector<bool> fp(s.samples(), false);
  if (b.flag < 0 || b.flag > 3) return fp;
  const bool up = b.flag == 0 || b.flag == 1, down = b.flag == 0 || b.flag == 2;
  for (size_t i = 0; i < fp.size(); ++i) {
    // Turns the storage index back into plane coordinates: negative in the left and top borders,
    // and x >= w + border in the spare samples at the end of each pitch.
    const int32_t y = int32_t(i / size_t(s.pitch)) - s.border,
                  x = int32_t(i % size_t(s.pitch)) - s.border;
    const bool in_span = x >= -s.border && x < s.w + s.border;
    const bool side = x < 0 || x >= s.w;
    // Interior samples of the band stay false because they are the input of the extension.
    if (y >= b.first && y < b.first + b.rows) fp[i] = in_span && side;
    if (up && y >= b.first - s.border && y < b.first) fp[i] = in_span;
    if (down && y >= b.first + b.rows && y < b.first + b.rows + s.border) fp[i] = in_span;
  }
  return fp;
}

size_t count_true(const std::vector<bool>& v) {
  return size_t(std::count(v.begin(), v.end(), true));
}

template <typename T, typename Fn, typename Model>
void register_band_cases(const char* family, Fn fn, Model model, int32_t border,
                         std::initializer_list<int32_t> widths) {
  const domain values = sizeof(T) == 1 ? u8_domain() : i16_domain();
  for (int32_t w : widths) {
    // The pitch leaves 8 samples beyond the right border that belong to no footprint, so they must
    // keep their values.
    const plane_shape s{w, border, w + 2 * border + 8};
    for (const band_rows& b : bands) {
      // Shared ownership keeps the mask alive after this loop, for as long as the stored callback
      // needs it.
      auto fp = std::make_shared<std::vector<bool>>(footprint(s, b));
      kernel_case c;
      c.family = family;
      c.name =
          std::string("w").append(std::to_string(w)).append("_band").append(std::to_string(b.flag));
      c.outputs = {{s.samples() * sizeof(T), values}};
      c.writable = [fp](size_t, size_t byte) { return (*fp)[byte / sizeof(T)]; };
      auto first_row = [s, b](const args& a) {
        return reinterpret_cast<T*>(a.out[0]) + s.origin() + size_t(b.first) * size_t(s.pitch);
      };
      c.reference = [=](const args& a) { model(first_row(a), s.w, b.rows, s.pitch, b.flag); };
      c.simd = [=](const args& a) { fn(first_row(a), s.w, b.rows, s.pitch, b.flag); };
      c.reference_kind = "model";
      c.misalign = sizeof(T) == 1 ? 3 : 2;
      c.bench_bytes = count_true(*fp) * sizeof(T);
      c.timed = b.flag >= 0 && b.flag <= 3;  // other flags do nothing
      register_case(std::move(c));
    }
  }
}

// The row kernels alone, also on spans that are not whole groups of 8.
template <typename T, typename Fn>
void register_row_cases(const char* family, Fn fn, int32_t border) {
  const domain values = sizeof(T) == 1 ? u8_domain() : i16_domain();
  // The shortest span consists of the two borders alone, with no interior between them. The extra
  // 5 gives 37 or 21 samples, which leaves a remainder after groups of 8.
  for (int32_t span : {2 * border, 2 * border + 5, 2 * border + 24}) {
    for (int dir : {-1, 1}) {
      const int32_t pitch = span + 8;
      // There is room for border rows on both sides of the edge row, although a case writes only
      // the side that dir selects.
      const size_t rows = size_t(2 * border + 1);
      kernel_case c;
      c.family = family;
      c.name = std::string("span").append(std::to_string(span)).append(dir < 0 ? "_up" : "_down");
      c.outputs = {{rows * size_t(pitch) * sizeof(T), values}};
      c.writable = [=](size_t, size_t byte) {
        const int32_t y = int32_t(byte / sizeof(T) / size_t(pitch)) - border;
        // Here x counts from the start of the row, left border included, unlike in footprint.
        const int32_t x = int32_t(byte / sizeof(T) % size_t(pitch));
        return y != 0 && y * dir > 0 && x < span;
      };
      auto edge = [=](const args& a) {
        return reinterpret_cast<T*>(a.out[0]) + size_t(border) * size_t(pitch) + size_t(border);
      };
      c.reference = [=](const args& a) { model_rows(edge(a), span, dir * pitch, border); };
      c.simd = [=](const args& a) { fn(edge(a), span, dir * pitch, border); };
      c.reference_kind = "model";
      c.misalign = sizeof(T) == 1 ? 1 : 2;
      c.bench_bytes = size_t(span) * size_t(border) * sizeof(T);
      register_case(std::move(c));
    }
  }
}

// Fixes the border at compile time, giving the model the five-argument form that
// register_band_cases calls. B must equal the border passed beside it, which sizes the plane and
// its footprint.
template <typename T, int32_t B>
void model_smoothed_b(T* first, int32_t w, int32_t rows, int32_t pitch, int band) {
  model_smoothed(first, w, rows, pitch, band, B);
}

void register_border_families() {
  register_band_cases<int16_t>("pad_plane16_luma", pad_plane16_luma, model_smoothed_b<int16_t, 16>,
                               16, {64, 24});
  register_band_cases<int16_t>("pad_plane16_chroma", pad_plane16_chroma,
                               model_smoothed_b<int16_t, 8>, 8, {32, 8});
  register_band_cases<uint8_t>("pad_plane8_luma", pad_plane8_luma, model_smoothed_b<uint8_t, 16>,
                               16, {64, 24});
  register_band_cases<uint8_t>("pad_plane8_chroma", pad_plane8_chroma, model_smoothed_b<uint8_t, 8>,
                               8, {32, 8});
  // Widths 13 and 3 are not multiples of 8, so they exercise the rounded copy and its overlap with
  // the right border.
  register_band_cases<int16_t>("pad_pyramid_plane16", pad_pyramid_plane16, model_pyramid, 8,
                               {64, 13, 3});
  register_row_cases<int16_t>("pad_plane16_luma_rows", pad_plane16_luma_rows, 16);
  register_row_cases<int16_t>("pad_plane16_chroma_rows", pad_plane16_chroma_rows, 8);
  register_row_cases<uint8_t>("pad_plane8_luma_rows", pad_plane8_luma_rows, 16);
  register_row_cases<uint8_t>("pad_plane8_chroma_rows", pad_plane8_chroma_rows, 8);
}

}  // namespace

VUK_KCHECK_FAMILY(register_border_families);
