/*
 * Predicts square luma and chroma windows that straddle four motion units, by expanding the
 * descriptor tables into one function per plane, size, edge code and kernel set. A member locates
 * its window, predicts regions into the context's scratch buffer and blends them, the last blend
 * writing the output; edge-code-0 members predict straight into the output. Scratch is reused by
 * the next window, so one context serves one call at a time. The functions are finally gathered
 * into two constant kernel sets, one of which a context points at.
 */
#include "predict/window_predictors.h"

#include <cassert>
#include <cstddef>
#include <utility>

#include "predict/mc_region.h"
#include "predict/window_descs.h"

namespace vuk {

namespace {

// Must be 0: the table fill computes a group as plane x 3 + level, which puts luma in groups 0 to
// 2 and chroma in 3 to 5.
constexpr int plane_luma_index = 0;

template <int Plane>
constexpr const window_desc& desc_of(int level, int form) {
  return Plane == plane_luma_index ? luma_window_descs[level][form]
                                   : chroma_window_descs[level][form];
}
template <int Plane>
constexpr const window_part0& part0_of(int level, int flag) {
  return Plane == plane_luma_index ? luma_part0_descs[level][flag]
                                   : chroma_part0_descs[level][flag];
}

// Window size and the unit step between the window's quarters.
template <int Plane, int Level>
constexpr int window_size = (Plane == plane_luma_index ? 16 : 8) >> Level;
// Counted in 4x4 luma units, the step is a whole window, not half of one: 16, 8 and 4 luma samples
// are 4, 2 and 1 units. Chroma windows are half as large and use the same steps.
template <int Level>
constexpr int unit_step = 4 >> Level;

// One window's place: its first sample in the plane (row, column), in the
// output plane(s), and its top-left unit in the maps.
struct window_at {
  int32_t row, col;
  // The second entry stays null for luma.
  int16_t* dst[2];
  // An index relative to vector_cursor and ref_cursor, not to the start of the maps.
  ptrdiff_t unit;
};

template <int Plane, int Level>
window_at locate(const pred_context* c, int32_t x, int32_t y) {
  if constexpr (Level == 0) x = y = 0;
  window_at w{};
  // A unit is four luma samples wide and x counts steps of two, hence the halving; y must be 0 to
  // 15 to index the offset tables. For x = 6, y = 2 the unit is column 3 of row 2, the luma window
  // moves 12 columns and 8 rows, and the chroma window 6 columns and 4 rows.
  w.unit = (x >> 1) + static_cast<ptrdiff_t>(c->map4_row_offsets[y]);
  if constexpr (Plane == plane_luma_index) {
    w.row = c->luma_row + 4 * y;
    w.col = c->luma_col + 2 * x;
    w.dst[0] = c->luma_dst + 2 * x + c->luma_row_offsets[y];
  } else {
    w.row = c->chroma_row + 2 * y;
    w.col = c->chroma_col + x;
    const ptrdiff_t at = x + static_cast<ptrdiff_t>(c->chroma_row_offsets[y]);
    w.dst[0] = c->chroma_dst[0] + at;
    w.dst[1] = c->chroma_dst[1] + at;
  }
  return w;
}

template <int Level>
ptrdiff_t unit_offset(const pred_context* c, window_unit u) {
  constexpr int s = unit_step<Level>;
  // The table holds multiples of the 4x4 map's stride, so entry s is s unit rows down. At level 0
  // the bottom-right unit is 4 rows and 4 columns away.
  const ptrdiff_t below = c->map4_row_offsets[s];
  switch (u) {
    case window_unit::tl:
      return 0;
    case window_unit::tr:
      return s;
    case window_unit::bl:
      return below;
    case window_unit::br:
      return below + s;
  }
  return 0;
}

template <int Plane>
int32_t plane_pitch(const pred_context* c) {
  return static_cast<int32_t>(Plane == plane_luma_index ? c->luma_pitch : c->chroma_pitch);
}

// Destinations of one call: the first and (chroma) the second plane.
struct dst_pair {
  int16_t* d[2];
};

// The output sample(s) at window row and column r.row, r.col.
template <int Plane>
dst_pair output_at(const window_at& w, const window_rect& r, int32_t pitch) {
  // Widened before multiplying, so the product is formed in pointer-sized arithmetic.
  const ptrdiff_t at = ptrdiff_t{r.row} * pitch + r.col;
  if constexpr (Plane == plane_luma_index)
    return {{w.dst[0] + at, nullptr}};
  else
    return {{w.dst[0] + at, w.dst[1] + at}};
}

// A rectangle of the window predicted with one unit's motion.
template <int Plane, window_rect R>
void predict_rect(pred_context* c, const window_at& w, uint32_t vector, uint8_t ref, dst_pair dst,
                  int32_t stride) {
  // The rectangle's width picks the kernel class at compile time, while its rows are an ordinary
  // argument. The row and column passed are the block's place in the picture, which the source
  // position is taken from, and are independent of where dst points.
  if constexpr (Plane == plane_luma_index)
    predict_luma_region<luma_class_of(R.width)>(c, vector, ref, w.row + R.row, w.col + R.col,
                                                R.rows, dst.d[0], stride);
  else
    predict_chroma_region<chroma_class_of(R.width)>(c, vector, ref, w.row + R.row, w.col + R.col,
                                                    R.rows, dst.d[0], dst.d[1], stride);
}

// The parts of an edge-code-0 window under one flag, straight into the output.
template <int Plane, int Level, int Flag>
void predict_parts(pred_context* c, const window_at& w, uint32_t vector, uint8_t ref) {
  // Table rows that are not filled in have a count of 0, so flags 4 to 7 expand to no call for the
  // two larger window sizes.
  constexpr window_part0 p = part0_of<Plane>(Level, Flag);
  const int32_t pitch = plane_pitch<Plane>(c);
  [&]<size_t... I>(std::index_sequence<I...>) {
    (predict_rect<Plane, p.part[I]>(c, w, vector, ref, output_at<Plane>(w, p.part[I], pitch),
                                    pitch),
     ...);
  }
  (std::make_index_sequence<p.count>());
}

template <int Plane, int Level, int Form, int I>
void predict_region_step(pred_context* c, const window_at& w) {
  constexpr const window_desc& d = desc_of<Plane>(Level, Form);
  constexpr window_region r = d.region[I];
  const ptrdiff_t u = w.unit + unit_offset<Level>(c, r.unit);
  int16_t* at = c->scratch + r.at;
  // For chroma the gap must keep the planes' buffers apart. In the 8x8 code-15 form the last
  // first-plane buffer starts at 328 and takes 5 rows of 8, ending at 368, so the gap is 512
  // instead of 256. At 2x2 a buffer is 4 samples and the gap is 4, so the planes alternate. Luma
  // has a gap of 0 and ignores the second pointer.
  predict_rect<Plane, region_rect(r.shape, window_size<Plane, Level>)>(
      c, w, c->vector_cursor[u], c->ref_cursor[u], {{at, at + d.plane_gap}}, d.stride);
}

template <int Plane, int Level, int Form, int I>
void blend_step(pred_context* c, const window_at& w) {
  constexpr const window_desc& d = desc_of<Plane>(Level, Form);
  constexpr window_blend b = d.blend[I];
  int16_t* s = c->scratch;
  dst_pair dst;
  int32_t dst_stride = d.stride;
  // Only an output blend uses the plane's pitch; an intermediate result keeps the scratch stride,
  // because a later blend reads it back. In the 16x16 code-7 form the first blend writes at 784,
  // and the second takes its prediction from 768, one row of 16 earlier.
  if constexpr (b.dst == to_output) {
    dst_stride = plane_pitch<Plane>(c);
    dst = output_at<Plane>(w, output_origin(b.role, window_size<Plane, Level>), dst_stride);
  } else {
    dst = {{s + b.dst, s + b.dst + d.plane_gap}};
  }
  if constexpr (Plane == plane_luma_index)
    c->kernels->luma_blends->at(Level, b.role)(s + b.p, s + b.q, dst.d[0], d.stride, d.stride,
                                               dst_stride);
  else
    c->kernels->chroma_blends->at(Level, b.role)(s + b.p, s + b.q, s + b.p + d.plane_gap,
                                                 s + b.q + d.plane_gap, dst.d[0], dst.d[1],
                                                 d.stride, d.stride, dst_stride);
}

// True when every unit the form reads carries TL's vector and reference.
template <int Plane, int Level, int Form>
bool units_agree(const pred_context* c, const window_at& w) {
  constexpr const window_desc& d = desc_of<Plane>(Level, Form);
  const uint32_t v = c->vector_cursor[w.unit];
  const uint8_t r = c->ref_cursor[w.unit];
  bool same = true;
  // Units the form does not read have no say: code 5 compares only the top-left and bottom-left
  // units.
  for (int i = 0; i < d.region_count; ++i) {
    const ptrdiff_t u = w.unit + unit_offset<Level>(c, d.region[i].unit);
    same &= c->vector_cursor[u] == v && c->ref_cursor[u] == r;
  }
  return same;
}

// The window flag whose edge-code-0 parts cover what a form writes.
constexpr int covering_flag(int form) {
  // Flag 2 is the right half, flag 1 the bottom half and flag 3 the whole window. This does not
  // hold at level 2, where flag 3 leaves out the top-left quarter and 7 is the whole window, so
  // the shortcut using it must stay off that level.
  return form == form_code5_right ? 2 : form == form_code10_bottom ? 1 : 3;
}

template <int Plane, int Level, int Form>
void predict_form(pred_context* c, const window_at& w) {
  constexpr int regions = desc_of<Plane>(Level, Form).region_count;
  constexpr int blends = desc_of<Plane>(Level, Form).blend_count;
  // The largest windows of one motion need no blend: one call of the
  // covering part straight into the output.
  if constexpr (Level == 0) {
    if (units_agree<Plane, Level, Form>(c, w)) {
      predict_parts<Plane, Level, covering_flag(Form)>(c, w, c->vector_cursor[w.unit],
                                                       c->ref_cursor[w.unit]);
      return;
    }
  }
  // All regions come before the first blend, since blends read only scratch. The comma folds run
  // in table order, which matters for the blends: a later one takes an earlier one's result as
  // input.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (predict_region_step<Plane, Level, Form, I>(c, w), ...);
  }
  (std::make_index_sequence<regions>());
  [&]<size_t... I>(std::index_sequence<I...>) { (blend_step<Plane, Level, Form, I>(c, w), ...); }
  (std::make_index_sequence<blends>());
}

template <int Plane, int Level, int Code, int Simd>
void window_member(pred_context* c, int32_t x, int32_t y, int32_t flag) {
  // Kernels are reached through the context, so Simd selects nothing; it only lets this check
  // catch a member called with the other set's context.
  assert(c->kernels->simd == Simd);
  const window_at w = locate<Plane, Level>(c, x, y);
  if constexpr (Code == 5) {
    // The run-time flag is resolved here once, so that everything below works on a form fixed at
    // compile time.
    if (flag & 1)
      predict_form<Plane, Level, form_code5>(c, w);
    else
      predict_form<Plane, Level, form_code5_right>(c, w);
  } else if constexpr (Code == 10) {
    if (flag & 2)
      predict_form<Plane, Level, form_code10>(c, w);
    else
      predict_form<Plane, Level, form_code10_bottom>(c, w);
  } else {
    // These codes ignore the flag, so the 3 is only a placeholder argument.
    predict_form<Plane, Level, window_form_of(Code, 3)>(c, w);
  }
}

template <int Plane, int Level>
void window_part0_member(pred_context* c, int32_t x, int32_t y, int32_t flag) {
  const window_at w = locate<Plane, Level>(c, x, y);
  const uint32_t v = c->vector_cursor[w.unit];
  const uint8_t r = c->ref_cursor[w.unit];
  // Turns the run-time flag into a template argument. A flag outside 0 to 7 writes nothing.
  switch (flag) {
    case 0:
      return predict_parts<Plane, Level, 0>(c, w, v, r);
    case 1:
      return predict_parts<Plane, Level, 1>(c, w, v, r);
    case 2:
      return predict_parts<Plane, Level, 2>(c, w, v, r);
    case 3:
      return predict_parts<Plane, Level, 3>(c, w, v, r);
    case 4:
      return predict_parts<Plane, Level, 4>(c, w, v, r);
    case 5:
      return predict_parts<Plane, Level, 5>(c, w, v, r);
    case 6:
      return predict_parts<Plane, Level, 6>(c, w, v, r);
    case 7:
      return predict_parts<Plane, Level, 7>(c, w, v, r);
    default:
      return;
  }
}

}  // namespace

