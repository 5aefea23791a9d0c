// The luma catalogues of both kernel sets: [width class][case].
#include "interp/interp.h"

namespace vuk {

// Entries are matched by position alone: rows follow mc_luma_width (16, 9, 8, 5, 4, 3, 2) and
// columns the mc_case values 0 to 8. All members share one function type, so two swapped entries
// still compile and run the wrong width or filter, and an entry left off the end of a row becomes
// a null pointer, which the size assertion cannot notice. For example, a 9-wide block with mx = 2,
// my = 1 gives luma_mc_case[1][2] = mc_hhalf_v = 6, so kernel[1][6] must be mc_luma9_hhalf_v_c.
// The extern declaration in interp.h gives this const table external linkage; without it the name
// would be local to this translation unit.
const mc_luma_catalogue mc_luma_kernels_c = {{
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

// The SIMD set; the 3- and 2-wide copies are shared with the portable set.
const mc_luma_catalogue mc_luma_kernels_sse4 = {{
    {mc_luma16_copy_sse4, mc_luma16_h_sse4, mc_luma16_h_half_sse4, mc_luma16_v_sse4,
     mc_luma16_v_half_sse4, mc_luma16_hv_half_sse4, mc_luma16_hhalf_v_sse4, mc_luma16_h_vhalf_sse4,
     mc_luma16_hv_sse4},
    {mc_luma9_copy_sse4, mc_luma9_h_sse4, mc_luma9_h_half_sse4, mc_luma9_v_sse4,
     mc_luma9_v_half_sse4, mc_luma9_hv_half_sse4, mc_luma9_hhalf_v_sse4, mc_luma9_h_vhalf_sse4,
     mc_luma9_hv_sse4},
    {mc_luma8_copy_sse4, mc_luma8_h_sse4, mc_luma8_h_half_sse4, mc_luma8_v_sse4,
     mc_luma8_v_half_sse4, mc_luma8_hv_half_sse4, mc_luma8_hhalf_v_sse4, mc_luma8_h_vhalf_sse4,
     mc_luma8_hv_sse4},
    {mc_luma5_copy_sse4, mc_luma5_h_sse4, mc_luma5_h_half_sse4, mc_luma5_v_sse4,
     mc_luma5_v_half_sse4, mc_luma5_hv_half_sse4, mc_luma5_hhalf_v_sse4, mc_luma5_h_vhalf_sse4,
     mc_luma5_hv_sse4},
    {mc_luma4_copy_sse4, mc_luma4_h_sse4, mc_luma4_h_half_sse4, mc_luma4_v_sse4,
     mc_luma4_v_half_sse4, mc_luma4_hv_half_sse4, mc_luma4_hhalf_v_sse4, mc_luma4_h_vhalf_sse4,
     mc_luma4_hv_sse4},
    {mc_luma3_copy, mc_luma3_h_sse4, mc_luma3_h_half_sse4, mc_luma3_v_sse4, mc_luma3_v_half_sse4,
     mc_luma3_hv_half_sse4, mc_luma3_hhalf_v_sse4, mc_luma3_h_vhalf_sse4, mc_luma3_hv_sse4},
    {mc_luma2_copy, mc_luma2_h_sse4, mc_luma2_h_half_sse4, mc_luma2_v_sse4, mc_luma2_v_half_sse4,
     mc_luma2_hv_half_sse4, mc_luma2_hhalf_v_sse4, mc_luma2_h_vhalf_sse4, mc_luma2_hv_sse4},
}};

}  // namespace vuk
