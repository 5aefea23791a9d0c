// The eight-lane filter arithmetic against the scalar helpers that define it,
// on random and extreme lines (saturating pair sums and results included).
#include <cstring>
#include <string>

#include "kcheck/kernel_check.h"
#include "transform/cell_arith_sse4.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;

// Input: 2N + 1 rows of 8 lanes, row k at distance k - N from the centre row.
template <int N>
void register_sym_filter(const char* name, const sym_taps<N>& taps, int32_t round, int shift) {
  kernel_case c;
  c.family = "sym_filter_sat16";
  c.name = name;
  // The row count follows from the tap set: N = 2 gives five rows and N = 4 gives nine, at 16
  // bytes a row.
  c.inputs = {{size_t(2 * N + 1) * 8 * 2, i16_domain()}};
  c.outputs = {{8 * 2, i16_domain()}};
  c.reference_kind = "model";
  // Both lambdas may run after this call has returned, so they hold copies of taps, round and
  // shift and capture nothing by reference.
  c.reference = [taps, round, shift](const args& a) {
    const int16_t* centre = reinterpret_cast<const int16_t*>(a.in[0]) + N * 8;
    int16_t* out = reinterpret_cast<int16_t*>(a.out[0]);
    // Starting at centre + lane with a step of 8 gives the filter that lane's column of the rows,
    // which is what one vector lane holds in the SIMD version.
    for (int lane = 0; lane < 8; ++lane) out[lane] = sym_filter_sat16(centre + lane, 8, taps, round, shift);
  };
  c.simd = [taps, round, shift](const args& a) {
    const __m128i* rows = reinterpret_cast<const __m128i*>(a.in[0]);
    __m128i below[N], above[N];
    // Rows are gathered outwards from the centre, so that index k - 1 matches taps.dist[k - 1];
    // with N = 4, below[3] is row 0 and above[3] is row 8.
    for (int k = 1; k <= N; ++k) {
      below[k - 1] = _mm_loadu_si128(rows + N - k);
      above[k - 1] = _mm_loadu_si128(rows + N + k);
    }
    const __m128i r = sym_filter_sat16_x8(_mm_loadu_si128(rows + N), below, above, taps, round, shift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a.out[0]), r);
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
  // The range takes in values above 32767, since a wrapped difference of -32768 has the magnitude
  // 32768.
  c.outputs = {{8 * 2, u16_range(0, 65535)}};
  c.reference_kind = "model";
  c.reference = [](const args& a) {
    const int16_t* in = reinterpret_cast<const int16_t*>(a.in[0]);
    uint16_t* out = reinterpret_cast<uint16_t*>(a.out[0]);
    // Widening to int comes first, so -32768 - 1 = -32769 forms without overflow, wraps to 32767
    // and has the magnitude 32767.
    for (int lane = 0; lane < 8; ++lane) out[lane] = mag16(wrap16(in[lane] - in[8 + lane]));
  };
  c.simd = [](const args& a) {
    const __m128i* rows = reinterpret_cast<const __m128i*>(a.in[0]);
    // rows + 1 is one vector, eight samples, further on: the in[8 + lane] of the reference.
    const __m128i d = sub_wrap16_x8(_mm_loadu_si128(rows), _mm_loadu_si128(rows + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a.out[0]), mag16_x8(d));
  };
  c.misalign = 2;
  c.bench_bytes = 16;
  register_case(std::move(c));
}

void register_cell_arith_families() {
  // The same taps run at two scales. Shift 8 divides the weighted sum by four times as much as
  // shift 6, so fewer of its results clamp.
  register_sym_filter("level_taps5_vertical", level_taps5, 32, 6);
  register_sym_filter("level_taps5_horizontal", level_taps5, 128, 8);
  register_sym_filter("edge_taps5_vertical", edge_taps5, 32, 6);
  register_sym_filter("edge_taps9_vertical", edge_taps9, 32, 6);
  register_sym_filter("edge_taps9_horizontal", edge_taps9, 128, 8);
  register_step_magnitude();
}

}  // namespace

VUK_KCHECK_FAMILY(register_cell_arith_families);
