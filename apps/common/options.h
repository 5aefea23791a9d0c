// Command-line options of both programs: the option definitions, matching an
// argument against one, the value parsers and the option list of the usage
// text. Every error goes through usage_error (common/messages.h) and ends the
// process; a parser that returns has a valid value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vuk {

// One name of an option's value list; a list ends with a null name.
struct option_enum {
  const char* name;
  int32_t value;
};

struct option_def {
  const char* short_name;  // written "-" + short name; null when none
  const char* long_name;   // written "--" + long name; null when none
  uint32_t has_value;      // 1: the option takes a value
  const char* description;
  const option_enum* enums;  // null, or the names the value may take
};
static_assert(sizeof(option_def) == 40);

// What match_option found. `name` points into the argument just after its
// dashes; in the long form it runs to the end of the argument, "=" and value
// included, which is how messages name the option.
struct option_match {
  char** position;    // the matched slot of the argument list
  const char* name;   // the option as typed
  const char* value;  // the value text, or null
  uint32_t slots;     // 2 when the value is the next argument, else 1
  const option_def* def;
};

// A null-terminated copy of `count` argument pointers (the texts are not
// copied); null when it cannot be allocated. The caller frees it.
char** copy_argv(int count, char* const* arguments);

// 1 when the argument at `position` is `def` (match filled), else 0. A value
// that is missing or not allowed is a usage error.
int match_option(option_match& match, const option_def& def, char** position);

// Takes the matched slots out of the argument list; later arguments move up
// and the list stays null-terminated.
void remove_matched_arguments(const option_match& match);

// The value as a decimal number 0..4294967295.
uint32_t parse_uint_option(const option_match& match);
// The value as a decimal number lo..hi.
int64_t parse_ranged_option(const option_match& match, int64_t lo, int64_t hi);
// A usage error unless lo <= value <= hi ("Value %ld out of range (%ld..%ld)").
void check_option_range(const char* name, int64_t value, int64_t lo, int64_t hi);
// The option's enum value when it has a value list, else a signed 32-bit number.
int32_t parse_int_option(const option_match& match);
int32_t parse_enum_option(const option_match& match);

struct rational {
  int32_t num;
  int32_t den;
};
// "<number>/<number>" or "<number>x<number>".
rational parse_rational_option(const option_match& match);
// Makes the denominator positive, then refuses a term that is not positive.
rational check_rational(const char* name, rational value);

// The thread count of the `threads` option of both programs: above 32 (as an
// unsigned number) the option is ignored with a warning and gives 0, the
// automatic count.
int32_t parse_threads_option(const option_match& match);
constexpr uint32_t max_thread_option = 32;

// One line per option of the null-terminated list (form and description),
// plus a line of value names for an option that has them.
void print_option_help(std::FILE* stream, const option_def* const* list);

// --help, which both programs accept without listing it.
extern const option_def help_option;

// One entry of a program's option pass: the option and what it does to the
// program's state once matched.
template <class State>
struct option_action {
  const option_def* def;
  void (*apply)(State& state, const option_match& m);
};

// The option pass: each argument that matches an entry (the first in table
// order) gets its effect and leaves the list with its value; what matches
// nothing stays, in order.
template <class State, size_t N>
void apply_option_table(char** list, State& state, const option_action<State> (&table)[N]) {
  option_match m{};
  for (char** p = list; *p;) {
    const option_action<State>* found = nullptr;
    for (const option_action<State>& o : table) {
      if (match_option(m, *o.def, p)) {
        found = &o;
        break;
      }
    }
    if (!found) {
      ++p;
      continue;
    }
    found->apply(state, m);
    remove_matched_arguments(m);
  }
}

}  // namespace vuk
