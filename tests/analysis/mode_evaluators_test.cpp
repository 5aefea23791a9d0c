/*
 * Runs the mode evaluators against a plane context whose cell kernels, node coder and pattern
 * writers are recording doubles, then checks which calls were made, in what order, and what ended
 * up in the candidates and planes. The doubles are bare function pointers, so they find the
 * running test through one global pointer that the fixture sets when built and clears when
 * destroyed; two fixtures can't be alive at once. Since a double's prediction is set in advance,
 * expected distortions and costs can be worked out by hand. Two closing tests swap real code back
 * in: one checks that flat planes cost nothing, the other that counting and coding agree.
 */
#include "analysis/mode_evaluators.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/analysis_levels.h"
#include "analysis/lowband_estimators.h"
#include "analysis/lowband_kernels.h"
#include "core/block_select.h"
#include "core/geometry.h"
#include "entropy/plane_coder.h"
#include "entropy/range_encoder.h"
#include "pattern/block_patterns.h"
#include "tests/analysis/analysis_fixture.h"
#include "transform/cell_kernels.h"

namespace vuk {
namespace {

// Recording doubles: every encoder-list kernel logs its call and writes the
// prediction the test set for its slot (4 rows of 4, at the context's
// prediction pitch; cells use the top-left 2x2); the node coder logs and
// reconstructs each value + 1 with 100 + mode bits; the pattern writers log.
struct kernel_call {
  int slot;
  int32_t pred_pitch;
  int16_t* pred_out;
  int16_t* value_rows[3];  // rows -4, 0, +4
  int16_t* diff_rows[3];
};
// The values are copied, since the pointer handed to the coder may refer to a buffer that is
// reused for the next candidate.
struct coder_call {
  uint32_t mode;
  std::vector<int16_t> values;
};
struct pattern_call {
  int64_t slot;
  std::array<int16_t, 4> params;
};
// The three vectors are output and grow in call order; prediction is input, which a test fills
// before calling an evaluator. Every slot has 16 samples in rows of 4, so a 2x2 cell uses entries
// 0, 1, 4 and 5, not 0 to 3.
struct doubles_log {
  std::vector<kernel_call> kernels;
  std::vector<coder_call> coder;
  std::vector<pattern_call> patterns;
  int16_t prediction[enc_slot_count][16] = {};
};
// Null while no fixture exists, so calling a double outside a fixture's lifetime dereferences
// null.
doubles_log* recording = nullptr;

// The kernel signature carries no slot number, so the slot is a template argument and each list
// entry gets its own instantiation that knows where it was called from.
template <int Slot>
void recording_kernel(mb_level_context* c, uint16_t*) {
  // The context holds five row pointers, for rows -8 to +8 in steps of 4. Entries 1 to 3 are the
  // ones logged, so index 1 of a logged array is the node's own row 0.
  recording->kernels.push_back(
      {Slot,
       c->cell_pred_pitch,
       c->cell_pred_out,
       {c->cell_value_rows[1], c->cell_value_rows[2], c->cell_value_rows[3]},
       {c->cell_diff_rows[1], c->cell_diff_rows[2], c->cell_diff_rows[3]}});
  // The size is chosen by the order of the slot enumeration: from enc_group_vert4 on a kernel
  // fills 4x4 samples, below it 2x2. A slot added on the wrong side of that value would write a
  // block of the wrong size.
  const int n = Slot >= enc_group_vert4 ? 4 : 2;
  for (int r = 0; r < n; ++r)
    for (int k = 0; k < n; ++k)
      c->cell_pred_out[r * c->cell_pred_pitch + k] = recording->prediction[Slot][4 * r + k];
}

// Starts as a copy of the portable set, so members outside predict_enc stay real. The fold over
// the integer sequence then puts one instantiation in each encoder slot. The static is built on
// first use and outlives every fixture that points at it.
const cell_kernel_set* recording_kernels() {
  static const cell_kernel_set set = [] {
    cell_kernel_set s = portable_cell_kernels;
    [&]<int... I>(std::integer_sequence<int, I...>) {
      ((s.predict_enc[I] = recording_kernel<I>), ...);
    }
    (std::make_integer_sequence<int, enc_slot_count>{});
    return s;
  }();
  return &set;
}

// Masking with 7 removes the 8 that marks the inter form, so both forms share a count. Mode 14
// becomes 6 and has 4 values, mode 12 becomes 4 and has 2, mode 8 becomes 0 and has 1.
int values_of_mode(uint32_t mode) {
  const uint32_t m = mode & 7;
  return m == 0 ? 1 : (m == 1 || m >= 6) ? 4 : 2;
}

// Adding 1 makes the reconstructed values differ from the estimates, so a test can tell which of
// the two an evaluator used for its pattern. The cast wraps 32767 to -32768. Entries of
// node_params past the mode's count keep their old contents.
void recording_coder(mb_level_context* ctx, const int16_t* values, uint32_t mode) {
  const int n = values_of_mode(mode);
  recording->coder.push_back({mode, std::vector<int16_t>(values, values + n)});
  for (int i = 0; i < n; ++i) ctx->node_params[i] = static_cast<int16_t>(values[i] + 1);
  ctx->node_bits = 100 + mode;
}

// Copies four parameters whatever the mode, so the array passed in must hold four. It draws
// nothing: where a test finds a pattern in a plane, the evaluator put it there without going
// through this writer.
void recording_writer(mb_level_context*, const int16_t* params, int64_t slot, int32_t) {
  pattern_call call{slot, {}};
  std::memcpy(call.params.data(), params, sizeof(call.params));
  recording->patterns.push_back(call);
}

// The value, difference and combined tables share one writer, so the log shows the slot that was
// used but not which table it came from.
const block_pattern_kernels* recording_patterns() {
  static const block_pattern_kernels set = [] {
    block_pattern_kernels s{};
    for (int i = 0; i < block_pattern_slots; ++i)
      s.value_table[i] = s.diff_table[i] = s.both_table[i] = recording_writer;
    return s;
  }();
  return &set;
}

// Value, difference, source and residual planes of 48 x 48 samples around a
// node at (16, 16), the cursor and the bands pointed at it.
struct eval_fixture {
  static constexpr int pitch = 48, origin = 16;
  std::vector<int16_t> planes[4];  // value, diff, source, residual
  std::unique_ptr<plane_analysis_context> p = std::make_unique<plane_analysis_context>();
  // The global points at this member, so a copied or moved fixture would leave the doubles logging
  // into the old object.
  doubles_log log;

