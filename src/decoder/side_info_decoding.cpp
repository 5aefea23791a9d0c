/*
 * Prepares a decoder for a side-information pass and offers the pass's single steps as separate
 * calls. The full pass binds the fields and range decoder, then walks the region; each element
 * function builds a short-lived reader over the same state. Those functions rely on
 * begin_side_info_decoding having set d.coder and on the state standing at the wanted superblock.
 */
#include "decoder/side_info_decoding.h"

#include <cassert>

#include "entropy/range_decoder.h"
#include "entropy/side_info_directions.h"

namespace vuk {

namespace {

struct decoding_reader {
  // The reader keeps a reference to dir, so dir is declared, and thus constructed, first; a copy
  // would still refer to the original's dir.
  side_info_decoding dir;
  side_info_reader<side_info_decoding> reader;
  explicit decoding_reader(side_info_decoder& d) : dir(d.state, *d.coder), reader{d, dir} {}
};

}  // namespace

void set_vector_window(side_info_decoder& d) {
  const side_info_state& s = d.state;
  const int32_t col = static_cast<int32_t>(s.sb_col), row = static_cast<int32_t>(s.sb_row);
  const int32_t w = static_cast<int32_t>(s.sb_width);
  const int32_t to_right = static_cast<int32_t>(s.grid_width[0]) - superblock_units * col;
  const int32_t to_bottom = static_cast<int32_t>(s.grid_height[0]) - superblock_units * row;
  // Column 0 gives -512 and column 3 gives -1280: the limit moves out with the superblock's
  // position.
  d.window_min_x = -(col + 2) * 256;
  d.window_max_x = (w + to_right + superblock_units) * 16;
  d.window_min_y = -(row + 2) * 256;
  d.window_max_y = (w + to_bottom + superblock_units) * 16;
}

void begin_side_info_decoding(side_info_decoder& d, range_decoder* rd) {
  // Clearing the flag makes this a single reset, so later passes keep their adapted contexts until
  // it is set again.
  if (d.contexts_pending != 0) {
    reset_contexts(d.state.contexts, side_info_context_count);
    d.contexts_pending = 0;
  }
  bind_side_info_fields(d);
  d.coder = rd;
  // Read through cur_field, so the fields are bound first; this count bounds the truncated unary
  // code of ref_index.
  d.state.ref_count = *d.state.cur_field.age_count;
  assert(d.state.ref_count <= max_ref_slots);
  d.error_flag = 0;
}

uint32_t decode_partition_side_info(side_info_decoder* decoder, range_decoder* rd) {
  begin_side_info_decoding(*decoder, rd);
  side_info_decoding dir(decoder->state, *rd);
  return read_side_info_region(*decoder, dir);
}

uint32_t decode_header_form(side_info_decoder& d) {
  return decoding_reader(d).reader.header_form();
}

uint32_t decode_partition_flags(side_info_decoder& d, uint32_t k, int32_t x, int32_t y,
                                uint32_t a) {
  return decoding_reader(d).reader.partition_flags(type_map_index(d.state, k, x, y), k, x, y, a);
}

// The names count levels from one and the reader from zero, so level1 passes 0.
void decode_partition_tree_level1(side_info_decoder& d, int32_t x, int32_t y) {
  decoding_reader(d).reader.partition_tree(0, x, y);
}
void decode_partition_tree_level2(side_info_decoder& d, int32_t x, int32_t y) {
  decoding_reader(d).reader.partition_tree(1, x, y);
}
void decode_partition_tree_level3(side_info_decoder& d, int32_t x, int32_t y) {
  decoding_reader(d).reader.partition_tree(2, x, y);
}

// A vector outside the window shows only in d.error_flag, as the returned word is already clamped;
// set_vector_window must have run for this superblock.
uint32_t decode_mv(side_info_decoder& d, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* ref) {
  return decoding_reader(d).reader.mv(x, y, w, h, ref);
}

uint32_t decode_ref_index(side_info_decoder& d, const uint8_t* entry, uint32_t a, int32_t w,
                          int32_t h) {
  return decoding_reader(d).reader.ref_index(entry, a, w, h);
}

int32_t decode_mvd_component(side_info_decoder& d, uint32_t component) {
  return decoding_reader(d).reader.mvd_component(component);
}

side_info_vector fetch_neighbour_motion(const side_info_decoder& d, uint32_t k) {
  // Form 0 cannot be asked for: k = 0 reads bases[1].
  assert(k + 1 < header_form_count);
  side_info_vector bases[header_form_count];
  header_form_bases(d.state, bases);
  return bases[k + 1];
}

}  // namespace vuk
