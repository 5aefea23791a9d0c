// The write-out of decided motion fields into the block maps, held to a model
// that turns each superblock's shape tree into rectangles of units: every
// byte of the work memory is either what the model expects or what it held
// before (map borders, gaps, other fields, entries and lists included).
#include "motion/field_writeout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/motion/analysis_rig.h"
#include "tests/motion/scripted_motion.h"

namespace {

using namespace vuk;
using testing_rig::analysis_rig;
using testing_rig::lone_sync;

// One stored block and the vector word that each of its units should hold. shape_model::add cuts
// it to the picture before it is kept, so w and h can be smaller than the block's nominal size.
struct rect {
  int32_t x, y, w, h;  // picture units (4x4 samples)
  uint32_t vector;
};

int16_t clamp_component(int16_t v) {
  return static_cast<int16_t>(std::clamp<int>(v, -16383, 16383));
}
// x goes in the low half of the word and y in the high half, each clamped first. The cast to
// uint16_t comes before the widening so that the sign bits of a negative x don't spill into y:
// (-1, 2) gives 0x0002FFFF.
uint32_t packed(int16_t x, int16_t y) {
  return static_cast<uint16_t>(clamp_component(x)) |
         (uint32_t{static_cast<uint16_t>(clamp_component(y))} << 16);
}

// Walks a superblock's shape tree from the top and appends the blocks it stores to rects. Nothing
// is cleared between calls to block(), so a caller that wants one superblock's share must note the
// sizes of rects and visited beforehand.
struct shape_model {
  const motion_analysis_context& c;
  const motion_field& f;
  int32_t units_w, units_h;
  std::vector<rect> rects;
  std::vector<const uint8_t*> visited;  // shape bytes the walk reads
  // Counts of blocks walked, by grid and shape code. Column 9 collects code 9 and everything above
  // it.
  int coverage[block_grid_count][10] = {};

  // A block of side s units (16: superblock .. 2: 8x8) at units (x, y).
  void block(int32_t s, int32_t x, int32_t y) {
    const int g = s == 16 ? grid64 : s == 8 ? grid32 : s == 4 ? grid16 : grid8;
    const int32_t index = (y / s) * c.grid_cols[g] + x / s;
    const uint8_t* shape = shape_map(f, g) + index;
    visited.push_back(shape);
    const motion_entry& own = f.ref_entries[0][g][index];
    // Children are numbered 0 to 3 with bit 0 as the column and bit 1 as the row, in the grid one
    // step finer than the block's own.
    const int32_t h = s / 2;
    const auto child = [&](int k) -> const motion_entry& {
      return f.ref_entries[0][g - 1][(y / h + (k >> 1)) * c.grid_cols[g - 1] + x / h + (k & 1)];
    };
    // Halves 0 and 1 are left and right, 2 and 3 top and bottom. Half k takes its vector from the
    // half entry of child k, so the top half is read from child 2, the lower left one, and not
    // from child 0.
    const auto half = [&](int k) {
      const motion_entry& e = child(k);
      const uint32_t v = packed(e.half.x, e.half.y);
      if (k < 2)
        add({x + (k & 1) * h, y, h, s, v});
      else
        add({x, y + (k & 1) * h, s, h, v});
    };
    // Below an 8x8 block there is no further shape byte: each quarter is a single unit with the
    // whole vector of its 4x4 entry. Larger quarters recurse, but only if they start inside the
    // picture, since the grid has no shape byte to read for the others.
    const auto quarter = [&](int k) {
      const int32_t qx = x + (k & 1) * h, qy = y + (k >> 1) * h;
      if (s == 2) {
        add({qx, qy, 1, 1, packed(child(k).whole.x, child(k).whole.y)});
      } else if (qx < units_w && qy < units_h) {
        block(h, qx, qy);
      }
    };
    // Codes 4 to 7 keep one half (left, right, top, bottom in that order) and split the opposite
    // side into two quarters, each of which goes on by its own shape. Codes of 8 and above add no
    // rectangle.
    coverage[g][std::min<int>(*shape, 9)]++;
    switch (*shape) {
      case 0:
        add({x, y, s, s, packed(own.whole.x, own.whole.y)});
        break;
      case 1:
        for (int k = 0; k < 4; ++k) quarter(k);
        break;
      case 2:
        half(0);
        half(1);
        break;
      case 3:
        half(2);
        half(3);
        break;
      case 4:
        half(0);
        quarter(1);
        quarter(3);
        break;
      case 5:
        half(1);
        quarter(0);
        quarter(2);
        break;
      case 6:
        half(2);
        quarter(2);
        quarter(3);
        break;
      case 7:
        half(3);
        quarter(0);
        quarter(1);
        break;
      default:
        break;
    }
  }

