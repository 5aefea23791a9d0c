// The choice of the first decision pass by transform work mode; the roots
// live in first_pass_fast.cpp and block_quant_recursive.cpp.
#include "analysis/frame_analysis.h"

namespace vuk {

first_pass_fn select_first_pass(int32_t tr_mode, int plane) {
  const bool recursive = tr_mode == 1 || tr_mode == 2;  // medium, slow
  if (plane == plane_luma) return recursive ? block_quant_recursive_luma : first_pass_fast_luma;
  return recursive ? block_quant_recursive_chroma : first_pass_fast_chroma;
}

}  // namespace vuk
