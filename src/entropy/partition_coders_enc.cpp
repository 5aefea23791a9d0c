/*
 * Plans, lays out and binds the memory of the eight partition coder records and sets the fields
 * they have in common. The planning step works in byte offsets only, so one function serves both
 * to size the memory and to place the buffers. Initialisation first derives the thread grouping,
 * then splits the picture and turns the offsets into pointers. The setters that follow write into
 * all records or one group, and rely on the level contexts and group sizes that initialisation
 * left there.
 */
#include <algorithm>
#include <cassert>

#include "core/threads.h"
#include "entropy/partition_coder.h"
#include "entropy/partition_split.h"
#include "entropy/partition_table.h"

namespace vuk {

namespace {

// The coders lay out no reference planes of their own: levels 1-3 are the
// analysis's, level 0 the picture.
constexpr bool coder_reference_planes = false;

constexpr int64_t stream_slack = 256;

// Rounds up to a multiple of 64: 65 becomes 128, while 64 stays 64.
int64_t align64(int64_t v) { return (v + 63) & ~int64_t{63}; }

uint8_t* align64(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

// Bytes of the nine stream buffers for v = 16 x rows x width: luma, Cr, Cb
// values (16-bit), then words (32-bit), then node codes.
void stream_sizes(int64_t v, int64_t bytes[coder_stream_buffers]) {
  // For 4 rows at width 64, v is 4096. Luma then gets 8192 bytes of values (one per sample), 4096
  // of words (one per four values) and 2048 of codes; each chroma plane gets 2048, 1024 and 1024.
  const int64_t per_plane[3][2] = {{2 * v, v / 2}, {v, v / 4}, {v / 2, v / 4}};
  for (int kind = 0; kind < 3; ++kind)
    for (int p = 0; p < 3; ++p)
      bytes[kind * 3 + p] =
          (p == plane_luma ? per_plane[kind][0] : per_plane[kind][1]) + stream_slack;
}

int32_t clamp_partitions(int32_t log2_partitions) { return 1 << std::clamp(log2_partitions, 0, 3); }

}  // namespace

partition_coders_plan plan_partition_coders(int32_t width, int32_t height, int32_t partitions) {
  assert(partitions >= 1 && partitions <= max_partitions);
  partition_coders_plan plan{};
  plan.planes = plan_level_planes(width, height, coder_reference_planes);
  const int32_t cols = width / 16, rows = height / 16;
  int64_t at = plan.planes.size;
  for (int32_t i = 0; i < max_partitions; ++i) {
    // Offset -1 marks a buffer that does not exist; split_coder_partitions turns it into a null
    // pointer.
    for (int k = 0; k < coder_stream_buffers; ++k) plan.streams[i][k] = -1;
    plan.output[i] = -1;
    if (i >= partitions) continue;
    const partition_range r = partition_block_range(i, partitions, cols, rows);
    const int64_t block_rows = int64_t{r.end_row} - r.first_row;
    // A run may start and end inside a block row, so the row difference can be too small: from row
    // 2, column 3 to row 4, column 1 the difference is 2, but three rows are touched. The two
    // extra rows cover this.
    stream_sizes(16 * (block_rows + 2) * width, plan.stream_bytes[i]);
    for (int k = 0; k < coder_stream_buffers; ++k) {
      // An aligned offset gives an aligned address only when the base is itself 64-byte aligned.
      plan.streams[i][k] = align64(at);
      at = plan.streams[i][k] + plan.stream_bytes[i][k];
    }
    plan.output[i] = align64(at);
    plan.output_bytes[i] = partition_output_bytes(block_rows, width);
    at = plan.output[i] + plan.output_bytes[i];
  }
  plan.size = align64(at);
  return plan;
}

int64_t partition_coders_mem_size(int32_t width, int32_t height, int32_t, int32_t) {
  return plan_partition_coders(width, height, max_partitions).size;
}

uint8_t* layout_coder_planes(level_plane_sets& sets, uint8_t* base, int32_t width, int32_t height,
                             zero_spans* deferred) {
  return layout_level_planes(plan_level_planes(width, height, coder_reference_planes), base, sets,
                             deferred);
}

uint8_t* split_coder_partitions(partition_coder* coders, uint8_t* base, int32_t width,
                                int32_t height, int32_t threads, int32_t partitions,
                                zero_spans* deferred) {
  const partition_coders_plan plan = plan_partition_coders(width, height, partitions);
  const int32_t cols = width / 16, rows = height / 16;
  level_plane_sets& sets = coders[0].band_planes;
  // The planes are planned from the same arguments as in the plan above, which starts the first
  // stream buffer after their size.
  layout_coder_planes(sets, base, width, height, deferred);
  auto at = [base](int64_t offset) { return offset < 0 ? nullptr : base + offset; };
  for (int32_t i = 0; i < max_partitions; ++i) {
    partition_coder& c = coders[i];
    c.width_blocks = static_cast<uint32_t>(cols);
    c.height_blocks = static_cast<uint32_t>(rows);
    c.analysis_threads = static_cast<uint32_t>(threads);
    // Past the count the range stays all zero, which gives the record its empty run.
    partition_range r{};
    if (i < partitions) r = partition_block_range(i, partitions, cols, rows);
    set_partition_blocks(c, r);
    for (int p = 0; p < 3; ++p) {
      c.value_streams[p] = reinterpret_cast<int16_t*>(at(plan.streams[i][p]));
      c.word_streams[p] = reinterpret_cast<uint32_t*>(at(plan.streams[i][3 + p]));
      c.code_streams[p] = at(plan.streams[i][6 + p]);
      c.value_counts[p] = 0;
      c.word_counts[p] = 0;
      c.code_counts[p] = 0;
    }
    for (int k = 0; k < coder_stream_buffers; ++k)
      c.stream_capacity[k] = i < partitions ? plan.stream_bytes[i][k] : 0;
    c.read = partition_stream_view{};
    c.out_buffer = at(plan.output[i]);
    c.out_capacity = plan.output_bytes[i];
    c.analysis_streams = nullptr;
    c.coder = range_encoder{};
    bind_plane_coder_levels(c.planes, sets, width, r.first_col, r.first_row,
                            static_cast<uint32_t>(cols));
    for (plane_coder& pc : c.planes) {
      // This points into the record itself, so a record copied or moved after set-up would still
      // code through the old one's range encoder.
      pc.encoder = &c.coder;
      pc.decoder = nullptr;
    }
  }
  return base + plan.size;
}

uint8_t* init_partition_coders(partition_coder* coders, uint8_t* base, int32_t width,
                               int32_t height, int32_t threads, int32_t log2_partitions,
                               zero_spans* deferred) {
  assert(log2_partitions >= 0 && log2_partitions <= 3);
  // At least one thread keeps m at 1 or more, so the division below cannot be by zero.
  const int32_t t = std::clamp(threads, 1, max_threads);
  const int32_t p = clamp_partitions(log2_partitions);
  const int32_t m = std::min(p, t);
  // Rounding up can leave threads without a group: 8 partitions on 3 threads give ceil(8 / 3) = 3,
  // then 8 / 3 = 2 groups of 4. As p is a power of two, the groups always divide it evenly.
  const int32_t groups = p / ((p + m - 1) / m);
  for (int32_t i = 0; i < max_partitions; ++i) {
    partition_coder& c = coders[i];
    c.partition_index = static_cast<uint32_t>(i);
    c.partition_count = static_cast<uint32_t>(p);
    c.group_count = static_cast<uint32_t>(groups);
    c.group_size = static_cast<uint32_t>(p / groups);
    c.quant_scaling = 64;
    c.depth_value = 16;
  }
  uint8_t* const start = align64(base);
  [[maybe_unused]] uint8_t* const end = split_coder_partitions(coders, start, width, height, t, p, deferred);
  // The returned address allows for eight partitions, so what follows the coders stays in place
  // whatever the split. Aligning the start can use up to 63 bytes beyond
  // partition_coders_mem_size, which the caller has to provide.
  uint8_t* const next = start + partition_coders_mem_size(width, height, t, 3);
  assert(end <= next);
  return next;
}

void get_partition_groups(const partition_coder* coders, int32_t* groups, int32_t* per_group) {
  *groups = static_cast<int32_t>(coders[0].group_count);
  *per_group = static_cast<int32_t>(coders[0].group_size);
}

void set_coders_quant_scaling(partition_coder* coders, int32_t value) {
  for (int i = 0; i < max_partitions; ++i) coders[i].quant_scaling = value;
}

void set_coders_depth_param(partition_coder* coders, int32_t value) {
  for (int i = 0; i < max_partitions; ++i) coders[i].depth_value = value;
}

void set_coders_side_info_base(partition_coder* coders, side_info_coder* side_info,
                               reset_side_info_fn reset, encode_side_info_fn encode) {
  for (int i = 0; i < max_partitions; ++i) {
    // Each record gets the start of the array, not its own element; the calls select that by
    // partition index.
    coders[i].side_info_coders = side_info;
    coders[i].reset_side_info = reset;
    coders[i].encode_side_info = encode;
  }
}

void set_coders_pattern_set(partition_coder* coders, const block_pattern_kernels* set) {
  for (int i = 0; i < max_partitions; ++i)
    for (plane_coder& pc : coders[i].planes) pc.level_context.pattern_set = set;
}

void copy_plane_params_to_coders(partition_coder* coders, const frame_planes* params) {
  // Entries not filled below, such as chroma level 3, stay null and so leave the planes as they
  // are.
  int16_t* bases[3][4] = {};
  for (int p = 0; p < 3; ++p) {
    const int levels = p == plane_luma ? luma_levels : chroma_levels;
    for (int l = 0; l < levels; ++l) bases[p][l] = params->planes[p][l];
  }
  for (int i = 0; i < max_partitions; ++i) repoint_plane_coder_refs(coders[i].planes, bases);
  // Only the first record's plane sets were laid out, so only they are updated.
  for (int p = 0; p < 3; ++p)
    for (int l = 0; l < 4; ++l)
      if (bases[p][l]) coders[0].band_planes[p].ref[l] = bases[p][l];
}

const level_plane_set* coder_band_plane_tables(partition_coder* coders) {
  // The pointer leads into the first record, so later changes to its reference planes show through
  // it.
  return coders[0].band_planes;
}

void set_coders_recon_planes(partition_coder* group_first, const frame_planes* frame) {
  // group_first must be the first record of its group: with a group size of 4, record 4 covers
  // records 4 to 7, while starting at record 6 would run past the eighth.
  for (uint32_t i = 0; i < group_first->group_size; ++i)
    point_plane_coder_refs_at_picture(group_first[i].planes, frame);
}

}  // namespace vuk
