/* VUK-1 decoder library: public interface (plain C99).
 *
 * The library decodes one packet per call into one picture in the caller's
 * buffer. It allocates nothing: the caller owns two blocks, the handle block
 * (vd_get_h_size bytes) and the work memory (the size query's result). It
 * prints nothing and reports failure by return value only. It needs an
 * x86-64 processor with SSE4.1 and refuses to start without it.
 *
 * Calling order: vd_get_h_size, allocate the handle block, vd_inits_handle;
 * vd_parse_vuk_header on the first packet (it needs no handle; the first
 * packet must carry a sequence header, result 3); fill a decoder_settings
 * record (size from the header, ref_count from its reference count);
 * vd_get_cur_mem_size; allocate the work memory; vd_init_mem_data; then
 * vd_process_dec_frame once per packet in stream order, with
 * vd_set_output_format, vd_set_output_pitch and vd_get_cur_settings allowed
 * between packets; vd_stop_decoder; free both blocks. To change the settings
 * (a later sequence header asking for more reference pictures, say), call
 * vd_stop_decoder, free the work memory and run vd_get_cur_mem_size and
 * vd_init_mem_data again on the same handle. A handle is never used from two
 * threads at once; handles are independent of each other.
 *
 * The handle goes through four states: unset (vd_inits_handle), sized (a
 * successful vd_get_cur_mem_size), running (a successful vd_init_mem_data:
 * the worker threads live) and stopped (vd_stop_decoder). Each function below
 * says what it does in the states where it refuses. */
#ifndef VUK1DEC_H
#define VUK1DEC_H

#include <stdint.h>

#include "vuk1_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VUK1DEC_API __attribute__((visibility("default")))
#else
#define VUK1DEC_API
#endif

/* Output format codes (decoder_settings.output_format, vd_set_output_format)
 * and the unit of their pitches. Cb is U and Cr is V. Pitch 0 is the luma
 * plane or the packed rows; codes 11 and 12 also read pitch 1 (chroma). */
#define VUK1DEC_OUTPUT_RGB24 0        /* B, G, R bytes (code 1 is the same); pitch in pixels */
#define VUK1DEC_OUTPUT_RGB32 2        /* B, G, R, R bytes (red twice); pitch in pixels */
#define VUK1DEC_OUTPUT_YUY2 3         /* packed 4:2:2 Y0, Cb, Y1, Cr; pitch in pixels, made even */
#define VUK1DEC_OUTPUT_UYVY 4         /* packed 4:2:2 Cb, Y0, Cr, Y1; pitch in pixels, made even */
#define VUK1DEC_OUTPUT_YV12 5         /* one buffer: luma, Cr, Cb planes; pitch in bytes */
#define VUK1DEC_OUTPUT_I420 6         /* one buffer: luma, Cb, Cr planes; pitch in bytes */
#define VUK1DEC_OUTPUT_SEMIPLANAR8 7  /* one buffer: luma, then Cb, Cr pairs; pitch in bytes */
#define VUK1DEC_OUTPUT_SEMIPLANAR16 8 /* code 7 in 16-bit words; pitch in 16-bit words */
#define VUK1DEC_OUTPUT_I420_10 9      /* I420 order, 10-bit values in 16-bit words; words */
#define VUK1DEC_OUTPUT_I420_16 10     /* I420 order, 16-bit words; pitch in 16-bit words */
#define VUK1DEC_OUTPUT_PLANES8 11     /* three 8-bit planes by pointers (Y, Cb, Cr); bytes */
#define VUK1DEC_OUTPUT_PLANES10 12    /* the same, 10-bit values in 16-bit words; bytes */
#define VUK1DEC_OUTPUT_FORMATS 13

/* Pitches and line counts. A pitch of 0 selects the code's default: the
 * visible width in the code's unit (twice it for code 12's luma plane, half
 * of it for code 11's chroma planes, the width for code 12's chroma planes).
 * A non-zero pitch below that default is refused, as is an odd pitch for
 * code 12. Rows of codes 0 and 1 lie 3 x pitch bytes apart, rows of code 2
 * 4 x pitch bytes. Codes 3 and 4 store pixel pairs: an odd pitch counts as
 * the even pitch below it, so their rows lie 4 x (pitch >> 1) bytes apart
 * (pitch 97 puts row y at y x 192 bytes). The first line count gives the
 * rows of the luma plane; 0 selects the visible height. RGB output (codes
 * 0-2) is written bottom-up unless the first line count is negative, which
 * makes it top-down. Codes 5-10 place their chroma planes |first line
 * count| luma rows into the buffer, so the magnitude may not be below the
 * visible height (refused). The other line counts are kept for the caller
 * and read by no converter. */

