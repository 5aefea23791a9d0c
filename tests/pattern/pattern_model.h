// A reference model of the node writers, written from the node-writing
// contract and the mode descriptions alone, and a rig that runs a writer on
// the level planes of a small picture next to the model.
//
// The rig fills every plane (value, difference, reference, type maps, all
// levels) with the same data in two copies, runs the writer on one and the
// model on the other, and compares the copies whole, borders included, so a
// store outside the node shows as well as a wrong one. Under AddressSanitizer
// it also poisons every plane except what the writer may touch: the samples
// of the planes its table writes, its entries, and the reference samples it
// combines with; any other access (a read of the value or difference plane,
// a reference read where nothing combines) stops the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "core/block_select.h"
#include "pattern/block_patterns.h"
#include "tests/core/level_fixture.h"

namespace vuk::test {

// --- The model ----------------------------------------------------------------

inline int32_t model_saturate(int32_t v) { return std::clamp(v, -32768, 32767); }
inline int32_t model_low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

inline bool model_zero_node(int mode, int s) {
  const int m = mode & 7;
  return (m == 1 && s > 0) || (m == 6 && s == 0);
}

// The sample P of a node of size s and mode at level l (0..s), row r,
// column q, where the node is n = 2^(s+1-l) samples wide.
inline int32_t model_pattern(int mode, int s, int l, int r, int q, const int16_t* p) {
  if (model_zero_node(mode, s)) return 0;
  const int n = 2 << (s - l);
  switch (mode & 7) {
    case 0:  // Rest: flat
      return p[0];
    case 1:  // raw 2x2 Rest 4x4: the four samples row by row
      return p[2 * r + q];
    case 2:  // Vert: left half, right half
      return q < n / 2 ? p[0] : p[1];
    case 3:  // Gor: top half, bottom half
      return r < n / 2 ? p[0] : p[1];
    case 4:    // DiagR: a above the anti-diagonal, the mid value on it, b below
    case 5: {  // DiagL: a below the main diagonal, the mid value on it, b above
      const int32_t c = (p[0] + p[1] + 1) >> 1;
      const int side = (mode & 7) == 4 ? r + q - (n - 1) : q - r;
      return side < 0 ? p[0] : side == 0 ? c : p[1];
    }
    default: {  // Vert4, Gor4: four stripes below the own level, pair means on it
      if (l == s) {
        const int32_t pair[2] = {(p[0] + p[1] + 1) >> 1, (p[2] + p[3] + 1) >> 1};
        return pair[(mode & 7) == 6 ? q : r];
      }
      const int w = n / 4;
      return p[((mode & 7) == 6 ? q : r) / w];
    }
  }
}

// The DC: the mean of the four own-level samples, halves going up.
inline int32_t model_dc(int mode, int s, const int16_t* p) {
  int32_t sum = 2;
  for (int r = 0; r < 2; ++r)
    for (int q = 0; q < 2; ++q) sum += model_pattern(mode, s, s, r, q, p);
  return sum >> 2;
}

// The type-map entry at level l: Rest and Rest 4x4 mark every level, the
// two-parameter modes the levels below their own, the stripe modes the levels
// 0..s - 2; the raw 2x2 Rest 4x4 node is the bare mode, the 2x2 Vert4 zero
// node is marked.
inline uint16_t model_entry(int mode, int s, int l) {
  const int m = mode & 7;
  if (s == 0 && m == 1) return static_cast<uint16_t>(mode);
  const int code = ((s + 1) << 6) | mode;
  const bool marked = m <= 1 ? true : m <= 5 ? l < s : (s == 0 || l <= s - 2);
  return static_cast<uint16_t>(marked ? 0xC000 | code : code);
}

inline bool model_writes_value(pattern_table t) { return t != pattern_table::diff; }
inline bool model_writes_diff(pattern_table t) { return t != pattern_table::value; }
// The reference is read where P - R or R + P is formed: the intra difference
// of a node that is not a zero node, and the inter value.
inline bool model_reads_ref(pattern_table t, int mode, int s) {
  const bool inter = mode >= 8;
  if (inter) return t == pattern_table::both;
  return t != pattern_table::value && !model_zero_node(mode, s);
}

// --- The rig ------------------------------------------------------------------

// Size index s of a node and its position: the macroblock and the level-0
// entry (two samples) of its top-left corner inside it.
struct node_place {
  bool chroma = false;
  int s = 0;
  int mb_x = 1, mb_y = 1;
  int ex = 0, ey = 0;
};

class node_rig {
 public:
  static constexpr int width = 64, height = 48;