  // A block that starts beyond the picture edge ends up with a width or height of zero or less and
  // is dropped.
  void add(rect r) {
    r.w = std::min(r.w, units_w - r.x);
    r.h = std::min(r.h, units_h - r.y);
    if (r.w > 0 && r.h > 0) rects.push_back(r);
  }
};

// The expected image of the work memory after the write-out of the given
// superblocks, and which of its bytes are checked.
struct expectation {
  const uint8_t* base;
  std::vector<uint8_t> bytes;
  std::vector<bool> checked;
  size_t at(const void* p) const { return static_cast<const uint8_t*>(p) - base; }
  void set(const void* p, uint8_t v) {
    bytes[at(p)] = v;
    checked[at(p)] = true;
  }
  void ignore(const void* p) { checked[at(p)] = false; }
};

// The outline byte of cell (i, j), a square of 1 << level units, combined from all the blocks that
// overlap it. A block narrower or lower than the cell marks it as split; otherwise the cell gets
// the sides on which it touches the block's border. For example, a block 2 units wide and 4 high
// gives split at level 2, while at level 1 its upper cell gets left, right and top. A cell that no
// block overlaps gets 0.
uint8_t outline_of(const std::vector<rect>& rects, int32_t level, int32_t i, int32_t j) {
  const int32_t g = 1 << level;
  uint8_t v = 0;
  for (const rect& r : rects) {
    if (r.x >= (i + 1) * g || r.x + r.w <= i * g || r.y >= (j + 1) * g || r.y + r.h <= j * g)
      continue;
    if (r.w < g || r.h < g) {
      v |= outline_split;
      continue;
    }
    // First and last cell of the block, inclusive. The divisions are exact because the test
    // pictures are multiples of 4 units, so even a cut block of at least g units starts and ends
    // on cell borders.
    const int32_t x0 = r.x / g, y0 = r.y / g, x1 = (r.x + r.w) / g - 1, y1 = (r.y + r.h) / g - 1;
    v |= (i == x0 ? outline_left : 0) | (j == y0 ? outline_top : 0) |
         (i == x1 ? outline_right : 0) | (j == y1 ? outline_bottom : 0);
  }
  return v;
}

// The model's writes of superblock (col, row) into the expectation.
void expect_superblock(expectation& e, const motion_analysis_context& c, int32_t col, int32_t row,
                       shape_model& m) {
  // The model keeps the blocks of earlier superblocks too; only those added from here on belong to
  // this one.
  const size_t first = m.rects.size(), first_visit = m.visited.size();
  m.block(16, 16 * col, 16 * row);
  const std::vector<rect> rects(m.rects.begin() + first, m.rects.end());
  const block_maps_layout& maps = *c.layout_pair[0];
  for (const rect& r : rects)
    for (int32_t y = r.y; y < r.y + r.h; ++y)
      for (int32_t x = r.x; x < r.x + r.w; ++x) {
        uint32_t* v = maps.vector_map + y * c.map_cols[0] + x;
        for (int b = 0; b < 4; ++b)
          e.set(reinterpret_cast<uint8_t*>(v) + b, static_cast<uint8_t>(r.vector >> (8 * b)));
        // Only entries of reference 0 are modelled, so each stored unit must name reference 0.
        e.set(maps.reference_map + y * c.map_cols[0] + x, 0);
      }
  uint8_t* const outlines[3] = {maps.outline_map4, maps.outline_map8, maps.outline_map16};
  // Outline bytes are expected for every cell of the superblock inside the picture, even where the
  // shape code stores nothing. There the outline must become 0 while the vector and reference maps
  // keep their old bytes.
  for (int32_t level = 0; level < 3; ++level) {
    const int32_t n = 16 >> level;  // level units across a superblock
    const int32_t cols = std::min(n, (m.units_w >> level) - n * col);
    const int32_t rows = std::min(n, (m.units_h >> level) - n * row);
    for (int32_t j = 0; j < rows; ++j)
      for (int32_t i = 0; i < cols; ++i)
        e.set(outlines[level] + (n * row + j) * c.map_cols[level] + n * col + i,
              outline_of(rects, level, n * col + i, n * row + j));
  }
  // The writers clear the shape bytes below a stored block: not checked
  // within the superblock, except the decided ones, which stay.
  for (int g = grid8; g <= grid32; ++g) {
    const int32_t n = 16 >> g;
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) {
        const int32_t cx = n * col + i, cy = n * row + j;
        if (cx < c.grid_cols[g] && cy < c.grid_rows[g])
          e.ignore(shape_map(*c.field_pair[0], g) + cy * c.grid_cols[g] + cx);
      }
  }
  // Has to follow the loop above, which switched these bytes off. The values are read now, so the
  // expectation must be built before the write-out runs.
  for (size_t k = first_visit; k < m.visited.size(); ++k) e.set(m.visited[k], *m.visited[k]);
}

