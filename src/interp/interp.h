// Motion-compensation interpolation: the luma and chroma filters, the case
// selectors, the kernel pointer types, and the catalogues of kernels per
// width class and sub-sample case from which the prediction context fills its
// kernel table.
//
// Both kernel sets compute the same samples: the portable set follows the
// SIMD set's arithmetic (pair sums of a half-sample pass saturated to 16 bits
// before weighting, every pass result saturated to 16 bits), so an encoder on
// the portable set never drifts from a decoder on the SIMD set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuk {

// Luma quarter-sample filter: tap k of phase p weights the input at offset
// k - 3; every phase sums to 256. Each phase row is one 16-byte unit on a
// 16-byte boundary, so a SIMD member may load row `mx` as one aligned vector.
alignas(16) inline constexpr int16_t luma_qpel_filter[4][8] = {
    {0, 0, 0, 256, 0, 0, 0, 0},
    {-2, 10, -36, 228, 71, -20, 6, -1},
    {-2, 11, -38, 157, 157, -38, 11, -2},
    {-1, 6, -20, 71, 228, -36, 10, -2},
};
static_assert(sizeof(luma_qpel_filter) == 64 && sizeof(luma_qpel_filter[0]) == 16);

// The luma filter rearranged for the SIMD members' 16-bit multiply-add: per
// phase, the tap pairs (0, 1), (2, 3), (4, 5) and (6, 7), each repeated four
// times to fill one vector.
alignas(16) inline constexpr int16_t luma_qpel_vpairs[4][32] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 256, 0, 256, 0, 256,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0, 0,   0, 0,   0, 0},
    {-2, 10,  -2, 10,  -2, 10,  -2, 10,  -36, 228, -36, 228, -36, 228, -36, 228,
     71, -20, 71, -20, 71, -20, 71, -20, 6,   -1,  6,   -1,  6,   -1,  6,   -1},
    {-2,  11,  -2,  11,  -2,  11,  -2,  11,  -38, 157, -38, 157, -38, 157, -38, 157,
     157, -38, 157, -38, 157, -38, 157, -38, 11,  -2,  11,  -2,  11,  -2,  11,  -2},
    {-1,  6,   -1,  6,   -1,  6,   -1,  6,   -20, 71, -20, 71, -20, 71, -20, 71,
     228, -36, 228, -36, 228, -36, 228, -36, 10,  -2, 10,  -2, 10,  -2, 10,  -2},
};
static_assert(sizeof(luma_qpel_vpairs[0]) == 64);

// Byte shuffle that reverses the upper four samples of an 8-sample window
// into the lower four lanes and zeroes the rest (index bytes with bit 7 set).
alignas(16) inline constexpr uint8_t luma_half_shuffle[16] = {
    14, 15, 12, 13, 10, 11, 8, 9, 128, 128, 128, 128, 128, 128, 128, 128};

// Weights of the four folded pair sums of the half-sample phase, for two
// windows side by side.
alignas(16) inline constexpr int16_t luma_half_taps[8] = {-2, 11, -38, 157, -2, 11, -38, 157};

// Chroma eighth-sample filter: tap k of phase p weights the input at offset
// k - 1; every phase sums to 64. Phase 4 is the half-sample filter.
alignas(16) inline constexpr int16_t chroma_epel_filter[8][4] = {
    {0, 64, 0, 0},    {-2, 59, 9, -2},  {-5, 55, 16, -2}, {-6, 47, 27, -4},
    {-4, 36, 36, -4}, {-4, 27, 47, -6}, {-2, 16, 55, -5}, {-2, 9, 59, -2},
};
static_assert(sizeof(chroma_epel_filter) == 64);

// Sub-sample cases: the slot of a kernel within its width class.
enum mc_case : int {
  mc_copy = 0,
  mc_h = 1,
  mc_h_half = 2,
  mc_v = 3,
  mc_v_half = 4,
  mc_hv_half = 5,
  mc_hhalf_v = 6,
  mc_h_vhalf = 7,
  mc_hv = 8,
};
inline constexpr int mc_case_count = 9;

