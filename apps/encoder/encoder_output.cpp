/*
 * Decides what kind of output a run produces, refuses combinations that cannot work, and then
 * opens the output file. select_output has to be called before open_output: it stores the kind
 * that open_output returns, and its checks must pass before a file is truncated. The file
 * comparison works on identities rather than spelling, so two different paths to one file are
 * still caught.
 */
#include "encoder/encoder_output.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/messages.h"
#include "encoder/encoder_input.h"

namespace vuk {

namespace {

// What makes two names one file: device and inode for a file that exists;
// for a name that does not exist yet, its resolved directory and last
// component.
struct file_identity {
  bool exists;
  dev_t device;
  ino_t inode;
  std::string path;
};

// Builds the path form for a name that stat cannot find. With the current directory /work and an
// existing /work/out, both out/a.avi and ./out/a.avi become /work/out/a.avi and so compare equal.
file_identity identity_of(const char* name) {
  struct stat st;
  if (stat(name, &st) == 0) return {true, st.st_dev, st.st_ino, {}};
  const std::string text(name);
  const size_t slash = text.rfind('/');
  // A slash at position 0 means the file sits in the root directory; taking one character keeps
  // "/" where a length of 0 would give an empty name.
  const std::string dir = slash == std::string::npos ? "." : text.substr(0, slash ? slash : 1);
  const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  char* resolved = realpath(dir.c_str(), nullptr);
  // If the directory cannot be resolved either, its text is used as written, and two such names
  // match when they are spelled alike.
  std::string path = resolved ? resolved : dir;
  std::free(resolved);
  return {false, 0, 0, path + "/" + last};
}

bool same_file(const file_identity& a, const file_identity& b) {
  // A file that exists and one that does not cannot be the same, and their filled fields would not
  // be comparable.
  if (a.exists != b.exists) return false;
  return a.exists ? a.device == b.device && a.inode == b.inode : a.path == b.path;
}

struct run_file {
  const char* role;
  const char* name;
};

void refuse_shared_files(const encoder_app& app) {
  const encoder_settings& s = app.settings;
  // The statistics name has a default in every mode, so it takes part only in the modes listed
  // here; in the others an empty name makes the loop skip it.
  const bool stats_used = s.comp_mode == VUK1ENC_MODE_ONE_PASS ||
                          s.comp_mode == VUK1ENC_MODE_SECOND_PASS ||
                          s.comp_mode == VUK1ENC_MODE_FIRST_PASS;
  const run_file candidates[] = {
      {"input", app.input_name},
      {"output", app.output_name},
      {"reconstruction", app.recon_name},
      {"statistics", stats_used ? s.vbr_stat_f : ""},
  };
  run_file files[4];
  file_identity ids[4];
  int count = 0;
  for (const run_file& f : candidates) {
    // Unused names and the standard streams have no file to compare. Skipping them also means that
    // files and ids hold just the entries seen so far.
    if (f.name[0] == '\0' || names_standard_stream(f.name)) continue;
    files[count] = f;
    ids[count] = identity_of(f.name);
    for (int i = 0; i < count; ++i) {
      if (same_file(ids[i], ids[count])) {
        fatal("The %s file %s is the same file as the %s file %s", f.role, f.name, files[i].role,
              files[i].name);
      }
    }
    ++count;
  }
}

}  // namespace

uint32_t select_output(encoder_app& app) {
  uint32_t kind = app.forced_output_kind;
  if (kind == encoder_output_by_name) {
    const char* extension = file_name_extension(app.output_name);
    // The comparison ignores case, so clip.AVI selects AVI as well. A name without an extension
    // gives a raw stream.
    kind = !extension                           ? encoder_output_raw
           : strcasecmp(extension, ".avi") == 0 ? encoder_output_avi
           : strcasecmp(extension, ".mkv") == 0 ? encoder_output_mkv
                                                : encoder_output_raw;
  }
  if (kind == encoder_output_mkv) fatal("MKV output is not supported: %s", app.output_name);
  if (kind == encoder_output_avi && names_standard_stream(app.output_name)) {
    fatal(
        "AVI output cannot go to the standard output (-o -): the writer seeks back to "
        "complete its headers");
  }
  if (app.multi_pass != multi_pass_none && names_standard_stream(app.input_name)) {
    fatal(
        "comp_mode vbr_all_p and vbr_all_3_p read the input once per pass; the standard "
        "input (-) can be read once");
  }
  // Must happen before open_output, whose "wb" mode would empty the input if both names led to the
  // same file.
  refuse_shared_files(app);
  app.output_kind = kind;
  if (kind == encoder_output_raw) app.settings.header_frame_rate = 1;
  return kind;
}

uint32_t open_output(encoder_app& app) {
  if (app.output_name[0] == '\0') {
    warn("No output file named (option -o)");
    return 0;
  }
  app.output = names_standard_stream(app.output_name) ? stream_passthrough(stdout)
                                                      : std::fopen(app.output_name, "wb");
  if (!app.output) warn_file_cause(app.output_name, stdout, std::strerror(errno));
  return app.output ? app.output_kind : 0;
}

}  // namespace vuk
