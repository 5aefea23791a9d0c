#include "decoder/node_walks.h"

#include "core/block_select.h"
#include "core/level_context.h"
#include "core/tree_planes.h"
#include "decoder/node_decoders.h"
#include "decoder/node_readers.h"
#include "entropy/node_syntax.h"
#include "pattern/block_patterns.h"

namespace vuk {

namespace {

// Whether a mode's values read the rows of the next finer level (Vert4, Gor4).
bool wide_mode(uint32_t mode) { return (mode & 7) >= 6; }

// One block's tree from its root, the block's planes already pointed at;
// 0, or 1 at an invalid node code. Key and intra pictures leave no node
// groups in the chroma type maps: only the chroma walks of predicted pictures
// read them, and the chroma band of these pictures rewrites every entry of
// its blocks before any read.
template <bool Luma>
uint32_t decode_block_tree(plane_coder& pc, quant_window& window) {
  using walk = tree_planes<Luma>;
  mb_level_context* ctx = &pc.level_context;
  const auto read_base = [&pc](uint32_t cls) { return decode_quant_base(pc, cls); };
  int32_t x = 0, y = 0, l = walk::root;
  for (;;) {
    walk::select(ctx, pc.nb_words, x, y, l);
    const uint32_t split = decode_split_flag(pc, static_cast<uint32_t>(l));
    if (split && l > 0) {
      // A split node only widens the quantiser's class window.
      quant_index_of_node(window, 16 * static_cast<uint32_t>(l) + 1, read_base);
      --l;
      continue;
    }
    const uint32_t mode = split ? 1 : decode_mode_tree(pc, 2 * static_cast<uint32_t>(l), 0);
    const uint32_t code = 16 * static_cast<uint32_t>(l) + mode;
    if (node_code_invalid_table[code]) return 1;
    walk::bind(ctx, x, y, l);
    if (node_weight_table[code] != 0) walk::windows(ctx, l, wide_mode(mode));
    ctx->block_quant = quant_index_of_node(window, code, read_base);
    ctx->node_code = code;
    if (node_weight_table[code] != 0) decode_node(ctx, mode);
    write_block_pattern_value(ctx, ctx->node_params, l, static_cast<int32_t>(mode));
    if (l == walk::root) return 0;
    const walk_step& s = walk::step(l, x, y);
    walk::rebuild(ctx, s, l, x, y, false);
    x += s.dx;
    y += s.dy;
    l += s.climb;
    if (l == walk::root) return 0;
  }
}

// Calls visit(column, row) for every block of the partition's run in raster
// order; stops at the first non-zero result and returns it.
template <class visitor>
uint32_t for_each_block(const partition_decoder& pd, visitor&& visit) {
  uint32_t col = pd.first_col, row = pd.first_row;
  for (uint32_t k = 0; k < pd.block_count; ++k) {
    if (const uint32_t r = visit(static_cast<int32_t>(col), static_cast<int32_t>(row))) return r;
    if (++col == pd.block_cols) {
      col = 0;
      ++row;
    }
  }
  return 0;
}

}  // namespace

uint32_t decode_chroma_band(partition_decoder* pd, plane_coder& chroma) {
  mb_level_context* ctx = &chroma.level_context;
  ctx->active_coder = &chroma;
  ctx->value_activity = 0;
  quant_window window = start_quant_window();
  return for_each_block(*pd, [&](int32_t col, int32_t row) {
    point_chroma_mb_planes(ctx, col, row);
    compute_mb_neighbour_flags(ctx, col, row);
    return decode_block_tree<false>(chroma, window);
  });
}

uint32_t decode_partition_single_pass(partition_decoder* pd) {
  if (pd->error_count != 0) return 1;
  plane_coder& luma = pd->planes[plane_luma];
  mb_level_context* ctx = &luma.level_context;
  ctx->active_coder = &luma;
  ctx->value_activity = 0;
  quant_window window = start_quant_window();
  const uint32_t failed = for_each_block(*pd, [&](int32_t col, int32_t row) {
    point_luma_mb_planes(ctx, col, row);
    compute_mb_neighbour_flags(ctx, col, row);
    return decode_block_tree<true>(luma, window);
  });
  if (failed) return 1;
  if (decode_chroma_band(pd, pd->planes[plane_cr])) return 1;
  return decode_chroma_band(pd, pd->planes[plane_cb]) != 0 ? 1 : 0;
}

}  // namespace vuk
