/* VUK-1 encoder library: public interface (plain C99).
 *
 * The library codes one picture per call into one packet. It allocates
 * nothing: the caller owns two blocks, the handle block (ve_get_h_size bytes)
 * and the work memory of each pass (the size query's result). It prints
 * nothing and reports failure by return value only. It needs an x86-64
 * processor with SSE4.1 (see simd_mode).
 *
 * Calling order: ve_get_h_size, allocate the handle block, ve_get_st_setting
 * (optional), ve_init_s_handle once; then per pass: ve_get_cur_mem_size,
 * allocate the work memory, ve_init_mem_data, [ve_set_input_format,
 * ve_set_input_pitch, ve_mod_compr_set], ve_process_enc_frame per picture,
 * ve_stop_encoder, free the work memory. Between passes:
 * ve_test_secondary_pass_encoder and ve_get_vbr_por. The handle block may be
 * reused for the next pass without a new ve_init_s_handle. No function may
 * be called while ve_process_enc_frame runs, and a handle is never used from
 * two threads at once. */
#ifndef VUK1ENC_H
#define VUK1ENC_H

#include <stdint.h>

#include "vuk1_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VUK1ENC_API __attribute__((visibility("default")))
#else
#define VUK1ENC_API
#endif

/* Presets of ve_get_st_setting; any other value gives the default set. */
#define VUK1ENC_PRESET_FASTER 3
#define VUK1ENC_PRESET_FAST 4
#define VUK1ENC_PRESET_DEFAULT 5

/* Caller picture formats (input_format, ve_set_input_format). Cb is U and Cr
 * is V. Pitch units: pixels for codes 1 to 3, bytes for codes 4, 5 and 9 to 11,
 * 16-bit words for codes 6 to 8. */
#define VUK1ENC_INPUT_RGB24 1     /* B, G, R bytes, rows bottom-up; SIMD set only */
#define VUK1ENC_INPUT_RGB32 2     /* B, G, R, X bytes, rows bottom-up; SIMD set only */
#define VUK1ENC_INPUT_PACKED 3    /* packed 4:2:2: Y0, Cb, Y1, Cr */
#define VUK1ENC_INPUT_YV12 4      /* one buffer: luma, then Cr, then Cb plane */
#define VUK1ENC_INPUT_I420 5      /* one buffer: luma, then Cb, then Cr plane */
#define VUK1ENC_INPUT_I420_10 6   /* I420 order, 10-bit samples in 16-bit words */
#define VUK1ENC_INPUT_P010 7      /* 16-bit words: luma plane, then Cb, Cr pairs */
#define VUK1ENC_INPUT_I420_16 8   /* I420 order, 16-bit samples */
#define VUK1ENC_INPUT_PLANES8 9   /* three 8-bit planes given by pointers: Y, Cb, Cr */
#define VUK1ENC_INPUT_PLANES10 10 /* the same with 10-bit samples in 16-bit words */
#define VUK1ENC_INPUT_PLANES16 11 /* the same with 16-bit samples */

/* Kernel-set selector (simd_mode). Some routines exist only in SIMD form, so
 * the size query refuses on a processor without SSE4.1 whatever the selector;
 * the portable sets serve to check the SIMD sets on a processor that has it. */
#define VUK1ENC_KERNELS_REFUSE 0 /* refuse to start */
#define VUK1ENC_KERNELS_SIMD 1   /* the SIMD kernels, without asking the processor */
#define VUK1ENC_KERNELS_PROBE 2  /* the SIMD kernels once the probe finds SSE4.1 */
/* Any other value, this one included: the portable kernels where a module
 * has them. */
#define VUK1ENC_KERNELS_PORTABLE 3

/* Rate-control modes (comp_mode). */
#define VUK1ENC_MODE_FIXED_QUALITY 0 /* fixed visual-distortion level viz_dist */
#define VUK1ENC_MODE_ONE_PASS 1      /* one-pass variable bit rate; also a first pass */
#define VUK1ENC_MODE_SECOND_PASS 2   /* second pass from the statistics block */
#define VUK1ENC_MODE_AVERAGE 3       /* average bit rate */
#define VUK1ENC_MODE_CONSTANT 4      /* constant bit rate */
#define VUK1ENC_MODE_FIRST_PASS 5    /* a first pass at the fixed level quality_level */

