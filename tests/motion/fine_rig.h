// A block search context over synthetic 8-bit phase planes whose kernels
// recover the position they are pointed at: each of the 16 luma and 8 chroma
// phase planes is a buffer of its own, so the luma kernel finds the phase
// from the buffer and the sample from the offset, turns both back into a
// position in the units of the set (quarter or half samples) and prices it
// by a cost landscape. Every measured position is logged. With block_lambda
// 0 the vector costs are 0, so the searches see the landscape exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "motion/fine_evaluators.h"
#include "motion/search_context.h"

namespace vuk::test {

struct fine_rig {
  static constexpr int luma_pitch = 256, luma_rows = 256, luma_origin = 128;
  static constexpr int chroma_pitch = 128, chroma_rows = 128, chroma_origin = 64;
  std::vector<std::vector<uint8_t>> planes;  // 16 luma, then 4 + 4 chroma
  std::function<uint32_t(int, int)> cost;
  std::function<uint32_t(int, int)> rd_cost = [](int, int) { return 0u; };
  uint32_t chroma_cost = 0;
  std::vector<std::pair<int, int>> log;  // luma measurements, in order
  int chroma_calls = 0, luma_rd_calls = 0, chroma_rd_calls = 0;
  // Where each chroma measurement pointed: phase and offset of the first
  // plane's candidate; (-1, 0) when the second plane's does not match it.
  std::vector<std::pair<int, ptrdiff_t>> chroma_log;
  bool qpel = true;
  block_search_context ctx{};

  explicit fine_rig(std::function<uint32_t(int, int)> landscape, bool quarter = true)
      : cost(std::move(landscape)), qpel(quarter) {
    for (int k = 0; k < 24; ++k)
      planes.emplace_back(k < 16 ? luma_pitch * luma_rows : chroma_pitch * chroma_rows);
    for (int k = 0; k < 24; ++k) ctx.phase_planes[k] = plane_origin(k);
    ctx.level0_geometry = {luma_pitch, luma_rows, chroma_pitch, chroma_rows};
    ctx.block_cost_kernels[cost_luma_sse] = &luma_kernel;
    ctx.block_cost_kernels[cost_chroma_sse] = &chroma_kernel;
    ctx.block_cost_kernels[cost_luma_rd] = &luma_rd_kernel;
    ctx.block_cost_kernels[cost_chroma_rd] = &chroma_rd_kernel;
    ctx.qpel = quarter ? 1 : 0;
    ctx.halfpel_only = quarter ? 0 : 1;
    // A window of +-40 half samples around a block at (20, 30) half samples.
    place(20, 30);
    set_window(-40, 40, -40, 40);
    current() = this;
  }
  ~fine_rig() { current() = nullptr; }

  const uint8_t* plane_origin(int k) const {
    return planes[k].data() + (k < 16 ? luma_origin * luma_pitch + luma_origin
                                      : chroma_origin * chroma_pitch + chroma_origin);
  }
  void place(int x2, int y2) {
    ctx.block_origin2[0] = x2;
    ctx.block_origin2[1] = y2;
  }
  // The window of vectors (half samples) around the block, as the exclusive
  // bounds the fine searches take.
  void set_window(int min_x, int max_x, int min_y, int max_y) {
    ctx.search_window = {ctx.block_origin2[0] + min_x - 1, ctx.block_origin2[0] + max_x + 1,
                         ctx.block_origin2[1] + min_y - 1, ctx.block_origin2[1] + max_y + 1};
    ctx.fine_window = inclusive_window_of(ctx.search_window);
  }

  static fine_rig*& current() {
    static thread_local fine_rig* rig = nullptr;
    return rig;
  }

  // The position (units of the set) that the luma candidate pointer stands for.
  std::pair<int, int> luma_position(const uint8_t* p) const {
    for (int k = 0; k < 16; ++k) {
      const uint8_t* b = planes[k].data();
      if (p < b || p >= b + planes[k].size()) continue;
      const ptrdiff_t at = p - plane_origin(k);
      const int yi =
          static_cast<int>((at + luma_origin * luma_pitch + luma_pitch / 2) / luma_pitch) -
          luma_origin;
      const int xi = static_cast<int>(at - static_cast<ptrdiff_t>(yi) * luma_pitch);
      if (qpel) return {4 * xi + (k & 3), 4 * yi + (k >> 2)};
      return {2 * xi + (k & 3) / 2, 2 * yi + (k >> 2) / 2};
    }
    return {-100000, -100000};
  }
  // The chroma phase plane (0..3) and offset of a pointer into the first
  // (plane 1) or second (plane 2) chroma plane's phase planes.
  std::pair<int, ptrdiff_t> chroma_place(const uint8_t* p, int plane = 1) const {
    for (int k = 12 + 4 * plane; k < 16 + 4 * plane; ++k) {
      const uint8_t* b = planes[k].data();
      if (p >= b && p < b + planes[k].size()) return {k - 12 - 4 * plane, p - plane_origin(k)};
    }
    return {-1, 0};
  }

  static void luma_kernel(block_search_context* c) {
    fine_rig& r = *current();
    const auto [x, y] = r.luma_position(c->ref8[0]);
    r.log.push_back({x, y});
    c->block_cost = r.cost(x, y);
  }
  static void chroma_kernel(block_search_context* c) {
    fine_rig& r = *current();
    ++r.chroma_calls;
    const auto first = r.chroma_place(c->ref8[1], 1);
    r.chroma_log.push_back(first == r.chroma_place(c->ref8[2], 2) ? first
                                                                  : std::pair<int, ptrdiff_t>{-1, 0});
    c->block_cost = r.chroma_cost;
  }
  static void luma_rd_kernel(block_search_context* c) {
    fine_rig& r = *current();
    ++r.luma_rd_calls;
    const auto [x, y] = r.luma_position(c->ref8[0]);
    c->block_cost = r.rd_cost(x, y);
  }
  static void chroma_rd_kernel(block_search_context* c) {
    ++current()->chroma_rd_calls;
    c->block_cost = 0;
  }
};

}  // namespace vuk::test