  // These are indices into planes; the order has to match the one given there.
  enum { value, diff, source, residual };
  explicit eval_fixture(int level) {
    for (auto& plane : planes) plane.assign(pitch * pitch, 0);
    recording = &log;
    mb_level_context& lc = p->level_context;
    // The level selects the row of the rate offset table that the evaluators are checked against.
    lc.block_size = static_cast<uint32_t>(level);
    lc.cell_src_pitch = pitch;
    lc.cell_src_pitch3 = 3 * pitch;
    // Two is the row length of a 2x2 cell prediction. The group and refinement tests expect to
    // find 4 in the kernel log, although the fixture starts them from this 2.
    lc.cell_pred_pitch = 2;
    for (int k = 0; k < 5; ++k) {
      lc.cell_value_rows[k] = at(value, 4 * k - 8, 0);
      lc.cell_diff_rows[k] = at(diff, 4 * k - 8, 0);
      p->group_src_band[k] = at(source, 4 * k - 8, 0);
      p->group_res_band[k] = at(residual, 4 * k - 8, 0);
    }
    for (int k = 0; k < 3; ++k) {
      p->src_band[k] = at(source, 4 * k - 4, 0);
      p->res_band[k] = at(residual, 4 * k - 4, 0);
    }
    p->cell_kernels = recording_kernels();
    p->lowband = &portable_lowband_kernels;
    p->node_coder = recording_coder;
    lc.pattern_set = recording_patterns();
  }
  ~eval_fixture() { recording = nullptr; }
  // Rows and columns count from the node and may be negative. With 16 samples before the node and
  // 48 in all, both must stay within -16 to 31.
  int16_t* at(int plane, int r, int c) {
    return planes[plane].data() + (origin + r) * pitch + origin + c;
  }
  // Sets the cell kernel prediction of a slot to 4 samples whose squares
  // add up to `d` against a zero source.
  void cell_prediction_costing(int slot, uint32_t d) {
    // Takes the largest square that still fits, four times over. For d = 15 that is 3, 2, 1, 1, as
    // 9 + 4 + 1 + 1. A cost added to the ranking table must come down to zero within four such
    // steps, as the present ones do, or the expected cost won't match.
    int16_t* pred = log.prediction[slot];
    for (int i : {0, 1, 4, 5}) {
      int16_t v = 0;
      while (static_cast<uint32_t>((v + 1) * (v + 1)) <= d) ++v;
      pred[i] = v;
      d -= static_cast<uint32_t>(v * v);
    }
  }
};

// slot is the kernel the evaluator must call, while pred_slot says which run of four samples in
// cand_pred receives the prediction. The rate column holds for both levels the test loops over.
struct cell_eval_case {
  const char* name;
  void (*eval)(plane_analysis_context*, mode_candidate*);
  uint32_t mode;
  int slot, pred_slot;
  uint32_t rate_at_100;  // the rate term at node_lambda 100
};
// Rest and Vert share prediction slot 0, so evaluating one overwrites the other's prediction. Code
// that needs Vert's samples later has to evaluate Rest first.
const cell_eval_case cell_evals[] = {
    {"rest", eval_cell_rest, 0, enc_rest, 0, 6},
    {"vert", eval_cell_vert, 2, enc_vert, 0, 0},
    {"gor", eval_cell_gor, 3, enc_gor, 1, 0},
    {"diag_r", eval_cell_diag_r, 4, enc_diag_r, 2, 25},
    {"diag_l", eval_cell_diag_l, 5, enc_diag_l, 3, 25},
    {"rest_inter", eval_cell_rest_inter, 8, enc_rest_inter, 0, 6},
    {"vert_inter", eval_cell_vert_inter, 10, enc_vert_inter, 0, 0},
    {"gor_inter", eval_cell_gor_inter, 11, enc_gor_inter, 1, 0},
    {"diag_r_inter", eval_cell_diag_r_inter, 12, enc_diag_r_inter, 2, 25},
    {"diag_l_inter", eval_cell_diag_l_inter, 13, enc_diag_l_inter, 3, 25},
};

// The pattern a cell mode draws from (a, b): rows 0 and 1, columns 0 and 1.
std::array<int16_t, 4> cell_pattern(uint32_t mode, int16_t a, int16_t b) {
  // The mean rounds halves up and is formed in int, so the sum can't overflow 16 bits. With a =
  // 501 and b = 701 it is 601: mode 4 then gives 501, 601, 601, 701, and mode 5 gives 601, 701,
  // 501, 601, with a at the bottom left.
  const auto m = static_cast<int16_t>((a + b + 1) >> 1);
  switch (mode & 7) {
    case 0:
      return {a, a, a, a};
    case 2:
      return {a, b, a, b};
    case 3:
      return {a, a, b, b};
    case 4:
      return {a, m, m, b};
    default:
      return {m, b, a, m};
  }
}

TEST(ModeEvaluators, CellEvaluatorsCountWriteMeasureAndCost) {
  for (int level : {0, 2}) {
    for (const cell_eval_case& ec : cell_evals) {
      // With lambda 0 the cost must equal the distortion; with 100 the difference between them is
      // the rate term alone.
      for (uint32_t lambda : {0u, 100u}) {
        SCOPED_TRACE(::testing::Message() << ec.name << " level " << level << " lambda " << lambda);
        eval_fixture f(level);
        const bool inter = ec.mode >= 8;
        f.p->node_lambda = lambda;
        f.p->src_dc = 300;
        // The DC values differ from the candidate's 500 and 700, so the coder log shows which
        // source the mode took its value from: Rest takes the DC of its own plane, the other modes
        // the candidate's estimates.
        f.p->res_dc = -40;
        mode_candidate cand{};
        cand.values[0] = 500;
        cand.values[1] = 700;
        const int src_plane = inter ? eval_fixture::residual : eval_fixture::source;
        const int16_t src[4] = {10, -20, 30, 40};
        for (int i = 0; i < 4; ++i) *f.at(src_plane, i >> 1, i & 1) = src[i];
        const int16_t pred[4] = {13, -24, 25, 40};
        for (int i = 0; i < 4; ++i) f.log.prediction[ec.slot][(i >> 1) * 4 + (i & 1)] = pred[i];
        ec.eval(f.p.get(), &cand);

        // ASSERT rather than EXPECT, because the following lines index entry 0 and would read past
        // an empty vector.
        ASSERT_EQ(f.log.coder.size(), 1u);
        EXPECT_EQ(f.log.coder[0].mode, ec.mode);
        const int16_t a = (ec.mode & 7) == 0 ? (inter ? -40 : 300) : 500;
        EXPECT_EQ(f.log.coder[0].values[0], a);
        if ((ec.mode & 7) != 0) {
          EXPECT_EQ(f.log.coder[0].values[1], 700);
        }
        EXPECT_EQ(cand.values[0], 500);  // Rest leaves values alone
        EXPECT_EQ(cand.params[0], a + 1);
        EXPECT_EQ(cand.bits, 100 + ec.mode);
        EXPECT_EQ(cand.rate_offset, mode_rate_offset_table[level][ec.mode & 7]);
        // The pattern of the reconstructed values in the try plane only.
        const auto expected = cell_pattern(ec.mode, static_cast<int16_t>(a + 1), 701);
        // The second value is 700 + 1 after the coder; Rest ignores it and fills the cell with a +
        // 1, which is 301 for source and -39 for residual. The opposite plane must still be zero,
        // which shows that an inter mode writes differences and an intra mode values.
        for (int i = 0; i < 4; ++i) {
          EXPECT_EQ(*f.at(inter ? eval_fixture::diff : eval_fixture::value, i >> 1, i & 1),
                    expected[i])
              << i;
          EXPECT_EQ(*f.at(inter ? eval_fixture::value : eval_fixture::diff, i >> 1, i & 1), 0) << i;
        }
        ASSERT_EQ(f.log.kernels.size(), 1u);
        EXPECT_EQ(f.log.kernels[0].slot, ec.slot);
        EXPECT_EQ(f.log.kernels[0].pred_pitch, 2);
        EXPECT_EQ(f.log.kernels[0].pred_out, f.p->cand_pred + 4 * ec.pred_slot);
        // 9 + 16 + 25 + 0.
        EXPECT_EQ(cand.distortion, 50u);
        // For example, Diag_r at lambda 100 costs 50 + 25 = 75, and Vert stays at 50 because its
        // rate term is 0.
        EXPECT_EQ(cand.cost, 50u + (lambda ? ec.rate_at_100 : 0));
      }
    }
  }
}

// Differences wrap to 16 bits before they are squared.
TEST(ModeEvaluators, DistortionWrapsDifferences) {
  eval_fixture f(1);
  *f.at(eval_fixture::source, 0, 0) = -30000;
  f.log.prediction[enc_vert][0] = 30000;
  mode_candidate cand{};
  eval_cell_vert(f.p.get(), &cand);
  // The two samples are 60000 apart, and 60000 - 65536 = -5536. The other three differences are
  // zero, so this one square is the whole distortion; without the wrap it would be 60000 squared.
  EXPECT_EQ(cand.distortion, 5536u * 5536u);
}

// chosen is the result of the choose functions; best and second belong to the rank functions. They
// are kept apart because ties may resolve differently: for costs 10, 20, 5, 5 choosing gives 2,
// while ranking gives 3 with 2 as runner-up.
struct ranking_case {
  uint32_t costs[4];
  int32_t chosen, best, second;
};
const ranking_case rankings[] = {
    {{10, 20, 5, 5}, 2, 3, 2},   {{7, 7, 7, 7}, 0, 0, 2},     {{10, 20, 30, 15}, 0, 0, 3},
    {{20, 10, 30, 40}, 1, 1, 0}, {{40, 30, 20, 10}, 3, 3, 2},
};

TEST(ModeEvaluators, DirectionRanking) {
  const int intra_slots[4] = {enc_vert, enc_gor, enc_diag_r, enc_diag_l};
  for (bool inter : {false, true}) {
    for (const ranking_case& rc : rankings) {
      SCOPED_TRACE(::testing::Message() << rc.costs[0] << " " << rc.costs[1] << " " << rc.costs[2]
                                        << " " << rc.costs[3] << (inter ? " inter" : ""));
      eval_fixture f(1);
      // Adding the bool moves to the inter slot, which relies on each inter slot directly
      // following its intra one in the enumeration. The source planes are zero and node_lambda is
      // 0, so each candidate's cost is exactly the sum of squares planted here.
      for (int k = 0; k < 4; ++k) f.cell_prediction_costing(intra_slots[k] + inter, rc.costs[k]);
      EXPECT_EQ((inter ? choose_cell_direction_inter : choose_cell_direction)(f.p.get()),
                rc.chosen);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(f.p->cand[k].cost, rc.costs[k]) << k;
      // Choosing has already coded the candidates, so the log is emptied to leave just the calls
      // made by ranking. Those must come in candidate order, as modes 2 to 5, or 10 to 13 for
      // inter.
      f.log.coder.clear();
      EXPECT_EQ((inter ? rank_cell_directions_inter : rank_cell_directions)(f.p.get()), rc.best);
      EXPECT_EQ(f.p->second_best, rc.second);
      ASSERT_EQ(f.log.coder.size(), 4u);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(f.log.coder[k].mode, (2u + k) | (inter ? 8u : 0u));
    }
  }
}

// Both group modes, with their patterns, predictions and costs in the
// distortion field; ties go to Vert4.
TEST(ModeEvaluators, GroupModes) {
  for (bool inter : {false, true}) {
    for (int gor_extra : {-1, 0, 1}) {
      eval_fixture f(2);
      f.p->node_lambda = 100;
      // A marker value: the group evaluators leave their result in the distortion field, and the
      // check below that cost is still 12345 shows that they don't touch it.
      f.p->cand[0].cost = f.p->cand[1].cost = 12345;
      const int vert4 = enc_group_vert4 + inter, gor4 = enc_group_gor4 + inter;
      // Against a zero plane: Vert4 sse 4 x 16 = 64 -> 16, Gor4 the same
      // plus gor_extra x 4 on one sample (sse grows by 8 x extra + ...).
      for (int i = 0; i < 16; ++i) f.log.prediction[vert4][i] = f.log.prediction[gor4][i] = 2;
      // One sample becomes 0, 2 or 4, which makes the Gor4 sum 60, 64 or 76 and its shifted value
      // 15, 16 or 19 against Vert4's 16. That covers a win, a tie and a loss for Gor4.
      f.log.prediction[gor4][5] = static_cast<int16_t>(2 + 2 * gor_extra);
      const int32_t chosen = (inter ? choose_group_mode_inter : choose_group_mode)(f.p.get());
      const uint32_t gor_sse =
          60 + static_cast<uint32_t>((2 + 2 * gor_extra) * (2 + 2 * gor_extra));
      EXPECT_EQ(f.p->cand[0].distortion, 16u);
      EXPECT_EQ(f.p->cand[1].distortion, gor_sse >> 2);
      EXPECT_EQ(chosen, (gor_sse >> 2) < 16 ? 1 : 0) << gor_extra;
      EXPECT_EQ(f.p->cand[0].cost, 12345u);
      ASSERT_EQ(f.log.kernels.size(), 2u);
      EXPECT_EQ(f.log.kernels[0].slot, vert4);
      EXPECT_EQ(f.log.kernels[0].pred_out, f.p->cand_pred);
      EXPECT_EQ(f.log.kernels[1].slot, gor4);
      // The second group prediction starts 16 samples in. The first one covers the same 16 samples
      // as the four cell predictions, so running the group modes destroys what
      // refine_cell_direction reads.
      EXPECT_EQ(f.log.kernels[1].pred_out, f.p->cand_pred + 16);
      EXPECT_EQ(f.log.kernels[1].pred_pitch, 4);
      ASSERT_EQ(f.log.coder.size(), 2u);
      EXPECT_EQ(f.log.coder[0].mode, inter ? 14u : 6u);
      EXPECT_EQ(f.log.coder[1].mode, inter ? 15u : 7u);
      // The Gor4 pattern (row i: p_i) stays in the try plane; a zero plane
      // estimates zeros, reconstructed as 1.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
          EXPECT_EQ(*f.at(inter ? eval_fixture::diff : eval_fixture::value, r, c), 1);
      EXPECT_EQ(f.p->cand[1].params[3], 1);
    }
  }
}

// The refinement replicates the best candidate's prediction into the group,
// costs its handed-down level type, and tries second_best only when its
// distortion is below 1.5 times the best's.
TEST(ModeEvaluators, RefineCellDirection) {
  // A level of 3, 2 or 1 over 16 samples costs 36, 16 or 4 after the shift by 2. The first case
  // therefore drops from 36 to 4 and switches, and the last would rise from 4 to 36 and stays. For
  // a best distortion of 10 the bound is 15, which itself is not below the bound.
  const struct {
    uint32_t d_best, d_second;
    int16_t best_level, second_level;  // handed-down prediction levels
    int32_t best_after;
    size_t kernel_calls;
  } cases[] = {
      {10, 14, 3, 1, 2, 2},  // tried and cheaper: switch
      {10, 15, 3, 1, 0, 1},  // exactly 1.5 times: not tried
      {10, 14, 2, 2, 0, 2},  // equal refined costs: keep
      {10, 14, 1, 3, 0, 2},  // dearer: keep
  };
  for (const auto& c : cases) {
    eval_fixture f(2);
    f.p->node_lambda = 0;
    f.p->cand[0].distortion = c.d_best;
    f.p->cand[2].distortion = c.d_second;
    f.p->second_best = 2;
    // Candidate k keeps its 2x2 prediction at cand_pred + 4k, so candidate 2 starts at entry 8.
    // The two bases of 10 and 20 show which candidate was copied into the group.
    for (int i = 0; i < 4; ++i) {
      f.p->cand_pred[i] = static_cast<int16_t>(10 + i);      // candidate 0
      f.p->cand_pred[8 + i] = static_cast<int16_t>(20 + i);  // candidate 2
    }
    for (int i = 0; i < 16; ++i) {
      f.log.prediction[enc_level28][i] = c.best_level;
      f.log.prediction[enc_level23][i] = c.second_level;
    }
    // Both input and output: the call starts from this candidate and overwrites the index when the
    // runner-up turns out cheaper.
    int32_t best = 0;
    const uint32_t cost = refine_cell_direction(f.p.get(), f.at(eval_fixture::source, 0, 0), &best);
    EXPECT_EQ(best, c.best_after);
    const int16_t level = c.best_after == 0 ? c.best_level : c.second_level;
    EXPECT_EQ(cost, static_cast<uint32_t>(16 * level * level) >> 2);
    ASSERT_EQ(f.log.kernels.size(), c.kernel_calls);
    EXPECT_EQ(f.log.kernels[0].slot, enc_level28);
    EXPECT_EQ(f.log.kernels[0].pred_out, f.p->level_pred);
    EXPECT_EQ(f.log.kernels[0].pred_pitch, 4);
    // The last replicated prediction stays in the group.
    const int16_t base = c.kernel_calls == 2 ? 20 : 10;
    // Each cell sample covers a 2x2 square, so the rows read 10, 10, 11, 11 twice and then 12, 12,
    // 13, 13 twice. When the runner-up was tried and rejected, its samples are still in the plane
    // although best names the other candidate; the plane can't be taken as the winner's
    // prediction.
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(*f.at(eval_fixture::value, r, k), base + 2 * (r >> 1) + (k >> 1));
  }
}

// The group refinement: four quadrant predictions with the bands moved, the
// block and the cursor restored, the rate term of the group's column.
TEST(ModeEvaluators, RefineGroupModeRestoresCursorAndBlock) {
  for (bool inter : {false, true}) {
    for (int32_t g : {0, 1}) {
      eval_fixture f(3);
      f.p->node_lambda = 1000;
      f.p->cand[g].rate_offset = 128;
      const int plane = inter ? eval_fixture::diff : eval_fixture::value;
      // Each sample gets its own value from 0 to 63, so a quadrant restored to the wrong place or
      // left unrestored shows up in the comparison at the end.
      for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) *f.at(plane, r, k) = static_cast<int16_t>(r * 8 + k);
      // A copy by value taken before the call, used both as the base for the expected band
      // pointers and as the reference for the restored cursor.
      const mb_level_context before = f.p->level_context;
      const int slot = (g == 0 ? enc_level28 : enc_level29) + inter;
      for (int i = 0; i < 16; ++i) f.log.prediction[slot][i] = 4;
      const uint32_t cost = (inter ? refine_group_mode_inter : refine_group_mode)(
          f.p.get(), f.at(inter ? eval_fixture::residual : eval_fixture::source, 0, 0), g);
      // Each quadrant: 16 x 16 >> 2 = 64; D = 256 >> 2; rate (128 x 1000 + 256) >> 9 = 250.
      EXPECT_EQ(cost, 64u + 250u);
      ASSERT_EQ(f.log.kernels.size(), 4u);
      // The quadrants go left to right, then down: offsets 0, 4, 192 and 196 at a pitch of 48. All
      // three bands must move by the same amount, so that a quadrant's neighbours above and below
      // move with it.
      const ptrdiff_t offsets[4] = {0, 4, 4 * eval_fixture::pitch, 4 * eval_fixture::pitch + 4};
      for (int q = 0; q < 4; ++q) {
        const kernel_call& k = f.log.kernels[q];
        EXPECT_EQ(k.slot, slot);
        EXPECT_EQ(k.pred_out, f.p->level_pred);
        int16_t* const* rows = inter ? k.diff_rows : k.value_rows;
        int16_t* const* start = inter ? before.cell_diff_rows + 1 : before.cell_value_rows + 1;
        for (int b = 0; b < 3; ++b) EXPECT_EQ(rows[b], start[b] + offsets[q]) << q << " " << b;
      }
      EXPECT_EQ(std::memcmp(f.p->level_context.cell_value_rows, before.cell_value_rows,
                            sizeof(before.cell_value_rows)),
                0);
      EXPECT_EQ(std::memcmp(f.p->level_context.cell_diff_rows, before.cell_diff_rows,
                            sizeof(before.cell_diff_rows)),
                0);
      for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) EXPECT_EQ(*f.at(plane, r, k), r * 8 + k);
    }
  }
}

