// The choice of the first decision pass by transform work mode. Until the
// first decision pass is built, its four entries are stand-ins that decide
// nothing; the choice between them is already the real one.
#include "analysis/frame_analysis.h"

namespace vuk {

first_pass_fn select_first_pass(int32_t tr_mode, int plane) {
  const bool recursive = tr_mode == 1 || tr_mode == 2;  // medium, slow
  if (plane == plane_luma) return recursive ? block_quant_recursive_luma : first_pass_fast_luma;
  return recursive ? block_quant_recursive_chroma : first_pass_fast_chroma;
}

void first_pass_fast_luma(plane_analysis_context*) {}
void first_pass_fast_chroma(plane_analysis_context*) {}
void block_quant_recursive_luma(plane_analysis_context*) {}
void block_quant_recursive_chroma(plane_analysis_context*) {}

}  // namespace vuk
