// Node writers in the kernel-check harness: turns the harness's flat regions
// into the level planes and type maps behind a level context pointed at one
// node, so that a family registers each writer pair with its footprint only.
//
// Regions. Inputs: the node's parameters (four samples, so a fifth read
// leaves the allocation) and the reference planes of levels 0..3, each
// ending right after the node's last sample. Outputs: the value planes of
// levels 0..3, the difference planes of levels 0..3 and the type maps of
// levels 0..3. In every plane the node's block (or its DC) starts at row 1,
// column 8, with free columns on both sides; rows are a multiple of eight
// samples apart, so the aligned run keeps 16-byte rows and the misaligned run
// shifts every base.
#pragma once

#include <string>
#include <utility>

#include "pattern/block_patterns.h"
#include "tests/kcheck/kernel_check.h"

namespace vuk::patterncheck {

enum input_region { in_params, in_ref0 };
enum output_region { out_value0 = 0, out_diff0 = 4, out_types0 = 8 };

inline constexpr int first_row = 1;
inline constexpr int first_col = 8;

// What a node of size s covers at level l: n x n samples (the DC: 1; above
// it: 0) and m x m entries.
inline int samples_at(int s, int l) { return l <= s ? 2 << (s - l) : l == s + 1 ? 1 : 0; }
inline int entries_at(int s, int l) { return l <= s ? 1 << (s - l) : 0; }

// Rows are `pitch` apart: the block's columns rounded up to eight, with
// eight free columns on either side.
inline int32_t region_pitch(int n) { return first_col + ((n + 7) & ~7) + 8; }
inline int region_rows(int n) { return first_row + n + 1; }
inline size_t region_bytes(int n) { return size_t(region_rows(n)) * region_pitch(n) * 2; }
// An input ends right after the block's last sample.
inline size_t tight_bytes(int n) {
  return n == 0 ? 2 : (size_t(first_row + n - 1) * region_pitch(n) + first_col + n) * 2;
}
inline ptrdiff_t origin(int n) { return ptrdiff_t(first_row) * region_pitch(n) + first_col; }

struct node_member {
  std::string family;
  std::string name;
  pattern_table table;
  int size;
  int mode;
  block_pattern_writer simd;
  block_pattern_writer portable;
};

inline void point_context(mb_level_context& c, const kcheck::args& a, int s) {
  auto in16 = [&](int k) { return reinterpret_cast<int16_t*>(const_cast<uint8_t*>(a.in[k])); };
  auto out16 = [&](int k) { return reinterpret_cast<int16_t*>(a.out[k]); };
  for (int l = 0; l < 4; ++l) {
    const int n = samples_at(s, l), m = entries_at(s, l);
    c.pitch[l] = c.ref_pitch[l] = region_pitch(n);
    int16_t* const value = out16(out_value0 + l) + origin(n);
    int16_t* const diff = out16(out_diff0 + l) + origin(n);
    int16_t* const ref = in16(in_ref0 + l) + (n ? origin(n) : 0);
    c.block_type_map[l] = reinterpret_cast<uint16_t*>(a.out[out_types0 + l]) + origin(m);
    c.entry_stride[l] = region_pitch(m);
    // Only the groups of rows the block has: a pointer into the next group
    // would leave the region.
    const ptrdiff_t group = 4 * ptrdiff_t(c.pitch[l]);
    switch (l) {
      case 0:
        for (int g = 0; g < 4; ++g) {
          const bool inside = 4 * g < n;
          c.block_value0[g] = inside ? value + g * group : value;
          c.block_diff0[g] = inside ? diff + g * group : diff;
          c.block_ref0[g] = inside ? ref + g * group : ref;
        }
        break;
      case 1:
        for (int g = 0; g < 2; ++g) {
          const bool inside = 4 * g < n;
          c.block_value1[g] = inside ? value + g * group : value;
          c.block_diff1[g] = inside ? diff + g * group : diff;
          c.block_ref1[g] = inside ? ref + g * group : ref;
        }
        break;
      case 2:
        c.block_value2 = value, c.block_diff2 = diff, c.block_ref2 = ref;
        break;
      default:
        c.block_value3 = value, c.block_diff3 = diff, c.block_ref3 = ref;
        break;
    }
  }
}

inline kcheck::call node_call(block_pattern_writer w, int s, int mode) {
  return [w, s, mode](const kcheck::args& a) {
    mb_level_context c{};
    point_context(c, a, s);
    w(&c, reinterpret_cast<const int16_t*>(a.in[in_params]), s * 16 + mode, mode);
  };
}

// Value planes for the value and both tables, difference planes for the
// difference and both tables, entries always.
inline kcheck::byte_pred node_footprint(pattern_table t, int s) {
  return [t, s](size_t out, size_t byte) {
    const int l = int(out % 4), kind = int(out / 4);
    const int n = kind == 2 ? entries_at(s, l) : samples_at(s, l);
    if (kind == 0 && t == pattern_table::diff) return false;
    if (kind == 1 && t == pattern_table::value) return false;
    const ptrdiff_t e = ptrdiff_t(byte / 2), pitch = region_pitch(n);
    const int r = int(e / pitch) - first_row, q = int(e % pitch) - first_col;
    return r >= 0 && r < n && q >= 0 && q < n;
  };
}

inline void register_node_member(const node_member& m) {
  kcheck::kernel_case c;
  c.family = m.family;
  c.name = m.name;
  c.inputs.push_back({8, kcheck::i16_domain()});
  for (int l = 0; l < 4; ++l)
    c.inputs.push_back({tight_bytes(samples_at(m.size, l)), kcheck::i16_domain()});
  for (int l = 0; l < 4; ++l)
    c.outputs.push_back({region_bytes(samples_at(m.size, l)), kcheck::i16_domain()});
  for (int l = 0; l < 4; ++l)
    c.outputs.push_back({region_bytes(samples_at(m.size, l)), kcheck::i16_domain()});
  for (int l = 0; l < 4; ++l)
    c.outputs.push_back({region_bytes(entries_at(m.size, l)), kcheck::u16_range(0, 65535)});
  c.writable = node_footprint(m.table, m.size);
  c.reference = node_call(m.portable, m.size, m.mode);
  c.simd = node_call(m.simd, m.size, m.mode);
  // A member both sets share would be timed against itself.
  c.timed = m.simd != m.portable;
  c.misalign = 6;
  size_t bytes = 0;
  for (size_t k = 0; k < c.outputs.size(); ++k)
    for (size_t b = 0; b < c.outputs[k].bytes; b += 2) bytes += c.writable(k, b) ? 2 : 0;
  c.bench_bytes = bytes;
  kcheck::register_case(std::move(c));
}

// Registers every member of a family's list.
template <size_t N>
void register_node_family(const std::string& family, const block_pattern_member (&members)[N]) {
  for (const block_pattern_member& m : members)
    register_node_member({family, m.name, m.table, m.size, m.mode, m.sse4, m.c});
}

}  // namespace vuk::patterncheck
