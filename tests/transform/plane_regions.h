// A plane inside a kernel-check region: `rows` rows of `width` samples with
// `above` / `below` extra rows and `left` extra columns before column 0, rows
// `pitch` samples apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "tests/kcheck/kernel_check.h"

namespace vuk::test {

struct plane_region {
  int width, above, rows, below;
  ptrdiff_t pitch;
  int left;

  int total_rows() const { return above + rows + below; }
  size_t bytes() const { return static_cast<size_t>(total_rows() * pitch) * 2; }
  // Whole rows, for outputs (guard zones sit around the region).
  kcheck::region output(kcheck::domain d) const { return {bytes(), d}; }
  // Ends right after column width - 1 of the last row, so a read past it
  // leaves the allocation.
  kcheck::region tight_input(kcheck::domain d) const {
    return {static_cast<size_t>((total_rows() - 1) * pitch + left + width) * 2, d};
  }
  ptrdiff_t origin_offset() const { return above * pitch + left; }
  int16_t* origin(uint8_t* base) const {
    return reinterpret_cast<int16_t*>(base) + origin_offset();
  }
  const int16_t* origin(const uint8_t* base) const {
    return reinterpret_cast<const int16_t*>(base) + origin_offset();
  }
  const uint16_t* origin_u16(const uint8_t* base) const {
    return reinterpret_cast<const uint16_t*>(base) + origin_offset();
  }
  int row_of(size_t byte) const {
    return static_cast<int>(static_cast<ptrdiff_t>(byte / 2) / pitch) - above;
  }
  int col_of(size_t byte) const {
    return static_cast<int>(static_cast<ptrdiff_t>(byte / 2) % pitch) - left;
  }
};

// Registers a case whose reference is a test-only scalar model.
inline void register_model_case(kcheck::kernel_case c, std::string family, std::string name,
                                int random_runs, size_t misalign, size_t bench_bytes) {
  c.family = std::move(family);
  c.name = std::move(name);
  c.reference_kind = "model";
  c.random_runs = random_runs;
  c.misalign = misalign;
  c.bench_bytes = bench_bytes;
  kcheck::register_case(std::move(c));
}

// A case name from a printf format.
template <typename... Args>
std::string case_name(const char* format, Args... args) {
  char text[96];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace vuk::test
