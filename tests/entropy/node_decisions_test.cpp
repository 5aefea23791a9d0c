#include "entropy/node_decisions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "entropy/quant_index_map.h"

namespace vuk {
namespace {

// One node of a partition's tree streams: its byte (the mode), where it
// lies and which block it belongs to.
struct tree_node {
  uint8_t byte;
  int32_t x, y, level;
  uint32_t block;
  uint32_t code() const { return 16 * static_cast<uint32_t>(level) + byte; }
};

// Random valid trees in the walk's order (children in Z order after their
// split parent).
void grow(std::mt19937& rng, std::vector<tree_node>& out, int32_t x, int32_t y, int32_t level,
          uint32_t block) {
  if (level > 0 && rng() % 100 < 55) {
    out.push_back({1, x, y, level, block});
    const int32_t h = 1 << (level - 1);
    for (int k = 0; k < 4; ++k) grow(rng, out, x + (k & 1) * h, y + (k >> 1) * h, level - 1, block);
    return;
  }
  static const uint8_t leaf0[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14};
  static const uint8_t leaf[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const uint8_t b = level == 0 ? leaf0[rng() % std::size(leaf0)] : leaf[rng() % std::size(leaf)];
  out.push_back({b, x, y, level, block});
}

struct partition_streams {
  std::vector<tree_node> nodes;
  std::vector<uint8_t> codes;
  std::vector<uint32_t> words;     // one per node with values
  std::vector<size_t> word_index;  // of each node: its word, or the next one
};

partition_streams random_partition(std::mt19937& rng, uint32_t blocks, int32_t root) {
  partition_streams p;
  for (uint32_t b = 0; b < blocks; ++b) grow(rng, p.nodes, 0, 0, root, b);
  for (const tree_node& n : p.nodes) {
    p.codes.push_back(n.byte);
    p.word_index.push_back(p.words.size());
    if (node_weight_table[n.code()] > 0) p.words.push_back(rng() >> (rng() % 32));
  }
  return p;
}

// The nodes a base sent at node i covers, by the timing rule itself: up to
// the next node at which the rule asks for a new base.
uint32_t smallest_covered_word(const partition_streams& p, size_t i) {
  const uint32_t c0 = node_class_table[p.nodes[i].code()];
  quant_window q{node_weight_table[p.nodes[i].code()], c0, c0, c0, 0};
  uint32_t m = p.words[p.word_index[i]];
  for (size_t j = i + 1; j < p.nodes.size(); ++j) {
    bool asked = false;
    quant_index_of_node(q, p.nodes[j].code(), [&](uint32_t) {
      asked = true;
      return 0u;
    });
    if (asked) break;
    if (node_weight_table[p.nodes[j].code()] > 0) m = std::min(m, p.words[p.word_index[j]]);
  }
  return m;
}

// The choice, run where the timing rule asks for bases over random trees:
// it covers exactly the nodes up to the next base (so the word stream stays
// in step with the walk) and maps their smallest word.
TEST(NodeDecisions, BaseChoiceCoversTheNodesOfItsBase) {
  std::mt19937 rng(8);
  for (int round = 0; round < 60; ++round) {
    const bool chroma = round % 3 == 2;
    const int32_t root = chroma ? 2 : 3;
    const uint32_t blocks = 1 + rng() % 6;
    const partition_streams p = random_partition(rng, blocks, root);
    const uint32_t qs = round % 4 == 0 ? 1 + rng() % 1024 : 64;
    const int32_t depth = static_cast<int32_t>(rng() % 3) * 8;
    quant_window q = start_quant_window();
    quant_lookahead s{p.codes.data(), p.codes.data() + p.codes.size(), p.words.data(),
                      p.words.data() + p.words.size()};
    uint32_t asked = 0;
    for (size_t i = 0; i < p.nodes.size(); ++i) {
      const tree_node& n = p.nodes[i];
      quant_index_of_node(q, n.code(), [&](uint32_t) {
        ++asked;
        EXPECT_EQ(s.words, p.words.data() + p.word_index[i]) << "round " << round << " node " << i;
        s.codes = p.codes.data() + i;
        const uint32_t got = (chroma ? choose_quant_base_chroma : choose_quant_base_luma)(
            n.x, n.y, n.level, blocks - 1 - n.block, s, qs, depth);
        const int32_t mapped =
            static_cast<int32_t>(quant_index_map(scaled_activity(smallest_covered_word(p, i), qs)));
        EXPECT_EQ(got, static_cast<uint32_t>(std::max(mapped, depth)))
            << "round " << round << " node " << i;
        return got;
      });
    }
    EXPECT_EQ(asked > 0, !p.words.empty()) << "round " << round;
    EXPECT_EQ(s.words, p.words.data() + p.words.size()) << "round " << round;
  }
}

// Where the look-ahead stops, as a table over one stream of luma blocks:
// block 0 is split into four 8x8 Vert nodes (weight 2, class 3), blocks 1
// and 2 are single Vert 16x16 nodes (weight 2, class 4).
TEST(NodeDecisions, BaseChoiceStops) {
  const uint8_t codes[] = {1, 2, 2, 2, 2, 2, 2};
  const uint32_t words[] = {900, 800, 700, 600, 500, 400};
  const struct {
    const char* what;
    size_t from, codes_end, words_end;
    int32_t x, y, level;
    uint32_t blocks_left;
    int32_t depth;
    size_t words_taken;
    uint32_t smallest;
  } rows[] = {
      {"over the block into the next ones", 1, 7, 6, 0, 0, 2, 2, 0, 6, 400},
      {"at the end of the partition", 1, 7, 6, 0, 0, 2, 0, 0, 4, 600},
      {"one block left", 1, 7, 6, 0, 0, 2, 1, 0, 5, 500},
      {"at the end of the node codes", 1, 4, 6, 0, 0, 2, 2, 0, 3, 700},
      {"at the end of the words", 1, 7, 2, 0, 0, 2, 2, 0, 2, 800},
      {"from the last 8x8 node", 4, 7, 6, 4, 4, 2, 2, 0, 3, 400},
      {"raised to the depth value", 1, 7, 6, 0, 0, 2, 2, 16, 6, 400},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t first_word = r.from == 4 ? 3 : 0;
    quant_lookahead s{codes + r.from, codes + r.codes_end, words + first_word, words + r.words_end};
    const uint32_t got = choose_quant_base_luma(r.x, r.y, r.level, r.blocks_left, s, 64, r.depth);
    EXPECT_EQ(s.words, words + first_word + r.words_taken);
    const uint32_t mapped = quant_index_map(scaled_activity(r.smallest, 64));
    EXPECT_EQ(got, std::max<uint32_t>(mapped, static_cast<uint32_t>(r.depth)));
  }
}

// The class window and the weight: the look-ahead stops where the classes
// leave [class of the first node, + 2] at a weight above 4, or at a weight
// above 16 in any case.
TEST(NodeDecisions, BaseChoiceWindow) {
  const uint32_t words[16] = {90, 80, 70, 60, 50, 40, 30, 20, 10, 9, 8, 7, 6, 5, 4, 3};
  const struct {
    const char* what;
    int32_t x, y, level;
    std::vector<uint8_t> codes;  // from the first node on
    size_t words_taken;
  } rows[] = {
      // From the first cell of a split 4x4 node: Rest cells (class 2, weight
      // 1); 4x4 nodes Rest (class 3), DiagL and Vert4 (class 2); 8x8 nodes
      // Rest (class 4) twice and an inter node without values; the next
      // block's Rest 16x16 (class 5) leaves the window.
      {"classes rising past the window", 0, 0, 0, {0, 0, 0, 0, 0, 5, 6, 0, 0, 9, 0}, 9},
      // Raw cells (class 0, weight 4), then a Vert 4x4 node at a weight of 18.
      {"weight past 16", 0, 0, 0, {1, 1, 1, 1, 2, 2, 2}, 4},
      // A Vert 4x4 node (class 2), then a split 4x4 node whose first cell is
      // raw (class 0) at a weight of 6.
      {"classes falling below the window", 2, 0, 1, {2, 1, 1, 1, 1, 1}, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    quant_lookahead s{r.codes.data(), r.codes.data() + r.codes.size(), words, words + 16};
    choose_quant_base_luma(r.x, r.y, r.level, 1, s, 64, 0);
    EXPECT_EQ(s.words, words + r.words_taken);
  }
}

}  // namespace
}  // namespace vuk
