// The encoder program's command line: argument vectors through the built
// program (messages on stderr, option list on stdout, exit status) and, where
// the program accepts them, the settings the same arguments give in process.
#include "encoder/encoder_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../run_program.h"
#include "encoder/settings.h"

namespace vuk {
namespace {

using program_test::run_program;

// VUK1ENC_PROGRAM has to come from the build as a string. The same text is both the path that
// run_program starts and the name expected in the usage line, so the program must print its
// argv[0] unchanged.
const std::string program = VUK1ENC_PROGRAM;
// Compared byte for byte at the start of stderr in the runs below, so a new version number in the
// program needs the same change here.
const std::string banner = "\nEncoder: VUK-1 v2.07.0\n\n";
// Where a run with an accepted command line stops: its input "in" is absent.
const std::string input_missing =
    "Warning: in: No such file or directory\nFatal: Failed to open input file\n";
// Built from program, so it must stay below it: constants in one source file are initialised in
// the order they are written. Its length also marks where the option list begins in the --help
// output.
const std::string usage_head =
    "Usage: " + program + " src_filename <options> -o dst_filename \n\nOptions:\n";

using settings_check = std::function<void(const encoder_app&)>;

// Gives the parser what main would receive, then returns the filled app. For {"in", "-d"} that is
// argc 3 and four pointers, the last one null. Callers pass only command lines the program
// accepts. The argument strings are gone once this returns, so names read from the app afterwards
// must be held by the app itself.
std::unique_ptr<encoder_app> parse_in_process(const std::vector<std::string>& args) {
  auto app = std::make_unique<encoder_app>();
  std::vector<std::string> texts = {program};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only after texts has its final size. Adding a string later could move the
  // others and leave argv pointing at freed memory. data() is used because the parser wants
  // writable char pointers.
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  // argc leaves out the closing null pointer. The returned list belongs to the caller and is
  // released with free, not delete.
  char** list = parse_encoder_arguments(*app, static_cast<int>(texts.size()), argv.data());
  std::free(list);
  return app;
}

// The option list the usage text writes, from the program itself.
const std::string& option_list() {
  // The program runs once, at the first call, and later calls reuse the text. substr throws if the
  // output is shorter than the usage head, so a broken --help shows up as a test failure with an
  // exception.
  static const std::string list = run_program({program, "--help"}).out.substr(usage_head.size());
  return list;
}

// One row of the table: the arguments after the program name, the expected outcome, the expected
// stderr and an optional look at the parsed settings.
struct argument_case {
  std::vector<std::string> args;
  // 0 means the command line is accepted and 1 that it is refused. This is not the exit status of
  // the run, which is 1 either way because an accepted run then fails to open its input.
  int status;
  std::string err;  // stderr after the banner; for status 1 the usage head follows
  // Called only for accepted rows; nullptr makes it empty and the call is skipped.
  settings_check check;
};

// Builds the settings expected when no option changes them. The struct starts zeroed so that
// members the preset leaves alone have a known value, which matters because the whole struct is
// compared later.
encoder_settings default_settings(int preset = VUK1ENC_PRESET_DEFAULT) {
  encoder_settings s{};
  ve_get_st_setting(&s, preset);
  // The statistics file name and the input format are set on top of the preset, whichever preset
  // is chosen. Format 5 is also what --i420 selects in the table below.
  std::strcpy(s.vbr_stat_f, "vuk_stat.sta");
  s.input_format = 5;
  return s;
}

// A usage error: the message, an empty line, the usage head.
std::string usage_error_text(const std::string& message) { return message + "\n" + usage_head; }

// Runs each row through the built program and compares exit status, stderr and stdout. Accepted
// rows are then parsed a second time in process, because the settings cannot be seen from outside
// the program.
void run_argument_table(const std::vector<argument_case>& cases) {
  for (const argument_case& c : cases) {
    std::string trace;
    // Brackets keep the argument borders visible in a failure message: [--collor_space=Not Set]
    // and [--collor_space=Not][Set] would otherwise look alike.
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    std::vector<std::string> args = {program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_program(args);
    // An accepted command line goes on to the input, which these runs lack
    // (the standard input "-" is empty).
    const std::string stop = c.args == std::vector<std::string>{"-"}
                                 ? "Warning: standard input: empty input\n"
                                   "Fatal: Failed to open input file\n"
                                 : input_missing;
    EXPECT_EQ(r.status, 1);
    // This has to be an ASSERT: the next line cuts the banner off, and substr would throw on a
    // shorter text. A failure here leaves the function, so the remaining rows are not run.
    ASSERT_EQ(r.err.substr(0, banner.size()), banner);
    // For accepted rows c.err holds only warnings, and the input failure follows them. With "-t
    // 33" the expected text is the thread warning and then input_missing.
    EXPECT_EQ(r.err.substr(banner.size()), c.status == 0 ? c.err + stop : c.err);
    // The usage head goes to stderr and the option list to stdout, so a usage error must produce
    // both. Any other outcome must leave stdout empty.
    if (c.status == 1 && c.err.ends_with(usage_head)) {
      EXPECT_EQ(r.out, option_list());
    } else {
      EXPECT_EQ(r.out, "");
    }
    if (c.status == 0 && c.check) c.check(*parse_in_process(c.args));
  }
}

// Makes a check that starts from the preset's defaults, applies change and expects the parsed
// settings to equal the result. A row therefore names only the fields its options touch, and an
// option that disturbs some other field fails the row. Both arguments are captured by copy because
// the check runs after this function has returned.
settings_check fields(std::function<void(encoder_settings&)> change,
                      int preset = VUK1ENC_PRESET_DEFAULT) {
  return [change, preset](const encoder_app& app) {
    encoder_settings want = default_settings(preset);
    change(want);
    // The comparison covers all bytes of the struct, including those behind the end of a string in
    // vbr_stat_f, so the expected value has to be built in the same steps as the parsed one.
    EXPECT_EQ(std::memcmp(&want, &app.settings, sizeof want), 0);
  };
}

TEST(EncoderOptions, ArgumentVectors) {
  // Some messages quote the character at which reading stopped. When the value ends too early,
  // that is the terminating zero, which a plain string literal could not add to a std::string. For
  // "--fps=25" it is the character after the 5.
  const std::string nul(1, '\0');
  run_argument_table({
      {{"in"}, 0, "", fields([](encoder_settings&) {})},
      {{}, 1, usage_head, nullptr},
      {{"in", "--output"},
       1,
       usage_error_text("Error: option output requires argument.\n"),
       nullptr},
      {{"in", "-o"}, 1, usage_error_text("Error: option o requires argument.\n"), nullptr},
      {{"in", "--metrics=1"},
       1,
       usage_error_text("Error: option metrics=1 requires no argument.\n"),
       nullptr},
      {{"in", "--metrics"}, 0, "", fields([](encoder_settings& s) { s.metrics = 1; })},
      {{"in", "-t", "33"},
       0,
       "Warning: option t ignored if thread num > 32\n\n",
       fields([](encoder_settings& s) { s.threads = 0; })},
      {{"in", "--threads=33"},
       0,
       "Warning: option threads=33 ignored if thread num > 32\n\n",
       fields([](encoder_settings& s) { s.threads = 0; })},
      {{"in", "-t", "32"}, 0, "", fields([](encoder_settings& s) { s.threads = 32; })},
      {{"in", "-b", "0"}, 0, "", fields([](encoder_settings& s) { s.bitrate = 1; })},
      {{"in", "-b", "-5"},
       1,
       usage_error_text("Option b: Value -5 out of range (0..2147483647)\n"),
       nullptr},
      {{"in", "--bit-depth=10"}, 0, "", fields([](encoder_settings& s) { s.bit_depth_code = 1; })},
      {{"in", "--bit-depth=1"}, 0, "", fields([](encoder_settings& s) { s.bit_depth_code = 1; })},
      {{"in", "--bit-depth=12"}, 0, "", fields([](encoder_settings& s) { s.bit_depth_code = 2; })},
      {{"in", "--bit-depth=16"},
       1,
       usage_error_text("Option bit-depth=16: Invalid value '16'\n"),
       nullptr},
      {{"in", "--fps=30000/1001"}, 0, "", fields([](encoder_settings& s) {
         // The first term goes to fps_rate and the second to fps_scale, so 30000/1001 stands for
         // about 29.97 frames per second. The next row expects the same result with x as the
         // separator.
         s.fps_rate = 30000;
         s.fps_scale = 1001;
       })},
      {{"in", "--fps=30000x1001"}, 0, "", fields([](encoder_settings& s) {
         s.fps_rate = 30000;
         s.fps_scale = 1001;
       })},
      {{"in", "--fps=25"},
       1,
       usage_error_text("Option fps=25: Expected / or x at '" + nul + "'\n"),
       nullptr},
      {{"in", "--fps=25/0"},
       1,
       usage_error_text("Error: fps=25/0 has zero denominator\n"),
       nullptr},
      {{"in", "--fps=-25/-1"}, 0, "", fields([](encoder_settings& s) {
         // Two negative terms cancel out, and the fields receive the positive values 25 and 1. A
         // single negative term is refused, as the Ranges test checks with -1/1.
         s.fps_rate = 25;
         s.fps_scale = 1;
       })},
      {{"in", "--fps=0/1"}, 1, usage_error_text("Error: fps=0/1 must be positive\n"), nullptr},
      {{"in", "--fps=25/1x"},
       1,
       usage_error_text("Option fps=25/1x: Invalid character 'x'\n"),
       nullptr},
      {{"in", "-w", "12a"}, 1, usage_error_text("Option w: Invalid character 'a'\n"), nullptr},
      {{"in", "--width=12a"},
       1,
       usage_error_text("Option width=12a: Invalid character 'a'\n"),
       nullptr},
      {{"in", "--width="},
       1,
       usage_error_text("Option width=: Invalid character '" + nul + "'\n"),
       nullptr},
      {{"in", "--collor_space=Not Set"}, 0, "", fields([](encoder_settings& s) {
         // The value contains a space and arrives as one argument. In the next row it is split in
         // two, so the option sees just "Not", which matches no value name.
         s.collor_space = 0;
       })},
      {{"in", "--collor_space=Not", "Set"},
       1,
       usage_error_text("Option collor_space=Not: Invalid value 'Not'\n"),
       nullptr},
      {{"in", "--video_primaries=BT_470_2_SysBG"}, 0, "", fields([](encoder_settings& s) {
         s.video_primaries = 3;
       })},
      {{"in", "--video_transfer_function=HLG"}, 0, "", fields([](encoder_settings& s) {
         s.video_transfer_function = 6;
       })},
      {{"in", "--nominal_range=Limited"}, 0, "", fields([](encoder_settings& s) {
         s.nominal_range = 1;
       })},
      // Presets act first, wherever they stand; a later preset replaces an earlier one.
      {{"in", "-c", "abr", "-p", "fast"},
       0,
       "",
       fields([](encoder_settings& s) { s.comp_mode = 3; }, VUK1ENC_PRESET_FAST)},
      {{"-p", "fast", "-c", "abr", "in"},
       0,
       "",
       fields([](encoder_settings& s) { s.comp_mode = 3; }, VUK1ENC_PRESET_FAST)},
      {{"--me_mode=slow", "--preset=faster", "in"},
       0,
       "",
       fields([](encoder_settings& s) { s.me_mode = 5; }, VUK1ENC_PRESET_FASTER)},
      {{"-p", "faster", "in", "-p", "def"}, 0, "", fields([](encoder_settings&) {})},
      {{"-p", "def", "-p", "faster", "in"},
       0,
       "",
       fields([](encoder_settings&) {}, VUK1ENC_PRESET_FASTER)},
      {{"-p", "4", "in"}, 0, "", fields([](encoder_settings&) {}, VUK1ENC_PRESET_FAST)},
      {{"-p", "slow", "in"}, 1, usage_error_text("Option p: Invalid value 'slow'\n"), nullptr},
      {{"in", "-c", "vbr_2_p"}, 0, "", fields([](encoder_settings& s) { s.comp_mode = 2; })},
      {{"in", "-c", "vbr_all_p"}, 0, "", fields([](encoder_settings& s) { s.comp_mode = 1; })},
      {{"in", "--comp_mode=vbr_all_3_p"}, 0, "", fields([](encoder_settings& s) {
         // vbr_all_3_p gives the same comp_mode as vbr_all_p in the row above. The two differ in
         // multi_pass, which lies outside the settings and is checked in ProgramFields.
         s.comp_mode = 1;
       })},
      {{"in", "--entropy_mode=auto", "--entropy_mode=2_threads"},
       0,
       "",
       fields([](encoder_settings& s) {
         // The thread count is stored as a power of two: 2_threads gives 1, since 2 to the power 1
         // is 2.
         s.log2_partitions = 1;
         // An explicit count has to clear the automatic choice made by the earlier option. In the
         // next row auto comes last, and auto_partitions is expected at its default again.
         s.auto_partitions = 0;
       })},
      {{"in", "--entropy_mode=1_threads", "--entropy_mode=auto"},
       0,
       "",
       fields([](encoder_settings& s) { s.log2_partitions = 0; })},
      {{"in", "--interlaced=lower_field_first"}, 0, "", fields([](encoder_settings& s) {
         // One value sets two fields. They are not undone together: when progressive follows
         // lower_field_first, as two rows below, interlaced returns to its default while
         // lower_field_first stays 1.
         s.interlaced = 1;
         s.lower_field_first = 1;
       })},
      {{"in", "--interlaced=2", "--interlaced=upper_field_first"},
       0,
       "",
       fields([](encoder_settings& s) { s.interlaced = 1; })},
      {{"in", "--interlaced=lower_field_first", "--interlaced=progressive"},
       0,
       "",
       fields([](encoder_settings& s) { s.lower_field_first = 1; })},
      {{"in", "-q", "77"}, 0, "", fields([](encoder_settings& s) {
         // A single -q fills three fields. The Ranges test relies on this when it reads
         // abr_start_quality for viz_dist.
         s.viz_dist = 77;
         s.quality_level = 77;
         s.abr_start_quality = 77;
       })},
      {{"in", "--me_mode=1"},
       1,
       usage_error_text("Option me_mode=1: Invalid value '1'\n"),
       nullptr},
      {{"in", "--me_mode=6", "--sub_me_mode=slow", "--vuk_tr_mode=2", "--first_pass_mode=medium"},
       0,
       "",
       fields([](encoder_settings& s) {
         // Modes can be given by number or by name, and each option has its own names: slow is 3
         // for sub_me_mode but 5 for me_mode in an earlier row. Not every number is valid either,
         // since me_mode=1 is refused above.
         s.me_mode = 6;
         s.sub_me_mode = 3;
         s.vuk_tr_mode = 2;
         s.first_pass_mode = 1;
       })},
      {{"in", "--no_q_pel", "--no_chroma_me", "--no_ref_modul", "-v", "--q-hist=abc",
        "--rate-hist=", "-d", "--raw_inp", "--avi_outp"},
       0,
       "",
       fields([](encoder_settings& s) {
         // Only the three --no_ options change the settings. The others in this row are either
         // accepted without effect or recorded in the app outside its settings, and the full
         // comparison proves that none of them leaks in.
         s.quarter_pel = 0;
         s.chroma_me = 0;
         s.no_ref_modul = 1;
       })},
      {{"in", "--yv12"}, 0, "", fields([](encoder_settings& s) { s.input_format = 4; })},
      {{"in", "--i420p10"}, 0, "", fields([](encoder_settings& s) { s.input_format = 6; })},
      {{"in", "--i420p16", "--i420"}, 0, "", fields([](encoder_settings& s) {
         // The format options overwrite one another, so the last one counts and the result is 5
         // rather than 8.
         s.input_format = 5;
       })},
      {{"in", "--i420p16"}, 0, "", fields([](encoder_settings& s) { s.input_format = 8; })},
      {{"in", "-w", "100", "-h", "60", "-w", "200"}, 0, "", fields([](encoder_settings& s) {
         // A repeated option replaces its own earlier value only: the width ends at 200, and the
         // height given between the two stays 60.
         s.width = 200;
         s.height = 60;
       })},
      {{"in", "--input_res=640x480", "-h", "360"}, 0, "", fields([](encoder_settings& s) {
         // --input_res writes both fields, and the later -h then replaces just the height, turning
         // 640x480 into 640x360.
         s.width = 640;
         s.height = 360;
       })},
      {{"in", "--keyint=0", "--rc_buf_s=0", "--color_scaling=16", "--quantizaton_scaling=128",
        "--ref_num=2"},
       0,
       "",
       fields([](encoder_settings& s) {
         // Zero is kept for keyint but raised to 1 for rc_buf_s, just as "-b 0" gives a bitrate of
         // 1.
         s.keyint = 0;
         s.rc_buf_s = 1;
         s.color_scaling = 16;
         s.quantizaton_scaling = 128;
         s.ref_num = 2;
       })},
      {{"in", "--vbr_stat_f=a.sta", "-p", "fast"},
       0,
       "",
       fields([](encoder_settings& s) { std::strcpy(s.vbr_stat_f, "a.sta"); },
              VUK1ENC_PRESET_FAST)},
      {{"in", "-x"}, 1, usage_error_text("Error: Unrecognized option -x\n"), nullptr},
      {{"in", "-t8"}, 1, usage_error_text("Error: Unrecognized option -t8\n"), nullptr},
      {{"--", "in"}, 1, usage_error_text("Error: Unrecognized option --\n"), nullptr},
      {{"in", "--help=1"},
       1,
       usage_error_text("Error: option help=1 requires no argument.\n"),
       nullptr},
      {{"-"}, 0, "", fields([](encoder_settings&) {})},
  });
}

// Every option that takes two numbers (a size or a rational), with unequal
// terms in both orders and both separators, alone on the command line: each
// term lands in its own field and nothing else changes.
TEST(EncoderOptions, TwoTermOptionsKeepBothTerms) {
  // The terms are captured by copy in both helpers, as the checks run long after size or rate has
  // returned.
  auto size = [](int32_t w, int32_t h) {
    return fields([w, h](encoder_settings& s) {
      s.width = w;
      s.height = h;
    });
  };
  // Takes the values expected in the fields, not those typed: the row for -30/-7 passes 30 and 7.
  auto rate = [](int32_t num, int32_t den) {
    return fields([num, den](encoder_settings& s) {
      s.fps_rate = num;
      s.fps_scale = den;
    });
  };
  run_argument_table({
      {{"in", "--input_res=640x480"}, 0, "", size(640, 480)},
      {{"in", "--input_res=480x640"}, 0, "", size(480, 640)},
      {{"in", "--input_res=1920/1080"}, 0, "", size(1920, 1080)},
      {{"in", "--input_res=16384x2"}, 0, "", size(16384, 2)},
      {{"in", "--input_res=2x16384"}, 0, "", size(2, 16384)},
      {{"in", "--fps=24000/1001"}, 0, "", rate(24000, 1001)},
      {{"in", "--fps=1001x24000"}, 0, "", rate(1001, 24000)},
      {{"in", "--fps=-30/-7"}, 0, "", rate(30, 7)},
  });
}

// Covers the app fields that lie outside the settings, which the checks made by fields() never
// look at. Everything here is parsed in process, so no program run is involved.
TEST(EncoderOptions, ProgramFields) {
  struct app_case {
    std::vector<std::string> args;
    std::function<void(const encoder_app&)> check;
  };
  // 259 characters is the longest name accepted; LongNamesRefused takes over at 260.
  const std::string long_name(259, 'n');
  const app_case cases[] = {
      {{"in"},
       [](const encoder_app& a) {
         EXPECT_STREQ(a.input_name, "in");
         // Names that were not given must be empty strings. A null pointer would fail here,
         // because EXPECT_STREQ tells null from "".
         EXPECT_STREQ(a.output_name, "");
         EXPECT_STREQ(a.recon_name, "");
         EXPECT_EQ(a.forced_output_kind, 0u);
         EXPECT_EQ(a.frame_limit, 0u);
         EXPECT_EQ(a.multi_pass, 0u);
         EXPECT_EQ(a.raw_input, 0u);
         EXPECT_EQ(a.debug, 0u);
       }},
      {{"a", "b", "-o", "-", "--recon=r.yuv"},
       [](const encoder_app& a) {
         // With two plain arguments the first one is the input name and the second does not
         // replace it. The "-" after -o is taken as the output name, not as another option.
         EXPECT_STREQ(a.input_name, "a");
         EXPECT_STREQ(a.output_name, "-");
         EXPECT_STREQ(a.recon_name, "r.yuv");
       }},
      {{"in", "--output=o.avi", "--limit=10", "-d", "--raw_inp", "--avi_outp"},
       [](const encoder_app& a) {
         EXPECT_STREQ(a.output_name, "o.avi");
         EXPECT_EQ(a.frame_limit, 10u);
         EXPECT_EQ(a.debug, 1u);
         EXPECT_EQ(a.raw_input, 1u);
         // The output kinds add up instead of replacing each other: --avi_outp alone gives 1, and
         // together with --raw_outp, in the next row, the field ends at 3.
         EXPECT_EQ(a.forced_output_kind, 1u);
       }},
      {{"in", "--avi_outp", "--raw_outp"},
       [](const encoder_app& a) { EXPECT_EQ(a.forced_output_kind, 3u); }},
      {{"in", "-c", "vbr_all_p"}, [](const encoder_app& a) { EXPECT_EQ(a.multi_pass, 1u); }},
      {{"in", "-c", "vbr_all_3_p"}, [](const encoder_app& a) { EXPECT_EQ(a.multi_pass, 2u); }},
      {{"in", "-c", "vbr_all_3_p", "-c", "cbr"},
       [](const encoder_app& a) {
         // A later mode has to clear the pass setting too. vbr_all_3_p sets it to 2, and without
         // the reset cbr would still run as a multi-pass mode.
         EXPECT_EQ(a.multi_pass, 0u);
         EXPECT_EQ(a.settings.comp_mode, 4);
       }},
      {{long_name, "-o", long_name, "--recon=" + long_name, "--vbr_stat_f=" + long_name},
       [long_name](const encoder_app& a) {
         // All four name fields are tried at full length, so each must have room for 259
         // characters and the terminator.
         EXPECT_EQ(a.input_name, long_name);
         EXPECT_EQ(a.output_name, long_name);
         EXPECT_EQ(a.recon_name, long_name);
         EXPECT_EQ(a.settings.vbr_stat_f, long_name);
       }},
  };
  for (const app_case& c : cases) c.check(*parse_in_process(c.args));
}

TEST(EncoderOptions, LongNamesRefused) {
  // One character over the limit that ProgramFields shows to be accepted.
  const std::string n(260, 'n');
  struct name_case {
    std::vector<std::string> args;
    std::string message;
  };
  const name_case cases[] = {
      {{n}, "Fatal: Input file name longer than 259 characters: " + n + "\n"},
      {{"in", "-o", n}, "Fatal: Option o: file name longer than 259 characters\n"},
      {{"in", "--recon=" + n},
       "Fatal: Option recon=" + n + ": file name longer than 259 characters\n"},
      {{"in", "--vbr_stat_f=" + n},
       "Fatal: Option vbr_stat_f=" + n + ": file name longer than 259 characters\n"},
  };
  for (const name_case& c : cases) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_program(args);
    EXPECT_EQ(r.status, 1);
    // A name that is too long is fatal rather than a usage error, so neither the usage head nor
    // the option list is printed. The option is quoted as it was typed: the long form repeats the
    // whole name, while "Option o" does not.
    EXPECT_EQ(r.err, banner + c.message);
    EXPECT_EQ(r.out, "");
  }
}

// Every numeric option at both ends of its range, one beyond, 2^31, 2^32
// and a negative value, in the long form (so the name carries the value).
TEST(EncoderOptions, Ranges) {
  // One argument added after "in", with the error it should cause or the field and value it should
  // give. Besides an empty message, the text "W" has a special meaning: the thread warning is
  // expected and the run goes on.
  struct range_case {
    std::string arg;
    std::string message;  // empty: accepted
    std::function<int64_t(const encoder_app&)> field;
    int64_t value;
  };
  // Builds the range error from the argument itself. For "--width=0" it drops the two dashes and
  // takes the text after the equals sign: "Option width=0: Value 0 out of range (1..16384)".
  auto out_of = [](const std::string& arg, const char* range) {
    return "Option " + arg.substr(2) + ": Value " + arg.substr(arg.find('=') + 1) +
           " out of range (" + range + ")\n";
  };
  std::vector<range_case> cases;
  struct numeric_option {
    const char* name;
    // 64 bits wide so that lo - 1 and hi + 1 can be formed without overflow, even for limit, whose
    // upper end is already the largest 32-bit unsigned value.
    int64_t lo, hi;
    std::function<int64_t(const encoder_app&)> field;
    int64_t floor;  // the value 0 gives, where it is not 0
  };
  const numeric_option options[] = {
      {"viz_dist", 0, 200, [](const encoder_app& a) { return a.settings.abr_start_quality; }, 0},
      {"ref_num", 1, 16, [](const encoder_app& a) { return a.settings.ref_num; }, 0},
      {"width", 1, 16384, [](const encoder_app& a) { return a.settings.width; }, 0},
      {"height", 1, 16384, [](const encoder_app& a) { return a.settings.height; }, 0},
      {"keyint", 0, INT32_MAX, [](const encoder_app& a) { return a.settings.keyint; }, 0},
      {"color_scaling", 1, 1024, [](const encoder_app& a) { return a.settings.color_scaling; }, 0},
      {"quantizaton_scaling", 1, 1024,
       [](const encoder_app& a) { return a.settings.quantizaton_scaling; }, 0},
      {"out_bitrt", 0, INT32_MAX, [](const encoder_app& a) { return a.settings.bitrate; }, 1},
      {"rc_buf_s", 0, INT32_MAX, [](const encoder_app& a) { return a.settings.rc_buf_s; }, 1},
      {"limit", 0, UINT32_MAX, [](const encoder_app& a) { return a.frame_limit; }, 0},
  };
  for (const numeric_option& o : options) {
    const std::string range = std::to_string(o.lo) + ".." + std::to_string(o.hi);
    const std::string prefix = std::string("--") + o.name + "=";
    // Some of these values coincide: where the upper end is INT32_MAX, hi + 1 and 2^31 are the
    // same number. The last three do not depend on the option and catch values that would wrap if
    // they were cut to 32 bits.
    for (int64_t v :
         {o.lo, o.hi, o.lo - 1, o.hi + 1, int64_t{1} << 31, int64_t{1} << 32, int64_t{-7}}) {
      const std::string arg = prefix + std::to_string(v);
      // Acceptance follows from the range alone, so 2^31 is refused by every option in the list
      // except limit, which goes up to 4294967295.
      const bool ok = v >= o.lo && v <= o.hi;
      // An accepted value is expected back unchanged, except for a zero where the option has a
      // floor: --out_bitrt=0 must give 1. For refused values the last member is not used.
      cases.push_back({arg, ok ? "" : out_of(arg, range.c_str()), o.field,
                       ok && v == 0 && o.floor ? o.floor : v});
    }
  }
  // threads: above 32 (unsigned) the warning and the automatic count.
  auto threads = [](const encoder_app& a) -> int64_t { return a.settings.threads; };
  for (int64_t v : {int64_t{0}, int64_t{32}, int64_t{33}, int64_t{1} << 31}) {
    const std::string arg = "--threads=" + std::to_string(v);
    // 33 and 2^31 both fit into 32 unsigned bits, so they give the warning and a count of 0. The
    // values that do not fit, 2^32 and -1, are refused with an error in the next two cases.
    cases.push_back({arg, v > 32 ? "W" : "", threads, v > 32 ? 0 : v});
  }
  cases.push_back({"--threads=4294967296",
                   "Option threads=4294967296: Value 4294967296 out of range for uint32_t\n",
                   threads, 0});
  cases.push_back(
      {"--threads=-1", "Option threads=-1: Value -1 out of range for uint32_t\n", threads, 0});
  // Rationals: each term 1..16384 for the size; both at least 1 for the rate.
  auto width = [](const encoder_app& a) -> int64_t { return a.settings.width; };
  auto rate = [](const encoder_app& a) -> int64_t { return a.settings.fps_rate; };
  const std::string res = "Option input_res=";
  // Only the first term is read back in the size and rate cases. TwoTermOptionsKeepBothTerms
  // checks that the second one arrives.
  cases.push_back({"--input_res=1x1", "", width, 1});
  cases.push_back({"--input_res=16384x16384", "", width, 16384});
  cases.push_back(
      {"--input_res=16385x2", res + "16385x2: Value 16385 out of range (1..16384)\n", width, 0});
  cases.push_back(
      {"--input_res=2x16385", res + "2x16385: Value 16385 out of range (1..16384)\n", width, 0});
  // A zero or negative term is reported as not positive, while 16385 above is reported against the
  // range. The two messages come from different checks, and the sign is tested first.
  cases.push_back({"--input_res=0x2", "Error: input_res=0x2 must be positive\n", width, 0});
  cases.push_back({"--input_res=-2x2", "Error: input_res=-2x2 must be positive\n", width, 0});
  // 2^31 does not fit a signed 32-bit number, so it is refused while the number is read, before
  // the limit of 16384 is considered.
  cases.push_back({"--input_res=2147483648x2",
                   res + "2147483648x2: Value 2147483648 out of range for signed int32_t\n", width,
                   0});
  cases.push_back({"--input_res=4294967296x2",
                   res + "4294967296x2: Value 4294967296 out of range for signed int32_t\n", width,
                   0});
  cases.push_back({"--fps=2147483647/2147483647", "", rate, INT32_MAX});
  cases.push_back({"--fps=1/1", "", rate, 1});
  cases.push_back({"--fps=2147483648/1",
                   "Option fps=2147483648/1: Value 2147483648 out of range for signed int32_t\n",
                   rate, 0});
  cases.push_back({"--fps=1/4294967296",
                   "Option fps=1/4294967296: Value 4294967296 out of range for signed int32_t\n",
                   rate, 0});
  cases.push_back({"--fps=-1/1", "Error: fps=-1/1 must be positive\n", rate, 0});
  // -2147483648 does fit a signed 32-bit number, so reading succeeds and the case fails only
  // because the rate is negative.
  cases.push_back({"--fps=1/-2147483648", "Error: fps=1/-2147483648 must be positive\n", rate, 0});
  // Here both signs would cancel, but 2147483648 has no signed 32-bit form. The message therefore
  // shows the positive value, not the one typed. The next case does the same with the first term.
  cases.push_back({"--fps=-5/-2147483648",
                   "Option fps=-5/-2147483648: Value 2147483648 out of range for signed int32_t\n",
                   rate, 0});
  cases.push_back({"--fps=-2147483648/-1",
                   "Option fps=-2147483648/-1: Value 2147483648 out of range for signed int32_t\n",
                   rate, 0});

  for (const range_case& c : cases) {
    SCOPED_TRACE(c.arg);
    const auto r = run_program({program, "in", c.arg});
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, banner + input_missing);
      // The run has shown that the argument is accepted; parsing it again in process shows which
      // value was stored.
      EXPECT_EQ(c.field(*parse_in_process({"in", c.arg})), c.value);
    } else if (c.message == "W") {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, banner + "Warning: option " + c.arg.substr(2) +
                           " ignored if thread num > 32\n\n" + input_missing);
      // The warning alone is not enough: the count must also have fallen back to 0.
      EXPECT_EQ(c.field(*parse_in_process({"in", c.arg})), c.value);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, banner + usage_error_text(c.message));
    }
  }
}

