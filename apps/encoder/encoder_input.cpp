#include "encoder/encoder_input.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "common/messages.h"

namespace vuk {

namespace {

constexpr char failed_to_open[] = "Failed to open input file";
// The sequence header stores each aspect term in a byte.
constexpr int32_t max_aspect_term = 255;
// The settings' nominal_range values (the option's Full and Limited).
constexpr int32_t nominal_range_full = 0;
constexpr int32_t nominal_range_limited = 1;

// The input, or the end of the run with the cause and the message.
std::FILE* open_for_reading(const char* name) {
  const char* cause = nullptr;
  std::FILE* file = open_program_file(name, "rb", stdin, &cause);
  if (!file) {
    warn_file_cause(name, stdin, cause);
    fatal_input(failed_to_open);
  }
  return file;
}

// What a YUV4MPEG2 header decides of the settings.
void adopt_y4m_header(encoder_app& app) {
  const y4m_reader& r = app.y4m;
  encoder_settings& s = app.settings;
  // Both terms at least 1, as the settings require; checked before anything
  // is created.
  if (r.fps_num < 1 || r.fps_den < 1) {
    fatal_input("Invalid frame rate %d:%d", r.fps_num, r.fps_den);
  }
  s.width = r.width;
  s.height = r.height;
  s.fps_rate = r.fps_num;
  s.fps_scale = r.fps_den;
  s.input_format = r.bit_depth == 10   ? VUK1ENC_INPUT_I420_10
                   : r.bit_depth == 16 ? VUK1ENC_INPUT_I420_16
                                       : VUK1ENC_INPUT_I420;
  if (!app.nominal_range_option && r.colour_range != y4m_range_unstated) {
    s.nominal_range =
        r.colour_range == y4m_range_limited ? nominal_range_limited : nominal_range_full;
  }
  if (r.bit_depth == 8 && r.interlace != y4m_progressive) {
    s.interlaced = 1;
    if (r.interlace == y4m_bottom_field_first) s.lower_field_first = 1;
  }
  // A pair of 1s says no more than square samples; a larger pair must fit
  // the header's byte fields once reduced.
  if (r.aspect_num >= 2 || r.aspect_den >= 2) {
    const int32_t g = std::gcd(r.aspect_num, r.aspect_den);
    const int32_t x = r.aspect_num / g;
    const int32_t y = r.aspect_den / g;
    if (x <= max_aspect_term && y <= max_aspect_term) {
      s.aspect_x = x;
      s.aspect_y = y;
    } else {
      warn("Aspect ratio %d:%d does not fit the stream header; ignored", r.aspect_num,
           r.aspect_den);
    }
  }
}

}  // namespace

int avs_input_open(encoder_app&) { return -1; }
int avs_input_fetch_frame(encoder_app&) { return -1; }
void avs_input_close(encoder_app&) {}

uint32_t probe_input(encoder_app& app) {
  app.input = open_for_reading(app.input_name);
  uint8_t bytes[probe_byte_count];
  static_assert(probe_byte_count == y4m_magic_bytes);
  const size_t got = std::fread(bytes, 1, sizeof bytes, app.input);
  if (got < sizeof bytes) {
    if (std::ferror(app.input)) {
      warn_file_cause(app.input_name, stdin, std::strerror(errno));
    } else if (got == 0) {
      warn_file_cause(app.input_name, stdin, empty_input_cause);
    }
    fatal_input(failed_to_open);
  }
  if (std::memcmp(bytes, y4m_magic, y4m_magic_bytes) == 0) {
    if (y4m_input_open(app.y4m, app.input, bytes, sizeof bytes) < 0) {
      fatal_input("Unsupported Y4M stream.");
    }
    adopt_y4m_header(app);
    return encoder_input_y4m;
  }
  std::memcpy(app.probe, bytes, sizeof bytes);
  app.probe_count = sizeof bytes;
  return encoder_input_raw;
}

uint32_t open_input(encoder_app& app) {
  if (app.raw_input) {
    app.input = open_for_reading(app.input_name);
    app.probe_count = 0;
    app.input_kind = encoder_input_raw;
    return app.input_kind;
  }
  const char* extension = file_name_extension(app.input_name);
  if (extension && strcasecmp(extension, ".avs") == 0) {
    app.input_kind = encoder_input_avs;
    if (avs_input_open(app) < 0) fatal_input(failed_to_open);
    return app.input_kind;
  }
  app.input_kind = probe_input(app);
  return app.input_kind;
}

}  // namespace vuk
