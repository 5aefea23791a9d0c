// YUV4MPEG2 input of the encoder program: the stream header, one picture per
// call, and the conversion of every chroma sampling the reader knows into
// planar 4:2:0 (8-bit, or 16-bit little-endian samples for 10 and 16 bits).
//
// The reader takes untrusted files: the header is one bounded line, numbers
// are range-checked, the picture size is limited to 1..max_coded_size per
// side before any size is computed, and sizes are 64-bit. Every failure is
// reported (messages on the standard error stream, without prefix) and
// returned; nothing ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vuk {

// The bytes that open every YUV4MPEG2 stream: what the input probe reads.
constexpr char y4m_magic[] = "YUV4MPEG2 ";
constexpr size_t y4m_magic_bytes = sizeof(y4m_magic) - 1;

struct y4m_reader;
// Writes the 4:2:0 chroma planes of `destination` (the picture, luma first)
// from the auxiliary buffer, whose space beyond its read size is scratch.
using y4m_chroma_converter = void (*)(const y4m_reader& reader, uint8_t* destination,
                                      uint8_t* auxiliary);

enum y4m_interlace : uint8_t {
  y4m_progressive = 0,
  y4m_top_field_first = 1,
  y4m_bottom_field_first = 2,
};

// The colour range an XCOLORRANGE tag states.
enum y4m_colour_range : uint8_t {
  y4m_range_unstated = 0,
  y4m_range_full = 1,
  y4m_range_limited = 2,
};

struct y4m_reader {
  int32_t width;
  int32_t height;
  int32_t fps_num;
  int32_t fps_den;
  // 0:0 when the header gives none, or a pair with a zero term.
  int32_t aspect_num;
  int32_t aspect_den;
  uint8_t interlace;     // y4m_interlace
  uint8_t colour_range;  // y4m_colour_range
  int32_t src_dec_h;     // source chroma decimation (0, 0 for mono)
  int32_t src_dec_v;
  int32_t dst_dec_h;  // always 2, 2
  int32_t dst_dec_v;
  int32_t bit_depth;  // 8, 10 or 16
  char chroma_type[16];
  int64_t dst_buf_size;  // planar 4:2:0 picture
  int64_t dst_read_size;
  int64_t aux_buf_size;  // source chroma planes and the converter's scratch
  int64_t aux_read_size;
  y4m_chroma_converter convert;
  uint8_t* dst_alloc;  // dst_buf_size + 256 bytes
  uint8_t* dst;        // its first 64-byte boundary: the picture
  uint8_t* aux;
};

// Reads the stream header (`already` holds the first `count` bytes of the
// file, which the caller has read; at most the magic's 10) and allocates the
// buffers. The reader must be zeroed or closed. 0, or -1 after a header
// error (message printed, nothing allocated).
int y4m_input_open(y4m_reader& reader, std::FILE* file, const uint8_t* already, size_t count);

// 1: a picture is in reader.dst; 0: the stream ended before a frame header;
// -1: a damaged frame (message printed).
int y4m_input_fetch_frame(y4m_reader& reader, std::FILE* file);

// Frees the buffers; the reader is zeroed.
void y4m_input_close(y4m_reader& reader);

// The converters of the chroma types.
void convert_chroma_none(const y4m_reader& reader, uint8_t* destination, uint8_t* auxiliary);
void convert_chroma_420mpeg2(const y4m_reader& reader, uint8_t* destination, uint8_t* auxiliary);
void convert_chroma_420paldv(const y4m_reader& reader, uint8_t* destination, uint8_t* auxiliary);
void convert_chroma_422jpeg(const y4m_reader& reader, uint8_t* destination, uint8_t* auxiliary);
void convert_chroma_422(const y4m_reader& reader, uint8_t* destination, uint8_t* auxiliary);
void convert_chroma_411(const y4m_reader& reader, uint8_t* destination, uint8_t* auxiliary);
void convert_chroma_444(const y4m_reader& reader, uint8_t* destination, uint8_t* auxiliary);
void convert_chroma_mono(const y4m_reader& reader, uint8_t* destination, uint8_t* auxiliary);

// The two filters the converters share, on 8-bit planes of width x height
// with rows back to back; samples outside the plane repeat its edge.
// Horizontal, same size: taps 4, -17, 114, 35, -9, 1 at x-2 .. x+3.
void filter_chroma_rows_6tap(uint8_t* destination, const uint8_t* source, int32_t width,
                             int32_t height);
// Vertical 2:1 ((height + 1) / 2 rows): taps 3, -17, 78, 78, -17, 3 at
// y-2 .. y+3 for every even y.
void decimate_chroma_columns_6tap(uint8_t* destination, const uint8_t* source, int32_t width,
                                  int32_t height);

}  // namespace vuk