// The passes of a case in each direction: none, the general filter of the
// fraction's phase, or the half-sample filter (which takes no phase).
enum class mc_pass : uint8_t { none, general, half };
struct mc_passes {
  mc_pass horizontal, vertical;
};

constexpr mc_passes mc_case_passes(int c) {
  using enum mc_pass;
  switch (c) {
    case mc_h:
      return {general, none};
    case mc_h_half:
      return {half, none};
    case mc_v:
      return {none, general};
    case mc_v_half:
      return {none, half};
    case mc_hv_half:
      return {half, half};
    case mc_hhalf_v:
      return {half, general};
    case mc_h_vhalf:
      return {general, half};
    case mc_hv:
      return {general, general};
    default:
      return {none, none};
  }
}

// Case of a luma block, indexed [my & 3][mx & 3]: per direction 0 is no
// filter, 2 the half-sample filter, 1 and 3 the general filter of that phase.
inline constexpr int8_t luma_mc_case[4][4] = {
    {mc_copy, mc_h, mc_h_half, mc_h},
    {mc_v, mc_hv, mc_hhalf_v, mc_hv},
    {mc_v_half, mc_h_vhalf, mc_hv_half, mc_h_vhalf},
    {mc_v, mc_hv, mc_hhalf_v, mc_hv},
};

// Case of a chroma block, indexed [my & 7][mx & 7]: only fraction 4 selects
// the half-sample filter.
inline constexpr int8_t chroma_mc_case[8][8] = {
    {mc_copy, mc_h, mc_h, mc_h, mc_h_half, mc_h, mc_h, mc_h},
    {mc_v, mc_hv, mc_hv, mc_hv, mc_hhalf_v, mc_hv, mc_hv, mc_hv},
    {mc_v, mc_hv, mc_hv, mc_hv, mc_hhalf_v, mc_hv, mc_hv, mc_hv},
    {mc_v, mc_hv, mc_hv, mc_hv, mc_hhalf_v, mc_hv, mc_hv, mc_hv},
    {mc_v_half, mc_h_vhalf, mc_h_vhalf, mc_h_vhalf, mc_hv_half, mc_h_vhalf, mc_h_vhalf, mc_h_vhalf},
    {mc_v, mc_hv, mc_hv, mc_hv, mc_hhalf_v, mc_hv, mc_hv, mc_hv},
    {mc_v, mc_hv, mc_hv, mc_hv, mc_hhalf_v, mc_hv, mc_hv, mc_hv},
    {mc_v, mc_hv, mc_hv, mc_hv, mc_hhalf_v, mc_hv, mc_hv, mc_hv},
};

// Width classes. In the prediction context's kernel table luma classes are
// 0..6 and chroma classes 7..11; a chroma catalogue row is class - 7.
inline constexpr int mc_luma_class_count = 7;
inline constexpr int mc_chroma_class_count = 5;
inline constexpr int mc_chroma_first_class = 7;
inline constexpr int mc_luma_width[mc_luma_class_count] = {16, 9, 8, 5, 4, 3, 2};
inline constexpr int mc_chroma_width[mc_chroma_class_count] = {8, 5, 4, 3, 2};

// A luma kernel writes `height` rows of its class's width at dst from the
// reference block at src (the integer sample position); mx and my are the
// quarter-sample fractions 0..3; strides count samples; height >= 1.
using mc_luma_kernel = void(const int16_t* src, int16_t* dst, int32_t src_stride,
                            int32_t dst_stride, int32_t mx, int32_t my, int32_t height);
// A chroma kernel does the same for both chroma blocks in one call, first Cr
// (plane 1, frame position 6) then Cb (plane 2, position 12), with
// eighth-sample fractions 0..7 and one pair of strides for both planes.
using mc_chroma_kernel = void(const int16_t* src_cr, int16_t* dst_cr, const int16_t* src_cb,
                              int16_t* dst_cb, int32_t src_stride, int32_t dst_stride, int32_t mx,
                              int32_t my, int32_t height);