  explicit node_rig(node_place at)
      : at_(at), planes_(width, height, at.chroma), model_(width, height, at.chroma) {
    ctx_ = fresh_context();
    planes_.init(ctx_.get(), 0, 0);
    planes_.point_mb(ctx_.get(), at.mb_x, at.mb_y);
    select();
    const int mb = at.chroma ? 8 : 16;
    x0_ = at.mb_x * mb + 2 * at.ex;
    y0_ = at.mb_y * mb + 2 * at.ey;
    std::fill(std::begin(ctx_->scratch_cell), std::end(ctx_->scratch_cell), int16_t{0x5A5});
  }

  mb_level_context* ctx() { return ctx_.get(); }
  const node_place& place() const { return at_; }

  // Fills every plane of both copies: samples from `samples`, the reference
  // from `ref`, entries at random.
  template <typename Gen, typename RefGen>
  void fill(Gen samples, RefGen ref, uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (int l = 0; l < planes_.levels; ++l) {
      for (int f = 0; f < 3; ++f)
        for (size_t i = 0; i < planes_.store[f][l].size(); ++i)
          planes_.store[f][l][i] = model_.store[f][l][i] =
              static_cast<int16_t>(f == 1 ? ref(rng) : samples(rng));
      for (size_t i = 0; i < planes_.type_store[l].size(); ++i)
        planes_.type_store[l][i] = model_.type_store[l][i] = static_cast<uint16_t>(rng());
    }
  }

  // Runs `writer` as the member of (table, mode) at this node's size, and
  // the model beside it.
  void run(block_pattern_writer writer, pattern_table t, int mode, const int16_t* params) {
    run_call([&] { writer(ctx_.get(), params, at_.s * 16 + mode, mode); }, t, mode, params);
  }

  // The same with any call that should write that node (a dispatcher).
  template <typename Call>
  void run_call(Call call, pattern_table t, int mode, const int16_t* params) {
    poison(t, mode);
    call();
    unpoison();
    model_write(t, mode, params);
  }

  // The whole copies agree (value, difference, reference, entries).
  ::testing::AssertionResult matches_model() const {
    static const char* plane_names[3] = {"value", "reference", "difference"};
    for (int l = 0; l < planes_.levels; ++l) {
      for (int f = 0; f < 3; ++f) {
        const auto& got = planes_.store[f][l];
        const auto& want = model_.store[f][l];
        for (size_t i = 0; i < got.size(); ++i)
          if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << plane_names[f] << " level " << l << " "
                   << where(l, i, planes_.value[l], &planes_.store[0][l][0]) << ": " << got[i]
                   << ", model " << want[i];
      }
      const auto& got = planes_.type_store[l];
      const auto& want = model_.type_store[l];
      for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
          return ::testing::AssertionFailure() << "type map level " << l << " entry " << i << ": "
                                               << std::hex << got[i] << ", model " << want[i];
    }
    return ::testing::AssertionSuccess();
  }

