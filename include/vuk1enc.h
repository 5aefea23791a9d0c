/* VUK-1 encoder library: public interface (plain C). */
#ifndef VUK1ENC_H
#define VUK1ENC_H

#include <stdint.h>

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

#define VUK1ENC_STAT_NAME_BYTES 260

/* Encoder parameters: filled with a preset by ve_get_st_setting, changed by
 * the caller, then copied whole into the encoder handle. 432 bytes. */
typedef struct encoder_settings {
  int32_t bitrate;           /* kbit/s */
  int32_t viz_dist;          /* fixed quality of comp_mode 0, 0..220 */
  int32_t quality_level;     /* level of the multi-pass modes, 0..500 */
  int32_t abr_start_quality; /* start quality of comp_mode 3, 0..200; 0 = derived */
  int32_t color_scaling;
  int32_t quantizaton_scaling;
  int32_t keyint; /* key-frame interval; 0 = every frame a key frame */
  int32_t min_key_distance;
  int32_t rc_buf_s;                         /* rate-control window in seconds */
  int32_t comp_mode;                        /* 0 fixed quality, 1 one/first pass, 2 second pass,
                                               3 average, 4 constant bit rate, 5 first pass at a level */
  char vbr_stat_f[VUK1ENC_STAT_NAME_BYTES]; /* statistics file name (program only) */
  int32_t me_mode;                          /* 0..7 */
  int32_t sub_me_mode;                      /* 0..3 */
  int32_t quarter_pel;
  int32_t chroma_me;
  int32_t vuk_tr_mode;
  int32_t log2_partitions; /* 0..3 */
  int32_t auto_partitions;
  int32_t first_pass_mode; /* 0 slow, 1 medium, 2 fast */
  int32_t ref_num;         /* 1..16 */
  int32_t collor_space;
  int32_t header_aux_code;
  int32_t bit_depth_code; /* 0 8-bit, 1 10-bit, 2 12-bit */
  int32_t interlaced;
  int32_t lower_field_first;
  int32_t no_ref_modul;
  int32_t video_transfer_function;
  int32_t video_primaries;
  int32_t nominal_range;
  int32_t input_format;
  int32_t width;
  int32_t height;
  int32_t fps_rate;
  int32_t fps_scale;
  int32_t header_frame_rate;
  int32_t threads;             /* 0 = automatic */
  const uint32_t* stats_block; /* first-pass statistics for comp_mode 2 */
  int32_t metrics;
  int32_t simd_mode; /* 0 refuse, 1 SIMD, 2 probe, other portable */
  int32_t aspect_x;
  int32_t aspect_y;
  int32_t reserved[2]; /* zeroed by ve_get_st_setting */
} encoder_settings;

/* Calling order: ve_get_h_size, allocate the handle block, ve_get_st_setting
 * (optional), ve_init_s_handle once; then per pass: ve_get_cur_mem_size,
 * allocate the work memory, ve_init_mem_data, [ve_set_input_format,
 * ve_set_input_pitch, ve_mod_compr_set], ve_process_enc_frame per picture,
 * ve_stop_encoder, free the work memory. Both blocks stay the caller's; the
 * library allocates nothing. A handle is never used from two threads at once. */

/* Bytes of the handle block; the same for every configuration. */
VUK1ENC_API uint32_t ve_get_h_size(void);

/* Fills `settings` with a preset; returns 0. */
VUK1ENC_API int32_t ve_get_st_setting(encoder_settings* settings, int32_t preset);

/* Sets up a handle in `block` (ve_get_h_size bytes) and returns it (the first
 * 64-byte boundary of the block), or null when the settings' width or height
 * is odd. `settings` may be null; the size query supplies them. */
VUK1ENC_API void* ve_init_s_handle(void* block, const encoder_settings* settings);

/* Copies the settings into the handle and returns the bytes of work memory
 * the pass needs, or 0 to refuse: a setting out of range, a picture below
 * 64 x 32 or above 16384 x 16384 once coded, simd_mode 0, simd_mode 2 on a
 * processor without SSE4.1, or an encoder that is running. */
VUK1ENC_API int64_t ve_get_cur_mem_size(void* handle, const encoder_settings* settings);

/* Lays the encoder out in `memory` (at least the size the last query
 * returned, any alignment) and starts its worker threads. Returns 1; 0 when
 * the last size query did not succeed, the encoder is running, a second pass
 * has no statistics, or the workers could not be started. */
VUK1ENC_API int32_t ve_init_mem_data(void* handle, void* memory);

/* Re-applies the quality-related settings to a running encoder between
 * frames. A field that fails its range check keeps its previous value; the
 * partition count and its automatic flag, the reference count, the
 * first-pass fields, comp_mode, the input format and every field after it
 * keep their set-up values. Does nothing unless the encoder is running. */
VUK1ENC_API void ve_mod_compr_set(void* handle, const encoder_settings* settings);

/* Changes the caller's picture format of a running encoder. An unknown code,
 * or an RGB code under the portable kernel set, leaves the format as it was. */
VUK1ENC_API void ve_set_input_format(void* handle, int32_t code);

/* Sets up to four pitches of the caller's pictures (units depend on the
 * format); does nothing when count < 1 or the encoder is not running. */
VUK1ENC_API void ve_set_input_pitch(void* handle, const int32_t* pitches, int32_t count);

/* Encodes one picture into `packet` and returns the packet's length; writes
 * 1 into *key_frame for a key frame, else 0. Returns 0 and writes nothing
 * when the encoder is not running. */
VUK1ENC_API uint32_t ve_process_enc_frame(void* handle, const void* picture, int32_t* key_frame,
                                          uint8_t* packet);

/* Stops the worker threads and returns the frame counter. Safe to call twice
 * and after a refused set-up. */
VUK1ENC_API uint32_t ve_stop_encoder(void* handle);

/* Between passes: takes the statistics block of `settings` and plans the next
 * pass. -1 without statistics (or while running); 1 when another first pass
 * is needed; 0 when the second pass can follow. */
VUK1ENC_API int32_t ve_test_secondary_pass_encoder(void* handle, const encoder_settings* settings);

/* The handle's quality_level. */
VUK1ENC_API int32_t ve_get_vbr_por(void* handle);

/* The library version, major << 24 | minor << 8 | patch. */
VUK1ENC_API uint32_t ve_get_version_n(void);

#ifdef __cplusplus
}
#endif

#endif
