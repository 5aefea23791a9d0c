// A checker of the decision streams as the partition coders will walk
// them: given one partition's three streams of each plane (the threads'
// pieces already concatenated in thread order) and the partition's
// macroblock count, it returns every rule the streams break, as messages
// (none when they are sound).
//
// Rules: each plane holds exactly one tree per macroblock, in depth-first Z
// order, and nothing after the last; mode bytes are codes the walk can take
// (never 6, 7 or 15 on a 2x2 cell); a split node (byte 1 above level 0) and
// a zero node (9 above level 0, 14 on a cell) carry no weight and no
// values, every other node one weight and 1, 2 or 4 values by its mode; no
// macroblock passes 85 / 64 / 256 luma or 21 / 16 / 64 chroma entries.
// In key and intra frames no node is inter. In inter frames the four cells
// of a split luma 4x4 node are all intra or all inter, and an unsplit
// chroma node is inter exactly when every luma leaf of its co-located area
// is.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/frame_pool.h"
#include "core/stream_format.h"
#include "entropy/decision_streams.h"

namespace vuk::test {

struct plane_decisions {
  std::vector<uint8_t> modes;
  std::vector<uint32_t> weights;
  std::vector<int16_t> values;
};

// One partition's streams, indexed by plane position (plane_luma,
// plane_cr, plane_cb).
struct partition_decisions {
  plane_decisions planes[3];
};

// Partition s of a slice table: the pieces of threads 0..threads-1 in
// thread order, each as long as its stream_length entry.
inline partition_decisions gather_decisions(const analysis_slice_table& table, int32_t s,
                                            int32_t threads) {
  partition_decisions out;
  for (int plane = 0; plane < 3; ++plane) {
    plane_decisions& d = out.planes[plane];
    for (int32_t t = 0; t < threads; ++t) {
      const auto piece = [&](int kind) {
        const int k = decision_stream_index(kind, plane);
        return std::pair{table.stream_buffer[k][s][t], table.stream_length[k][s][t]};
      };
      const auto [m, nm] = piece(mode_stream);
      d.modes.insert(d.modes.end(), m, m + nm);
      const auto [w, nw] = piece(weight_stream);
      const auto* words = reinterpret_cast<const uint32_t*>(w);
      d.weights.insert(d.weights.end(), words, words + nw);
      const auto [v, nv] = piece(param_stream);
      const auto* values = reinterpret_cast<const int16_t*>(v);
      d.values.insert(d.values.end(), values, values + nv);
    }
  }
  return out;
}

namespace grammar_detail {

// Entries a node of `mode` at `level` carries: -1 split, else the values
// (a zero node 0). Codes outside the walk's set give -2.
inline int node_values(int level, uint32_t mode) {
  if (mode > 15) return -2;
  if (level > 0) {
    if (mode == 1) return -1;
    if (mode == 9) return 0;
  } else {
    if (mode == 6 || mode == 7 || mode == 15) return -2;
    if (mode == 14) return 0;
    if (mode == 1 || mode == 9) return 4;
  }
  const uint32_t m = mode & 7;
  return m == 0 ? 1 : m <= 5 ? 2 : 4;
}

// The leaves of one luma macroblock: the inter flag of each 2x2 cell area.
struct leaf_map {
  bool inter[8][8] = {};
  bool uniform(int32_t x0, int32_t y0, int32_t n, bool want) const {
    for (int32_t y = y0; y < y0 + n; ++y)
      for (int32_t x = x0; x < x0 + n; ++x)
        if (inter[y][x] != want) return false;
    return true;
  }
};

struct plane_reader {
  const plane_decisions& d;
  int plane;
  bool inter_frame;
  std::vector<std::string>& failures;
  size_t mode_at = 0, weight_at = 0, value_at = 0;
  int64_t mb = 0;
  leaf_map* luma_leaves;  // written by luma, read by chroma
  bool broken = false;

  void fail(const std::string& what, int level, int32_t x, int32_t y) {
    std::ostringstream m;
    m << "plane " << plane << " macroblock " << mb << " level " << level << " at (" << x << ", "
      << y << "): " << what;
    failures.push_back(m.str());
    broken = true;
  }