  // Sample (r, q) of the node's block of a plane at level l (the DC at level
  // s + 1 is (0, 0)); plane 0 value, 1 reference, 2 difference. Chroma level
  // 3 is the context's scratch sample.
  int16_t sample(int plane, int l, int r, int q) const {
    if (l >= planes_.levels) return ctx_->scratch_cell[0];
    const int16_t* base = plane == 0   ? planes_.value[l]
                          : plane == 1 ? planes_.ref[l]
                                       : planes_.diff[l];
    return base[ptrdiff_t((y0_ >> l) + r) * ctx_->pitch[l] + (x0_ >> l) + q];
  }
  // The scratch sample the model expects after a chroma 8x8 node; none where
  // the table leaves it undefined.
  std::optional<int16_t> expected_scratch() const { return expect_scratch_; }

  uint16_t entry(int l, int r, int q) const {
    return planes_
        .types[l][ptrdiff_t((y0_ >> (l + 1)) + r) * planes_.type_stride[l] + (x0_ >> (l + 1)) + q];
  }

 private:
  void select() {
    mb_level_context* c = ctx_.get();
    if (at_.chroma) {
      switch (at_.s) {
        case 0:
          select_chroma_block_2x2(c, at_.ex, at_.ey);
          break;
        case 1:
          select_chroma_block_4x4(c, at_.ex, at_.ey);
          break;
        default:
          select_chroma_block_8x8(c);
          break;
      }
    } else {
      switch (at_.s) {
        case 0:
          select_luma_block_2x2(c, at_.ex, at_.ey);
          break;
        case 1:
          select_luma_block_4x4(c, at_.ex, at_.ey);
          break;
        case 2:
          select_luma_block_8x8(c, at_.ex, at_.ey);
          break;
        default:
          select_luma_block_16x16(c);
          break;
      }
    }
  }

  std::string where(int l, size_t i, const int16_t* origin, const int16_t* store) const {
    const ptrdiff_t off = static_cast<ptrdiff_t>(i) - (origin - store);
    const ptrdiff_t pitch = ctx_->pitch[l];
    const ptrdiff_t row = off >= 0 ? off / pitch : -((-off + pitch - 1) / pitch);
    return "row " + std::to_string(row) + " column " + std::to_string(off - row * pitch) +
           " (node at " + std::to_string(x0_ >> l) + "," + std::to_string(y0_ >> l) + ")";
  }

  // Calls f(level, x, y, is_dc) for every sample position the node covers.
  template <typename F>
  void for_node_samples(F f) const {
    for (int l = 0; l <= at_.s; ++l) {
      const int n = 2 << (at_.s - l);
      for (int r = 0; r < n; ++r)
        for (int q = 0; q < n; ++q) f(l, r, q, false);
    }
    if (at_.s < 3) f(at_.s + 1, 0, 0, true);
  }

  int16_t* at(level_planes& pl, int plane, int l, int r, int q) const {
    int16_t* base = plane == 0 ? pl.value[l] : plane == 1 ? pl.ref[l] : pl.diff[l];
    return base + ptrdiff_t((y0_ >> l) + r) * ctx_->pitch[l] + (x0_ >> l) + q;
  }

  void model_write(pattern_table t, int mode, const int16_t* p) {
    const bool inter = mode >= 8;
    const bool zero = model_zero_node(mode, at_.s);
    for_node_samples([&](int l, int r, int q, bool dc) {
      const int32_t v = dc ? model_dc(mode, at_.s, p) : model_pattern(mode, at_.s, l, r, q, p);
      const auto combine = dc ? model_low16 : model_saturate;
      if (l >= model_.levels) {
        // Chroma's level 3 is one scratch sample for all three planes: only
        // the tables that do not read it back leave a defined result there.
        if (t == pattern_table::value || (inter && t == pattern_table::diff))
          expect_scratch_ = static_cast<int16_t>(v);
        return;
      }
      const int32_t ref = *at(model_, 1, l, r, q);
      int16_t* value = at(model_, 0, l, r, q);
      int16_t* diff = at(model_, 2, l, r, q);
      if (inter) {
        if (model_writes_diff(t)) *diff = static_cast<int16_t>(v);
        if (model_writes_value(t)) *value = static_cast<int16_t>(combine(ref + v));
      } else {
        if (model_writes_value(t)) *value = static_cast<int16_t>(v);
        if (model_writes_diff(t)) *diff = static_cast<int16_t>(zero ? 0 : combine(v - ref));
      }
    });
    for (int l = 0; l <= at_.s; ++l) {
      const int m = 1 << (at_.s - l);
      for (int r = 0; r < m; ++r)
        for (int q = 0; q < m; ++q)
          model_.types[l][ptrdiff_t((y0_ >> (l + 1)) + r) * model_.type_stride[l] +
                          (x0_ >> (l + 1)) + q] = model_entry(mode, at_.s, l);
    }
  }