// One function without a set suffix, because both kernel sets share it. The trailing parameter
// absorbs the extra argument of the level list.
#define VUK_DEFINE_WINDOW_PART0(plane, N, P, L, ...)                                           \
  void pred_##plane##N##_part0(pred_context* ctx, int32_t x, int32_t y, int32_t window_flag) { \
    window_part0_member<P, L>(ctx, x, y, window_flag);                                         \
  }
#define VUK_DEFINE_WINDOW_CODE(code, plane, N, P, L)                                \
  void pred_##plane##N##_part##code##_c(pred_context* ctx, int32_t x, int32_t y,    \
                                        int32_t window_flag) {                      \
    window_member<P, L, code, 0>(ctx, x, y, window_flag);                           \
  }                                                                                 \
  void pred_##plane##N##_part##code##_sse4(pred_context* ctx, int32_t x, int32_t y, \
                                           int32_t window_flag) {                   \
    window_member<P, L, code, 1>(ctx, x, y, window_flag);                           \
  }
#define VUK_DEFINE_WINDOW_CODES(plane, N, P, L, ...) \
  VUK_WINDOW_EDGE_CODES(VUK_DEFINE_WINDOW_CODE, plane, N, P, L)
VUK_WINDOW_LEVELS(VUK_DEFINE_WINDOW_PART0, _)
VUK_WINDOW_LEVELS(VUK_DEFINE_WINDOW_CODES, _)

