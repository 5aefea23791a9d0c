/*
 * Runs the decoder from the command line to the exit status over one zero-initialised state record
 * that the steps pass along and fill. The options and the input name come first, then the
 * library's handle, the opened input and its first packet, whose sequence header fixes picture
 * size, pitch and reference count. Work memory, picture buffer and output follow, because they
 * depend on those settings. The loop decodes the packet in the shared buffer, writes the picture
 * and reads the next packet over it. A refusal before the loop ends the process, while a packet
 * that fails to decode is only counted.
 */
#include "decoder/decoder_flow.h"

#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/large_blocks.h"
#include "common/messages.h"
#include "core/geometry.h"
#include "decoder/decoder_input.h"
#include "decoder/decoder_output.h"
#include "decoder/packet_head.h"

namespace vuk {

namespace {

constexpr uint32_t progress_interval_ms = 500;
constexpr uint64_t picture_alignment = 64;
// Covers the up to 63 bytes that aligning the picture can skip at the front of the allocation,
// which leaves at least 193 bytes behind the picture.
constexpr uint64_t output_slack = 256;

// An option takes effect through its entry in option_pass_table and shows in the help through
// decoder_help_options, so a new one needs both.
const option_def opt_output = {"o", "output", 1, "Output filename, y4m or yuv raw", nullptr};
const option_def opt_limit = {nullptr, "limit", 1, "Stop decoding after n input frames", nullptr};
const option_def opt_no_out = {nullptr, "no_out", 0, "Don't write the decoded frames", nullptr};
const option_def opt_yv12 = {nullptr, "yv12", 0, "Output file is YV12 ", nullptr};
const option_def opt_i420 = {nullptr, "i420", 0, "Output file is I420 (default)", nullptr};
const option_def opt_i420p10 = {nullptr, "i420p10", 0, "Output file is 10 bit I420", nullptr};
const option_def opt_i420p16 = {nullptr, "i420p16", 0, "Output file is 16 bit I420", nullptr};
const option_def opt_out_yuv4mpeg = {nullptr, "out_yuv4mpeg", 0,
                                     "Output file is YUV4MPEG2 container", nullptr};
const option_def opt_input_raw = {nullptr, "input_raw", 0, "Input file is raw VUK stream", nullptr};
const option_def opt_input_avi = {nullptr, "input_avi", 0, "Input file is avi container", nullptr};
const option_def opt_threads = {"t", "threads", 1, "Max number of threads to use", nullptr};
const option_def opt_verbose = {"v", "verbose", 0, "Show decoder parameters (accepted, no effect)",
                                nullptr};

// The four format options write this one field, so the last one applied wins over the I420 default
// set before the option pass.
void set_format(decoder_app_state& s, uint32_t code) { s.settings.output_format = code; }

// The option pass tries the options in this order.
const option_action<decoder_app_state> option_pass_table[] = {
    {&opt_output,
     [](decoder_app_state& s, const option_match& m) {
       // Up to 259 characters pass, so the copy with its terminator fills at most the 260 bytes of
       // the field.
       const size_t length = std::strlen(m.value);
       if (length >= decoder_name_bytes) usage_error("Output filename too long.\n");
       std::memcpy(s.output_pattern, m.value, length + 1);
     }},
    {&opt_yv12, [](decoder_app_state& s, const option_match&) { set_format(s, 5); }},
    {&opt_i420, [](decoder_app_state& s, const option_match&) { set_format(s, 6); }},
    {&opt_i420p10, [](decoder_app_state& s, const option_match&) { set_format(s, 9); }},
    {&opt_i420p16, [](decoder_app_state& s, const option_match&) { set_format(s, 10); }},
    {&opt_limit,
     [](decoder_app_state& s, const option_match& m) { s.limit = parse_uint_option(m); }},
    {&opt_out_yuv4mpeg, [](decoder_app_state& s, const option_match&) { s.y4m_option = 1; }},
    {&opt_input_raw,
     [](decoder_app_state& s, const option_match&) { s.input_option = decoder_input_raw; }},
    {&opt_input_avi,
     [](decoder_app_state& s, const option_match&) { s.input_option = decoder_input_avi; }},
    {&opt_verbose, [](decoder_app_state& s, const option_match&) { s.verbose = 1; }},
    {&opt_no_out, [](decoder_app_state& s, const option_match&) { s.no_out = 1; }},
    {&opt_threads,
     [](decoder_app_state& s, const option_match& m) {
       s.settings.threads = static_cast<uint32_t>(parse_threads_option(m));
     }},
    {&help_option,
     [](decoder_app_state&, const option_match&) { print_registered_usage(stdout, 0); }},
};

// The value wraps after 2^32 ms, about 49.7 days. Elapsed times are unsigned 32-bit differences
// and stay right across a wrap: 5 - 4294967290 gives 11.
uint32_t clock_ms() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000 +
                               static_cast<uint64_t>(tv.tv_usec) / 1000);
}

