// The chroma catalogues of both kernel sets: [width class - 7][case].
#include "interp/interp.h"

namespace vuk {

namespace {

constexpr mc_chroma_catalogue portable_chroma = {{
    {mc_chroma8_copy_c, mc_chroma8_h_c, mc_chroma8_h_half_c, mc_chroma8_v_c, mc_chroma8_v_half_c,
     mc_chroma8_hv_half_c, mc_chroma8_hhalf_v_c, mc_chroma8_h_vhalf_c, mc_chroma8_hv_c},
    {mc_chroma5_copy_c, mc_chroma5_h_c, mc_chroma5_h_half_c, mc_chroma5_v_c, mc_chroma5_v_half_c,
     mc_chroma5_hv_half_c, mc_chroma5_hhalf_v_c, mc_chroma5_h_vhalf_c, mc_chroma5_hv_c},
    {mc_chroma4_copy_c, mc_chroma4_h_c, mc_chroma4_h_half_c, mc_chroma4_v_c, mc_chroma4_v_half_c,
     mc_chroma4_hv_half_c, mc_chroma4_hhalf_v_c, mc_chroma4_h_vhalf_c, mc_chroma4_hv_c},
    {mc_chroma3_copy, mc_chroma3_h_c, mc_chroma3_h_half_c, mc_chroma3_v_c, mc_chroma3_v_half_c,
     mc_chroma3_hv_half_c, mc_chroma3_hhalf_v_c, mc_chroma3_h_vhalf_c, mc_chroma3_hv_c},
    {mc_chroma2_copy, mc_chroma2_h_c, mc_chroma2_h_half_c, mc_chroma2_v_c, mc_chroma2_v_half_c,
     mc_chroma2_hv_half_c, mc_chroma2_hhalf_v_c, mc_chroma2_h_vhalf_c, mc_chroma2_hv_c},
}};

}  // namespace

const mc_chroma_catalogue mc_chroma_kernels_c = portable_chroma;

// SIMD set. The shared copies mc_chroma3_copy and mc_chroma2_copy stand in
// both sets (classes 10 and 11).
const mc_chroma_catalogue mc_chroma_kernels_sse4 = {{
    {mc_chroma8_copy_sse4, mc_chroma8_h_sse4, mc_chroma8_h_half_sse4, mc_chroma8_v_sse4,
     mc_chroma8_v_half_sse4, mc_chroma8_hv_half_sse4, mc_chroma8_hhalf_v_sse4,
     mc_chroma8_h_vhalf_sse4, mc_chroma8_hv_sse4},
    {mc_chroma5_copy_sse4, mc_chroma5_h_sse4, mc_chroma5_h_half_sse4, mc_chroma5_v_sse4,
     mc_chroma5_v_half_sse4, mc_chroma5_hv_half_sse4, mc_chroma5_hhalf_v_sse4,
     mc_chroma5_h_vhalf_sse4, mc_chroma5_hv_sse4},
    {mc_chroma4_copy_sse4, mc_chroma4_h_sse4, mc_chroma4_h_half_sse4, mc_chroma4_v_sse4,
     mc_chroma4_v_half_sse4, mc_chroma4_hv_half_sse4, mc_chroma4_hhalf_v_sse4,
     mc_chroma4_h_vhalf_sse4, mc_chroma4_hv_sse4},
    {mc_chroma3_copy, mc_chroma3_h_sse4, mc_chroma3_h_half_sse4, mc_chroma3_v_sse4,
     mc_chroma3_v_half_sse4, mc_chroma3_hv_half_sse4, mc_chroma3_hhalf_v_sse4,
     mc_chroma3_h_vhalf_sse4, mc_chroma3_hv_sse4},
    {mc_chroma2_copy, mc_chroma2_h_sse4, mc_chroma2_h_half_sse4, mc_chroma2_v_sse4,
     mc_chroma2_v_half_sse4, mc_chroma2_hv_half_sse4, mc_chroma2_hhalf_v_sse4,
     mc_chroma2_h_vhalf_sse4, mc_chroma2_hv_sse4},
}};

// How far each SIMD member reads, {left, right, above, below}, by case:
// copy, h, h_half, v, v_half, hv_half, hhalf_v, h_vhalf, hv. The members load
// whole rows of 8 samples (4 for the vertical-only members of widths 4, 3 and
// 2) from the first column they need:
//   horizontal only: columns -1..6, width 8 columns -1..6 and 2..9;
//   vertical only: columns 0..7 (widths 8 and 5) or 0..3, rows -1..height + 1;
//   both: columns -1..6, width 8 columns -2..5 and 6..9, rows -1..height + 1.
// The copies read the block alone.
const mc_read_extent mc_chroma_read_extent[mc_chroma_class_count][mc_case_count] = {
    // width 8
    {{0, 0, 0, 0}, {1, 2, 0, 0}, {1, 2, 0, 0}, {0, 0, 1, 2}, {0, 0, 1, 2},
     {2, 2, 1, 2}, {2, 2, 1, 2}, {2, 2, 1, 2}, {2, 2, 1, 2}},
    // width 5
    {{0, 0, 0, 0}, {1, 2, 0, 0}, {1, 2, 0, 0}, {0, 3, 1, 2}, {0, 3, 1, 2},
     {1, 2, 1, 2}, {1, 2, 1, 2}, {1, 2, 1, 2}, {1, 2, 1, 2}},
    // width 4
    {{0, 0, 0, 0}, {1, 3, 0, 0}, {1, 3, 0, 0}, {0, 0, 1, 2}, {0, 0, 1, 2},
     {1, 3, 1, 2}, {1, 3, 1, 2}, {1, 3, 1, 2}, {1, 3, 1, 2}},
    // width 3
    {{0, 0, 0, 0}, {1, 4, 0, 0}, {1, 4, 0, 0}, {0, 1, 1, 2}, {0, 1, 1, 2},
     {1, 4, 1, 2}, {1, 4, 1, 2}, {1, 4, 1, 2}, {1, 4, 1, 2}},
    // width 2
    {{0, 0, 0, 0}, {1, 5, 0, 0}, {1, 5, 0, 0}, {0, 2, 1, 2}, {0, 2, 1, 2},
     {1, 5, 1, 2}, {1, 5, 1, 2}, {1, 5, 1, 2}, {1, 5, 1, 2}},
};

}  // namespace vuk
