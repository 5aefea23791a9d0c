// Directions for the syntax written once over a direction: one that records
// every decision (set, index, symbol) and codes nothing, and one that plays
// recorded symbols back as a reader would.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "entropy/plane_context_sets.h"

namespace vuk::test {

struct decision {
  const context_set* set;
  uint32_t index;
  uint32_t symbol;
  bool operator==(const decision&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const decision& d) {
  int which = -1;
  for (int k = 0; k < 12; ++k) {
    if (plane_context_sets[k] == d.set) which = k;
  }
  return os << "{set " << which << ", " << d.index << ", " << (d.symbol ? "low" : "high") << "}";
}

struct recording {
  std::vector<decision> log;
  uint32_t decide(const context_set& set, uint32_t index, uint32_t symbol) {
    log.push_back({&set, index, symbol});
    return symbol;
  }
};

// Returns the recorded symbols in order, and records where it was asked (with
// the symbol it returned), so that a reader's places can be held to the
// writer's.
struct replaying {
  const std::vector<decision>& log;
  size_t next = 0;
  std::vector<decision> asked;
  explicit replaying(const std::vector<decision>& recorded) : log(recorded) {}
  uint32_t decide(const context_set& set, uint32_t index, uint32_t) {
    const uint32_t symbol = next < log.size() ? log[next++].symbol : 0;
    asked.push_back({&set, index, symbol});
    return symbol;
  }
};

}  // namespace vuk::test