// Sets up the library for the settings as they stand; `failure` is the
// message of a refusal.
void start_library(decoder_app_state& state, const char* failure) {
  const decoder_library& lib = *state.library;
  // The size depends on the settings, so they must be complete here. A size of 0 is the library's
  // refusal of them.
  const uint64_t size = lib.get_cur_mem_size(state.handle, &state.settings);
  if (size == 0) fatal("%s", failure);
  state.work_block = size <= SIZE_MAX ? allocate_large_block(static_cast<size_t>(size)) : nullptr;
  if (!state.work_block) fatal("%s", failure);
  if (lib.init_mem_data(state.handle, state.work_block) == 0) fatal("%s", failure);
}

// A null work_block marks the library as stopped, which makes a second call do nothing. The
// decoder is stopped while its work memory still exists; the handle stays for the next
// start_library.
void stop_library(decoder_app_state& state) {
  if (!state.work_block) return;
  state.library->stop_decoder(state.handle);
  std::free(state.work_block);
  state.work_block = nullptr;
}

// Runs between two packets: the packet that asked for more references already waits in
// state.packet and is decoded by the restarted library. Only the reference count changes, so the
// picture buffer and the open output still fit.
void reinitialise_decoder(decoder_app_state& state, uint32_t ref_count) {
  stop_library(state);
  state.settings.ref_count = ref_count;
  start_library(state, "Decode lib can't be reinitialize");
}

// Rounds up to a multiple of 16: 1080 becomes 1088, and 1088 stays.
uint32_t rounded16(uint32_t v) { return (v + 15) & ~15u; }

// The size comes from the first packet's sequence header, which the
// library compares every key packet with; the AVI main header must agree
// with it as the library compares sizes.
void take_avi_picture_size(decoder_app_state& state) {
  const stream_header_info& h = state.first_header;
  // A stream header of 1920x1080 agrees with an AVI header of 1920x1088, since both heights round
  // to 1088; an AVI height of 1072 is refused.
  if (rounded16(h.width) != rounded16(state.avi.width) ||
      rounded16(h.height) != rounded16(state.avi.height)) {
    warn("AVI: %s", "frame size differs from the stream header");
    fatal("Failed to open input file");
  }
  // Replaces the main header's size, which open_avi_input stored and which may be the rounded one,
  // with the exact size.
  state.settings.width = h.width;
  state.settings.height = h.height;
}

// Reads and checks the first packet and fills the settings from it.
next_packet take_first_packet(decoder_app_state& state) {
  decoder_settings& s = state.settings;
  // The size is still the one the input opener stored. It is checked before the packet limit is
  // computed from it.
  if (!picture_size_acceptable(s.width, s.height)) {
    fatal("Incorrect input size x=%i, y=%i", static_cast<int>(s.width), static_cast<int>(s.height));
  }
  // Must be set before the first read: the readers compare with it, and at its initial 0 even the
  // smallest packet would count as too large.
  state.packet_limit = packet_limit_for(s.width, s.height);
  const next_packet first = read_first_packet(state);
  if (first.status != packet_in_buffer) {
    fatal(state.input_kind == decoder_input_avi ? "Failed to open input file"
                                                : "Failed to read input file");
  }
  // A result of 3 is required because the size and the reference count below come from
  // first_header. An oversized first packet also gets here, with only its leading bytes in the
  // buffer.
  if (state.library->parse_vuk_header(state.packet, &state.first_header) != 3) {
    fatal("Decode error wrong stream header");
  }
  if (state.input_kind == decoder_input_avi) take_avi_picture_size(state);
  // Pitch and line count in the converters' units: the width is the pitch
  // of every planar code, bytes for 8-bit samples and words for 16-bit ones.
  s.output_pitch[0] = static_cast<int32_t>(s.width);
  s.output_lines[0] = static_cast<int32_t>(s.height);
  // With 0 here, the first later header that carries a count of 1 or more makes the loop
  // re-initialise the library.
  s.ref_count = state.first_header.has_ref_count ? state.first_header.ref_count : 0;
  return first;
}