/* The settings record: fourteen 32-bit words (56 bytes). */
typedef struct decoder_settings {
  uint32_t output_format; /* VUK1DEC_OUTPUT_*, 0..12 */
  uint32_t width;         /* picture width in samples: even, 2..16384 */
  uint32_t height;        /* picture height in samples: even, 2..16384 */
  /* Threads (the caller's and workers of the library): 0 = one per
   * configured processor; any value is limited to width / 32, height / 32
   * (both of the size rounded up to 16) and 32, and is at least 1. */
  uint32_t threads;
  int32_t output_lines[4]; /* line counts of up to four output planes, see above */
  int32_t output_pitch[4]; /* pitches of up to four output planes, see above */
  /* Not read: the library's copy holds 1 (the processor has SSE4.1). */
  uint32_t simd_flag;
  /* Reference pictures to allocate: values above 16 become 16, 0 allocates
   * one. Take it from the sequence header's reference count. */
  uint32_t ref_count;
} decoder_settings;

/* What vd_parse_vuk_header reports of a packet: twenty-seven 32-bit words
 * (108 bytes). Words from width on are filled only for a packet with a
 * sequence header (result 3); every word is 0 after a result of 0. */
typedef struct stream_header_info {
  uint32_t reserved;          /* always 0 */
  uint32_t one_byte;          /* 1 for a one-byte packet */
  uint32_t one_byte_value;    /* its 3-bit value (flags bits 5-7) */
  uint32_t ref_level;         /* reference level of the frame, 0..3 (flags bits 3-4) */
  uint32_t key_frame;         /* flags bit 5: a sequence header follows */
  uint32_t intra_frame;       /* flags bit 6 */
  uint32_t flags_bit7;        /* flags bit 7 */
  uint32_t packet_length;     /* bytes of the whole packet, flags byte included */
  uint32_t width;             /* header field + 1 */
  uint32_t height;            /* header field + 1 */
  uint32_t fps_num;           /* frame rate numerator, 0 when absent */
  uint32_t fps_den;           /* frame rate denominator, 0 when absent */
  uint32_t aspect_x;          /* first aspect byte, 0 when absent */
  uint32_t aspect_y;          /* second aspect byte, 0 when absent */
  uint32_t lower_field_first; /* flag-word bit 8 */
  uint32_t log2_partitions;   /* 0..3: 1, 2, 4 or 8 partitions */
  uint32_t colour_space;      /* flag-word bits 0-2 */
  uint32_t aux_value;         /* flag-word bits 3-4, carried for the caller */
  uint32_t bit_depth;         /* flag-word bits 5-6 */
  uint32_t interlaced;        /* flag-word bit 12 */
  uint32_t has_frame_rate;    /* flag-word bit 13 */
  uint32_t has_aspect;        /* flag-word bit 14 */
  uint32_t has_ref_count;     /* flag-word bit 15 */
  uint32_t ref_count;         /* 1..16 when present, else 0 */
  uint32_t transfer;          /* from the colour byte of colour spaces 5 and 6, else 1 */
  uint32_t primaries;         /* likewise, else 1 */
  uint32_t nominal_range;     /* flag-word bit 7 */
} stream_header_info;

/* Bytes of the handle block; the same for every configuration. */
VUK1DEC_API uint64_t vd_get_h_size(void);

/* Sets up a handle in `block` (vd_get_h_size bytes, any alignment) and
 * returns it (the first 64-byte boundary of the block); state unset. With
 * settings it takes them as vd_get_cur_mem_size would (without its format,
 * pitch and processor checks); `settings` may be null. Returns null for a
 * null block, or when the settings' size breaks the size rule: width and
 * height even, at least 2 and at most 16384, and the size rounded up to 16
 * at least 64 x 32. */
VUK1DEC_API void* vd_inits_handle(void* block, const decoder_settings* settings);

