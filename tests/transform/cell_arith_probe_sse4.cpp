// Thin plain-C++ entry points to the eight-lane filter helpers, so that the
// kernel-check families that test them are built without SIMD flags.
#include "tests/transform/cell_arith_probe.h"
#include "transform/cell_arith_sse4.h"

namespace vuk::testing_probe {

namespace {
template <int N>
void run_sym_filter(const int16_t* rows_in, int16_t* out, const sym_taps<N>& taps, int32_t round,
                    int shift) {
  // One step of this pointer is 16 bytes, a whole row of eight lanes, so rows + N is the centre
  // row.
  const __m128i* rows = reinterpret_cast<const __m128i*>(rows_in);
  __m128i below[N], above[N];
  // Index k - 1 holds distance k, as in taps.dist. With N = 2, below gets rows 1 and 0, and above
  // gets rows 3 and 4.
  for (int k = 1; k <= N; ++k) {
    below[k - 1] = _mm_loadu_si128(rows + N - k);
    above[k - 1] = _mm_loadu_si128(rows + N + k);
  }
  const __m128i r =
      sym_filter_sat16_x8(_mm_loadu_si128(rows + N), below, above, taps, round, shift);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
}
}  // namespace

void sym_filter_x8(probe_taps which, const int16_t* rows, int16_t* out, int32_t round, int shift) {
  // N is deduced from the tap set and fixes how many rows are read: five for level5 and edge5,
  // nine for edge9. A value outside the enum leaves out unwritten.
  switch (which) {
    case probe_taps::level5:
      run_sym_filter(rows, out, level_taps5, round, shift);
      break;
    case probe_taps::edge5:
      run_sym_filter(rows, out, edge_taps5, round, shift);
      break;
    case probe_taps::edge9:
      run_sym_filter(rows, out, edge_taps9, round, shift);
      break;
  }
}

// The loads and the store are unaligned, so the buffers need no 16-byte alignment.
void step_magnitude_x8(const int16_t* in, uint16_t* out) {
  const __m128i* rows = reinterpret_cast<const __m128i*>(in);
  const __m128i d = sub_wrap16_x8(_mm_loadu_si128(rows), _mm_loadu_si128(rows + 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), mag16_x8(d));
}

}  // namespace vuk::testing_probe