// Every value the options let through for a settings field passes the
// library's own validation of that field.
TEST(EncoderOptions, RangesAgreeWithSettingsRules) {
  // Short options need two arguments and long ones a single one, so the second slot is null for
  // the long form.
  struct bound_case {
    const char* args[2];
  };
  const bound_case cases[] = {
      {{"-q", "0"}},
      {{"-q", "200"}},
      {{"--ref_num=1", nullptr}},
      {{"--ref_num=16", nullptr}},
      {{"--keyint=0", nullptr}},
      {{"--keyint=2147483647", nullptr}},
      {{"--color_scaling=1", nullptr}},
      {{"--color_scaling=1024", nullptr}},
      {{"--quantizaton_scaling=1", nullptr}},
      {{"--quantizaton_scaling=1024", nullptr}},
      {{"-b", "0"}},
      {{"-b", "2147483647"}},
      {{"--rc_buf_s=0", nullptr}},
      {{"--fps=2147483647/1", nullptr}},
      {{"--fps=1/2147483647", nullptr}},
      {{"-c", "vbr_all_3_p"}},
      {{"--bit-depth=12", nullptr}},
      {{"--collor_space=BT_2020_NC", nullptr}},
      {{"--video_transfer_function=HLG", nullptr}},
      {{"--video_primaries=BT_2020", nullptr}},
      {{"--me_mode=slower", nullptr}},
      {{"--entropy_mode=8_threads", nullptr}},
  };
  for (const bound_case& c : cases) {
    std::vector<std::string> args = {"in", c.args[0]};
    if (c.args[1]) args.push_back(c.args[1]);
    SCOPED_TRACE(args[1]);
    // The settings are copied out because the app is destroyed at the end of this statement.
    encoder_settings s = parse_in_process(args)->settings;
    // None of the options tried here sets a picture size, so every case gets the same small one
    // before validation, and the result depends on the field under test.
    s.width = 64;
    s.height = 32;
    EXPECT_TRUE(validate_encoder_settings(s));
  }
}

