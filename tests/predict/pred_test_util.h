// Test support for prediction: reference and output planes that are each
// their own allocation of exactly the clamp box, block maps, a context
// pointed at them, and a kernel set whose kernels and blends only record
// their calls.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "core/block_maps.h"
#include "predict/chroma_col1.h"
#include "predict/pred_context.h"
#include "predict/source_clamp.h"

namespace vuk::predtest {

// A plane allocated over exactly its box: a read or write past the box's
// first or last sample is outside the allocation. The pitch is wider than
// the box, so every sample address has one row and column.
struct box_plane {
  pred_box box{};
  int32_t pitch = 0;
  std::vector<int16_t> mem;
  int16_t* origin = nullptr;

  // The size counts full pitches up to the last row and then just that row's columns, so index 0
  // is (first_row, first_col) and the last element is (last_row, last_col). The samples start out
  // as zero.
  box_plane(pred_box b, int32_t p)
      : box(b),
        pitch(p),
        mem(static_cast<size_t>(int64_t{b.last_row - b.first_row} * p + b.last_col - b.first_col +
                                1)) {
    // A box with first_row -2 and first_col -3 at pitch 20 puts the origin 2 * 20 + 3 = 43 samples
    // into mem, so negative rows and columns index valid memory.
    origin = mem.data() + lead();
  }
  // The copy has its own allocation, so origin is computed again; a copied pointer would still
  // refer to the other plane's samples. Declaring this constructor also suppresses the implicit
  // move, so a growing vector of planes copies them.
  box_plane(const box_plane& o) : box(o.box), pitch(o.pitch), mem(o.mem) {
    origin = mem.data() + lead();
  }
  box_plane& operator=(const box_plane& o) {
    box = o.box;
    pitch = o.pitch;
    mem = o.mem;
    origin = mem.data() + lead();
    return *this;
  }
  // Samples from the allocation's start to the picture's first sample.
  ptrdiff_t lead() const { return -(ptrdiff_t{box.first_row} * pitch + box.first_col); }
  int16_t& at(int32_t row, int32_t col) { return origin[ptrdiff_t{row} * pitch + col]; }
  bool holds(const int16_t* q) const {
    // Addresses are compared as integers because ordering pointers into different allocations is
    // unspecified.
    const auto a = reinterpret_cast<uintptr_t>(q), lo = reinterpret_cast<uintptr_t>(mem.data());
    return a >= lo && a < lo + mem.size() * sizeof(int16_t);
  }
  // Row and column of a sample address inside the allocation.
  std::pair<int32_t, int32_t> place(const int16_t* q) const {
    const ptrdiff_t off = q - origin;
    // Columns can be negative, so the offset is counted from first_col before it is divided, and
    // negative values are rounded down by hand because C++ division truncates towards zero. With
    // pitch 100 and first_col -10, the sample at (-1, -10) has off -110 and shifted -100; (-100 -
    // 99) / 100 gives row -1, and -110 + 100 gives column -10.
    const ptrdiff_t shifted = off - box.first_col;
    const ptrdiff_t row = (shifted >= 0 ? shifted : shifted - pitch + 1) / pitch;
    return {static_cast<int32_t>(row), static_cast<int32_t>(off - row * pitch)};
  }
  void fill(std::mt19937& rng, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    // The gap between rows is filled as well, so a comparison of whole mem vectors also notices
    // writes beside the box.
    for (int16_t& v : mem) v = static_cast<int16_t>(d(rng));
  }
  void fill_value(int16_t v) { std::fill(mem.begin(), mem.end(), v); }
};

// Plane kinds of the fixture: luma, the first and the second chroma plane.
constexpr int luma_plane = 0;

// A picture's worth of prediction inputs and outputs around one context.
struct fixture {
  int32_t width, height;
  std::unique_ptr<pred_context> ctx = std::make_unique<pred_context>();
  std::vector<uint8_t> map_mem;
  block_maps_layout maps{};
  std::vector<box_plane> refs[3];  // per plane kind, 16 references
  std::vector<box_plane> out;      // per plane kind