void allocate_picture(decoder_app_state& state) {
  state.frame_size = decoded_frame_size(state.settings);
  const uint64_t bytes = state.frame_size + output_slack;
  state.output_allocation = bytes <= SIZE_MAX ? std::malloc(bytes) : nullptr;
  if (!state.output_allocation) fatal("memory error");
  // Rounds the address up to a multiple of 64: 0x1010 becomes 0x1040. The original pointer stays
  // in output_allocation, as that is the one to free.
  const uintptr_t at = reinterpret_cast<uintptr_t>(state.output_allocation);
  state.picture =
      reinterpret_cast<uint8_t*>((at + picture_alignment - 1) & ~(picture_alignment - 1));
  // Written for a packet that fails before any picture was decoded.
  fill_black_picture(state.picture, state.settings);
}

// Says why the loop ended when the input did not simply run out.
void report_loop_end(const decoder_app_state& state, packet_status status) {
  // The counter was raised after the last decoded packet, so it is the zero-based number of the
  // packet that could not be read. A plain end of input prints nothing.
  if (status == packet_input_cut) warn("Input ends inside packet %u", state.frame_counter);
  if (status == packet_head_invalid) {
    warn("Invalid packet header at packet %u", state.frame_counter);
  }
}

// `current` describes the packet already in state.packet, so each turn decodes first and reads
// afterwards. The first packet is therefore decoded whatever the limit is.
void run_decode_loop(decoder_app_state& state, next_packet current) {
  const decoder_library& lib = *state.library;
  state.clock.start = state.clock.next_refresh = state.clock.now = clock_ms();
  for (;;) {
    // A nonzero result means the packet failed. The loop goes on, and the run counts as failed
    // only if no packet decodes.
    if (lib.process_dec_frame(state.handle, state.packet, current.length, nullptr, state.picture)) {
      warn_decode_error(state.frame_counter);
      ++state.decode_errors;
    } else if (!is_one_byte_packet(state.packet[0])) {
      ++state.pictures_decoded;  // a one-byte packet decodes to nothing
    }
    // Reached for failed and one-byte packets too, with the picture buffer as it stands, so the
    // output stays in step with the input packets.
    write_decoded_picture(state);
    ++state.frame_counter;
    const uint32_t now = clock_ms();
    state.clock.now = now;
    // next_refresh starts at the loop's start time, so the first packet prints at once. If that
    // happens at 1020 ms, the next line is due from 1520 ms.
    if (state.clock.next_refresh <= now) {
      state.clock.next_refresh = now + progress_interval_ms;
      print_decode_progress(state.frame_counter, now - state.clock.start);
    }
    // Overwrites the decoded packet and may move the buffer, so state.packet has to be read afresh
    // on the next turn.
    current = read_next_packet(state);
    if (current.status != packet_in_buffer) {
      report_loop_end(state, current.status);
      return;
    }
    // The count only grows: with 3 in the settings, a header asking for 2 changes nothing and one
    // asking for 4 restarts the library. Packets that carry no count report 0.
    if (static_cast<int32_t>(current.ref_count) > static_cast<int32_t>(state.settings.ref_count)) {
      reinitialise_decoder(state, current.ref_count);
    }
    // Tested after the next packet was read: with a limit of 1, one packet is decoded and the
    // second is read but dropped.
    if (state.limit != 0 && state.frame_counter >= state.limit) return;
  }
}

}  // namespace

// The explicit size rejects a further entry at compile time until decoder_help_option_count is
// raised.
const option_def* const decoder_help_options[decoder_help_option_count + 1] = {
    &opt_output,  &opt_limit,   &opt_no_out,       &opt_yv12,      &opt_i420,
    &opt_i420p10, &opt_i420p16, &opt_out_yuv4mpeg, &opt_input_raw, &opt_input_avi,
    &opt_threads, &opt_verbose, &help_option,      nullptr,
};

void write_decoder_usage(std::FILE* text) {
  write_usage_head(text);
  print_option_help(stdout, decoder_help_options);
  std::fprintf(text,
               "\nOutput File Patterns:\n\n"
               "  The -o argument specifies the name of the file(s) to write to. If the\n"
               "  argument does not include any escape characters, the output will be\n"
               "  written to a file. Otherwise, the filename will be calculated by\n"
               "  expanding the following escape characters:\n\n"
               "\t%%w   - Frame width\n"
               "\t%%h   - Frame height\n\n"
               "  If the -o option is not specified, the output will be\n"
               "  directed to stdout.\n"
               "\nExit Status:\n\n"
               "  0 when at least one picture of the input decoded (a packet that fails\n"
               "  is a warning, and the previous picture is written again); 1 when not\n"
               "  one did, and on every other error.\n");
}

