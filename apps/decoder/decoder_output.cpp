/*
 * Turns a name pattern into an open stream and puts finished pictures on it. Selection must run
 * first: it settles name, kind and output format in the shared state while nothing has been
 * created yet. Opening then creates the file and, for YUV4MPEG2, writes a header built from the
 * settings, the input rate and the first sequence header, so those must be filled in by then. Each
 * later picture goes out as frame_size bytes from state.picture, and closing flushes what is still
 * buffered. With no_out these steps return early and no stream is opened.
 */
#include "decoder/decoder_output.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/messages.h"

namespace vuk {

namespace {

constexpr char frame_marker[] = "FRAME\n";
constexpr uint32_t fallback_rate = 25;
constexpr uint32_t fallback_scale = 1;

bool sixteen_bit_output(uint32_t format) {
  return format == VUK1DEC_OUTPUT_I420_10 || format == VUK1DEC_OUTPUT_I420_16;
}

// Appends `text` (`length` characters) to the name being built; a usage
// error when it would leave no room for the terminator and one more.
void append_part(char*& at, size_t& room, const char* text, size_t length) {
  // Every accepted part leaves room at 2 or more, so room - 1 cannot wrap if the caller starts
  // with at least 1. From 255, a part of 253 characters passes and leaves 2; one more character is
  // then refused, since 1 >= 1.
  if (length >= room - 1) usage_error("Output filename too long.\n");
  std::memcpy(at, text, length);
  at += length;
  *at = '\0';
  room -= length;
}

// The output is the input when both name one file (device and inode); the
// input is compared as opened, so the standard input counts too.
void refuse_input_as_output(const decoder_app_state& state) {
  if (names_standard_stream(state.output_name) || !state.input) return;
  struct stat in, out;
  // A failed stat usually means the output does not exist yet, so there is nothing to collide
  // with.
  if (fstat(fileno(state.input), &in) != 0 || stat(state.output_name, &out) != 0) return;
  if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) fatal("Output file is the input file");
}

void write_output(decoder_app_state& state, const void* bytes, size_t count) {
  if (std::fwrite(bytes, 1, count, state.output) != count || std::ferror(state.output)) {
    fatal("Failed to write output file");
  }
}

}  // namespace

void expand_output_pattern(const char* pattern, char* destination, size_t room, int32_t width,
                           int32_t height) {
  char* at = destination;
  *at = '\0';
  const char* p = pattern;
  // Each round copies the literal run before the next % and then one number: "a_%wx%h.yuv" at 640
  // by 360 adds "a_", "640", "x", "360" and, in a last round without %, ".yuv".
  for (;;) {
    const char* percent = std::strchr(p, '%');
    const size_t run = percent ? static_cast<size_t>(percent - p) : std::strlen(p);
    append_part(at, room, p, run);
    if (!percent) return;
    const char selector = percent[1];
    if (selector != 'w' && selector != 'h') {
      if (selector == '\0') usage_error("Unrecognized pattern %%\n");
      usage_error("Unrecognized pattern %%%c\n", selector);
    }
    char number[16];
    const int n = std::snprintf(number, sizeof number, "%d", selector == 'w' ? width : height);
    append_part(at, room, number, static_cast<size_t>(n));
    p = percent + 2;
    if (*p == '\0') return;
  }
}

uint32_t select_decoder_output(decoder_app_state& state) {
  if (state.no_out) return decoder_output_raw;
  const char* pattern = state.output_pattern;
  // Only an empty pattern is tested against the terminal; an explicit "-" skips the test and may
  // write there.
  if (pattern[0] == '\0') {
    if (isatty(fileno(stdout))) {
      std::fputs("Not dumping raw video to your terminal. Use '-o -' to override.\n", stderr);
      return decoder_output_refused;
    }
    pattern = "-";
  }
  expand_output_pattern(pattern, state.output_name, output_name_room,
                        static_cast<int32_t>(state.settings.width),
                        static_cast<int32_t>(state.settings.height));
  const char* extension = file_name_extension(state.output_name);
  const bool y4m = state.y4m_option || (extension && strcasecmp(extension, ".y4m") == 0);
  state.output_kind = y4m ? decoder_output_y4m : decoder_output_raw;
  // A YUV4MPEG2 stream says I420 in its own header.
  if (y4m && state.settings.output_format == VUK1DEC_OUTPUT_YV12) {
    state.settings.output_format = VUK1DEC_OUTPUT_I420;
    warn("yv12 ignored for YUV4MPEG2 output");
  }
  // Must come before the output is opened, because mode "wb" empties an existing file.
  refuse_input_as_output(state);
  return state.output_kind;
}

