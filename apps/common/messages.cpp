/*
 * Formats the programs' messages for the standard error stream and opens their files. The variadic
 * routines gather their arguments; report adds prefix and newline, while usage_error prints its
 * text bare and hands over to print_registered_usage. That one calls the writer kept by
 * register_usage, so without a registration the process still ends, but with no usage text.
 * open_program_file prints nothing: it hands back a cause that warn_file_cause can print.
 */
#include "common/messages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace vuk {

namespace {

// The one piece of process state the message routines keep: which program
// is running, for the usage line and the usage text of usage_error.
struct registered_usage {
  // Kept as a pointer, not copied, so the string must outlive every later use.
  const char* program_name;
  usage_text_writer writer;
};
registered_usage usage_of_program{"", nullptr};

void report(const char* prefix, const char* format, std::va_list args) {
  std::fprintf(stderr, "%s: ", prefix);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

void register_usage(const char* program_name, usage_text_writer writer) {
  usage_of_program.program_name = program_name ? program_name : "";
  usage_of_program.writer = writer;
}

const char* usage_program_name() { return usage_of_program.program_name; }

void print_registered_usage(std::FILE* text, int status) {
  if (usage_of_program.writer) usage_of_program.writer(text);
  std::exit(status);
}

void write_usage_head(std::FILE* text) {
  std::fprintf(text, "Usage: %s src_filename <options> -o dst_filename \n", usage_program_name());
  std::fputs("\nOptions:\n", text);
}

void usage_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  print_registered_usage(stderr, 1);
}

void fatal(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  report("Fatal", format, args);
  va_end(args);
  std::exit(1);
}

void fatal_input(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  report("Fatal", format, args);
  va_end(args);
  std::exit(1);
}

void warn(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  report("Warning", format, args);
  va_end(args);
}

std::FILE* stream_passthrough(std::FILE* stream) { return stream; }

bool names_standard_stream(const char* name) { return name[0] == '-' && name[1] == '\0'; }

// The result points into `name`: "clip.y4m" gives ".y4m", while ".y4m" alone gives null.
const char* file_name_extension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot && dot != name ? dot : nullptr;
}

std::FILE* open_program_file(const char* name, const char* mode, std::FILE* standard,
                             const char** cause) {
  // The caller may thus get stdin or stdout itself, a stream it did not open.
  if (standard && names_standard_stream(name)) return stream_passthrough(standard);
  std::FILE* file = std::fopen(name, mode);
  if (!file) {
    *cause = std::strerror(errno);
    return nullptr;
  }
  // A directory opens for reading here, and then reads as an error.
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The stream is not handed out on this path, so it has to be closed here.
    std::fclose(file);
    *cause = "is a directory";
    return nullptr;
  }
  return file;
}

void warn_file_cause(const char* name, std::FILE* standard, const char* cause) {
  const bool stream = standard && names_standard_stream(name);
  // A standard stream other than stdin is named as the output.
  warn("%s: %s", !stream ? name : standard == stdin ? "standard input" : "standard output", cause);
}

}  // namespace vuk
