// The encoder's side-information records over a pair of motion fields of
// their own, with decision tables that the scripted motion analysis fills:
// the rig of the side-information pass's tests and benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "entropy/range_encoder.h"
#include "motion/motion_field.h"
#include "motion/side_info_coder.h"
#include "tests/entropy/side_info_rig.h"
#include "tests/motion/scripted_motion.h"

namespace vuk::test {

// The encoder's side-information records over a pair of motion fields of a
// coded picture width x height, with decision tables of their own.
struct pass_rig {
  int32_t width, height, partitions;
  uint32_t ref_count;
  int32_t cols[block_grid_count], rows[block_grid_count];
  test::side_info_fields fields;
  std::vector<block_ref_list> lists[2][block_grid_count], halves[2][block_grid_count];
  std::vector<motion_entry> entries[2][max_ref_slots][block_grid_count];
  std::unique_ptr<motion_field[]> motion = std::make_unique<motion_field[]>(2);
  motion_field* pair[2] = {&motion[0], &motion[1]};
  std::unique_ptr<side_info_coder[]> coders = std::make_unique<side_info_coder[]>(max_partitions);
  bool overflowed = false;  // a partition reached the end of its buffer

  pass_rig(int32_t w, int32_t h, int32_t log2p, uint32_t refs)
      : width(w), height(h), partitions(1 << log2p), ref_count(refs), fields(w, h) {
    cols[0] = w / 4;
    rows[0] = h / 4;
    for (int g = 1; g < block_grid_count; ++g) {
      cols[g] = (cols[g - 1] + 1) >> 1;
      rows[g] = (rows[g - 1] + 1) >> 1;
    }
    for (int f = 0; f < 2; ++f) {
      motion_field& m = motion[f];
      m.maps = fields.maps[f];
      for (int g = 0; g < block_grid_count; ++g) {
        const size_t n = static_cast<size_t>(cols[g]) * rows[g];
        lists[f][g].assign(n, block_ref_list{1, {}});
        halves[f][g].assign(n, block_ref_list{1, {}});
        m.ref_lists[g] = lists[f][g].data();
        m.half_ref_lists[g] = halves[f][g].data();
        for (uint32_t r = 0; r < max_ref_slots; ++r) {
          entries[f][r][g].assign(n, motion_entry{});
          m.ref_entries[r][g] = entries[f][r][g].data();
        }
      }
    }
    init_side_info_coders(coders.get(), nullptr, w, h, log2p);
  }
  motion_field& current() { return *pair[0]; }
  void key_frame() {
    for (int32_t p = 0; p < partitions; ++p)
      reset_side_info_contexts(coders.get(), static_cast<uint32_t>(p), pair);
  }
  // A scripted field in the current decision tables, with ages 1, 3, 5, ...
  void script(uint32_t seed) {
    for (int32_t r = 0; r < rows[4]; ++r)
      for (int32_t c = 0; c < cols[4]; ++c) {
        std::mt19937 rng(seed * 1000003u + static_cast<uint32_t>(r * cols[4] + c));
        test::script_superblock(current(), {cols, rows}, c, r, width, height, ref_count, rng);
      }
    current().ref_age_count = ref_count;
    for (uint32_t i = 0; i < max_ref_slots; ++i) current().ref_ages[i] = 2 * i + 1 + seed % 3;
  }
  // Codes every partition on a fresh range encoder.
  std::vector<std::vector<uint8_t>> encode() {
    std::vector<std::vector<uint8_t>> out;
    for (int32_t p = 0; p < partitions; ++p) {
      std::vector<uint8_t> buffer(1 << 20);
      range_encoder e{};
      start_range_encoder(e, buffer.data(), buffer.size());
      encode_partition_side_info(coders.get(), static_cast<uint32_t>(p), pair, &e);
      flush_range_encoder(e);
      overflowed = overflowed || e.overflow != 0;
      buffer.resize(range_encoder_bytes(e));
      out.push_back(std::move(buffer));
    }
    return out;
  }
  void swap() { std::swap(pair[0], pair[1]); }
  // Runs `visit(coder)` at every superblock of partition p's region, after
  // the pass's own set-up, on no range encoder.
  template <class visit>
  void walk(int32_t p, visit&& v) {
    side_info_coder& c = coders[p];
    begin_side_info_pass(c, pair, nullptr);
    walk_side_info_region(c.state, side_info_field::current, [&](side_info_state&) {
      point_decision_cursors(c);
      v(c);
      return true;
    });
  }
};

}  // namespace vuk::test
