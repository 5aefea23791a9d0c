#include "decoder/partition_driver.h"

#include <cassert>

#include "decoder/side_info_decoder.h"
#include "entropy/plane_coder.h"
#include "entropy/range_coder.h"
#include "entropy/range_decoder.h"

namespace vuk {

namespace {

// The node data of a key or intra frame: the walk's errors, and one more when
// the data ran out before the walk ended (an encoder-made partition never
// does; an empty or cut partition does).
uint32_t decode_node_data(partition_decoder& pd, const partition_sizes& sizes, uint32_t index,
                          const decoder_stage_ops& ops) {
  start_range_decoder(pd.decoder, sizes.starts[index], sizes.sizes[index]);
  const uint32_t errors = ops.decode_partition_single_pass(&pd);
  return errors + (pd.decoder.overrun != 0 ? 1u : 0u);
}

uint32_t summarise(partition_decoder* partitions) {
  const uint32_t count = partitions[0].partition_count;
  if (count < 2) return partitions[0].error_count;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += partitions[i].error_count;
  partitions[0].error_count = sum;
  return sum != 0 ? 1u : 0u;
}

}  // namespace

uint32_t decode_frame_partitions(partition_decoder* group_first, thread_sync* sync,
                                 const partition_sizes& sizes, int32_t mode, uint32_t first,
                                 const decoder_stage_ops& ops) {
  const bool has_group = mode != decode_pass_idle;
  if (has_group) {
    const uint32_t group_size = group_first->group_size;
    for (uint32_t k = 0; k < group_size; ++k) {
      partition_decoder& pd = group_first[k];
      const uint32_t index = first + k;
      assert(pd.partition_index == index && index < max_partitions);
      switch (mode) {
        case decode_pass_key:
          for (plane_coder& pc : pd.planes) reset_plane_contexts_lazily(pc);
          ops.reset_side_info_contexts(pd.side_info + index);
          // Cleared before the walk, which refuses a partition with errors.
          pd.error_count = 0;
          pd.error_count += decode_node_data(pd, sizes, index, ops);
          break;
        case decode_pass_intra:
          pd.error_count += decode_node_data(pd, sizes, index, ops);
          break;
        case decode_pass_side_info:
          start_range_decoder(pd.decoder, sizes.starts[index], sizes.sizes[index]);
          if (pd.error_count != 0) {
            pd.error_count += 1;
          } else {
            pd.error_count += ops.decode_partition_side_info(pd.side_info + index, &pd.decoder);
            pd.error_count += pd.decoder.overrun != 0 ? 1u : 0u;
          }
          // The residual's first decision uses range >> 12, in every case.
          switch_range_to_residual(pd.decoder);
          break;
        case decode_pass_residual:
          // The range decoder goes on where the side information ended.
          if (pd.error_count != 0) {
            pd.error_count += 1;
          } else {
            pd.error_count += ops.decode_partition_residual(&pd);
            pd.error_count += pd.decoder.overrun != 0 ? 1u : 0u;
          }
          break;
        default:
          break;
      }
    }
  }
  barrier_sync(sync);
  // A thread without a group reads nothing: thread 0 is writing the summary.
  if (!has_group) return 0;
  return first == 0 ? summarise(group_first) : group_first->error_count;
}

}  // namespace vuk
