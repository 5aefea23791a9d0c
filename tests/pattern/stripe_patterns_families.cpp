// The Vert4 and Gor4 writers in the kernel-check harness: every SIMD member
// against its portable twin, parameters and references over the whole 16-bit
// range, where P - R and R + P saturate and the DC wraps. The shared 2x2
// member is checked against itself (its footprint and reads still count).
#include "pattern/stripe_patterns.h"
#include "tests/pattern/pattern_kcheck.h"

namespace {

void register_stripe_patterns() {
  vuk::patterncheck::register_node_family("pattern_stripe", vuk::stripe_pattern_members);
}

}  // namespace

VUK_KCHECK_FAMILY(register_stripe_patterns);
