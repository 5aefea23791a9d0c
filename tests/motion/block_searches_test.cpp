// The per-size block searches: what each of the twelve drivers hands the fine
// search (recorded by a double), the windows and kernels of blocks at the
// picture's edges, the reach beyond those edges with the real fine search,
// and known displacements found with the real kernels.
#include "motion/block_searches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/threads.h"
#include "motion/distortion_kernels.h"
#include "motion/fine_search.h"
#include "motion/rd_kernels.h"
#include "tests/motion/block_search_rig.h"

namespace {

using namespace vuk;
using namespace vuk::testing_rig;

// --- The twelve shapes ------------------------------------------------------

// A shape: its driver, parent side, nominal size, and for a half which cut.
struct shape {
  size_search_id id;
  const char* name;
  int32_t parent, w, h;
  bool square;
  bool top_bottom;  // halves: the cut runs across (offset along y)
};

constexpr shape shapes[] = {
    {size_search_32x32, "32x32", 64, 32, 32, true, false},
    {size_search_16x16, "16x16", 32, 16, 16, true, false},
    {size_search_8x8, "8x8", 16, 8, 8, true, false},
    {size_search_4x4, "4x4", 8, 4, 4, true, false},
    {size_search_64x32, "64x32", 64, 64, 32, false, true},
    {size_search_32x64, "32x64", 64, 32, 64, false, false},
    {size_search_32x16, "32x16", 32, 32, 16, false, true},
    {size_search_16x32, "16x32", 32, 16, 32, false, false},
    {size_search_16x8, "16x8", 16, 16, 8, false, true},
    {size_search_8x16, "8x16", 16, 8, 16, false, false},
    {size_search_8x4, "8x4", 8, 8, 4, false, true},
    {size_search_4x8, "4x8", 8, 4, 8, false, false},
};

// Cells of a parent's 2x2 children.
struct cell {
  int c, r;
};

// One part of a parent: a quarter (q 4..7) or a half (offset along its cut),
// the child whose entry is the block's own, the child that receives the
// result and, for a half, the two children whose lists are merged (first,
// second).
struct part {
  int32_t q;  // 0 for a half
  int32_t offset;
  cell own, receiving, first, second;
};

std::vector<part> parts_of(const shape& s) {
  const int32_t half = s.parent / 2;
  if (s.square)
    return {{4, 0, {0, 0}, {0, 0}, {}, {}},
            {5, 0, {1, 0}, {1, 0}, {}, {}},
            {6, 0, {0, 1}, {0, 1}, {}, {}},
            {7, 0, {1, 1}, {1, 1}, {}, {}}};
  if (s.top_bottom)  // top half: result in the bottom-left; bottom: bottom-right
    return {{0, 0, {0, 0}, {0, 1}, {0, 0}, {1, 0}}, {0, half, {0, 1}, {1, 1}, {0, 1}, {1, 1}}};
  return {{0, 0, {0, 0}, {0, 0}, {0, 0}, {0, 1}}, {0, half, {1, 0}, {1, 0}, {1, 0}, {1, 1}}};
}

// The part's offset inside its parent in samples.
cell offset_of(const shape& s, const part& p) {
  if (s.square) return {((p.q - 4) & 1) * s.parent / 2, ((p.q - 4) >> 1) * s.parent / 2};
  return s.top_bottom ? cell{0, p.offset} : cell{p.offset, 0};
}

// Runs a part's driver through the procedure with the given fine search.
uint32_t run_part(block_search_rig& rig, const shape& s, const part& p, int32_t child0,
                  int32_t parent, uint32_t* acc, fine_search_fn fine) {
  motion_analysis_context& c = rig.ctx();
  const int g = grid_of_side(s.parent / 2);
  if (!s.square) {
    run_half_search(&c, s.id, p.offset, child0, parent, fine);
    return 0;
  }
  const cell at = offset_of(s, p);
  if (s.id == size_search_4x4)
    return run_square_search(&c, s.id, p.q, at.c, at.r, child0, parent,
                             rig.field().ref_lists[g] + child0,
                             rig.field().ref_lists[grid8] + parent, acc, fine);
  const int32_t own = child0 + p.own.r * c.grid_cols[g] + p.own.c;
  return run_square_search(&c, s.id, p.q, at.c, at.r, child0, parent,
                           rig.field().ref_lists[g] + own, nullptr, acc, fine);
}

// --- The recording fine search ---------------------------------------------

// What one call of the fine search was handed.
struct fine_call {
  int32_t loaded_ref;
  const uint8_t* planes[24];
  int limit;
  int32_t me_mode;
  bool use_start, chroma;
  int32_t start[2];
  int32_t position_code;
  const motion_entry *parent, *sibling, *own;
  exclusive_window window;
  int32_t origin[2];
  block_kernel kernels[4];
  const int16_t* source16[2];
  const uint8_t* source8[3];
  int32_t block_size[2];
  const uint16_t* rd_entries[2];
};

// The double's answer for the loaded reference: vector, cost, vector cost.
struct fine_answer {
  int32_t x, y;
  uint32_t cost, vector_cost;
};

struct recording {
  motion_analysis_context* ctx = nullptr;
  std::vector<fine_call> calls;
  fine_answer answers[max_ref_slots] = {};
  std::vector<inclusive_window> fine_windows;  // what the real fine search worked in
};
recording* recorder = nullptr;

void recording_fine_search(block_search_context* c, int limit, int32_t me_mode, bool use_start,
                           bool chroma) {
  fine_call k{};
  k.loaded_ref = recorder->ctx->loaded_ref;
  std::copy(c->phase_planes, c->phase_planes + 24, k.planes);
  k.limit = limit;
  k.me_mode = me_mode;
  k.use_start = use_start;
  k.chroma = chroma;
  k.start[0] = c->best_vector[0];
  k.start[1] = c->best_vector[1];
  k.position_code = c->position_code;
  k.parent = c->parent_entry;
  k.sibling = c->sibling_entries;
  k.own = c->own_entry;
  k.window = c->search_window;
  k.origin[0] = c->block_origin2[0];
  k.origin[1] = c->block_origin2[1];
  std::copy(c->block_cost_kernels, c->block_cost_kernels + 4, k.kernels);
  k.source16[0] = c->block_source16[0];
  k.source16[1] = c->block_source16[1];
  std::copy(c->block_source8, c->block_source8 + 3, k.source8);
  k.block_size[0] = c->block_size[0];
  k.block_size[1] = c->block_size[1];
  k.rd_entries[0] = c->rd_plane_entries[0];
  k.rd_entries[1] = c->rd_plane_entries[1];
  recorder->calls.push_back(k);
  const fine_answer& a = recorder->answers[k.loaded_ref];
  c->best_vector[0] = a.x;
  c->best_vector[1] = a.y;
  c->best_cost = a.cost;
  c->best_vector_cost = a.vector_cost;
}

// Records, then runs the real fine search and records the window it used.
void windowed_fine_search(block_search_context* c, int limit, int32_t me_mode, bool use_start,
                          bool chroma) {
  recording_fine_search(c, limit, me_mode, use_start, chroma);
  fine_search_block(c, limit, me_mode, use_start, chroma);
  recorder->fine_windows.push_back(c->fine_window);
}

// Installs a recording for the lifetime of the object.
struct recording_scope {
  recording rec;
  explicit recording_scope(motion_analysis_context& ctx) {
    rec.ctx = &ctx;
    recorder = &rec;
  }
  ~recording_scope() { recorder = nullptr; }
};

block_ref_list make_list(std::vector<uint8_t> refs) {
  block_ref_list l{};
  l.count = static_cast<uint8_t>(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) l.refs[i] = refs[i];
  chosen_ref(l) = 0xEE;
  return l;
}

std::vector<uint8_t> entries_of(const block_ref_list& l) {
  return std::vector<uint8_t>(l.refs, l.refs + l.count);
}

bool same_entry(const motion_entry& a, const motion_entry& b) {
  return a.whole.x == b.whole.x && a.whole.y == b.whole.y && a.whole.cost == b.whole.cost &&
         a.half.x == b.half.x && a.half.y == b.half.y && a.half.cost == b.half.cost;
}

// Parents whose children lie wholly inside a 128x96 picture, by side.
cell recorded_parent(int32_t side) {
  return side == 64 ? cell{0, 0} : side == 32 ? cell{1, 1} : side == 16 ? cell{2, 1} : cell{3, 2};
}

// Every driver and part with the list {0, 3, 5} (a half merges {0, 3} and
// {0, 5, 3} into it): the references searched in order, the reference
// loaded at each call (a slot already loaded is not copied again), the
// entries and flags handed over, where each result lands, the pruned list,
// the reference loaded at the end, the accumulator and the result.
TEST(BlockSearches, WhatEachDriverHandsTheFineSearch) {
  static const uint8_t sentinel[1] = {};
  const int searched[] = {0, 3, 5};
  for (const shape& s : shapes)
    for (const part& p : parts_of(s)) {
      SCOPED_TRACE(testing::Message() << s.name << " q " << p.q << " offset " << p.offset);
      block_search_rig rig(128, 96, 6);
      motion_analysis_context& c = rig.ctx();
      block_search_context& b = rig.search();
      rig.set_mode(5, true, true);
      b.block_lambda = 256;
      const int g = grid_of_side(s.parent / 2), pg = grid_of_side(s.parent);
      const cell at = recorded_parent(s.parent);
      rig.prepare_parent(s.parent, at.c, at.r);
      const int32_t parent = rig.index(pg, at.c, at.r);
      const int32_t child0 = rig.index(g, 2 * at.c, 2 * at.r);
      const int32_t cols = c.grid_cols[g];
      auto child = [&](cell k) { return child0 + k.r * cols + k.c; };

      // Entries of every reference: distinct start vectors and canaries.
      for (int r = 0; r < 6; ++r) {
        for (int k = 0; k < 4; ++k) {
          const int16_t v = static_cast<int16_t>(40 * r + 4 * k + 1);
          rig.entry(r, g, child({k & 1, k >> 1})) = {{v, static_cast<int16_t>(-v), 777},
                                                     {11, 12, 888}};
        }
        rig.entry(r, pg, parent) = {{static_cast<int16_t>(r), 9, 999}, {13, 14, 555}};
      }
      // The lists: the quarter's (or the 4x4's parent 8x8 list), or the two
      // children a half covers.
      block_ref_list* out_list = nullptr;
      if (s.id == size_search_4x4) {
        rig.list(grid8, parent) = make_list({0, 3, 5});
        out_list = &rig.list(g, child(p.own));
        *out_list = make_list({0, 1});
      } else if (s.square) {
        out_list = &rig.list(g, child(p.own));
        *out_list = make_list({0, 3, 5});
      } else {
        rig.list(g, child(p.first)) = make_list({0, 3});
        rig.list(g, child(p.second)) = make_list({0, 5, 3});
        out_list = &rig.half_list(g, child(p.receiving));
      }
      std::vector<motion_entry> before;
      for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 4; ++k) before.push_back(rig.entry(r, g, child({k & 1, k >> 1})));
      const block_ref_list parent8_before = rig.list(grid8, parent);
      const block_ref_list first_before = rig.list(g, child(p.first));
      const block_ref_list second_before = rig.list(g, child(p.second));

      // Reference 0 counts as loaded already, with planes of its own.
      c.loaded_ref = 0;
      std::fill(b.phase_planes, b.phase_planes + 24, sentinel);
      recording_scope scope(c);
      const uint32_t costs[] = {5000, 4000, 9000};
      for (int j = 0; j < 3; ++j)
        scope.rec.answers[searched[j]] = {10 * searched[j] + 1, -(10 * searched[j] + 2), costs[j],
                                          100u + searched[j]};
      const uint32_t index0 = ref_index_cost(b, 0);
      uint32_t acc = 70;
      const uint32_t result = run_part(rig, s, p, child0, parent, &acc, recording_fine_search);

      const std::vector<fine_call>& calls = scope.rec.calls;
      ASSERT_EQ(calls.size(), 3u);
      const bool starts = s.square && s.id != size_search_4x4;
      const int32_t limit = s.parent >= 32 ? 24 : s.parent == 16 ? 16 : 12;  // me_mode 5
      for (int j = 0; j < 3; ++j) {
        const fine_call& k = calls[j];
        const int r = searched[j];
        SCOPED_TRACE(testing::Message() << "reference " << r);
        EXPECT_EQ(k.loaded_ref, r);
        for (int i = 0; i < 16; ++i)
          EXPECT_EQ(k.planes[i], r == 0 ? sentinel : rig.buffer(r).me_luma[i]);
        for (int i = 0; i < 4; ++i) {
          EXPECT_EQ(k.planes[16 + i], r == 0 ? sentinel : rig.buffer(r).me_chroma[0][i]);
          EXPECT_EQ(k.planes[20 + i], r == 0 ? sentinel : rig.buffer(r).me_chroma[1][i]);
        }
        EXPECT_EQ(k.limit, limit);
        EXPECT_EQ(k.me_mode, 5);
        EXPECT_TRUE(k.chroma);
        EXPECT_EQ(k.use_start, starts);
        if (starts) {
          EXPECT_EQ(k.start[0], before[4 * r + p.own.r * 2 + p.own.c].whole.x);
          EXPECT_EQ(k.start[1], before[4 * r + p.own.r * 2 + p.own.c].whole.y);
        }
        EXPECT_EQ(k.position_code, s.square ? p.q - 4 : 4);
        EXPECT_EQ(k.parent, &rig.entry(r, pg, parent));
        EXPECT_EQ(k.sibling, &rig.entry(r, g, child0));
        EXPECT_EQ(k.own, &rig.entry(r, g, child(p.own)));
      }
      // Results: a quarter's whole entry with its half words reset, or the
      // receiving child's half words; nothing else.
      for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 4; ++k) {
          const cell kc{k & 1, k >> 1};
          const motion_entry& e = rig.entry(r, g, child(kc));
          motion_entry expected = before[4 * r + k];
          const bool listed = r == 0 || r == 3 || r == 5;
          const cell target = s.square ? p.own : p.receiving;
          if (listed && kc.c == target.c && kc.r == target.r) {
            const fine_answer& a = scope.rec.answers[r];
            const scored_vector v{static_cast<int16_t>(a.x), static_cast<int16_t>(a.y), a.cost};
            if (s.square)
              expected = {v, {0, 0, no_candidate_cost}};
            else
              expected.half = v;
          }
          EXPECT_TRUE(same_entry(e, expected)) << "reference " << r << " child " << k;
        }
      // The list: 3 priced dearer than 0 and 5 dropped, 3 the best.
      EXPECT_EQ(entries_of(*out_list), (std::vector<uint8_t>{0, 3}));
      EXPECT_EQ(chosen_ref(*out_list), 3);
      if (s.id == size_search_4x4) {
        EXPECT_EQ(entries_of(rig.list(grid8, parent)), entries_of(parent8_before));
      } else if (!s.square) {
        EXPECT_EQ(entries_of(rig.list(g, child(p.first))), entries_of(first_before));
        EXPECT_EQ(entries_of(rig.list(g, child(p.second))), entries_of(second_before));
      }
      // The loaded reference: a square search keeps its last, a half search
      // loads reference 0 again.
      const int end_ref = s.square ? 5 : 0;
      EXPECT_EQ(c.loaded_ref, end_ref);
      EXPECT_EQ(b.phase_planes[0], rig.buffer(end_ref).me_luma[0]);
      EXPECT_EQ(c.ref_levels, rig.buffer(end_ref).planes);
      if (s.square) {
        EXPECT_EQ(acc, 70 + 5000 + index0);
        EXPECT_EQ(result, 100u);
      } else {
        EXPECT_EQ(acc, 70u);
      }
    }
}