using mc_luma_fn = mc_luma_kernel*;
using mc_chroma_fn = mc_chroma_kernel*;

struct mc_luma_catalogue {
  mc_luma_fn kernel[mc_luma_class_count][mc_case_count];
};
struct mc_chroma_catalogue {
  mc_chroma_fn kernel[mc_chroma_class_count][mc_case_count];
};
static_assert(sizeof(mc_luma_catalogue) == 63 * sizeof(void*));
static_assert(sizeof(mc_chroma_catalogue) == 45 * sizeof(void*));

// The two kernel sets. Every slot of every catalogue is filled.
extern const mc_luma_catalogue mc_luma_kernels_c;
extern const mc_luma_catalogue mc_luma_kernels_sse4;
extern const mc_chroma_catalogue mc_chroma_kernels_c;
extern const mc_chroma_catalogue mc_chroma_kernels_sse4;

// How far a member reads beyond its W x height block: columns left of column
// 0 and right of column W - 1, rows above row 0 and below row height - 1.
// Callers keep that rectangle inside the bordered reference plane.
struct mc_read_extent {
  int8_t left, right, above, below;
};
static_assert(sizeof(mc_read_extent) == 4);

// The read extents of the SIMD luma set, [class][case]. The portable members
// read a subset: the block plus the filter margin (3 before, 4 after) of each
// filtered direction. Vector loads run a few columns past that margin; those
// samples never affect a result.
inline constexpr mc_read_extent mc_luma_read_extent_sse4[mc_luma_class_count][mc_case_count] = {
    // copy      h             h_half        v             v_half
    // hv_half   hhalf_v       h_vhalf       hv
    {{0, 0, 0, 0},
     {3, 5, 0, 0},
     {3, 5, 0, 0},
     {0, 0, 3, 4},
     {0, 0, 3, 4},
     {4, 4, 3, 4},
     {4, 4, 3, 4},
     {4, 4, 3, 4},
     {4, 4, 3, 4}},  // 16
    {{0, 0, 0, 0},
     {3, 4, 0, 0},
     {3, 4, 0, 0},
     {0, 3, 3, 4},
     {0, 3, 3, 4},
     {3, 4, 3, 4},
     {3, 4, 3, 4},
     {3, 4, 3, 4},
     {3, 4, 3, 4}},  // 9
    {{0, 0, 0, 0},
     {3, 5, 0, 0},
     {3, 5, 0, 0},
     {0, 0, 3, 4},
     {0, 0, 3, 4},
     {3, 5, 3, 4},
     {3, 5, 3, 4},
     {3, 5, 3, 4},
     {3, 5, 3, 4}},  // 8
    {{0, 0, 0, 0},
     {3, 4, 0, 0},
     {3, 4, 0, 0},
     {0, 3, 3, 4},
     {0, 3, 3, 4},
     {3, 4, 3, 4},
     {3, 4, 3, 4},
     {3, 4, 3, 4},
     {3, 4, 3, 4}},  // 5
    {{0, 0, 0, 0},
     {3, 5, 0, 0},
     {3, 5, 0, 0},
     {0, 0, 3, 4},
     {0, 0, 3, 4},
     {3, 5, 3, 4},
     {3, 5, 3, 4},
     {3, 5, 3, 4},
     {3, 5, 3, 4}},  // 4
    {{0, 0, 0, 0},
     {3, 6, 0, 0},
     {3, 6, 0, 0},
     {0, 1, 3, 4},
     {0, 1, 3, 4},
     {3, 6, 3, 4},
     {3, 6, 3, 4},
     {3, 6, 3, 4},
     {3, 6, 3, 4}},  // 3
    {{0, 0, 0, 0},
     {3, 7, 0, 0},
     {3, 7, 0, 0},
     {0, 2, 3, 4},
     {0, 2, 3, 4},
     {3, 7, 3, 4},
     {3, 7, 3, 4},
     {3, 7, 3, 4},
     {3, 7, 3, 4}},  // 2
};

