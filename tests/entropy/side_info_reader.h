// A test-only reader of a partition's side information: the decoding
// direction of the shared binarisations over the region walk, rebuilding
// the current field's maps (types, header-form flags, references, vectors,
// border flags) as a decoder does, so that the encoder's pass can be read
// back decision for decision.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/block_maps.h"
#include "entropy/range_decoder.h"
#include "entropy/side_info_directions.h"
#include "entropy/side_info_syntax.h"
#include "tests/entropy/side_info_rig.h"

namespace vuk::test {

template <class direction>
struct side_info_tree_reader {
  side_info_state& s;
  direction& dir;

  uint32_t node(uint32_t, uint32_t node, uint32_t k, int32_t, int32_t, uint32_t a) {
    const uint32_t type = code_partition_type(dir, partition_flags_index(s, node, k, a), 0);
    type_map_at(s.cur_maps, k)[node] = static_cast<uint8_t>(type);
    return type;
  }

  void partition(uint32_t k, const node_part& p) {
    const uint32_t a = local_availability(s, p.x, p.y);
    const uint8_t* at = s.cur_maps.reference_map + unit_offset(s.cur_maps, p.x, p.y);
    const uint32_t ref =
        code_ref_index(dir, ref_index_base(s, at, a, p.w, p.h), 0, std::max(s.ref_count, 1u));
    form_partition_candidates(s, p.x, p.y, p.w, p.h, ref, a);
    const int32_t dx = code_mvd_component(dir, mvd_neighbours_of(s, 0), 0, 0);
    const int32_t dy = code_mvd_component(dir, mvd_neighbours_of(s, 1), 1, 0);
    auto clamp = [](int32_t v) { return std::clamp(v, -16383, 16383); };
    store_partition(s, k, p, pack_mv(clamp(s.base_vector.x + dx), clamp(s.base_vector.y + dy)),
                    static_cast<uint8_t>(ref));
  }
};

// Reads the side information of the state's region with `dir` (a decoding
// direction, or a replaying one), the state's fields set as for the pass.
template <class direction>
void read_side_info(side_info_state& s, direction& dir) {
  walk_side_info_region(s, side_info_field::current, [&](side_info_state& st) {
    side_info_vector bases[header_form_count];
    header_form_bases(st, bases);
    const uint32_t form = code_header_form(dir, header_form_index(st), 0);
    st.cur_maps.superblock_map[0] = form != 0 ? 1 : 0;
    st.base_vector = bases[form];
    side_info_tree_reader<direction> r{st, dir};
    walk_partition_node(st, r, 3, 0, 0);
    return true;
  });
}

// A reader with fields and records of its own, kept as a decoder keeps them:
// reset at key frames, the encoder's ages copied before each inter frame,
// the pair exchanged after it.
struct reader_rig {
  int32_t partitions;
  test::side_info_fields fields;
  int cur = 0;
  std::unique_ptr<side_info_state[]> states = std::make_unique<side_info_state[]>(max_partitions);

  reader_rig(int32_t w, int32_t h, int32_t log2p) : partitions(1 << log2p), fields(w, h) {
    for (int32_t i = 0; i < max_partitions; ++i) {
      set_side_info_geometry(states[i], w, h);
      split_side_info_regions(states[i], i, partitions);
    }
  }
  void key_frame() {
    for (int32_t p = 0; p < partitions; ++p)
      reset_side_info_contexts(states[p], fields.view(cur), fields.view(1 - cur), p == 0);
  }
  // Reads the partitions of an inter frame whose ages (16) and count are
  // `ages` and `count`.
  void read(const std::vector<std::vector<uint8_t>>& parts, const uint32_t* ages, uint32_t count) {
    std::copy(ages, ages + max_ref_slots, fields.ages[cur]);
    fields.count[cur] = count;
    for (int32_t p = 0; p < partitions; ++p) {
      side_info_state& s = states[p];
      set_side_info_fields(s, fields.view(cur), fields.view(1 - cur));
      s.ref_count = count;
      range_decoder d{};
      start_range_decoder(d, parts[p].data(), parts[p].size());
      side_info_decoding dir(s, d);
      test::read_side_info(s, dir);
      EXPECT_EQ(d.overrun, 0u) << "partition " << p;
    }
    cur = 1 - cur;
  }
  const block_maps_layout& last_read() const { return fields.maps[1 - cur]; }
};

// Every map of two fields, borders included; with `inside_only` the unit and
// border-flag maps only over the picture (the prediction extends their
// borders afterwards).
inline void expect_same_maps(const block_maps_layout& a, const block_maps_layout& b, int32_t w,
                             int32_t h, bool inside_only = false) {
  std::vector<std::pair<const uint8_t*, int64_t>> in_a, in_b;
  test::for_each_map(a, w, h, [&](const uint8_t* p, int64_t n) { in_a.push_back({p, n}); });
  test::for_each_map(b, w, h, [&](const uint8_t* p, int64_t n) { in_b.push_back({p, n}); });
  const char* names[] = {"outline4", "outline8", "outline16", "reference", "vector",
                         "node8",    "node16",   "node32",    "node64",    "header form"};
  ASSERT_EQ(in_a.size(), std::size(names));
  const block_map_geometry g = get_block_map_geometry(w, h);
  for (size_t m = 0; m < in_a.size(); ++m) {
    int64_t first_difference = -1;
    auto compare = [&](int64_t from, int64_t bytes) {
      if (first_difference < 0 &&
          std::memcmp(in_a[m].first + from, in_b[m].first + from, static_cast<size_t>(bytes)) != 0)
        first_difference = from;
    };
    if (inside_only && m < 5) {
      // Level of the map, and bytes per entry; ranges start at row -1,
      // column -4.
      const int level = m < 3 ? static_cast<int>(m) : 0;
      const int64_t entry = m == 4 ? 4 : 1;
      const int64_t stride = g.stride[level] * entry;
      const int64_t cols = ((g.units_w + (1 << level) - 1) >> level) * entry;
      const int64_t rows = (g.units_h + (1 << level) - 1) >> level;
      for (int64_t r = 0; r < rows; ++r) compare((r + 1) * stride + 4 * entry, cols);
    } else {
      compare(0, in_a[m].second);
    }
    EXPECT_LT(first_difference, 0) << names[m] << " map differs from byte " << first_difference;
  }
}

}  // namespace vuk::test