// Empty lists: a square search searches nothing, adds nothing and returns 0
// (its band search never hands one over, which debug builds assert); a half
// whose merged list is empty searches nothing, its list becomes {0} with
// best 0 and the receiving child's half words stay. A merged list of
// reference 0 alone searches it without loading it again.
TEST(BlockSearches, EmptyAndSingleLists) {
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    block_search_rig rig(128, 96, 4);
    motion_analysis_context& c = rig.ctx();
    const int g = grid_of_side(s.parent / 2), pg = grid_of_side(s.parent);
    const cell at = recorded_parent(s.parent);
    rig.prepare_parent(s.parent, at.c, at.r);
    const int32_t parent = rig.index(pg, at.c, at.r);
    const int32_t child0 = rig.index(g, 2 * at.c, 2 * at.r);
    const part p = parts_of(s)[0];
    const int32_t cols = c.grid_cols[g];
    auto child = [&](cell k) { return child0 + k.r * cols + k.c; };
    recording_scope scope(c);
    uint32_t acc = 70;
    if (s.square) {
      block_ref_list& list =
          s.id == size_search_4x4 ? rig.list(grid8, parent) : rig.list(g, child0);
      list = make_list({});
      uint32_t result = 99;
      EXPECT_DEBUG_DEATH(result = run_part(rig, s, p, child0, parent, &acc, recording_fine_search),
                         "");
#ifdef NDEBUG
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(acc, 70u);
      EXPECT_TRUE(scope.rec.calls.empty());
#endif
      continue;
    }
    static const uint8_t sentinel[1] = {};
    for (const bool single : {false, true}) {
      rig.list(g, child(p.first)) = make_list({0});
      rig.list(g, child(p.second)) =
          make_list(single ? std::vector<uint8_t>{0} : std::vector<uint8_t>{});
      motion_entry& receiving = rig.entry(0, g, child(p.receiving));
      receiving.half = {5, 6, 4321};
      c.loaded_ref = 0;
      std::fill(rig.search().phase_planes, rig.search().phase_planes + 24, sentinel);
      scope.rec.calls.clear();
      run_part(rig, s, p, child0, parent, &acc, recording_fine_search);
      const block_ref_list& out = rig.half_list(g, child(p.receiving));
      EXPECT_EQ(entries_of(out), std::vector<uint8_t>{0});
      EXPECT_EQ(chosen_ref(out), 0);
      EXPECT_EQ(scope.rec.calls.size(), single ? 1u : 0u);
      if (!single) {
        EXPECT_EQ(receiving.half.x, 5);
        EXPECT_EQ(receiving.half.cost, 4321u);
      }
      EXPECT_EQ(c.loaded_ref, 0);
      EXPECT_EQ(rig.search().phase_planes[0], sentinel);
    }
  }
}

