// Every family of node writers in one list, for walks over all members (the
// tests and the benchmark); the sets are built by each family's fill
// function.
#pragma once

#include <span>

#include "pattern/block_patterns.h"
#include "pattern/diag_patterns.h"
#include "pattern/half_patterns.h"
#include "pattern/rest_patterns.h"
#include "pattern/stripe_patterns.h"

namespace vuk {

struct pattern_family {
  const char* name;
  std::span<const block_pattern_member> members;
};

inline constexpr pattern_family pattern_families[] = {
    {"rest", rest_pattern_members},
    {"half", half_pattern_members},
    {"diag", diag_pattern_members},
    {"stripe", stripe_pattern_members},
};

}  // namespace vuk
