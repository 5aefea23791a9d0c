// Frame pool and reference list: the reference slots, the current frame and
// the list that orders the references newest first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/setup_zeroing.h"

namespace vuk {

// Plane positions in a frame_planes record: luma, then the two chroma planes.
constexpr int plane_luma = 0;
constexpr int plane_cr = 1;  // Cr: planes[1], frame position 6
constexpr int plane_cb = 2;  // Cb: planes[2], frame position 12
constexpr int max_levels = 6;
constexpr int max_ref_slots = 16;

// One picture's 16-bit planes: pointers to the interior origin of each level
// plane, [plane][level].
struct frame_planes {
  int16_t* planes[3][max_levels];
  uint32_t age;    // 0 free, 1 newest, saturating at 255
  uint32_t level;  // reference level 0..3
};

// The second record of a slot: the encoder's 8-bit motion-search planes and a
// copy of the 16-bit plane pointers.
struct frame_buffer {
  uint8_t* me_luma[16];
  uint8_t* me_chroma[2][4];
  int16_t* planes[3][max_levels];
  uint32_t age;
  uint32_t level;
};

static_assert(sizeof(frame_planes) == 152);
static_assert(offsetof(frame_planes, age) == 144);
static_assert(sizeof(frame_buffer) == 344);
static_assert(offsetof(frame_buffer, planes) == 192);

// The references in list order, newest first; embedded at the end of the pool.
// Position 0 is the newest picture, positions 1..m (m <= 3) the kept pictures
// of levels 3, 2, 1 in that order, then level-0 pictures newest first;
// positions count..capacity-1 hold the free slots.
struct reference_list {
  frame_planes* refs[max_ref_slots];
  frame_buffer* ref_buffers[max_ref_slots];  // the slot of refs[i], always
  int32_t count;
  uint32_t luma_pitch;    // samples, luma level 0
  uint32_t chroma_pitch;  // samples, chroma level 0
  uint32_t width;
  uint32_t chroma_width;
  uint32_t height;
  uint32_t chroma_height;
  int32_t capacity;    // slots the list may use, 1..slot_count
  int32_t slot_count;  // slots laid out, 1..16
  // 1 while an encoder pool's motion-search planes still wait for their
  // zeroing (zero_pool_share with pool_runs::search_planes).
  uint32_t search_planes_pending;
  frame_planes* spare;  // slot receiving the next picture during an update
  frame_buffer* spare_buffer;
  uint32_t ages[max_ref_slots];  // ages in list order as of the last update
  uint32_t listed_count;         // count as of the last update
  uint32_t reserved2;
};

static_assert(sizeof(reference_list) == 384);
static_assert(offsetof(reference_list, count) == 256);
static_assert(offsetof(reference_list, spare) == 296);
static_assert(offsetof(reference_list, ages) == 312);

struct frame_pool {
  frame_planes slots[max_ref_slots];
  frame_buffer slot_buffers[max_ref_slots];
  frame_planes current;  // level-0 planes only; age and level stay 0
  reference_list list;
};

static_assert(offsetof(frame_pool, slot_buffers) == 16 * sizeof(frame_planes));
static_assert(offsetof(frame_pool, current) == 16 * (sizeof(frame_planes) + sizeof(frame_buffer)));
static_assert(sizeof(frame_pool) == 8472);

// Zeroed space kept around the bordered block of every pool plane (before the
// first plane and after the last too). Prediction near a picture edge reads a
// few rows and columns beyond a reference border; those reads stay inside
// this box and see zeros in encoder and decoder alike. The rows count in the
// plane kind's level-0 pitch and sample size; the extra bytes lie beyond them.
// The box is zeroed at layout and never written afterwards.
constexpr int32_t pool_margin_rows_luma = 8;
constexpr int32_t pool_margin_rows_chroma = 4;
constexpr int32_t pool_margin_bytes = 64;

// Bytes of zeroed margin before and after one plane block of a pool.
inline int64_t pool_plane_margin(int32_t level0_pitch, int sample_bytes, int chroma) {
  const int32_t rows = chroma ? pool_margin_rows_chroma : pool_margin_rows_luma;
  return int64_t{rows} * level0_pitch * sample_bytes + pool_margin_bytes;
}

// Lays the pool's planes out from `base` (rounded up to 64) for a coded
// picture of width x height, zeroes the whole area, fills the geometry and
// resets the list. encoder_flag 1 adds luma levels 1-3 and the 8-bit
// motion-search planes to every slot. slot_count is clamped to 1..16 (the
// decoder's comes from the stream). A null base only computes the layout.
// Returns the next free address.
// Without `deferred` the region is zeroed at once. With it, a decoder pool
// records its region there for the threads to zero before the first
// picture; an encoder pool records nothing and is zeroed by thread shares
// of its runs (zero_pool_share): the 16-bit planes' runs before the first
// picture, the motion-search planes' runs (three quarters of the region,
// never used by key frames) before the first predicted picture, which
// search_planes_pending tells.
uint8_t* layout_frame_pool(frame_pool* pool, uint8_t* base, int32_t width, int32_t height,
                           int encoder_flag, int32_t slot_count, zero_spans* deferred = nullptr);

// The two kinds of runs of an encoder pool's region. Each slot lays out its
// 16-bit planes and its motion-search planes in alternating runs (luma
// levels, 16 luma search planes, Cr, 4 Cr search planes, Cb, 4 Cb search
// planes); the current frame and the tail end the region in a 16-bit run.
// Every byte of the region, margins and gaps included, lies in one run.
enum class pool_runs : int32_t { planes = 0, search_planes = 1 };

// Zeroes share `index` of `threads` of every run of one kind of a pool laid
// out for the encoder, as zero_thread_share does a span list. The runs are
// recomputed from the pool's geometry and plane pointers.
void zero_pool_share(const frame_pool* pool, pool_runs runs, int32_t index, int32_t threads);

// Bytes that layout_frame_pool takes from a 64-aligned base. Writes the
// record as a layout from address 0 would.
size_t frame_pool_size(frame_pool* pool, int32_t width, int32_t height, int encoder_flag,
                       int32_t slot_count);

frame_planes* get_current_frame(frame_pool* pool);
reference_list* get_reference_list(frame_pool* pool);

// First step of every picture: the last reconstruction becomes the list
// head's level-0 planes, and the head's old planes become the buffers of the
// next reconstruction. Only pointers move.
void swap_current_reference(frame_pool* pool);

// Positions below capacity take slots 0..capacity-1 in order, all free.
// `ages` and `listed_count` keep their values until the next update.
void reset_reference_list(frame_pool* pool);

// Sets the capacity (clamped to 1..slot_count) and resets the list: what a
// new sequence header does in the decoder.
void set_reference_capacity(frame_pool* pool, int32_t capacity);

// Places a new picture of reference level 0..3 at position 0, ageing the
// others and dropping the one its level displaces. Returns 0, or 1 when the
// picture does not fit the capacity (or the level is above 3); the list must
// then be reset before it is used again.
int update_reference_list(frame_pool* pool, uint32_t level);

// The step of update_reference_list that chooses the spare slot and moves the
// level-0 pictures one place down, freeing the position after the kept ones.
// Needs count >= 1 and capacity >= 2.
void shift_reference_list(frame_pool* pool);

}  // namespace vuk
