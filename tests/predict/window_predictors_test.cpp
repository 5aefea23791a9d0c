// The window predictors: the calls they make (the Part's worked readings, and
// every level, code and flag against the descriptor tables), their output
// against a model that places its buffers its own way, the portable and SIMD
// members against each other on full-range inputs, hostile vectors, and the
// reference byte's mask.
#include "predict/window_predictors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "predict/chroma_col1.h"
#include "predict/mc_region.h"
#include "tests/predict/pred_test_util.h"
#include "predict/window_descs.h"

namespace {

using namespace vuk;
using predtest::box_plane;
using predtest::call;
using predtest::call_kind;
using predtest::fixture;
using predtest::recorded;

// --- Where a window sits in the fixture -----------------------------------

// A window: plane (0 luma, 1 chroma), level 0..2, its first sample, the unit
// of its top-left quarter, and the x, y the predictor is called with (the
// current position then lies 2x (x) and 4y (2y) samples up and left).
struct window_place {
  // Sample positions count in the window's own plane, unit positions in map entries of 4 luma or 2
  // chroma samples. In the places table the first sample is the unit's sample plus half a window,
  // so the window straddles four blocks: luma level 0 at unit 4 gives 4 * 4 + 8 = 24, chroma level
  // 2 at unit 5 gives 5 * 2 + 1 = 11.
  int plane, level;
  int32_t row, col, unit_row, unit_col;
  int32_t x = 0, y = 0;
};

// Luma windows are 16, 8 and 4 samples wide at levels 0, 1 and 2; chroma ones 8, 4 and 2.
int window_size(int plane, int level) { return (plane == 0 ? 16 : 8) >> level; }
// Units between the entries of neighbouring quarters. The step spans one whole window: 2 units at
// level 1 are 8 luma or 4 chroma samples.
int unit_step(int level) { return 4 >> level; }

void place(fixture& f, const window_place& w) {
  // Moves the position and the cursors back by what x and y will add, so the predictor lands on
  // the same window whatever they are. For luma at row 28, column 36 with x 4 and y 3, the
  // position becomes row 16, column 28; from unit (6, 8) the cursors go to (3, 6).
  const int xs = w.plane == 0 ? 2 : 1, ys = w.plane == 0 ? 4 : 2;
  if (w.plane == 0)
    f.place_luma(w.row - ys * w.y, w.col - xs * w.x, w.unit_row - w.y, w.unit_col - (w.x >> 1));
  else
    f.place_chroma(w.row - ys * w.y, w.col - xs * w.x, w.unit_row - w.y, w.unit_col - (w.x >> 1));
}

window_pred_fn member(const pred_kernel_set* set, int plane, int level, int code) {
  // The table's rows are the three luma levels followed by the three chroma levels, so chroma
  // level 1 is row 4; the column is the code itself.
  return set->window[plane * 3 + level][code];
}

void predict(fixture& f, const window_place& w, int code, int flag) {
  // Placing overwrites the context's position and cursors, so it has to precede each call. The
  // flag goes through unchecked; tests also pass -1 and 8.
  place(f, w);
  member(f.ctx->kernels, w.plane, w.level, code)(f.ctx.get(), w.x, w.y, flag);
}

// The four units of a window: TL, TR, BL, BR.
std::array<std::pair<int32_t, int32_t>, 4> units_of(const window_place& w) {
  const int s = unit_step(w.level);
  return {{{w.unit_row, w.unit_col},
           {w.unit_row, w.unit_col + s},
           {w.unit_row + s, w.unit_col},
           {w.unit_row + s, w.unit_col + s}}};
}

// --- Calls in comparable form ----------------------------------------------

// A destination or prediction: a scratch offset, or a sample of the output.
struct where {
  bool out = false;
  int32_t a = 0, b = 0;  // scratch offset, or output row and column
  bool operator==(const where&) const = default;
};

struct norm_call {
  // Addresses are replaced by offsets, rows and columns, so expected calls can be written without
  // knowing where the allocations lie. Fields that a kind does not use stay at their defaults in
  // both the expected and the recorded form; setting one on one side alone would break the
  // comparison.
  call_kind kind;
  int cls = 0, mcase = 0, level = 0, role = 0;
  int ref = 0;
  int32_t src_row = 0, src_col = 0;
  int32_t mx = 0, my = 0, rows = 0;
  where dst{}, p{}, q{};
  int32_t src_stride = 0, dst_stride = 0, p_stride = 0, q_stride = 0;
  bool operator==(const norm_call&) const = default;
};

std::string describe(const norm_call& c) {
  auto w = [](const where& x) {
    std::string t = x.out ? "out" : "scratch";
    t += std::to_string(x.a);
    if (x.out) {
      t += ',';
      t += std::to_string(x.b);
    }
    return t;
  };
  if (c.kind == call_kind::luma_blend || c.kind == call_kind::chroma_blend)
    return "blend L" + std::to_string(c.level) + " role " + std::to_string(c.role) + " " + w(c.p) +
           "," + w(c.q) + " -> " + w(c.dst) + " strides " + std::to_string(c.p_stride) + "," +
           std::to_string(c.q_stride) + "," + std::to_string(c.dst_stride);
  return std::string(c.kind == call_kind::luma_mc ? "luma" : "chroma") + " class " +
         std::to_string(c.cls) + " case " + std::to_string(c.mcase) + " frac " +
         std::to_string(c.mx) + "," + std::to_string(c.my) + " ref " + std::to_string(c.ref) +
         " src " + std::to_string(c.src_row) + "," + std::to_string(c.src_col) + " -> " + w(c.dst) +
         " rows " + std::to_string(c.rows) + " strides " + std::to_string(c.src_stride) + "," +
         std::to_string(c.dst_stride);
}

// Translates a recorded call; checks on the way that the second chroma
// plane's pointers match the first's.
norm_call normalize(const fixture& f, const call& c, int plane_gap) {
  const int kind = c.kind == call_kind::luma_mc || c.kind == call_kind::luma_blend ? 0 : 1;
  const box_plane& out0 = f.out[kind == 0 ? 0 : 1];
  const int16_t* scratch = f.ctx->scratch;
  // Tries scratch first, then the first output plane of the call's kind. An address in neither
  // fails the test here, and the row and column computed for it then carry no meaning.
  auto locate = [&](const int16_t* q) {
    where w;
    if (q >= scratch && q < scratch + pred_scratch_samples) {
      w.a = static_cast<int32_t>(q - scratch);
    } else {
      EXPECT_TRUE(out0.holds(q));
      w.out = true;
      std::tie(w.a, w.b) = out0.place(q);
    }
    return w;
  };
  // In scratch the second plane's buffer lies plane_gap samples after the first's. In the output
  // the two planes are separate allocations, so their offsets from their own origins are compared.
  auto second = [&](const int16_t* q0, const int16_t* q1) {
    if (q0 >= scratch && q0 < scratch + pred_scratch_samples)
      EXPECT_EQ(q1 - q0, plane_gap);
    else
      EXPECT_EQ(q1 - f.out[2].origin, q0 - f.out[1].origin);
  };
  norm_call n{c.kind};
  n.cls = c.cls;
  n.mcase = c.mcase;
  n.level = c.level;
  n.role = c.role;
  n.mx = c.mx;
  n.my = c.my;
  n.rows = c.rows;
  n.src_stride = c.src_stride;
  n.dst_stride = c.dst_stride;
  n.p_stride = c.p_stride;
  n.q_stride = c.q_stride;
  n.dst = locate(c.dst[0]);
  if (c.kind == call_kind::luma_blend || c.kind == call_kind::chroma_blend) {
    n.p = locate(c.p[0]);
    n.q = locate(c.q[0]);
    if (kind == 1) {
      second(c.p[0], c.p[1]);
      second(c.q[0], c.q[1]);
      second(c.dst[0], c.dst[1]);
    }
  } else {
    // A source outside every reference keeps -1, which no expected call has because mc_call masks
    // its reference to 0..15, so the comparison fails rather than passing by chance.
    n.ref = -1;
    for (int r = 0; r < 16; ++r)
      if (f.refs[kind == 0 ? 0 : 1][size_t(r)].holds(c.src[0])) n.ref = r;
    if (n.ref >= 0) {
      std::tie(n.src_row, n.src_col) = f.refs[kind == 0 ? 0 : 1][size_t(n.ref)].place(c.src[0]);
      if (kind == 1) {
        // The second chroma source must lie in the reference of the same number, at the same
        // offset as the first.
        EXPECT_EQ(c.src[1] - f.refs[2][size_t(n.ref)].origin,
                  c.src[0] - f.refs[1][size_t(n.ref)].origin);
        second(c.dst[0], c.dst[1]);
      }
    }
  }
  return n;
}

void expect_calls(const fixture& f, const std::vector<norm_call>& want, int plane_gap,
                  const std::string& what) {
  std::vector<norm_call> got;
  for (const call& c : recorded()) got.push_back(normalize(f, c, plane_gap));
  // Order and number of the calls count, not just their contents; both lists are printed on a
  // mismatch.
  bool same = got == want;
  std::string msg;
  if (!same) {
    msg = what + "\n want:\n";
    for (const norm_call& c : want) msg += "  " + describe(c) + "\n";
    msg += " got:\n";
    for (const norm_call& c : got) msg += "  " + describe(c) + "\n";
  }
  EXPECT_TRUE(same) << msg;
}

// An interpolation call as a window predictor makes it: the unit's vector
// split into integer parts and fractions.
norm_call mc_call(int plane, int width, int32_t row, int32_t col, int32_t rows, uint32_t vector,
                  int ref, where dst, int32_t dst_stride, int32_t src_stride) {
  // The source is expected without a clamp, so this fits vectors short enough to keep the reads in
  // the box. A chroma width of 1 goes to the one-column kernel.
  norm_call n{plane == 0 ? call_kind::luma_mc
                         : (width == 1 ? call_kind::col1 : call_kind::chroma_mc)};
  const int32_t vx = vector_x(vector), vy = vector_y(vector);
  // The same vector counts quarter samples in luma and eighth samples in chroma. The mask takes
  // the fraction and the arithmetic shift rounds down, so -3 in luma is integer part -1 with
  // fraction 1, and in chroma integer part -1 with fraction 5.
  const int shift = plane == 0 ? 2 : 3, mask = plane == 0 ? 3 : 7;
  n.mx = vx & mask;
  n.my = vy & mask;
  n.mcase = plane == 0 ? luma_mc_case[n.my][n.mx] : chroma_mc_case[n.my][n.mx];
  n.cls = plane == 0 ? luma_class_of(width) : chroma_class_of(width);
  n.ref = ref & 15;
  n.src_row = row + (vy >> shift);
  n.src_col = col + (vx >> shift);
  n.rows = rows;
  n.dst = dst;
  n.dst_stride = dst_stride;
  n.src_stride = src_stride;
  return n;
}

norm_call blend_call(int plane, int level, blend_role role, where p, where q, where dst,
                     int32_t stride, int32_t dst_stride) {
  norm_call n{plane == 0 ? call_kind::luma_blend : call_kind::chroma_blend};
  n.level = level;
  n.role = role;
  n.p = p;
  n.q = q;
  n.dst = dst;
  // Both predictions of a blend share the stride of the form's scratch plan; the destination may
  // differ, since the last blend writes at the picture's pitch.
  n.p_stride = n.q_stride = stride;
  n.dst_stride = dst_stride;
  return n;
}

where s(int at) { return {false, at, 0}; }
where o(int32_t row, int32_t col) { return {true, row, col}; }

// --- The Part's worked readings --------------------------------------------

struct unit_value {
  uint32_t vector;
  uint8_t ref;
};

// The calls of one window as the Part reads them, in order.
struct reading {
  // The expected calls come from a function because they need the pitches of a fixture that exists
  // only once the test runs. A captureless lambda converts to this plain pointer, so what it needs
  // from the test must come through the arguments.
  std::string what;
  window_place w;
  int code, flag;
  unit_value units[4];  // TL, TR, BL, BR
  std::vector<norm_call> (*expect)(const fixture& f, const window_place& w, const unit_value* u);
};

int32_t lp(const fixture& f) { return int32_t(f.ctx->luma_pitch); }
int32_t cp(const fixture& f) { return int32_t(f.ctx->chroma_pitch); }

const std::vector<reading>& readings() {
  // Offsets and strides are written out as numbers here instead of being read from the descriptor
  // tables, so a changed table entry shows up in these readings even though calls_from_tables
  // would follow it.
  static const std::vector<reading> r = {
      {"16-level code 15: four 9x9 quarters, two half blends into 1024 and 1296, then the "
       "horizontal blend into the picture",
       {0, 0, 24, 24, 4, 4},
       15,
       3,
       {{pack_mv(5, -3), 1}, {pack_mv(-6, 2), 2}, {pack_mv(1, 9), 3}, {pack_mv(0, 0), 4}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = lp(f);
         // The quarters are 9 wide and start 7 apart, so neighbours overlap by two samples across
         // the middle: columns 0..8 and 7..15. The lower half is stored at 1296, but the last
         // blend gets 1280, one stride of 16 earlier, because its second input is addressed from
         // the row above the first stored one.
         return std::vector<norm_call>{
             mc_call(0, 9, w.row, w.col, 9, u[0].vector, 1, s(0), 16, P),
             mc_call(0, 9, w.row, w.col + 7, 9, u[1].vector, 2, s(256), 16, P),
             mc_call(0, 9, w.row + 7, w.col, 9, u[2].vector, 3, s(528), 16, P),
             mc_call(0, 9, w.row + 7, w.col + 7, 9, u[3].vector, 4, s(784), 16, P),
             blend_call(0, 0, role_vedge_half, s(0), s(256), s(1024), 16, 16),
             blend_call(0, 0, role_vedge_half, s(528), s(784), s(1296), 16, 16),
             blend_call(0, 0, role_hedge_full, s(1024), s(1280), o(w.row, w.col), 16, P)};
       }},
      {"16-level code 15, four equal units: one 16x16 call into the picture",
       {0, 0, 24, 24, 4, 4},
       15,
       0,
       {{pack_mv(-1, -1), 2}, {pack_mv(-1, -1), 2}, {pack_mv(-1, -1), 2}, {pack_mv(-1, -1), 2}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         // (-1, -1): integer parts -1, fractions 3, case 8, one row up and one
         // column left.
         const norm_call c =
             mc_call(0, 16, w.row, w.col, 16, u[0].vector, 2, o(w.row, w.col), lp(f), lp(f));
         EXPECT_EQ(c.mcase, mc_hv);
         EXPECT_EQ(c.src_row, w.row - 1);
         EXPECT_EQ(c.src_col, w.col - 1);
         return std::vector<norm_call>{c};
       }},
      {"16-level code 15, only BR's reference differs: the full path",
       {0, 0, 24, 24, 4, 4},
       15,
       3,
       {{pack_mv(4, 0), 2}, {pack_mv(4, 0), 2}, {pack_mv(4, 0), 2}, {pack_mv(4, 0), 3}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = lp(f);
         // (4, 0): case 0, one sample right.
         const norm_call tl = mc_call(0, 9, w.row, w.col, 9, u[0].vector, 2, s(0), 16, P);
         EXPECT_EQ(tl.mcase, mc_copy);
         EXPECT_EQ(tl.src_col, w.col + 1);
         // The vectors agree, but equality covers the reference as well, so one different
         // reference byte rules out the single 16x16 call.
         return std::vector<norm_call>{
             tl,
             mc_call(0, 9, w.row, w.col + 7, 9, u[1].vector, 2, s(256), 16, P),
             mc_call(0, 9, w.row + 7, w.col, 9, u[2].vector, 2, s(528), 16, P),
             mc_call(0, 9, w.row + 7, w.col + 7, 9, u[3].vector, 3, s(784), 16, P),
             blend_call(0, 0, role_vedge_half, s(0), s(256), s(1024), 16, 16),
             blend_call(0, 0, role_vedge_half, s(528), s(784), s(1296), 16, 16),
             blend_call(0, 0, role_hedge_full, s(1024), s(1280), o(w.row, w.col), 16, P)};
       }},
      {"16-level code 5, flag 2, TL and BL equal: luma 8, 16 rows at column 8",
       {0, 0, 24, 24, 4, 4},
       5,
       2,
       {{pack_mv(7, 2), 1}, {pack_mv(100, 100), 9}, {pack_mv(7, 2), 1}, {pack_mv(3, 3), 8}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         // The values of TR and BR differ from TL's, yet a single call is expected: code 5 has
         // regions for TL and BL alone, and just these decide whether the units are equal.
         return std::vector<norm_call>{mc_call(0, 8, w.row, w.col + 8, 16, u[0].vector, 1,
                                               o(w.row, w.col + 8), lp(f), lp(f))};
       }},
      {"16-level code 5, flag 2, TL and BL differ: two 8x9 regions at stride 8, right half",
       {0, 0, 24, 24, 4, 4},
       5,
       2,
       {{pack_mv(7, 2), 1}, {pack_mv(100, 100), 9}, {pack_mv(-7, 2), 1}, {pack_mv(3, 3), 8}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = lp(f);
         // With bit 0 of the flag clear the code covers just the right half, so each region is 8
         // wide and 9 rows high at stride 8. The lower one is stored at 136 and read from 128, one
         // row earlier.
         return std::vector<norm_call>{
             mc_call(0, 8, w.row, w.col + 8, 9, u[0].vector, 1, s(0), 8, P),
             mc_call(0, 8, w.row + 7, w.col + 8, 9, u[2].vector, 1, s(136), 8, P),
             blend_call(0, 0, role_hedge_right, s(0), s(128), o(w.row, w.col + 8), 8, P)};
       }},
      {"16-level code 5, flag 1: the whole window",
       {0, 0, 24, 24, 4, 4},
       5,
       1,
       {{pack_mv(7, 2), 1}, {pack_mv(100, 100), 9}, {pack_mv(-7, 2), 1}, {pack_mv(3, 3), 8}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = lp(f);
         return std::vector<norm_call>{
             mc_call(0, 16, w.row, w.col, 9, u[0].vector, 1, s(0), 16, P),
             mc_call(0, 16, w.row + 7, w.col, 9, u[2].vector, 1, s(272), 16, P),
             blend_call(0, 0, role_hedge_full, s(0), s(256), o(w.row, w.col), 16, P)};
       }},
      {"16-level code 10, flag 1, TL and TR equal: luma 16, 8 rows from row 8",
       {0, 0, 24, 24, 4, 4},
       10,
       1,
       {{pack_mv(-2, 6), 0}, {pack_mv(-2, 6), 0}, {pack_mv(1, 1), 1}, {pack_mv(2, 2), 2}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         return std::vector<norm_call>{mc_call(0, 16, w.row + 8, w.col, 8, u[0].vector, 0,
                                               o(w.row + 8, w.col), lp(f), lp(f))};
       }},
      {"16-level code 10, flag 2: the whole window, whatever bit 0 says",
       {0, 0, 24, 24, 4, 4},
       10,
       2,
       {{pack_mv(-2, 6), 0}, {pack_mv(2, 6), 0}, {pack_mv(1, 1), 1}, {pack_mv(2, 2), 2}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = lp(f);
         // Across a vertical edge the second input is read from its stored address, 256, with no
         // row skipped, unlike the horizontal edge of this level.
         return std::vector<norm_call>{
             mc_call(0, 9, w.row, w.col, 16, u[0].vector, 0, s(0), 16, P),
             mc_call(0, 9, w.row, w.col + 7, 16, u[1].vector, 0, s(256), 16, P),
             blend_call(0, 0, role_vedge_full, s(0), s(256), o(w.row, w.col), 16, P)};
       }},
      {"8-level code 7, all units equal, at x = 4, y = 1: every region and blend, 8 samples "
       "right and 4 rows down of the position, units two right and one down",
       {0, 1, 20, 28, 5, 6, 4, 1},
       7,
       0,
       {{pack_mv(9, 9), 5}, {pack_mv(9, 9), 5}, {pack_mv(9, 9), 5}, {pack_mv(9, 9), 5}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = lp(f);
         // Level 1 has no shortcut for equal units, so three regions and two blends remain. The
         // half blend writes at 200 and the last one reads from 192, one stride of 8 earlier.
         return std::vector<norm_call>{
             mc_call(0, 8, w.row, w.col, 5, u[0].vector, 5, s(0), 8, P),
             mc_call(0, 5, w.row + 3, w.col, 5, u[2].vector, 5, s(72), 8, P),
             mc_call(0, 5, w.row + 3, w.col + 3, 5, u[3].vector, 5, s(136), 8, P),
             blend_call(0, 1, role_vedge_half, s(72), s(136), s(200), 8, 8),
             blend_call(0, 1, role_hedge_full, s(0), s(192), o(w.row, w.col), 8, P)};
       }},
      {"4-level code 14: the right region at 32, BL at 16",
       {0, 2, 22, 30, 5, 7, 2, 0},
       14,
       3,
       {{pack_mv(1, 2), 1}, {pack_mv(3, 4), 2}, {pack_mv(5, 6), 3}, {pack_mv(7, 8), 4}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = lp(f);
         // Calls follow TL, right, BL although BL's buffer lies before the right one's. At this
         // size the second input of a horizontal edge has no skipped row: BL is stored at 16 and
         // read from 16.
         return std::vector<norm_call>{
             mc_call(0, 3, w.row, w.col, 3, u[0].vector, 1, s(0), 4, P),
             mc_call(0, 3, w.row, w.col + 1, 4, u[1].vector, 2, s(32), 4, P),
             mc_call(0, 3, w.row + 1, w.col, 3, u[2].vector, 3, s(16), 4, P),
             blend_call(0, 2, role_hedge_half, s(0), s(16), s(48), 4, 4),
             blend_call(0, 2, role_vedge_full, s(48), s(32), o(w.row, w.col), 4, P)};
       }},
      {"4-level code 0, flag 3: the top-right quarter and the bottom half",
       {0, 2, 22, 30, 5, 7},
       0,
       3,
       {{pack_mv(-5, 3), 6}, {pack_mv(3, 4), 2}, {pack_mv(5, 6), 3}, {pack_mv(7, 8), 4}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = lp(f);
         // Both parts take TL's vector and reference, whatever the other units hold. Flag 3 lacks
         // bit 2, which a 4-level window needs for its top-left quarter, so that quarter is left
         // untouched.
         return std::vector<norm_call>{
             mc_call(0, 2, w.row, w.col + 2, 2, u[0].vector, 6, o(w.row, w.col + 2), P, P),
             mc_call(0, 4, w.row + 2, w.col, 2, u[0].vector, 6, o(w.row + 2, w.col), P, P)};
       }},
      {"16-level code 0, flag 5: nothing",
       {0, 0, 24, 24, 4, 4},
       0,
       5,
       {},
       [](const fixture&, const window_place&, const unit_value*) {
         // Windows of levels 0 and 1 have parts for flags 0 to 3; flags 4 to 7 select an empty
         // list.
         return std::vector<norm_call>{};
       }},
      {"8-level code 0, flag 7: nothing",
       {0, 1, 20, 28, 5, 6},
       0,
       7,
       {},
       [](const fixture&, const window_place&, const unit_value*) {
         return std::vector<norm_call>{};
       }},
      {"4-level code 0, flag 8: nothing",
       {0, 2, 22, 30, 5, 7},
       0,
       8,
       {},
       [](const fixture&, const window_place&, const unit_value*) {
         // Level 2 uses all flags 0 to 7, so 8 is the first value out of range.
         return std::vector<norm_call>{};
       }},
      {"8-level chroma code 13, luma vector (-1, 9): fractions 7 and 1, integer parts -1 and "
       "1, case 8; Cr buffers 256 after",
       {1, 0, 12, 12, 4, 4},
       13,
       3,
       {{pack_mv(-1, 9), 1}, {pack_mv(4, 4), 2}, {pack_mv(0, 8), 3}, {pack_mv(0, 0), 0}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = cp(f);
         const norm_call tl = mc_call(1, 5, w.row, w.col, 5, u[0].vector, 1, s(0), 8, P);
         EXPECT_EQ(tl.mx, 7);
         EXPECT_EQ(tl.my, 1);
         EXPECT_EQ(tl.mcase, mc_hv);
         EXPECT_EQ(tl.src_row, w.row + 1);
         EXPECT_EQ(tl.src_col, w.col - 1);
         // Vector (4, 4) has integer part 0 and both fractions at 4 of 8, the half-sample
         // position, which has a case of its own.
         const norm_call tr = mc_call(1, 5, w.row, w.col + 3, 5, u[1].vector, 2, s(64), 8, P);
         EXPECT_EQ(tr.mcase, mc_hv_half);
         return std::vector<norm_call>{
             tl, tr, mc_call(1, 8, w.row + 3, w.col, 5, u[2].vector, 3, s(136), 8, P),
             blend_call(1, 0, role_vedge_half, s(0), s(64), s(192), 8, 8),
             blend_call(1, 0, role_hedge_full, s(192), s(128), o(w.row, w.col), 8, P)};
       }},
      {"2-level chroma code 0, flag 3: one column of one row, then the bottom row",
       {1, 2, 11, 15, 5, 7},
       0,
       3,
       {{pack_mv(3, -5), 2}, {}, {}, {}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = cp(f);
         return std::vector<norm_call>{
             mc_call(1, 1, w.row, w.col + 1, 1, u[0].vector, 2, o(w.row, w.col + 1), P, P),
             mc_call(1, 2, w.row + 1, w.col, 1, u[0].vector, 2, o(w.row + 1, w.col), P, P)};
       }},
      {"2-level chroma code 5, bit 0 clear: column 1 twice, blended into column 1",
       {1, 2, 11, 15, 5, 7},
       5,
       2,
       {{pack_mv(3, -5), 2}, {pack_mv(1, 1), 1}, {pack_mv(-3, 5), 4}, {pack_mv(2, 2), 2}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = cp(f);
         // At this size both regions cover the same two samples of column 1, predicted once with
         // TL's vector and once with BL's, and the blend combines the pair.
         return std::vector<norm_call>{
             mc_call(1, 1, w.row, w.col + 1, 2, u[0].vector, 2, s(0), 2, P),
             mc_call(1, 1, w.row, w.col + 1, 2, u[2].vector, 4, s(8), 2, P),
             blend_call(1, 2, role_hedge_right, s(0), s(8), o(w.row, w.col + 1), 2, P)};
       }},
      {"2-level chroma code 10, bit 1 clear, x = 2, y = 1: row 1 twice",
       {1, 2, 13, 17, 6, 8, 2, 1},
       10,
       1,
       {{pack_mv(3, -5), 2}, {pack_mv(1, 1), 1}, {pack_mv(-3, 5), 4}, {pack_mv(2, 2), 2}},
       [](const fixture& f, const window_place& w, const unit_value* u) {
         const int32_t P = cp(f);
         // The same in the other direction: row 1 is predicted with TL's and with TR's vector.
         // Since bit 1 is clear, the top row is not written.
         return std::vector<norm_call>{
             mc_call(1, 2, w.row + 1, w.col, 1, u[0].vector, 2, s(0), 2, P),
             mc_call(1, 2, w.row + 1, w.col, 1, u[1].vector, 1, s(8), 2, P),
             blend_call(1, 2, role_vedge_bottom, s(0), s(8), o(w.row + 1, w.col), 2, P)};
       }},
  };
  return r;
}

void set_units(fixture& f, const window_place& w, const unit_value* u) {
  // The order of u is that of units_of: TL, TR, BL, BR. The values stay in the maps after the
  // prediction, where calls_from_tables and the model read them back.
  const auto at = units_of(w);
  for (int i = 0; i < 4; ++i) f.set_unit(at[i].first, at[i].second, u[i].vector, u[i].ref);
}

int plane_gap_of(int plane, int level, int code, int flag) {
  if (plane == 0 || code == 0) return 0;
  return chroma_window_descs[level][window_form_of(code, flag)].plane_gap;
}

TEST(WindowPredictors, TheWorkedReadings) {
  for (int set = 0; set < 2; ++set) {
    for (const reading& r : readings()) {
      fixture f(64, 48, predtest::recording_set(set));
      set_units(f, r.w, r.units);
      // The log outlives the fixture, so entries of the previous reading have to go first.
      recorded().clear();
      predict(f, r.w, r.code, r.flag);
      expect_calls(f, r.expect(f, r.w, r.units), plane_gap_of(r.w.plane, r.w.level, r.code, r.flag),
                   r.what + " (set " + std::to_string(set) + ")");
    }
  }
}

// --- Every member against the descriptor tables ---------------------------

std::vector<norm_call> calls_from_tables(const fixture& f, const window_place& w, int code,
                                         int flag) {
  const int plane = w.plane, level = w.level, n = window_size(plane, level);
  const int32_t pitch = plane == 0 ? lp(f) : cp(f);
  const auto at = units_of(w);
  auto unit = [&](int i) {
    const ptrdiff_t k = f.unit_index(at[size_t(i)].first, at[size_t(i)].second);
    return unit_value{f.maps.vector_map[k], f.maps.reference_map[k]};
  };
  std::vector<norm_call> out;
  auto parts = [&](int part_flag) {
    // Flags outside 0..7 expect no calls; the test also guards the table index.
    if (part_flag < 0 || part_flag > 7) return;
    const window_part0& p =
        plane == 0 ? luma_part0_descs[level][part_flag] : chroma_part0_descs[level][part_flag];
    for (int i = 0; i < p.count; ++i) {
      const window_rect& r = p.part[i];
      out.push_back(mc_call(plane, r.width, w.row + r.row, w.col + r.col, r.rows, unit(0).vector,
                            unit(0).ref, o(w.row + r.row, w.col + r.col), pitch, pitch));
    }
  };
  if (code == 0) {
    parts(flag);
    return out;
  }
  const int form = window_form_of(code, flag);
  const window_desc& d =
      plane == 0 ? luma_window_descs[level][form] : chroma_window_descs[level][form];
  if (level == 0) {
    bool same = true;
    for (int i = 0; i < d.region_count; ++i) {
      const unit_value u = unit(int(d.region[i].unit));
      // The reference bytes are compared unmasked, so 1 and 17 count as different although both
      // select reference 1.
      same &= u.vector == unit(0).vector && u.ref == unit(0).ref;
    }
    if (same) {
      // The shortcut borrows a code 0 part list: flag 2 adds TR to BR and gives the right half,
      // flag 1 adds BL and gives the bottom half, and flag 3 gives the whole window.
      parts(form == form_code5_right ? 2 : form == form_code10_bottom ? 1 : 3);
      return out;
    }
  }
  for (int i = 0; i < d.region_count; ++i) {
    const window_region& g = d.region[i];
    const window_rect r = region_rect(g.shape, n);
    const unit_value u = unit(int(g.unit));
    out.push_back(mc_call(plane, r.width, w.row + r.row, w.col + r.col, r.rows, u.vector, u.ref,
                          s(g.at), d.stride, pitch));
  }
  for (int i = 0; i < d.blend_count; ++i) {
    const window_blend& b = d.blend[i];
    // Forms that write half a window start their output at that half; role_hedge_right in a
    // 16-level window begins at column 8.
    const window_rect origin = output_origin(b.role, n);
    const where dst = b.dst == to_output ? o(w.row + origin.row, w.col + origin.col) : s(b.dst);
    out.push_back(blend_call(plane, level, b.role, s(b.p), s(b.q), dst, d.stride,
                             b.dst == to_output ? pitch : d.stride));
  }
  return out;
}

// Places of every level: the window's first sample, its top-left unit and
// the x, y of the call.
const window_place places[] = {
    {0, 0, 24, 24, 4, 4},       {0, 0, 8, 40, 0, 8},       {0, 1, 20, 12, 4, 2, 2, 1},
    {0, 1, 28, 36, 6, 8, 4, 3}, {0, 2, 22, 6, 5, 1, 0, 0}, {0, 2, 18, 42, 4, 10, 6, 2},
    {1, 0, 12, 12, 4, 4},       {1, 0, 4, 20, 0, 8},       {1, 1, 10, 6, 4, 2, 2, 1},
    {1, 1, 14, 18, 6, 8, 4, 3}, {1, 2, 11, 3, 5, 1, 0, 0}, {1, 2, 9, 21, 4, 10, 6, 2},
};

TEST(WindowPredictors, EveryMemberFollowsTheTables) {
  std::mt19937 rng(590);
  for (int set = 0; set < 2; ++set) {
    fixture f(64, 48, predtest::recording_set(set));
    for (const window_place& w : places) {
      for (int code : {0, 5, 7, 10, 11, 13, 14, 15}) {
        // The range goes one past each end of 0..7. For code 0 those values select nothing; for
        // codes 5 and 10 the low bits count, so -1 acts as 3 and 8 as 0.
        for (int flag = -1; flag <= 8; ++flag) {
          for (int trial = 0; trial < 3; ++trial) {
            // Trial 0: every unit alike; 1: only the last unit differs; 2: all
            // different.
            unit_value u[4];
            for (int i = 0; i < 4; ++i) {
              // BR alone gets random values in trial 1, so at level 0 codes 5 and 10, which do not
              // use BR, still take the shortcut while the codes that use it go the full way.
              const bool own = trial == 2 || (trial == 1 && i == 3);
              // Up to 40 quarter samples, or 10 luma samples, keeps sources away from the clamp
              // that mc_call leaves out. The reference is any byte, so masking is exercised too.
              u[i] = own ? unit_value{pack_mv(int(rng() % 81) - 40, int(rng() % 81) - 40),
                                      uint8_t(rng())}
                         : unit_value{pack_mv(-9, 13), 7};
            }
            set_units(f, w, u);
            recorded().clear();
            predict(f, w, code, flag);
            expect_calls(f, calls_from_tables(f, w, code, flag),
                         plane_gap_of(w.plane, w.level, code, flag),
                         "plane " + std::to_string(w.plane) + " level " + std::to_string(w.level) +
                             " code " + std::to_string(code) + " flag " + std::to_string(flag) +
                             " trial " + std::to_string(trial) + " set " + std::to_string(set));
          }
        }
      }
    }
  }
}

// --- Output against an independent model ----------------------------------

// The model builds every region in a buffer of its own (stride n + 5, one
// spare row above) and blends them as the role names say: code 5 blends top
// and bottom, 10 left and right, 7 the top with the blended lower quarters,
// 13 the blended upper quarters with the bottom, 11 the left with the blended
// right quarters, 14 the blended left quarters with the right, 15 the two
// blended halves.
struct model_buffer {
  // Separate buffers rule out any overlap between predictions, which the predictors' shared
  // scratch has to avoid by its offsets. Unfilled samples hold -7777, outside the range the model
  // test gives its references, so a blend that strays onto them is likely to change the result.
  int stride = 0;
  std::vector<int16_t> data[2];
  explicit model_buffer(int n) : stride(n + 5) {
    for (auto& d : data) d.assign(size_t(stride) * (n + 3), -7777);
  }
  // Computed on each call instead of stored, so buffers can be passed by value without their
  // pointers going stale.
  int16_t* first(int p) { return data[p].data() + stride; }
};

struct model {
  fixture& f;
  const window_place& w;
  box_plane* out[2];
  int n;