  // The set supplies the SIMD flag the context is initialised with, as well as the kernels. The
  // context comes first because the boxes that size the planes are read from it.
  fixture(int32_t w, int32_t h, const pred_kernel_set* set) : width(w), height(h) {
    init_pred_context(ctx.get(), w, h, 1, set->simd);
    ctx->kernels = set;
    const pred_box boxes[3] = {ctx->luma_box, ctx->chroma_box, ctx->chroma_box};
    const int32_t pitches[3] = {w + 2 * pred_box_cols_luma + 16,
                                w / 2 + 2 * pred_box_cols_chroma + 8,
                                w / 2 + 2 * pred_box_cols_chroma + 8};
    set_pitches(pitches[0], pitches[1]);
    for (int k = 0; k < 3; ++k) {
      for (int r = 0; r < 16; ++r) refs[k].emplace_back(boxes[k], pitches[k]);
      out.emplace_back(boxes[k], pitches[k]);
    }
    // Pointers are taken once all planes exist: emplace_back may reallocate the vector and copy
    // the planes into new storage, which would leave an earlier origin dangling.
    for (int r = 0; r < 16; ++r) {
      ctx->ref_luma[r] = refs[0][r].origin;
      ctx->ref_chroma[0][r] = refs[1][r].origin;
      ctx->ref_chroma[1][r] = refs[2][r].origin;
    }
    // This first pass runs from a null base, so the end address it returns is the number of bytes
    // the maps need. The second pass repeats the layout over the real storage, which must not be
    // resized afterwards, since maps and the context point into it.
    const uint8_t* end = layout_block_maps(&maps, w, h, nullptr);
    map_mem.resize(reinterpret_cast<uintptr_t>(end) + 64);
    layout_block_maps(&maps, w, h, map_mem.data());
    clear_block_maps(maps, w, h);
    ctx->vector_map = maps.vector_map;
    ctx->ref_map = maps.reference_map;
    ctx->flag4_map = maps.outline_map4;
    ctx->flag8_map = maps.outline_map8;
    ctx->flag16_map = maps.outline_map16;
  }

  // Sets the pitches together with the values derived from them. At a luma pitch of 100, row
  // offset 3 is 3 * 4 * 100 = 1200 and luma_diag2 is 202. The planes are not reallocated, so the
  // arguments must be the pitches they were built with.
  void set_pitches(int32_t luma, int32_t chroma) {
    pred_context& c = *ctx;
    c.luma_pitch = static_cast<uint32_t>(luma);
    c.chroma_pitch = static_cast<uint32_t>(chroma);
    for (uint32_t k = 0; k < 16; ++k) {
      c.luma_row_offsets[k] = k * 4 * c.luma_pitch;
      c.chroma_row_offsets[k] = k * 2 * c.chroma_pitch;
    }
    c.luma_diag2 = 2 * c.luma_pitch + 2;
    c.chroma_diag1 = c.chroma_pitch + 1;
  }

  void fill_refs(std::mt19937& rng, int lo, int hi) {
    for (auto& kind : refs)
      for (box_plane& p : kind) p.fill(rng, lo, hi);
  }
  void fill_out(int16_t v) {
    for (box_plane& p : out) p.fill_value(v);
  }

  int32_t map_stride() const { return ctx->map_stride[0]; }
  ptrdiff_t unit_index(int32_t unit_row, int32_t unit_col) const {
    return ptrdiff_t{unit_row} * map_stride() + unit_col;
  }
  void set_unit(int32_t unit_row, int32_t unit_col, uint32_t vector, uint8_t ref) {
    maps.vector_map[unit_index(unit_row, unit_col)] = vector;
    maps.reference_map[unit_index(unit_row, unit_col)] = ref;
  }

