/*
 * Codes the node trees of each partition by walking them in step with the decision streams.
 * gather_partition_streams sets c.read, a plane_walk puts cursors on one plane's streams, and the
 * block walks take one code byte per node, while finish_node codes the base, values and pattern.
 * The luma, Cr and Cb passes follow one another on the same range encoder, c.coder, so their order
 * is the order of the stream. In inter frames the luma pass must also run first because it fills
 * the type maps that the chroma passes read.
 */
#include "entropy/frame_partitions.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/block_select.h"
#include "core/frame_pool.h"
#include "core/tree_planes.h"
#include "entropy/chroma_groups.h"
#include "entropy/node_coders.h"
#include "entropy/node_decisions.h"
#include "entropy/node_syntax.h"
#include "entropy/range_encoder.h"
#include "pattern/block_patterns.h"

namespace vuk {

namespace {

// Bit 3 of a node code marks the inter group. The three bits below it are the mode within the
// group and the level counts in steps of 16, so 16 * 2 + 8 + 3 = 43 is inter mode 3 at level 2.
constexpr uint32_t inter_group = 8;

// A tree's plane calls, and the encoder's own: the macroblock's planes and
// the quantiser base choice.
template <bool Luma>
struct plane_tree : tree_planes<Luma> {
  static void point(mb_level_context* ctx, int32_t col, int32_t row) {
    Luma ? point_luma_mb_planes(ctx, col, row) : point_chroma_mb_planes(ctx, col, row);
  }
  // s is passed by reference because the walk itself never moves its word cursor: the choice has
  // to, or check_streams_used fails.
  static uint32_t choose(int32_t x, int32_t y, int32_t l, uint32_t left, quant_lookahead& s,
                         const partition_coder& c) {
    const auto scaling = static_cast<uint32_t>(c.quant_scaling);
    return Luma ? choose_quant_base_luma(x, y, l, left, s, scaling, c.depth_value)
                : choose_quant_base_chroma(x, y, l, left, s, scaling, c.depth_value);
  }
};
using luma_tree = plane_tree<true>;
using chroma_tree = plane_tree<false>;

// One plane's walk over the partition's blocks: its streams and the state
// that runs from block to block.
struct plane_walk {
  partition_coder& c;
  plane_coder& pc;
  mb_level_context* ctx;
  bool inter;
  const uint8_t* codes;
  const uint8_t* codes_end;
  const int16_t* values;
  const int16_t* values_end;
  quant_lookahead look;
  quant_window q;

  // Needs c.read and the counts from gather_partition_streams. One walk serves the whole
  // partition, so the quantiser window and the activity run on across blocks but start afresh for
  // each plane.
  plane_walk(partition_coder& coder, int32_t plane, bool inter_frame)
      : c(coder), pc(coder.planes[plane]), ctx(&pc.level_context), inter(inter_frame) {
    codes = c.read.codes[plane];
    codes_end = codes + c.code_counts[plane];
    values = c.read.values[plane];
    values_end = values + c.value_counts[plane];
    look = {codes, codes_end, c.read.words[plane], c.read.words[plane] + c.word_counts[plane]};
    q = start_quant_window();
    // With a null active_coder the node coders would only count bits and write nothing.
    ctx->active_coder = &pc;
    ctx->value_activity = 0;
  }

  // Every stream ends exactly where the partition's last tree ends.
  void check_streams_used() const {
    assert(codes == codes_end && values == values_end && look.words == look.words_end);
  }

  // The node's quantiser index, choosing and coding a new base when the
  // timing rule asks for one.
  template <class tree>
  uint32_t quant_index(uint32_t code, int32_t x, int32_t y, int32_t level, uint32_t blocks_left) {
    return quant_index_of_node(q, code, [&](uint32_t cls) {
      // The look-ahead keeps its own code cursor, which is stale since the last choice. It is
      // moved to the current node here, while its word cursor stays where that choice left it.
      look.codes = codes;
      return encode_quant_base(pc, tree::choose(x, y, level, blocks_left, look, c), cls);
    });
  }