  // Reads the node at (x, y) of `level` (units of its size); returns its
  // inter flag for a leaf, or -1 for a split node whose cells disagree,
  // 0 / 1 for a split node whose leaves all agree.
  int node(int level, int32_t x, int32_t y) {
    if (broken) return 0;
    if (mode_at >= d.modes.size()) {
      fail("mode stream ends inside the tree", level, x, y);
      return 0;
    }
    const uint32_t mode = d.modes[mode_at++];
    const int values = node_values(level, mode);
    if (values == -2) {
      fail("code " + std::to_string(mode) + " the walk cannot take", level, x, y);
      return 0;
    }
    if (values == -1) {
      int flags[4];
      for (int j = 0; j < 4; ++j) flags[j] = node(level - 1, 2 * x + (j & 1), 2 * y + (j >> 1));
      bool same = true;
      for (int j = 1; j < 4; ++j) same = same && flags[j] == flags[0];
      if (plane == plane_luma && level == 1 && inter_frame && !same && !broken)
        fail("cells of a split 4x4 node mix intra and inter", level, x, y);
      return same ? flags[0] : -1;
    }
    const bool inter = (mode & 8) != 0;
    if (inter && !inter_frame)
      fail("inter code " + std::to_string(mode) + " in a key or intra frame", level, x, y);
    if (values > 0) {
      if (weight_at >= d.weights.size() || value_at + values > d.values.size()) {
        fail("weight or param stream ends inside the tree", level, x, y);
        return 0;
      }
      ++weight_at;
      value_at += static_cast<size_t>(values);
    }
    if (plane == plane_luma) {
      const int32_t n = 1 << level;
      for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) luma_leaves->inter[y * n + r][x * n + c] = inter;
    } else if (inter_frame) {
      // The chroma node at chroma level L covers the luma node of level
      // L + 1; it is inter exactly when every luma leaf there is.
      const int32_t n = 2 << level;
      if (luma_leaves->uniform(x * n, y * n, n, true) != inter)
        fail(std::string(inter ? "inter chroma node over luma leaves not all inter"
                               : "intra chroma node over all-inter luma leaves"),
             level, x, y);
    }
    return inter ? 1 : 0;
  }

  void tree() {
    const size_t m0 = mode_at, w0 = weight_at, v0 = value_at;
    const bool luma = plane == plane_luma;
    if (luma) *luma_leaves = leaf_map{};
    node(luma ? 3 : 2, 0, 0);
    if (broken) return;
    const size_t max_modes = luma ? 85 : 21, max_weights = luma ? 64 : 16,
                 max_values = luma ? 256 : 64;
    if (mode_at - m0 > max_modes || weight_at - w0 > max_weights || value_at - v0 > max_values)
      fail("more entries than a macroblock holds", luma ? 3 : 2, 0, 0);
  }
};

}  // namespace grammar_detail

// Checks one partition of `macroblocks` macroblocks. Chroma's co-location
// rule needs the luma trees, so the planes are read macroblock by
// macroblock together.
inline std::vector<std::string> check_decision_grammar(const partition_decisions& s,
                                                       int64_t macroblocks, bool inter_frame) {
  std::vector<std::string> failures;
  std::vector<grammar_detail::leaf_map> leaves(1);
  grammar_detail::plane_reader readers[3] = {
      {s.planes[plane_luma], plane_luma, inter_frame, failures, 0, 0, 0, 0, &leaves[0]},
      {s.planes[plane_cr], plane_cr, inter_frame, failures, 0, 0, 0, 0, &leaves[0]},
      {s.planes[plane_cb], plane_cb, inter_frame, failures, 0, 0, 0, 0, &leaves[0]}};
  for (int64_t mb = 0; mb < macroblocks; ++mb) {
    for (auto& r : readers) {
      r.mb = mb;
      if (!r.broken) r.tree();
    }
  }
  for (auto& r : readers) {
    if (r.broken) continue;
    if (r.mode_at != r.d.modes.size() || r.weight_at != r.d.weights.size() ||
        r.value_at != r.d.values.size()) {
      std::ostringstream m;
      m << "plane " << r.plane << ": entries left after " << macroblocks << " macroblocks (modes "
        << r.d.modes.size() - r.mode_at << ", weights " << r.d.weights.size() - r.weight_at
        << ", values " << r.d.values.size() - r.value_at << ")";
      failures.push_back(m.str());
    }
  }
  return failures;
}

}  // namespace vuk::test
