// One run of the packet-head readers on arbitrary bytes, shared by the
// libFuzzer target and the test suite's mutation driver. The first byte
// chooses the partition count that a packet without header is read with;
// the rest is the packet, copied into a block of exactly its size so that
// AddressSanitizer sees any read past it. A broken promise of the readers
// traps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/geometry.h"
#include "decoder/packet_head.h"

namespace vuk::packet_fuzz {

inline void require(bool promise) {
  if (!promise) __builtin_trap();
}

// What the head reader promises of a head it accepts.
inline void check_head(const packet_head& head, size_t length) {
  require(head.after_total <= length);
  require(head.partitions >= 1 && head.partitions <= static_cast<uint32_t>(max_partitions));
  uint64_t taken = head.size_field_bytes;
  for (uint32_t i = 0; i + 1 < head.partitions; ++i) taken += head.sizes[i];
  require(taken <= head.total);
  require(head.after_total + head.size_field_bytes <= length);
  if (head.kind == packet_with_header) {
    require(head.header_bytes >= static_cast<uint32_t>(min_sequence_header_bytes) &&
            head.header_bytes <= static_cast<uint32_t>(max_sequence_header_bytes));
    require(picture_size_acceptable(head.width, head.height));
    require(head.header.log2_partitions <= static_cast<uint32_t>(max_log2_partitions));
  }
}

// Returns the kind the head reader gave the packet.
inline int32_t run_head_case(const uint8_t* data, size_t size) {
  if (size == 0) return packet_invalid;
  const uint32_t log2_partitions = data[0] % (max_log2_partitions + 1);
  const size_t length = size - 1;
  std::unique_ptr<uint8_t[]> packet(new uint8_t[length]);
  if (length != 0) std::memcpy(packet.get(), data + 1, length);

  packet_head head{};
  const int32_t kind = read_packet_head(packet.get(), length, log2_partitions, head);
  if (kind == packet_without_header || kind == packet_with_header) check_head(head, length);

  // The probe reads its window: the packet's first bytes, then zeros.
  uint8_t window[header_probe_window] = {};
  std::memcpy(window, packet.get(), std::min(length, header_probe_window));
  stream_header_info info;
  const int32_t probed = probe_packet_header(window, &info);
  if (probed == packet_invalid) {
    const stream_header_info zero{};
    require(std::memcmp(&info, &zero, sizeof(info)) == 0);
  }
  // Kinds 1 and 3 do not depend on the partition count a decoder holds; a
  // packet that fills the window gives both readers the same bytes, and the
  // probe refuses only a length past 32 bits.
  const bool fits = kind != packet_with_header || head.after_total + head.total <= UINT32_MAX;
  if (length >= header_probe_window && (kind == packet_one_byte || kind == packet_with_header))
    require(probed == (fits ? kind : packet_invalid));
  if (length >= header_probe_window && (probed == packet_one_byte || probed == packet_with_header))
    require(kind == probed);
  if (probed == packet_with_header && kind == packet_with_header)
    require(info.packet_length == head.after_total + head.total);
  return kind;
}

}  // namespace vuk::packet_fuzz