// --- Preparing superblocks and 32x32 blocks --------------------------------

// A superblock or 32x32 block: the picture, side and place; its size inside
// the picture; the window (win_min_x, win_max_x, win_min_y, win_max_y) from
// the landed window functions; the part_extent flags.
struct parent_case {
  int32_t width, height, side;
  cell at;
  int32_t w, h;
  int32_t window[4];
  int32_t extent[2];
};

// Its place in its grid, its size, the children's grid, the window, the
// 8-bit source and the tile copies of the parts inside the picture (tiles
// outside keep what they held); entry_grid becomes the superblock grid for
// a superblock and stays for a 32x32 block.
TEST(BlockSearches, PreparesSuperblocksAnd32x32Blocks) {
  const parent_case cases[] = {
      {112, 96, 64, {0, 0}, 64, 64, {-8, 56, -8, 40}, {-1, -1}},
      {112, 96, 64, {1, 0}, 48, 64, {-72, 8, -8, 40}, {-1, -1}},
      {112, 96, 64, {1, 1}, 48, 32, {-72, 8, -72, 8}, {-1, 0}},
      {96, 80, 64, {1, 0}, 32, 64, {-72, 8, -8, 24}, {0, -1}},
      {96, 80, 64, {1, 1}, 32, 16, {-72, 8, -72, 8}, {0, 0}},
      {112, 96, 32, {3, 0}, 16, 32, {-104, 8, -8, 72}, {0, -1}},
      {112, 96, 32, {1, 2}, 32, 32, {-40, 56, -72, 8}, {-1, -1}},
      {96, 80, 32, {2, 2}, 32, 16, {-72, 8, -72, 8}, {-1, 0}},
  };
  constexpr int16_t canary = -7;
  for (const parent_case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " side " << k.side << " ("
                                    << k.at.c << ", " << k.at.r << ")");
    block_search_rig rig(k.width, k.height, 1);
    motion_analysis_context& c = rig.ctx();
    block_search_context& b = rig.search();
    rig.set_mode(4, true, true);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < rig.rows(p); ++y)
        for (int x = 0; x < rig.cols(p); ++x)
          rig.source(p)[y * rig.pitch(p) + x] = static_cast<uint8_t>(7 * x + 13 * y + 50 * p);
    std::fill(b.source_tiles, b.source_tiles + 16 * luma_tile_stride, canary);
    std::fill(b.source_tiles_chroma, b.source_tiles_chroma + 16 * chroma_tile_stride, canary);
    b.entry_grid[0] = b.entry_grid[1] = -3;
    rig.prepare_parent(k.side, k.at.c, k.at.r);
    const int g = grid_of_side(k.side);
    EXPECT_EQ(b.search_col, k.at.c);
    EXPECT_EQ(b.search_row, k.at.r);
    EXPECT_EQ(b.parent_size[0], k.w);
    EXPECT_EQ(b.parent_size[1], k.h);
    EXPECT_EQ(b.child_cols, c.grid_cols[g - 1]);
    EXPECT_EQ(b.entry_grid[0], k.side == 64 ? c.grid_cols[grid64] : c.grid_cols[g]);
    EXPECT_EQ(b.entry_grid[1], k.side == 64 ? c.grid_rows[grid64] : c.grid_rows[g]);
    EXPECT_EQ(c.win_min_x, k.window[0]);
    EXPECT_EQ(c.win_max_x, k.window[1]);
    EXPECT_EQ(c.win_min_y, k.window[2]);
    EXPECT_EQ(c.win_max_y, k.window[3]);
    EXPECT_EQ(b.part_extent[0], k.extent[0]);
    EXPECT_EQ(b.part_extent[1], k.extent[1]);
    const int32_t bx = k.side * k.at.c, by = k.side * k.at.r;
    EXPECT_EQ(b.block_source8[0], rig.source(0) + by * rig.pitch(0) + bx);
    for (int p = plane_cr; p <= plane_cb; ++p)
      EXPECT_EQ(b.block_source8[p], rig.source(p) + (by / 2) * rig.pitch(p) + bx / 2);
    // Tile (tr, tc) of the copy: luma row 0 holds columns 8-15 first, then
    // (after row 1's) columns 0-7; chroma the first plane's 8x8, then the
    // second's.
    const int per_row = k.side / 16;
    for (int tr = 0; tr < per_row; ++tr)
      for (int tc = 0; tc < per_row; ++tc) {
        const bool inside = 16 * tc < k.w && 16 * tr < k.h;
        const int16_t* luma = b.source_tiles + (tr * per_row + tc) * luma_tile_stride;
        const int16_t* chroma = b.source_tiles_chroma + (tr * per_row + tc) * chroma_tile_stride;
        auto src = [&](int p, int y, int x) -> int16_t {
          return rig.source(p)[y * rig.pitch(p) + x];
        };
        const int ly = by + 16 * tr, lx = bx + 16 * tc, cy = ly / 2, cx = lx / 2;
        EXPECT_EQ(luma[0], inside ? src(0, ly, lx + 8) : canary) << tr << ", " << tc;
        EXPECT_EQ(luma[16], inside ? src(0, ly, lx) : canary) << tr << ", " << tc;
        EXPECT_EQ(luma[7 * 32 + 31], inside ? src(0, ly + 15, lx + 7) : canary) << tr << ", " << tc;
        EXPECT_EQ(chroma[0], inside ? src(plane_cr, cy, cx) : canary) << tr << ", " << tc;
        EXPECT_EQ(chroma[127], inside ? src(plane_cb, cy + 7, cx + 7) : canary) << tr << ", " << tc;
      }
  }
}

