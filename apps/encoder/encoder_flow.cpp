#include "encoder/encoder_flow.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/large_blocks.h"
#include "common/messages.h"
#include "core/geometry.h"
#include "encoder/encoder_input.h"
#include "encoder/encoder_options.h"
#include "encoder/encoder_output.h"
#include "encoder/encoder_reports.h"
#include "encoder/packet.h"
#include "encoder/settings.h"

namespace vuk {

namespace {

constexpr char input_failed[] = "Failed to open input file";
constexpr char library_refused[] = "Encode lib can't be initialize";
constexpr char stats_not_found[] = "Statsfile not found!";
constexpr char stats_damaged[] = "Statsfile damaged!";
constexpr char write_failed[] = "Failed to write %s";
constexpr uint32_t progress_interval_ms = 500;
// The largest partition count: its packet bound covers whatever count the
// library settles on.
constexpr int32_t bound_log2_partitions = 3;
// A raw picture buffer's room for its 64-byte alignment.
constexpr size_t picture_slack = 256;

uint32_t clock_ms() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000 +
                               static_cast<uint64_t>(tv.tv_usec) / 1000);
}

bool first_pass(const encoder_settings& s) { return is_first_pass_mode(s.comp_mode); }

void write_bytes(std::FILE* file, const void* data, size_t count, const char* name) {
  if (count && std::fwrite(data, 1, count, file) != count) fatal(write_failed, name);
}

void write_word(std::FILE* file, uint32_t value, const char* name) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  write_bytes(file, bytes, sizeof bytes, name);
}

// Closes a file of the run; the standard streams are flushed, not closed.
void close_written(std::FILE*& file, const char* name) {
  if (!file) return;
  std::FILE* f = file;
  file = nullptr;
  const int result = f == stdout ? std::fflush(f) : std::fclose(f);
  if (result != 0) fatal(write_failed, name);
}

uint64_t frame_bytes(const encoder_settings& s) {
  const uint64_t samples = static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height);
  const uint64_t bytes = samples + samples / 2;
  const bool two_bytes = s.input_format == VUK1ENC_INPUT_I420_10 ||
                         s.input_format == VUK1ENC_INPUT_P010 ||
                         s.input_format == VUK1ENC_INPUT_I420_16;
  return two_bytes ? 2 * bytes : bytes;
}

// The first picture of a pass; its absence ends the program.
void read_first_picture(encoder_app& app) {
  if (app.input_kind == encoder_input_y4m) {
    // The reader's picture is planar 4:2:0 whatever it converts from: its
    // whole buffer, not the part read straight into place, is what the
    // library reads.
    if (static_cast<uint64_t>(app.y4m.dst_buf_size) != app.frame_size ||
        y4m_input_fetch_frame(app.y4m, app.input) != 1) {
      fatal(input_failed);
    }
    app.picture = app.y4m.dst;
    return;
  }
  app.picture_allocation = std::malloc(app.frame_size + picture_slack);
  if (!app.picture_allocation) fatal("memory error");
  auto* base = static_cast<uint8_t*>(app.picture_allocation);
  app.picture = base + (-reinterpret_cast<uintptr_t>(base) & 63);
  // The probe's bytes start the first picture.
  const size_t kept = static_cast<size_t>(app.probe_count);
  std::memcpy(app.picture, app.probe, kept);
  const size_t rest = app.frame_size - kept;
  const size_t got = std::fread(app.picture + kept, 1, rest, app.input);
  if (got != rest) {
    if (std::ferror(app.input)) {
      warn_file_cause(app.input_name, stdin, std::strerror(errno));
    } else if (kept + got == 0) {
      warn_file_cause(app.input_name, stdin, empty_input_cause);
    }
    fatal(input_failed);
  }
}

// 1 when the next picture is in place, anything else ends the pass.
int read_next_picture(encoder_app& app) {
  if (app.input_kind == encoder_input_y4m) return y4m_input_fetch_frame(app.y4m, app.input);
  return std::fread(app.picture, 1, app.frame_size, app.input) == app.frame_size ? 1 : 0;
}

void close_input(encoder_app& app) {
  if (app.input_kind == encoder_input_y4m) {
    y4m_input_close(app.y4m);
  } else {
    std::free(app.picture_allocation);
    app.picture_allocation = nullptr;
  }
  app.picture = nullptr;
  if (app.input && app.input != stdin) std::fclose(app.input);
  app.input = nullptr;
}

void take_statistics(encoder_app& app) {
  std::free(app.stats_data);
  app.stats_data = read_statistics_file(app.settings.vbr_stat_f);
  app.settings.stats_block = app.stats_data;
}