// Shape bytes that a partition decision may leave: a superblock takes any
// shape whose visited quarters lie inside the picture, a 32x32 block cut by
// the picture edge only 0 or 1, anything inside the picture any shape; codes
// of 8 and above store nothing.
void draw_shapes(analysis_rig& r, std::mt19937& rng) {
  const motion_analysis_context& c = r[0];
  const motion_field& f = r.field();
  const int32_t uw = c.level_width[2], uh = c.level_height[2];
  const uint8_t codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 200};
  for (int g = grid8; g <= grid64; ++g) {
    const int32_t s = 2 << (g - grid8);  // side in units
    for (int32_t y = 0; y < c.grid_rows[g]; ++y)
      for (int32_t x = 0; x < c.grid_cols[g]; ++x) {
        // Units from the block's corner to the picture edge. In a picture 144 samples (36 units)
        // wide, the third superblock has 36 - 32 = 4, which is not more than 8, so its right half
        // is outside and codes 4, 6 and 7 are drawn again. Code 0 is never refused, so the loop
        // can end.
        const int32_t in_w = uw - s * x, in_h = uh - s * y;
        const bool right = in_w > s / 2, lower = in_h > s / 2;
        const bool whole = in_w >= s && in_h >= s;
        uint8_t code;
        do {
          code = codes[rng() % std::size(codes)];
        } while (!whole &&
                 ((g == grid32 && code >= 2 && code <= 7) ||
                  (g == grid64 && ((code == 4 && !right) || (code == 5 && !lower) ||
                                   (code == 6 && !(right && lower)) || (code == 7 && !right)))));
        shape_map(f, g)[y * c.grid_cols[g] + x] = code;
      }
  }
}

struct writeout_case {
  int32_t w, h, threads;
};