  // The current luma window at (row, col) with the map cursors at a unit.
  void place_luma(int32_t row, int32_t col, int32_t unit_row, int32_t unit_col) {
    pred_context& c = *ctx;
    c.luma_row = row;
    c.luma_col = col;
    // The position is a sample offset from the picture's first sample, and the destination is the
    // same offset in the output plane. The unit is passed separately, and nothing here checks that
    // the two belong together.
    c.luma_pos = row * static_cast<int32_t>(c.luma_pitch) + col;
    c.luma_dst = out[0].origin + c.luma_pos;
    point_cursors(unit_row, unit_col);
  }
  void place_chroma(int32_t row, int32_t col, int32_t unit_row, int32_t unit_col) {
    pred_context& c = *ctx;
    c.chroma_row = row;
    c.chroma_col = col;
    c.chroma_pos = row * static_cast<int32_t>(c.chroma_pitch) + col;
    c.chroma_dst[0] = out[1].origin + c.chroma_pos;
    c.chroma_dst[1] = out[2].origin + c.chroma_pos;
    point_cursors(unit_row, unit_col);
  }
  void point_cursors(int32_t unit_row, int32_t unit_col) {
    ctx->vector_cursor = maps.vector_map + unit_index(unit_row, unit_col);
    ctx->ref_cursor = maps.reference_map + unit_index(unit_row, unit_col);
  }
};

// --- A kernel set that records -------------------------------------------

enum class call_kind { luma_mc, chroma_mc, col1, luma_blend, chroma_blend };

// Holds the addresses and arguments of a call, not the samples, so an entry can be interpreted
// only while the fixture it ran on is alive. Fields a kind does not use keep their zero values.
struct call {
  call_kind kind;
  int cls = 0;    // interpolation: catalogue row (chroma: class - 7; col1: 5)
  int mcase = 0;  // interpolation case
  int level = 0;  // blends: window level 0..2
  int role = 0;   // blends: blend_role bit
  const int16_t* src[2] = {};
  int16_t* dst[2] = {};
  const int16_t* p[2] = {};
  const int16_t* q[2] = {};
  int32_t src_stride = 0, dst_stride = 0, mx = 0, my = 0, rows = 0;
  int32_t p_stride = 0, q_stride = 0;
};

// One log per thread, which keeps growing across calls and tests; a test clears it before the
// prediction it wants to look at.
inline std::vector<call>& recorded() {
  static thread_local std::vector<call> log;
  return log;
}

// Class and case are not among a kernel's arguments, so they are baked into the function: each
// table slot gets its own instance, and the log then tells which slot was called.
template <int Cls, int Case>
void record_luma(const int16_t* src, int16_t* dst, int32_t ss, int32_t ds, int32_t mx, int32_t my,
                 int32_t rows) {
  call c{call_kind::luma_mc, Cls, Case};
  c.src[0] = src;
  c.dst[0] = dst;
  c.src_stride = ss;
  c.dst_stride = ds;
  c.mx = mx;
  c.my = my;
  c.rows = rows;
  recorded().push_back(c);
}

template <int Cls, int Case>
void record_chroma(const int16_t* src0, int16_t* dst0, const int16_t* src1, int16_t* dst1,
                   int32_t ss, int32_t ds, int32_t mx, int32_t my, int32_t rows) {
  // The class one past the last catalogue row stands for the one-column kernel, which has no row
  // of its own.
  call c{Cls == mc_chroma_class_count ? call_kind::col1 : call_kind::chroma_mc, Cls, Case};
  c.src[0] = src0;
  c.src[1] = src1;
  c.dst[0] = dst0;
  c.dst[1] = dst1;
  c.src_stride = ss;
  c.dst_stride = ds;
  c.mx = mx;
  c.my = my;
  c.rows = rows;
  recorded().push_back(c);
}

// The one-column kernel records its case as the caller's fractions select it.
inline void record_col1(const int16_t* src0, int16_t* dst0, const int16_t* src1, int16_t* dst1,
                        int32_t ss, int32_t ds, int32_t mx, int32_t my, int32_t rows) {
  record_chroma<mc_chroma_class_count, 0>(src0, dst0, src1, dst1, ss, ds, mx, my, rows);
  // The call just pushed has case 0 from its template argument; it is replaced by the case the
  // fractions give, so back() must be that entry.
  recorded().back().mcase = chroma_mc_case[my & 7][mx & 7];
}

template <int Level, int Role>
void record_luma_blend(const int16_t* p, const int16_t* q, int16_t* dst, int32_t ps, int32_t qs,
                       int32_t ds) {
  call c{call_kind::luma_blend};
  c.level = Level;
  // Table columns are numbered by bit position while the descriptors name roles by bit, so column
  // 3 is recorded as 8.
  c.role = 1 << Role;
  c.p[0] = p;
  c.q[0] = q;
  c.dst[0] = dst;
  c.p_stride = ps;
  c.q_stride = qs;
  c.dst_stride = ds;
  recorded().push_back(c);
}

template <int Level, int Role>
void record_chroma_blend(const int16_t* p0, const int16_t* q0, const int16_t* p1, const int16_t* q1,
                         int16_t* d0, int16_t* d1, int32_t ps, int32_t qs, int32_t ds) {
  call c{call_kind::chroma_blend};
  c.level = Level;
  c.role = 1 << Role;
  c.p[0] = p0;
  c.p[1] = p1;
  c.q[0] = q0;
  c.q[1] = q1;
  c.dst[0] = d0;
  c.dst[1] = d1;
  c.p_stride = ps;
  c.q_stride = qs;
  c.dst_stride = ds;
  recorded().push_back(c);
}

template <size_t... I>
constexpr mc_luma_catalogue recording_luma_catalogue(std::index_sequence<I...>) {
  // A flat index is split into row and column: mc_case_count + 2 fills class 1, case 2. Slots
  // beyond the sequence would stay null, so its length has to be classes times cases.
  mc_luma_catalogue cat{};
  ((cat.kernel[I / mc_case_count][I % mc_case_count] =
        &record_luma<int(I / mc_case_count), int(I % mc_case_count)>),
   ...);
  return cat;
}
template <size_t... I>
constexpr mc_chroma_catalogue recording_chroma_catalogue(std::index_sequence<I...>) {
  mc_chroma_catalogue cat{};
  ((cat.kernel[I / mc_case_count][I % mc_case_count] =
        &record_chroma<int(I / mc_case_count), int(I % mc_case_count)>),
   ...);
  return cat;
}
template <size_t... I>
constexpr luma_blend_table recording_luma_blends(std::index_sequence<I...>) {
  luma_blend_table t{};
  ((t.blend[I / blend_role_count][I % blend_role_count] =
        &record_luma_blend<int(I / blend_role_count), int(I % blend_role_count)>),
   ...);
  return t;
}
template <size_t... I>
constexpr chroma_blend_table recording_chroma_blends(std::index_sequence<I...>) {
  chroma_blend_table t{};
  ((t.blend[I / blend_role_count][I % blend_role_count] =
        &record_chroma_blend<int(I / blend_role_count), int(I % blend_role_count)>),
   ...);
  return t;
}

inline constexpr mc_luma_catalogue recording_luma =
    recording_luma_catalogue(std::make_index_sequence<mc_luma_class_count * mc_case_count>());
inline constexpr mc_chroma_catalogue recording_chroma =
    recording_chroma_catalogue(std::make_index_sequence<mc_chroma_class_count * mc_case_count>());
inline constexpr luma_blend_table recording_luma_roles =
    recording_luma_blends(std::make_index_sequence<blend_window_levels * blend_role_count>());
inline constexpr chroma_blend_table recording_chroma_roles =
    recording_chroma_blends(std::make_index_sequence<blend_window_levels * blend_role_count>());

// The predictors of one set (portable 0, SIMD 1) over recording kernels and
// blends.
inline const pred_kernel_set* recording_set(int simd) {
  static const std::array<pred_kernel_set, 2> sets = [] {
    // Copies of the real sets, in the order the simd argument selects, keep the real predictors;
    // just the kernels and blends are swapped. The array is static, so the returned pointer stays
    // valid for the contexts that store it.
    std::array<pred_kernel_set, 2> s = {pred_kernels_c, pred_kernels_sse4};
    for (pred_kernel_set& k : s) {
      k.luma = &recording_luma;
      k.chroma = &recording_chroma;
      k.chroma_col1 = &record_col1;
      k.luma_blends = &recording_luma_roles;
      k.chroma_blends = &recording_chroma_roles;
    }
    return s;
  }();
  return &sets[static_cast<size_t>(simd)];
}

// The read rectangle of a recorded interpolation call, widened by its
// extent: first and last row and column in the reference plane.
struct read_rect {
  int32_t first_row, last_row, first_col, last_col;
};

// Takes interpolation calls, with the plane that holds the call's first source. The bounds are
// inclusive: a source row of 10 with 9 rows, 2 above and 3 below gives rows 8 to 21.
inline read_rect read_rect_of(const call& c, const box_plane& plane) {
  const auto [row, col] = plane.place(c.src[0]);
  const bool chroma = c.kind != call_kind::luma_mc;
  // The one-column kind is tested first, because its class lies past the rows of the chroma
  // catalogue.
  const int width = c.kind == call_kind::col1 ? 1
                    : chroma                  ? mc_chroma_width[c.cls]
                                              : mc_luma_width[c.cls];
  const mc_read_extent e = c.kind == call_kind::col1 ? mc_chroma_col1_extent(c.mcase)
                           : chroma                  ? mc_chroma_read_extent_sse4[c.cls][c.mcase]
                                                     : mc_luma_read_extent_sse4[c.cls][c.mcase];
  return {row - e.above, row + c.rows - 1 + e.below, col - e.left, col + width - 1 + e.right};
}

}  // namespace vuk::predtest
