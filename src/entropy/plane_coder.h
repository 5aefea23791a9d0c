// The entropy state of one plane (luma, U or V) of one partition: the twelve
// context sets of the node syntax, the plane's level context, the context
// words of the node being coded, the partition's range coder and the
// quantiser-base state. The encoder's partition coders and the decoder's
// partition decoders hold three each, with this one layout.
#pragma once

#include <cstdint>

#include "core/level_context.h"
#include "core/level_planes.h"
#include "entropy/adaptive_context.h"
#include "entropy/plane_context_sets.h"

namespace vuk {

struct frame_planes;

struct range_encoder;
struct range_decoder;

// Lines of 16 contexts (64 bytes) in a plane's context table, and the bytes
// of its line marks (whole words of eight).
constexpr uint32_t plane_context_lines = (plane_context_count + 15) / 16;
constexpr uint32_t plane_line_mark_bytes = (plane_context_lines + 7) & ~7u;

struct plane_coder {
  adaptive_context contexts[plane_context_count];  // the sets of plane_context_sets.h
  mb_level_context level_context;
  // Node codes (level x 16 + mode) of the neighbours of the node being
  // coded: left, above, above-left, above-right, as the block-context
  // selection writes them.
  uint32_t nb_words[4];
  // The partition's range coder: the encoder's or the decoder's, the other
  // stays null.
  range_encoder* encoder;
  range_decoder* decoder;
  // Quantiser-base state: bases since the last full-precision one, sign mask
  // of the last change, the current base (0..63), the class of the last
  // call, and 1 when the last call kept the base.
  uint32_t qbase_run;
  uint32_t qbase_last_sign;
  uint32_t qbase_prev;
  uint32_t qbase_prev_class;
  uint32_t qbase_kept;
  // Decoder only, and required there (null in the encoder): one byte per
  // line of `contexts` (plane_line_mark_bytes), 1 once the fine contexts in
  // that line were put at the reset value since the last key packet. The key
  // packet resets the coarse tables and clears the marks; a decision resets
  // its fine context's line when it is the first to use it. Lines that no
  // decision uses are never written, whatever they held.
  uint8_t* reset_lines;
};

// Puts every context of the twelve sets at its reset value and clears the
// quantiser-base state; the start of every key frame, on both sides.
void reset_plane_contexts(plane_coder& pc);

// The same for a decoder's plane coder, in the lazy form of `reset_lines`:
// the coarse tables and the quantiser-base state now, each fine line at its
// first use. A coder without marks takes reset_plane_contexts.
void reset_plane_contexts_lazily(plane_coder& pc);

// Puts the fine contexts of `set` in line `line` at the reset value and
// marks the line (the first use of the line since the key packet).
void reset_fine_line(plane_coder& pc, const context_set& set, uint32_t line);

// Sets the level contexts of a partition's three plane coders (by plane
// position) up on the picture's shared level planes, at block (col, row) of a
// grid `cols` blocks wide; width is the coded luma width.
void bind_plane_coder_levels(plane_coder planes[3], const level_plane_sets& sets, int32_t width,
                             uint32_t col, uint32_t row, uint32_t cols);

// Points the reference planes of the three level contexts at new level bases
// ([plane][level] at row 0, column 0; chroma reads levels 0-2), each at the
// context's own first block. A null base keeps that level's planes.
void repoint_plane_coder_refs(plane_coder planes[3], int16_t* const bases[3][4]);

// Points level 0's reference planes of the three level contexts at a picture's
// level-0 planes (the reconstruction the coders read back), keeping the rest.
void point_plane_coder_refs_at_picture(plane_coder planes[3], const frame_planes* picture);

}  // namespace vuk
