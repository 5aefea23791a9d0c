// The detail-energy kernels in the kernel-check harness, SIMD against
// portable. Footprints: the upsampling may write up to six samples beyond the
// used 2 x width of each row (compared only up to it) and reads two border
// samples left and up to five right of the coarse row; the energy members
// read the ring and the finer rows in whole groups of eight and store exactly
// fine_width / 2 energies. Inputs end flush with their allocation at the
// declared read extent. The cases at the levels of a 1920x1080 picture
// (coded 1920x1088) are the ones vuk_bench times.
#include <string>

#include "analysis/detail_energy.h"
#include "tests/kcheck/kernel_check.h"
#include "tests/transform/plane_regions.h"

namespace {

using namespace vuk::kcheck;
using vuk::test::case_name;
using vuk::test::plane_region;

const vuk::detail_energy_kernels& simd_set = vuk::simd_detail_energy_kernels;
const vuk::detail_energy_kernels& portable_set = vuk::portable_detail_energy_kernels;

domain u32_domain() { return {elem::i32, INT32_MIN, INT32_MAX}; }

int groups_of(int n, int unit) { return (n + unit - 1) / unit; }

// `misalign` keeps every element of the case's buffers naturally aligned (the
// callers' maps and totals are); the SIMD members still see addresses off
// their vector alignment.
void finish(kernel_case c, const char* family, const std::string& name, int runs, size_t misalign,
            size_t bench_bytes) {
  c.family = family;
  c.name = name;
  c.random_runs = runs;
  c.misalign = misalign;
  c.bench_bytes = bench_bytes;
  register_case(std::move(c));
}

// Two coarse rows of `wc` samples with an 8-sample left border; the input ends
// right after the last sample the SIMD member reads.
void register_upsample(int wc, const domain& d, const std::string& name, int runs) {
  const int stored = 8 * groups_of(wc, 4);
  const plane_region src{4 * groups_of(wc, 4) + 2, 0, 2, 0, 4 * groups_of(wc, 4) + 2 + 8 + 6, 8};
  const plane_region dst{stored, 0, 2, 0, stored + 8, 0};
  kernel_case c;
  c.inputs = {src.tight_input(d)};
  c.outputs = {dst.output(i16_domain())};
  c.writable = [dst, stored](size_t, size_t b) { return dst.col_of(b) < stored; };
  c.compared = [dst, wc](size_t, size_t b) { return dst.col_of(b) < 2 * wc; };
  auto run = [=](const vuk::detail_energy_kernels& s) {
    return [=, fn = s.upsample_row_pair](const args& a) {
      fn(src.origin(a.in[0]), dst.origin(a.out[0]), wc, src.pitch, dst.pitch);
    };
  };
  c.reference = run(portable_set);
  c.simd = run(simd_set);
  finish(std::move(c), "upsample_row_pair", name, runs, 2, dst.bytes());
}

// The ring (three buffers of two upsampled rows), the finer rows (four, or
// two for the single-row member) and the energy rows.
void register_error(int wf, bool pair, const domain& d, const std::string& name, int runs) {
  const int read = 8 * groups_of(wf, 8);
  const ptrdiff_t pitch = read + 16;
  const plane_region ring{read, 0, 2, 0, pitch, 0};
  const plane_region fine{read, 0, pair ? 4 : 2, 0, pitch, 8};
  const int energies = wf / 2;
  const int energy_rows = pair ? 2 : 1;
  const ptrdiff_t energy_pitch = energies + 3;
  kernel_case c;
  // The single-row member reads five ring rows: the third buffer's second
  // row is left out of its allocation.
  const plane_region last_ring{read, 0, pair ? 2 : 1, 0, pitch, 0};
  c.inputs = {ring.tight_input(d), ring.tight_input(d), last_ring.tight_input(d),
              fine.tight_input(d)};
  c.outputs = {{static_cast<size_t>(energy_rows * energy_pitch * 4), u32_domain()}};
  c.writable = [=](size_t, size_t b) {
    return static_cast<ptrdiff_t>(b / 4) % energy_pitch < energies;
  };
  auto run = [=](const vuk::detail_energy_kernels& s) {
    return [=, fn2 = s.upsample_error_row_pair, fn1 = s.upsample_error_row](const args& a) {
      const int16_t* r[3] = {ring.origin(a.in[0]), ring.origin(a.in[1]), last_ring.origin(a.in[2])};
      auto* e = reinterpret_cast<uint32_t*>(a.out[0]);
      if (pair)
        fn2(r, e, fine.origin(a.in[3]), wf, pitch, energy_pitch);
      else
        fn1(r, e, fine.origin(a.in[3]), wf, pitch);
    };
  };
  c.reference = run(portable_set);
  c.simd = run(simd_set);
  finish(std::move(c), pair ? "upsample_error_row_pair" : "upsample_error_row", name, runs, 4,
         static_cast<size_t>(energy_rows * energies * 4));
}

// A band of 2 x rows input rows of a dense map, with the two rows above and
// below that a neighbouring band supplies.
void register_reduce(int win, int rows, int position, const domain& d, const std::string& name,
                     int runs) {
  const int above = (position & 2) ? 2 : 0, below = (position & 1) ? 2 : 0;
  const size_t in_bytes = static_cast<size_t>((above + 2 * rows + below) * win) * 4;
  const size_t out_bytes = static_cast<size_t>(rows * (win / 2)) * 4;
  kernel_case c;
  c.inputs = {{in_bytes, d}};
  c.outputs = {{out_bytes, u32_domain()}};
  auto run = [=](const vuk::detail_energy_kernels& s) {
    return [=, fn = s.reduce_energy_map](const args& a) {
      fn(reinterpret_cast<const uint32_t*>(a.in[0]) + above * win, win,
         reinterpret_cast<uint32_t*>(a.out[0]), rows, position);
    };
  };
  c.reference = run(portable_set);
  c.simd = run(simd_set);
  finish(std::move(c), "reduce_energy_map", name, runs, 4, out_bytes);
}

void register_sums(size_t count, int maps, const std::string& name, int runs) {
  kernel_case c;
  for (int k = 0; k < maps; ++k) c.inputs.push_back({count * 4, u32_domain()});
  c.outputs = {{count * 4, u32_domain()}};
  if (maps == 4) c.outputs.push_back({32, u32_domain()});
  auto run = [=](const vuk::detail_energy_kernels& s) {
    return [=, fn4 = s.sum_energy_maps4, fn3 = s.sum_energy_maps3](const args& a) {
      const uint32_t* m[4];
      for (int k = 0; k < maps; ++k) m[k] = reinterpret_cast<const uint32_t*>(a.in[k]);
      auto* sum = reinterpret_cast<uint32_t*>(a.out[0]);
      if (maps == 4)
        fn4(m, sum, count, reinterpret_cast<uint64_t*>(a.out[1]));
      else
        fn3(m, sum, count);
    };
  };
  c.reference = run(portable_set);
  c.simd = run(simd_set);
  finish(std::move(c), maps == 4 ? "sum_energy_maps4" : "sum_energy_maps3", name, runs,
         maps == 4 ? 8 : 4, count * 4);
}

void register_sum_abs(int pitch, const domain& da, const domain& db, const std::string& name) {
  const plane_region block{4, 0, 4, 0, pitch, 0};
  kernel_case c;
  c.inputs = {block.tight_input(da), block.tight_input(db)};
  c.outputs = {{12, u32_domain()}};
  auto run = [=](const vuk::detail_energy_kernels& s) {
    return [=, fn = s.sum_abs_4x4](const args& a) {
      auto* o = reinterpret_cast<uint32_t*>(a.out[0]);
      o[0] = fn(block.origin(a.in[0]), block.origin(a.in[1]), o + 1, o + 2, pitch);
    };
  };
  c.reference = run(portable_set);
  c.simd = run(simd_set);
  finish(std::move(c), "sum_abs_4x4", name, 16, 4, 12);
}

void register_detail_energy() {
  const domain small = i16_range(-4096, 8191);
  // Coarse widths: whole groups of four and every partial group, level 4 of
  // a 64-sample-wide picture (4) and the narrowest levels.
  for (int wc : {1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 30, 33}) {
    register_upsample(wc, i16_domain(), case_name("wc%d", wc), 6);
    register_upsample(wc, small, case_name("wc%d_samples", wc), 2);
  }
  // Finer widths 8n, 8n + 2, 8n + 4, 8n + 6.
  for (int wf : {2, 4, 6, 8, 10, 12, 14, 16, 40, 58, 60, 62}) {
    for (bool pair : {true, false}) {
      register_error(wf, pair, i16_domain(), case_name("wf%d", wf), 6);
      register_error(wf, pair, small, case_name("wf%d_samples", wf), 2);
    }
  }
  // Input widths 4n and 4n + 2 (a half group), across a chunk of the SIMD
  // member's row buffer (518), every band position, odd band heights.
  for (int win : {2, 4, 6, 8, 10, 14, 16, 30, 518})
    for (int rows : {1, 2, 3})
      for (int position : {0, 1, 2, 3})
        register_reduce(win, rows, position, u32_domain(),
                        case_name("w%d_r%d_band%d", win, rows, position), 3);
  register_reduce(60, 5, 0, {elem::i32, 0, 1 << 20}, "w60_r5_small", 3);
  for (size_t count : {1, 2, 3, 4, 5, 7, 8, 9, 31}) {
    register_sums(count, 4, case_name("n%zu", count), 4);
    register_sums(count, 3, case_name("n%zu", count), 4);
  }
  register_sum_abs(4, i16_domain(), i16_domain(), "pitch4");
  register_sum_abs(72, i16_domain(), i16_domain(), "pitch72");
  register_sum_abs(8, i16_range(-300, 300), i16_range(-300, 300), "small");
  register_sum_abs(8, i16_range(-32768, -16000), i16_range(16000, 32767), "saturating");

  // The levels of 1920x1088: luma levels 1-4 against 0-3 (chroma k is luma
  // k + 1), the reductions of the level-1, -2 and -3 maps, the macroblock sums.
  const int level_width[5] = {1920, 960, 480, 240, 120};
  const int level_rows[5] = {1088, 544, 272, 136, 68};
  for (int k = 1; k <= 4; ++k) {
    register_upsample(level_width[k], i16_domain(), case_name("1080p_l%d", k), 1);
    register_error(level_width[k - 1], true, i16_domain(), case_name("1080p_l%d", k), 1);
  }
  for (int k = 1; k <= 3; ++k)
    register_reduce(level_width[k], level_rows[k + 1], 0, u32_domain(), case_name("1080p_l%d", k),
                    1);
  register_sums(120 * 68, 4, "1080p", 1);
  register_sums(120 * 68, 3, "1080p", 1);
}

}  // namespace

VUK_KCHECK_FAMILY(register_detail_energy);
