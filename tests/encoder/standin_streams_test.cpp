#include "tests/encoder/standin_streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "core/block_select.h"
#include "core/frame_pool.h"
#include "entropy/node_syntax.h"
#include "entropy/partition_split.h"
#include "tests/entropy/partition_rig.h"

namespace vuk {
namespace {

// One plane's streams as read back.
struct plane_reader {
  const std::vector<uint8_t>& codes;
  const std::vector<int16_t>& values;
  const std::vector<uint32_t>& words;
  size_t c = 0, v = 0, w = 0;
};

struct leaf {
  int32_t x, y, level;
  uint32_t code;
};

// Reads one tree as the coder's walk does (split nodes descend, the shared
// moves lead on) and checks the codes the walk can take; returns the leaves.
std::vector<leaf> read_tree(plane_reader& r, int32_t root) {
  std::vector<leaf> leaves;
  int32_t x = 0, y = 0, level = root;
  for (;;) {
    if (r.c >= r.codes.size()) {
      ADD_FAILURE() << "the node codes end inside a tree";
      return leaves;
    }
    const uint32_t mode = r.codes[r.c++];
    EXPECT_LT(mode, 16u);
    const uint32_t code = 16 * static_cast<uint32_t>(level) + (mode & 15);
    EXPECT_EQ(node_code_invalid_table[code], 0) << "code " << code;
    if (level > 0 && mode == 1) {
      --level;
      continue;
    }
    const uint32_t weight = node_weight_table[code];
    r.v += weight;
    r.w += weight > 0 ? 1 : 0;
    leaves.push_back({x, y, level, code});
    if (level == root) break;
    const walk_step& s =
        root == 3 ? luma_walk_steps.at[level][y][x] : chroma_walk_steps.at[level][y][x];
    x += s.dx;
    y += s.dy;
    level += s.climb;
    if (level == root) break;
  }
  return leaves;
}

// The rules of the streams over one partition's blocks: valid codes, counts
// that match the weights, exact coverage, the per-block maxima, one group
// per split 4x4 node, and chroma groups that follow from the luma leaves.
void check_partition(const std::vector<uint8_t> codes[3], const std::vector<int16_t> values[3],
                     const std::vector<uint32_t> words[3], int64_t blocks, bool inter) {
  std::vector<std::unique_ptr<plane_reader>> readers;
  for (int p = 0; p < 3; ++p)
    readers.push_back(std::make_unique<plane_reader>(plane_reader{codes[p], values[p], words[p]}));
  for (int64_t b = 0; b < blocks; ++b) {
    SCOPED_TRACE(::testing::Message() << "block " << b);
    plane_reader& l = *readers[plane_luma];
    const size_t c0 = l.c, v0 = l.v, w0 = l.w;
    const std::vector<leaf> luma = read_tree(l, 3);
    EXPECT_LE(l.c - c0, luma_mb_max_codes);
    EXPECT_LE(l.v - v0, luma_mb_max_values);
    EXPECT_LE(l.w - w0, luma_mb_max_words);
    uint32_t cell[8][8];
    for (const leaf& n : luma) {
      const uint32_t g = n.code & 8;
      if (!inter) {
        EXPECT_EQ(g, 0u) << "an inter code in a key or intra frame";
      }
      for (int32_t j = 0; j < (1 << n.level); ++j)
        for (int32_t i = 0; i < (1 << n.level); ++i) cell[n.y + j][n.x + i] = g;
    }
    // The four 2x2 children of a split 4x4 node share a group.
    for (const leaf& n : luma) {
      if (n.level == 0) {
        EXPECT_EQ(n.code & 8, cell[n.y & ~1][n.x & ~1]);
      }
    }
    for (int p : {plane_cr, plane_cb}) {
      plane_reader& r = *readers[p];
      const size_t cc = r.c, cv = r.v, cw = r.w;
      for (const leaf& n : read_tree(r, 2)) {
        uint32_t g = 8;
        const int32_t size = 2 << n.level;
        for (int32_t j = 0; j < size; ++j)
          for (int32_t i = 0; i < size; ++i) g &= cell[2 * n.y + j][2 * n.x + i];
        EXPECT_EQ(n.code & 8, inter ? g : 0u) << "chroma code " << n.code;
      }
      EXPECT_LE(r.c - cc, chroma_mb_max_codes);
      EXPECT_LE(r.v - cv, chroma_mb_max_values);
      EXPECT_LE(r.w - cw, chroma_mb_max_words);
    }
  }
  for (const auto& r : readers) {
    EXPECT_EQ(r->c, r->codes.size());
    EXPECT_EQ(r->v, r->values.size());
    EXPECT_EQ(r->w, r->words.size());
  }
}

// The stream table of the coders' tests, its lengths poisoned so that a count
// the generator never writes shows.
struct table_rig : test::stream_table_rig {
  table_rig(int32_t partitions, int32_t threads, int64_t blocks)
      : stream_table_rig(partitions, threads, blocks, 0xDEADu) {}
  // Thread t's streams of partition s of one plane.
  template <class T>
  std::vector<T> stream(int kind, int plane, int32_t s, int32_t threads) const {
    std::vector<T> out;
    const int k = decision_stream_index(kind, plane);
    for (int32_t t = 0; t < threads; ++t) {
      const T* p = reinterpret_cast<const T*>(table.stream_buffer[k][s][t]);
      out.insert(out.end(), p, p + table.stream_length[k][s][t]);
    }
    return out;
  }
};

// Random trees of key, intra and inter frames over several pictures,
// partition counts and thread runs: every partition's streams (the threads'
// pieces in order) follow the rules over exactly its blocks.
TEST(StandinStreams, RandomTreesKeepTheCodersRules) {
  std::mt19937 rng(31);
  const struct {
    int32_t cols, rows, partitions, threads;
  } cases[] = {{4, 2, 1, 1}, {11, 9, 8, 3}, {4, 5, 4, 4}, {3, 1, 2, 5}};
  for (const auto& c : cases) {
    for (bool inter : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows << " P " << c.partitions << " T "
                                        << c.threads << " inter " << inter);
      const int64_t blocks = int64_t{c.cols} * c.rows;
      table_rig rig(c.partitions, c.threads, blocks);
      const standin_source src{standin_form::random, inter, &rng, {}, 0};
      for (int32_t t = 0; t < c.threads; ++t) {
        const int64_t first = blocks * t / c.threads, end = blocks * (t + 1) / c.threads;
        write_standin_streams(rig.table, t, first, end - first, c.partitions, c.cols, c.rows, src);
      }
      for (int32_t s = 0; s < c.partitions; ++s) {
        std::vector<uint8_t> codes[3];
        std::vector<int16_t> values[3];
        std::vector<uint32_t> words[3];
        for (int p = 0; p < 3; ++p) {
          codes[p] = rig.stream<uint8_t>(mode_stream, p, s, c.threads);
          values[p] = rig.stream<int16_t>(param_stream, p, s, c.threads);
          words[p] = rig.stream<uint32_t>(weight_stream, p, s, c.threads);
        }
        const partition_range r = partition_block_range(s, c.partitions, c.cols, c.rows);
        check_partition(codes, values, words, r.end - r.first, inter);
      }
    }
  }
}

// Flat trees: a Rest root at the block's value per plane in key and intra
// frames, an inter root without values in inter frames.
TEST(StandinStreams, FlatTrees) {
  const int32_t cols = 3, rows = 2, partitions = 2;
  std::vector<int16_t> luma(6), cr(6), cb(6);
  for (int b = 0; b < 6; ++b) {
    luma[b] = static_cast<int16_t>(100 * b - 250);
    cr[b] = static_cast<int16_t>(-7 * b);
    cb[b] = static_cast<int16_t>(3000 + b);
  }
  for (bool inter : {false, true}) {
    table_rig rig(partitions, 2, 6);
    const standin_source src{
        standin_form::flat, inter, nullptr, {luma.data(), cr.data(), cb.data()}, 77};
    write_standin_streams(rig.table, 0, 0, 4, partitions, cols, rows, src);
    write_standin_streams(rig.table, 1, 4, 2, partitions, cols, rows, src);
    for (int32_t s = 0; s < partitions; ++s) {
      const partition_range r = partition_block_range(s, partitions, cols, rows);
      const std::vector<int16_t>* planes[3] = {&luma, &cr, &cb};
      for (int p = 0; p < 3; ++p) {
        const size_t n = static_cast<size_t>(r.end - r.first);
        EXPECT_EQ(rig.stream<uint8_t>(mode_stream, p, s, 2),
                  std::vector<uint8_t>(n, inter ? 9 : 0));
        std::vector<int16_t> want_values;
        if (!inter) want_values.assign(planes[p]->begin() + r.first, planes[p]->begin() + r.end);
        EXPECT_EQ(rig.stream<int16_t>(param_stream, p, s, 2), want_values);
        EXPECT_EQ(rig.stream<uint32_t>(weight_stream, p, s, 2),
                  std::vector<uint32_t>(inter ? 0 : n, 77));
      }
    }
  }
}

}  // namespace
}  // namespace vuk
