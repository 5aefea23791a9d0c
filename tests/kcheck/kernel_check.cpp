/*
 * Builds repeatable test data from a seed, runs a case's reference and SIMD calls on it and
 * reports the first place where they disagree or write where they must not. Cases sit in one
 * process-wide list that families append to and callers read back. For each offset and pattern,
 * check_case makes fresh buffers, fills them through fill_pattern, calls both members, then checks
 * each output's guard zones before its bytes. bench_case reuses the same helpers, but only times
 * the two members.
 */
#include "tests/kcheck/kernel_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace vuk::kcheck {

namespace {

constexpr size_t guard_bytes = 64;
constexpr uint8_t canary = 0xA5;

// The list is a function-local static, built on first use, so a family can register from a static
// initializer in another source file whatever order those run in.
std::vector<kernel_case>& registry() {
  static std::vector<kernel_case> cases;
  return cases;
}

int64_t clamp_to(int64_t v, const domain& d) { return v < d.lo ? d.lo : (v > d.hi ? d.hi : v); }

// Narrows v to the element type and writes it in the machine's byte order. The wider types go
// through memcpy because the offset of a misaligned run can leave p at an odd address.
void store_elem(uint8_t* p, elem e, int64_t v) {
  switch (e) {
    case elem::u8:
      *p = static_cast<uint8_t>(v);
      break;
    case elem::i16: {
      const int16_t x = static_cast<int16_t>(v);
      std::memcpy(p, &x, 2);
      break;
    }
    case elem::u16: {
      const uint16_t x = static_cast<uint16_t>(v);
      std::memcpy(p, &x, 2);
      break;
    }
    case elem::i32: {
      const int32_t x = static_cast<int32_t>(v);
      std::memcpy(p, &x, 4);
      break;
    }
  }
}

const char* pattern_name(pattern p) {
  switch (p) {
    case pattern::random:
      return "random";
    case pattern::all_min:
      return "all_min";
    case pattern::all_max:
      return "all_max";
    case pattern::alternating:
      return "alternating";
    case pattern::steps:
      return "steps";
    case pattern::random_extremes:
      return "random_extremes";
  }
  return "?";
}

// An allocation whose usable region ends exactly at the end of the heap block
// (inputs), or sits between two guard zones (outputs).
struct buffer {
  std::unique_ptr<uint8_t[]> storage;
  uint8_t* data = nullptr;
  size_t bytes = 0;
};

buffer make_input(size_t bytes, size_t offset) {
  buffer b;
  // Keep the start 16-byte aligned plus `offset`, and the end flush with the
  // allocation: allocate exactly, aligned by placement at the start.
  const size_t total = bytes + offset;
  b.storage.reset(new uint8_t[total ? total : 1]);
  b.data = b.storage.get() + offset;
  b.bytes = bytes;
  return b;
}

// The 16 spare bytes absorb the rounding to a 16-byte boundary, which moves the start by at most
// 15 (0x1048 becomes 0x1050), so at least guard_bytes of canary remain on both sides of the
// region. The offset is added after the rounding, so it alone decides the misalignment.
buffer make_output(size_t bytes, size_t offset) {
  buffer b;
  const size_t total = guard_bytes + 16 + offset + bytes + guard_bytes;
  b.storage.reset(new uint8_t[total]);
  std::memset(b.storage.get(), canary, total);
  auto base = reinterpret_cast<uintptr_t>(b.storage.get()) + guard_bytes;
  base = (base + 15) & ~uintptr_t{15};
  b.data = reinterpret_cast<uint8_t*>(base) + offset;
  b.bytes = bytes;
  return b;
}

// Walks outwards from both edges at once, so the stray byte nearest the output is the one
// reported. Distances count from 1 before the output but from 0 past it: for a 64-byte output, a
// changed byte at index 64 reads as 0 bytes past.
bool guards_intact(const buffer& b, std::string& where) {
  for (size_t i = 1; i <= guard_bytes; ++i) {
    if (b.data[-static_cast<ptrdiff_t>(i)] != canary) {
      where = "write " + std::to_string(i) + " bytes before the output";
      return false;
    }
    if (b.data[b.bytes + i - 1] != canary) {
      where = "write " + std::to_string(i - 1) + " bytes past the output";
      return false;
    }
  }
  return true;
}

std::string hex_byte(uint8_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%02x", v);
  return s;
}

}  // namespace