  // A node with its decisions coded: the base, the values and the pattern.
  template <class tree>
  void finish_node(uint32_t code, int32_t x, int32_t y, int32_t level, uint32_t blocks_left) {
    tree::bind(ctx, x, y, level);
    // Runs for nodes without values too, so a base that falls due is written at this node, ahead
    // of any values and the pattern.
    const uint32_t index = quant_index<tree>(code, x, y, level, blocks_left);
    // The number of entries the node takes from the param stream. With 0 the node coder is skipped
    // and the cursor stays, but the pattern below is still written.
    const uint32_t weight = node_weight_table[code];
    const uint32_t mode = code & 15;
    if (weight > 0) {
      // Masking off the inter bit gives both groups the same test: mode 8 + m is judged as m.
      tree::windows(ctx, level, (mode & 7) >= mode_vert4);
      ctx->block_quant = index;
      ctx->node_code = code;
      assert(values_end - values >= static_cast<ptrdiff_t>(weight));
      inter ? encode_node_pframe(ctx, values, mode) : encode_node(ctx, values, mode);
      values += weight;
    }
    // The frame decides here, not the node: an intra node of an inter frame also takes the diff
    // form, with its whole 4-bit mode.
    if (inter) {
      write_block_pattern_diff(ctx, ctx->node_params, level, static_cast<int32_t>(mode));
    } else {
      write_block_pattern_value(ctx, ctx->node_params, level, static_cast<int32_t>(mode));
    }
  }

