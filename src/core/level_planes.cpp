/*
 * Computes the byte layout of the level planes and then turns it into pointers. plan_level_planes
 * runs one cursor through the three components using integers alone, so the total size is known
 * before there is any memory. layout_level_planes adds the planned offsets to a real start
 * address. An offset of -1 carries the absence of a plane from the first step to the second.
 */
#include "core/level_planes.h"

#include "core/geometry.h"

namespace vuk {

namespace {

constexpr int64_t lead_bytes = 256;       // before the first plane
constexpr int64_t map_tail_bytes = 64;    // after every type map
constexpr int64_t last_tail_bytes = 192;  // after the last type map
constexpr int64_t end_bytes = 256;        // before the end of the layout

// Rounds up to a multiple of 64 and keeps exact multiples: 256 stays 256, 257 becomes 320.
int64_t align64(int64_t v) { return (v + 63) & ~int64_t{63}; }

// Places plane blocks and maps one after the other from a byte offset.
struct plane_cursor {
  int64_t at;
  int32_t width;
  int32_t height;
  int chroma;

  // Returns the offset of the first interior sample while the cursor moves past the whole block
  // and its gap. Sizes and origins count 16-bit samples, hence the factors of 2.
  int64_t place_plane(uint32_t level) {
    const int64_t block = align64(at);
    at = block + 2 * level_plane_size(width, height, level, chroma) + plane_gap_bytes;
    return block + 2 * int64_t{level_origin_offset(width, level, chroma)};
  }
  // One level-0 row of the component between plane families.
  void family_gap() { at += 2 * int64_t{level_pitch(width, 0, chroma)}; }
  int64_t place_map(uint32_t level) {
    const int32_t shift = level_shift(level, chroma) + 1;
    const int64_t row_bytes = 2 * int64_t{width >> shift};
    // The spare row sits between the aligned block start and the first entry. With 20 entries a
    // row, row_bytes is 40, so a cursor at 1000 aligns to 1024 and the map starts at 1064.
    const int64_t first = align64(at) + row_bytes;
    at = first + row_bytes * (height >> shift) + map_tail_bytes;
    return first;
  }
};

}  // namespace

level_planes_plan plan_level_planes(int32_t width, int32_t height, bool reference_planes) {
  level_planes_plan plan;
  // The loops below skip chroma level 3, reference level 0 and, unless asked for, all reference
  // planes; those slots keep this -1.
  for (int c = 0; c < 3; ++c)
    for (int l = 0; l < 4; ++l)
      plan.value[c][l] = plan.diff[c][l] = plan.ref[c][l] = plan.type_map[c][l] = -1;
  int64_t at = lead_bytes;
  for (int c = 0; c < 3; ++c) {
    const int chroma = c != 0;
    const uint32_t levels = chroma ? 3 : 4;
    plane_cursor cur{at, width, height, chroma};
    for (uint32_t l = 0; l < levels; ++l) plan.value[c][l] = cur.place_plane(l);
    cur.family_gap();
    for (uint32_t l = 0; l < levels; ++l) plan.diff[c][l] = cur.place_plane(l);
    cur.family_gap();
    if (reference_planes) {
      for (uint32_t l = 1; l < levels; ++l) plan.ref[c][l] = cur.place_plane(l);
      cur.family_gap();
    }
    for (uint32_t l = 0; l < levels; ++l) plan.type_map[c][l] = cur.place_map(l);
    at = cur.at;
  }
  // The last map has already added its 64 tail bytes, so they are taken back before the larger
  // tail goes on.
  plan.size = align64(at - map_tail_bytes + last_tail_bytes + end_bytes);
  return plan;
}

uint8_t* layout_level_planes(const level_planes_plan& plan, uint8_t* start,
                             level_plane_sets& sets, zero_spans* deferred) {
  zero_or_defer(deferred, start, plan.size);
  auto samples = [start](int64_t offset) {
    return offset < 0 ? nullptr : reinterpret_cast<int16_t*>(start + offset);
  };
  for (int c = 0; c < 3; ++c) {
    level_plane_set& s = sets[c];
    for (int l = 0; l < 4; ++l) {
      s.value[l] = samples(plan.value[c][l]);
      s.diff[l] = samples(plan.diff[c][l]);
      // Chroma level 3 has no value plane to fall back on, so its reference pointer is null.
      s.ref[l] = plan.ref[c][l] < 0 ? s.value[l] : samples(plan.ref[c][l]);
      s.type_map[l] = plan.type_map[c][l] < 0
                          ? nullptr
                          : reinterpret_cast<uint16_t*>(start + plan.type_map[c][l]);
    }
  }
  return start + plan.size;
}

}  // namespace vuk
