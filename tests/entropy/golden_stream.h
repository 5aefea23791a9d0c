// A fixed decision sequence over the plane context sets and the bytes it
// codes to. The encoder's tests check that they write these bytes; the
// standalone program of the shared part decodes them without the encoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "entropy/plane_context_sets.h"
#include "entropy/range_decoder.h"

namespace vuk::testing_entropy {

struct golden_step {
  const context_set* set;
  uint32_t index;
  uint32_t symbol;
};

constexpr uint32_t golden_length = 800;
// The residual switch comes in the middle of the stream.
constexpr uint32_t golden_switch_at = 400;

// Six indices per set, so that fine levels mature and get seeded (131
// times); the low symbol three times in four. The bytes were checked against
// a separate model of the coder and the contexts.
inline golden_step golden_step_at(uint32_t i) {
  uint32_t h = (i + 1) * 2654435761u;
  h ^= h >> 15;
  return {plane_context_sets[h % 12], (h >> 8) % 6, (h >> 20) % 4 != 0 ? symbol_low : symbol_high};
}

inline constexpr uint8_t golden_bytes[] = {
    0x07, 0x14, 0x81, 0x09, 0x8E, 0x39, 0xBE, 0xD1, 0xBF, 0xC0, 0x3E, 0x93, 0xEA, 0x57,
    0x68, 0xE9, 0x71, 0x1E, 0x0B, 0xF0, 0xFF, 0x53, 0x36, 0x81, 0xA6, 0xBD, 0x5D, 0x0D,
    0x40, 0x49, 0x42, 0x40, 0x63, 0x19, 0x39, 0x35, 0xDA, 0xEB, 0xE2, 0x2F, 0x18, 0x3C,
    0xEC, 0x76, 0x50, 0x3D, 0x29, 0x56, 0x7A, 0xC4, 0x18, 0x62, 0x5F, 0x2C, 0xEF, 0x2B,
    0x95, 0xBC, 0x47, 0x35, 0xD7, 0xA9, 0x7A, 0x94, 0x4C, 0xB6, 0x4D, 0xD4, 0x6C, 0xB7,
    0xC3, 0x4D, 0xA7, 0x8B, 0x4F, 0x74, 0xEA, 0x4D, 0xB9, 0x9D, 0x4C, 0x0A, 0xBA, 0x89,
    0x98, 0x2C, 0x05, 0x13, 0x83, 0x2F, 0x9D, 0x4A, 0xF3, 0x89, 0xF6, 0x18, 0x2E};

// Decodes the golden bytes from an exact-size copy; true when every symbol,
// the consumed length and the overrun flag are right.
inline bool decode_golden_stream() {
  std::unique_ptr<adaptive_context[]> group(new adaptive_context[plane_context_count]);
  reset_contexts(group.get(), plane_context_count);
  std::unique_ptr<uint8_t[]> data(new uint8_t[sizeof(golden_bytes)]);
  std::memcpy(data.get(), golden_bytes, sizeof(golden_bytes));
  range_decoder d;
  start_range_decoder(d, data.get(), sizeof(golden_bytes));
  for (uint32_t i = 0; i < golden_length; ++i) {
    if (i == golden_switch_at) switch_range_to_residual(d);
    const golden_step s = golden_step_at(i);
    if (decode_in_set(d, group.get(), *s.set, s.index) != s.symbol) return false;
  }
  return d.next == data.get() + sizeof(golden_bytes) && d.overrun == 0;
}

}  // namespace vuk::testing_entropy
