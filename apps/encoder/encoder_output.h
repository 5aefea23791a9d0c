// The encoder program's output: the kind chosen by the options and the
// output name, the refusals that must come before any file is created, and
// the opening of the output file.
#pragma once

#include <cstdint>

#include "encoder/encoder_app.h"

namespace vuk {

// Chooses the output kind (avi_outp, raw_outp, else the name's extension:
// ".avi" AVI, anything else a raw stream) into app.output_kind and returns
// it; a raw stream sets the frame-rate-in-header flag. Ends the process
// with `fatal` for what the run cannot do: MKV output, AVI output to the
// standard output, a multi-pass mode on the standard input, and two of the
// files the run uses (input, output, reconstruction, statistics) being one
// file. Creates, opens and changes nothing.
uint32_t select_output(encoder_app& app);

// Opens the output for writing ("-" is the standard output, any other name
// is created or truncated) into app.output. Returns app.output_kind, or 0
// when no name was given or the file cannot be opened, after a warning that
// says which.
uint32_t open_output(encoder_app& app);

}  // namespace vuk