// --- Windows, sizes, sources and kernels at the picture's edges -------------

// One block: the picture, the driver, its parent (side from the shape) and
// part (q for a quarter, the offset for a half), the expected exclusive
// window in half samples and the block's size inside the picture.
struct window_case {
  int32_t width, height;
  size_search_id id;
  cell parent;
  int32_t part;
  exclusive_window window;
  int32_t w, h;
};

const shape& shape_of(size_search_id id) {
  for (const shape& s : shapes)
    if (s.id == id) return s;
  return shapes[0];
}

// The windows worked out by hand from the parent's window (the pyramid rule
// for superblocks and 32x32 blocks, the band searches' rule for 16x16 and
// 8x8 parents) and the block's place. 112x96 cuts the last superblock column
// to 48 and row to 32; 96x80 cuts them to 32 and 16.
const window_case window_cases[] = {
    // Superblock quarters: the top-left corner; a 16-wide right quarter and
    // the left quarter of a 48-wide superblock; the bottom-right corner.
    {112, 96, size_search_32x32, {0, 0}, 4, {-21, 177, -21, 145}, 32, 32},
    {112, 96, size_search_32x32, {1, 0}, 5, {-17, 213, -21, 145}, 16, 32},
    {112, 96, size_search_32x32, {1, 0}, 4, {-17, 177, -21, 145}, 32, 32},
    {112, 96, size_search_32x32, {1, 1}, 5, {-17, 213, -17, 149}, 16, 32},
    // A 32-wide superblock: its left quarter touches the right edge.
    {96, 80, size_search_32x32, {1, 0}, 4, {-17, 149, -21, 113}, 32, 32},
    {96, 80, size_search_32x32, {1, 1}, 4, {-17, 149, -17, 149}, 32, 16},
    // Superblock halves.
    {112, 96, size_search_64x32, {0, 0}, 0, {-21, 113, -21, 145}, 64, 32},
    {112, 96, size_search_64x32, {1, 0}, 32, {-17, 149, -17, 145}, 48, 32},
    {96, 80, size_search_64x32, {1, 0}, 0, {-17, 149, -21, 113}, 32, 32},
    {112, 96, size_search_32x64, {0, 0}, 0, {-21, 177, -21, 81}, 32, 64},
    {112, 96, size_search_32x64, {1, 0}, 32, {-17, 213, -21, 81}, 16, 64},
    // 32x32 parents: the last column (16 wide) and the last row.
    {112, 96, size_search_16x16, {3, 0}, 4, {-17, 213, -21, 177}, 16, 16},
    {112, 96, size_search_16x16, {3, 0}, 6, {-17, 213, -17, 177}, 16, 16},
    {112, 96, size_search_32x16, {1, 2}, 16, {-17, 177, -17, 181}, 32, 16},
    {112, 96, size_search_16x32, {1, 2}, 16, {-17, 209, -17, 149}, 16, 32},
    // 16x16 parents: the top-left corner, the last column and row.
    {112, 96, size_search_8x8, {0, 0}, 4, {-21, 225, -21, 193}, 8, 8},
    {112, 96, size_search_8x8, {6, 5}, 7, {-17, 229, -17, 197}, 8, 8},
    {112, 96, size_search_16x8, {6, 5}, 8, {-17, 213, -17, 197}, 16, 8},
    {112, 96, size_search_8x16, {6, 5}, 0, {-17, 225, -17, 181}, 8, 16},
    // 8x8 parents.
    {112, 96, size_search_4x4, {0, 0}, 5, {-17, 233, -21, 201}, 4, 4},
    {112, 96, size_search_8x4, {13, 11}, 4, {-17, 229, -17, 205}, 8, 4},
    {112, 96, size_search_4x8, {13, 11}, 0, {-17, 233, -17, 197}, 4, 8},
};

