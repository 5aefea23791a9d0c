// The band error measurement in the kernel-check harness: SIMD against
// portable on bands of every tail length.
#include <cstring>
#include <string>

#include "encoder/metrics.h"
#include "tests/kcheck/kernel_check.h"

namespace {

void register_band_error() {
  using namespace vuk::kcheck;
  constexpr int32_t rows = 3;
  // Reconstruction samples above 32759 saturate in the SIMD form by design.
  const domain rec_domain = i16_range(-32768, 32759);
  for (int32_t width : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 64, 100}) {
    const int32_t pitch = width + 5;
    const size_t bytes = static_cast<size_t>(pitch * (rows - 1) + width) * sizeof(int16_t);
    kernel_case c;
    c.family = "band_error";
    c.name = "width" + std::to_string(width);
    c.inputs = {{bytes, i16_domain()}, {bytes, rec_domain}};
    c.outputs = {{sizeof(uint64_t), {elem::u8, 0, 0}}};
    const auto runner = [width, pitch](vuk::band_error_fn fn) {
      return [fn, width, pitch](const args& a) {
        const uint64_t sum = fn(reinterpret_cast<const int16_t*>(a.in[0]),
                                reinterpret_cast<const int16_t*>(a.in[1]), pitch, width, rows);
        std::memcpy(a.out[0], &sum, sizeof(sum));
      };
    };
    c.reference = runner(vuk::band_error_c);
    c.simd = runner(vuk::band_error_sse4);
    c.misalign = 2;
    c.bench_bytes = bytes;
    register_case(std::move(c));
  }
}

}  // namespace

VUK_KCHECK_FAMILY(register_band_error);