TEST(WriteBlockMaps, EveryShapeAtEveryLevelMatchesTheModelAndNothingElseChanges) {
  const writeout_case cases[] = {{64, 48, 1},  {176, 112, 1}, {176, 112, 3},
                                 {144, 80, 2}, {128, 64, 2},  {208, 144, 3}};
  int coverage[block_grid_count][10] = {};
  for (const writeout_case& wc : cases)
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::to_string(wc.w) + "x" + std::to_string(wc.h) + " T " +
                   std::to_string(wc.threads) + " seed " + std::to_string(seed));
      analysis_rig r(wc.w, wc.h, wc.threads, 2);
      std::mt19937 rng(seed);
      // Everything (maps, borders, gaps, entries) holds noise first.
      for (uint8_t* p = r.base; p < r.end; ++p) *p = static_cast<uint8_t>(rng());
      // Either field may be the current one.
      if (seed % 2 == 0)
        for (int t = 0; t < wc.threads; ++t) swap_analysis_motion_fields(&r[t]);
      draw_shapes(r, rng);

      expectation e{r.base, std::vector<uint8_t>(r.base, r.end),
                    std::vector<bool>(static_cast<size_t>(r.end - r.base), true)};
      shape_model m{r[0], r.field(), r[0].level_width[2], r[0].level_height[2], {}, {}, {}};
      // The runs of all threads are modelled before any thread writes, because the write-out may
      // clear shape bytes that the model still has to read.
      for (int t = 0; t < wc.threads; ++t) {
        const block_run run = thread_run_blocks(r[t], grid64);
        for (int32_t i = run.first; i < run.end; ++i)
          expect_superblock(e, r[0], i % r[0].grid_cols[grid64], i / r[0].grid_cols[grid64], m);
      }
      for (int t = 0; t < wc.threads; ++t) {
        // The threads' parts run one after another on this thread, each with a sync of its own,
        // and each must pass exactly one barrier.
        thread_sync sync = lone_sync();
        const uint64_t before = testing_hooks::barrier_calls();
        write_block_maps(&r[t], &sync);
        EXPECT_EQ(testing_hooks::barrier_calls() - before, 1u);
      }
      // All differing bytes are counted, but only the first five are reported in detail.
      size_t wrong = 0;
      for (size_t i = 0; i < e.bytes.size(); ++i)
        if (e.checked[i] && r.base[i] != e.bytes[i] && ++wrong <= 5)
          ADD_FAILURE() << "byte " << i << " is " << int(r.base[i]) << ", expected "
                        << int(e.bytes[i]);
      EXPECT_EQ(wrong, 0u);
      for (int g = 0; g < block_grid_count; ++g)
        for (int s = 0; s < 10; ++s) coverage[g][s] += m.coverage[g][s];
    }
  // The shapes are random, so this makes sure that every code was really walked on every grid that
  // has shape bytes. The 4x4 grid has none.
  for (int g = grid8; g <= grid64; ++g)
    for (int s = 0; s < 10; ++s) EXPECT_GT(coverage[g][s], 0) << "grid " << g << " shape " << s;
}

// The components are clamped to -16383..16383, whole and half vectors alike.
TEST(WriteBlockMaps, VectorsAreClamped) {
  struct clamp_case {
    int16_t x, y;
    uint32_t word;
  };
  const clamp_case cases[] = {{16383, -16383, 0xC0013FFF},
                              {16384, -16384, 0xC0013FFF},
                              {32767, -32768, 0xC0013FFF},
                              {-1, 2, 0x0002FFFF},
                              {0, 0, 0}};
  for (const clamp_case& cc : cases)
    for (uint8_t shape : {uint8_t{0}, uint8_t{2}}) {
      // Shape 0 takes the vector from the 64x64 entry, shape 2 from the half entries of the two
      // upper 32x32 children. In both cases 16383 packs to 3FFF and -16383 to C001.
      analysis_rig r(64, 64, 1, 1);
      motion_field& f = r.field();
      shape_map(f, grid64)[0] = shape;
      f.ref_entries[0][grid64][0].whole = {cc.x, cc.y, 0};
      f.ref_entries[0][grid32][0].half = {cc.x, cc.y, 0};
      f.ref_entries[0][grid32][1].half = {cc.x, cc.y, 0};
      thread_sync sync = lone_sync();
      write_block_maps(r.ctx.get(), &sync);
      const block_maps_layout& maps = *r[0].layout_pair[0];
      EXPECT_EQ(maps.vector_map[0], cc.word) << cc.x << "," << cc.y << " shape " << int(shape);
      // The last unit of the superblock, which with shape 2 belongs to the right half, where unit
      // 0 belongs to the left.
      EXPECT_EQ(maps.vector_map[15 * r[0].map_cols[0] + 15], cc.word);
    }
}

