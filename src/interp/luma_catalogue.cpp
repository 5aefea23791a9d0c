// The luma catalogues of both kernel sets: [width class][case].
#include "interp/interp.h"

namespace vuk {

namespace {

constexpr mc_luma_catalogue portable_luma = {{
    {mc_luma16_copy_c, mc_luma16_h_c, mc_luma16_h_half_c, mc_luma16_v_c, mc_luma16_v_half_c,
     mc_luma16_hv_half_c, mc_luma16_hhalf_v_c, mc_luma16_h_vhalf_c, mc_luma16_hv_c},
    {mc_luma9_copy_c, mc_luma9_h_c, mc_luma9_h_half_c, mc_luma9_v_c, mc_luma9_v_half_c,
     mc_luma9_hv_half_c, mc_luma9_hhalf_v_c, mc_luma9_h_vhalf_c, mc_luma9_hv_c},
    {mc_luma8_copy_c, mc_luma8_h_c, mc_luma8_h_half_c, mc_luma8_v_c, mc_luma8_v_half_c,
     mc_luma8_hv_half_c, mc_luma8_hhalf_v_c, mc_luma8_h_vhalf_c, mc_luma8_hv_c},
    {mc_luma5_copy_c, mc_luma5_h_c, mc_luma5_h_half_c, mc_luma5_v_c, mc_luma5_v_half_c,
     mc_luma5_hv_half_c, mc_luma5_hhalf_v_c, mc_luma5_h_vhalf_c, mc_luma5_hv_c},
    {mc_luma4_copy_c, mc_luma4_h_c, mc_luma4_h_half_c, mc_luma4_v_c, mc_luma4_v_half_c,
     mc_luma4_hv_half_c, mc_luma4_hhalf_v_c, mc_luma4_h_vhalf_c, mc_luma4_hv_c},
    {mc_luma3_copy, mc_luma3_h_c, mc_luma3_h_half_c, mc_luma3_v_c, mc_luma3_v_half_c,
     mc_luma3_hv_half_c, mc_luma3_hhalf_v_c, mc_luma3_h_vhalf_c, mc_luma3_hv_c},
    {mc_luma2_copy, mc_luma2_h_c, mc_luma2_h_half_c, mc_luma2_v_c, mc_luma2_v_half_c,
     mc_luma2_hv_half_c, mc_luma2_hhalf_v_c, mc_luma2_h_vhalf_c, mc_luma2_hv_c},
}};

}  // namespace

const mc_luma_catalogue mc_luma_kernels_c = portable_luma;

// SIMD set. STAND-IN: until the SSE4.1 luma members land, every slot holds its
// portable twin, which computes the same samples (the portable arithmetic is
// the SIMD arithmetic). The shared copies mc_luma3_copy and mc_luma2_copy stay
// in classes 5 and 6 for good.
const mc_luma_catalogue mc_luma_kernels_sse4 = portable_luma;

}  // namespace vuk