TEST(EncoderOptions, Help) {
  const auto r = run_program({program, "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, banner);
  // ASSERT rather than EXPECT, because the list is cut out by the length of this head and
  // everything below depends on it.
  ASSERT_EQ(r.out.substr(0, usage_head.size()), usage_head);
  const std::string list = r.out.substr(usage_head.size());
  // The description column starts after 39 characters. A line with nothing but spaces up to there
  // lists the values of the option above it.
  const std::string value_line_start(39, ' ');
  int options = 0, value_lines = 0;
  // Takes the list line by line. Each line, the last included, has to end with a newline;
  // otherwise find returns npos and the ASSERT stops the test.
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = list.substr(at, end - at);
    if (line.starts_with(value_line_start + "\t  ")) {
      ++value_lines;
    } else {
      // The tab is expected at position 39 or right after the first "<arg>", whichever is further.
      // For --video_transfer_function "<arg>" starts at 38, so the tab is at 43. For a line
      // without "<arg>" find gives npos, and adding 5 wraps around to 4, which leaves 39.
      ++options;
      // Forms longer than their column push the description right.
      EXPECT_EQ(line[std::max<size_t>(39, line.find("<arg>") + 5)], '\t') << line;
    }
    at = end + 1;
  }
  // Every option the program accepts: the 42 of the table, preset, recon
  // and --help.
  EXPECT_EQ(options, 45);
  // A new option that takes named values changes this count as well as the one above.
  EXPECT_EQ(value_lines, 13);
  // Complete lines with padding, tab and newline, so a change in spacing is noticed as well as a
  // change in wording.
  for (const char* line : {
           "  -o <arg>, --output=<arg>             \tOutput filename .avi or raw stream\n",
           "  -q <arg>, --viz_dist=<arg>           \tVizual dstortion /porog/ (default=46)\n",
           "  -v,       --verbose                  \tShow encoder parameters (accepted, no "
           "effect)\n",
           "            --q-hist=<arg>             \tShow quantizer histogram (n-buckets) "
           "(accepted, no effect)\n",
           "            --rate-hist=<arg>          \tShow rate histogram (n-buckets) (accepted, "
           "no effect)\n",
           "            --video_transfer_function=<arg>\tSet video transfer function\n",
           "            --quantizaton_scaling=<arg>\tAfter VUK transform quantization scaling\n",
           "            --yv12                     \tInput file is YV12 \n",
           "  -p <arg>, --preset=<arg>             \tUse preset: def or fast\n",
           "            --recon=<arg>              \tSave reconstruct i420 file  =filename\n",
           "            --help                     \tShow this help\n",
           "\t  qv_b, vbr_1_p, vbr_2_p, abr, cbr, vbr_all_p, vbr_all_3_p\n",
           "\t  Not Set, BT_601, BT_709, SMPTE_240, BT_2020, BT_2020_NC\n",
           "\t  def, fast, faster\n",
       }) {
    EXPECT_NE(list.find(line), std::string::npos) << line;
  }
  // The listed order: first, last and the options around the shorter forms.
  EXPECT_EQ(list.find("  -o <arg>"), 0u);
  EXPECT_LT(list.find("--nominal_range"), list.find("--interlaced"));
  EXPECT_LT(list.find("--interlaced"), list.find("--preset"));
  EXPECT_LT(list.find("--recon"), list.find("--help"));
  EXPECT_LT(list.find("--i420p16"), list.find("-t <arg>, --threads"));
  // The usage of an error prints the same list.
  const auto e = run_program({program});
  // Without arguments the list alone is on stdout, since the usage head goes to stderr in that
  // case; with --help both are on stdout.
  EXPECT_EQ(e.out, list);
  EXPECT_EQ(e.status, 1);
}

// The options of the preset pass and the reconstruction work.
TEST(EncoderOptions, PresetAndReconOptions) {
  // --recon stands before --preset, so its name must not be lost when the preset is applied.
  // me_mode 3 shows that the fast preset took effect.
  const auto app = parse_in_process({"in", "--recon=r.yuv", "--preset=fast"});
  EXPECT_STREQ(app->recon_name, "r.yuv");
  EXPECT_EQ(app->settings.me_mode, 3);
  EXPECT_EQ(run_program({program, "in", "--recon=r.yuv", "-p", "fast"}).err,
            banner + input_missing);
}

}  // namespace
}  // namespace vuk