TEST(ModeEvaluators, HandedDownDistortionByKind) {
  // Kinds 2 and 3, the two diagonals, share one kernel; kinds 0 and 1 each have their own.
  const int slots[4] = {enc_level28, enc_level29, enc_level23, enc_level23};
  for (bool inter : {false, true}) {
    for (int kind = 0; kind < 4; ++kind) {
      eval_fixture f(2);
      // The fixture leaves the output pointer null and the pitch at 2, while the kernel here
      // writes a 4x4 block through them, so both are set before the call.
      f.p->level_context.cell_pred_out = f.p->level_pred;
      f.p->level_context.cell_pred_pitch = 4;
      for (int i = 0; i < 16; ++i) f.log.prediction[slots[kind] + inter][i] = 6;
      const uint32_t d =
          (inter ? measure_handed_down_distortion_inter : measure_handed_down_distortion)(
              f.p.get(), f.at(eval_fixture::source, 0, 0), kind);
      EXPECT_EQ(d, 16u * 36u >> 2);
      ASSERT_EQ(f.log.kernels.size(), 1u);
      EXPECT_EQ(f.log.kernels[0].slot, slots[kind] + inter);
    }
  }
}

// The four samples themselves serve as the estimates, with one value per sample. No kernel runs,
// so the distortion is taken between the source and the reconstructed values: four differences of
// 1 make 4.
TEST(ModeEvaluators, Rest4x4CodesRecordsAndWrites) {
  for (bool inter : {false, true}) {
    eval_fixture f(0);
    const int16_t src[4] = {100, -7, 32767, 9};
    for (int i = 0; i < 4; ++i)
      *f.at(inter ? eval_fixture::residual : eval_fixture::source, i >> 1, i & 1) = src[i];
    mode_candidate cand{};
    (inter ? code_cell_rest4x4_inter : code_cell_rest4x4)(f.p.get(), &cand);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cand.values[i], src[i]);
    ASSERT_EQ(f.log.coder.size(), 1u);
    EXPECT_EQ(f.log.coder[0].mode, inter ? 9u : 1u);
    EXPECT_EQ(cand.mode, inter ? 9 : 1);
    EXPECT_EQ(cand.rate_offset, 96);
    EXPECT_EQ(cand.bits, inter ? 109u : 101u);
    // Every value + 1 (32767 + 1 wraps to -32768: the difference wraps back to 1).
    EXPECT_EQ(cand.distortion, 4u);
    ASSERT_EQ(f.log.patterns.size(), 1u);
    EXPECT_EQ(f.log.patterns[0].slot, inter ? 9 : 1);
    EXPECT_EQ(f.log.patterns[0].params[0], 101);
    EXPECT_TRUE(f.log.kernels.empty());
  }
}