// Speed and bit rate of the progress line and the pass lines.
struct pass_figures {
  float speed;
  int bitrate;
};

pass_figures figures_after(const encoder_app& app, uint32_t elapsed) {
  const encoder_settings& s = app.settings;
  const uint64_t frames = app.frame_counter;
  pass_figures f;
  f.speed = static_cast<float>(static_cast<double>(frames) * 1000.0 + 1.0) /
            static_cast<float>(elapsed + 1);
  const uint64_t divisor = static_cast<uint64_t>(int64_t{s.fps_scale}) * frames * 125;
  f.bitrate = divisor == 0 ? 0
                           : static_cast<int>(static_cast<uint64_t>(int64_t{s.fps_rate}) *
                                              app.total_bytes / divisor);
  return f;
}

// The progress line at the clock's last reading; `key` is the last frame's
// key flag (its class's PSNR is shown).
void print_progress(encoder_app& app, int32_t key) {
  const progress_clock& c = app.clock;
  const pass_figures f = figures_after(app, c.now - c.start);
  if (!app.settings.metrics) {
    std::fprintf(stderr, "Encode fr=%-7i speed=%4.3f fps  av.bitrate=%i kbit/s   \r",
                 static_cast<int>(app.frame_counter), static_cast<double>(f.speed), f.bitrate);
    return;
  }
  double psnr[4];
  app.library->get_psnr(app.handle, psnr, key ? 0 : 1);
  std::fprintf(stderr, "Encode fr=%-7i speed=%4.3f fps  av.bitrate=%i kbit/s  PSNR-Y=%2.3f dB\r",
               static_cast<int>(app.frame_counter), static_cast<double>(f.speed), f.bitrate,
               psnr[0]);
}

void show_progress(encoder_app& app, int32_t key) {
  progress_clock& c = app.clock;
  c.now = clock_ms();
  if (c.next_refresh > c.now) return;
  c.next_refresh = c.now + progress_interval_ms;
  print_progress(app, key);
}

// The output of one frame that is not a first pass's.
void write_packet(encoder_app& app, uint32_t size, int32_t key) {
  if (app.output_kind == encoder_output_raw) {
    write_bytes(app.output, app.packet, size, app.output_name);
    return;
  }
  if (app.output_kind != encoder_output_avi) return;
  const int result = avi_writer_write_frame(app.avi, app.packet, size, key);
  if (result == avi_written) return;
  if (result == avi_write_failed) fatal(write_failed, app.output_name);
  // The file stays complete with the frames written so far.
  const uint32_t written = app.avi.frame_count;
  if (avi_writer_close(app.avi) != avi_written) fatal(write_failed, app.output_name);
  close_written(app.output, app.output_name);
  if (result == avi_file_full) {
    fatal("The AVI file %s is full (its index holds %u blocks of %u frames); %u frames written",
          app.output_name, avi_default_limits.super_entries, avi_default_limits.block_entries,
          written);
  }
  fatal("A packet of %u bytes does not fit an AVI chunk (at most %u); %u frames written to %s",
        size, avi_max_packet_bytes, written, app.output_name);
}

// Everything that can refuse the pass, before any file is created: the
// input and its first picture, the picture size, the statistics of a
// second pass, the library's size query and set-up, the buffers.
void prepare_pass(encoder_app& app) {
  encoder_settings& s = app.settings;
  open_input(app);
  if (!picture_size_acceptable(s.width, s.height)) {
    fatal("Incorrect input size x=%i, y=%i", s.width, s.height);
  }
  if (s.fps_rate < 1 || s.fps_scale < 1) fatal("Invalid frame rate %d:%d", s.fps_rate, s.fps_scale);
  if (app.pass_count == 0 && app.output_kind == encoder_output_raw) {
    // A rate whose terms do not fit 16 bits is stored as the nearest one
    // that does.
    uint16_t rate = 0, scale = 0;
    header_frame_rate_pair(s.fps_rate, s.fps_scale, rate, scale);
    if (int64_t{rate} * s.fps_scale != int64_t{scale} * s.fps_rate) {
      warn("Frame rate %d:%d does not fit the stream header; stored as %u:%u", s.fps_rate,
           s.fps_scale, static_cast<unsigned>(rate), static_cast<unsigned>(scale));
    }
  }
  ++app.pass_count;
  app.frame_size = static_cast<uint32_t>(frame_bytes(s));
  read_first_picture(app);
  if (s.comp_mode == comp_second_pass) take_statistics(app);

  const encoder_library& lib = *app.library;
  const int64_t work_size = lib.get_cur_mem_size(app.handle, &s);
  if (work_size <= 0) fatal(library_refused);
  app.work_memory = allocate_large_block(static_cast<size_t>(work_size));
  if (!app.work_memory) fatal(library_refused);
  const coded_geometry g = compute_coded_geometry(s);
  app.packet_capacity = vuk1enc_packet_bound(static_cast<int32_t>(g.width),
                                             static_cast<int32_t>(g.height), bound_log2_partitions);
  // Not cleared: the bound reaches 4 GiB, and pages never written cost nothing.
  app.packet = static_cast<uint8_t*>(std::malloc(app.packet_capacity));
  if (!app.packet) fatal("memory error");
  if (lib.init_mem_data(app.handle, app.work_memory) == 0) fatal(library_refused);
}

