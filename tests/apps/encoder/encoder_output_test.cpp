// The encoder program's output: the kind that options and name select, the
// refusals before any file is created (through the built program, with
// every existing file left as it was), and opening the output.
#include "encoder/encoder_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../run_program.h"
#include "../temp_folder.h"

namespace vuk {
namespace {

namespace fs = std::filesystem;
using program_test::run_program;

const std::string program = VUK1ENC_PROGRAM;
// Refusals expects this text at the front of the standard error of each run, accepted or refused,
// so a change to the program's banner or version has to be repeated here.
const std::string banner = "\nEncoder: VUK-1 v2.07.0\n\n";

TEST(EncoderOutput, KindTable) {
  struct kind_case {
    const char* name;
    uint32_t forced;
    uint32_t kind;
  };
  // By name, AVI needs .avi as the last extension of the last path component, in any letter case:
  // out.avi.vuk and d.avi/out both give raw. A forced kind wins over the name, so out.mkv forced
  // to AVI is AVI.
  const kind_case cases[] = {
      {"out.avi", encoder_output_by_name, encoder_output_avi},
      {"OUT.AvI", encoder_output_by_name, encoder_output_avi},
      {"out.vuk", encoder_output_by_name, encoder_output_raw},
      {"out", encoder_output_by_name, encoder_output_raw},
      {".avi", encoder_output_by_name, encoder_output_raw},  // only a leading dot
      {"out.avi.vuk", encoder_output_by_name, encoder_output_raw},
      {"d.avi/out", encoder_output_by_name, encoder_output_raw},
      {"-", encoder_output_by_name, encoder_output_raw},
      {"", encoder_output_by_name, encoder_output_raw},
      {"out.vuk", encoder_output_avi, encoder_output_avi},
      {"out.mkv", encoder_output_avi, encoder_output_avi},
      {"out.avi", encoder_output_raw, encoder_output_raw},
      {"out.mkv", encoder_output_raw, encoder_output_raw},
      {"-", encoder_output_raw, encoder_output_raw},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case keeps the kind and header_frame_rate left by one case from
    // satisfying the checks of the next.
    auto app = std::make_unique<encoder_app>();
    ve_get_st_setting(&app->settings, 0);
    // This path matches none of the output names in the table, so no case turns on input and
    // output being one file.
    std::strcpy(app->input_name, "/nonexistent/in.y4m");
    std::strcpy(app->output_name, c.name);
    app->forced_output_kind = c.forced;
    // The kind is both returned and left in output_kind, and the two have to agree because
    // open_output is later called with nothing but the app.
    EXPECT_EQ(select_output(*app), c.kind);
    EXPECT_EQ(app->output_kind, c.kind);
    // A raw stream carries the frame rate in its sequence headers.
    EXPECT_EQ(app->settings.header_frame_rate, c.kind == encoder_output_raw ? 1 : 0);
    // Selecting the kind must not open anything yet; that is left to open_output, after the
    // refusals have had their chance.
    EXPECT_EQ(app->output, nullptr);
  }
}

class EncoderOutputFiles : public program_test::temp_folder_test {
 protected:
  // The base SetUp runs first because the lines after it already build paths from dir_.
  void SetUp() override {
    temp_folder_test::SetUp();
    // The folder has to exist for names such as sub/../new.vuk to resolve, since the system looks
    // up sub before it follows the two dots.
    fs::create_directory(dir_ + "/sub");
    for (const char* name : {"in.y4m", "old.vuk", "old.avi", "old.mkv", "r.yuv", "s.sta"}) {
      std::FILE* f = std::fopen((dir_ + "/" + name).c_str(), "wb");
      std::fprintf(f, "content of %s", name);
      std::fclose(f);
    }
    // The link's target is relative and is resolved from the link's own folder, so it reaches
    // in.y4m whatever the working directory is.
    fs::create_symlink("in.y4m", dir_ + "/link.y4m");
    // A hard link shares no path with in.y4m, so comparing resolved names would miss it; the
    // file's identity has to be compared.
    fs::create_hard_link(dir_ + "/in.y4m", dir_ + "/hard.y4m");
  }
};

// Runs the built program once per case and compares exit status, both output streams and the
// folder's contents. An accepted case is recognised by getting past the refusals and failing at
// the input instead.
TEST_F(EncoderOutputFiles, Refusals) {
  struct refusal_case {
    std::vector<std::string> args;
    std::string message;  // empty: accepted
  };
  const std::string same = "Fatal: The ";
  const refusal_case cases[] = {
      {{"in.y4m", "-o", "old.mkv"}, "Fatal: MKV output is not supported: old.mkv\n"},
      {{"in.y4m", "-o", "new.MKV"}, "Fatal: MKV output is not supported: new.MKV\n"},
      {{"in.y4m", "-o", "new.mkv", "--raw_outp"}, ""},
      {{"in.y4m", "-o", "-", "--avi_outp"},
       "Fatal: AVI output cannot go to the standard output (-o -): the writer seeks back to "
       "complete its headers\n"},
      {{"in.y4m", "-o", "-"}, ""},
      {{"-", "-o", "new.vuk", "-c", "vbr_all_p"},
       "Fatal: comp_mode vbr_all_p and vbr_all_3_p read the input once per pass; the standard "
       "input (-) can be read once\n"},
      {{"-", "-o", "new.vuk", "--comp_mode=vbr_all_3_p"},
       "Fatal: comp_mode vbr_all_p and vbr_all_3_p read the input once per pass; the standard "
       "input (-) can be read once\n"},
      {{"-", "-o", "new.vuk", "-c", "vbr_1_p"}, ""},
      {{"-", "-o", "-"}, ""},
      // Two names for one file, existing or not.
      {{"in.y4m", "-o", "in.y4m"},
       same + "output file in.y4m is the same file as the input file in.y4m\n"},
      {{"in.y4m", "-o", "./sub/../in.y4m"},
       same + "output file ./sub/../in.y4m is the same file as the input file in.y4m\n"},
      {{"link.y4m", "-o", "in.y4m"},
       same + "output file in.y4m is the same file as the input file link.y4m\n"},
      {{"hard.y4m", "-o", "in.y4m", "--avi_outp"},
       same + "output file in.y4m is the same file as the input file hard.y4m\n"},
      {{"in.y4m", "-o", "new.vuk", "--recon=sub/../new.vuk"},
       same + "reconstruction file sub/../new.vuk is the same file as the output file new.vuk\n"},
      {{"in.y4m", "-o", "old.vuk", "--recon=in.y4m"},
       same + "reconstruction file in.y4m is the same file as the input file in.y4m\n"},
      {{"in.y4m", "-o", "new.vuk", "--vbr_stat_f=new.vuk", "-c", "vbr_1_p"},
       same + "statistics file new.vuk is the same file as the output file new.vuk\n"},
      {{"in.y4m", "-o", "new.vuk", "--vbr_stat_f=in.y4m", "-c", "vbr_2_p"},
       same + "statistics file in.y4m is the same file as the input file in.y4m\n"},
      {{"in.y4m", "-o", "new.vuk", "--recon=r.yuv", "--vbr_stat_f=r.yuv", "-c", "vbr_all_p"},
       same + "statistics file r.yuv is the same file as the reconstruction file r.yuv\n"},
      {{"in.y4m", "-o", "vuk_stat.sta", "-c", "vbr_all_3_p"},
       same + "statistics file vuk_stat.sta is the same file as the output file vuk_stat.sta\n"},
      {{"in.y4m", "-o", "vuk_stat.sta", "--comp_mode=5"},  // 5 is vbr_all_p
       same + "statistics file vuk_stat.sta is the same file as the output file vuk_stat.sta\n"},
      // The statistics file is not part of a run that does not use it.
      {{"in.y4m", "-o", "new.vuk", "--vbr_stat_f=new.vuk"}, ""},
      {{"in.y4m", "-o", "new.vuk", "--vbr_stat_f=new.vuk", "-c", "abr"}, ""},
      {{"in.y4m", "-o", "old.vuk", "--recon=r.yuv", "--vbr_stat_f=s.sta", "-c", "vbr_2_p"}, ""},
      {{"-", "-o", "-", "--recon=-"}, ""},
  };
  for (const refusal_case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    // The snapshot is taken anew for each case, so a file changed by one run is reported under
    // that case and not under the ones after it.
    const auto before = program_test::folder_snapshot(dir_);
    std::vector<std::string> args = {program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The names in the table are relative, which is why the run is given dir_ along with an empty
    // standard input.
    const auto r = run_program(args, "", dir_);
    // Runs that pass the refusals stop at their input, which holds no
    // picture (the standard input is empty): no file is created either way.
    const std::string stop =
        std::string(c.args[0] == "-" ? "Warning: standard input: empty input\n" : "") +
        "Fatal: Failed to open input file\n";
    // Both outcomes exit with 1, so the status alone cannot tell a refusal from an accepted case;
    // the text of the standard error does.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, banner + (c.message.empty() ? stop : c.message));
    // This holds for the cases with -o - as well: nothing may reach the standard output before the
    // input has been opened.
    EXPECT_EQ(r.out, "");
    program_test::expect_same_folder(before, program_test::folder_snapshot(dir_));
  }
}

// Takes one app through a series of opens: an existing file, a new file, the standard output and
// two names that cannot be opened.
TEST_F(EncoderOutputFiles, OpenOutput) {
  auto app = std::make_unique<encoder_app>();
  ve_get_st_setting(&app->settings, 0);
  std::strcpy(app->input_name, (dir_ + "/in.y4m").c_str());
  std::strcpy(app->output_name, (dir_ + "/old.vuk").c_str());
  // select_output comes before open_output because it fills in the output_kind that the open goes
  // by.
  ASSERT_EQ(select_output(*app), encoder_output_raw);
  ASSERT_EQ(open_output(*app), encoder_output_raw);
  ASSERT_NE(app->output, nullptr);
  // The test closes the stream itself, before a later open_output puts another pointer in its
  // place.
  std::fclose(app->output);
  EXPECT_EQ(fs::file_size(dir_ + "/old.vuk"), 0u);  // truncated

  std::strcpy(app->output_name, (dir_ + "/new.avi").c_str());
  ASSERT_EQ(select_output(*app), encoder_output_avi);
  ASSERT_EQ(open_output(*app), encoder_output_avi);
  std::fclose(app->output);
  EXPECT_TRUE(fs::exists(dir_ + "/new.avi"));

  std::strcpy(app->output_name, "-");
  // The previous step left the kind at AVI, so it is set by hand here instead of through
  // select_output.
  app->output_kind = encoder_output_raw;
  EXPECT_EQ(open_output(*app), encoder_output_raw);
  // The stream is the process's own stdout, so it is not closed here; the test's report still has
  // to go through it.
  EXPECT_EQ(app->output, stdout);

  // The folder missing was never created, so the open fails. The result is 0, and output must be
  // null rather than still hold the stdout of the step before.
  std::strcpy(app->output_name, (dir_ + "/missing/out.vuk").c_str());
  EXPECT_EQ(open_output(*app), 0u);
  EXPECT_EQ(app->output, nullptr);
  std::strcpy(app->output_name, "");
  EXPECT_EQ(open_output(*app), 0u);
}

}  // namespace
}  // namespace vuk