#define VUK1ENC_STAT_NAME_BYTES 260

/* Largest caller width or height (before a fast first pass halves it) and
 * the smallest and largest coded picture the size query accepts. */
#define VUK1ENC_MAX_PICTURE_SIZE 16384
#define VUK1ENC_MIN_CODED_WIDTH 64
#define VUK1ENC_MIN_CODED_HEIGHT 32

/* Encoder parameters: filled with a preset by ve_get_st_setting, changed by
 * the caller, then copied whole into the handle by ve_init_s_handle and
 * ve_get_cur_mem_size. 432 bytes. The odd spellings are the format's names.
 *
 * The size query refuses the record (returns 0) when a field is outside the
 * range given below as "refused outside"; it clamps or ignores where a field
 * says so. "Boolean" fields take any value: 0 is off, everything else on.
 * "Pass" marks what ve_mod_compr_set cannot change on a running encoder: the
 * value set up for the pass stays. Defaults are those of the default preset
 * (default / fast / faster where the presets differ). */
typedef struct encoder_settings {
  /* Target bit rate in kbit/s. Refused outside 1..2^31-1 in comp_mode 1 to 5;
   * not read in comp_mode 0. Default 600. */
  int32_t bitrate;
  /* Visual-distortion level: the fixed quality of comp_mode 0 and the visual
   * weight of the frame analysis at set-up. Negative refused, above 220
   * capped to 220. Default 46. */
  int32_t viz_dist;
  /* Quality level of the multi-pass modes, 0..500 (refused outside); the
   * fixed level of comp_mode 5. Written by rate control at the start of
   * comp_mode 1 and by
   * ve_test_secondary_pass_encoder; taken from the statistics block in a
   * second pass; read back by ve_get_vbr_por. Default 60. */
  int32_t quality_level;
  /* Start quality of comp_mode 3, 0..200 (refused outside); 0 = derive it
   * from the bit budget. Default 0. */
  int32_t abr_start_quality;
  /* Colour quantisation scaling of the frame analysis, 1..1024 (refused
   * outside). Default 32. */
  int32_t color_scaling;
  /* Quantisation scaling after the transform (frame analysis, entropy
   * coders, motion analysis), 1..1024 (refused outside). Default 64. */
  int32_t quantizaton_scaling;
  /* Key-frame interval in frames: at the latest the keyint-th frame after a
   * key or intra frame is coded intra. 0 = every frame is a key frame.
   * Negative refused. Default 304. */
  int32_t keyint;
  /* Frames that must have passed since the last key frame before an intra
   * decision becomes a key frame (else an intra frame). Negative refused.
   * Default 25. */
  int32_t min_key_distance;
  /* Rate-control window in seconds; rc_buf_s x fps_rate / fps_scale frames
   * (at most 2^20). comp_mode 2 to 4 refuse a window of less than one frame.
   * Default 10. */
  int32_t rc_buf_s;
  /* Rate-control mode, VUK1ENC_MODE_*, 0..5 (refused outside). Default 0.
   * Pass. */
  int32_t comp_mode;
  /* Statistics file name, terminated text; used by the encoder program, not
   * read by the library. Default ".\vuk_stat.sta". */
  char vbr_stat_f[VUK1ENC_STAT_NAME_BYTES];
  /* Motion-estimation and mode-decision effort, 0..7 (refused outside):
   * 0 ultrafast, 2 faster, 3 fast, 4 standard, 5 slow, 6 slower. Read at every
   * frame. Default 4 / 3 / 2. */
  int32_t me_mode;
  /* Sub-sample search effort, 0..3 (refused outside): 0 fastest, 1 fast,
   * 2 medium, 3 slow. Default 1 / 0 / 0. */
  int32_t sub_me_mode;
  /* Boolean: quarter-sample motion search (else half-sample). Default 1. */
  int32_t quarter_pel;
  /* Boolean: the colour planes take part in motion estimation. Default
   * 1 / 0 / 0. */
  int32_t chroma_me;
  /* Transform work mode of the frame analysis: 0 fast, 1 medium, 2 slow; not
   * range-checked. Default 1 / 1 / 0. */
  int32_t vuk_tr_mode;
  /* Base-2 logarithm of the number of entropy partitions: 0..3 for 1, 2, 4
   * or 8 partitions. Refused outside 0..3 only when auto_partitions is 0;
   * ignored (overwritten) when auto_partitions is 1 or in a first pass.
   * Default 3. Pass. */
  int32_t log2_partitions;
  /* Boolean: choose log2_partitions from the coded samples per second (up to
   * 3,276,800: two partitions; up to 13,107,200: four; else eight), which
   * overrides log2_partitions. Default 1. Pass. */
  int32_t auto_partitions;
  /* First-pass speed of comp_mode 1 and 5, 0..2 (refused outside): 0 slow,
   * 1 medium, 2 fast. 1 and 2 search and decide at the lowest effort and
   * take the partition count from the thread count; 2 also codes a half-size
   * picture when both width and height exceed 255 (else it acts as 1).
   * Default 2. Pass. */
  int32_t first_pass_mode;
  /* Number of reference pictures; clamped to 1..16 at set-up (0 codes with
   * one, 17 with sixteen). Default 5. Pass. */
  int32_t ref_num;
  /* Colour-space code of the sequence header, 0..7 (refused outside); codes
   * 5 and 6 add the transfer and primaries byte. Default 2. */
  int32_t collor_space;
  /* Auxiliary code of the sequence header, 0..3 (refused outside). Default 0. */
  int32_t header_aux_code;
  /* Bit depth: 0 8-bit, 1 10-bit, 2 12-bit (refused outside). Default 0. */
  int32_t bit_depth_code;
  /* Boolean: the pictures are interlaced (fields stored line by line).
   * Default 0. */
  int32_t interlaced;
  /* Boolean: the lower field comes first (sequence header). Default 0. */
  int32_t lower_field_first;
  /* Boolean: no modulation of the quality by reference level. Default 0. */
  int32_t no_ref_modul;
  /* Transfer function of the colour byte, 0..7 (refused outside). Default 1. */
  int32_t video_transfer_function;
  /* Colour primaries of the colour byte, 0..7 (refused outside). Default 1. */
  int32_t video_primaries;
  /* Boolean: nominal (studio) sample range. Default 0. */
  int32_t nominal_range;
  /* Caller picture format, VUK1ENC_INPUT_*: refused unless the chosen kernel
   * set has a converter for it (1..11; RGB only in the SIMD set). Default 4.
   * Pass: only ve_set_input_format changes it. */
  int32_t input_format;
  /* Picture width and height in samples: even, at most 16384 each (refused
   * otherwise, also when a fast first pass would halve them), and coded
   * (rounded up to multiples of 16, or halved in a fast first pass) at least
   * 64 x 32. Default 384 x 288. Pass. */
  int32_t width;
  int32_t height;
  /* Frame rate fps_rate / fps_scale, both at least 1 (refused otherwise).
   * Default 25 / 1. Pass. */
  int32_t fps_rate;
  int32_t fps_scale;
  /* Boolean: the sequence header carries the frame rate in 16-bit fields
   * (reduced by the gcd where needed; a rate that still does not fit is
   * stored as the nearest fraction whose terms fit). Default 0. Pass. */
  int32_t header_frame_rate;
  /* Thread count; 0 = automatic: the smaller of coded width / 32, coded
   * height / 32, 32 and the processors. Any other value is limited to the
   * first three and raised to at least 1. Default 0. Pass. */
  int32_t threads;
  /* First-pass statistics block, read by comp_mode 2 and by
   * ve_test_secondary_pass_encoder; the library keeps the pointer, so the
   * block must stay unchanged until the pass is stopped. 32-bit words:
   *   [0]      the first pass's quality level (becomes quality_level),
   *   [1]      N, the first pass's frame count (the frame counter starts
   *            from it, so ve_stop_encoder returns N plus the frames coded),
   *   [2..N+1] the first pass's packet sizes in bytes, one per frame.
   * A null pointer, N = 0, or all N sizes 0 is "no statistics": a second
   * pass then fails in ve_init_mem_data. Default null. Pass. */
  const uint32_t* stats_block;
  /* Boolean: measure the reconstruction error of every frame. Default 0.
   * Pass. */
  int32_t metrics;
  /* Kernel-set selector, VUK1ENC_KERNELS_*: 0 refuses, 1 the SIMD set, 2 the
   * SIMD set after a successful probe (the handle then holds 1, or 0 after a
   * failed one), any other value the portable sets. Without SSE4.1 the size
   * query refuses whatever the value. Default 2. Pass. */
  int32_t simd_mode;
  /* Pixel aspect ratio aspect_x : aspect_y, each 0..255 (refused outside);
   * the sequence header carries it only when both are non-zero. Default
   * 0 : 0. Pass. */
  int32_t aspect_x;
  int32_t aspect_y;
  int32_t reserved[2]; /* zeroed by ve_get_st_setting; not read */
} encoder_settings;