  model(fixture& fx, const window_place& wp, std::vector<box_plane>& planes)
      : f(fx), w(wp), n(window_size(wp.plane, wp.level)) {
    out[0] = &planes[wp.plane == 0 ? 0 : 1];
    out[1] = wp.plane == 0 ? nullptr : &planes[2];
  }

  unit_value unit(window_unit u) const {
    const auto at = units_of(w);
    const ptrdiff_t k = f.unit_index(at[size_t(u)].first, at[size_t(u)].second);
    return {f.maps.vector_map[k], f.maps.reference_map[k]};
  }

  // One rectangle of the window predicted without any clamp.
  void interpolate(const window_rect& r, unit_value u, int16_t* d0, int16_t* d1, int32_t ds) {
    // Reads straight from the reference planes, so the vectors must be short enough that the
    // kernel's reads stay in the allocation. Positions come from the window, not from the context,
    // which makes the result independent of x, y and the cursors.
    const int32_t vx = vector_x(u.vector), vy = vector_y(u.vector);
    const int ref = u.ref & 15;
    if (w.plane == 0) {
      const box_plane& src = f.refs[0][size_t(ref)];
      const int16_t* sp = src.origin + ptrdiff_t{w.row + r.row + (vy >> 2)} * src.pitch +
                          (w.col + r.col + (vx >> 2));
      // The portable kernels are named directly, so the model does not depend on the set in the
      // fixture's context.
      mc_luma_kernels_c.kernel[luma_class_of(r.width)][luma_mc_case[vy & 3][vx & 3]](
          sp, d0, src.pitch, ds, vx & 3, vy & 3, r.rows);
      return;
    }
    const box_plane &s0 = f.refs[1][size_t(ref)], &s1 = f.refs[2][size_t(ref)];
    const ptrdiff_t at =
        ptrdiff_t{w.row + r.row + (vy >> 3)} * s0.pitch + (w.col + r.col + (vx >> 3));
    const int cls = chroma_class_of(r.width);
    // The class for width 1 has no row in the catalogue, so it must be caught before the table is
    // indexed.
    const mc_chroma_fn k = cls == chroma_col1_class
                               ? mc_chroma_col1
                               : mc_chroma_kernels_c.kernel[cls][chroma_mc_case[vy & 7][vx & 7]];
    k(s0.origin + at, d0, s1.origin + at, d1, s0.pitch, ds, vx & 7, vy & 7, r.rows);
  }