/* Copies the settings into the handle and returns the bytes of work memory
 * they need; the handle is then sized. The copy holds the size rounded up to
 * 16 (vd_get_cur_settings reports the width that way), the effective thread
 * count, simd_flag 1 and ref_count at most 16. The decoder then awaits a key
 * packet: vd_process_dec_frame returns 1 for every packet without a sequence
 * header until one passes. Returns 0 and changes no setting to refuse: a null
 * argument, a size the size rule refuses, an output format above 12, a
 * non-zero first pitch or first line count that the format refuses (see
 * above), or a processor without SSE4.1; the handle is then not sized. While
 * the decoder is running it returns 0 and changes nothing. */
VUK1DEC_API uint64_t vd_get_cur_mem_size(void* handle, const decoder_settings* settings);

/* Lays the decoder out in `memory` (at least the size the last query
 * returned, any alignment), applies the settings' output format, first pitch
 * and first line count, and starts the worker threads; the handle is then
 * running and awaits a key packet. Returns 1; 0 (nothing changed) for a null
 * argument or a handle that is not sized. Whatever else happens the size query
 * is used up: 0 when the workers could not be started (nothing is left
 * running), and the next set-up needs a new size query. */
VUK1DEC_API int32_t vd_init_mem_data(void* handle, void* memory);

/* Changes the output format of a running decoder. Returns 1; 0 (format,
 * pitches and line counts kept) for an unknown code, for a code whose
 * minimum pitch exceeds a pitch the caller set, for a planar code 5-10 while
 * the first line count is below the visible height (after a count of -1 for
 * RGB, say), or when the decoder is not running. */
VUK1DEC_API int32_t vd_set_output_format(void* handle, int32_t code);

/* Sets the first min(count, 4) pitches and line counts of a running decoder
 * (units and zeros: see above; either pointer may be null to leave that kind
 * alone). The pitches are taken or refused as a whole, and so are the line
 * counts; a refused set keeps the previous values. With count below 1 only
 * the bottom-up flag is derived again from the first line count. Does
 * nothing unless the decoder is running. */
VUK1DEC_API void vd_set_output_pitch(void* handle, const int32_t* pitches,
                                     const int32_t* line_counts, int32_t count);

/* Decodes one packet (`packet_size` bytes: required, every read stays
 * inside them) and, when `output` is not null, writes the picture into it
 * (for codes 11 and 12 `output` points to three plane pointers). A non-null
 * `pitch` sets the first output pitch for this and later calls. Returns 0, or
 * the non-zero error flag: the packet was not decoded and nothing was
 * written. After an error only a valid key packet resumes decoding. A
 * one-byte packet carries no picture: it decodes nothing and leaves the
 * reference pictures as they are, writes the last decoded picture again
 * into `output` when that is not null, and returns 0; while a key packet is
 * awaited (after set-up or an error) it writes nothing and returns the
 * error flag. Returns 1 and writes nothing unless the decoder is running. */
VUK1DEC_API uint32_t vd_process_dec_frame(void* handle, const uint8_t* packet, uint64_t packet_size,
                                          const int32_t* pitch, void* output);

/* Stops the worker threads of a running decoder (state stopped); afterwards
 * the work memory may be freed. Does nothing otherwise: safe twice and after a
 * refused set-up. */
VUK1DEC_API void vd_stop_decoder(void* handle);

/* Fills words 0-2 and 4-11 of `out` with the values in force: the output
 * format, the width rounded up to 16, the caller's height, and the line
 * counts and pitches the converters use (defaults for zeros; after the last
 * size query but before its set-up, the settings' values). Words 3, 12 and 13
 * keep what `out` held. */
VUK1DEC_API void vd_get_cur_settings(void* handle, decoder_settings* out);

/* Tells what a packet is, without a handle: 0 invalid, 1 one-byte packet,
 * 2 packet without sequence header, 3 packet with sequence header; fills
 * `info` (all zeros after 0). It has no length argument: it reads at most 59
 * bytes from the packet's first byte, so the caller provides at least 64
 * readable bytes (a shorter packet followed by zero bytes will do). The
 * packet length it reports (packet_length) can exceed what the caller holds:
 * compare it with the bytes really there. A length beyond 2^32 - 1, an
 * invalid sequence header (magic, a size the size rule refuses, log2 of the
 * partition count above 3, a reference count outside 1..16) or partition
 * sizes that do not fit the total give 0. */
VUK1DEC_API int32_t vd_parse_vuk_header(const uint8_t* packet, stream_header_info* info);

/* VUK1_VERSION: the library version, major << 24 | minor << 8 | patch. */
VUK1DEC_API uint32_t vd_get_version_n(void);

#ifdef __cplusplus
}
#endif

#endif