// The member lists. Every catalogue row is one width class and every column
// one case; a member is named mc_<plane><width>_<case>_<set> (set c or sse4),
// except the copies of the classes marked `shared`: the 3- and 2-wide copies
// have no SIMD twin, and one kernel, mc_<plane><width>_copy, stands in both
// sets. The sse4 members need SSE4.1 and SSSE3 and run only after the CPU
// probe has found them. The member declarations, both sets' definitions and
// the four catalogues are generated from these lists.
//
// Width classes in catalogue order: plane, width, copy kind.
#define VUK_MC_LUMA_CLASSES(X, ...) \
  X(luma, 16, own, __VA_ARGS__)     \
  X(luma, 9, own, __VA_ARGS__)      \
  X(luma, 8, own, __VA_ARGS__)      \
  X(luma, 5, own, __VA_ARGS__)      \
  X(luma, 4, own, __VA_ARGS__)      \
  X(luma, 3, shared, __VA_ARGS__)   \
  X(luma, 2, shared, __VA_ARGS__)
#define VUK_MC_CHROMA_CLASSES(X, ...) \
  X(chroma, 8, own, __VA_ARGS__)      \
  X(chroma, 5, own, __VA_ARGS__)      \
  X(chroma, 4, own, __VA_ARGS__)      \
  X(chroma, 3, shared, __VA_ARGS__)   \
  X(chroma, 2, shared, __VA_ARGS__)

// Cases in slot order: name suffix, mc_case, and whether the case copies or
// filters; the class's arguments follow.
#define VUK_MC_CASES(X, ...)                  \
  X(copy, mc_copy, copy, __VA_ARGS__)         \
  X(h, mc_h, filter, __VA_ARGS__)             \
  X(h_half, mc_h_half, filter, __VA_ARGS__)   \
  X(v, mc_v, filter, __VA_ARGS__)             \
  X(v_half, mc_v_half, filter, __VA_ARGS__)   \
  X(hv_half, mc_hv_half, filter, __VA_ARGS__) \
  X(hhalf_v, mc_hhalf_v, filter, __VA_ARGS__) \
  X(h_vhalf, mc_h_vhalf, filter, __VA_ARGS__) \
  X(hv, mc_hv, filter, __VA_ARGS__)

// The name of the member of one case and class in one set.
#define VUK_MC_NAME(cname, ckind, plane, W, wkind, set) \
  VUK_MC_NAME_##ckind##_##wkind(cname, plane, W, set)
#define VUK_MC_NAME_copy_shared(cname, plane, W, set) mc_##plane##W##_##cname
#define VUK_MC_NAME_copy_own(cname, plane, W, set) mc_##plane##W##_##cname##_##set
#define VUK_MC_NAME_filter_own(cname, plane, W, set) mc_##plane##W##_##cname##_##set
#define VUK_MC_NAME_filter_shared(cname, plane, W, set) mc_##plane##W##_##cname##_##set

#define VUK_MC_DECLARE_CASE(cname, cval, ckind, plane, W, wkind, set) \
  mc_##plane##_kernel VUK_MC_NAME(cname, ckind, plane, W, wkind, set);
#define VUK_MC_DECLARE_CLASS(plane, W, wkind, set) \
  VUK_MC_CASES(VUK_MC_DECLARE_CASE, plane, W, wkind, set)
// (A shared copy is declared once per set, which C++ allows.)
VUK_MC_LUMA_CLASSES(VUK_MC_DECLARE_CLASS, c)
VUK_MC_LUMA_CLASSES(VUK_MC_DECLARE_CLASS, sse4)
VUK_MC_CHROMA_CLASSES(VUK_MC_DECLARE_CLASS, c)
VUK_MC_CHROMA_CLASSES(VUK_MC_DECLARE_CLASS, sse4)
#undef VUK_MC_DECLARE_CLASS
#undef VUK_MC_DECLARE_CASE