// The trivial field: every superblock one block of no motion against
// reference 0, every list holding reference 0 alone, chosen.
TEST(TrivialMotionField, GivesWholeSuperblocksOfNoMotion) {
  for (const writeout_case& wc : {writeout_case{176, 112, 3}, writeout_case{64, 64, 2}}) {
    analysis_rig r(wc.w, wc.h, wc.threads, 3);
    std::mt19937 rng(5);
    // Noise first, so that a value the trivial field fails to write isn't hidden by memory that
    // happens to be zero.
    for (uint8_t* p = r.base; p < r.end; ++p) *p = static_cast<uint8_t>(rng());
    for (int t = 0; t < wc.threads; ++t) test::write_trivial_motion_field(&r[t]);
    for (int t = 0; t < wc.threads; ++t) {
      thread_sync sync = lone_sync();
      write_block_maps(&r[t], &sync);
    }
    const motion_analysis_context& c = r[0];
    const motion_field& f = r.field();
    for (int32_t i = 0; i < c.grid_cols[grid64] * c.grid_rows[grid64]; ++i) {
      // Read after the write-out, so this also shows that the decided shape byte survives it.
      EXPECT_EQ(shape_map(f, grid64)[i], shape_whole);
      EXPECT_EQ(f.ref_entries[0][grid64][i].whole.x, 0);
      EXPECT_EQ(f.ref_entries[0][grid64][i].whole.y, 0);
    }
    for (int g = 0; g < block_grid_count; ++g)
      for (int32_t i = 0; i < c.grid_cols[g] * c.grid_rows[g]; ++i) {
        for (const block_ref_list* lists : {f.ref_lists[g], f.half_ref_lists[g]}) {
          // A half entry describes half of a block one grid up, and nothing lies above the 64x64
          // grid.
          if (g == grid64 && lists == f.half_ref_lists[g]) continue;
          ASSERT_EQ(lists[i].count, 1) << g << " " << i;
          ASSERT_EQ(lists[i].refs[0], 0);
          ASSERT_EQ(chosen_ref(lists[i]), 0);
        }
      }
    const block_maps_layout& maps = *c.layout_pair[0];
    const int32_t uw = c.level_width[2], uh = c.level_height[2];
    for (int32_t y = 0; y < uh; ++y)
      for (int32_t x = 0; x < uw; ++x) {
        ASSERT_EQ(maps.vector_map[y * c.map_cols[0] + x], 0u);
        ASSERT_EQ(maps.reference_map[y * c.map_cols[0] + x], 0);
      }
    // The 16x16-unit outlines are those of the superblocks, cut at the edge.
    for (int32_t y = 0; y < uh / 4; ++y)
      for (int32_t x = 0; x < uw / 4; ++x) {
        // Last cell of the superblock, or of the picture if that comes first. At 176 samples there
        // are 11 cells across, so for x = 9 the right side is min(11, 10) = 10.
        const int32_t right = std::min(4 * (x / 4) + 3, uw / 4 - 1);
        const int32_t bottom = std::min(4 * (y / 4) + 3, uh / 4 - 1);
        const uint8_t expected = (x % 4 == 0 ? outline_left : 0) | (y % 4 == 0 ? outline_top : 0) |
                                 (x == right ? outline_right : 0) |
                                 (y == bottom ? outline_bottom : 0);
        ASSERT_EQ(maps.outline_map16[y * c.map_cols[2] + x], expected) << x << "," << y;
      }
  }
}

}  // namespace
