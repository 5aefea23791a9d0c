#include "motion/side_info_coder.h"

#include <algorithm>

#include "core/stream_format.h"
#include "motion/motion_field.h"

namespace vuk {

uint8_t* init_side_info_coders(side_info_coder* coders, uint8_t* next, int32_t width,
                               int32_t height, int32_t log2_partitions) {
  for (int i = 0; i < max_partitions; ++i) {
    side_info_coder& c = coders[i];
    set_side_info_geometry(c.state, width, height);
    c.coder = nullptr;
    std::fill(std::begin(c.form_base_vectors), std::end(c.form_base_vectors), side_info_vector{});
    c.field = nullptr;
    c.field_layout = block_maps_layout{};
  }
  split_side_info_coder_regions(coders, 1 << std::clamp(log2_partitions, 0, 3));
  return next;
}

int64_t side_info_coders_extra_mem_size(int32_t, int32_t) { return 0; }

void split_side_info_coder_regions(side_info_coder* coders, int32_t partitions) {
  for (int i = 0; i < max_partitions; ++i) split_side_info_regions(coders[i].state, i, partitions);
}

field_view side_info_field_view(motion_field& field) {
  return {&field.maps, field.ref_ages, &field.ref_age_count};
}

void reset_side_info_contexts(side_info_coder* coders, uint32_t partition, const void* field_pair) {
  motion_field* const* pair = static_cast<motion_field* const*>(field_pair);
  reset_side_info_contexts(coders[partition].state, side_info_field_view(*pair[0]),
                           side_info_field_view(*pair[1]), partition == 0);
}

}  // namespace vuk
