// The chroma catalogues of both kernel sets: [width class - 7][case].
#include "interp/interp.h"

namespace vuk {

namespace {

// Positions alone carry the meaning here: a row is a sample width, in the order 8, 5, 4, 3, 2 for
// classes 7 to 11, and a column is an interpolation case, from plain copy at 0 to the general
// two-pass hv at 8. Class 9 with case 3, for example, lands in row 9 - 7 = 2 and picks
// mc_chroma4_v_c. Both tables must keep the same order, because a swapped pair of members with
// matching signatures would still compile and would silently run the wrong filter or width.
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

// Copies the file-local constexpr table into the catalogue object. The source is a constant
// expression, so the pointers are in place before any dynamic initialisation runs, and start-up
// code may already index it.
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

}  // namespace vuk
