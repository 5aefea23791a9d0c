// The option routines both programs share, in process: matching, list
// removal, the parsers' accepted values and the help lines. Their error
// messages end the process; the programs' tests see them.
#include "common/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vuk {
namespace {

// The names clash with the values on purpose: "10" stands for 1 and "2" for 7, so a lookup that
// tries names and values in the wrong order gives a different number. The null name ends the
// table.
constexpr option_enum colours[] = {
    {"Not Set", 0}, {"BT_709", 2}, {"10", 1}, {"2", 7}, {nullptr, 0}};
const option_def with_value = {"o", "output", 1, "Output", nullptr};
const option_def without_value = {"v", "verbose", 0, "Verbose", nullptr};
const option_def long_only = {nullptr, "limit", 1, "Limit", nullptr};
const option_def short_only = {"x", nullptr, 0, "Short", nullptr};
const option_def listed = {nullptr, "colour", 1, "Colour", colours};

// An argv-like list: `texts` owns the characters and `ptrs` points into them, with a null at the
// end. A copy of this struct would still point into the strings of the original.
struct arg_list {
  std::vector<std::string> texts;
  std::vector<char*> ptrs;
  explicit arg_list(std::vector<std::string> t) : texts(std::move(t)) {
    // The pointers are taken only once `texts` is complete; adding a string later could move the
    // characters and leave them dangling.
    for (std::string& s : texts) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  std::vector<std::string> remaining() const {
    std::vector<std::string> r;
    for (char* const* p = ptrs.data(); *p; ++p) r.emplace_back(*p);
    return r;
  }
};

// One argument list, the definition tried on its first entry, and the match expected. When
// `matched` is 0 the remaining fields are not compared.
struct match_case {
  std::vector<std::string> args;
  const option_def* def;
  int matched;
  const char* name;   // as typed
  const char* value;  // null: none
  uint32_t slots;
};

TEST(Options, MatchOption) {
  // A short form takes its value from the next argument and so fills 2 slots; a long form carries
  // it after "=" and fills 1. The matched name starts after the dashes and keeps the "=value"
  // part.
  const match_case cases[] = {
      {{"-o", "out"}, &with_value, 1, "o", "out", 2},
      {{"-o", "-"}, &with_value, 1, "o", "-", 2},  // a value may begin with "-"
      {{"--output=out"}, &with_value, 1, "output=out", "out", 1},
      {{"--output="}, &with_value, 1, "output=", "", 1},
      {{"-v"}, &without_value, 1, "v", nullptr, 1},
      {{"--verbose"}, &without_value, 1, "verbose", nullptr, 1},
      {{"-o=out"}, &with_value, 0, nullptr, nullptr, 0},  // not a short form
      {{"-oo"}, &with_value, 0, nullptr, nullptr, 0},
      {{"--outputs"}, &with_value, 0, nullptr, nullptr, 0},
      {{"--outpu"}, &with_value, 0, nullptr, nullptr, 0},
      {{"output"}, &with_value, 0, nullptr, nullptr, 0},
      {{"-"}, &with_value, 0, nullptr, nullptr, 0},
      {{"-output=x"}, &with_value, 0, nullptr, nullptr, 0},
      {{"--limit=3"}, &long_only, 1, "limit=3", "3", 1},
      {{"-l"}, &long_only, 0, nullptr, nullptr, 0},
      {{"-x"}, &short_only, 1, "x", nullptr, 1},
      {{"--x"}, &short_only, 0, nullptr, nullptr, 0},
      {{}, &with_value, 0, nullptr, nullptr, 0},  // the list's end
  };
  for (const match_case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(end)" : c.args[0]);
    arg_list list(c.args);
    option_match m{};
    ASSERT_EQ(match_option(m, *c.def, list.ptrs.data()), c.matched);
    // Without a match there is nothing to compare in `m`.
    if (!c.matched) continue;
    EXPECT_EQ(m.position, list.ptrs.data());
    EXPECT_STREQ(m.name, c.name);
    // An empty value and no value are different results: "--output=" gives "", while "-v" gives
    // null.
    if (c.value) {
      EXPECT_STREQ(m.value, c.value);
    } else {
      EXPECT_EQ(m.value, nullptr);
    }
    EXPECT_EQ(m.slots, c.slots);
    EXPECT_EQ(m.def, c.def);
  }
}

TEST(Options, CopyAndRemoveArguments) {
  std::string a = "a", b = "-o", c = "x", d = "d";
  // This array has no null at its end, so the count passed to copy_argv is the only bound; the
  // copy adds the null.
  char* argv[] = {a.data(), b.data(), c.data(), d.data()};
  char** list = copy_argv(4, argv);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[4], nullptr);
  option_match m{};
  ASSERT_EQ(match_option(m, with_value, list + 1), 1);
  // The match covers 2 slots, "-o" and "x", so the later entries move down by two, the null
  // included: a, -o, x, d becomes a, d.
  remove_matched_arguments(m);
  // Pointers are compared, not texts: the copy holds the same strings as `argv`, and only the list
  // itself is freed below.
  EXPECT_EQ(list[0], argv[0]);
  EXPECT_EQ(list[1], argv[3]);
  EXPECT_EQ(list[2], nullptr);
  ASSERT_EQ(match_option(m, short_only, list + 1), 0);
  std::free(list);
  // A count of 0 still gives a list that can be walked and freed, holding just the null.
  char** empty = copy_argv(0, argv);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], nullptr);
  std::free(empty);
}

