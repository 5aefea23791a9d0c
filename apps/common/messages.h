// Messages of both programs: every text goes to the standard error stream;
// fatal errors and usage errors end the process with status 1. The format
// argument is always a literal of the program: text from the user or a file
// is passed as an argument, never as the format.
#pragma once

#include <cstdio>

namespace vuk {

// Writes the program's usage text: the usage line and whatever the program
// adds to `text`, the option list to the standard output.
using usage_text_writer = void (*)(std::FILE* text);

// Set once at start-up by each program; usage_error and --help use it.
void register_usage(const char* program_name, usage_text_writer writer);
const char* usage_program_name();

// Writes the registered usage text (to `text`) and ends the process with
// `status`: stderr and 1 for a usage error, stdout and 0 for --help.
[[noreturn]] void print_registered_usage(std::FILE* text, int status);

// "Usage: <program> src_filename <options> -o dst_filename", an empty line
// and "Options:", the head that both programs' usage texts share.
void write_usage_head(std::FILE* text);

// The message and a newline, then the registered usage text; status 1.
[[noreturn]] void usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "Fatal: ", the message and a newline; status 1. fatal_input is the same
// routine under the name the input openers use.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_input(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "Warning: ", the message and a newline; returns.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The standard stream itself: the openers take it for the name "-".
std::FILE* stream_passthrough(std::FILE* stream);
// True for the name "-", the standard input or output.
bool names_standard_stream(const char* name);
// The extension of a name: from its last ".", unless that is the first
// character; null when there is none.
const char* file_name_extension(const char* name);

// The standard stream `standard` for the name "-" (unless `standard` is
// null: then "-" is a file name), else the file opened with `mode`. Null
// when it cannot be opened or is a directory, `cause` then saying why (the
// system's text, or "is a directory").
std::FILE* open_program_file(const char* name, const char* mode, std::FILE* standard,
                             const char** cause);
// The cause of a failure with a file of the run, on a line of its own before
// the message that ends the run: "Warning: <name>: <cause>", where "-" for
// `standard` (stdin or stdout) reads as that stream.
void warn_file_cause(const char* name, std::FILE* standard, const char* cause);
// The cause of an input that holds no byte at all.
constexpr char empty_input_cause[] = "empty input";

}  // namespace vuk