  model_buffer leaf(region_shape shape, window_unit u) {
    model_buffer b(n);
    interpolate(region_rect(shape, n), unit(u), b.first(0), b.first(1), b.stride);
    return b;
  }

  void blend(blend_role role, model_buffer& p, model_buffer& q, int16_t* d0, int16_t* d1,
             int32_t ds) {
    const bool horizontal = role & (role_hedge_full | role_hedge_half | role_hedge_right);
    // The second pointer moves up by the rows the blend skips. Where that is one row it lands in
    // the buffer's spare row; the worked readings show the same step as 1280 for a buffer at 1296.
    const int lead = second_lead(n, horizontal ? edge_dir::horizontal : edge_dir::vertical);
    const int16_t* q0 = q.first(0) - lead * q.stride;
    if (w.plane == 0) {
      luma_blend_roles_c.at(w.level, role)(p.first(0), q0, d0, p.stride, q.stride, ds);
    } else {
      const int16_t* q1 = q.first(1) - lead * q.stride;
      chroma_blend_roles_c.at(w.level, role)(p.first(0), q0, p.first(1), q1, d0, d1, p.stride,
                                             q.stride, ds);
    }
  }
  model_buffer half(blend_role role, model_buffer p, model_buffer q) {
    model_buffer r(n);
    blend(role, p, q, r.first(0), r.first(1), r.stride);
    return r;
  }
  void final(blend_role role, model_buffer p, model_buffer q) {
    // The last blend writes to the picture, displaced to the half that its role covers; the other
    // samples keep their fill value.
    const window_rect at = output_origin(role, n);
    int16_t* d[2] = {};
    for (int k = 0; k < (w.plane == 0 ? 1 : 2); ++k)
      d[k] = &out[k]->at(w.row + at.row, w.col + at.col);
    blend(role, p, q, d[0], d[1], out[0]->pitch);
  }
  void parts(int flag) {
    // The flag indexes the table unchecked, so callers pass 0..7.
    const window_part0& p =
        w.plane == 0 ? luma_part0_descs[w.level][flag] : chroma_part0_descs[w.level][flag];
    for (int i = 0; i < p.count; ++i) {
      const window_rect& r = p.part[i];
      int16_t* d[2] = {};
      for (int k = 0; k < (w.plane == 0 ? 1 : 2); ++k)
        d[k] = &out[k]->at(w.row + r.row, w.col + r.col);
      interpolate(r, unit(window_unit::tl), d[0], d[1], out[0]->pitch);
    }
  }

