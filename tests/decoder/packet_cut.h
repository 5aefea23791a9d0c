// A packet cut into its partitions as the decoder's head reader finds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoder/packet_head.h"

namespace vuk::test {

// The partitions of a packet, as the decoder's head reader cuts them.
struct cut_packet {
  int32_t kind = packet_invalid;
  uint8_t flags = 0;
  std::vector<std::vector<uint8_t>> parts;
};
inline cut_packet cut(const std::vector<uint8_t>& packet, uint32_t log2p) {
  cut_packet out;
  packet_head head{};
  out.kind = read_packet_head(packet.data(), packet.size(), log2p, head);
  if (out.kind == packet_invalid) return out;
  out.flags = head.flags;
  EXPECT_EQ(head.after_total + head.total, packet.size());
  const uint8_t* at = packet.data() + head.after_total + head.size_field_bytes;
  uint32_t rest = head.total - head.size_field_bytes;
  for (uint32_t i = 0; i < head.partitions; ++i) {
    const uint32_t size = i + 1 < head.partitions ? head.sizes[i] : rest;
    out.parts.emplace_back(at, at + size);
    at += size;
    rest -= size;
  }
  return out;
}

}  // namespace vuk::test
