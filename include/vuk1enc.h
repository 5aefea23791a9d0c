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
  int32_t bitrate;             /* kbit/s */
  int32_t viz_dist;            /* fixed quality of comp_mode 0, 0..220 */
  int32_t quality_level;       /* level of the multi-pass modes, 0..500 */
  int32_t abr_start_quality;   /* start quality of comp_mode 3, 0..200; 0 = derived */
  int32_t color_scaling;
  int32_t quantizaton_scaling;
  int32_t keyint;              /* key-frame interval; 0 = every frame a key frame */
  int32_t min_key_distance;
  int32_t rc_buf_s;            /* rate-control window in seconds */
  int32_t comp_mode;           /* 0 fixed quality, 1 one/first pass, 2 second pass,
                                  3 average, 4 constant bit rate, 5 first pass at a level */
  char vbr_stat_f[VUK1ENC_STAT_NAME_BYTES]; /* statistics file name (program only) */
  int32_t me_mode;             /* 0..7 */
  int32_t sub_me_mode;         /* 0..3 */
  int32_t quarter_pel;
  int32_t chroma_me;
  int32_t vuk_tr_mode;
  int32_t log2_partitions;     /* 0..3 */
  int32_t auto_partitions;
  int32_t first_pass_mode;     /* 0 slow, 1 medium, 2 fast */
  int32_t ref_num;             /* 1..16 */
  int32_t collor_space;
  int32_t header_aux_code;
  int32_t bit_depth_code;      /* 0 8-bit, 1 10-bit, 2 12-bit */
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
  int32_t simd_mode;           /* 0 refuse, 1 SIMD, 2 probe, other portable */
  int32_t aspect_x;
  int32_t aspect_y;
  int32_t reserved[2];         /* zeroed by ve_get_st_setting */
} encoder_settings;

/* Fills `settings` with a preset; returns 0. */
VUK1ENC_API int32_t ve_get_st_setting(encoder_settings* settings, int32_t preset);

/* The library version, major << 24 | minor << 8 | patch. */
VUK1ENC_API uint32_t ve_get_version_n(void);

#ifdef __cplusplus
}
#endif

#endif