size_t elem_size(elem e) {
  switch (e) {
    case elem::u8:
      return 1;
    case elem::i16:
    case elem::u16:
      return 2;
    case elem::i32:
      return 4;
  }
  return 1;
}

void register_case(kernel_case c) { registry().push_back(std::move(c)); }

const std::vector<kernel_case>& registered_cases() { return registry(); }

void fill_pattern(uint8_t* out, size_t bytes, const domain& d, pattern p, uint64_t seed) {
  const size_t es = elem_size(d.type);
  const size_t n = bytes / es;
  std::mt19937_64 rng(seed);
  // The bounds are inclusive and the distribution requires lo <= hi. It is built whatever the
  // pattern, so this must hold even for patterns that never draw from it.
  std::uniform_int_distribution<int64_t> any(d.lo, d.hi);
  for (size_t i = 0; i < n; ++i) {
    int64_t v = 0;
    switch (p) {
      case pattern::random:
        v = any(rng);
        break;
      case pattern::all_min:
        v = d.lo;
        break;
      case pattern::all_max:
        v = d.hi;
        break;
      case pattern::alternating:
        v = (i & 1) ? d.hi : d.lo;
        break;
      case pattern::steps:
        // Runs of five elements alternate between the domain's value nearest zero and its maximum.
        // For [-5, 1023], elements 0 to 4 are 0 and 5 to 9 are 1023; a domain starting at 16 gives
        // 16 in place of 0.
        v = ((i / 5) & 1) ? d.hi : clamp_to(0, d);
        break;
      case pattern::random_extremes: {
        const uint64_t r = rng() % 3;
        v = r == 0 ? d.lo : (r == 1 ? d.hi : clamp_to(0, d));
        break;
      }
    }
    store_elem(out + i * es, d.type, v);
  }
  // A trailing partial element (odd byte counts) gets random bytes.
  for (size_t i = n * es; i < bytes; ++i) out[i] = static_cast<uint8_t>(rng());
}

// The default six random runs and the five other patterns make 11 runs, or 22 when misalign is
// set. The first failure ends the check.
std::string check_case(const kernel_case& c, uint64_t seed) {
  std::vector<std::pair<pattern, int>> runs;
  for (int r = 0; r < c.random_runs; ++r) runs.push_back({pattern::random, r});
  for (pattern p : {pattern::all_min, pattern::all_max, pattern::alternating, pattern::steps,
                    pattern::random_extremes})
    runs.push_back({p, 0});
  std::vector<size_t> offsets{0};
  if (c.misalign) offsets.push_back(c.misalign);

  for (size_t off : offsets) {
    for (auto [pat, rep] : runs) {
      // Pattern, repeat and offset land in separate bit ranges while repeat and offset stay below
      // 2^20, so each run has its own seed, yet the base seed in the message is enough to rebuild
      // it.
      const uint64_t run_seed =
          seed ^ (static_cast<uint64_t>(pat) << 40) ^ (uint64_t(rep) << 20) ^ off;
      const std::string where_run = c.family + "/" + c.name + " seed=" + std::to_string(seed) +
                                    " pattern=" + pattern_name(pat) + "#" + std::to_string(rep) +
                                    " offset=" + std::to_string(off);
      // The args hold raw pointers into these buffers. Growing the vector moves each unique_ptr
      // but not its heap block, so pointers taken earlier stay valid.
      std::vector<buffer> ins;
      args a_ref, a_simd;
      for (size_t k = 0; k < c.inputs.size(); ++k) {
        ins.push_back(make_input(c.inputs[k].bytes, off));
        fill_pattern(ins.back().data, c.inputs[k].bytes, c.inputs[k].values, pat,
                     run_seed * 31 + k);
        a_ref.in.push_back(ins.back().data);
        a_simd.in.push_back(ins.back().data);
      }
      std::vector<buffer> out_ref, out_simd;
      // Both members start from this copy of the output's first contents, so an in-place kernel
      // sees equal data and a byte that neither writes compares equal. It is also what bytes
      // outside the footprint are checked against.
      std::vector<std::vector<uint8_t>> prefill;
      for (size_t k = 0; k < c.outputs.size(); ++k) {
        prefill.emplace_back(c.outputs[k].bytes);
        fill_pattern(prefill.back().data(), c.outputs[k].bytes, c.outputs[k].values,
                     pat == pattern::random ? pattern::random : pattern::random_extremes,
                     run_seed * 37 + k + 1000);
        out_ref.push_back(make_output(c.outputs[k].bytes, off));
        out_simd.push_back(make_output(c.outputs[k].bytes, off));
        std::memcpy(out_ref.back().data, prefill.back().data(), c.outputs[k].bytes);
        std::memcpy(out_simd.back().data, prefill.back().data(), c.outputs[k].bytes);
        a_ref.out.push_back(out_ref.back().data);
        a_simd.out.push_back(out_simd.back().data);
      }
      c.reference(a_ref);
      c.simd(a_simd);
      for (size_t k = 0; k < c.outputs.size(); ++k) {
        std::string where;
        if (!guards_intact(out_ref[k], where))
          return where_run + ": " + c.reference_kind + " member: output " + std::to_string(k) +
                 " " + where;
        if (!guards_intact(out_simd[k], where))
          return where_run + ": " + c.member_kind + " member: output " + std::to_string(k) + " " +
                 where;
        for (size_t b = 0; b < c.outputs[k].bytes; ++b) {
          const uint8_t r = out_ref[k].data[b], s = out_simd[k].data[b];
          // Outside the footprint each member is held to the prefill, not to the other member, so
          // the same stray write in both does not cancel out. The compared predicate is not
          // consulted for these bytes.
          if (c.writable && !c.writable(k, b)) {
            if (r != prefill[k][b])
              return where_run + ": " + c.reference_kind +
                     " member wrote outside its footprint at output " + std::to_string(k) +
                     " byte " + std::to_string(b);
            if (s != prefill[k][b])
              return where_run + ": " + c.member_kind +
                     " member wrote outside its footprint at output " + std::to_string(k) +
                     " byte " + std::to_string(b);
            continue;
          }
          if (c.compared && !c.compared(k, b)) continue;
          if (r != s)
            return where_run + ": output " + std::to_string(k) + " byte " + std::to_string(b) +
                   ": " + c.reference_kind + " " + hex_byte(r) + " " + c.member_kind + " " +
                   hex_byte(s);
        }
      }
    }
  }
  return {};
}