// The chroma filter rearranged for the SIMD members' 16-bit multiply-add into
// 32-bit lanes: per phase, the tap pair (t0, t1) four times, then the pair
// (t2, t3) four times. The vertical pass weights interleaved rows (-1, 0) and
// (+1, +2) with them, the horizontal pass column pairs gathered by shuffles.
alignas(16) inline constexpr int16_t chroma_epel_vpairs[8][16] = {
    {0, 64, 0, 64, 0, 64, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0},
    {-2, 59, -2, 59, -2, 59, -2, 59, 9, -2, 9, -2, 9, -2, 9, -2},
    {-5, 55, -5, 55, -5, 55, -5, 55, 16, -2, 16, -2, 16, -2, 16, -2},
    {-6, 47, -6, 47, -6, 47, -6, 47, 27, -4, 27, -4, 27, -4, 27, -4},
    {-4, 36, -4, 36, -4, 36, -4, 36, 36, -4, 36, -4, 36, -4, 36, -4},
    {-4, 27, -4, 27, -4, 27, -4, 27, 47, -6, 47, -6, 47, -6, 47, -6},
    {-2, 16, -2, 16, -2, 16, -2, 16, 55, -5, 55, -5, 55, -5, 55, -5},
    {-2, 9, -2, 9, -2, 9, -2, 9, 59, -2, 59, -2, 59, -2, 59, -2},
};
// Half-sample weights of an (outer, inner) pair-sum pair: 36 * inner - 4 * outer.
alignas(16) inline constexpr int16_t chroma_half_taps[8] = {-4, 36, -4, 36, -4, 36, -4, 36};

// The read extents of the SIMD chroma set, [class - 7][case]. The portable
// members read a subset: the block plus the filter margin (1 before, 2 after)
// of each filtered direction. The members load whole rows of 8 samples (4 for
// the vertical-only members of widths 4, 3 and 2) from the first column they
// need: horizontal only, columns -1..6 (width 8: -1..6 and 2..9); vertical
// only, columns 0..7 (widths 8 and 5) or 0..3; both, columns -1..6 (width 8:
// -2..5 and 6..9). Samples past the filter margin never affect a result.
inline constexpr mc_read_extent mc_chroma_read_extent_sse4[mc_chroma_class_count][mc_case_count] = {
    // copy      h             h_half        v             v_half
    // hv_half   hhalf_v       h_vhalf       hv
    {{0, 0, 0, 0},
     {1, 2, 0, 0},
     {1, 2, 0, 0},
     {0, 0, 1, 2},
     {0, 0, 1, 2},
     {2, 2, 1, 2},
     {2, 2, 1, 2},
     {2, 2, 1, 2},
     {2, 2, 1, 2}},  // 8
    {{0, 0, 0, 0},
     {1, 2, 0, 0},
     {1, 2, 0, 0},
     {0, 3, 1, 2},
     {0, 3, 1, 2},
     {1, 2, 1, 2},
     {1, 2, 1, 2},
     {1, 2, 1, 2},
     {1, 2, 1, 2}},  // 5
    {{0, 0, 0, 0},
     {1, 3, 0, 0},
     {1, 3, 0, 0},
     {0, 0, 1, 2},
     {0, 0, 1, 2},
     {1, 3, 1, 2},
     {1, 3, 1, 2},
     {1, 3, 1, 2},
     {1, 3, 1, 2}},  // 4
    {{0, 0, 0, 0},
     {1, 4, 0, 0},
     {1, 4, 0, 0},
     {0, 1, 1, 2},
     {0, 1, 1, 2},
     {1, 4, 1, 2},
     {1, 4, 1, 2},
     {1, 4, 1, 2},
     {1, 4, 1, 2}},  // 3
    {{0, 0, 0, 0},
     {1, 5, 0, 0},
     {1, 5, 0, 0},
     {0, 2, 1, 2},
     {0, 2, 1, 2},
     {1, 5, 1, 2},
     {1, 5, 1, 2},
     {1, 5, 1, 2},
     {1, 5, 1, 2}},  // 2
};

}  // namespace vuk
