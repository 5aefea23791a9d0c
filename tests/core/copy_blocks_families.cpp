// copy_blocks32 in the kernel-check harness, against a byte-wise model.
#include <cstring>

#include "core/threads.h"
#include "tests/kcheck/kernel_check.h"

namespace {

void register_copy_blocks32() {
  using namespace vuk::kcheck;
  for (size_t count : {1, 31, 32, 33, 64, 100, 1000}) {
    // Rounds count up to whole 32-byte blocks, so 1 becomes 32 and 33 becomes 64. Both buffers
    // have this size, and the model copies all of it.
    const size_t span = (count + 31) / 32 * 32;
    kernel_case c;
    c.family = "copy_blocks32";
    c.name = "count" + std::to_string(count);
    c.inputs = {{span, u8_domain()}};
    c.outputs = {{span, u8_domain()}};
    c.reference_kind = "model";
    c.reference = [span](const args& a) { std::memcpy(a.out[0], a.in[0], span); };
    // Receives the unrounded count, so the function itself must complete the last block.
    c.simd = [count](const args& a) { vuk::copy_blocks32(a.out[0], a.in[0], count); };
    c.misalign = 3;
    c.bench_bytes = span;
    register_case(std::move(c));
  }
}

}  // namespace

VUK_KCHECK_FAMILY(register_copy_blocks32);
