// The SIMD luma members in the kernel-check harness against their portable
// twins. Each source region is exactly the member's read rectangle, so a read
// past its bottom-right corner runs off the allocation; destination rows are
// 16-byte aligned in the aligned run and 2 bytes off in the misaligned one.
#include <string>

#include "interp/interp.h"
#include "tests/interp/interp_model.h"
#include "tests/interp/interp_test_util.h"
#include "tests/kcheck/kernel_check.h"

namespace {

using vuk::interp_test::member_ref;

void register_luma_member(const member_ref& m, int height, int mx, int my) {
  using namespace vuk::kcheck;
  const int w = vuk::interp_test::width_of(m);
  const vuk::mc_read_extent e = vuk::mc_luma_read_extent_sse4[m.row][m.mc_case];
  const int ss = e.left + w + e.right, rows = e.above + height + e.below;
  const ptrdiff_t origin = ptrdiff_t(e.above) * ss + e.left;
  const int ds = (w + 1 + 7) / 8 * 8;  // at least one column the member must not write
  kernel_case c;
  c.family = "mc_luma_sse4";
  c.name = vuk::interp_test::name_of(m, vuk::interp_test::kernel_set::simd) + "/h" +
           std::to_string(height) + "/" + std::to_string(mx) + "," + std::to_string(my);
  c.inputs = {{size_t(ss) * rows * 2, i16_domain()}};
  c.outputs = {{size_t(ds) * height * 2, i16_domain()}};
  c.writable = [w, ds](size_t, size_t byte) { return int(byte / 2 % size_t(ds)) < w; };
  auto run = [=](const vuk::mc_luma_catalogue& cat) {
    return [=, &cat](const args& a) {
      cat.kernel[m.row][m.mc_case](reinterpret_cast<const int16_t*>(a.in[0]) + origin,
                                   reinterpret_cast<int16_t*>(a.out[0]), ss, ds, mx, my, height);
    };
  };
  c.reference = run(vuk::mc_luma_kernels_c);
  c.simd = run(vuk::mc_luma_kernels_sse4);
  c.misalign = 2;
  c.bench_bytes = size_t(w) * height * 2;
  register_case(std::move(c));
}

void register_mc_luma_sse4() {
  using vuk::interp_model::pass;
  // The fractions callers pass: 0 for an unfiltered direction, 2 for a
  // half-sample one, 1 or 3 for a general phase (both orders).
  auto fraction = [](pass p, int general) {
    return p == pass::none ? 0 : (p == pass::half ? 2 : general);
  };
  for (int r = 0; r < vuk::mc_luma_class_count; ++r) {
    for (int k = 0; k < vuk::mc_case_count; ++k) {
      const member_ref m{false, r, k};
      if (vuk::mc_luma_kernels_sse4.kernel[r][k] == vuk::mc_luma_kernels_c.kernel[r][k]) continue;
      const auto cp = vuk::interp_model::case_table[k];
      const bool general = cp.h == pass::general || cp.v == pass::general;
      for (int height : {1, 2, 3, 16}) {
        register_luma_member(m, height, fraction(cp.h, 1), fraction(cp.v, 3));
        if (general) register_luma_member(m, height, fraction(cp.h, 3), fraction(cp.v, 1));
      }
    }
  }
}

}  // namespace

VUK_KCHECK_FAMILY(register_mc_luma_sse4);
