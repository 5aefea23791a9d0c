// The sub-sample plane kernels in the kernel-check harness: each SIMD member
// against its portable twin over the whole 16-bit range of source samples.
// The source region holds every row and column a member may read (rows
// above and below the band, columns -8..width+7) and ends flush with its
// allocation; the sixteen phase planes lie in one output region, where only
// the band's rows of the member's planes may change (columns width..width+7
// of the planes of a vertical phase alone too, which only the SIMD form
// writes and which are not compared); the scratch may change anywhere and is
// not compared.
#include <cstddef>
#include <string>
#include <vector>

#include "motion/subsample_filters.h"
#include "motion/subsample_planes.h"
#include "tests/kcheck/kernel_check.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;

struct band_case {
  int width, first_row, row_pairs;
};

constexpr band_case band_cases[] = {{16, 0, 1}, {48, 2, 3}, {8, 6, 2}};

void register_member(const subsample_plane_member& m, const band_case& b) {
  const int pitch = b.width + 32;
  const int above = subsample_rows_above(m.taps), below = subsample_rows_below(m.taps);
  const int end_row = b.first_row + 2 * b.row_pairs;
  // Rows -above .. end_row + below - 1; the last one ends at column width+7.
  const int src_rows = above + end_row + below;
  const size_t src_samples = static_cast<size_t>(src_rows - 1) * pitch + 8 + b.width + 8;
  const size_t plane_bytes = static_cast<size_t>(end_row) * pitch;
  const int scratch_rows = m.half_only ? 2 : 6;
  const size_t scratch_bytes = static_cast<size_t>(scratch_rows) * pitch * 2;

  bool written[16] = {};
  bool vertical_only[16] = {};
  const int p0 = subsample::first_phase(m.half_only), p1 = subsample::last_phase(m.half_only);
  std::vector<int> phases{0};  // 0: no shift in that direction
  for (int p = p0; p <= p1; ++p) phases.push_back(p);
  for (int q : phases)
    for (int p : phases) {
      if (q == 0 && p == 0) continue;
      written[subsample::plane_of(m.chroma, q, p)] = true;
      if (p == 0) vertical_only[subsample::plane_of(m.chroma, q, p)] = true;
    }
  const auto where = [=](size_t byte, int& plane, int& row, int& col) {
    plane = static_cast<int>(byte / plane_bytes);
    row = static_cast<int>(byte % plane_bytes) / pitch;
    col = static_cast<int>(byte % plane_bytes) % pitch;
  };

  kernel_case c;
  c.family = "subsample_planes";
  c.name = std::string(m.name) + "_w" + std::to_string(b.width) + "_rows" +
           std::to_string(b.first_row) + "+" + std::to_string(2 * b.row_pairs);
  c.inputs = {{src_samples * 2, i16_domain()}};
  c.outputs = {{16 * plane_bytes, u8_domain()}, {scratch_bytes, i16_domain()}};
  c.writable = [=](size_t out, size_t byte) {
    if (out == 1) return true;
    int plane, row, col;
    where(byte, plane, row, col);
    if (!written[plane] || row < b.first_row || row >= end_row) return false;
    return col < b.width + (vertical_only[plane] ? 8 : 0);
  };
  c.compared = [=](size_t out, size_t byte) {
    if (out == 1) return false;
    int plane, row, col;
    where(byte, plane, row, col);
    return col < b.width;
  };
  const auto run = [=](subsample_plane_kernel fn) {
    return [=](const args& a) {
      const int16_t* source =
          reinterpret_cast<const int16_t*>(a.in[0]) + static_cast<ptrdiff_t>(above) * pitch + 8;
      uint8_t* planes[16];
      for (int k = 0; k < 16; ++k) planes[k] = a.out[0] + k * plane_bytes;
      fn(source, planes, static_cast<uint32_t>(b.width), b.first_row, b.row_pairs,
         static_cast<uint32_t>(pitch), reinterpret_cast<int16_t*>(a.out[1]));
    };
  };
  c.reference = run(m.portable);
  c.simd = run(m.simd);
  c.misalign = 2;
  c.bench_bytes = static_cast<size_t>(2 * b.row_pairs) * b.width * (m.half_only ? 3 : 15);
  register_case(std::move(c));
}

void register_subsample_planes() {
  for (const subsample_plane_member& m : subsample_plane_members)
    for (const band_case& b : band_cases) register_member(m, b);
}

}  // namespace

VUK_KCHECK_FAMILY(register_subsample_planes);
