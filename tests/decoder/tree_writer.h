// A writer of random node trees: the encoder's side of key, intra and inter
// frames, node by node with the encoder's syntax and value coders, written
// into a partition set of its own (the picture the encoder reconstructs):
// random trees, modes, groups, quantiser bases and targets, each partition
// through its own range encoder. Inter trees mix intra and inter leaves,
// every mode where it is valid, the value-less nodes (mode 14 on a 2x2
// cell, mode 9 above) and the groups that the four cells of a split 4x4
// node share; the chroma groups follow from the luma trees. A chosen 2x2
// node may get an invalid code (6 or 7 in the intra group, 15 in the inter
// group); the writer then stops as the decoder must (nothing more in that
// partition).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/block_select.h"
#include "core/level_context.h"
#include "decoder/packet_reader.h"
#include "entropy/chroma_groups.h"
#include "entropy/node_coders.h"
#include "entropy/node_decisions.h"
#include "entropy/node_syntax.h"
#include "entropy/range_coder.h"
#include "entropy/range_encoder.h"
#include "pattern/block_patterns.h"
#include "tests/decoder/partition_rig.h"

namespace vuk::test {

struct tree_plan {
  std::mt19937 rng;
  bool inter = false;  // the residual of an inter frame
  // The invalid node: plane (0 luma, 1 Cr, 2 Cb) and ordinal among that
  // plane's 2x2 nodes in the partition; -1 for none.
  int invalid_plane = -1;
  int64_t invalid_at = -1;
  int64_t cells = 0;  // 2x2 nodes of the current plane so far
  explicit tree_plan(uint32_t seed) : rng(seed) {}
};

template <bool Luma>
struct plane_calls {
  static constexpr int32_t root = Luma ? 3 : 2;
  static void select(mb_level_context* c, uint32_t* w, int32_t x, int32_t y, int32_t l) {
    Luma ? select_luma_block_context(c, w, x, y, l) : select_chroma_block_context(c, w, x, y, l);
  }
  static void bind(mb_level_context* c, int32_t x, int32_t y, int32_t l) {
    Luma ? bind_luma_mb_value_planes(c, x, y, l) : bind_chroma_mb_value_planes(c, x, y, l);
    Luma ? bind_luma_mb_diff_planes(c, x, y, l) : bind_chroma_mb_diff_planes(c, x, y, l);
  }
  static void rows(mb_level_context* c, int32_t l, bool wide) {
    if (Luma) {
      wide ? set_luma_level_row_windows_wide(c, l) : set_luma_level_row_windows(c, l);
    } else {
      wide ? set_chroma_level_row_windows_wide(c, l) : set_chroma_level_row_windows(c, l);
    }
  }
  static walk_step step(int32_t x, int32_t y, int32_t l) {
    return Luma ? luma_walk_steps.at[l][y][x] : chroma_walk_steps.at[l][y][x];
  }
  static void rebuild(mb_level_context* c, const walk_step& s, int32_t l, int32_t x, int32_t y,
                      int32_t inter) {
    Luma ? rebuild_luma_mb_upper_levels(c, &s, l, x, y, inter)
         : rebuild_chroma_upper_levels(c, &s, l, x, y, inter);
  }
};

// A random mode of group g (0 intra, 8 inter) that an unsplit node at level
// l can have; `invalid` gives one of the codes the walks refuse (level 0).
inline uint32_t random_mode(std::mt19937& rng, uint32_t l, uint32_t g, bool invalid) {
  if (invalid) return g ? 15 : 6 + rng() % 2;
  static const uint32_t intra[] = {0, 2, 3, 4, 5, 6, 7};
  static const uint32_t inter_cell[] = {8, 10, 11, 12, 13, 14};
  static const uint32_t inter[] = {8, 9, 10, 11, 12, 13, 14, 15};
  if (!g) return intra[rng() % (l == 0 ? 5 : 7)];
  return l == 0 ? inter_cell[rng() % 6] : inter[rng() % 8];
}

// The node code of an inter frame's node, coded with the inter syntax: a
// luma node at levels 2-3 its own group, at levels 0-1 the group of its 4x4
// area (chosen and coded at the area's first node), a chroma node the group
// the luma trees left in its type map entry.
template <bool Luma>
inline uint32_t write_inter_code(plane_coder& pc, tree_plan& plan, uint32_t l, bool split,
                                 bool invalid, bool& known, uint32_t& group) {
  mb_level_context* ctx = &pc.level_context;
  uint32_t g;
  if (!Luma) {
    g = static_cast<uint32_t>(*ctx->block_type_map[l]) & 8u;
  } else if (l >= 2) {
    g = plan.rng() % 3 ? 8 : 0;
  } else {
    if (!known) group = plan.rng() % 3 ? 8 : 0;
    g = group;
  }
  const uint32_t code = 16 * l + (split ? g + 1 : random_mode(plan.rng, l, g, invalid));
  encode_split_flag(pc, code);
  if (Luma && l >= 2) {
    encode_node_code(pc, l, 0, code);
  } else {
    if (Luma && !known) {
      encode_group_flag(pc, code);
      known = true;
    }
    encode_node_code_level1(pc, l, split ? 1 : 0, code);
  }
  return code & 15;
}

// One block's tree; false when it wrote the planned invalid code.
template <bool Luma>
inline bool write_block_tree(plane_coder& pc, quant_window& window, tree_plan& plan, int plane) {
  using calls = plane_calls<Luma>;
  mb_level_context* ctx = &pc.level_context;
  std::uniform_int_distribution<int> target(-2000, 6000);
  const auto choose_base = [&](uint32_t cls) {
    return encode_quant_base(pc, static_cast<uint32_t>(plan.rng() % 64), cls);
  };
  int32_t x = 0, y = 0, l = calls::root;
  bool group_known = false;
  uint32_t group = 0;
  for (;;) {
    calls::select(ctx, pc.nb_words, x, y, l);
    const bool counted = l == 0 && plane == plan.invalid_plane;
    const bool invalid = counted && plan.cells == plan.invalid_at;
    if (counted) ++plan.cells;
    const bool split = !invalid && plan.rng() % 8 < (l == 0 ? 2u : 4u);
    if (split && l > 0) {
      encode_split_flag(pc, 16 * static_cast<uint32_t>(l) + 1);
      quant_index_of_node(window, 16 * static_cast<uint32_t>(l) + 1, choose_base);
      --l;
      continue;
    }
    const uint32_t level = static_cast<uint32_t>(l);
    uint32_t mode;
    if (plan.inter) {
      mode = write_inter_code<Luma>(pc, plan, level, split, invalid, group_known, group);
    } else {
      mode = split ? 1 : random_mode(plan.rng, level, 0, invalid);
      encode_split_flag(pc, 16 * level + mode);
      encode_mode_tree(pc, 16 * level + mode, 2 * level);
    }
    const uint32_t code = 16 * level + mode;
    if (invalid) return false;
    calls::bind(ctx, x, y, l);
    if constexpr (Luma) store_node_inter_flag(ctx, l, x, y, code & 8);
    const bool values = node_weight_table[code] != 0;
    if (values) calls::rows(ctx, l, (mode & 7) >= 6);
    ctx->block_quant = quant_index_of_node(window, code, choose_base);
    ctx->node_code = code;
    if (values) {
      int16_t targets[4];
      for (int16_t& t : targets) t = static_cast<int16_t>(target(plan.rng));
      plan.inter ? encode_node_pframe(ctx, targets, mode) : encode_node(ctx, targets, mode);
    }
    if (plan.inter) {
      write_block_pattern_diff(ctx, ctx->node_params, l, static_cast<int32_t>(mode));
    } else {
      write_block_pattern_value(ctx, ctx->node_params, l, static_cast<int32_t>(mode));
    }
    if (l == calls::root) return true;
    const walk_step s = calls::step(x, y, l);
    calls::rebuild(ctx, s, l, x, y, plan.inter ? 1 : 0);
    if constexpr (Luma) {
      if (s.climb > 0) merge_node_inter_flags(ctx, l, x, y, s.climb);
    }
    if (s.climb > 0 || l == 1) group_known = false;
    x += s.dx;
    y += s.dy;
    l += s.climb;
    if (l == calls::root) return true;
  }
}

// The writer's pass over one partition (its three planes coded through one
// range encoder); false once the planned invalid code is written.
inline bool write_partition(partition_decoder& pd, tree_plan& plan) {
  auto blocks = [&pd](auto&& visit) {
    uint32_t col = pd.first_col, row = pd.first_row;
    for (uint32_t k = 0; k < pd.block_count; ++k) {
      if (!visit(static_cast<int32_t>(col), static_cast<int32_t>(row))) return false;
      if (++col == pd.block_cols) {
        col = 0;
        ++row;
      }
    }
    return true;
  };
  mb_level_context* luma = &pd.planes[plane_luma].level_context;
  mb_level_context* cr = &pd.planes[plane_cr].level_context;
  mb_level_context* cb = &pd.planes[plane_cb].level_context;
  reset_node_inter_flags(luma);
  luma->value_activity = 0;
  quant_window window = start_quant_window();
  plan.cells = 0;
  if (!blocks([&](int32_t col, int32_t row) {
        point_luma_mb_planes(luma, col, row);
        point_chroma_mb_planes(cr, col, row);
        point_chroma_mb_planes(cb, col, row);
        link_chroma_type_maps(luma, cr, cb);
        compute_mb_neighbour_flags(luma, col, row);
        return write_block_tree<true>(pd.planes[plane_luma], window, plan, 0);
      }))
    return false;
  for (int plane : {plane_cr, plane_cb}) {
    mb_level_context* ctx = &pd.planes[plane].level_context;
    ctx->value_activity = 0;
    window = start_quant_window();
    plan.cells = 0;
    if (!blocks([&](int32_t col, int32_t row) {
          point_chroma_mb_planes(ctx, col, row);
          compute_mb_neighbour_flags(ctx, col, row);
          return write_block_tree<false>(pd.planes[plane], window, plan, plane);
        }))
      return false;
  }
  return true;
}

// An encoder-side partition set and the packets its writer makes: the
// partitions of each frame back to back in an exact-size block.
struct frame_data {
  std::unique_ptr<uint8_t[]> data;
  partition_sizes sizes{};
  std::vector<bool> complete;  // by partition: no invalid code written
};

struct tree_writer {
  partition_set enc;
  std::vector<range_encoder> coders = std::vector<range_encoder>(max_partitions);
  std::vector<std::vector<uint8_t>> out =
      std::vector<std::vector<uint8_t>>(max_partitions, std::vector<uint8_t>(1 << 20));

