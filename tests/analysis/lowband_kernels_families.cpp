// The low-band kernels in the kernel-check harness, SIMD against portable.
// Footprints: the column members read columns 0..N-1 of the line's rows,
// the row members columns -4..5 (cell) or -8..11 (group) of rows 0..N-1,
// the diagonal members columns -4..5 of rows -4..5; inputs end flush with
// their allocation after the last sample read. The members store exactly N
// values (two for a diagonal member).
#include <string>

#include "analysis/lowband_kernels.h"
#include "tests/kcheck/kernel_check.h"
#include "tests/transform/plane_regions.h"

namespace {

using namespace vuk::kcheck;
using vuk::test::case_name;
using vuk::test::plane_region;

enum class reads { columns, rows, window };

struct lowband_form {
  const char* family;
  vuk::lowband_fn vuk::lowband_kernels::*member;
  int lines;  // N: values, columns or rows
  reads kind;
};

constexpr lowband_form forms[] = {
    {"lowband_two_cols", &vuk::lowband_kernels::lowband_two_cols, 2, reads::columns},
    {"lowband_two_rows", &vuk::lowband_kernels::lowband_two_rows, 2, reads::rows},
    {"lowband_four_cols", &vuk::lowband_kernels::lowband_four_cols, 4, reads::columns},
    {"lowband_four_rows", &vuk::lowband_kernels::lowband_four_rows, 4, reads::rows},
    {"lowband_diag_r", &vuk::lowband_kernels::lowband_diag_r, 2, reads::window},
    {"lowband_diag_l", &vuk::lowband_kernels::lowband_diag_l, 2, reads::window},
};

// Rows first_row .. first_row + length - 1 of the columns the member reads.
plane_region read_region(const lowband_form& f, int first_row, int length, int pitch) {
  switch (f.kind) {
    case reads::columns:
      return {f.lines, -first_row, length + first_row, 0, pitch, 0};
    case reads::rows:
      return {length + first_row, 0, f.lines, 0, pitch, -first_row};
    case reads::window:
      break;
  }
  return {6, 4, 6, 0, pitch, 4};
}

void register_form(const lowband_form& f, int pitch, const domain& d, const std::string& name) {
  const int first_row = f.lines == 2 ? -4 : -8;  // the line's first sample
  const int length = f.lines == 2 ? 10 : 20;
  const plane_region src = read_region(f, first_row, length, pitch);
  kernel_case c;
  c.inputs = {src.tight_input(d)};
  c.outputs = {{8, i16_domain()}};
  c.writable = [n = f.lines](size_t, size_t b) { return b < static_cast<size_t>(2 * n); };
  auto run = [=](const vuk::lowband_kernels& s) {
    return [=, fn = s.*f.member](const args& a) {
      // A row member is handed only the band it reads.
      const int16_t* origin = src.origin(a.in[0]);
      int16_t* bands[5] = {};
      for (int b = 0; b < (length + 3) / 4; ++b) {
        if (f.kind != reads::rows || b == -first_row / 4)
          bands[b] = const_cast<int16_t*>(origin) + (first_row + 4 * b) * pitch;
      }
      fn(bands, pitch, reinterpret_cast<int16_t*>(a.out[0]));
    };
  };
  c.family = f.family;
  c.name = name;
  c.reference = run(vuk::portable_lowband_kernels);
  c.simd = run(vuk::simd_lowband_kernels);
  c.random_runs = 8;
  c.misalign = 2;
  c.bench_bytes = static_cast<size_t>(2 * f.lines);
  register_case(std::move(c));
}

void register_lowband() {
  for (const lowband_form& f : forms) {
    const int min_pitch = f.kind == reads::columns ? f.lines : (f.lines == 2 ? 10 : 20);
    for (int pitch : {min_pitch, min_pitch + 3, 96}) {
      register_form(f, pitch, i16_domain(), case_name("pitch%d", pitch));
      // Steps around the correction's thresholds.
      register_form(f, pitch, i16_range(-700, 700), case_name("pitch%d_steps", pitch));
      register_form(f, pitch, i16_range(16000, 32767), case_name("pitch%d_saturating", pitch));
    }
  }
}

}  // namespace

VUK_KCHECK_FAMILY(register_lowband);
