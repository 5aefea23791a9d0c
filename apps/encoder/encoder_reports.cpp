/*
 * Prints the metrics report and the debug report at the end of an encode, each to a file opened
 * for appending and to stderr. Figures come from the encoder through app.library, so the handle
 * must still be valid, and from the counters and clock in app. A report file that cannot be opened
 * is skipped and the report still reaches stderr, but a failed write or close of an open one ends
 * the process.
 */
#include "encoder/encoder_reports.h"

#include <cstdarg>

#include "common/messages.h"
#include "encoder/encoder_library.h"

namespace vuk {

namespace {

// Indexed by the first subscript of debug_stats::counters, so the names must stay in the order of
// those counters.
constexpr const char* mode_names[debug_mode_count] = {
    "Intro Rest",  "Intro Rest 4x4", "Intro Vert",  "Intro Gor",      "Intro DiagR", "Intro DiagL",
    "Intro Vert4", "Intro Gor4",     "Inter Rest",  "Inter Rest 4x4", "Inter Vert",  "Inter Gor",
    "Inter DiagR", "Inter DiagL",    "Inter Vert4", "Inter Gor4",
};

double percent(uint64_t part, uint64_t whole) {
  // An empty total gives 0 rather than a division by zero, which happens for a mode that was not
  // used; 50 of 200 gives 25.
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// Appending text file of a report, or null when it cannot be opened.
struct report_file {
  const char* name;
  std::FILE* file;
  explicit report_file(const char* n) : name(n), file(std::fopen(n, "a")) {}
  // There is no destructor that closes the file, so each user has to call this. Buffered text may
  // reach the disk only in fclose, which is why its result is checked. A file that was not opened
  // is accepted and ignored.
  void close() {
    if (file && std::fclose(file) != 0) {
      // fclose ends the stream even when it fails, so the pointer is dropped before fatal runs.
      file = nullptr;
      fatal("Failed to write %s", name);
    }
    file = nullptr;
  }
};

// One line of the debug report: to the file first, then to stderr.
__attribute__((format(printf, 2, 3))) void debug_line(report_file& out, const char* format, ...) {
  // The text is formatted once and sent to both places, so they show the same line; anything
  // beyond 255 characters is cut off.
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (out.file && std::fputs(line, out.file) < 0) fatal("Failed to write %s", out.name);
  std::fputs(line, stderr);
}

}  // namespace

bool print_metrics_report(encoder_app& app, std::FILE* stream) {
  static constexpr const char* rows[3] = {"I", "P", "All"};
  double psnr[3][4];
  // The frame class passed to get_psnr is also the index into rows: 0 is I, 1 is P and 2 is All.
  for (int c = 0; c < 3; ++c) app.library->get_psnr(app.handle, psnr[c], c);
  const encoder_settings& s = app.settings;
  const float frames = static_cast<float>(app.frame_counter);
  const float rate = static_cast<float>(s.fps_rate) / static_cast<float>(s.fps_scale);
  // Bits divided by 1000 and by the playing time: 1250000 bytes over 250 frames at 25 fps are
  // 10000 kbit in 10 seconds, shown as 1000.0 kbps.
  const float bitrate = static_cast<float>(app.total_bytes) * 8.0f / 1000.0f / (frames / rate);
  // The added 1 keeps the divisor of the speed above zero when the clock has not moved since the
  // start. 100 frames with a difference of 1999 give 100001 / 2000, shown as 50.0 fps.
  const uint32_t elapsed = app.clock.now + 1 - app.clock.start;
  const float speed = static_cast<float>(static_cast<double>(app.frame_counter) * 1000.0 + 1.0) /
                      static_cast<float>(elapsed);
  bool ok = std::fprintf(stream, "\n.........\nFileName: %s\nVizual Dstortion: %d\n",
                         app.input_name, s.viz_dist) >= 0;
  // ok collects results without stopping, so later lines are still attempted after a failure and
  // the caller learns of it at the end.
  ok &= std::fputs("OPSNR(dB):\nFrame type       Y       Cb       Cr    YCbCr\n", stream) >= 0;
  for (int c = 0; c < 3; ++c) {
    ok &= std::fprintf(stream, "%-10s ", rows[c]) >= 0;
    for (double v : psnr[c]) ok &= std::fprintf(stream, "%7.5f  ", v) >= 0;
    ok &= std::fputc('\n', stream) != EOF;
  }
  ok &= std::fprintf(stream, "Bitrate: %0.1f kbps\nFramerate: %0.1f fps\n",
                     static_cast<double>(bitrate), static_cast<double>(rate)) >= 0;
  ok &= std::fprintf(stream, "Encode speed: %0.1f fps\nTotal frames: %d\n",
                     static_cast<double>(speed), static_cast<int>(app.frame_counter)) >= 0;
  return ok;
}

void write_metrics_reports(encoder_app& app) {
  report_file out(metrics_report_file);
  if (out.file && !print_metrics_report(app, out.file)) fatal("Failed to write %s", out.name);
  out.close();
  // The result is ignored here, so trouble with stderr does not end a run whose report file has
  // been written.
  print_metrics_report(app, stderr);
}

void print_debug_report(encoder_app& app) {
  debug_stats stats;
  app.library->get_debug_stats(app.handle, &stats);
  report_file out(debug_report_file);
  debug_line(out, "\n\nBitr Extr: %llu \n", static_cast<unsigned long long>(stats.extra_bits));
  uint64_t counts[debug_mode_count] = {};
  uint64_t total = 0;
  // Totals are summed in a pass of their own because the first percentage printed already needs
  // the sum over all modes.
  for (int p = 0; p < debug_mode_count; ++p) {
    for (int i = 0; i < debug_predictor_counters; ++i) counts[p] += stats.counters[p][i];
    total += counts[p];
  }
  debug_line(out, "Sum predictors counter: %llu \n", static_cast<unsigned long long>(total));
  for (int p = 0; p < debug_mode_count; ++p) {
    debug_line(out, "\nPattern: %s. Counter: %llu, %.4f %%  \n", mode_names[p],
               static_cast<unsigned long long>(counts[p]), percent(counts[p], total));
    // The base changes here: a mode is shown as a share of all predictors, a predictor as a share
    // of its mode. With 200 in total, a mode with 50 shows 25.0000 %, and a predictor with 10 of
    // those shows 20.0000 %.
    for (int i = 0; i < debug_predictor_counters; ++i) {
      debug_line(out, "Pattern: %s. Predictor N%i counter: %llu, %.4f %% \n", mode_names[p], i,
                 static_cast<unsigned long long>(stats.counters[p][i]),
                 percent(stats.counters[p][i], counts[p]));
    }
  }
  out.close();
}

}  // namespace vuk
