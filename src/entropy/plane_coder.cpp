/*
 * Resets a plane's adaptive state and ties the level contexts of the three planes to picture
 * memory. With line marks, a reset covers only the coarse tables and clears the marks, and
 * decode_in_plane_set calls reset_fine_line when a decision first lands in an unmarked line.
 */
#include "entropy/plane_coder.h"

#include <algorithm>
#include <cstring>

#include "core/frame_pool.h"

namespace vuk {

namespace {

void reset_quant_base_state(plane_coder& pc) {
  pc.qbase_run = 0;
  pc.qbase_last_sign = 0;
  pc.qbase_prev = 0;
  pc.qbase_prev_class = 0;
  pc.qbase_kept = 0;
}

}  // namespace

void reset_plane_contexts(plane_coder& pc) {
  reset_contexts(pc.contexts, plane_context_count);
  reset_quant_base_state(pc);
}

void reset_plane_contexts_lazily(plane_coder& pc) {
  if (pc.reset_lines == nullptr) {
    reset_plane_contexts(pc);
    return;
  }
  for (const context_set* s : plane_context_sets)
    reset_contexts(pc.contexts + s->level_offset[1], s->end() - s->level_offset[1]);
  // A zero mark means the line's fine contexts may still hold values from before this reset, so
  // they must not be decoded from yet.
  std::memset(pc.reset_lines, 0, plane_line_mark_bytes);
  reset_quant_base_state(pc);
}

void reset_fine_line(plane_coder& pc, const context_set& set, uint32_t line) {
  // A line may also hold coarse contexts of this set or of the one before,
  // which may have adapted since the key packet: only the fine ones go.
  const uint32_t first = std::max(line * 16, set.offset);
  // Example: group_contexts starts at 17476, so its first line, 1092, spans 17472 to 17487, but
  // only 17476 onward is reset; the four before it are the last coarse table of split_contexts.
  const uint32_t end = std::min(line * 16 + 16, set.offset + set.fine_size);
  for (uint32_t i = first; i < end; ++i) reset_context(pc.contexts[i]);
  pc.reset_lines[line] = 1;
}

void bind_plane_coder_levels(plane_coder planes[3], const level_plane_sets& sets, int32_t width,
                             uint32_t col, uint32_t row, uint32_t cols) {
  for (int p = 0; p < 3; ++p) {
    const level_plane_set& s = sets[p];
    mb_level_context* ctx = &planes[p].level_context;
    // Chroma planes are handed the same luma width and block position, not halved ones.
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
  // Levels 1 to 3 stay null so that the repoint leaves them alone.
  int16_t* bases[3][4] = {};
  for (int p = 0; p < 3; ++p) bases[p][0] = picture->planes[p][0];
  repoint_plane_coder_refs(planes, bases);
}

}  // namespace vuk
