// Kernel benchmark: for every registered kernel case, the time of the SIMD
// member and of its portable twin (or, where a row says "model", of a test
// model: such kernels have no portable twin), their ratio, then whole-stage
// figures of the 1080p input and output conversion.
// Usage: vuk_bench [--summary] [name-substring] [seconds-per-figure]
// (the substring is looked for in "family/case" and in the stage names)
// --summary prints, after the rows, one line per family with the minimum,
// median and maximum ratio, and flags every row below 1 (below 2 in families
// that do arithmetic). It prints figures and never fails on time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench.h"
#include "tests/kcheck/kernel_check.h"

namespace {

struct routine_bench {
  const char* name;
  std::vector<vuk::bench::stage_row> (*run)(double min_seconds);
};
const routine_bench routine_benches[] = {
    {"input_conversion", vuk::bench::bench_input_stage},
    {"output_conversion", vuk::bench::bench_output_conversion},
    {"entropy_coding", vuk::bench::bench_entropy_coding},
    {"node_counting", vuk::bench::bench_node_counting},
    {"frame_transform", vuk::bench::bench_frame_transform},
    {"block_patterns", vuk::bench::bench_block_patterns},
    {"me_planes", vuk::bench::bench_me_planes},
    {"frame_prediction", vuk::bench::bench_frame_prediction},
    {"fine_search", vuk::bench::bench_fine_search},
    {"superblock_search", vuk::bench::bench_superblock_search},
    {"block_searches", vuk::bench::bench_block_searches},
    {"hierarchical_search", vuk::bench::bench_hierarchical_search},
    {"frame_motion", vuk::bench::bench_frame_motion},
    {"predicted_frame_encoding", vuk::bench::bench_predicted_frame_encoding},
    {"plane_analysis", vuk::bench::bench_plane_analysis},
    {"second_pass", vuk::bench::bench_second_pass},
    {"partition_coding", vuk::bench::bench_partition_coding},
    {"side_info_coding", vuk::bench::bench_side_info_coding},
    {"side_info_decoding", vuk::bench::bench_side_info_decoding},
    {"partition_decoding", vuk::bench::bench_partition_decoding},
    {"inter_partition_decoding", vuk::bench::bench_inter_partition_decoding},
    {"key_picture_decoding", vuk::bench::bench_key_picture_decoding},
    {"predicted_picture_decoding", vuk::bench::bench_predicted_picture_decoding},
    {"key_frame_encoding", vuk::bench::bench_key_frame_encoding},
};

// Families that only move memory: their SIMD members are expected near 1.
// (Prefixes of family names.)
const char* const memory_bound_families[] = {
    "copy_blocks32", "pad_plane", "pad_pyramid_plane16", "mirror_", "extend_rows_above",
};

// Families of kernels that both sets share: there is no SIMD member to flag.
// cell_shared times the one shared kernel against a test model;
// mc_chroma_col1 times the shared one-column kernel against the test's
// copy-in, copy-out rig around column 0 of the 2-wide SIMD member, which it
// is held equal to.
const char* const shared_kernel_families[] = {"cell_shared", "mc_chroma_col1"};

// Families whose members compute (filters, sums, conversions with arithmetic):
// their SIMD members are flagged below 2.
const char* const arithmetic_families[] = {
    "cell_",
    "level",
    "group_kernels",
    "decimate",
    "sym_filter_sat16",
    "mc_",
    "band_error",
    "smooth_row",
    "reduce_plane",
    "subsample_planes",
    "upsample_",
    "reduce_energy_map",
    "sum_abs_4x4",
};

bool has_prefix(const std::string& s, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s.compare(0, std::strlen(list[i]), list[i]) == 0) return true;
  return false;
}

struct row {
  std::string family, name, reference_kind;
  double ratio;
};

void print_summary(const std::vector<row>& rows) {
  std::map<std::string, std::vector<const row*>> by_family;
  for (const row& r : rows) by_family[r.family].push_back(&r);
  std::printf("\nsummary: SIMD speed over the reference (ref ns / simd ns)\n");
  std::printf("%-34s %5s %7s %7s %7s %6s  %s\n", "family", "rows", "min", "median", "max", "flag<",
              "note");
  std::vector<const row*> flagged;
  for (auto& [family, list] : by_family) {
    std::vector<double> ratios;
    for (const row* r : list) ratios.push_back(r->ratio);
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    const bool memory = has_prefix(family, memory_bound_families, std::size(memory_bound_families));
    const bool shared =
        has_prefix(family, shared_kernel_families, std::size(shared_kernel_families));
    const bool arithmetic =
        !shared && has_prefix(family, arithmetic_families, std::size(arithmetic_families));
    const double bar = arithmetic ? 2.0 : 1.0;
    std::string note =
        memory ? "memory-bound"
               : (shared ? "shared kernel, no SIMD member" : (arithmetic ? "arithmetic" : ""));
    if (list.front()->reference_kind != "portable")
      note += std::string(note.empty() ? "" : ", ") + "vs " + list.front()->reference_kind;
    std::printf("%-34s %5zu %7.2f %7.2f %7.2f %6s  %s\n", family.c_str(), n, ratios.front(), median,
                ratios.back(), shared ? "-" : (arithmetic ? "2" : "1"), note.c_str());
    if (shared) continue;
    for (const row* r : list)
      if (r->ratio < bar && !(memory && r->ratio >= 0.9)) flagged.push_back(r);
  }
  std::printf(
      "\nflagged rows (below 1, or below 2 in an arithmetic family; "
      "memory-bound rows "
      "only below 0.9):\n");
  for (const row* r : flagged)
    std::printf("  %-34s %-34s %7.2f  (%s)\n", r->family.c_str(), r->name.c_str(), r->ratio,
                r->reference_kind.c_str());
  if (flagged.empty()) std::printf("  none\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool summary = false;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--summary") == 0)
      summary = true;
    else
      positional.push_back(argv[i]);
  }
  const char* filter = positional.size() > 0 ? positional[0] : "";
  const double seconds = positional.size() > 1 ? std::atof(positional[1]) : 0.05;
  std::vector<row> rows;
  std::printf("%-28s %-24s %12s %12s %8s\n", "family", "case", "ref ns", "simd ns", "ratio");
  for (const auto& c : vuk::kcheck::registered_cases()) {
    if (!c.timed) continue;
    if (*filter && (c.family + "/" + c.name).find(filter) == std::string::npos) continue;
    const auto f = vuk::kcheck::bench_case(c, seconds);
    const double ratio = f.simd_ns > 0 ? f.reference_ns / f.simd_ns : 0.0;
    std::printf("%-28s %-24s %12.1f %12.1f %8.2f  (%s)\n", c.family.c_str(), c.name.c_str(),
                f.reference_ns, f.simd_ns, ratio, c.reference_kind.c_str());
    rows.push_back({c.family, c.name, c.reference_kind, ratio});
  }
  for (const auto& r : routine_benches) {
    if (*filter && std::strstr(r.name, filter) == nullptr) continue;
    std::printf("\n%s\n", r.name);
    for (const auto& s : r.run(seconds < 0.2 ? 0.2 : seconds))
      if (s.portable_ms > 0 && s.simd_ms > 0)
        rows.push_back(
            {std::string("stage ") + r.name, s.name, "portable", s.portable_ms / s.simd_ms});
  }
  if (summary) print_summary(rows);
  return 0;
}
