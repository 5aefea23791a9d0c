// The reports after the last pass: the quality report (option metrics) and
// the debug report (option debug), each appended to its text file and
// written to the standard error stream.
#pragma once

#include <cstdio>

#include "encoder/encoder_app.h"

namespace vuk {

constexpr char metrics_report_file[] = "VukMetrics.txt";
constexpr char debug_report_file[] = "VukDebugD.txt";

// The quality report of the last pass to `stream`: PSNR of key frames,
// other frames and all frames, bit rate, frame rate, speed and frame count.
// False when a write failed.
bool print_metrics_report(encoder_app& app, std::FILE* stream);

// The quality report appended to VukMetrics.txt (skipped when it cannot be
// opened), then on stderr. A failed write to the file is fatal.
void write_metrics_reports(encoder_app& app);

// The debug report: the library's per-mode counters, appended to
// VukDebugD.txt (skipped when it cannot be opened) and on stderr, line by
// line. A percentage of a zero divisor prints as 0.0000.
void print_debug_report(encoder_app& app);

}  // namespace vuk
