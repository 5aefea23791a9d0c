// The one-column chroma kernel in the kernel-check harness, held to column 0
// of the 2-wide SIMD chroma member. The sources are exactly the read
// rectangle of the one-column kernel, so a read past it runs off the
// allocation; the SIMD member, which reads further, works on a copy.
#include <string>
#include <vector>

#include "interp/interp.h"
#include "tests/kcheck/kernel_check.h"
#include "predict/chroma_col1.h"

namespace {

void register_col1(int height, int mx, int my) {
  using namespace vuk::kcheck;
  const int mcase = vuk::chroma_mc_case[my][mx];
  const vuk::mc_read_extent e = vuk::mc_chroma_col1_extent(mcase);
  const int ss = e.left + 1 + e.right, rows = e.above + height + e.below;
  const ptrdiff_t origin = ptrdiff_t(e.above) * ss + e.left;
  const int ds = 4;
  kernel_case c;
  c.family = "mc_chroma_col1";
  c.name = std::to_string(mx) + "," + std::to_string(my) + "/h" + std::to_string(height);
  for (int p = 0; p < 2; ++p) {
    c.inputs.push_back({size_t(ss) * rows * 2, i16_domain()});
    c.outputs.push_back({size_t(ds) * height * 2, i16_domain()});
  }
  c.writable = [](size_t, size_t byte) { return byte / 2 % 4 == 0; };
  c.reference = [=](const args& a) {
    vuk::mc_chroma_col1(reinterpret_cast<const int16_t*>(a.in[0]) + origin,
                        reinterpret_cast<int16_t*>(a.out[0]),
                        reinterpret_cast<const int16_t*>(a.in[1]) + origin,
                        reinterpret_cast<int16_t*>(a.out[1]), ss, ds, mx, my, height);
  };
  // The 2-wide member on a copy with room for its wider reads.
  c.simd = [=](const args& a) {
    const vuk::mc_read_extent w = vuk::mc_chroma_read_extent_sse4[4][mcase];
    const int ws = w.left + 2 + w.right, wrows = w.above + height + w.below;
    std::vector<int16_t> src[2], dst[2];
    for (int p = 0; p < 2; ++p) {
      src[p].assign(size_t(ws) * wrows, 0);
      const auto* in = reinterpret_cast<const int16_t*>(a.in[p]);
      for (int r = 0; r < rows; ++r)
        for (int k = 0; k < ss; ++k)
          src[p][size_t(r - e.above + w.above) * ws + (k - e.left + w.left)] = in[r * ss + k];
      dst[p].assign(size_t(2) * height, 0);
    }
    const ptrdiff_t at = ptrdiff_t(w.above) * ws + w.left;
    vuk::mc_chroma_kernels_sse4.kernel[4][mcase](src[0].data() + at, dst[0].data(),
                                                 src[1].data() + at, dst[1].data(), ws, 2, mx, my,
                                                 height);
    for (int p = 0; p < 2; ++p)
      for (int r = 0; r < height; ++r)
        reinterpret_cast<int16_t*>(a.out[p])[r * ds] = dst[p][size_t(r) * 2];
  };
  c.member_kind = "column 0 of mc_chroma2 SIMD";
  c.misalign = 2;
  register_case(std::move(c));
}

void register_mc_chroma_col1() {
  for (int height : {1, 2, 3, 8})
    for (int my = 0; my < 8; ++my)
      for (int mx = 0; mx < 8; ++mx) register_col1(height, mx, my);
}

}  // namespace

VUK_KCHECK_FAMILY(register_mc_chroma_col1);
