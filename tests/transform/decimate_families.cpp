// The decimation routines in the kernel-check harness, against the scalar
// models of transform_model.h. Each has small cases (edges, widths not a
// multiple of 8, every band position) and one at the 1920x1080 sizes
// (coded 1920x1088) that vuk_bench times.
#include <string>

#include "tests/kcheck/kernel_check.h"
#include "tests/transform/plane_regions.h"
#include "tests/transform/transform_model.h"
#include "transform/decimate.h"

namespace {

using namespace vuk::kcheck;
using vuk::test::case_name;
using vuk::test::plane_region;
using vuk::test::register_model_case;

// The contract's work area: two rows of the narrowest pitch a caller may use
// (the width) plus 256 bytes. Its contents do not matter.
region work_region(int width) { return {static_cast<size_t>(4 * width + 256), i16_domain()}; }

// Destination rows: the outputs up to the next multiple of four (the
// routines' unit) may be stored; past the row's width / 2 they must keep
// their samples, which the comparison with the model checks.
plane_region output_rows(int width, int rows) {
  const int half = width / 2;
  return plane_region{half, 0, rows, 0, half + 8, 0};
}

byte_pred dst_footprint(const plane_region& p, size_t index) {
  const int stored = (p.width + 3) & ~3;
  return [p, index, stored](size_t k, size_t b) {
    if (k != index) return true;
    return p.col_of(b) < stored;
  };
}

int rows_read_above(int position) { return (position & 2) ? 4 : 0; }
int rows_read_below(int position) { return (position & 1) ? 4 : 0; }

// decimate_level_plane with the signature of decimate_base_plane.
void decimate_level_plane_writable(int16_t* src, int16_t* dst, int32_t width, int32_t rows,
                                   ptrdiff_t src_pitch, ptrdiff_t dst_pitch, void* work,
                                   int32_t band_position) {
  vuk::decimate_level_plane(src, dst, width, rows, src_pitch, dst_pitch, work, band_position);
}

struct band_case {
  int width, rows, position, pad;
};

// decimate_level_plane reads its source (exactly the rows the band reads,
// and no column past the width of its last row); decimate_base_plane extends
// it in place first (the band with 8 rows and 8 columns of border around).
void register_band_plane(bool base, const band_case& bc, const std::string& name, int runs,
                         size_t misalign) {
  const plane_region src =
      base ? plane_region{bc.width, 8, 2 * bc.rows, 8, bc.width + 16 + bc.pad, 8}
           : plane_region{bc.width,          rows_read_above(bc.position),
                          2 * bc.rows,       rows_read_below(bc.position),
                          bc.width + bc.pad, 0};
  const plane_region dst = output_rows(bc.width, bc.rows);
  const bool top = (bc.position & 2) == 0, bottom = (bc.position & 1) == 0;
  // Outputs: [the source plane,] the destination, the work area.
  const size_t d = base ? 1 : 0;
  kernel_case c;
  if (base)
    c.outputs.push_back(src.output(i16_domain()));
  else
    c.inputs.push_back(src.tight_input(i16_domain()));
  c.outputs.push_back(dst.output(i16_domain()));
  c.outputs.push_back(work_region(bc.width));
  c.writable = [=, f = dst_footprint(dst, d)](size_t k, size_t b) {
    if (base && k == 0) {
      const int r = src.row_of(b), col = src.col_of(b);
      if (col < -8 || col >= bc.width + 8) return false;
      return (r >= 0 && r < 2 * bc.rows) || (top && r < 0) || (bottom && r >= 2 * bc.rows);
    }
    return k == d + 1 || f(k, b);
  };
  c.compared = [=](size_t k, size_t) { return k <= d; };
  auto source = [=](const args& a) {
    return base ? src.origin(a.out[0]) : const_cast<int16_t*>(src.origin(a.in[0]));
  };
  c.reference = [=](const args& a) {
    if (base)
      vuk::model::decimate_base_plane(source(a), dst.origin(a.out[d]), bc.width, bc.rows, src.pitch,
                                      dst.pitch, bc.position);
    else
      vuk::model::decimate_level_plane(source(a), dst.origin(a.out[d]), bc.width, bc.rows,
                                       src.pitch, dst.pitch, bc.position);
  };
  c.simd = [=](const args& a) {
    auto fn = base ? vuk::decimate_base_plane : decimate_level_plane_writable;
    fn(source(a), dst.origin(a.out[d]), bc.width, bc.rows, src.pitch, dst.pitch, a.out[d + 1],
       bc.position);
  };
  register_model_case(std::move(c), base ? "decimate_base_plane" : "decimate_level_plane", name,
                      runs, misalign, dst.bytes());
}

void register_two_out(const band_case& bc, const std::string& name, int runs, size_t misalign) {
  const plane_region src{bc.width, 4, 2 * bc.rows, 4, bc.width + bc.pad, 0};
  const plane_region dst = output_rows(bc.width, bc.rows);
  kernel_case c;
  c.inputs = {src.tight_input(i16_domain())};
  c.outputs = {dst.output(i16_domain()), dst.output(i16_domain()), work_region(bc.width)};
  c.writable = [f0 = dst_footprint(dst, 0), f1 = dst_footprint(dst, 1)](size_t k, size_t b) {
    return k == 2 || (f0(k, b) && f1(k, b));
  };
  c.compared = [](size_t k, size_t) { return k < 2; };
  c.reference = [=](const args& a) {
    vuk::model::decimate_plane_two_out(src.origin(a.in[0]), dst.origin(a.out[0]),
                                       dst.origin(a.out[1]), bc.width, bc.rows, src.pitch,
                                       dst.pitch);
  };
  c.simd = [=](const args& a) {
    vuk::decimate_plane_two_out(src.origin(a.in[0]), dst.origin(a.out[0]), dst.origin(a.out[1]),
                                bc.width, bc.rows, src.pitch, dst.pitch, a.out[2]);
  };
  register_model_case(std::move(c), "decimate_plane_two_out", name, runs, misalign,
                      2 * dst.bytes());
}

// The masked routines over `groups` consecutive four-row groups of a plane,
// as a reconstruction pass walks them: rows -4 .. 4 x groups + 3 of the
// source, map rows 0 .. 2 x groups - 1, output rows 0 .. 2 x groups - 1.
struct masked_case {
  int width, groups, pad;
  domain map_values;
};

void register_masked(const masked_case& mc, const std::string& name, bool add_reference, int runs,
                     size_t misalign) {
  const plane_region src{mc.width, 4, 4 * mc.groups, 4, mc.width + mc.pad, 0};
  const int half = mc.width / 2;
  const plane_region map{half, 0, 2 * mc.groups, 0, half, 0};
  const plane_region out = output_rows(mc.width, 2 * mc.groups);
  const plane_region ref{half, 0, 2 * mc.groups, 0, out.pitch, 0};
  kernel_case c;
  c.inputs = {src.tight_input(i16_domain()), map.tight_input(mc.map_values)};
  if (add_reference) c.inputs.push_back(ref.tight_input(i16_domain()));
  // Outputs: the (difference) rows, the work area, then the value rows.
  c.outputs = {out.output(i16_domain()), work_region(mc.width)};
  if (add_reference) c.outputs.push_back(out.output(i16_domain()));
  c.writable = [f0 = dst_footprint(out, 0), f2 = dst_footprint(out, 2)](size_t k, size_t b) {
    return k == 1 || (f0(k, b) && f2(k, b));
  };
  c.compared = [](size_t k, size_t) { return k != 1; };
  auto walk = [=](const args& a, auto&& call) {
    const int16_t* s = src.origin(a.in[0]);
    const uint16_t* m = map.origin_u16(a.in[1]);
    for (int g = 0; g < mc.groups; ++g) {
      const int16_t* rows[3] = {s + (4 * g - 4) * src.pitch, s + 4 * g * src.pitch,
                                s + (4 * g + 4) * src.pitch};
      const ptrdiff_t o = 2 * g * out.pitch;
      call(rows, m + 2 * g * map.pitch, o);
    }
  };
  c.reference = [=](const args& a) {
    walk(a, [&](const int16_t* const* rows, const uint16_t* m, ptrdiff_t o) {
      if (add_reference)
        vuk::model::decimate_rows_masked(rows, m, mc.width, src.pitch, out.origin(a.out[0]) + o,
                                         out.pitch, out.origin(a.out[2]) + o,
                                         ref.origin(a.in[2]) + o);
      else
        vuk::model::decimate_rows_masked(rows, m, mc.width, src.pitch, out.origin(a.out[0]) + o,
                                         out.pitch);
    });
  };
  c.simd = [=](const args& a) {
    walk(a, [&](const int16_t* const* rows, const uint16_t* m, ptrdiff_t o) {
      if (add_reference)
        vuk::decimate_diff_rows_add_reference(rows, m, mc.width, src.pitch,
                                              out.origin(a.out[2]) + o, ref.origin(a.in[2]) + o,
                                              out.origin(a.out[0]) + o, out.pitch, a.out[1]);
      else
        vuk::decimate_rows_masked(rows, m, mc.width, src.pitch, out.origin(a.out[0]) + o, out.pitch,
                                  a.out[1]);
    });
  };
  register_model_case(std::move(c),
                      add_reference ? "decimate_diff_rows_add_reference" : "decimate_rows_masked",
                      name, runs, misalign, (add_reference ? 2 : 1) * out.bytes());
}

std::string band_name(const band_case& bc) {
  return case_name("w%d_n%d_band%d", bc.width, bc.rows, bc.position);
}

void register_decimations() {
  // Widths: multiples of 8, of 4 only (W/2 even) and of 2 only (W/2 odd);
  // every band position; single bands down to N = 2 (a 16-row chroma plane).
  const band_case bands[] = {
      {16, 2, 0, 0}, {64, 4, 0, 16}, {64, 4, 1, 16}, {64, 4, 2, 16}, {64, 4, 3, 0},
      {40, 3, 3, 8}, {20, 5, 0, 12}, {26, 4, 1, 0},  {34, 2, 2, 2},  {8, 4, 0, 0},
  };
  for (const band_case& bc : bands) {
    register_band_plane(false, bc, band_name(bc), 6, 2);
    register_two_out({bc.width, bc.rows + (bc.rows & 1), 0, bc.pad}, band_name(bc), 6, 2);
  }
  // The base plane's in-place extension writes 8 rows beyond an edge.
  const band_case base_bands[] = {
      {16, 4, 0, 0}, {64, 8, 1, 16}, {64, 8, 2, 0}, {64, 4, 3, 8},
      {40, 6, 0, 4}, {26, 4, 3, 2},  {34, 5, 2, 0},
  };
  for (const band_case& bc : base_bands) register_band_plane(true, bc, band_name(bc), 6, 2);

  const masked_case masked[] = {
      {16, 1, 0, u16_range(0, 0xFFFF)},       {64, 2, 16, u16_range(0, 0xFFFF)},
      {64, 2, 16, u16_range(0x7FFF, 0xFFFF)}, {40, 1, 8, u16_range(0x7FF0, 0x800F)},
      {26, 2, 0, u16_range(0, 0xFFFF)},       {34, 1, 4, u16_range(0x7FFE, 0x8001)},
  };
  int i = 0;
  for (const masked_case& mc : masked) {
    const std::string name = case_name("w%d_g%d_map%d", mc.width, mc.groups, i++);
    register_masked(mc, name, false, 6, 2);
    register_masked(mc, name, true, 6, 2);
  }

  // 1920x1080, coded 1920x1088: level 0 -> 1, 1 -> 2 and the masked passes
  // over level 1 (960x544, pitch 992).
  register_band_plane(true, {1920, 544, 0, 16}, "1080p_l0", 1, 0);
  register_band_plane(false, {960, 272, 0, 32}, "1080p_l1", 1, 0);
  register_two_out({1920, 544, 0, 32}, "1080p_l0", 1, 0);
  register_masked({960, 136, 32, u16_range(0, 0xFFFF)}, "1080p_l1", false, 1, 0);
  register_masked({960, 136, 32, u16_range(0, 0xFFFF)}, "1080p_l1", true, 1, 0);
}

}  // namespace

VUK_KCHECK_FAMILY(register_decimations);
