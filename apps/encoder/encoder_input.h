// The encoder program's input: raw planar video or a YUV4MPEG2 stream,
// recognised by the first bytes of the file; AVS scripts are refused.
#pragma once

#include <cstdint>

#include "common/messages.h"
#include "encoder/encoder_app.h"

namespace vuk {

// Opens app.input_name ("-" is the standard input) and returns the input
// kind (also in app.input_kind). A YUV4MPEG2 header replaces the settings'
// size, frame rate and input format (and, from 8-bit streams, interlacing)
// and may set the aspect. Every failure ends the process (fatal_input).
uint32_t open_input(encoder_app& app);

// Opens the named file and reads its first 10 bytes: a YUV4MPEG2 stream
// (its header read, result encoder_input_y4m) or raw video whose first bytes
// become app.probe (encoder_input_raw).
uint32_t probe_input(encoder_app& app);

// The AVS input, which this program does not provide: opening fails (-1),
// reading a frame fails (-1), closing does nothing.
int avs_input_open(encoder_app& app);
int avs_input_fetch_frame(encoder_app& app);
void avs_input_close(encoder_app& app);

}  // namespace vuk
