// The encoder program's command line: its option table, the usage text, and
// the argument stage of start-up (banner, preset pass, option pass, the
// input name).
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/options.h"
#include "encoder/encoder_app.h"

namespace vuk {

// The options the usage text lists, in its order, every accepted option
// (preset, recon and --help last); null-terminated.
constexpr size_t encoder_help_option_count = 45;
extern const option_def* const encoder_help_options[encoder_help_option_count + 1];
// The preset pass's option, and the option pass's reconstruction name.
extern const option_def encoder_preset_option;
extern const option_def encoder_recon_option;

// The encoder's numeric option ranges where the settings' own rules need
// more than the parser's (Value %ld out of range (lo..hi)).
constexpr int64_t max_viz_dist_option = 200;  // the largest all three quality words take
constexpr int64_t max_ref_num_option = 16;

// The usage line and "Options:" to `text`, the option list to stdout.
void write_encoder_usage(std::FILE* text);
// The usage on stderr, then status 1.
[[noreturn]] void print_encoder_usage();

// "Encoder: VUK-1 v2.07.0" between empty lines, on stderr.
void print_encoder_banner();

// Applies every `preset` of the list in order and takes it out of the list.
void apply_preset_pass(char** list, encoder_settings& settings);
// Applies every other option of the list and takes it out; what matches
// nothing stays. --help ends the process with the usage on stdout.
void apply_option_pass(char** list, encoder_app& app);

// Start-up after the banner: registers the usage text, copies the
// arguments, fills the settings (default preset, presets, input format 5,
// the options) and takes the input name; ends the process on any error and
// with the usage when no input is named. Returns the argument list, which
// the caller frees at the end of the run.
char** parse_encoder_arguments(encoder_app& app, int argc, char** argv);

}  // namespace vuk
