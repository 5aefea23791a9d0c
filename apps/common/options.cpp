/*
 * Matches arguments against option definitions, turns their value texts into checked numbers and
 * prints the option list. match_option fills an option_match whose pointers lead into the argument
 * list; the parsers read the value text from it, and remove_matched_arguments uses its position
 * and slot count to close the gap. A match therefore fits only the list as it stood when it was
 * made. Since usage_error does not return, the code after each check relies on the value having
 * passed.
 */
#include "common/options.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/messages.h"

namespace vuk {

namespace {

// strtol in decimal: leading blanks and a sign are allowed, a number beyond
// the range of long saturates (and is then out of every range asked for).
long read_decimal(const char* text, char** end) { return std::strtol(text, end, 10); }

// The decimal number that makes up the whole value.
long read_whole_decimal(const option_match& match) {
  const char* text = match.value ? match.value : "";
  char* end = nullptr;
  const long v = read_decimal(text, &end);
  // strtol leaves `end` at the start when it finds no number, and at the first character it cannot
  // use otherwise: "12x" stops at 'x' and is refused.
  if (end == text || *end != '\0') {
    usage_error("Option %s: Invalid character '%c'\n", match.name, *end);
  }
  return v;
}

// Takes 64 bits so that the test sees the number before a caller narrows it.
void require_int32(const char* name, int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) {
    usage_error("Option %s: Value %ld out of range for signed int32_t\n", name,
                static_cast<long>(v));
  }
}

}  // namespace

const option_def help_option = {nullptr, "help", 0, "Show this help", nullptr};

char** copy_argv(int count, char* const* arguments) {
  if (count < 0) count = 0;
  // One slot more than `count` holds the null that ends every walk over the list; widening before
  // the addition keeps the largest int from overflowing.
  auto** list = static_cast<char**>(std::malloc((static_cast<size_t>(count) + 1) * sizeof(char*)));
  if (!list) return nullptr;
  for (int i = 0; i < count; ++i) list[i] = arguments[i];
  list[count] = nullptr;
  return list;
}

// The two forms take values differently: the short one from the next argument, the long one only
// after "=" in the same argument.
int match_option(option_match& match, const option_def& def, char** position) {
  char* arg = *position;
  if (!arg || arg[0] != '-') return 0;
  if (def.short_name && std::strcmp(arg + 1, def.short_name) == 0) {
    match.position = position;
    match.name = arg + 1;
    match.def = &def;
    match.value = nullptr;
    match.slots = 1;
    if (def.has_value) {
      // The list's closing null makes this slot readable even for the last argument. A next
      // argument that begins with '-' is still taken as the value.
      if (!position[1]) usage_error("Error: option %s requires argument.\n", def.short_name);
      match.value = position[1];
      match.slots = 2;
    }
    return 1;
  }
  if (!def.long_name) return 0;
  const size_t n = std::strlen(def.long_name);
  // The length test comes first, so that arg[n + 2] below is at worst the terminator.
  if (std::strlen(arg) < n + 2 || arg[1] != '-' || std::strncmp(arg + 2, def.long_name, n) != 0) {
    return 0;
  }
  const char after = arg[n + 2];
  // Refuses longer names with the same beginning: for "help", n is 4 and "--helper" has 'e' at
  // index 6.
  if (after != '=' && after != '\0') return 0;
  match.position = position;
  match.name = arg + 2;
  match.def = &def;
  match.value = nullptr;
  match.slots = 1;
  if (after == '=') {
    if (!def.has_value) usage_error("Error: option %s requires no argument.\n", arg + 2);
    // Skips the dashes, the name and "=": in "--size=5" n is 4 and the value starts at index 7.
    match.value = arg + n + 3;
  } else if (def.has_value) {
    usage_error("Error: option %s requires argument.\n", arg + 2);
  }
  return 1;
}

void remove_matched_arguments(const option_match& match) {
  char** to = match.position;
  char** from = to + match.slots;
  // Copies the null too, then stops. Going upward is what makes the overlapping move work, as each
  // slot is read before it is overwritten.
  while ((*to++ = *from++) != nullptr) {
  }
}

uint32_t parse_uint_option(const option_match& match) {
  const long v = read_whole_decimal(match);
  // The braces refuse to compile where long cannot hold the bound.
  if (v < 0 || v > long{UINT32_MAX}) {
    usage_error("Option %s: Value %ld out of range for uint32_t\n", match.name, v);
  }
  return static_cast<uint32_t>(v);
}

int64_t parse_ranged_option(const option_match& match, int64_t lo, int64_t hi) {
  const long v = read_whole_decimal(match);
  check_option_range(match.name, v, lo, hi);
  return v;
}