  // Codes an inter frame's side information of partition i on its range
  // encoder, ahead of the residual; when empty, inter partitions hold none.
  std::function<void(uint32_t, range_encoder&)> side_info;

  tree_writer(int32_t w, int32_t h, int32_t log2_partitions) : enc(w, h, 1, log2_partitions) {}

  // One frame; a key frame resets every context first. An inter frame's
  // residual starts where its side information ended (or, without
  // side_info, where a side information pass would have), with the scaled
  // range switched.
  frame_data frame(bool key, uint32_t seed, int invalid_partition = -1, int invalid_plane = -1,
                   int64_t invalid_at = -1, bool inter = false) {
    frame_data f;
    std::vector<std::vector<uint8_t>> bytes(enc.partitions);
    for (uint32_t i = 0; i < enc.partitions; ++i) {
      partition_decoder& pd = enc.pd[i];
      start_range_encoder(coders[i], out[i].data(), out[i].size());
      if (inter) {
        if (side_info) side_info(i, coders[i]);
        switch_range_to_residual(coders[i]);
      }
      for (plane_coder& pc : pd.planes) {
        if (key) reset_plane_contexts(pc);
        pc.encoder = &coders[i];
        pc.decoder = nullptr;
      }
      tree_plan plan(seed * 977 + i);
      plan.inter = inter;
      if (static_cast<int>(i) == invalid_partition) {
        plan.invalid_plane = invalid_plane;
        plan.invalid_at = invalid_at;
      }
      f.complete.push_back(write_partition(pd, plan));
      flush_range_encoder(coders[i]);
      bytes[i].assign(coders[i].start, coders[i].out);
    }
    size_t total = 0;
    for (const auto& b : bytes) total += b.size();
    f.data.reset(new uint8_t[total + 1]);
    size_t at = 0;
    for (uint32_t i = 0; i < enc.partitions; ++i) {
      std::memcpy(f.data.get() + at, bytes[i].data(), bytes[i].size());
      f.sizes.starts[i] = f.data.get() + at;
      f.sizes.sizes[i] = static_cast<uint32_t>(bytes[i].size());
      at += bytes[i].size();
    }
    f.sizes.total = static_cast<uint32_t>(total);
    return f;
  }
};

}  // namespace vuk::test