// Makes a match by hand so that the parsers can be tested without match_option. It keeps the
// address of `def`, which must outlive the result.
option_match value_match(const option_def& def, const char* name, const char* value) {
  return {nullptr, name, value, 1, &def};
}

TEST(Options, AcceptedNumbers) {
  struct uint_case {
    const char* text;
    uint32_t value;
  };
  for (const uint_case& c :
       {uint_case{"0", 0}, {"4294967295", 4294967295u}, {" 12", 12}, {"+7", 7}, {"007", 7}}) {
    EXPECT_EQ(parse_uint_option(value_match(long_only, "limit", c.text)), c.value) << c.text;
  }
  // Both ends of the range are accepted values.
  EXPECT_EQ(parse_ranged_option(value_match(long_only, "limit", "-3"), -3, 5), -3);
  EXPECT_EQ(parse_ranged_option(value_match(long_only, "limit", "5"), -3, 5), 5);
  EXPECT_EQ(parse_int_option(value_match(long_only, "limit", "-2147483648")), INT32_MIN);
  EXPECT_EQ(parse_int_option(value_match(long_only, "limit", "2147483647")), INT32_MAX);
  EXPECT_EQ(parse_threads_option(value_match(long_only, "t", "32")), 32);
  EXPECT_EQ(parse_threads_option(value_match(long_only, "t", "0")), 0);
}

TEST(Options, EnumValues) {
  struct enum_case {
    const char* text;
    int32_t value;
  };
  const enum_case cases[] = {
      {"Not Set", 0}, {"BT_709", 2},
      {"2", 2},   // 2 is an entry's value: taken before the entry named "2"
      {"1", 1},   // likewise, before the entry named "10" is compared
      {"10", 1},  // 10 is no entry's value: the name decides
      {"0", 0},
  };
  for (const enum_case& c : cases) {
    EXPECT_EQ(parse_enum_option(value_match(listed, "colour", c.text)), c.value) << c.text;
    // parse_int_option also resolves names when the definition has a list of values, so both
    // parsers must agree on every row.
    EXPECT_EQ(parse_int_option(value_match(listed, "colour", c.text)), c.value) << c.text;
  }
}

TEST(Options, Rationals) {
  struct rational_case {
    const char* text;
    // As parse_rational_option returns it, with the signs as typed.
    rational parsed;
    // After check_rational, which turns a pair of negatives positive: -25/-1 becomes 25/1.
    rational checked;
  };
  const rational_case cases[] = {
      {"30000/1001", {30000, 1001}, {30000, 1001}},
      {"30000x1001", {30000, 1001}, {30000, 1001}},
      {"-25/-1", {-25, -1}, {25, 1}},
      {" 5/ 2", {5, 2}, {5, 2}},
      {"2147483647/1", {INT32_MAX, 1}, {INT32_MAX, 1}},
      {"-2147483647/-1", {-INT32_MAX, -1}, {INT32_MAX, 1}},
  };
  for (const rational_case& c : cases) {
    const rational r = parse_rational_option(value_match(long_only, "fps", c.text));
    EXPECT_EQ(r.num, c.parsed.num) << c.text;
    EXPECT_EQ(r.den, c.parsed.den) << c.text;
    const rational k = check_rational("fps", r);
    EXPECT_EQ(k.num, c.checked.num) << c.text;
    EXPECT_EQ(k.den, c.checked.den) << c.text;
  }
  // A missing second number parses as 0. Only the parsing step is tested on it, so the result does
  // not go through check_rational.
  const rational empty_second = parse_rational_option(value_match(long_only, "fps", "25/"));
  EXPECT_EQ(empty_second.num, 25);
  EXPECT_EQ(empty_second.den, 0);
}

// Captures the help in a temporary file, since print_option_help writes to a FILE. The position
// after printing is the length of the text, so it must be taken before the rewind.
std::string help_text(const option_def* const* list) {
  std::FILE* f = std::tmpfile();
  print_option_help(f, list);
  std::string text(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
  return text;
}

TEST(Options, HelpLines) {
  // The option column is 39 characters wide. This form needs 12 + 31 = 43, so it gets no padding
  // and only the tab separates it from its description.
  const option_def whole = {nullptr, "video_transfer_function", 1, "Whole", nullptr};
  const option_def both_long = {"q", "a_long_option_name_here", 1, "Q", nullptr};
  const option_def* const list[] = {&with_value, &without_value, &long_only, &short_only,
                                    &listed,     &whole,         &both_long, nullptr};
  // The line of value names is indented by the full column, which puts it under the descriptions.
  const std::string pad(39, ' ');
  EXPECT_EQ(help_text(list),
            "  -o <arg>, --output=<arg>             \tOutput\n"
            "  -v,       --verbose                  \tVerbose\n"
            "            --limit=<arg>              \tLimit\n"
            "  -x                                   \tShort\n"
            "            --colour=<arg>             \tColour\n" +
                pad + "\t  Not Set, BT_709, 10, 2\n" +
                "            --video_transfer_function=<arg>\tWhole\n"
                "  -q <arg>, --a_long_option_name_here=<arg>\tQ\n");
}

}  // namespace
}  // namespace vuk