// Each block's exclusive window and the inclusive one the real fine search
// works in; its block_size (only the 32x32, 64x32 and 32x64 shapes set it,
// each only the sides it computes); its 8- and 16-bit sources; the whole or
// clipped distortion kernels by its size inside the picture; with me_mode 6
// the rate-distortion kernels and quantiser entries, which a lower mode
// leaves as they were.
TEST(BlockSearches, WindowsSizesSourcesAndKernels) {
  static const uint16_t untouched_entry[1] = {};
  for (const window_case& k : window_cases) {
    const shape& s = shape_of(k.id);
    const part p = s.square ? parts_of(s)[k.part - 4] : parts_of(s)[k.part == 0 ? 0 : 1];
    SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " " << s.name << " parent ("
                                    << k.parent.c << ", " << k.parent.r << ") part " << k.part);
    for (const int32_t mode : {6, 4}) {
      block_search_rig rig(k.width, k.height, 1);
      motion_analysis_context& c = rig.ctx();
      block_search_context& b = rig.search();
      rig.set_mode(mode, true, true);
      const int g = grid_of_side(s.parent / 2), pg = grid_of_side(s.parent);
      rig.prepare_parent(s.parent, k.parent.c, k.parent.r);
      const int32_t parent = rig.index(pg, k.parent.c, k.parent.r);
      const int32_t child0 = rig.index(g, 2 * k.parent.c, 2 * k.parent.r);
      for (int i = 0; i < 4; ++i)
        rig.list(g, child0 + (i >> 1) * c.grid_cols[g] + (i & 1)) = make_list({0});
      rig.list(grid8, parent) = make_list({0});
      b.block_size[0] = b.block_size[1] = -5;
      b.block_cost_kernels[cost_luma_rd] = b.block_cost_kernels[cost_chroma_rd] = nullptr;
      b.rd_plane_entries[0] = b.rd_plane_entries[1] = untouched_entry;
      const int16_t* tiles[2] = {b.source_tiles, b.source_tiles_chroma};
      recording_scope scope(c);
      uint32_t acc = 0;
      run_part(rig, s, p, child0, parent, &acc, windowed_fine_search);
      ASSERT_EQ(scope.rec.calls.size(), 1u);
      const fine_call& call = scope.rec.calls[0];
      const exclusive_window& w = call.window;
      EXPECT_EQ(w.left, k.window.left);
      EXPECT_EQ(w.right, k.window.right);
      EXPECT_EQ(w.up, k.window.up);
      EXPECT_EQ(w.down, k.window.down);
      const inclusive_window& in = scope.rec.fine_windows[0];
      EXPECT_EQ(in.min_x, k.window.left + 1);
      EXPECT_EQ(in.max_x, k.window.right - 1);
      EXPECT_EQ(in.min_y, k.window.up + 1);
      EXPECT_EQ(in.max_y, k.window.down - 1);

      const cell at = offset_of(s, p);
      const int32_t bx = s.parent * k.parent.c + at.c, by = s.parent * k.parent.r + at.r;
      EXPECT_EQ(call.origin[0], 2 * bx);
      EXPECT_EQ(call.origin[1], 2 * by);
      const bool sized = s.parent == 64;
      EXPECT_EQ(call.block_size[0], sized && s.w == 32 ? k.w : -5);
      EXPECT_EQ(call.block_size[1], sized && s.h == 32 ? k.h : -5);

      const int32_t lp = rig.pitch(0), cp = rig.pitch(1);
      EXPECT_EQ(call.source8[0], rig.source(0) + by * lp + bx);
      for (int plane = plane_cr; plane <= plane_cb; ++plane)
        EXPECT_EQ(call.source8[plane], rig.source(plane) + (by / 2) * cp + bx / 2);
      if (s.parent >= 32) {
        const int32_t tile = at.c / 16 + (s.parent == 64 ? 4 : 2) * (at.r / 16);
        EXPECT_EQ(call.source16[0], tiles[0] + tile * luma_tile_stride);
        EXPECT_EQ(call.source16[1], tiles[1] + tile * chroma_tile_stride);
      } else {
        EXPECT_EQ(call.source16[0], tiles[0]);
        EXPECT_EQ(call.source16[1], tiles[1]);
      }

      const bool clipped = k.w != s.w || k.h != s.h;
      EXPECT_EQ(call.kernels[cost_luma_sse], me_sse8_luma_kernel(s.w, s.h, clipped));
      EXPECT_EQ(call.kernels[cost_chroma_sse], me_sse8_chroma_kernel(s.w, s.h, clipped));
      if (mode == 6) {
        EXPECT_EQ(call.kernels[cost_luma_rd], rd_cost_kernel(s.w, s.h, false));
        EXPECT_EQ(call.kernels[cost_chroma_rd],
                  s.parent == 8 ? me_sse8_chroma_kernel(s.w, s.h) : rd_cost_kernel(s.w, s.h, true));
        EXPECT_EQ(call.rd_entries[0], c.link.weight4_map + (by / 4) * c.level_width[2] + bx / 4);
        EXPECT_EQ(call.rd_entries[1],
                  s.parent == 8 ? untouched_entry
                                : c.link.weight8_map + (by / 8) * c.level_width[3] + bx / 8);
      } else {
        EXPECT_EQ(call.kernels[cost_luma_rd], nullptr);
        EXPECT_EQ(call.kernels[cost_chroma_rd], nullptr);
        EXPECT_EQ(call.rd_entries[0], untouched_entry);
        EXPECT_EQ(call.rd_entries[1], untouched_entry);
      }
    }
  }
}

