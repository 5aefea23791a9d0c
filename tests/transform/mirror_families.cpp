// The mirror routines and the saturating plane difference in the kernel-check
// harness, against the scalar models of transform_model.h; the last case of
// each family works over a 1920x1080 picture (coded 1920x1088) for vuk_bench.
#include <functional>
#include <string>

#include "tests/kcheck/kernel_check.h"
#include "tests/transform/plane_regions.h"
#include "tests/transform/transform_model.h"
#include "transform/mirror.h"
#include "transform/plane_diff.h"

namespace {

using namespace vuk::kcheck;
using vuk::test::case_name;
using vuk::test::plane_region;
using vuk::test::register_model_case;

// --- Row-block routines around an edge at row E ---

enum class edge_routine { top8, top4, bottom8, bottom4 };

struct edge_info {
  const char* name;
  int depth;
  bool top;
};

edge_info info(edge_routine r) {
  switch (r) {
    case edge_routine::top8:
      return {"mirror_top_edge8", 8, true};
    case edge_routine::top4:
      return {"mirror_top_edge4", 4, true};
    case edge_routine::bottom8:
      return {"mirror_bottom_edge8", 8, false};
    case edge_routine::bottom4:
      return {"mirror_bottom_edge4", 4, false};
  }
  return {"", 0, true};
}

// Calls the routine with the row-pointer array its callers pass: rows E-8,
// E-4, E, E+4 (8-row routines), E-4, E, E+4 (top 4) or E-8, E-4, E (bottom 4).
void call_edge(edge_routine r, int16_t* edge, int count, ptrdiff_t pitch, ptrdiff_t back) {
  int16_t* around[4] = {edge - 8 * pitch, edge - 4 * pitch, edge, edge + 4 * pitch};
  switch (r) {
    case edge_routine::top8:
      vuk::mirror_top_edge8(around, count, pitch, back);
      break;
    case edge_routine::top4:
      vuk::mirror_top_edge4(around + 1, pitch, count, back);
      break;
    case edge_routine::bottom8:
      vuk::mirror_bottom_edge8(around, count, pitch, back);
      break;
    case edge_routine::bottom4:
      vuk::mirror_bottom_edge4(around, pitch, count, back);
      break;
  }
}

// back is given as rows (multiples of the pitch) and columns.
struct span_case {
  int width, count, back_cols, back_rows;
};

void register_edge(edge_routine routine, const span_case& sc, const std::string& name,
                   size_t misalign) {
  const edge_info ei = info(routine);
  // Rows E-12 .. E+11 (room for a span four rows lower), 8 border columns.
  const plane_region plane{sc.width, 12, 12, 0, sc.width + 24, 8};
  const ptrdiff_t back = sc.back_cols + sc.back_rows * plane.pitch;
  kernel_case c;
  c.outputs = {plane.output(i16_domain())};
  c.writable = [=](size_t, size_t b) {
    const ptrdiff_t idx = static_cast<ptrdiff_t>(b / 2) - plane.origin_offset();
    for (int m = 0; m < ei.depth; ++m) {
      const ptrdiff_t row = ei.top ? -1 - m : m;
      const ptrdiff_t first = row * plane.pitch - back;
      if (idx >= first && idx < first + sc.count) return true;
    }
    return false;
  };
  c.reference = [=](const args& a) {
    vuk::model::mirror_edge(plane.origin(a.out[0]), ei.depth, ei.top, sc.count, plane.pitch, back);
  };
  c.simd = [=](const args& a) {
    call_edge(routine, plane.origin(a.out[0]), sc.count, plane.pitch, back);
  };
  register_model_case(std::move(c), ei.name, name, 3, misalign,
                      static_cast<size_t>(ei.depth * sc.count * 2));
}

// --- Row-end routines ---

enum class side_routine { two_blocks, rows4, rows2 };

struct side_case {
  int width, height;  // the plane the routine walks, block by block
};

void register_side(side_routine routine, const side_case& sc, const std::string& name,
                   size_t misalign) {
  const plane_region plane{sc.width, 0, sc.height, 0, sc.width + 32, 8};
  const int step =
      routine == side_routine::two_blocks ? 8 : (routine == side_routine::rows4 ? 4 : 2);
  kernel_case c;
  c.outputs = {plane.output(i16_domain())};
  c.writable = [=](size_t, size_t b) {
    const int col = plane.col_of(b);
    return (col >= -8 && col < 0) || (col >= sc.width && col < sc.width + 8);
  };
  c.reference = [=](const args& a) {
    int16_t* p = plane.origin(a.out[0]);
    for (int r = 0; r < sc.height; ++r) vuk::model::mirror_ends(p + r * plane.pitch, sc.width);
  };
  c.simd = [=](const args& a) {
    int16_t* p = plane.origin(a.out[0]);
    for (int r = 0; r < sc.height; r += step) {
      int16_t* row = p + r * plane.pitch;
      switch (routine) {
        // The two blocks of an upsampling row: output rows 0-3 and 4-7.
        case side_routine::two_blocks:
          vuk::mirror_side_edges_two_blocks(row, row + 4 * plane.pitch, sc.width, plane.pitch);
          break;
        case side_routine::rows4:
          vuk::mirror_side_edges_4rows(row, sc.width, plane.pitch);
          break;
        case side_routine::rows2:
          vuk::mirror_side_edges_2rows(row, sc.width, plane.pitch);
          break;
      }
    }
  };
  register_model_case(std::move(c),
                      routine == side_routine::two_blocks ? "mirror_side_edges_two_blocks"
                      : routine == side_routine::rows4    ? "mirror_side_edges_4rows"
                                                          : "mirror_side_edges_2rows",
                      name, 3, misalign, static_cast<size_t>(sc.height) * 32);
}

// --- Band extension ---

struct extend_case {
  int width, rows, position, pad;
};

void register_extend(const extend_case& ec, const std::string& name, int runs, size_t misalign) {
  const plane_region plane{ec.width, 8, ec.rows, 8, ec.width + 16 + ec.pad, 8};
  const bool top = (ec.position & 2) == 0, bottom = (ec.position & 1) == 0;
  kernel_case c;
  c.outputs = {plane.output(i16_domain())};
  c.writable = [=](size_t, size_t b) {
    const int r = plane.row_of(b), col = plane.col_of(b);
    if (col < -8 || col >= ec.width + 8) return false;
    return (r >= 0 && r < ec.rows) || (top && r < 0) || (bottom && r >= ec.rows);
  };
  c.reference = [=](const args& a) {
    vuk::model::mirror_extend_plane16(plane.origin(a.out[0]), ec.width, ec.rows, plane.pitch,
                                      ec.position);
  };
  c.simd = [=](const args& a) {
    vuk::mirror_extend_plane16(plane.origin(a.out[0]), ec.width, ec.rows, plane.pitch, ec.position);
  };
  register_model_case(std::move(c), "mirror_extend_plane16", name, runs, misalign, plane.bytes());
}

// --- Plane difference ---

void register_subtract(int width, int height, ptrdiff_t pitch, const std::string& name, int runs,
                       size_t misalign) {
  const int padded = (width + 7) & ~7;
  // The inputs end after the last whole unit of 8 of the last row.
  const plane_region in{padded, 0, height, 0, pitch, 0};
  const plane_region out{width, 0, height, 0, pitch, 0};
  kernel_case c;
  c.inputs = {in.tight_input(i16_domain()), in.tight_input(i16_domain())};
  c.outputs = {out.output(i16_domain())};
  c.writable = [=](size_t, size_t b) { return out.col_of(b) < padded; };
  auto walk = [=](const args& a, auto&& call) {
    const auto* pa = reinterpret_cast<const int16_t*>(a.in[0]);
    const auto* pb = reinterpret_cast<const int16_t*>(a.in[1]);
    auto* po = reinterpret_cast<int16_t*>(a.out[0]);
    for (int r = 0; r < height; r += 4) call(pa + r * pitch, pb + r * pitch, po + r * pitch);
  };
  c.reference = [=](const args& a) {
    walk(a, [&](const int16_t* x, const int16_t* y, int16_t* o) {
      vuk::model::subtract_planes_sat16(x, y, pitch, o, width);
    });
  };
  c.simd = [=](const args& a) {
    walk(a, [&](const int16_t* x, const int16_t* y, int16_t* o) {
      vuk::subtract_planes_sat16(x, y, pitch, o, width);
    });
  };
  register_model_case(std::move(c), "subtract_planes_sat16", name, runs, misalign, out.bytes());
}

void register_mirrors() {
  // Spans: a row with its borders, the row alone, count 30 (not a multiple
  // of 8), a span four rows lower (the single-thread form's margins) and a
  // span shorter than one unit.
  const span_case spans[] = {
      {64, 80, 8, 0},  {64, 64, 0, 0}, {64, 30, 8, 0}, {24, 40, 8, -4},
      {24, 24, 0, -4}, {8, 5, 0, 0},   {12, 28, 8, 0},
  };
  for (edge_routine r :
       {edge_routine::top8, edge_routine::top4, edge_routine::bottom8, edge_routine::bottom4}) {
    for (const span_case& sc : spans) {
      const std::string name = case_name("w%d_count%d_back%d%s", sc.width, sc.count, sc.back_cols,
                                         sc.back_rows ? "_4rows_lower" : "");
      register_edge(r, sc, name, 2);
    }
    register_edge(r, {1920, 1936, 8, 0}, "1080p_l0", 0);
  }

  const side_case sides[] = {{12, 8}, {8, 16}, {30, 8}, {64, 16}, {1920, 1088}};
  for (side_routine r : {side_routine::two_blocks, side_routine::rows4, side_routine::rows2})
    for (const side_case& sc : sides) {
      const std::string name = sc.width == 1920 ? "1080p_l0" : case_name("w%d", sc.width);
      register_side(r, sc, name, sc.width == 1920 ? 0 : 2);
    }

  const extend_case extends[] = {
      {64, 16, 0, 0}, {64, 16, 1, 8}, {64, 16, 2, 0}, {64, 16, 3, 0},
      {12, 8, 0, 4},  {30, 13, 1, 2}, {8, 9, 2, 0},
  };
  for (const extend_case& ec : extends)
    register_extend(ec, case_name("w%d_h%d_band%d", ec.width, ec.rows, ec.position), 6, 2);
  // Narrow rows and bands shorter than the 8 border rows: the neighbouring
  // rows hold random samples the routine must not take.
  for (int w : {4, 5, 6, 7, 8, 16})
    for (int rows = 1; rows <= 9; ++rows)
      for (int position : {0, 1, 2, 3})
        if (position != 3 || rows == 1 || rows == 9)
          register_extend({w, rows, position, 0},
                          case_name("short_w%d_h%d_band%d", w, rows, position), 2, 2);
  register_extend({1920, 1088, 0, 16}, "1080p_l0", 1, 0);

  for (int w : {1, 7, 8, 9, 30, 64}) register_subtract(w, 4, 72, case_name("w%d", w), 6, 2);
  register_subtract(1920, 1088, 1952, "1080p_l0", 1, 0);
}

}  // namespace

VUK_KCHECK_FAMILY(register_mirrors);
