// The Rest and Rest 4x4 writers in the kernel-check harness: every SIMD
// member against its portable twin, parameters and references over the whole
// 16-bit range, where P - R and R + P saturate and the DC wraps.
#include "pattern/rest_patterns.h"
#include "tests/pattern/pattern_kcheck.h"

namespace {

void register_rest_patterns() {
  vuk::patterncheck::register_node_family("pattern_rest", vuk::rest_pattern_members);
}

}  // namespace

VUK_KCHECK_FAMILY(register_rest_patterns);
