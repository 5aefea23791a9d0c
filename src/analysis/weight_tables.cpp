/*
 * Builds constant lookup tables entirely at compile time, so nothing here runs at start-up and
 * readers share no mutable state. The two residual weight tables are expanded from run lists, the
 * reciprocal table comes from integer arithmetic, and the brightness table stretches a 256-entry
 * row with flat ends. The inverse brightness table is derived from the same generator as the
 * forward one, so editing the row changes both together.
 */
#include "analysis/weight_tables.h"

#include <cstddef>

namespace vuk {

namespace {

// A table given as runs: each run's last index and its value.
struct weight_run {
  // Inclusive, so the next run begins at last + 1; the runs must be listed in ascending order.
  int last;
  uint32_t value;
};

// The index carries over from run to run, so each run fills only what the previous ones left: {35,
// 15} sets entries 0..35 and {46, 16} then sets 36..46. Entries past the final run would stay
// zero, so a list has to end at N - 1. A last index beyond that writes outside the array, which
// constant evaluation rejects as a compile error.
template <size_t N, size_t R>
constexpr std::array<uint32_t, N> from_runs(const weight_run (&runs)[R]) {
  std::array<uint32_t, N> t{};
  int i = 0;
  for (const weight_run& r : runs)
    for (; i <= r.last; ++i) t[i] = r.value;
  return t;
}

constexpr weight_run luma_runs[] = {
    {35, 15},   {46, 16},   {51, 17},   {55, 18},   {57, 19},   {59, 20},   {61, 21},   {63, 22},
    {64, 23},   {65, 24},   {66, 25},   {67, 26},   {68, 27},   {69, 28},   {70, 29},   {71, 30},
    {72, 31},   {73, 33},   {74, 34},   {75, 36},   {76, 38},   {77, 40},   {78, 42},   {79, 44},
    {80, 46},   {81, 49},   {82, 51},   {83, 53},   {84, 56},   {85, 59},   {86, 62},   {87, 64},
    {88, 67},   {89, 70},   {90, 73},   {91, 76},   {92, 79},   {93, 82},   {94, 84},   {95, 87},
    {96, 90},   {97, 93},   {98, 95},   {99, 97},   {100, 100}, {101, 102}, {102, 104}, {103, 106},
    {104, 108}, {105, 110}, {106, 112}, {107, 113}, {108, 115}, {109, 116}, {110, 117}, {111, 118},
    {112, 119}, {113, 120}, {114, 121}, {115, 122}, {116, 123}, {118, 124}, {120, 125}, {122, 126},
    {124, 127}, {128, 128},
};

// Not a copy of the luma runs with an offset: the lowest weight is 16 instead of 15 and several
// run boundaries differ, so a change to one list does not carry over to the other.
constexpr weight_run chroma_runs[] = {
    {35, 16},   {46, 17},   {51, 18},   {55, 19},   {57, 20},   {60, 21},   {61, 22},   {63, 23},
    {64, 24},   {65, 25},   {67, 26},   {68, 27},   {69, 29},   {70, 30},   {71, 31},   {72, 32},
    {73, 34},   {74, 35},   {75, 37},   {76, 39},   {77, 41},   {78, 43},   {79, 45},   {80, 47},
    {81, 49},   {82, 52},   {83, 54},   {84, 57},   {85, 59},   {86, 62},   {87, 65},   {88, 68},
    {89, 71},   {90, 74},   {91, 76},   {92, 79},   {93, 82},   {94, 85},   {95, 88},   {96, 90},
    {97, 93},   {98, 95},   {99, 98},   {100, 100}, {101, 102}, {102, 104}, {103, 106}, {104, 108},
    {105, 110}, {106, 112}, {107, 113}, {108, 115}, {109, 116}, {110, 117}, {111, 118}, {112, 120},
    {114, 121}, {115, 122}, {116, 123}, {118, 124}, {119, 125}, {122, 126}, {124, 127}, {128, 128},
};

constexpr std::array<uint32_t, 4096> make_recip() {
  std::array<uint32_t, 4096> t{};
  t[0] = 1u << 19;
  // Adding m / 2 before dividing rounds to nearest: m = 3 gives (524288 + 1) / 3 = 174763. Entry 0
  // is set apart above because the formula would divide by zero.
  for (uint32_t m = 1; m < 4096; ++m) t[m] = ((1u << 19) + m / 2) / m;
  return t;
}

// Relative brightness 0..255 (entries 128..383); below the ends are flat.
constexpr uint16_t brightness_row[256] = {
    52,  52,  52,  52,  52,  52,  53,  53,  54,  54,  54,  55,  55,  55,  55,  55,  56,  56,  56,
    56,  57,  57,  57,  58,  58,  58,  59,  59,  59,  60,  60,  61,  61,  62,  62,  63,  63,  64,
    65,  65,  66,  66,  67,  68,  68,  69,  70,  70,  71,  72,  73,  73,  74,  75,  75,  76,  77,
    78,  78,  79,  80,  80,  81,  82,  83,  83,  84,  85,  86,  86,  87,  88,  89,  90,  90,  91,
    92,  93,  93,  94,  95,  96,  96,  97,  98,  98,  99,  100, 101, 101, 102, 103, 104, 104, 105,
    106, 107, 107, 108, 109, 109, 110, 111, 112, 112, 113, 114, 114, 115, 116, 116, 117, 118, 119,
    119, 120, 121, 121, 122, 123, 123, 124, 125, 125, 126, 127, 127, 128, 129, 129, 130, 131, 131,
    132, 133, 133, 134, 135, 135, 136, 137, 137, 138, 138, 139, 140, 140, 141, 142, 142, 143, 143,
    144, 145, 145, 146, 147, 147, 148, 148, 149, 150, 150, 151, 152, 152, 153, 153, 154, 155, 155,
    156, 156, 157, 158, 158, 159, 159, 160, 161, 161, 162, 162, 163, 163, 164, 165, 165, 166, 166,
    167, 168, 168, 169, 169, 170, 170, 171, 172, 172, 173, 173, 174, 174, 175, 176, 176, 177, 177,
    178, 178, 179, 180, 180, 181, 181, 182, 182, 183, 183, 184, 185, 185, 186, 186, 187, 187, 188,
    188, 189, 189, 190, 191, 191, 192, 192, 193, 193, 194, 194, 195, 195, 196, 196, 197, 197, 198,
    199, 199, 200, 200, 201, 201, 202, 202, 203,
};

// Entries 0..127 repeat the row's first value, 52, and entries 384..639 its last, 203.
constexpr std::array<uint16_t, brightness_weight_entries> make_brightness() {
  std::array<uint16_t, brightness_weight_entries> t{};
  for (int i = 0; i < brightness_weight_entries; ++i)
    t[i] = i < 128 ? brightness_row[0] : (i < 384 ? brightness_row[i - 128] : brightness_row[255]);
  return t;
}

// Needs every weight to be nonzero. The smallest, 52, gives (16384 + 26) / 52 = 315 and the
// largest, 203, gives 81, so the results fit in 16 bits.
constexpr std::array<uint16_t, brightness_weight_entries> make_brightness_inv(
    const std::array<uint16_t, brightness_weight_entries>& w) {
  std::array<uint16_t, brightness_weight_entries> t{};
  for (int i = 0; i < brightness_weight_entries; ++i)
    t[i] = static_cast<uint16_t>((16384u + w[i] / 2u) / w[i]);
  return t;
}

}  // namespace

// The header's extern declarations give these const objects external linkage; without that include
// they would be local to this translation unit.
constinit const std::array<uint32_t, 4096> residual_weight_recip_table = make_recip();
constinit const std::array<uint32_t, 129> luma_residual_weight_table = from_runs<129>(luma_runs);
constinit const std::array<uint32_t, 129> chroma_residual_weight_table =
    from_runs<129>(chroma_runs);
constinit const std::array<uint16_t, brightness_weight_entries> brightness_weight_table =
    make_brightness();
// The generator is called again because brightness_weight_table is const but not constexpr, and so
// cannot be read in a constant expression.
constinit const std::array<uint16_t, brightness_weight_entries> brightness_weight_inv_table =
    make_brightness_inv(make_brightness());

}  // namespace vuk
