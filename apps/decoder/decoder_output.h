// The decoder program's output: the name expanded from the pattern, the
// kind (raw planar video or YUV4MPEG2), the refusals that come before
// anything is created, the YUV4MPEG2 stream header and the checked writes of
// every picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/decoder_app.h"

namespace vuk {

// Expands %w and %h of `pattern` with the width and height into
// `destination`, which has `room` bytes; a name that would not fit (253
// characters at a room of 255) and any other "%" end the process through
// usage_error.
void expand_output_pattern(const char* pattern, char* destination, size_t room, int32_t width,
                           int32_t height);

// Decides the output before anything is created: expands the pattern into
// state.output_name and chooses the kind (out_yuv4mpeg, else ".y4m" by the
// name) into state.output_kind. Returns the kind; 1 with no_out; 0 when raw
// video would go to a terminal (after saying so). YUV4MPEG2 output takes
// I420 for yv12, with a warning. Ends the process with `fatal` when the
// output is the input file.
uint32_t select_decoder_output(decoder_app_state& state);

// Creates the output the selection chose ("-" is the standard output) and
// writes the YUV4MPEG2 stream header. Returns the kind; 1 with no_out (then
// nothing is opened); 0 when the file cannot be created, after a warning
// with the reason.
uint32_t open_decoder_output(decoder_app_state& state);

// The values of a YUV4MPEG2 stream header.
struct y4m_header_fields {
  uint32_t width;
  uint32_t height;
  uint32_t rate;
  uint32_t scale;
  char interlace;  // 'p', 't' or 'b'
  uint32_t aspect_num;
  uint32_t aspect_den;
  uint32_t format;  // the output format code
};

constexpr size_t y4m_header_room = 256;

// The stream header's values for the run: the settings' size, the input
// frame rate (25:1, with a warning, when it is unknown) and the first
// sequence header's interlacing and aspect (1:1 for a raw stream without
// one, 0:0 for an AVI file without one).
y4m_header_fields y4m_fields_of(const decoder_app_state& state);

// Formats the stream header into `text`; returns its length.
size_t format_y4m_header(const y4m_header_fields& fields, char (&text)[y4m_header_room]);

// Bytes of one picture in the output format, in 64 bits.
uint64_t decoded_frame_size(const decoder_settings& settings);

// Fills a picture of the output format with black: luma 0 and both chroma
// planes at their mid value (128, 512 or 32768).
void fill_black_picture(uint8_t* picture, const decoder_settings& settings);

// Writes the current picture ("FRAME\n" first for YUV4MPEG2); nothing with
// no_out. A failed write ends the process: "Failed to write output file".
void write_decoded_picture(decoder_app_state& state);

// Closes the output (the standard output too); a failure to complete it
// ends the process like a failed write.
void close_decoder_output(decoder_app_state& state);

}  // namespace vuk
