// The kernel-check harness: every kernel family registers its cases here, and
// one test (and one benchmark) runs them all. A case compares the SIMD member
// with its portable twin or a test-only scalar model on generated inputs
// (random and extreme patterns), on aligned and misaligned buffers, with guard
// zones around every output region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vuk::kcheck {

enum class elem : uint8_t { u8, i16, u16, i32 };

size_t elem_size(elem e);

// Values an input (or pre-filled output) region is generated from: elements of
// type `type` in [lo, hi].
struct domain {
  elem type = elem::i16;
  int64_t lo = -32768;
  int64_t hi = 32767;
};

inline domain u8_domain() { return {elem::u8, 0, 255}; }
inline domain i16_domain() { return {elem::i16, -32768, 32767}; }
inline domain i16_range(int64_t lo, int64_t hi) { return {elem::i16, lo, hi}; }
inline domain u16_range(int64_t lo, int64_t hi) { return {elem::u16, lo, hi}; }

struct region {
  size_t bytes = 0;
  domain values;
};

// What a kernel call sees: its input regions (read-only; each ends flush with
// the end of its allocation, so an over-read shows under AddressSanitizer) and
// its output regions (pre-filled from their domain, so in-place kernels work).
struct args {
  std::vector<const uint8_t*> in;
  std::vector<uint8_t*> out;
};

using call = std::function<void(const args&)>;
// Per output region and byte offset: may the kernel write / should the two
// members agree here.
using byte_pred = std::function<bool(size_t out_index, size_t byte)>;

enum class pattern { random, all_min, all_max, alternating, steps, random_extremes };

struct kernel_case {
  std::string family;  // e.g. "copy_blocks32"
  std::string name;    // the case within the family, e.g. "count33"
  std::vector<region> inputs;
  std::vector<region> outputs;
  byte_pred writable;                       // null: the whole output region is the footprint
  byte_pred compared;                       // null: every byte is compared
  call reference;                           // portable member or scalar model
  call simd;                                // SIMD member
  std::string reference_kind = "portable";  // or "model"
  std::string member_kind = "SIMD";         // what `simd` holds when it is not the SIMD member
  size_t misalign = 0;                      // byte offset for the misaligned run; 0 = aligned only
  int random_runs = 6;
  // Benchmark only: number of output bytes per call, for throughput figures.
  size_t bench_bytes = 0;
  // False for a case that is checked but not timed: a call that does
  // nothing, or a kernel both sets share (it would be timed against itself).
  bool timed = true;
};

// Registers one case; families call it from a registration function.
void register_case(kernel_case c);
const std::vector<kernel_case>& registered_cases();

// Runs every pattern and alignment of one case. Empty string = pass, else a
// message naming the seed, pattern, offset and first difference.
std::string check_case(const kernel_case& c, uint64_t seed);

// Fills `out` with elements of `d` following `p`.
void fill_pattern(uint8_t* out, size_t bytes, const domain& d, pattern p, uint64_t seed);

// Benchmark support: nanoseconds per call of `fn` on prepared buffers.
struct bench_figure {
  double reference_ns;
  double simd_ns;
};
bench_figure bench_case(const kernel_case& c, double min_seconds);

}  // namespace vuk::kcheck

// Registers a family: `fn` adds the family's cases with register_case().
#define VUK_KCHECK_FAMILY(fn) \
  [[maybe_unused]] static const bool vuk_kcheck_registered_##fn = (fn(), true)
