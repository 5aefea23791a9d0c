// The decoder program's run: the command line, the input and its first
// packet, the library set up from that packet's sequence header, the
// output, then one library call and one written picture per packet, with a
// re-initialisation whenever a sequence header asks for more reference
// pictures than the library holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/options.h"
#include "decoder/decoder_app.h"
#include "decoder/decoder_library.h"

namespace vuk {

// The whole program; 0 after a run in which at least one picture decoded,
// decode errors of other packets included. A run in which not one did, and
// every other failure, ends the process with status 1.
int decoder_cli_main(int argc, char** argv,
                     const decoder_library& library = linked_decoder_library());

// The options the usage text lists, in its order; null-terminated.
constexpr size_t decoder_help_option_count = 13;
extern const option_def* const decoder_help_options[decoder_help_option_count + 1];

// The usage line, the option list (to stdout) and the output patterns'
// explanation to `text`.
void write_decoder_usage(std::FILE* text);
// The usage on stderr, then status 1.
[[noreturn]] void print_decoder_usage();

// "Warning: Decode error on frame <index left-aligned in 7>" and an empty line.
void warn_decode_error(uint32_t frame_index);

// Start-up after the banner: registers the usage, copies the arguments,
// applies the options and takes the input name; ends the process on any
// error and with the usage when no input is named. Returns the argument
// list, which the caller frees.
char** parse_decoder_arguments(decoder_app_state& state, int argc, char** argv);

// "Decode fr=<n> speed=<fps> fps   " and a carriage return, for `frames`
// packets in `elapsed_ms` milliseconds.
void print_decode_progress(uint32_t frames, uint32_t elapsed_ms);

}  // namespace vuk
