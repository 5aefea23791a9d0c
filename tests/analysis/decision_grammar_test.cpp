/*
 * Builds small decision streams from a table of mode bytes and compares whether the checker
 * reports anything with the verdict of each row. A row lists only modes: fill_entries derives the
 * weights and values that fit them, and the test may then add or drop one luma weight. An unsound
 * row therefore breaks a rule through its modes or through that one weight. Each row is checked as
 * a single macroblock.
 */
#include "tests/analysis/decision_grammar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vuk {
namespace {

// One macroblock's streams: mode bytes per plane; every node that carries
// values gets one weight and its values (a Rest 4x4 cell four).
struct grammar_case {
  const char* name;
  bool inter;
  std::vector<uint8_t> modes[3];
  int weight_delta;  // weights added (+) or dropped (-) from the luma stream
  bool sound;
};

// Values the luma tree's nodes carry, as the grammar counts them.
void fill_entries(test::plane_decisions& d, int root) {
  size_t at = 0;
  auto node = [&](auto&& self, int level) -> void {
    // A tree cut short, such as {1, 0, 0}, ends here, so the checker is the one to meet the
    // missing nodes.
    if (at >= d.modes.size()) return;
    const uint32_t mode = d.modes[at++];
    // Uses the checker's own count, so untouched streams agree in length. The cells {1, 0, 3, 1}
    // take 4 + 1 + 2 + 4 = 11 values.
    const int n = test::grammar_detail::node_values(level, mode);
    if (n == -1) {
      for (int j = 0; j < 4; ++j) self(self, level - 1);
      return;
    }
    // Zero nodes (0) and refused codes (-2) get neither a weight nor values.
    if (n <= 0) return;
    d.weights.push_back(1);
    d.values.insert(d.values.end(), static_cast<size_t>(n), 5);
  };
  while (at < d.modes.size()) node(node, root);
}

// A split down to the cells of the first 4x4 node, every other node whole.
std::vector<uint8_t> split_to_cells(const std::vector<uint8_t>& cells, uint8_t rest) {
  // Three splits, the cells, then three 4x4 and three 8x8 nodes left whole: four cells give 3 + 4
  // + 6 = 13 bytes.
  std::vector<uint8_t> m(3 + cells.size() + 6, rest);
  m[0] = m[1] = m[2] = 1;
  for (size_t i = 0; i < cells.size(); ++i) m[3 + i] = cells[i];
  return m;
}

TEST(DecisionGrammar, FindsEveryBrokenRule) {
  const grammar_case cases[] = {
      {"whole intra nodes", false, {{0}, {2}, {6}}, 0, true},
      {"cells split to Rest 4x4", false, {split_to_cells({1, 0, 3, 1}, 0), {0}, {0}}, 0, true},
      {"Vert4 on a cell", false, {split_to_cells({6, 0, 0, 0}, 0), {0}, {0}}, 0, false},
      {"Gor4 on a cell", false, {split_to_cells({7, 0, 0, 0}, 0), {0}, {0}}, 0, false},
      {"Inter Gor4 on a cell", true, {split_to_cells({15, 14, 14, 14}, 8), {8}, {8}}, 0, false},
      {"inter code in a key frame", false, {{8}, {0}, {0}}, 0, false},
      {"zero node in a key frame", false, {{9}, {0}, {0}}, 0, false},
      {"zero nodes in an inter frame", true, {{9}, {9}, {9}}, 0, true},
      {"zero cells", true, {split_to_cells({14, 14, 9, 8}, 8), {8}, {8}}, 0, true},
      {"a zero node with a weight", true, {{9}, {9}, {9}}, 1, false},
      {"a node without its weight", false, {{0}, {0}, {0}}, -1, false},
      {"a second tree", false, {{0, 0}, {0}, {0}}, 0, false},
      {"a tree cut short", false, {{1, 0, 0}, {0}, {0}}, 0, false},
      {"a mode byte above 15", false, {{16}, {0}, {0}}, 0, false},
      {"mixed cells of a split 4x4", true, {split_to_cells({0, 8, 8, 8}, 8), {0}, {0}}, 0, false},
      {"intra chroma over mixed luma", true, {{1, 0, 8, 8, 8}, {0}, {0}}, 0, true},
      {"inter chroma over mixed luma", true, {{1, 0, 8, 8, 8}, {8}, {0}}, 0, false},
      {"intra chroma over inter luma", true, {{8}, {8}, {0}}, 0, false},
      {"chroma split follows its quadrants",
       true,
       {{1, 0, 8, 8, 8}, {1, 0, 8, 9, 10}, {0}},
       0,
       true},
      {"chroma quadrant against its luma 8x8",
       true,
       {{1, 0, 8, 8, 8}, {1, 8, 8, 8, 8}, {0}},
       0,
       false},
      {"chroma cell against its luma 4x4",
       true,
       {{1, 1, 8, 0, 8, 8, 8, 8, 8}, {1, 1, 0, 8, 8, 8, 8, 8, 8}, {0}},
       0,
       false},
  };
  for (const grammar_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::partition_decisions d;
    for (int p = 0; p < 3; ++p) {
      d.planes[p].modes = c.modes[p];
      fill_entries(d.planes[p], p == plane_luma ? 3 : 2);
    }
    std::vector<uint32_t>& w = d.planes[plane_luma].weights;
    // The extra weight stays unread after the last tree, while a dropped one runs out inside it.
    if (c.weight_delta > 0) w.push_back(7);
    if (c.weight_delta < 0) w.pop_back();
    const auto failures = test::check_decision_grammar(d, 1, c.inter);
    // The message is picked conditionally because failures[0] does not exist when the list is
    // empty.
    EXPECT_EQ(failures.empty(), c.sound) << (failures.empty() ? "" : failures[0]);
  }
}

}  // namespace
}  // namespace vuk