// The files of the pass, once it cannot be refused any more.
void create_pass_files(encoder_app& app) {
  const encoder_settings& s = app.settings;
  if (open_output(app) == 0) print_encoder_usage();
  if (app.recon_name[0] != '\0') {
    app.recon = std::fopen(app.recon_name, "wb");
    if (!app.recon) {
      warn_file_cause(app.recon_name, nullptr, std::strerror(errno));
      print_encoder_usage();
    }
  }
  if (first_pass(s)) {
    app.stats = std::fopen(s.vbr_stat_f, "w+b");
    if (!app.stats) fatal("Statsfile not create!");
    // Placeholders until the pass knows its level and frame count.
    write_word(app.stats, 0, s.vbr_stat_f);
    write_word(app.stats, 0, s.vbr_stat_f);
    return;
  }
  if (app.output_kind == encoder_output_avi) {
    const avi_stream_format format = {
        static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height),
        static_cast<uint32_t>(s.fps_rate), static_cast<uint32_t>(s.fps_scale)};
    if (avi_writer_open(app.avi, app.output, format) == 0) {
      fatal("Failed to initialize avi writter.");
    }
  }
}

void finish_pass(encoder_app& app) {
  encoder_settings& s = app.settings;
  const encoder_library& lib = *app.library;
  std::free(app.packet);
  app.packet = nullptr;
  if (first_pass(s)) {
    s.quality_level = lib.get_vbr_por(app.handle);
    if (std::fseek(app.stats, 0, SEEK_SET) != 0) fatal(write_failed, s.vbr_stat_f);
    write_word(app.stats, static_cast<uint32_t>(s.quality_level), s.vbr_stat_f);
    write_word(app.stats, app.frame_counter, s.vbr_stat_f);
    close_written(app.stats, s.vbr_stat_f);
  }
  lib.stop_encoder(app.handle);
  std::free(app.work_memory);
  app.work_memory = nullptr;
  close_input(app);
  if (!first_pass(s) && app.output_kind == encoder_output_avi &&
      avi_writer_close(app.avi) != avi_written) {
    fatal(write_failed, app.output_name);
  }
  close_written(app.output, app.output_name);
  close_written(app.recon, app.recon_name);
}

}  // namespace

float fast_first_pass_scale(int32_t width, int32_t height) {
  const float x = 64000000.0f / static_cast<float>(width * height);
  const float f = static_cast<float>(std::pow(static_cast<double>(x), 0.25));
  if (f > 4.0f) return 4.0f;
  return f > 1.2f ? f : 1.2f;
}

uint32_t scaled_statistics_value(uint32_t size, float scale) {
  const float v = static_cast<float>(size) * scale + 0.5f;
  // Converting a float beyond the target's range is undefined: the largest
  // word stands for anything larger.
  return v >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(v);
}

uint32_t* read_statistics_file(const char* name) {
  std::FILE* file = std::fopen(name, "rb");
  if (!file) fatal(stats_not_found);
  struct stat st;
  const bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
  const uint64_t size = regular ? static_cast<uint64_t>(st.st_size) : 0;
  const uint64_t frames = size >= 8 ? (size - 8) / 4 : 0;
  if (!regular || size < 12 || (size - 8) % 4 != 0 || frames > max_statistics_frames) {
    std::fclose(file);
    fatal(stats_damaged);
  }
  auto* block = static_cast<uint32_t*>(std::malloc(size + statistics_tail_bytes));
  if (!block) fatal("memory error");
  const bool read = std::fread(block, 1, size, file) == size;
  std::fclose(file);
  std::memset(reinterpret_cast<uint8_t*>(block) + size, 0, statistics_tail_bytes);
  bool any_size = false;
  for (uint64_t k = 0; read && k < frames && !any_size; ++k) any_size = block[2 + k] != 0;
  if (!read || block[1] != frames || !any_size) fatal(stats_damaged);
  return block;
}

