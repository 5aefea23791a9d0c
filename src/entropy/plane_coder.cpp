#include "entropy/plane_coder.h"

#include "core/frame_pool.h"

namespace vuk {

void reset_plane_contexts(plane_coder& pc) {
  reset_contexts(pc.contexts, plane_context_count);
  pc.qbase_run = 0;
  pc.qbase_last_sign = 0;
  pc.qbase_prev = 0;
  pc.qbase_prev_class = 0;
  pc.qbase_kept = 0;
}

void bind_plane_coder_levels(plane_coder planes[3], const level_plane_sets& sets, int32_t width,
                             uint32_t col, uint32_t row, uint32_t cols) {
  for (int p = 0; p < 3; ++p) {
    const level_plane_set& s = sets[p];
    mb_level_context* ctx = &planes[p].level_context;
    if (p == plane_luma)
      init_luma_level_context(ctx, s.diff, width, s.value, s.ref, s.type_map, col, row, cols);
    else
      init_chroma_level_context(ctx, s.diff, width, s.value, s.ref, s.type_map, col, row, cols);
  }
}

void repoint_plane_coder_refs(plane_coder planes[3], int16_t* const bases[3][4]) {
  repoint_luma_reference_planes(&planes[plane_luma].level_context, bases[plane_luma]);
  for (int p = 1; p < 3; ++p) repoint_chroma_reference_planes(&planes[p].level_context, bases[p]);
}

void point_plane_coder_refs_at_picture(plane_coder planes[3], const frame_planes* picture) {
  int16_t* bases[3][4] = {};
  for (int p = 0; p < 3; ++p) bases[p][0] = picture->planes[p][0];
  repoint_plane_coder_refs(planes, bases);
}

}  // namespace vuk