// --- Real kernels on displaced pictures -------------------------------------

// Smooth content, distinct per reference, with slopes in several directions
// so that even a 4x4 block finds one clear minimum.
int16_t smooth(int ref, int plane, int y, int x) {
  const double f = 1.0 - 0.15 * plane, p = 1.7 * ref;
  return static_cast<int16_t>(2048 + 500 * std::sin(f * (0.9 * x + 0.4 * y) + p) +
                              500 * std::sin(f * (-0.5 * x + 0.85 * y) + 2 * p) +
                              400 * std::cos(f * (0.7 * x - 0.6 * y) + 3 * p));
}

// Every entry and list a part's search may read, around the parent at `at`:
// every reference's entries at the start vector `guess`; the part's lists
// (or, for a half, its two children's) naming `refs`.
void seed_part(block_search_rig& rig, const shape& s, const part& p, cell at,
               const std::vector<uint8_t>& refs, vec16 guess) {
  motion_analysis_context& c = rig.ctx();
  const int g = grid_of_side(s.parent / 2), pg = grid_of_side(s.parent);
  const motion_entry seed{{guess.x, guess.y, 0}, {0, 0, no_candidate_cost}};
  for (int r = 0; r < rig.refs; ++r) {
    for (int k = 0; k < c.grid_cols[g] * c.grid_rows[g]; ++k) rig.entry(r, g, k) = seed;
    for (int k = 0; k < c.grid_cols[pg] * c.grid_rows[pg]; ++k) rig.entry(r, pg, k) = seed;
  }
  const int32_t child0 = rig.index(g, 2 * at.c, 2 * at.r);
  auto child = [&](cell k) { return child0 + k.r * c.grid_cols[g] + k.c; };
  if (s.id == size_search_4x4) {
    rig.list(grid8, rig.index(grid8, at.c, at.r)) = make_list(refs);
  } else if (s.square) {
    rig.list(g, child(p.own)) = make_list(refs);
  } else {
    // Split over the two children: the merge joins them again.
    std::vector<uint8_t> first{0}, second{0};
    for (size_t i = 1; i < refs.size(); ++i) (i % 2 ? first : second).push_back(refs[i]);
    rig.list(g, child(p.first)) = make_list(first);
    rig.list(g, child(p.second)) = make_list(second);
  }
}

