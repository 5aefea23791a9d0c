// The portable interpolation members in the kernel-check harness, each
// against the scalar model (the compared member sits in the harness's SIMD
// slot). The SIMD members have families of their own, portable against
// SSE4.1 (luma: luma_sse4_families.cpp).
#include <string>

#include "tests/interp/interp_model.h"
#include "tests/interp/interp_test_util.h"
#include "tests/kcheck/kernel_check.h"

namespace {

using vuk::interp_test::member_ref;

void register_member(const member_ref& m, int height, int mx, int my) {
  using namespace vuk::kcheck;
  const int w = vuk::interp_test::width_of(m);
  const auto& flt = vuk::interp_test::filter_of(m);
  const int planes = vuk::interp_test::planes_of(m);
  // Source: the block with the filter margin on every side, rows flush with
  // the end of the region; destination rows 3 samples wider than the block.
  const int lead = flt.lead, after = flt.taps - flt.lead - 1;
  const int ss = w + lead + after, rows = height + lead + after, ds = w + 3;
  const ptrdiff_t origin = ptrdiff_t(lead) * ss + lead;
  kernel_case c;
  c.family = m.chroma ? "mc_chroma_c_vs_model" : "mc_luma_c_vs_model";
  c.name = vuk::interp_test::name_of(m) + "/h" + std::to_string(height) + "/" + std::to_string(mx) +
           "," + std::to_string(my);
  for (int p = 0; p < planes; ++p) {
    c.inputs.push_back({size_t(ss) * rows * 2, i16_domain()});
    c.outputs.push_back({size_t(ds) * height * 2, i16_domain()});
  }
  c.writable = [w, ds](size_t, size_t byte) { return int(byte / 2 % size_t(ds)) < w; };
  c.reference_kind = "model";
  c.member_kind = "portable";
  c.reference = [=, &flt](const args& a) {
    for (int p = 0; p < planes; ++p)
      vuk::interp_model::block(flt, reinterpret_cast<const int16_t*>(a.in[p]) + origin, ss,
                               reinterpret_cast<int16_t*>(a.out[p]), ds, w, height, m.mc_case, mx,
                               my);
  };
  c.simd = [=](const args& a) {
    const int16_t* src[2] = {reinterpret_cast<const int16_t*>(a.in[0]) + origin, nullptr};
    int16_t* dst[2] = {reinterpret_cast<int16_t*>(a.out[0]), nullptr};
    if (planes == 2) {
      src[1] = reinterpret_cast<const int16_t*>(a.in[1]) + origin;
      dst[1] = reinterpret_cast<int16_t*>(a.out[1]);
    }
    vuk::interp_test::call_member(m, vuk::interp_test::kernel_set::portable, src, dst, ss, ds, mx,
                                  my, height);
  };
  c.misalign = 2;
  c.bench_bytes = size_t(w) * height * 2 * planes;
  register_case(std::move(c));
}

void register_mc_portable() {
  // Fractions as the callers pass them per case: the half fraction where a
  // direction is half-sample, general phases otherwise (ignored directions
  // get a non-zero value all the same).
  static constexpr int luma_fracs[3][2] = {{1, 3}, {3, 1}, {2, 2}};
  static constexpr int chroma_fracs[3][2] = {{3, 5}, {7, 1}, {4, 4}};
  static constexpr int luma_heights[3] = {1, 9, 16}, chroma_heights[3] = {1, 5, 8};
  for (const member_ref& m : vuk::interp_test::all_members()) {
    for (int i = 0; i < 3; ++i) {
      const auto& f = m.chroma ? chroma_fracs[i] : luma_fracs[i];
      register_member(m, m.chroma ? chroma_heights[i] : luma_heights[i], f[0], f[1]);
    }
  }
}

}  // namespace

VUK_KCHECK_FAMILY(register_mc_portable);