  void run(int code, int flag) {
    using enum window_unit;
    using enum region_shape;
    if (code == 0) {
      if (flag >= 0 && flag < 8) parts(flag);
      return;
    }
    if (w.level == 0) {
      const int form = window_form_of(code, flag);
      const window_desc& d =
          w.plane == 0 ? luma_window_descs[0][form] : chroma_window_descs[0][form];
      bool same = true;
      for (int i = 0; i < d.region_count; ++i)
        same &= unit(d.region[i].unit).vector == unit(tl).vector &&
                unit(d.region[i].unit).ref == unit(tl).ref;
      if (same) return parts(form == form_code5_right ? 2 : form == form_code10_bottom ? 1 : 3);
    }
    // Each case nests its calls by data flow: leaf predicts a region, half joins two buffers in a
    // new one, final writes to the picture. The order in which arguments are evaluated is free
    // because no two buffers share storage. A code not listed writes nothing.
    switch (code) {
      case 5:
        // Bit 0 decides between the whole window and its right half; for code 10, bit 1 decides
        // between the whole window and its bottom half.
        if (flag & 1) return final(role_hedge_full, leaf(top, tl), leaf(bottom, bl));
        return final(role_hedge_right, leaf(top_right, tl), leaf(bottom_right, bl));
      case 10:
        if (flag & 2) return final(role_vedge_full, leaf(left, tl), leaf(right, tr));
        return final(role_vedge_bottom, leaf(left_bottom, tl), leaf(right_bottom, tr));
      case 7:
        return final(role_hedge_full, leaf(top, tl),
                     half(role_vedge_half, leaf(q_bl, bl), leaf(q_br, br)));
      case 13:
        return final(role_hedge_full, half(role_vedge_half, leaf(q_tl, tl), leaf(q_tr, tr)),
                     leaf(bottom, bl));
      case 11:
        return final(role_vedge_full, leaf(left, tl),
                     half(role_hedge_half, leaf(q_tr, tr), leaf(q_br, br)));
      case 14:
        return final(role_vedge_full, half(role_hedge_half, leaf(q_tl, tl), leaf(q_bl, bl)),
                     leaf(right, tr));
      case 15:
        return final(role_hedge_full, half(role_vedge_half, leaf(q_tl, tl), leaf(q_tr, tr)),
                     half(role_vedge_half, leaf(q_bl, bl), leaf(q_br, br)));
    }
  }
};

// Random units for a trial: all alike, or each its own (vectors within
// +-20 samples, so nothing reaches the box).
std::array<unit_value, 4> random_units(fixture& f, const window_place& w, std::mt19937& rng,
                                       bool alike, int range = 80) {
  std::array<unit_value, 4> u;
  // The default range of 80 gives components in -80..80, up to 20 luma or 10 chroma samples; 32767
  // gives -32767..32767. The units are written to the fixture's maps and also returned, so a
  // second fixture can be given the same ones.
  for (size_t i = 0; i < 4; ++i)
    u[i] = alike && i > 0 ? u[0]
                          : unit_value{pack_mv(int(rng() % (2 * range + 1)) - range,
                                               int(rng() % (2 * range + 1)) - range),
                                       uint8_t(rng())};
  set_units(f, w, u.data());
  return u;
}

TEST(WindowPredictors, OutputEqualsTheModel) {
  std::mt19937 rng(5901);
  fixture f(64, 48, &pred_kernels_c);
  f.fill_refs(rng, -3000, 6000);
  // Copying allocates new planes with their own origins, so the model and the predictor cannot
  // write to the same memory.
  std::vector<box_plane> expect = f.out;
  for (const window_place& w : places) {
    for (int code : {0, 5, 7, 10, 11, 13, 14, 15}) {
      for (int flag = -1; flag <= 8; ++flag) {
        for (int trial = 0; trial < 4; ++trial) {
          random_units(f, w, rng, trial == 0);
          // Equal fills on both sides turn a stray write outside the window into a difference, as
          // whole allocations are compared, gaps between rows included.
          f.fill_out(-1234);
          for (box_plane& p : expect) p.fill_value(-1234);
          predict(f, w, code, flag);
          model m(f, w, expect);
          m.run(code, flag);
          // All three planes are compared, so a luma prediction that touches chroma fails too.
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(f.out[size_t(k)].mem, expect[size_t(k)].mem)
                << "plane " << w.plane << " level " << w.level << " code " << code << " flag "
                << flag << " trial " << trial << " output plane " << k;
          // The model has no clamp, so its results are comparable only while the predictor has not
          // clamped.
          EXPECT_EQ(f.ctx->clamp_count, 0u);
        }
      }
    }
  }
}

// --- Both sets alike; hostile vectors; the reference byte -----------------

struct twin {
  fixture c{64, 48, &pred_kernels_c};
  fixture s{64, 48, &pred_kernels_sse4};
  // Samples are copied into the existing storage, because the second context already holds
  // pointers to it.
  void copy_refs() {
    for (int k = 0; k < 3; ++k)
      for (size_t r = 0; r < 16; ++r)
        std::copy(c.refs[k][r].mem.begin(), c.refs[k][r].mem.end(), s.refs[k][r].mem.begin());
  }
};

void compare_sets(int range, uint32_t seed, bool expect_clamp) {
  std::mt19937 rng(seed);
  twin t;
  t.c.fill_refs(rng, -32768, 32767);
  t.copy_refs();
  uint32_t clamps = 0;
  for (const window_place& w : places) {
    for (int code : {0, 5, 7, 10, 11, 13, 14, 15}) {
      for (int flag = 0; flag < 8; ++flag) {
        for (int trial = 0; trial < 6; ++trial) {
          set_units(t.s, w, random_units(t.c, w, rng, trial == 0, range).data());
          t.c.fill_out(0);
          t.s.fill_out(0);
          predict(t.c, w, code, flag);
          predict(t.s, w, code, flag);
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(t.c.out[size_t(k)].mem, t.s.out[size_t(k)].mem)
                << "plane " << w.plane << " level " << w.level << " code " << code << " flag "
                << flag << " trial " << trial;
          ASSERT_EQ(t.c.ctx->clamp_count, t.s.ctx->clamp_count);
          // The test does not reset the counter and keeps just the last reading for the check at
          // the end.
          clamps = t.c.ctx->clamp_count;
        }
      }
    }
  }
  // Checks both ways: ordinary vectors must not have clamped, and the extreme ones must have, or
  // the comparison would not have exercised the clamp.
  EXPECT_EQ(clamps > 0, expect_clamp);
}

TEST(WindowPredictors, PortableAndSimdAgreeOnFullRangeInputs) { compare_sets(80, 5902, false); }

// Vectors anywhere in the 16-bit range: the clamp keeps every read in the
// box (the planes are allocations of exactly the box), and both sets still
// agree.
TEST(WindowPredictors, HostileVectors) { compare_sets(32767, 5903, true); }

TEST(WindowPredictors, HostileReadsStayInTheBox) {
  std::mt19937 rng(5904);
  // Four values at each end of the 16-bit range. In luma each group covers fractions 0 to 3; in
  // chroma the low end gives 0 to 3 and the high end 4 to 7.
  const int32_t ends[] = {-32768, -32767, -32766, -32765, 32764, 32765, 32766, 32767};
  // Recording kernels read no samples, so the bounds can be checked from the call arguments
  // without touching memory.
  fixture f(64, 48, predtest::recording_set(1));
  for (const window_place& w : places) {
    for (int code : {0, 5, 7, 10, 11, 13, 14, 15}) {
      for (int trial = 0; trial < 8; ++trial) {
        unit_value u[4];
        for (unit_value& v : u) v = {pack_mv(ends[rng() % 8], ends[rng() % 8]), uint8_t(rng())};
        set_units(f, w, u);
        recorded().clear();
        predict(f, w, code, 3);
        for (const call& c : recorded()) {
          if (c.kind == call_kind::luma_blend || c.kind == call_kind::chroma_blend) continue;
          const int kind = c.kind == call_kind::luma_mc ? 0 : 1;
          const box_plane* plane = nullptr;
          for (const box_plane& p : f.refs[kind])
            if (p.holds(c.src[0])) plane = &p;
          ASSERT_NE(plane, nullptr);
          const predtest::read_rect r = predtest::read_rect_of(c, *plane);
          // Rows and columns are checked separately because the gap between rows belongs to the
          // allocation: a read a few columns past the box in a middle row would go unnoticed as an
          // address.
          EXPECT_GE(r.first_row, plane->box.first_row);
          EXPECT_LE(r.last_row, plane->box.last_row);
          EXPECT_GE(r.first_col, plane->box.first_col);
          EXPECT_LE(r.last_col, plane->box.last_col);
        }
      }
    }
  }
}

// Reference bytes 16..255 read entry byte & 15.
TEST(WindowPredictors, ReferenceByteIsMasked) {
  std::mt19937 rng(5905);
  twin t;
  t.c.fill_refs(rng, -4000, 4000);
  t.copy_refs();
  for (const window_place& w : places) {
    for (int code : {0, 7, 15}) {
      unit_value u[4];
      for (int i = 0; i < 4; ++i)
        u[i] = {pack_mv(int(rng() % 41) - 20, int(rng() % 41) - 20), uint8_t(rng() % 16)};
      set_units(t.c, w, u);
      // Adding a multiple of 16 from 16 to 240 leaves the low four bits as they were: 5 can become
      // 21 or 245, still reference 5. The sum is at most 15 + 240 = 255, so the byte does not
      // wrap.
      for (unit_value& v : u) v.ref = uint8_t(v.ref + 16 * (1 + rng() % 15));
      set_units(t.s, w, u);
      t.c.fill_out(0);
      t.s.fill_out(0);
      // Both fixtures then run the portable predictors, so the upper bits of the reference byte
      // are the difference under test.
      t.s.ctx->kernels = &pred_kernels_c;
      predict(t.c, w, code, 3);
      predict(t.s, w, code, 3);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(t.c.out[size_t(k)].mem, t.s.out[size_t(k)].mem);
    }
  }
}

}  // namespace