uint32_t open_decoder_output(decoder_app_state& state) {
  if (state.no_out) return decoder_output_raw;
  state.output = names_standard_stream(state.output_name) ? stream_passthrough(stdout)
                                                          : std::fopen(state.output_name, "wb");
  if (!state.output) {
    warn_file_cause(state.output_name, stdout, std::strerror(errno));
    return decoder_output_refused;
  }
  if (state.output_kind == decoder_output_y4m) {
    char text[y4m_header_room];
    const size_t length = format_y4m_header(y4m_fields_of(state), text);
    write_output(state, text, length);
  }
  return state.output_kind;
}

y4m_header_fields y4m_fields_of(const decoder_app_state& state) {
  const stream_header_info& h = state.first_header;
  y4m_header_fields f{};
  f.width = state.settings.width;
  f.height = state.settings.height;
  f.rate = state.avi.rate;
  f.scale = state.avi.scale;
  // Rate and scale form one ratio, so a zero in either replaces both.
  if (f.rate == 0 || f.scale == 0) {
    warn("Frame rate unknown, F25:1 written");
    f.rate = fallback_rate;
    f.scale = fallback_scale;
  }
  // The field order counts only for interlaced streams; a progressive one gives 'p' whatever
  // lower_field_first holds.
  f.interlace = !h.interlaced ? 'p' : h.lower_field_first ? 'b' : 't';
  const bool raw = state.input_kind == decoder_input_raw;
  f.aspect_num = h.has_aspect ? h.aspect_x : raw ? 1 : 0;
  f.aspect_den = h.has_aspect ? h.aspect_y : raw ? 1 : 0;
  f.format = state.settings.output_format;
  return f;
}

size_t format_y4m_header(const y4m_header_fields& f, char (&text)[y4m_header_room]) {
  int n;
  if (sixteen_bit_output(f.format)) {
    const char* tag = f.format == VUK1DEC_OUTPUT_I420_10 ? "420p10" : "420p16";
    n = std::snprintf(text, sizeof text, "YUV4MPEG2 W%u H%u F%u:%u I%c A%u:%u C%s XYSCSS=%s\n",
                      f.width, f.height, f.rate, f.scale, f.interlace, f.aspect_num, f.aspect_den,
                      tag, tag);
  } else {
    n = std::snprintf(text, sizeof text, "YUV4MPEG2 C%s W%u H%u F%u:%u I%c A%u:%u\n", "420jpeg",
                      f.width, f.height, f.rate, f.scale, f.interlace, f.aspect_num, f.aspect_den);
  }
  // The result is the full length, never a truncated one: six ten-digit numbers and the longer
  // layout make 105 characters, well within the 256 of text.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

uint64_t decoded_frame_size(const decoder_settings& s) {
  // Widening before the multiplication keeps the product from wrapping at 32 bits. For 1920 by
  // 1080: 2073600 luma samples plus 1036800 chroma samples give 3110400 bytes, or 6220800 with two
  // bytes per sample.
  const uint64_t samples = uint64_t{s.width} * s.height;
  const uint64_t bytes = samples + (samples >> 1);
  return sixteen_bit_output(s.output_format) ? 2 * bytes : bytes;
}

void fill_black_picture(uint8_t* picture, const decoder_settings& s) {
  const uint64_t luma = uint64_t{s.width} * s.height;
  const uint64_t chroma = luma >> 1;
  if (!sixteen_bit_output(s.output_format)) {
    std::memset(picture, 0, luma);
    std::memset(picture + luma, 128, chroma);
    return;
  }
  const uint16_t mid = s.output_format == VUK1DEC_OUTPUT_I420_10 ? 512 : 32768;
  std::memset(picture, 0, 2 * luma);
  uint8_t* c = picture + 2 * luma;
  // memset cannot repeat a two-byte value, so each chroma sample is stored low byte first: 512
  // becomes 00 02 and 32768 becomes 00 80.
  for (uint64_t i = 0; i < chroma; ++i) {
    c[2 * i] = static_cast<uint8_t>(mid);
    c[2 * i + 1] = static_cast<uint8_t>(mid >> 8);
  }
}

void write_decoded_picture(decoder_app_state& state) {
  if (state.no_out) return;
  if (state.output_kind == decoder_output_y4m) {
    // The array's terminator is left out, so 6 bytes are written.
    write_output(state, frame_marker, sizeof frame_marker - 1);
  }
  write_output(state, state.picture, state.frame_size);
}

void close_decoder_output(decoder_app_state& state) {
  if (!state.output) return;
  std::FILE* output = state.output;
  // Cleared before anything can fail, so a second call finds no stream and returns.
  state.output = nullptr;
  const bool flushed = std::fflush(output) == 0 && !std::ferror(output);
  // fclose stands first in the condition so that the stream is closed even when the flush has
  // failed.
  if (std::fclose(output) != 0 || !flushed) fatal("Failed to write output file");
}

}  // namespace vuk