// Each snapshot pair leaves the two levels of both planes as they were.
TEST(ModeEvaluators, SnapshotsRestoreThePlanes) {
  // coarse is the level whose 2x2 block is saved, together with the 4x4 block of the next finer
  // level; the 16 pair thus covers levels 3 and 2.
  const struct {
    void (*save)(plane_analysis_context*);
    void (*restore)(plane_analysis_context*);
    int coarse;
  } pairs[] = {{save_node16_planes, restore_node16_planes, 3},
               {save_node8_planes, restore_node8_planes, 2},
               {save_node4_planes, restore_node4_planes, 1}};
  for (const auto& pr : pairs) {
    eval_fixture f(pr.coarse);
    mb_level_context& lc = f.p->level_context;
    // The pitches are 48, 40, 32 and 24, all different, so using one level's pitch for another
    // would save or restore the wrong samples.
    for (int l = 0; l < 4; ++l) lc.pitch[l] = eval_fixture::pitch - 8 * l;
    // Each level's block somewhere else in the value and difference planes.
    int16_t* v[4];
    int16_t* d[4];
    for (int l = 0; l < 4; ++l) {
      // Neighbouring levels start 7 x 48 + 6 = 342 samples apart, while a 4x4 block at the widest
      // pitch spans 148. The blocks can't overlap, so restoring one can't hide a mistake in
      // another.
      v[l] = f.at(eval_fixture::value, -12 + 7 * l, -10 + 6 * l);
      d[l] = f.at(eval_fixture::diff, -12 + 7 * l, -10 + 6 * l);
    }
    lc.block_value0[0] = v[0];
    lc.block_value1[0] = v[1];
    lc.block_value2 = v[2];
    lc.block_value3 = v[3];
    lc.block_diff0[0] = d[0];
    lc.block_diff1[0] = d[1];
    lc.block_diff2 = d[2];
    lc.block_diff3 = d[3];
    // The largest value is 2303 x 7 + 1 = 16122, which fits in 16 bits, and none is negative.
    // Overwriting with -1 and -2 is therefore sure to change the samples.
    for (int k = 0; k < 2; ++k)
      for (size_t i = 0; i < f.planes[k].size(); ++i)
        f.planes[k][i] = static_cast<int16_t>(i * 7 + k);
    const std::vector<int16_t> value_before = f.planes[0], diff_before = f.planes[1];
    pr.save(f.p.get());
    const int n[2] = {2, 4};
    for (int j = 0; j < 2; ++j) {
      const int l = pr.coarse - j;
      for (int r = 0; r < n[j]; ++r) {
        for (int k = 0; k < n[j]; ++k) {
          v[l][r * lc.pitch[l] + k] = -1;
          d[l][r * lc.pitch[l] + k] = -2;
        }
      }
    }
    // Guards the test itself: if the overwrite had missed the plane, the restore checks would pass
    // without proving anything.
    EXPECT_NE(f.planes[0], value_before);
    pr.restore(f.p.get());
    EXPECT_EQ(f.planes[0], value_before) << pr.coarse;
    EXPECT_EQ(f.planes[1], diff_before) << pr.coarse;
  }
}

