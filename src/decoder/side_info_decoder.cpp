/*
 * Places one pair of motion fields in caller-provided memory and keeps all eight side-information
 * decoders pointed at it. The size query and the set-up share one address plan, so they agree on
 * the layout. From then on a single index in the pair tells current from previous: an inter
 * packet's ages go into the current slot, and the swap after decoding turns maps and ages into the
 * previous field together, without copying.
 */
#include "decoder/side_info_decoder.h"

#include <algorithm>
#include <cassert>

#include "core/stream_format.h"

namespace vuk {

namespace {

uintptr_t align64(uintptr_t v) { return (v + 63) & ~uintptr_t{63}; }

// Where the pair record and its two fields lie from `base`, as integers so
// that the size query forms no address.
struct pair_plan {
  uintptr_t pair;
  uintptr_t field[2];
  uintptr_t end;
};

// Laying a field out from a null base makes the returned end address equal its byte count; the
// layout record itself is discarded.
pair_plan plan_field_pair(uintptr_t base, int32_t width, int32_t height) {
  block_maps_layout unused;
  const uintptr_t field_bytes =
      reinterpret_cast<uintptr_t>(layout_block_maps(&unused, width, height, nullptr));
  pair_plan p{};
  p.pair = align64(base);
  p.field[0] = align64(p.pair + sizeof(side_info_field_pair));
  // Only the starts are rounded up: with the first field at 128 and 100 bytes per field, the
  // second starts at 256 and the end is 356.
  p.field[1] = align64(p.field[0] + field_bytes);
  p.end = p.field[1] + field_bytes;
  return p;
}

// The pool keeps its filled count right after the ages; the copy reads both
// from the one address the pool hands out.
static_assert(offsetof(reference_list, listed_count) ==
              offsetof(reference_list, ages) + sizeof(uint32_t) * max_ref_slots);

}  // namespace

// Planning from address 0 makes the end equal the size. A base that is not 64-byte aligned needs
// up to 63 bytes more.
int64_t side_info_decoders_mem_size(int32_t width, int32_t height) {
  return static_cast<int64_t>(plan_field_pair(0, width, height).end);
}

uint8_t* init_side_info_geometry(side_info_decoder* decoder, int32_t width, int32_t height,
                                 uint8_t* base) {
  // Recomputes the pair's address from the base, so every decoder must be given the same base to
  // share one pair.
  const pair_plan p = plan_field_pair(reinterpret_cast<uintptr_t>(base), width, height);
  set_side_info_geometry(decoder->state, width, height);
  decoder->coder = nullptr;
  decoder->error_flag = 0;
  // Whatever the contexts hold now, no pass reads them before a reset.
  decoder->contexts_pending = 1;
  decoder->window_max_x = decoder->window_min_x = 0;
  decoder->window_max_y = decoder->window_min_y = 0;
  decoder->fields = reinterpret_cast<side_info_field_pair*>(p.pair);
  return reinterpret_cast<uint8_t*>(p.end);
}

uint8_t* init_side_info_decoders(side_info_decoder* decoders, uint8_t* next, int32_t width,
                                 int32_t height, int32_t log2_partitions) {
  const pair_plan p = plan_field_pair(reinterpret_cast<uintptr_t>(next), width, height);
  auto* pair = reinterpret_cast<side_info_field_pair*>(p.pair);
  *pair = side_info_field_pair{};
  for (int f = 0; f < 2; ++f) {
    // The layout sets the map pointers that the clearing then writes through, so it comes first.
    layout_block_maps(&pair->maps[f], width, height, reinterpret_cast<uint8_t*>(p.field[f]));
    clear_block_maps(pair->maps[f], width, height);
  }
  for (int i = 0; i < max_partitions; ++i) {
    init_side_info_geometry(&decoders[i], width, height, next);
    decoders[i].partition_index = static_cast<uint32_t>(i);
  }
  split_side_info_decoder_regions(decoders, 1 << std::clamp(log2_partitions, 0, 3));
  return reinterpret_cast<uint8_t*>(p.end);
}

void split_side_info_decoder_regions(side_info_decoder* decoders, int32_t partitions) {
  for (int i = 0; i < max_partitions; ++i)
    split_side_info_regions(decoders[i].state, i, partitions);
}

void set_reference_ages_source(side_info_decoder* decoders, const uint32_t* ages) {
  for (int i = 0; i < max_partitions; ++i) decoders[i].reference_ages = ages;
}

field_view side_info_pair_view(side_info_field_pair& pair, side_info_field which) {
  // The exclusive or picks the other slot: 0 gives 1 and 1 gives 0. A view keeps the slot it was
  // made with, so it has to be made again after a swap.
  const uint32_t f = which == side_info_field::current ? pair.current : pair.current ^ 1u;
  return {&pair.maps[f], pair.ages[f], &pair.age_count[f]};
}

void bind_side_info_fields(side_info_decoder& decoder) {
  side_info_field_pair& pair = *decoder.fields;
  set_side_info_fields(decoder.state, side_info_pair_view(pair, side_info_field::current),
                       side_info_pair_view(pair, side_info_field::previous));
}

void reset_side_info_contexts(side_info_decoder* decoder) {
  side_info_field_pair& pair = *decoder->fields;
  set_side_info_region_start(decoder->state, side_info_pair_view(pair, side_info_field::current),
                             side_info_pair_view(pair, side_info_field::previous),
                             decoder->partition_index == 0);
  decoder->contexts_pending = 1;
}

const block_maps_layout* current_motion_field(side_info_decoder* decoder) {
  const side_info_field_pair& pair = *decoder->fields;
  return &pair.maps[pair.current];
}

// Flips the shared index through decoder 0; a call for each of the eight would cancel itself out.
void swap_motion_fields(side_info_decoder* decoders) { decoders[0].fields->current ^= 1u; }

void load_reference_ages(side_info_decoder* decoders) {
  side_info_field_pair& pair = *decoders[0].fields;
  const uint32_t* source = decoders[0].reference_ages;
  assert(source[max_ref_slots] <= max_ref_slots);
  // Copies every slot, filled or not; the count stored right behind them tells how many are valid.
  std::copy_n(source, max_ref_slots, pair.ages[pair.current]);
  pair.age_count[pair.current] = source[max_ref_slots];
}

}  // namespace vuk