void check_option_range(const char* name, int64_t value, int64_t lo, int64_t hi) {
  if (value < lo || value > hi) {
    usage_error("Option %s: Value %ld out of range (%ld..%ld)\n", name, static_cast<long>(value),
                static_cast<long>(lo), static_cast<long>(hi));
  }
}

int32_t parse_int_option(const option_match& match) {
  if (match.def && match.def->enums) return parse_enum_option(match);
  const long v = read_whole_decimal(match);
  require_int32(match.name, v);
  return static_cast<int32_t>(v);
}

int32_t parse_enum_option(const option_match& match) {
  const char* text = match.value ? match.value : "";
  const option_enum* entries = match.def ? match.def->enums : nullptr;
  if (entries) {
    // A number that is some entry's value is taken before names are compared.
    char* end = nullptr;
    const long v = read_decimal(text, &end);
    if (end != text && *end == '\0') {
      // A number that is no entry's value is not yet an error: it goes on to the names, so a name
      // made of digits can still match.
      for (const option_enum* e = entries; e->name; ++e) {
        if (e->value == v) return e->value;
      }
    }
    for (const option_enum* e = entries; e->name; ++e) {
      if (std::strcmp(e->name, text) == 0) return e->value;
    }
  }
  usage_error("Option %s: Invalid value '%s'\n", match.name, text);
}

rational parse_rational_option(const option_match& match) {
  const char* text = match.value ? match.value : "";
  char* end = nullptr;
  const long num = read_decimal(text, &end);
  // Must come before the second read: at the end of the text, end + 1 would lie past the
  // terminator. "30000/1001" stops at '/' with num 30000, then gives den 1001.
  if (*end != '/' && *end != 'x') {
    usage_error("Option %s: Expected / or x at '%c'\n", match.name, *end);
  }
  // Only the 32-bit range is checked here; zero and negative terms are left to check_rational.
  require_int32(match.name, num);
  // An empty second number reads as 0.
  const long den = read_decimal(end + 1, &end);
  require_int32(match.name, den);
  if (*end != '\0') usage_error("Option %s: Invalid character '%c'\n", match.name, *end);
  return {static_cast<int32_t>(num), static_cast<int32_t>(den)};
}

rational check_rational(const char* name, rational value) {
  // In 64 bits, negating -2^31 cannot overflow.
  int64_t num = value.num;
  int64_t den = value.den;
  // -30/-1 becomes 30/1 and passes; 30/-1 becomes -30/1 and is refused below.
  if (den < 0) {
    num = -num;
    den = -den;
  }
  if (num < 0) usage_error("Error: %s must be positive\n", name);
  // A flipped -2^31 has no twin in 32 bits.
  require_int32(name, num);
  require_int32(name, den);
  // Tested before the zero numerator, so 0/0 is reported as a zero denominator.
  if (den == 0) usage_error("Error: %s has zero denominator\n", name);
  if (num == 0) usage_error("Error: %s must be positive\n", name);
  return {static_cast<int32_t>(num), static_cast<int32_t>(den)};
}

int32_t parse_threads_option(const option_match& match) {
  // A negative or malformed number ends the process here; only a valid one above the limit, such
  // as 33, is ignored with a warning.
  const uint32_t v = parse_uint_option(match);
  if (v > max_thread_option) {
    warn("option %s ignored if thread num > %i\n", match.name, static_cast<int>(max_thread_option));
    return 0;
  }
  return static_cast<int32_t>(v);
}

void print_option_help(std::FILE* stream, const option_def* const* list) {
  for (; *list; ++list) {
    const option_def& d = **list;
    const bool value = d.has_value != 0;
    // The form is printed whole: a long one pushes its description right.
    std::string form;
    // The blanks are as wide as the " <arg>," and "=<arg>" they replace, so with a one-letter
    // short name "--" starts at column 10, as it does in the long-only form.
    if (d.short_name && d.long_name) {
      form = std::string("-") + d.short_name + (value ? " <arg>," : ",      ") + " --" +
             d.long_name + (value ? "=<arg>" : "      ");
    } else if (d.long_name) {
      form = std::string("          --") + d.long_name + (value ? "=<arg>" : "");
    } else {
      form = std::string("-") + (d.short_name ? d.short_name : "") + (value ? " <arg>" : "");
    }
    std::fprintf(stream, "  %-37s\t%s\n", form.c_str(), d.description);
    if (d.enums) {
      std::fprintf(stream, "  %-37s\t  ", "");
      // An empty value list has no last name to bring the newline.
      if (!d.enums[0].name) std::fputc('\n', stream);
      for (const option_enum* e = d.enums; e->name; ++e) {
        // Looking one entry ahead stays inside the list, because its null-named end follows the
        // last name.
        std::fprintf(stream, "%s%s", e->name, e[1].name ? ", " : "\n");
      }
    }
  }
}

}  // namespace vuk