// Returns the values unchanged and with no bits, so any remaining cost comes from the estimators,
// patterns or kernels. It doesn't use the log.
void pass_through_coder(mb_level_context* ctx, const int16_t* values, uint32_t mode) {
  for (int i = 0; i < values_of_mode(mode); ++i) ctx->node_params[i] = values[i];
  ctx->node_bits = 0;
}

// With the real cell kernels (both sets) and a coder that keeps its values,
// a flat neighbourhood (value and source planes at one level, difference and
// residual planes at another) costs nothing in any mode, group mode or
// refinement: the estimators, patterns, kernels and the source they are
// compared with line up.
TEST(ModeEvaluators, FlatNeighbourhoodCostsNothingWithTheRealKernels) {
  for (int32_t selector : {1, 3}) {
    for (int level : {1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << "selector " << selector << " level " << level);
      eval_fixture f(level);
      // The fixture has installed its doubles by now, so these three pointers must be replaced
      // before the first evaluation.
      f.p->cell_kernels = init_cell_kernel_tables(selector);
      f.p->lowband = lowband_kernels_for(kernel_set_of(selector));
      f.p->node_coder = pass_through_coder;
      for (size_t i = 0; i < f.planes[0].size(); ++i) {
        f.planes[eval_fixture::value][i] = f.planes[eval_fixture::source][i] = 1200;
        f.planes[eval_fixture::diff][i] = f.planes[eval_fixture::residual][i] = -64;
      }
      f.p->src_dc = 1200;
      f.p->res_dc = -64;
      for (const cell_eval_case& ec : cell_evals) {
        mode_candidate cand{};
        cand.values[0] = cand.values[1] = ec.mode >= 8 ? -64 : 1200;
        ec.eval(f.p.get(), &cand);
        EXPECT_EQ(cand.distortion, 0u) << ec.name;
        EXPECT_EQ(cand.cost, 0u) << ec.name;
      }
      for (auto rank : {rank_cell_directions, rank_cell_directions_inter}) {
        rank(f.p.get());
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f.p->cand[k].cost, 0u) << k;
      }
      for (auto choose : {choose_group_mode, choose_group_mode_inter}) {
        EXPECT_EQ(choose(f.p.get()), 0);
        EXPECT_EQ(f.p->cand[0].distortion, 0u);
        EXPECT_EQ(f.p->cand[1].distortion, 0u);
      }
      // The evaluators above left the output pointing into cand_pred with their own pitch, so it
      // is set again for a 4x4 level prediction.
      f.p->level_context.cell_pred_out = f.p->level_pred;
      f.p->level_context.cell_pred_pitch = 4;
      for (int kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(measure_handed_down_distortion(f.p.get(), f.at(eval_fixture::source, 0, 0), kind),
                  0u);
        EXPECT_EQ(measure_handed_down_distortion_inter(f.p.get(),
                                                       f.at(eval_fixture::residual, 0, 0), kind),
                  0u);
      }
      // Ranking is repeated because the group modes have since overwritten the candidates and
      // cand_pred, which the cell refinement reads. The group choice is repeated below for the
      // same reason, each time in the form that is refined next.
      rank_cell_directions(f.p.get());
      int32_t best = 0;
      EXPECT_EQ(refine_cell_direction(f.p.get(), f.at(eval_fixture::source, 0, 0), &best), 0u);
      choose_group_mode(f.p.get());
      EXPECT_EQ(refine_group_mode(f.p.get(), f.at(eval_fixture::source, 0, 0), 1), 0u);
      choose_group_mode_inter(f.p.get());
      EXPECT_EQ(refine_group_mode_inter(f.p.get(), f.at(eval_fixture::residual, 0, 0), 0), 0u);
    }
  }
}