  void for_all_stores(bool poison_it) {
    for (int l = 0; l < planes_.levels; ++l) {
      for (int f = 0; f < 3; ++f) {
        auto& v = planes_.store[f][l];
        if (poison_it)
          ASAN_POISON_MEMORY_REGION(v.data(), v.size() * sizeof(int16_t));
        else
          ASAN_UNPOISON_MEMORY_REGION(v.data(), v.size() * sizeof(int16_t));
      }
      auto& e = planes_.type_store[l];
      if (poison_it)
        ASAN_POISON_MEMORY_REGION(e.data(), e.size() * sizeof(uint16_t));
      else
        ASAN_UNPOISON_MEMORY_REGION(e.data(), e.size() * sizeof(uint16_t));
    }
  }

  void poison(pattern_table t, int mode) {
    for_all_stores(true);
    const bool value = model_writes_value(t), diff = model_writes_diff(t);
    const bool ref = model_reads_ref(t, mode, at_.s);
    for_node_samples([&](int l, int r, int q, bool) {
      if (l >= planes_.levels) return;
      if (value) ASAN_UNPOISON_MEMORY_REGION(at(planes_, 0, l, r, q), sizeof(int16_t));
      if (ref) ASAN_UNPOISON_MEMORY_REGION(at(planes_, 1, l, r, q), sizeof(int16_t));
      if (diff) ASAN_UNPOISON_MEMORY_REGION(at(planes_, 2, l, r, q), sizeof(int16_t));
    });
    for (int l = 0; l <= at_.s; ++l) {
      const int m = 1 << (at_.s - l);
      for (int r = 0; r < m; ++r)
        ASAN_UNPOISON_MEMORY_REGION(planes_.types[l] +
                                        ptrdiff_t((y0_ >> (l + 1)) + r) * planes_.type_stride[l] +
                                        (x0_ >> (l + 1)),
                                    m * sizeof(uint16_t));
    }
  }
  void unpoison() { for_all_stores(false); }

  node_place at_;
  level_planes planes_;
  level_planes model_;
  std::unique_ptr<mb_level_context> ctx_;
  int x0_ = 0, y0_ = 0;
  std::optional<int16_t> expect_scratch_;
};

// The node positions a sweep tries for size s: corners and the middle of the
// picture, and for the smaller sizes several places inside a macroblock.
inline std::vector<node_place> sweep_places(bool chroma, int s) {
  std::vector<node_place> out;
  const int mb_cols = node_rig::width / 16, mb_rows = node_rig::height / 16;
  const int entries = chroma ? 4 : 8;
  const int step = 1 << s;
  const int mbs[3][2] = {{0, 0}, {1, 1}, {mb_cols - 1, mb_rows - 1}};
  for (const auto& mb : mbs) {
    if (s == (chroma ? 2 : 3)) {
      out.push_back({chroma, s, mb[0], mb[1], 0, 0});
      continue;
    }
    out.push_back({chroma, s, mb[0], mb[1], 0, 0});
    out.push_back({chroma, s, mb[0], mb[1], entries - step, entries - step});
    out.push_back({chroma, s, mb[0], mb[1], step < entries / 2 ? step : 0, entries - step});
  }
  return out;
}

}  // namespace vuk::test