/* The largest packet ve_process_enc_frame writes for a picture of width x
 * height (the settings' size; the coded size rounds it up to multiples of
 * 16, a fast first pass codes less) coded in 1 << log2_partitions partitions
 * (clamped to 0..3; pass 3 when auto_partitions chooses). The packet buffer
 * needs this many bytes and no slack beyond: a flags byte, the longest
 * sequence header (18), the container's LEB128 total (5) and partition sizes
 * (5 each but the last), and per partition 256 bytes per sample column and
 * row of 16x16 blocks it covers, two rows more and 512 bytes, the whole
 * container at most 2^32 - 1 bytes. */
static inline uint64_t vuk1enc_packet_bound(int32_t width, int32_t height,
                                            int32_t log2_partitions) {
  const int64_t w = ((int64_t)width + 15) & ~(int64_t)15;
  const int64_t h = ((int64_t)height + 15) & ~(int64_t)15;
  const int log2p = log2_partitions < 0 ? 0 : (log2_partitions > 3 ? 3 : log2_partitions);
  const int64_t p = (int64_t)1 << log2p;
  const int64_t block_rows = (h + 1) >> 4;
  uint64_t container = (uint64_t)(256 * w * (block_rows + 2 * p) + 512 * p) + 5 * (uint64_t)(p - 1);
  if (container > 0xFFFFFFFFu) container = 0xFFFFFFFFu;
  return 1 + 18 + 5 + container;
}