// The result of reference r for the part: a quarter's whole entry, or the
// receiving child's half words.
scored_vector result_of(block_search_rig& rig, const shape& s, const part& p, cell at, int r) {
  const int g = grid_of_side(s.parent / 2);
  const int32_t child0 = rig.index(g, 2 * at.c, 2 * at.r);
  const cell k = s.square ? p.own : p.receiving;
  const motion_entry& e = rig.entry(r, g, child0 + k.r * rig.ctx().grid_cols[g] + k.c);
  return s.square ? e.whole : e.half;
}

const block_ref_list& list_of(block_search_rig& rig, const shape& s, const part& p, cell at) {
  const int g = grid_of_side(s.parent / 2);
  const int32_t child0 = rig.index(g, 2 * at.c, 2 * at.r);
  const cell k = s.square ? p.own : p.receiving;
  const int32_t i = child0 + k.r * rig.ctx().grid_cols[g] + k.c;
  return s.square ? rig.list(g, i) : rig.half_list(g, i);
}

// A source displaced from reference `from` by a whole, a half and a quarter
// sample vector: every part of every shape finds it from a start one step
// off, in quarter- and half-sample mode (where it lies on that grid), luma
// alone and with chroma, me_mode 1, 4 and 6; with three references it is
// reference 2 that matches, and the list chooses it.
TEST(BlockSearches, FindKnownDisplacementsWithTheRealKernels) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the search kernels need SSE4.1";
  struct displacement {
    vec16 v;
    bool on_half_grid;
  };
  const displacement displacements[] = {{{8, -4}, true}, {{6, -2}, true}, {{5, -3}, false}};
  for (const int32_t refs : {1, 3}) {
    block_search_rig rig(128, 96, refs);
    for (int r = 0; r < refs; ++r)
      rig.build_reference(r, [r](int plane, int y, int x) { return smooth(r, plane, y, x); });
    const int from = refs - 1;
    std::vector<uint8_t> list{0};
    for (int r = 1; r < refs; ++r) list.push_back(static_cast<uint8_t>(r));
    for (const displacement& d : displacements) {
      rig.source_from(from, d.v.x, d.v.y);
      for (const bool qpel : {true, false}) {
        if (!qpel && !d.on_half_grid) continue;
        for (const bool chroma : {false, true})
          for (const int32_t mode : {1, 4, 6})
            for (const shape& s : shapes) {
              // Superblocks: a whole one, and one cut to 64x32 for its quarters.
              std::vector<cell> parents{recorded_parent(s.parent)};
              if (s.id == size_search_32x32) parents.push_back({1, 1});
              for (const cell at : parents)
                for (const part& p : parts_of(s)) {
                  if (at.r == 1 && p.q >= 6) continue;  // outside the cut superblock
                  SCOPED_TRACE(testing::Message()
                               << s.name << " parent (" << at.c << ", " << at.r << ") q " << p.q
                               << " offset " << p.offset << " v (" << d.v.x << ", " << d.v.y
                               << ") qpel " << qpel << " chroma " << chroma << " mode " << mode
                               << " refs " << refs);
                  rig.set_mode(mode, qpel, chroma);
                  rig.search().block_lambda = 0;
                  reset_ref_index_contexts(&rig.ctx());
                  // Half a sample off diagonally.
                  const vec16 guess{static_cast<int16_t>(d.v.x - 2),
                                    static_cast<int16_t>(d.v.y + 2)};
                  seed_part(rig, s, p, at, list, guess);
                  rig.prepare_parent(s.parent, at.c, at.r);
                  const int32_t parent = rig.index(grid_of_side(s.parent), at.c, at.r);
                  const int32_t child0 = rig.index(grid_of_side(s.parent / 2), 2 * at.c, 2 * at.r);
                  uint32_t acc = 0;
                  run_part(rig, s, p, child0, parent, &acc, fine_search_block);
                  const scored_vector found = result_of(rig, s, p, at, from);
                  EXPECT_EQ(found.x, d.v.x);
                  EXPECT_EQ(found.y, d.v.y);
                  EXPECT_EQ(found.cost, 0u);
                  EXPECT_EQ(chosen_ref(list_of(rig, s, p, at)), from);
                }
            }
      }
    }
  }
}

