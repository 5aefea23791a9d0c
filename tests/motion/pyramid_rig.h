// A pyramid search context driven by a synthetic cost landscape: the
// evaluator installed in eval recovers the level vector from cand, writes the
// landscape's cost into dist and logs the point. With lambda 0 the vector
// cost is 0, so every search sees exactly the landscape.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "motion/search_context.h"

namespace vuk::test {

struct landscape_rig {
  static constexpr int pitch = 1024;
  static constexpr int reach = 128;  // rows above and below the zero vector
  std::vector<int16_t> plane = std::vector<int16_t>((2 * reach + 1) * pitch);
  std::function<uint32_t(int, int)> cost;
  std::vector<std::pair<int, int>> log;
  pyramid_search_context ctx{};

  explicit landscape_rig(std::function<uint32_t(int, int)> landscape) : cost(std::move(landscape)) {
    ctx.ref = plane.data() + reach * pitch + pitch / 2;
    ctx.pitch = pitch;
    ctx.pitch_bytes = 2 * pitch;
    ctx.eval = &evaluate;
    ctx.eval_win = &evaluate;
    set_window(-reach, reach, -reach, reach);
    current() = this;
  }
  ~landscape_rig() { current() = nullptr; }

  void set_window(int min_x, int max_x, int min_y, int max_y) {
    ctx.lvl_min_x = min_x;
    ctx.lvl_max_x = max_x;
    ctx.lvl_min_y = min_y;
    ctx.lvl_max_y = max_y;
  }
  // Start a pattern search at (x, y) with the landscape's cost there.
  void start_at(int x, int y) {
    ctx.start_x = x;
    ctx.start_y = y;
    ctx.lvl_best_cost = cost(x, y);
  }

  static landscape_rig*& current() {
    static thread_local landscape_rig* rig = nullptr;
    return rig;
  }
  static void evaluate(pyramid_search_context* c) {
    landscape_rig& r = *current();
    const ptrdiff_t at = c->cand - r.ctx.ref + pitch / 2 + static_cast<ptrdiff_t>(reach) * pitch;
    const int y = static_cast<int>(at / pitch) - reach,
              x = static_cast<int>(at % pitch) - pitch / 2;
    r.log.push_back({x, y});
    c->dist = r.cost(x, y);
  }
};

}  // namespace vuk::test