// An 8x8 luma node of a laid-out analysis, positioned by the helper, with
// its own planes and the source filled from one seed: the evaluators with
// the real node coder reconstruct, write and measure the same whether the
// coder counts or codes.
struct positioned_node {
  analysis_test::laid_out_analysis a{64, 48, 1, 0};
  std::vector<int16_t> frame;
  frame_planes record{};
  plane_coder coder{};
  range_encoder encoder{};
  std::vector<uint8_t> out = std::vector<uint8_t>(1 << 16);

  explicit positioned_node(bool coding) {
    frame_analysis_context& c = a.context(0);
    frame.assign(static_cast<size_t>(level_plane_size(64, 48, 0, 0)) * 3, 0);
    // Each plane pointer lies 16 rows of 96 samples plus 16 samples, 1552 in all, past the start
    // of its third of the buffer, which leaves room for reads above and to the left.
    for (int plane = 0; plane < 3; ++plane)
      record.planes[plane][0] =
          frame.data() + plane * level_plane_size(64, 48, 0, 0) + 16 * 96 + 16;
    set_frame_buffer_planes(&c, &record);
    plane_analysis_context& p = c.planes[plane_luma];
    // A fixed seed with unsigned wraparound gives both nodes the same samples, from 1024 to 3071.
    // This holds as long as both are filled in the same order, since every sample advances the one
    // generator.
    uint32_t seed = 12345;
    const auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int16_t>(((seed >> 16) & 2047) + 1024);
    };
    // The fill reaches 8 samples beyond the picture on each side, so neighbours read across the
    // border are defined and equal in both nodes.
    for (int l = 0; l < 4; ++l) {
      const int32_t pitch = level_pitch(64, static_cast<uint32_t>(l), 0);
      for (int r = -8; r < (48 >> l) + 8; ++r)
        for (int k = -8; k < (64 >> l) + 8; ++k) p.own_value[l][r * pitch + k] = next();
    }
    for (int l = 1; l < 4; ++l) {
      const int32_t pitch = level_pitch(64, static_cast<uint32_t>(l), 0);
      for (int r = -8; r < (48 >> l) + 8; ++r)
        for (int k = -8; k < (64 >> l) + 8; ++k) p.source_pyramid[l][r * pitch + k] = next();
    }
    // The order matters from here on: the macroblock position comes before the block selection,
    // and the band pointers and DC below are read through the at_mb pointers it sets.
    set_mb_positions(&c, plane_luma, 1, 1);
    mb_level_context* lc = &p.level_context;
    compute_mb_neighbour_flags(lc, 1, 1);
    select_luma_block_8x8(lc, 4, 0);
    set_luma_level_row_windows(lc, 2);
    load_kernel_cursor_l2(lc);
    const ptrdiff_t pitch = lc->pitch[2];
    for (int k = 0; k < 3; ++k) p.src_band[k] = p.at_mb.source_pyramid[2] + 2 + (4 * k - 4) * pitch;
    // Column 1 at level 3 covers the same place as column 2 at level 2, where the source bands
    // start, so the DC belongs to the node being evaluated.
    p.src_dc = p.at_mb.source_pyramid[3][1];
    lc->block_quant = 20;
    p.node_lambda = 50;
    reset_plane_contexts(coder);
    start_range_encoder(encoder, out.data(), out.size());
    coder.encoder = &encoder;
    // The one difference between the two nodes. Both have a started encoder, but just the coding
    // node's context is linked to it here.
    if (coding) lc->active_coder = &coder;
  }
  plane_analysis_context* plane() { return &a.context(0).planes[plane_luma]; }
};

