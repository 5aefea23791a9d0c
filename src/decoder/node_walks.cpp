#include "decoder/node_walks.h"

#include "core/block_select.h"
#include "core/level_context.h"
#include "core/tree_planes.h"
#include "decoder/node_decoders.h"
#include "decoder/node_readers.h"
#include "entropy/chroma_groups.h"
#include "entropy/node_syntax.h"
#include "pattern/block_patterns.h"

namespace vuk {

namespace {

constexpr uint32_t inter_group = 8;

// Whether a mode's values read the rows of the next finer level (Vert4, Gor4).
bool wide_mode(uint32_t mode) { return (mode & 7) >= 6; }

// The mode of an unsplit node, or of a level-0 node whose split flag was
// read as `split`. Inter frames: luma levels 2-3 read their group; luma
// levels 0-1 read one group at the first node of each 4x4 area (`group`,
// valid while `known`); chroma takes the group the luma walk left in the
// type map at the node.
template <bool Luma, bool Inter>
uint32_t decode_mode(plane_coder& pc, uint32_t level, uint32_t split, bool& known,
                     uint32_t& group) {
  if constexpr (!Inter) {
    return split ? 1 : decode_mode_tree(pc, 2 * level, 0);
  } else if constexpr (!Luma) {
    const uint32_t entry = static_cast<uint32_t>(*pc.level_context.block_type_map[level]);
    return decode_node_code_level1(pc, level, split, entry & inter_group);
  } else {
    if (level >= 2) return decode_node_code(pc, level, split);
    if (!known) {
      group = decode_group_flag(pc, level);
      known = true;
    }
    return decode_node_code_level1(pc, level, split, group);
  }
}

// One block's tree from its root, the block's planes already pointed at;
// 0, or 1 at an invalid node code. Key and intra pictures leave no node
// groups in the chroma type maps: only the chroma walks of predicted pictures
// read them, and the chroma band of these pictures rewrites every entry of
// its blocks before any read.
template <bool Luma, bool Inter>
uint32_t decode_block_tree(plane_coder& pc, quant_window& window) {
  using walk = tree_planes<Luma>;
  mb_level_context* ctx = &pc.level_context;
  const auto read_base = [&pc](uint32_t cls) { return decode_quant_base(pc, cls); };
  int32_t x = 0, y = 0, l = walk::root;
  bool group_known = false;
  uint32_t group = 0;
  for (;;) {
    walk::select(ctx, pc.nb_words, x, y, l);
    const uint32_t level = static_cast<uint32_t>(l);
    const uint32_t split = decode_split_flag(pc, level);
    if (split && l > 0) {
      // A split node only widens the quantiser's class window.
      quant_index_of_node(window, 16 * level + 1, read_base);
      --l;
      continue;
    }
    const uint32_t mode = decode_mode<Luma, Inter>(pc, level, split, group_known, group);
    const uint32_t code = 16 * level + mode;
    if (node_code_invalid_table[code]) return 1;
    walk::bind(ctx, x, y, l);
    if constexpr (Luma && Inter) store_node_inter_flag(ctx, l, x, y, code & inter_group);
    if (node_weight_table[code] != 0) walk::windows(ctx, l, wide_mode(mode));
    ctx->block_quant = quant_index_of_node(window, code, read_base);
    ctx->node_code = code;
    if (node_weight_table[code] != 0) {
      Inter ? decode_node_pframe(ctx, mode) : decode_node(ctx, mode);
    }
    if constexpr (Inter) {
      write_block_pattern_diff(ctx, ctx->node_params, l, static_cast<int32_t>(mode));
    } else {
      write_block_pattern_value(ctx, ctx->node_params, l, static_cast<int32_t>(mode));
    }
    if (l == walk::root) return 0;
    const walk_step& s = walk::step(l, x, y);
    walk::rebuild(ctx, s, l, x, y, Inter);
    if constexpr (Luma && Inter) merge_node_inter_flags(ctx, l, x, y, s.climb);
    // Each level-1 leaf reads its own group; the four cells of a split 4x4
    // node share the one read at the first of them.
    if (s.climb > 0 || l == 1) group_known = false;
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

// A chroma plane's band: a fresh quantiser window and running activity.
template <bool Inter>
uint32_t decode_chroma_trees(partition_decoder* pd, plane_coder& chroma) {
  mb_level_context* ctx = &chroma.level_context;
  ctx->active_coder = &chroma;
  ctx->value_activity = 0;
  quant_window window = start_quant_window();
  return for_each_block(*pd, [&](int32_t col, int32_t row) {
    point_chroma_mb_planes(ctx, col, row);
    compute_mb_neighbour_flags(ctx, col, row);
    return decode_block_tree<false, Inter>(chroma, window);
  });
}

// The luma trees of the run, then the Cr band and, unless it failed, the Cb
// band. An inter frame's luma walk leaves the groups in the chroma type
// maps of each block for the bands.
template <bool Inter>
uint32_t decode_partition_trees(partition_decoder* pd) {
  plane_coder& luma = pd->planes[plane_luma];
  mb_level_context* ctx = &luma.level_context;
  mb_level_context* cr = &pd->planes[plane_cr].level_context;
  mb_level_context* cb = &pd->planes[plane_cb].level_context;
  ctx->active_coder = &luma;
  ctx->value_activity = 0;
  if (Inter) reset_node_inter_flags(ctx);
  quant_window window = start_quant_window();
  const uint32_t failed = for_each_block(*pd, [&](int32_t col, int32_t row) {
    point_luma_mb_planes(ctx, col, row);
    compute_mb_neighbour_flags(ctx, col, row);
    if (Inter) {
      point_chroma_mb_planes(cr, col, row);
      point_chroma_mb_planes(cb, col, row);
      link_chroma_type_maps(ctx, cr, cb);
    }
    return decode_block_tree<true, Inter>(luma, window);
  });
  if (failed) return 1;
  if (decode_chroma_trees<Inter>(pd, pd->planes[plane_cr])) return 1;
  return decode_chroma_trees<Inter>(pd, pd->planes[plane_cb]) != 0 ? 1 : 0;
}

}  // namespace

uint32_t decode_chroma_band(partition_decoder* pd, plane_coder& chroma) {
  return decode_chroma_trees<false>(pd, chroma);
}

uint32_t decode_chroma_band_pframe(partition_decoder* pd, plane_coder& chroma) {
  return decode_chroma_trees<true>(pd, chroma);
}

uint32_t decode_partition_single_pass(partition_decoder* pd) {
  if (pd->error_count != 0) return 1;
  return decode_partition_trees<false>(pd);
}

uint32_t decode_partition_residual(partition_decoder* pd) {
  return decode_partition_trees<true>(pd);
}

}  // namespace vuk
