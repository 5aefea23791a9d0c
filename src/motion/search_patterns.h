// The point patterns that the pyramid searches and the full-resolution fine
// searches walk: offsets (dx, dy) from a centre, y growing downwards, by
// direction index 1..N (array index + 1). Direction indices are cyclic.
#pragma once

#include <cstdint>

namespace vuk::search_patterns {

struct offset {
  int32_t x, y;
};

// Down, right, up, left.
inline constexpr offset small_diamond[4] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
inline constexpr offset flat_hexagon[6] = {{1, 2}, {2, 0}, {1, -2}, {-1, -2}, {-2, 0}, {-1, 2}};
inline constexpr offset pointy_hexagon[6] = {{0, 2}, {2, 1}, {2, -1}, {0, -2}, {-2, -1}, {-2, 1}};
inline constexpr offset wide_hexagon[6] = {{2, 4}, {4, 0}, {2, -4}, {-2, -4}, {-4, 0}, {-2, 4}};
static_assert(wide_hexagon[3].x == 2 * flat_hexagon[3].x &&
              wide_hexagon[3].y == 2 * flat_hexagon[3].y);

// Follow-up points after diamond point k (index k - 1); the right and left
// ones have two points.
struct follow_up {
  int count;
  offset at[3];
};
inline constexpr follow_up follow_ups[4] = {
    {3, {{-1, 1}, {0, 2}, {1, 1}}},
    {2, {{1, 1}, {1, -1}, {0, 0}}},
    {3, {{1, -1}, {0, -2}, {-1, -1}}},
    {2, {{-1, -1}, {-1, 1}, {0, 0}}},
};

// The ten points inside the pointy hexagon, and the six of them off the
// small diamond.
inline constexpr offset pointy_interior[10] = {{0, 1},  {1, 1},   {1, 0},  {2, 0},  {1, -1},
                                               {0, -1}, {-1, -1}, {-1, 0}, {-2, 0}, {-1, 1}};
inline constexpr offset pointy_interior_outer[6] = {{1, 1},   {2, 0},  {1, -1},
                                                    {-1, -1}, {-2, 0}, {-1, 1}};

// Direction d of a cycle of `count` directions, any d: 0 is count, count + 1 is 1.
constexpr int cyclic(int d, int count) { return (d + count - 1) % count + 1; }
static_assert(cyclic(0, 6) == 6 && cyclic(7, 6) == 1 && cyclic(3, 4) == 3);

}  // namespace vuk::search_patterns
