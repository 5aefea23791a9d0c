// The two kernel sets that modules with kernels offer, and the one rule that
// turns the encoder's kernel-set selector into a set.
#pragma once

#include <cstdint>

namespace vuk {

enum class kernel_set : uint8_t { portable = 0, simd = 1 };

// Selector values with a meaning of their own; every other value asks for
// the portable set.
constexpr int32_t selector_refuse = 0;
constexpr int32_t selector_simd = 1;
constexpr int32_t selector_probe = 2;

// The selector once the probe has run: selector_probe becomes selector_simd
// when the processor has SSE4.1 and selector_refuse otherwise; every other
// value stays.
constexpr int32_t probed_selector(int32_t selector, bool has_sse41) {
  if (selector != selector_probe) return selector;
  return has_sse41 ? selector_simd : selector_refuse;
}

// The set a (probed) selector chooses: selector_simd the SIMD set, every
// other value the portable set. Modules only ever see probed selectors.
constexpr kernel_set kernel_set_of(int32_t selector) {
  return selector == selector_simd ? kernel_set::simd : kernel_set::portable;
}

}  // namespace vuk