  // Only peeks. The block walks step the cursor themselves, and only after quant_index or
  // finish_node, because the base choice must start at the byte of the current node.
  uint32_t next_byte() {
    assert(codes < codes_end);
    const uint32_t b = *codes;
    assert(b < 16);
    return b & 15;
  }
};

// The luma walk of one block. In inter frames the group of a 4x4 area is
// coded with its first node (the 4x4 node itself, or its first 2x2 cell);
// the other cells of a split 4x4 node share it.
void encode_luma_block(plane_walk& w, uint32_t blocks_left) {
  mb_level_context* ctx = w.ctx;
  plane_coder& pc = w.pc;
  int32_t x = 0, y = 0, level = luma_tree::root;
  bool group_known = false;
  [[maybe_unused]] uint32_t group = 0;
  // Each turn handles one byte. A split goes down one level at the same position; any other node
  // is finished, and the step then moves on and climbs out of completed parents.
  for (;;) {
    const uint32_t code = 16 * static_cast<uint32_t>(level) + w.next_byte();
    assert(node_code_invalid_table[code] == 0);
    assert(w.inter || node_code_inter(code) == 0);
    luma_tree::select(ctx, pc.nb_words, x, y, level);
    encode_split_flag(pc, code);
    if (level > 0 && (code & 15) == mode_rest4x4) {
      // The index is dropped because this byte brings no values, but a base that falls due is
      // still written here, ahead of the nodes below.
      w.quant_index<luma_tree>(code, x, y, level, blocks_left);  // widens the class window
      ++w.codes;
      --level;
      continue;
    }
    const uint32_t split = node_code_splits(code) ? 1 : 0;
    if (!w.inter) {
      // In key and intra frames a code that splits gets no mode after its split flag.
      if (!split) encode_mode_tree(pc, code, 2 * static_cast<uint32_t>(level));
    } else if (level >= 2) {
      encode_node_code(pc, static_cast<uint32_t>(level), 0, code);
    } else {
      if (!group_known) {
        encode_group_flag(pc, code);
        group_known = true;
        group = code & inter_group;
      }
      assert((code & inter_group) == group);
      encode_node_code_level1(pc, static_cast<uint32_t>(level), split, code);
    }
    w.finish_node<luma_tree>(code, x, y, level, blocks_left);
    ++w.codes;
    // Stored for a root node as well, before the return below, since the chroma walks later take
    // their group from the type maps.
    if (w.inter) store_node_inter_flag(ctx, level, x, y, code & inter_group);
    // A block coded as a single root node ends here, before a next step is looked up. The return
    // at the end of the loop serves blocks whose last node climbs back to the root.
    if (level == luma_tree::root) return;
    const walk_step& s = luma_tree::step(level, x, y);
    // The rebuild and the merge work on the node just coded, so both must come before x, y and
    // level move on.
    luma_tree::rebuild(ctx, s, level, x, y, w.inter);
    if (w.inter) merge_node_inter_flags(ctx, level, x, y, s.climb);
    // A 4x4 area ends with a level 1 node or with the climb after its last 2x2 cell. If
    // group_known stayed set, the next area would go out without its group flag.
    if (s.climb > 0 || level == 1) group_known = false;
    x += s.dx;
    y += s.dy;
    level += s.climb;
    if (level == luma_tree::root) return;
  }
}

// The chroma walk of one block. In inter frames each node's group is the one
// the luma trees left in the type map at its position and level; a split
// node above level 0 has none (its byte is the split mode).
void encode_chroma_block(plane_walk& w, uint32_t blocks_left) {
  mb_level_context* ctx = w.ctx;
  plane_coder& pc = w.pc;
  int32_t x = 0, y = 0, level = chroma_tree::root;
  for (;;) {
    const uint32_t byte = w.next_byte();
    chroma_tree::select(ctx, pc.nb_words, x, y, level);
    uint32_t code = 16 * static_cast<uint32_t>(level) + byte;
    if (level > 0 && byte == mode_rest4x4) {
      encode_split_flag(pc, code);
      w.quant_index<chroma_tree>(code, x, y, level, blocks_left);
      ++w.codes;
      --level;
      continue;
    }
    if (w.inter) {
      // The map pointer is read without an index, so it must already stand at this node's
      // position. No group flag is written for chroma, as luma has settled the group: at level 1,
      // byte 11 with group 8 gives 16 + (3 | 8) = 27.
      const uint32_t group = *ctx->block_type_map[level] & inter_group;
      assert((byte & inter_group) == group);
      code = 16 * static_cast<uint32_t>(level) + ((byte & 7) | group);
    } else {
      assert(node_code_inter(code) == 0);
    }
    assert(node_code_invalid_table[code] == 0);
    encode_split_flag(pc, code);
    const uint32_t split = node_code_splits(code) ? 1 : 0;
    if (w.inter) {
      // Unlike luma, chroma uses this form at every level.
      encode_node_code_level1(pc, static_cast<uint32_t>(level), split, code);
    } else if (!split) {
      encode_mode_tree(pc, code, 2 * static_cast<uint32_t>(level));
    }
    w.finish_node<chroma_tree>(code, x, y, level, blocks_left);
    ++w.codes;
    if (level == chroma_tree::root) return;
    const walk_step& s = chroma_tree::step(level, x, y);
    chroma_tree::rebuild(ctx, s, level, x, y, w.inter);
    x += s.dx;
    y += s.dy;
    level += s.climb;
    if (level == chroma_tree::root) return;
  }
}

// Runs `block(col, row, blocks_left)` over the partition's blocks in raster
// order.
template <class fn>
void for_each_block(const partition_coder& c, fn&& block) {
  // blocks_left leaves out the current block. With width_blocks 10, first block (8, 2) and
  // block_count 4, the calls are (8, 2) with 3 left, (9, 2) with 2, (0, 3) with 1 and (1, 3) with
  // 0.
  uint32_t col = c.first_col, row = c.first_row;
  for (uint32_t b = 0; b < c.block_count; ++b) {
    block(static_cast<int32_t>(col), static_cast<int32_t>(row), c.block_count - 1 - b);
    if (++col == c.width_blocks) {
      col = 0;
      ++row;
    }
  }
}

void encode_luma_pass(partition_coder& c, bool inter) {
  plane_walk w(c, plane_luma, inter);
  mb_level_context* ctx = w.ctx;
  mb_level_context* cr = &c.planes[plane_cr].level_context;
  mb_level_context* cb = &c.planes[plane_cb].level_context;
  if (inter) reset_node_inter_flags(ctx);
  for_each_block(c, [&](int32_t col, int32_t row, uint32_t left) {
    luma_tree::point(ctx, col, row);
    compute_mb_neighbour_flags(ctx, col, row);
    if (inter) {
      // The chroma contexts are placed on this block before the link so that the luma walk can
      // leave its groups in their maps; no chroma is coded in this pass.
      chroma_tree::point(cr, col, row);
      chroma_tree::point(cb, col, row);
      link_chroma_type_maps(ctx, cr, cb);
    }
    encode_luma_block(w, left);
  });
  w.check_streams_used();
}

void encode_chroma_pass(partition_coder& c, int32_t plane, bool inter) {
  assert(plane == plane_cr || plane == plane_cb);
  plane_walk w(c, plane, inter);
  for_each_block(c, [&](int32_t col, int32_t row, uint32_t left) {
    chroma_tree::point(w.ctx, col, row);
    compute_mb_neighbour_flags(w.ctx, col, row);
    encode_chroma_block(w, left);
  });
  w.check_streams_used();
}

// Appends n entries of `size` bytes from src at *at of a buffer of
// `capacity` bytes, as far as they fit; returns the entries appended.
uint32_t append_piece(uint8_t* dst, int64_t capacity, int64_t& at, const uint8_t* src, uint32_t n,
                      int64_t size) {
  // Room is counted in whole entries: capacity 10, at 4 and size 4 leave (10 - 4) / 4 = 1. With
  // asserts off, a piece of 3 is then cut to 1, and the returned count matches what was copied.
  const int64_t room = capacity > at ? (capacity - at) / size : 0;
  assert(room >= n);
  const int64_t take = std::min<int64_t>(n, room);
  if (take > 0) std::memcpy(dst + at, src, static_cast<size_t>(take * size));
  at += take * size;
  return static_cast<uint32_t>(take);
}

// Belongs after the flush, which can still move coder.out.
void record_partition(const partition_coder& c, partition_table& table) {
  const uint32_t p = c.partition_index;
  // Only the stored bytes count: past the hard end nothing was written.
  table.sizes[p] = static_cast<uint32_t>(c.coder.out - c.coder.start);
  table.data[p] = c.out_buffer;
  table.overflow[p] = c.coder.overflow ? 1 : 0;
}

// A negative capacity is raised to 0 first, since a cast of -1 to size_t would give a huge buffer
// size.
void start_partition(partition_coder& c) {
  start_range_encoder(c.coder, c.out_buffer,
                      static_cast<size_t>(std::max<int64_t>(c.out_capacity, 0)));
}

}  // namespace

void gather_partition_streams(partition_coder& c, const analysis_slice_table& table, uint32_t s) {
  assert(s < max_partitions && c.analysis_threads >= 1 && c.analysis_threads <= max_threads);
  constexpr int64_t entry_bytes[decision_stream_kinds] = {2, 4, 1};
  uint32_t* counts[decision_stream_kinds] = {c.value_counts, c.word_counts, c.code_counts};
  const void* reads[decision_stream_count];
  for (int k = 0; k < decision_stream_count; ++k) {
    // Undoes decision_stream_index: stream 5 is kind 5 / 3 = 1, the weights, at plane position 5 %
    // 3 = 2.
    const int kind = k / 3, plane = k % 3;
    const uint32_t* lengths = table.stream_length[k][s];
    uint32_t& count = counts[kind][plane];
    if (c.analysis_threads == 1) {
      // No copy is made, so the table's buffers must stay unchanged until this partition has been
      // coded.
      reads[k] = table.stream_buffer[k][s][0];
      count = lengths[0];
      continue;
    }
    uint8_t* const dst = kind == param_stream ? reinterpret_cast<uint8_t*>(c.value_streams[plane])
                         : kind == weight_stream ? reinterpret_cast<uint8_t*>(c.word_streams[plane])
                                                 : c.code_streams[plane];
    int64_t at = 0;
    count = 0;
    for (uint32_t t = 0; t < c.analysis_threads; ++t) {
      // Skipped before the thread's buffer pointer is used.
      if (lengths[t] == 0) continue;
      count += append_piece(dst, c.stream_capacity[k], at, table.stream_buffer[k][s][t], lengths[t],
                            entry_bytes[kind]);
    }
    reads[k] = dst;
  }
  // The entries are read through typed pointers, so param and weight buffers must be aligned for
  // 2-byte and 4-byte entries.
  for (int p = 0; p < 3; ++p) {
    c.read.values[p] = static_cast<const int16_t*>(reads[decision_stream_index(param_stream, p)]);
    c.read.words[p] = static_cast<const uint32_t*>(reads[decision_stream_index(weight_stream, p)]);
    c.read.codes[p] = static_cast<const uint8_t*>(reads[decision_stream_index(mode_stream, p)]);
  }
}

void encode_chroma_band(partition_coder& c, int32_t plane) { encode_chroma_pass(c, plane, false); }

void encode_chroma_band_pframe(partition_coder& c, int32_t plane) {
  encode_chroma_pass(c, plane, true);
}

void encode_partition_single_pass(partition_coder& c) {
  encode_luma_pass(c, false);
  encode_chroma_band(c, plane_cr);
  encode_chroma_band(c, plane_cb);
  flush_range_encoder(c.coder);
}

void encode_partition_residual(partition_coder& c) {
  encode_luma_pass(c, true);
  encode_chroma_band_pframe(c, plane_cr);
  encode_chroma_band_pframe(c, plane_cb);
  flush_range_encoder(c.coder);
}

void encode_frame_partitions(partition_coder* group_first, thread_sync* sync,
                             const analysis_slice_table* slice_data, partition_table* table,
                             const void* motion_field, int32_t mode) {
  const bool codes = mode == partitions_key || mode == partitions_intra ||
                     mode == partitions_residual || mode == partitions_side_info;
  // In any other mode codes is false and group_first is not even read; only the barrier below
  // remains.
  for (uint32_t i = 0; codes && i < group_first->group_size; ++i) {
    partition_coder& c = group_first[i];
    switch (mode) {
      case partitions_key:
      case partitions_intra:
        gather_partition_streams(c, *slice_data, c.partition_index);
        // Only a key frame resets the contexts, and it does so before the first symbol; an intra
        // frame goes on with the state it finds.
        if (mode == partitions_key) {
          for (plane_coder& pc : c.planes) reset_plane_contexts(pc);
          c.reset_side_info(c.side_info_coders, c.partition_index, motion_field);
        }
        start_partition(c);
        encode_partition_single_pass(c);
        record_partition(c, *table);
        break;
      case partitions_side_info:
        start_partition(c);
        // Nothing is flushed or recorded here: c.coder must stay as it is until the
        // partitions_residual call, whose recorded length then covers the side information too.
        c.encode_side_info(c.side_info_coders, c.partition_index, motion_field, &c.coder);
        switch_range_to_residual(c.coder);
        break;
      default:  // partitions_residual
        gather_partition_streams(c, *slice_data, c.partition_index);
        encode_partition_residual(c);
        record_partition(c, *table);
        break;
    }
  }
  // Reached in every mode, as a thread that stayed away would leave the others waiting.
  barrier_sync(sync);
}

}  // namespace vuk
