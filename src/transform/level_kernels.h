// Kernels of the level types 20-31: each smooths one whole 2x2-cell group with
// a separable two-stage filter (a vertical stage at twice the sample scale,
// then a horizontal stage back to it) and predicts the group at its own level,
// or upsamples it to the 8x8 finer block and hands its type down.
//
// The twelve types differ only in their filter and their source: the intra
// types (21, 23, 24, 25, 28, 29) filter the value source, the inter types (20,
// 22, 26, 27, 30, 31) the difference source and add the second input. One
// template per set builds every kernel from the type's `level_filter`.
#pragma once

#include <cstdint>

#include "transform/cell_arith.h"
#include "transform/cell_family.h"
#include "transform/cell_forms.h"

namespace vuk {

// The helpers below have internal linkage for the reason given in cell_arith.h.

// One filter stage: a fixed symmetric filter, or the edge-adaptive stage that
// picks edge_taps9 or edge_taps5 per position from the steps between the sums
// of group-aligned sample pairs.
enum class level_stage : uint8_t { taps5, taps9, edge5, adaptive };

struct level_filter {
  level_stage inner;   // vertical stage in the group's columns 0..3
  level_stage outer;   // vertical stage in columns -4..-1 and 4..7
  level_stage across;  // horizontal stage
};

static constexpr level_filter level_type_filter(unsigned type) {
  switch (type) {
    case cell_level21:
    case cell_level22:
      return {level_stage::taps5, level_stage::taps5, level_stage::taps5};
    case cell_level20:
    case cell_level23:
      return {level_stage::taps9, level_stage::taps5, level_stage::taps9};
    case cell_level24:
    case cell_level26:
      return {level_stage::taps9, level_stage::taps9, level_stage::taps5};
    case cell_level25:
    case cell_level27:
      return {level_stage::taps5, level_stage::taps5, level_stage::taps9};
    case cell_level28:
    case cell_level30:
      return {level_stage::taps9, level_stage::edge5, level_stage::adaptive};
    default:
      return {level_stage::adaptive, level_stage::edge5, level_stage::taps9};  // 29, 31
  }
}

// The inter types filter the difference source and add the second input.
static constexpr bool level_type_inter(unsigned type) {
  return type == cell_level20 || type == cell_level22 || type == cell_level26 ||
         type == cell_level27 || type == cell_level30 || type == cell_level31;
}

// Samples a stage reads on either side of its centre.
static constexpr int level_stage_reach(level_stage s) {
  return s == level_stage::taps5 || s == level_stage::edge5 ? 2 : 4;
}

// The tap set of a fixed stage, and the long one of the adaptive stage, as
// four distances (a 5-tap set has zeros at distances 3 and 4).
static constexpr sym_taps<4> level_stage_taps(level_stage s) {
  switch (s) {
    case level_stage::taps5:
      return {level_taps5.centre, {level_taps5.dist[0], level_taps5.dist[1], 0, 0}};
    case level_stage::taps9:
      return level_taps9;
    case level_stage::edge5:
      return {edge_taps5.centre, {edge_taps5.dist[0], edge_taps5.dist[1], 0, 0}};
    default:
      return edge_taps9;
  }
}

// Stage constants: the vertical stage doubles the scale, the horizontal one
// halves it; the adaptive stage's step threshold follows the scale.
struct level_stage_scale {
  int32_t round;
  int shift;
  int32_t threshold;
};
inline constexpr level_stage_scale level_vertical{32, 6, 384};
inline constexpr level_stage_scale level_horizontal{128, 8, 768};

// The adaptive stage at group position p (0..3) tests the step between its
// neighbouring pair and the next pair out (far) against the step between its
// own pair and that neighbour (near); steps are numbered between the pair sums
// of positions -4/-3, -2/-1, 0/1, 2/3, 4/5, 6/7.
inline constexpr int level_near_step[4] = {1, 2, 2, 3};
inline constexpr int level_far_step[4] = {0, 3, 1, 4};

// What a kernel does with the filtered group.
enum class level_op : uint8_t {
  predict,        // same-level prediction (inter types add the second input)
  predict_enc,    // the encoder list's filter of the difference source, nothing added
  upsample,       // 8x8 values and the finer entries (intra types only)
  upsample_diff,  // values and differences against the second input, finer entries
};

// The form an operation writes the group in: the inter types add the second
// input or pair the difference output with the values.
static constexpr cell_form level_form(unsigned type, level_op op) {
  const bool inter = level_type_inter(type);
  switch (op) {
    case level_op::predict:
      return inter ? cell_form::predict_inter : cell_form::predict;
    case level_op::predict_enc:
      return cell_form::predict_enc;
    case level_op::upsample:
      return cell_form::upsample;
    default:
      return inter ? cell_form::upsample_diff_inter : cell_form::upsample_diff;
  }
}

// Every kernel of the family: name, type, operation.
#define VUK_LEVEL_KERNELS(X)                    \
  X(predict_level20, 20, predict)               \
  X(upsample_diff_level20, 20, upsample_diff)   \
  X(predict_level21, 21, predict)               \
  X(upsample_level21, 21, upsample)             \
  X(upsample_diff_level21, 21, upsample_diff)   \
  X(predict_level22, 22, predict)               \
  X(upsample_diff_level22, 22, upsample_diff)   \
  X(predict_level23, 23, predict)               \
  X(predict_level23_inter_enc, 23, predict_enc) \
  X(upsample_level23, 23, upsample)             \
  X(upsample_diff_level23, 23, upsample_diff)   \
  X(predict_level24, 24, predict)               \
  X(upsample_level24, 24, upsample)             \
  X(upsample_diff_level24, 24, upsample_diff)   \
  X(predict_level25, 25, predict)               \
  X(upsample_level25, 25, upsample)             \
  X(upsample_diff_level25, 25, upsample_diff)   \
  X(predict_level26, 26, predict)               \
  X(upsample_diff_level26, 26, upsample_diff)   \
  X(predict_level27, 27, predict)               \
  X(upsample_diff_level27, 27, upsample_diff)   \
  X(predict_level28, 28, predict)               \
  X(predict_level28_inter_enc, 28, predict_enc) \
  X(upsample_level28, 28, upsample)             \
  X(upsample_diff_level28, 28, upsample_diff)   \
  X(predict_level29, 29, predict)               \
  X(predict_level29_inter_enc, 29, predict_enc) \
  X(upsample_level29, 29, upsample)             \
  X(upsample_diff_level29, 29, upsample_diff)   \
  X(predict_level30, 30, predict)               \
  X(upsample_diff_level30, 30, upsample_diff)   \
  X(predict_level31, 31, predict)               \
  X(upsample_diff_level31, 31, upsample_diff)

VUK_LEVEL_KERNELS(VUK_DECLARE_CELL_TWINS)

// The row members (cell_row_kernel) of the same-level prediction and of the
// upsampling with difference: name, type, operation.
#define VUK_LEVEL_ROWS(X)                         \
  X(predict_row_level20, 20, predict)             \
  X(upsample_diff_row_level20, 20, upsample_diff) \
  X(predict_row_level21, 21, predict)             \
  X(upsample_diff_row_level21, 21, upsample_diff) \
  X(predict_row_level22, 22, predict)             \
  X(upsample_diff_row_level22, 22, upsample_diff) \
  X(predict_row_level23, 23, predict)             \
  X(upsample_diff_row_level23, 23, upsample_diff) \
  X(predict_row_level24, 24, predict)             \
  X(upsample_diff_row_level24, 24, upsample_diff) \
  X(predict_row_level25, 25, predict)             \
  X(upsample_diff_row_level25, 25, upsample_diff) \
  X(predict_row_level26, 26, predict)             \
  X(upsample_diff_row_level26, 26, upsample_diff) \
  X(predict_row_level27, 27, predict)             \
  X(upsample_diff_row_level27, 27, upsample_diff) \
  X(predict_row_level28, 28, predict)             \
  X(upsample_diff_row_level28, 28, upsample_diff) \
  X(predict_row_level29, 29, predict)             \
  X(upsample_diff_row_level29, 29, upsample_diff) \
  X(predict_row_level30, 30, predict)             \
  X(upsample_diff_row_level30, 30, upsample_diff) \
  X(predict_row_level31, 31, predict)             \
  X(upsample_diff_row_level31, 31, upsample_diff)

VUK_LEVEL_ROWS(VUK_DECLARE_ROW_TWINS)

struct level_row_member {
  uint16_t type;
  level_op op;
  cell_row_kernel sse4;
  cell_row_kernel c;
};

#define VUK_LEVEL_ROW_MEMBER(name, type, op) {type, level_op::op, name##_sse4, name##_c},
inline constexpr level_row_member level_row_members[] = {VUK_LEVEL_ROWS(VUK_LEVEL_ROW_MEMBER)};
#undef VUK_LEVEL_ROW_MEMBER

// One family member with both of its twins.
struct level_member {
  uint16_t type;
  level_op op;
  cell_kernel sse4;
  cell_kernel c;
};

#define VUK_LEVEL_MEMBER(name, type, op) {type, level_op::op, name##_sse4, name##_c},
inline constexpr level_member level_members[] = {VUK_LEVEL_KERNELS(VUK_LEVEL_MEMBER)};
#undef VUK_LEVEL_MEMBER

static constexpr cell_kernel level_kernel(uint16_t type, level_op op, bool simd) {
  return find_cell_twin(level_members, simd,
                        [=](const level_member& m) { return m.type == type && m.op == op; });
}

// Installs the family in one set: every per-pass table at the types 20-31
// (the inter types' with-difference kernel also in the upsampling tables) and
// the encoder list's level slots.
static constexpr void fill_level_cell_slots(cell_kernel_set& s, bool simd) {
  for (uint16_t t = cell_level20; t <= cell_level31; ++t) {
    const cell_kernel with_diff = level_kernel(t, level_op::upsample_diff, simd);
    set_group_type_slots(
        s, t, level_kernel(t, level_op::predict, simd), with_diff,
        level_type_inter(t) ? with_diff : level_kernel(t, level_op::upsample, simd));
  }
  for (const level_row_member& m : level_row_members)
    (m.op == level_op::predict ? s.group_predict_row : s.group_upsample_diff_row)[m.type] =
        simd ? m.sse4 : m.c;
  s.predict_enc[enc_level23] = level_kernel(cell_level23, level_op::predict, simd);
  s.predict_enc[enc_level23_inter] = level_kernel(cell_level23, level_op::predict_enc, simd);
  s.predict_enc[enc_level28] = level_kernel(cell_level28, level_op::predict, simd);
  s.predict_enc[enc_level28_inter] = level_kernel(cell_level28, level_op::predict_enc, simd);
  s.predict_enc[enc_level29] = level_kernel(cell_level29, level_op::predict, simd);
  s.predict_enc[enc_level29_inter] = level_kernel(cell_level29, level_op::predict_enc, simd);
}

}  // namespace vuk