void run_encoder_pass(encoder_app& app) {
  prepare_pass(app);
  create_pass_files(app);
  encoder_settings& s = app.settings;
  const encoder_library& lib = *app.library;
  const bool stats_pass = first_pass(s);
  const bool scaled = stats_pass && s.first_pass_mode == 2;
  const float scale = scaled ? fast_first_pass_scale(s.width, s.height) : 1.0f;
  app.frame_counter = 0;
  app.total_bytes = 0;
  app.clock.now = clock_ms();
  app.clock.start = app.clock.next_refresh = app.clock.now;
  int32_t key = 0;
  for (;;) {
    key = 0;
    const uint32_t size = lib.process_enc_frame(app.handle, app.picture, &key, app.packet);
    if (size > app.packet_capacity) {
      fatal("The encoder returned %u bytes for a packet buffer of %llu", size,
            static_cast<unsigned long long>(app.packet_capacity));
    }
    app.last_packet_size = size;
    if (app.recon) {
      const uint8_t* recon = nullptr;
      const uint32_t bytes = lib.get_recon_frame(app.handle, &recon);
      write_bytes(app.recon, recon, bytes, app.recon_name);
    }
    // The library dropped the frame: nothing goes out, and a first pass
    // records 0 so that later frames keep their positions.
    if (size == 0) warn("Frame %u dropped by the encoder", app.frame_counter);
    if (stats_pass) {
      write_word(app.stats, scaled ? scaled_statistics_value(size, scale) : size, s.vbr_stat_f);
    } else if (size != 0) {
      write_packet(app, size, key);
    }
    app.total_bytes += size;
    ++app.frame_counter;
    show_progress(app, key);
    if (read_next_picture(app) != 1) break;
    if (app.frame_limit != 0 && app.frame_counter >= app.frame_limit) break;
  }
  // The pass's last figures stay on the screen, on their own line.
  print_progress(app, key);
  std::fputc('\n', stderr);
  finish_pass(app);
}

bool plan_following_pass(encoder_app& app) {
  encoder_settings& s = app.settings;
  if (app.multi_pass == multi_pass_none) return false;
  const uint32_t t = app.clock.now - app.clock.start;
  const int minutes = static_cast<int>(t / 60000);
  const int seconds = static_cast<int>(t / 1000) - minutes * 60;
  const pass_figures f = figures_after(app, t);
  const char* line = s.comp_mode == comp_first_pass_level
                         ? "1st pass+ stat: Time=%-2i min %2isec Qlev=%-3iSpeed=%2.2f fps "
                           "Bitrate=%-6ikbit/s\n\n"
                         : "1st pass stat: Time=%-2i min %2isec Qlev=%-3iSpeed=%2.2f fps "
                           "Bitrate=%-6ikbit/s\n\n";
  std::fprintf(stderr, line, minutes, seconds, s.quality_level, static_cast<double>(f.speed),
               f.bitrate);
  if (s.comp_mode == comp_first_pass_level) {
    app.multi_pass = multi_pass_none;
    s.comp_mode = comp_second_pass;
    return true;
  }
  take_statistics(app);
  const encoder_library& lib = *app.library;
  const int32_t r = lib.test_secondary_pass_encoder(app.handle, &s);
  s.quality_level = lib.get_vbr_por(app.handle);
  if (r < 0) fatal(stats_not_found);
  if (r == 0 && app.multi_pass == multi_pass_all) {
    app.multi_pass = multi_pass_none;
    s.comp_mode = comp_second_pass;
    return true;
  }
  // Another first pass at the adjusted level; after a fast one, vbr_all_3_p
  // codes the full picture.
  s.comp_mode = comp_first_pass_level;
  if (app.multi_pass == multi_pass_all_3 && s.first_pass_mode == 2) s.first_pass_mode = 1;
  return true;
}

int encoder_cli_main(int argc, char** argv, const encoder_library& library) {
  // On the heap: the record holds the AVI writer's header image and indexes.
  auto app_storage = std::make_unique<encoder_app>();
  encoder_app& app = *app_storage;
  app.library = &library;
  print_encoder_banner();
  char** list = parse_encoder_arguments(app, argc, argv);
  select_output(app);
  app.handle_block = allocate_large_block(library.get_h_size());
  if (!app.handle_block) fatal("memory error");
  app.handle = library.init_s_handle(app.handle_block, nullptr);
  if (!app.handle) fatal(library_refused);
  do {
    run_encoder_pass(app);
  } while (plan_following_pass(app));
  if (app.debug) print_debug_report(app);
  if (app.settings.metrics) write_metrics_reports(app);
  std::free(app.handle_block);
  std::free(app.stats_data);
  std::free(list);
  return 0;
}

}  // namespace vuk