void print_decoder_usage() {
  write_decoder_usage(stderr);
  std::exit(1);
}

void warn_decode_error(uint32_t frame_index) {
  warn("Decode error on frame %-7i\n", static_cast<int>(frame_index));
}

char** parse_decoder_arguments(decoder_app_state& state, int argc, char** argv) {
  register_usage(argc > 0 && argv[0] ? argv[0] : "vuk1dec", write_decoder_usage);
  char** list = copy_argv(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0));
  if (!list) fatal("memory error");
  // Set before the option pass so that a format option can replace it.
  state.settings.output_format = VUK1DEC_OUTPUT_I420;
  apply_option_table(list, state, option_pass_table);
  // After the option pass the first remaining argument is taken as the input name, so an empty
  // list means that none was given.
  if (!list[0]) print_decoder_usage();
  for (char** p = list; *p; ++p) {
    // A lone "-" is let through as a name; the raw reader takes it for standard input.
    if ((*p)[0] == '-' && (*p)[1] != '\0') usage_error("Error: Unrecognized option %s\n", *p);
  }
  const size_t length = std::strlen(list[0]);
  if (length >= decoder_name_bytes) usage_error("Input filename too long.\n");
  std::memcpy(state.input_name, list[0], length + 1);
  return list;
}

void print_decode_progress(uint32_t frames, uint32_t elapsed_ms) {
  // Adding 1 to both sides avoids a division by zero: 100 packets in 999 ms give 100001 / 1000 =
  // 100.001. The 64-bit sum keeps the largest elapsed time from wrapping to 0.
  const float speed = static_cast<float>(frames * 1000.0 + 1.0) /
                      static_cast<float>(static_cast<uint64_t>(elapsed_ms) + 1);
  std::fprintf(stderr, "Decode fr=%-7i speed=%2.3f fps   \r", static_cast<int>(frames),
               static_cast<double>(speed));
}

int decoder_cli_main(int argc, char** argv, const decoder_library& library) {
  const uint32_t v = vd_get_version_n();
  // Major is the top byte, minor the middle 16 bits and patch the low byte: 0x01000203 prints as
  // v1.02.3.
  std::fprintf(stderr, "\nDecoder: VUK-1 v%u.%02u.%u\n\n", v >> 24, (v >> 8) & 0xFFFF, v & 0xFF);
  // On the heap because the AVI reader inside holds a 32 KB header buffer. The parentheses zero
  // the record, and the code relies on that for null pointers, zero counters and absent options.
  std::unique_ptr<decoder_app_state> owned(new (std::nothrow) decoder_app_state());
  if (!owned) fatal("memory error");
  decoder_app_state& state = *owned;
  state.library = &library;
  char** list = parse_decoder_arguments(state, argc, argv);

  const uint64_t handle_bytes = library.get_h_size();
  state.handle_block =
      handle_bytes <= SIZE_MAX ? allocate_large_block(static_cast<size_t>(handle_bytes)) : nullptr;
  if (!state.handle_block) fatal("memory error");
  state.handle = library.inits_handle(state.handle_block, nullptr);
  if (!state.handle) fatal("Decode lib can't be initialize");

  // Nothing is created before the input and its first packet are checked
  // and the library has taken the settings.
  state.input_kind = open_decoder_input(state);
  if (state.input_kind == 0) fatal("Failed to open input file");
  const next_packet first = take_first_packet(state);
  if (select_decoder_output(state) == decoder_output_refused) print_decoder_usage();
  start_library(state, "Decode lib can't be initialize");
  allocate_picture(state);
  if (open_decoder_output(state) == decoder_output_refused) print_decoder_usage();

  run_decode_loop(state, first);

  if (state.decode_errors) warn("%u decode errors", state.decode_errors);
  // Uses the time of the last loop turn, so the final figure leaves out what came after it. The
  // newline then ends the line that the carriage returns kept overwriting.
  print_decode_progress(state.frame_counter, state.clock.now - state.clock.start);
  std::fputc('\n', stderr);
  std::free(state.output_allocation);
  // Has to come before handle_block is freed, since stopping the decoder uses the handle inside
  // it.
  stop_library(state);
  close_decoder_input(state);
  close_decoder_output(state);
  std::free(state.handle_block);
  std::free(list);
  // Only black or repeated pictures were written: the run failed.
  if (state.pictures_decoded == 0) {
    fatal("Not one picture of the input decoded (%u decode errors)", state.decode_errors);
  }
  return 0;
}

}  // namespace vuk