/* Bytes of the handle block; the same for every configuration. */
VUK1ENC_API uint32_t ve_get_h_size(void);

/* Fills every field of `settings` with a preset (VUK1ENC_PRESET_*); bytes
 * after the terminator of vbr_stat_f are kept. Returns 0. */
VUK1ENC_API int32_t ve_get_st_setting(encoder_settings* settings, int32_t preset);

/* Sets up a handle in `block` (ve_get_h_size bytes, any alignment) and
 * returns it (the first 64-byte boundary of the block). Returns null for a
 * null block or when the settings' width or height is odd. `settings` may be
 * null; the size query supplies them. */
VUK1ENC_API void* ve_init_s_handle(void* block, const encoder_settings* settings);

/* Copies the settings into the handle, adjusts the copy (coded size,
 * ref_num clamped, probe result, thread count, partition count, first-pass
 * override) and returns the bytes of work memory the pass needs. Returns 0
 * to refuse: a null argument, a field refused by its range above, a caller
 * width or height above 16384 or odd, a coded picture below 64 x 32, an
 * input format the kernel set has no converter for, a rate-control window
 * of no frame in comp_mode 2 to 4, simd_mode 0, a processor without SSE4.1
 * (whatever simd_mode says), or an encoder that is running. */
VUK1ENC_API int64_t ve_get_cur_mem_size(void* handle, const encoder_settings* settings);

