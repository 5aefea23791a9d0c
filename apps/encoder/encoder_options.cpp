/*
 * Turns the command line into a filled encoder_app: settings, file names and run flags.
 * parse_encoder_arguments drives the work on its own copy of the arguments: default settings
 * first, then presets, then the other options, with each pass taking what it recognises out of the
 * copy. What remains is checked for unknown options and then supplies the input name. Apart from
 * the preset, an option consists of an option_def and an entry in option_pass_table whose action
 * stores the value. The usage text is fed by a separate list, encoder_help_options, so a new
 * option has to be added to both.
 */
#include "encoder/encoder_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/messages.h"
#include "core/geometry.h"
#include "encoder/settings.h"

namespace vuk {

namespace {

// The statistics name the presets write is in another platform's path
// syntax; here the program's default is this file in the current directory.
constexpr char default_stat_name[] = "vuk_stat.sta";
// sizeof counts the terminating zero, so a name that passes here can be copied whole, with its
// end, by the memcpy in parse_encoder_arguments.
static_assert(sizeof(default_stat_name) <= VUK1ENC_STAT_NAME_BYTES);

constexpr int64_t int32_max = INT32_MAX;

// The number beside a name is what parse_int_option yields for it, and the {nullptr, 0} entry ends
// the list. Values 0 to 4 reach the encoder settings unchanged; 5 and 6 are modes of this program,
// which the comp_mode action turns into a multi-pass plan.
constexpr option_enum comp_mode_names[] = {{"qv_b", 0},        {"vbr_1_p", 1}, {"vbr_2_p", 2},
                                           {"abr", 3},         {"cbr", 4},     {"vbr_all_p", 5},
                                           {"vbr_all_3_p", 6}, {nullptr, 0}};
constexpr option_enum bit_depth_names[] = {{"8", 0}, {"10", 1}, {"12", 2}, {nullptr, 0}};
constexpr option_enum first_pass_names[] = {{"slow", 0}, {"medium", 1}, {"fast", 2}, {nullptr, 0}};
// Up to 8_threads the value is the base-2 logarithm of the count, so 4_threads gives 2 and
// 8_threads gives 3, ready for log2_partitions. The value of auto is not a logarithm and is caught
// before it could be stored there.
constexpr option_enum entropy_names[] = {{"1_threads", 0}, {"2_threads", 1}, {"4_threads", 2},
                                         {"8_threads", 3}, {"auto", 4},      {nullptr, 0}};
// The numbers go into me_mode unchanged and skip 1, so they cannot be derived from a name's
// position in the list.
constexpr option_enum me_mode_names[] = {{"ultrafast", 0}, {"faster", 2}, {"fast", 3},
                                         {"standard", 4},  {"slow", 5},   {"slower", 6},
                                         {nullptr, 0}};
constexpr option_enum sub_me_names[] = {
    {"fastest", 0}, {"fast", 1}, {"medium", 2}, {"slow", 3}, {nullptr, 0}};
constexpr option_enum tr_mode_names[] = {{"fast", 0}, {"medium", 1}, {"slow", 2}, {nullptr, 0}};
// Value 3 has no name here; as with me_mode_names, the numbers have to stay written out.
constexpr option_enum colour_space_names[] = {{"Not Set", 0},   {"BT_601", 1},  {"BT_709", 2},
                                              {"SMPTE_240", 4}, {"BT_2020", 5}, {"BT_2020_NC", 6},
                                              {nullptr, 0}};
constexpr option_enum transfer_names[] = {{"Not Set", 0},    {"BT_709", 1},     {"22_240M", 2},
                                          {"BT_2020_10", 3}, {"BT_2020_12", 4}, {"BT_2084", 5},
                                          {"HLG", 6},        {nullptr, 0}};
constexpr option_enum primaries_names[] = {{"Not Set", 0},       {"BT_709", 1},
                                           {"BT_470_2_SysM", 2}, {"BT_470_2_SysBG", 3},
                                           {"BT_2020", 4},       {nullptr, 0}};
constexpr option_enum range_names[] = {{"Full", 0}, {"Limited", 1}, {nullptr, 0}};
// Values 1 and 2 both mean interlaced and differ in which field comes first; the action of the
// option splits them into two settings.
constexpr option_enum interlace_names[] = {
    {"progressive", 0}, {"upper_field_first", 1}, {"lower_field_first", 2}, {nullptr, 0}};
constexpr option_enum preset_names[] = {{"def", VUK1ENC_PRESET_DEFAULT},
                                        {"fast", VUK1ENC_PRESET_FAST},
                                        {"faster", VUK1ENC_PRESET_FASTER},
                                        {nullptr, 0}};

// This and the next constant repeat the numbers of vbr_all_p and vbr_all_3_p in comp_mode_names
// and have to change with them. Otherwise the action would store a number in comp_mode that is
// meant for this program alone.
constexpr int comp_mode_all_p = 5;
constexpr int comp_mode_all_3_p = 6;
// Has to equal the number of auto in entropy_names, or that number would be stored as a logarithm
// of the partition count.
constexpr int entropy_mode_auto = 4;

// The fields of an option are its short name or null, its long name, 1 if it takes a value, its
// help text, and the list of accepted value names or null when the value is free.
const option_def opt_output = {"o", "output", 1, "Output filename .avi or raw stream", nullptr};
const option_def opt_comp_mode = {"c", "comp_mode", 1, "Rate control mode", comp_mode_names};
const option_def opt_bit_depth = {nullptr, "bit-depth", 1, "Bit depth for codec", bit_depth_names};
const option_def opt_viz_dist = {"q", "viz_dist", 1, "Vizual dstortion /porog/ (default=46)",
                                 nullptr};
const option_def opt_vbr_stat_f = {nullptr, "vbr_stat_f", 1, "VBR first pass statistics file name",
                                   nullptr};
const option_def opt_limit = {nullptr, "limit", 1, "Stop encoding after n input frames", nullptr};
const option_def opt_verbose = {"v", "verbose", 0, "Show encoder parameters (accepted, no effect)",
                                nullptr};
const option_def opt_metrics = {nullptr, "metrics", 0, "Show objective metrics after encoding",
                                nullptr};
const option_def opt_input_res = {nullptr, "input_res", 1,
                                  "Frame size (Frame width)x(Frame height)", nullptr};
const option_def opt_q_hist = {
    nullptr, "q-hist", 1, "Show quantizer histogram (n-buckets) (accepted, no effect)", nullptr};
const option_def opt_rate_hist = {nullptr, "rate-hist", 1,
                                  "Show rate histogram (n-buckets) (accepted, no effect)", nullptr};
const option_def opt_avi_outp = {nullptr, "avi_outp", 0, "Output stream written in AVI container",
                                 nullptr};
const option_def opt_raw_outp = {nullptr, "raw_outp", 0, "RAW output stream", nullptr};
const option_def opt_yv12 = {nullptr, "yv12", 0, "Input file is YV12 ", nullptr};
const option_def opt_i420 = {nullptr, "i420", 0, "Input file is I420 (default)", nullptr};
const option_def opt_i420p10 = {nullptr, "i420p10", 0, "Input file is 10bit I420", nullptr};
const option_def opt_i420p16 = {nullptr, "i420p16", 0, "Input file is 16bit I420", nullptr};
const option_def opt_threads = {"t", "threads", 1, "Max number of threads to use", nullptr};
const option_def opt_out_bitrt = {"b", "out_bitrt", 1, "Bitrate (kbps)", nullptr};
const option_def opt_first_pass_mode = {nullptr, "first_pass_mode", 1, "First pass speed mode",
                                        first_pass_names};
const option_def opt_width = {"w", "width", 1, "Frame width", nullptr};
const option_def opt_height = {"h", "height", 1, "Frame height", nullptr};
const option_def opt_fps = {nullptr, "fps", 1, "Stream frame rate (rate/scale)", nullptr};
const option_def opt_rc_buf_s = {nullptr, "rc_buf_s", 1, "Rate control buffer size (s)", nullptr};
const option_def opt_keyint = {nullptr, "keyint", 1, "Maximum keyframe interval (frames)", nullptr};
const option_def opt_ref_num = {nullptr, "ref_num", 1, "Number of reference frames used", nullptr};
const option_def opt_raw_inp = {nullptr, "raw_inp", 0, "use raw input format", nullptr};
const option_def opt_entropy_mode = {nullptr, "entropy_mode", 1, "Max number entropy threads",
                                     entropy_names};
const option_def opt_me_mode = {nullptr, "me_mode", 1,
                                "Finite mode desision&motion estimation mode", me_mode_names};
const option_def opt_sub_me_mode = {nullptr, "sub_me_mode", 1, "Motion estimation mode",
                                    sub_me_names};
const option_def opt_no_q_pel = {nullptr, "no_q_pel", 0, "No quarter pixel ME", nullptr};
const option_def opt_no_chroma_me = {nullptr, "no_chroma_me", 0, "No use color in ME", nullptr};
const option_def opt_no_ref_modul = {nullptr, "no_ref_modul", 0,
                                     "Disable quantization level modulation for reference frames",
                                     nullptr};
const option_def opt_vuk_tr_mode = {nullptr, "vuk_tr_mode", 1, "Vuk transform work mode",
                                    tr_mode_names};
const option_def opt_color_scaling = {nullptr, "color_scaling", 1, "Color quantization scaling",
                                      nullptr};
const option_def opt_quant_scaling = {nullptr, "quantizaton_scaling", 1,
                                      "After VUK transform quantization scaling", nullptr};
const option_def opt_debug = {"d", "debug", 0, "Save debug data", nullptr};
const option_def opt_collor_space = {nullptr, "collor_space", 1, "Use collor space",
                                     colour_space_names};
const option_def opt_transfer = {nullptr, "video_transfer_function", 1,
                                 "Set video transfer function", transfer_names};
const option_def opt_primaries = {nullptr, "video_primaries", 1, "Set video primaries",
                                  primaries_names};
const option_def opt_nominal_range = {nullptr, "nominal_range", 1, "Set color range", range_names};
const option_def opt_interlaced = {nullptr, "interlaced", 1, "Compress sourse as interlaced",
                                   interlace_names};

// A file name of an option, never truncated.
void copy_file_name(char (&to)[file_name_bytes], const option_match& m) {
  const size_t length = std::strlen(m.value);
  // A length equal to file_name_bytes is refused too, because the terminating zero needs a byte of
  // its own. Taking the destination as a reference to an array makes the compiler reject a target
  // of another size, so this one check fits every caller.
  if (length >= file_name_bytes) {
    fatal("Option %s: file name longer than %zu characters", m.name, file_name_bytes - 1);
  }
  // The extra byte is the terminating zero.
  std::memcpy(to, m.value, length + 1);
}

// The cast keeps the value intact as long as lo and hi both fit in int32_t, so callers must pass
// such bounds.
int32_t ranged(const option_match& m, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(parse_ranged_option(m, lo, hi));
}

// The option pass tries the options in this order.
const option_action<encoder_app> option_pass_table[] = {
    {&opt_output, [](encoder_app& a, const option_match& m) { copy_file_name(a.output_name, m); }},
    {&encoder_recon_option,
     [](encoder_app& a, const option_match& m) { copy_file_name(a.recon_name, m); }},
    {&opt_yv12,
     [](encoder_app& a, const option_match&) { a.settings.input_format = VUK1ENC_INPUT_YV12; }},
    {&opt_i420,
     [](encoder_app& a, const option_match&) { a.settings.input_format = VUK1ENC_INPUT_I420; }},
    {&opt_i420p10,
     [](encoder_app& a, const option_match&) { a.settings.input_format = VUK1ENC_INPUT_I420_10; }},
    {&opt_i420p16,
     [](encoder_app& a, const option_match&) { a.settings.input_format = VUK1ENC_INPUT_I420_16; }},
    {&opt_raw_inp, [](encoder_app& a, const option_match&) { a.raw_input = 1; }},
    {&opt_avi_outp,
     [](encoder_app& a, const option_match&) { a.forced_output_kind = encoder_output_avi; }},
    {&opt_raw_outp,
     [](encoder_app& a, const option_match&) { a.forced_output_kind = encoder_output_raw; }},
    {&opt_comp_mode,
     [](encoder_app& a, const option_match& m) {
       // With vbr_all_p the value is 5, which selects multi_pass_all and stores
       // VUK1ENC_MODE_ONE_PASS as the encoder's mode; with cbr it is 4, which selects
       // multi_pass_none and is stored as it is. Both fields are written every time, so when the
       // option is given twice nothing of the first choice survives.
       const int32_t v = parse_int_option(m);
       a.multi_pass = v == comp_mode_all_p     ? multi_pass_all
                      : v == comp_mode_all_3_p ? multi_pass_all_3
                                               : multi_pass_none;
       a.settings.comp_mode = a.multi_pass == multi_pass_none ? v : VUK1ENC_MODE_ONE_PASS;
     }},
    {&opt_bit_depth,
     [](encoder_app& a, const option_match& m) {
       a.settings.bit_depth_code = parse_int_option(m);
     }},
    {&opt_interlaced,
     [](encoder_app& a, const option_match& m) {
       // upper_field_first stores interlaced 1 and lower_field_first 0, and lower_field_first
       // stores 1 and 1. progressive clears interlaced and leaves the field order as it was.
       const int32_t v = parse_int_option(m);
       a.settings.interlaced = v != 0;
       if (v == 1) a.settings.lower_field_first = 0;
       if (v == 2) a.settings.lower_field_first = 1;
     }},
    {&opt_viz_dist,
     [](encoder_app& a, const option_match& m) {
       // One number feeds three settings, so -q 46 stores 46 in viz_dist, quality_level and
       // abr_start_quality. Setting only one of them would let the quality words drift apart.
       const int32_t v = ranged(m, 0, max_viz_dist_option);
       a.settings.viz_dist = v;
       a.settings.quality_level = v;
       a.settings.abr_start_quality = v;
     }},
    {&opt_vbr_stat_f,
     [](encoder_app& a, const option_match& m) { copy_file_name(a.settings.vbr_stat_f, m); }},
    {&opt_limit,
     [](encoder_app& a, const option_match& m) {
       // Does not go through ranged, because the upper bound UINT32_MAX does not fit in int32_t.
       a.frame_limit = static_cast<uint32_t>(parse_ranged_option(m, 0, UINT32_MAX));
     }},
    {&opt_verbose, [](encoder_app&, const option_match&) {}},
    {&opt_metrics, [](encoder_app& a, const option_match&) { a.settings.metrics = 1; }},
    {&opt_fps,
     [](encoder_app& a, const option_match& m) {
       // The rate stays a pair of integers, so 30000/1001 ends up as fps_rate 30000 and fps_scale
       // 1001 with no rounding to a decimal rate.
       const rational r = check_rational(m.name, parse_rational_option(m));
       a.settings.fps_rate = r.num;
       a.settings.fps_scale = r.den;
     }},
    {&opt_input_res,
     [](encoder_app& a, const option_match& m) {
       // The size borrows the parser for rationals: the numerator is the width and the denominator
       // is the height. Each is then held to the same 1 to max_coded_size limits as the separate
       // width and height options.
       const rational r = check_rational(m.name, parse_rational_option(m));
       check_option_range(m.name, r.num, 1, max_coded_size);
       check_option_range(m.name, r.den, 1, max_coded_size);
       a.settings.width = r.num;
       a.settings.height = r.den;
     }},
    {&opt_q_hist, [](encoder_app&, const option_match&) {}},
    {&opt_rate_hist, [](encoder_app&, const option_match&) {}},
    {&opt_threads,
     [](encoder_app& a, const option_match& m) { a.settings.threads = parse_threads_option(m); }},
    {&opt_out_bitrt,
     [](encoder_app& a, const option_match& m) {
       // 0 is accepted and raised to 1, while 500 stays 500, so the stored bitrate is at least 1.
       a.settings.bitrate = std::max(ranged(m, 0, int32_max), 1);
     }},
    {&opt_first_pass_mode,
     [](encoder_app& a, const option_match& m) {
       a.settings.first_pass_mode = parse_int_option(m);
     }},
    {&opt_width, [](encoder_app& a,
                    const option_match& m) { a.settings.width = ranged(m, 1, max_coded_size); }},
    {&opt_height, [](encoder_app& a,
                     const option_match& m) { a.settings.height = ranged(m, 1, max_coded_size); }},
    {&opt_rc_buf_s,
     [](encoder_app& a, const option_match& m) {
       // As with the bitrate, 0 is let through and stored as 1.
       a.settings.rc_buf_s = std::max(ranged(m, 0, int32_max), 1);
     }},
    {&opt_keyint,
     [](encoder_app& a, const option_match& m) { a.settings.keyint = ranged(m, 0, int32_max); }},
    {&opt_ref_num,
     [](encoder_app& a, const option_match& m) {
       a.settings.ref_num = ranged(m, 1, max_ref_num_option);
     }},
    {&opt_entropy_mode,
     [](encoder_app& a, const option_match& m) {
       // 2_threads stores 1 and turns the automatic choice off, while auto raises the flag and
       // leaves log2_partitions as it was. Writing the flag in both branches keeps an earlier auto
       // from outliving an explicit count.
       const int32_t v = parse_int_option(m);
       if (v == entropy_mode_auto) {
         a.settings.auto_partitions = 1;
       } else {
         a.settings.log2_partitions = v;
         a.settings.auto_partitions = 0;
       }
     }},
    {&opt_me_mode,
     [](encoder_app& a, const option_match& m) { a.settings.me_mode = parse_int_option(m); }},
    {&opt_sub_me_mode,
     [](encoder_app& a, const option_match& m) { a.settings.sub_me_mode = parse_int_option(m); }},
    {&opt_no_q_pel, [](encoder_app& a, const option_match&) { a.settings.quarter_pel = 0; }},
    {&opt_no_chroma_me, [](encoder_app& a, const option_match&) { a.settings.chroma_me = 0; }},
    {&opt_no_ref_modul, [](encoder_app& a, const option_match&) { a.settings.no_ref_modul = 1; }},
    {&opt_vuk_tr_mode,
     [](encoder_app& a, const option_match& m) { a.settings.vuk_tr_mode = parse_int_option(m); }},
    {&opt_collor_space,
     [](encoder_app& a, const option_match& m) { a.settings.collor_space = parse_int_option(m); }},
    {&opt_transfer,
     [](encoder_app& a, const option_match& m) {
       a.settings.video_transfer_function = parse_int_option(m);
     }},
    {&opt_primaries,
     [](encoder_app& a, const option_match& m) {
       a.settings.video_primaries = parse_int_option(m);
     }},
    {&opt_nominal_range,
     [](encoder_app& a, const option_match& m) {
       a.settings.nominal_range = parse_int_option(m);
       // Records that the range was named on the command line, since the value alone does not tell
       // an explicit choice from a setting that was already there.
       a.nominal_range_option = 1;
     }},
    {&opt_color_scaling,
     [](encoder_app& a, const option_match& m) {
       // The lower bound of 1 keeps a scale of zero out of the settings.
       a.settings.color_scaling = ranged(m, 1, max_scaling);
     }},
    {&opt_quant_scaling,
     [](encoder_app& a, const option_match& m) {
       a.settings.quantizaton_scaling = ranged(m, 1, max_scaling);
     }},
    {&opt_debug, [](encoder_app& a, const option_match&) { a.debug = 1; }},
    {&help_option, [](encoder_app&, const option_match&) { print_registered_usage(stdout, 0); }},
};

}  // namespace

// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to one source file. The option has no entry in option_pass_table, so
// apply_preset_pass has to run first, or the preset would be left in the list and reported as
// unrecognized.
const option_def encoder_preset_option = {"p", "preset", 1, "Use preset: def or fast",
                                          preset_names};
// option_pass_table can take this address before the definition because the header has already
// declared the object.
const option_def encoder_recon_option = {nullptr, "recon", 1,
                                         "Save reconstruct i420 file  =filename", nullptr};

// The size is fixed by the header: 45 options and the closing null. An extra entry does not
// compile until encoder_help_option_count is raised, while a removed one just leaves more nulls at
// the end. Being listed here affects the help text alone; the handling comes from
// option_pass_table or the preset pass.
const option_def* const encoder_help_options[encoder_help_option_count + 1] = {
    &opt_output,
    &opt_comp_mode,
    &opt_bit_depth,
    &opt_viz_dist,
    &opt_vbr_stat_f,
    &opt_limit,
    &opt_verbose,
    &opt_metrics,
    &opt_input_res,
    &opt_q_hist,
    &opt_rate_hist,
    &opt_avi_outp,
    &opt_raw_outp,
    &opt_yv12,
    &opt_i420,
    &opt_i420p10,
    &opt_i420p16,
    &opt_threads,
    &opt_out_bitrt,
    &opt_first_pass_mode,
    &opt_width,
    &opt_height,
    &opt_fps,
    &opt_rc_buf_s,
    &opt_keyint,
    &opt_ref_num,
    &opt_raw_inp,
    &opt_entropy_mode,
    &opt_me_mode,
    &opt_sub_me_mode,
    &opt_no_q_pel,
    &opt_no_chroma_me,
    &opt_no_ref_modul,
    &opt_vuk_tr_mode,
    &opt_color_scaling,
    &opt_quant_scaling,
    &opt_debug,
    &opt_collor_space,
    &opt_transfer,
    &opt_primaries,
    &opt_nominal_range,
    &opt_interlaced,
    &encoder_preset_option,
    &encoder_recon_option,
    &help_option,
    nullptr,
};

void write_encoder_usage(std::FILE* text) {
  write_usage_head(text);
  print_option_help(stdout, encoder_help_options);
}

void print_encoder_usage() {
  write_encoder_usage(stderr);
  std::exit(1);
}

void print_encoder_banner() {
  // The version is packed as 8 bits major, 16 bits minor and 8 bits for the last part. For example
  // 0x02000700 gives 2, then 0x0007 printed with two digits as 07, then 0, which reads v2.07.0.
  const uint32_t v = ve_get_version_n();
  std::fprintf(stderr, "\nEncoder: VUK-1 v%u.%02u.%u\n\n", v >> 24, (v >> 8) & 0xFFFF, v & 0xFF);
}

void apply_preset_pass(char** list, encoder_settings& settings) {
  option_match m{};
  for (char** p = list; *p;) {
    // Arguments that are not a preset are stepped over and stay in the list for the option pass.
    if (!match_option(m, encoder_preset_option, p)) {
      ++p;
      continue;
    }
    const int32_t preset = parse_int_option(m);
    // Value 0 writes nothing, because parse_encoder_arguments has already filled the settings from
    // preset 0. An earlier preset in the list therefore stays in force.
    if (preset != 0) ve_get_st_setting(&settings, preset);
    // p is not advanced after a removal: the following argument has moved into this slot, and
    // stepping on would skip it.
    remove_matched_arguments(m);
  }
}

void apply_option_pass(char** list, encoder_app& app) {
  // The table has no end marker; it is passed as an array, so its length comes from its type and a
  // new entry needs no change here.
  apply_option_table(list, app, option_pass_table);
}

char** parse_encoder_arguments(encoder_app& app, int argc, char** argv) {
  // Registered before any parsing, because a usage error or --help in the steps below prints this
  // text. An empty argument vector or a null argv[0] falls back to a fixed program name.
  register_usage(argc > 0 && argv[0] ? argv[0] : "vuk1enc", write_encoder_usage);
  // The passes shrink the list they work on, so they get a copy and argv keeps its entries. The
  // program name is left out; with argc 0 the count is 0 and argv is not advanced past its end.
  char** list = copy_argv(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0));
  if (!list) fatal("memory error");
  // Defaults and presets are applied before any other option, so an explicit option wins wherever
  // it stands: --keyint 50 -p fast still ends with a keyint of 50.
  ve_get_st_setting(&app.settings, 0);
  apply_preset_pass(list, app.settings);
  // Has to come after the presets, which write their own statistics name, and before the option
  // pass, so that vbr_stat_f can still replace this default.
  std::memcpy(app.settings.vbr_stat_f, default_stat_name, sizeof(default_stat_name));
  // The same position matters here: the format overrides whatever the presets stored, and yv12,
  // i420p10 or i420p16 can override it in turn.
  app.settings.input_format = VUK1ENC_INPUT_I420;
  apply_option_pass(list, app);
  // Recognised options and their values are gone by now, so a leftover that starts with a dash is
  // an unknown option. A lone "-" is let through because it names the standard input.
  for (char** p = list; *p; ++p) {
    if ((*p)[0] == '-' && (*p)[1] != '\0') usage_error("Error: Unrecognized option %s\n", *p);
  }
  // Comes after the check for unknown options, so a mistyped option on its own gets its specific
  // message and not just the usage text.
  if (!list[0]) print_encoder_usage();
  const size_t length = std::strlen(list[0]);
  // The same limit as in copy_file_name, which cannot be used here because it reports the name of
  // an option and this argument has none.
  if (length >= file_name_bytes) {
    fatal("Input file name longer than %zu characters: %s", file_name_bytes - 1, list[0]);
  }
  std::memcpy(app.input_name, list[0], length + 1);
  return list;
}

}  // namespace vuk
