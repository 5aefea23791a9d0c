// The eight-lane filter arithmetic against the scalar helpers that define it,
// on random and extreme lines (saturating pair sums and results included).
#include <cstring>
#include <string>

#include "tests/kcheck/kernel_check.h"
#include "tests/transform/cell_arith_probe.h"
#include "transform/cell_arith.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;

// Input: 2N + 1 rows of 8 lanes, row k at distance k - N from the centre row.
template <int N>
void register_sym_filter(const char* name, const sym_taps<N>& taps, testing_probe::probe_taps which,
                         int32_t round, int shift) {
  kernel_case c;
  c.family = "sym_filter_sat16";
  c.name = name;
  // The size is rows times eight lanes times two bytes: 80 for five taps (N = 2) and 144 for nine
  // (N = 4).
  c.inputs = {{size_t(2 * N + 1) * 8 * 2, i16_domain()}};
  c.outputs = {{8 * 2, i16_domain()}};
  c.reference_kind = "model";
  // taps is a reference parameter, so the capture makes a copy of it; the lambda can then run
  // after this function has returned.
  c.reference = [taps, round, shift](const args& a) {
    // N rows of eight samples lie before the centre row. The step of 8 passed below moves one row
    // within the same lane, so the filter runs down the columns, in the "horizontal" cases too.
    const int16_t* centre = reinterpret_cast<const int16_t*>(a.in[0]) + N * 8;
    int16_t* out = reinterpret_cast<int16_t*>(a.out[0]);
    for (int lane = 0; lane < 8; ++lane)
      out[lane] = sym_filter_sat16(centre + lane, 8, taps, round, shift);
  };
  // Just the enum value of the tap set reaches the probe, so `which` must name the same set as
  // `taps`; a mismatch still compiles.
  c.simd = [which, round, shift](const args& a) {
    testing_probe::sym_filter_x8(which, reinterpret_cast<const int16_t*>(a.in[0]),
                                 reinterpret_cast<int16_t*>(a.out[0]), round, shift);
  };
  c.misalign = 2;
  c.random_runs = 24;
  c.bench_bytes = 16;
  register_case(std::move(c));
}

// The step of the edge tests: the magnitude of a wrapped 16-bit difference.
void register_step_magnitude() {
  kernel_case c;
  c.family = "sym_filter_sat16";
  c.name = "step_magnitude";
  c.inputs = {{2 * 8 * 2, i16_domain()}};
  // Unsigned, because the magnitude of -32768 is 32768, one more than int16_t holds.
  c.outputs = {{8 * 2, u16_range(0, 65535)}};
  c.reference_kind = "model";
  c.reference = [](const args& a) {
    const int16_t* in = reinterpret_cast<const int16_t*>(a.in[0]);
    uint16_t* out = reinterpret_cast<uint16_t*>(a.out[0]);
    // The operands promote to int, so the difference is exact before wrap16 cuts it: 32767 - (-1)
    // = 32768 wraps to -32768, whose magnitude is 32768.
    for (int lane = 0; lane < 8; ++lane) out[lane] = mag16(wrap16(in[lane] - in[8 + lane]));
  };
  c.simd = [](const args& a) {
    testing_probe::step_magnitude_x8(reinterpret_cast<const int16_t*>(a.in[0]),
                                     reinterpret_cast<uint16_t*>(a.out[0]));
  };
  c.misalign = 2;
  c.bench_bytes = 16;
  register_case(std::move(c));
}

void register_cell_arith_families() {
  // Each round is half of 1 << shift (32 for 6, 128 for 8), so the results round to nearest.
  register_sym_filter("level_taps5_vertical", level_taps5, testing_probe::probe_taps::level5, 32,
                      6);
  register_sym_filter("level_taps5_horizontal", level_taps5, testing_probe::probe_taps::level5, 128,
                      8);
  register_sym_filter("edge_taps5_vertical", edge_taps5, testing_probe::probe_taps::edge5, 32, 6);
  register_sym_filter("edge_taps9_vertical", edge_taps9, testing_probe::probe_taps::edge9, 32, 6);
  register_sym_filter("edge_taps9_horizontal", edge_taps9, testing_probe::probe_taps::edge9, 128,
                      8);
  register_step_magnitude();
}

}  // namespace

VUK_KCHECK_FAMILY(register_cell_arith_families);