// --- Reach beyond the picture's edges ---------------------------------------

enum class edge { left, right, top, bottom };

// The reference's luma phase planes, borders included, fall by one level a
// sample toward `e` and beyond it, never reaching black; the source is
// black. Every search is drawn as far out as its window lets it.
void ramp_toward(block_search_rig& rig, edge e) {
  frame_buffer& buf = rig.buffer(0);
  const int32_t pitch = rig.pitch(0);
  for (int k = 0; k < 16; ++k)
    for (int y = -16; y < rig.height + 16; ++y)
      for (int x = -16; x < rig.width + 16; ++x) {
        const int32_t qx = 4 * x + (k & 3), qy = 4 * y + (k >> 2);
        // Quarter samples beyond the edge (negative inside).
        const int32_t out = e == edge::left    ? -qx
                            : e == edge::right ? qx - 4 * rig.width
                            : e == edge::top   ? -qy
                                               : qy - 4 * rig.height;
        buf.me_luma[k][y * pitch + x] = static_cast<uint8_t>(128 - (out >> 2));  // 96..240
      }
  rig.ctx().loaded_ref = 255;
}

// Every part of every shape in the parents along each edge of a 96x80
// picture (its last superblock column 32 wide, its last row 16 high),
// drawn outward from a start far beyond the edge by the real fine search in
// every me_mode and both precisions: a block touching the edge ends 10
// samples beyond it, any other block 8.
TEST(BlockSearches, ReachBeyondThePictureEdges) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the search kernels need SSE4.1";
  const int32_t width = 96, height = 80;
  block_search_rig rig(width, height, 1);
  motion_analysis_context& c = rig.ctx();
  for (const edge e : {edge::left, edge::right, edge::top, edge::bottom}) {
    ramp_toward(rig, e);
    const bool across = e == edge::left || e == edge::right;
    const int sign = e == edge::left || e == edge::top ? -1 : 1;
    const vec16 far{static_cast<int16_t>(across ? 400 * sign : 0),
                    static_cast<int16_t>(across ? 0 : 400 * sign)};
    for (const shape& s : shapes) {
      const int pg = grid_of_side(s.parent);
      const int32_t cols = c.grid_cols[pg], rows = c.grid_rows[pg];
      std::vector<cell> parents;
      for (int32_t i = 0; i < (across ? rows : cols); ++i)
        parents.push_back(across ? cell{e == edge::left ? 0 : cols - 1, i}
                                 : cell{i, e == edge::top ? 0 : rows - 1});
      for (const cell at : parents) {
        const int32_t pw = std::min(s.parent, width - s.parent * at.c);
        const int32_t ph = std::min(s.parent, height - s.parent * at.r);
        for (const part& p : parts_of(s)) {
          const cell o = offset_of(s, p);
          if (o.c >= pw || o.r >= ph) continue;  // outside the picture
          // Halves are searched in parents with both a second column and row.
          if (!s.square && (pw <= s.parent / 2 || ph <= s.parent / 2)) continue;
          const int32_t bx = s.parent * at.c + o.c, by = s.parent * at.r + o.r;
          const int32_t w = std::min(s.w, pw - o.c), h = std::min(s.h, ph - o.r);
          const bool touches = e == edge::left    ? bx == 0
                               : e == edge::right ? bx + w == width
                               : e == edge::top   ? by == 0
                                                  : by + h == height;
          for (const bool qpel : {true, false})
            for (int32_t mode = 0; mode <= 7; ++mode) {
              SCOPED_TRACE(testing::Message()
                           << s.name << " parent (" << at.c << ", " << at.r << ") q " << p.q
                           << " offset " << p.offset << " edge " << static_cast<int>(e) << " qpel "
                           << qpel << " mode " << mode);
              rig.set_mode(mode, qpel, mode % 2 == 1);
              rig.search().block_lambda = 0;
              seed_part(rig, s, p, at, {0}, far);
              rig.prepare_parent(s.parent, at.c, at.r);
              const int32_t parent = rig.index(pg, at.c, at.r);
              const int32_t child0 = rig.index(grid_of_side(s.parent / 2), 2 * at.c, 2 * at.r);
              uint32_t acc = 0;
              run_part(rig, s, p, child0, parent, &acc, fine_search_block);
              const scored_vector v = result_of(rig, s, p, at, 0);
              // Quarter samples the block ends beyond the edge.
              const int32_t beyond = e == edge::left    ? -(4 * bx + v.x)
                                     : e == edge::right ? 4 * (bx + w - width) + v.x
                                     : e == edge::top   ? -(4 * by + v.y)
                                                        : 4 * (by + h - height) + v.y;
              EXPECT_EQ(beyond, touches ? 40 : 32);
            }
        }
      }
    }
  }
}

}  // namespace