/* Lays the encoder out in `memory` (at least the size the last query
 * returned, any alignment) and starts its worker threads. Returns 1; 0 when
 * the last size query did not succeed, the encoder is running, a second
 * pass has no statistics (see stats_block), or the workers could not be
 * started. */
VUK1ENC_API int32_t ve_init_mem_data(void* handle, void* memory);

/* Copies the fields a running encoder may change into the handle, between
 * frames: every field from bitrate to nominal_range but comp_mode,
 * log2_partitions, auto_partitions, first_pass_mode and ref_num; input_format
 * and every later field keep their set-up values too (the "Pass" fields
 * above). A field that fails its range check keeps its previous value.
 * Takes effect from the next frame: viz_dist (in comp_mode 0 also as the
 * quality), color_scaling, quantizaton_scaling, bit_depth_code, interlaced,
 * the motion-search fields me_mode to chroma_me (a first pass keeps them at
 * their lowest effort), keyint, min_key_distance and the sequence-header
 * fields. Stored, but rate control and the frame analysis keep what they
 * started the pass with: bitrate, quality_level, abr_start_quality,
 * rc_buf_s, vuk_tr_mode, no_ref_modul. Does nothing unless the encoder is
 * running. */
VUK1ENC_API void ve_mod_compr_set(void* handle, const encoder_settings* settings);

/* Changes the caller's picture format of a running encoder. An unknown code,
 * or an RGB code under the portable kernel set, leaves the format as it was. */
VUK1ENC_API void ve_set_input_format(void* handle, int32_t code);

/* Sets the first min(count, 4) pitches of the caller's pictures (units by
 * format, see VUK1ENC_INPUT_*): pitch 0 for the luma plane or the packed
 * rows, pitch 1 for the chroma planes of codes 9 to 11. A negative pitch or
 * one too short for a row is ignored; unset pitches follow the format (the
 * picture width in its units, half of it for chroma). Set-up resets them, so
 * call it after ve_init_mem_data. Does nothing when count < 1 or the encoder
 * is not running. */
VUK1ENC_API void ve_set_input_pitch(void* handle, const int32_t* pitches, int32_t count);

/* Encodes one picture (the caller's buffer, or for codes 9 to 11 an array of
 * three plane pointers) into `packet`, which needs vuk1enc_packet_bound()
 * bytes, and returns the packet's length; writes 1 into *key_frame for a key
 * frame, else 0 (key_frame may be null). Returns 0 and codes nothing when
 * the encoder is not running or `picture` or `packet` is null. Also returns
 * 0, with nothing written into `packet` and 0 written into *key_frame, for a
 * frame dropped because its coded data would not fit (a partition beyond its
 * worst-case buffer, or a packet beyond 2^32 - 1 bytes); the frame still
 * counts, and the next frame is then a key frame. */
VUK1ENC_API uint32_t ve_process_enc_frame(void* handle, const void* picture, int32_t* key_frame,
                                          uint8_t* packet);

/* Stops the worker threads and returns the frame counter. Safe to call twice
 * and after a refused set-up. */
VUK1ENC_API uint32_t ve_stop_encoder(void* handle);

/* Between passes: takes the statistics block of `settings` and plans the next
 * pass, writing the next level into the handle's quality_level. Returns -1
 * with no statistics (see stats_block), without a usable frame rate or bit
 * budget, for a null argument or while running; 1 when another first pass is
 * needed; 0 when the second pass can follow. */
VUK1ENC_API int32_t ve_test_secondary_pass_encoder(void* handle, const encoder_settings* settings);

/* The handle's quality_level (0 for a null handle). */
VUK1ENC_API int32_t ve_get_vbr_por(void* handle);

/* VUK1_VERSION: the library version, major << 24 | minor << 8 | patch. */
VUK1ENC_API uint32_t ve_get_version_n(void);

#ifdef __cplusplus
}
#endif

#endif