namespace {

// One set's predictor table: the shared edge-code-0 members, the set's own
// members of the other codes, and the code-15 member in every code that
// block outlines never produce.
#define VUK_FILL_WINDOW_CODE(code, plane, N, g, set) \
  t[g][code] = pred_##plane##N##_part##code##_##set;
// The order matters: code 15 fills the whole row first, then code 0 and the listed codes overwrite
// their own entries.
#define VUK_FILL_WINDOW_GROUP(plane, N, P, L, set)                                             \
  {                                                                                            \
    constexpr int g = P * 3 + L;                                                               \
    for (int code = 0; code < edge_codes; ++code) t[g][code] = pred_##plane##N##_part15_##set; \
    t[g][0] = pred_##plane##N##_part0;                                                         \
    VUK_WINDOW_EDGE_CODES(VUK_FILL_WINDOW_CODE, plane, N, g, set)                              \
  }

// Wrapped in a struct because a function cannot return an array.
struct window_table {
  window_pred_fn t[window_groups][edge_codes];
};

constexpr window_table portable_windows() {
  window_table w{};
  // The fill macros assign through the name t, so it must be in scope under that name.
  auto& t = w.t;
  VUK_WINDOW_LEVELS(VUK_FILL_WINDOW_GROUP, c)
  return w;
}
constexpr window_table simd_windows() {
  window_table w{};
  auto& t = w.t;
  VUK_WINDOW_LEVELS(VUK_FILL_WINDOW_GROUP, sse4)
  return w;
}

constexpr pred_kernel_set make_set(int32_t simd, const mc_luma_catalogue* luma,
                                   const mc_chroma_catalogue* chroma,
                                   const luma_blend_table* luma_blends,
                                   const chroma_blend_table* chroma_blends,
                                   const window_table& windows) {
  // The values follow the declaration order of pred_kernel_set, so moving a field there means
  // changing this list. The one-column chroma kernel is the same in both sets.
  pred_kernel_set s{simd, luma, chroma, mc_chroma_col1, luma_blends, chroma_blends, {}, {}, {}};
  for (int g = 0; g < window_groups; ++g)
    for (int code = 0; code < edge_codes; ++code) s.window[g][code] = windows.t[g][code];
  const luma_blend_fn luma_strips[4] = {blend_luma_strips9, blend_luma8_hedge_right,
                                        blend_luma8_vedge_rows2, blend_luma4_hedge_right};
  const chroma_blend_fn chroma_strips[4] = {blend_chroma_strips5, blend_chroma4_hedge_right,
                                            blend_chroma_strips3, blend_chroma2_hedge_right};
  for (int k = 0; k < 4; ++k) {
    s.luma_strip_blends[k] = luma_strips[k];
    s.chroma_strip_blends[k] = chroma_strips[k];
  }
  return s;
}

}  // namespace

// Constant initialization makes the sets usable before any dynamic initializer runs. The first
// argument must match the suffix of the window table, or the members' assertion fails.
constinit const pred_kernel_set pred_kernels_c =
    make_set(0, &mc_luma_kernels_c, &mc_chroma_kernels_c, &luma_blend_roles_c,
             &chroma_blend_roles_c, portable_windows());
constinit const pred_kernel_set pred_kernels_sse4 =
    make_set(1, &mc_luma_kernels_sse4, &mc_chroma_kernels_sse4, &luma_blend_roles_sse4,
             &chroma_blend_roles_sse4, simd_windows());

}  // namespace vuk