TEST(ModeEvaluators, CountingEqualsCodingOnAPositionedNode) {
  auto counting = std::make_unique<positioned_node>(false);
  auto coding = std::make_unique<positioned_node>(true);
  for (positioned_node* n : {counting.get(), coding.get()}) {
    // Rest goes to candidate 8, clear of the four that ranking fills, and runs first because it
    // shares its prediction slot with Vert; the final comparison of cand_pred then sees the
    // ranking's predictions.
    eval_cell_rest(n->plane(), &n->plane()->cand[8]);
    rank_cell_directions(n->plane());
  }
  const plane_analysis_context& a = *counting->plane();
  const plane_analysis_context& b = *coding->plane();
  for (int k : {0, 1, 2, 3, 8}) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(a.cand[k].values[i], b.cand[k].values[i]) << k;
      EXPECT_EQ(a.cand[k].params[i], b.cand[k].params[i]) << k;
    }
    EXPECT_EQ(a.cand[k].distortion, b.cand[k].distortion) << k;
    // The bit count is checked on the counting side and isn't compared with the coding side.
    EXPECT_GT(a.cand[k].bits, 0u) << k;
  }
  EXPECT_EQ(a.second_best, b.second_best);
  EXPECT_EQ(std::memcmp(a.cand_pred, b.cand_pred, sizeof(a.cand_pred)), 0);
  // The coding run did code (the counting run's encoder never moved).
  EXPECT_NE(coding->encoder.range, counting->encoder.range);
}

}  // namespace
}  // namespace vuk
