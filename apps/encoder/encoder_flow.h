// The encoder program's run: the argument stage, then one or more passes
// through the library (a first pass writes the statistics file that a final
// pass reads back), then the reports.
#pragma once

#include <cstdint>

#include "encoder/encoder_app.h"
#include "encoder/encoder_library.h"

namespace vuk {

// The whole program; 0 after a complete run. Every error ends the process
// with status 1.
int encoder_cli_main(int argc, char** argv,
                     const encoder_library& library = linked_encoder_library());

// Statistics files hold 8 + 4n bytes: two words, then n frame values.
constexpr uint64_t max_statistics_frames = uint64_t{1} << 26;
// Bytes after the data of a statistics block, cleared.
constexpr size_t statistics_tail_bytes = 128;

// Reads and checks the statistics file `name`: a regular file of 8 + 4n
// bytes, 1 <= n <= 2^26, word 1 equal to n, at least one non-zero frame
// value. Returns the block (file size + 128 bytes, the tail cleared; the
// caller frees it). Ends the process with "Statsfile not found!" when the
// file cannot be opened and "Statsfile damaged!" when a check fails.
uint32_t* read_statistics_file(const char* name);

// The factor a fast first pass scales its packet sizes with, from the
// caller's picture size: (64000000 / (w x h))^(1/4) within 1.2 .. 4.
float fast_first_pass_scale(int32_t width, int32_t height);
// A packet size as a fast first pass records it; a 0 (dropped frame) stays 0.
uint32_t scaled_statistics_value(uint32_t size, float scale);

// One pass over the input with the settings as they stand; returns after the
// library is stopped and every file of the pass is closed.
void run_encoder_pass(encoder_app& app);

// Decides what follows the pass just run (multi-pass runs only) and prints
// its line; true when another pass is to run.
bool plan_following_pass(encoder_app& app);

}  // namespace vuk