bench_figure bench_case(const kernel_case& c, double min_seconds) {
  std::vector<buffer> ins, outs;
  args a;
  for (size_t k = 0; k < c.inputs.size(); ++k) {
    ins.push_back(make_input(c.inputs[k].bytes, 0));
    fill_pattern(ins.back().data, c.inputs[k].bytes, c.inputs[k].values, pattern::random, 7 + k);
    a.in.push_back(ins.back().data);
  }
  for (size_t k = 0; k < c.outputs.size(); ++k) {
    outs.push_back(make_output(c.outputs[k].bytes, 0));
    fill_pattern(outs.back().data, c.outputs[k].bytes, c.outputs[k].values, pattern::random,
                 99 + k);
    a.out.push_back(outs.back().data);
  }
  // Each member runs a fixed number of calls per round, found first; the
  // rounds alternate between the two members and each keeps its fastest
  // round, so a burst of other work on the machine or a change of clock
  // speed does not land on one member only.
  using clock = std::chrono::steady_clock;
  constexpr int rounds = 3;
  const double round_seconds = min_seconds / rounds;
  // Outputs are not refilled between calls, so an in-place kernel works on what earlier calls left
  // there, including those of the other member.
  auto seconds_of = [&](const call& fn, long iters) {
    const auto t0 = clock::now();
    for (long i = 0; i < iters; ++i) fn(a);
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  // Doubles the call count until one round lasts long enough. With min_seconds 0.3 a round must
  // take 0.1 s; for a 1 microsecond call, 65536 calls take about 0.066 s, so it settles on 131072.
  auto calibrate = [&](const call& fn) {
    long iters = 1;
    while (seconds_of(fn, iters) < round_seconds && iters <= (1L << 30)) iters *= 2;
    return iters;
  };
  const long reference_iters = calibrate(c.reference), simd_iters = calibrate(c.simd);
  bench_figure f{};
  f.reference_ns = f.simd_ns = std::numeric_limits<double>::infinity();
  for (int r = 0; r < rounds; ++r) {
    f.reference_ns = std::min(f.reference_ns, seconds_of(c.reference, reference_iters) * 1e9 /
                                                  static_cast<double>(reference_iters));
    f.simd_ns = std::min(f.simd_ns, seconds_of(c.simd, simd_iters) * 1e9 /
                                        static_cast<double>(simd_iters));
  }
  return f;
}

}  // namespace vuk::kcheck
