// The DiagR and DiagL writers in the kernel-check harness: every SIMD member
// against its portable twin, parameters and references over the whole 16-bit
// range, where P - R and R + P saturate and the DC wraps.
#include "pattern/diag_patterns.h"
#include "tests/pattern/pattern_kcheck.h"

namespace {

void register_diag_patterns() {
  vuk::patterncheck::register_node_family("pattern_diag", vuk::diag_pattern_members);
}

}  // namespace

VUK_KCHECK_FAMILY(register_diag_patterns);
