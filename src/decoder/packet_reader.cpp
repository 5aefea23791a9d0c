/*
 * Turns a packet's head into the sizes and start addresses from which the partition passes read.
 * The checks run on a local head before the handle takes anything over; a changed partition count
 * then re-splits the partition decoders, the side-information regions and the thread map, in that
 * order.
 */
#include "decoder/packet_reader.h"

#include <cstdint>

#include "decoder/decoder_handle.h"

namespace vuk {

void parse_packet_sizes(decoder_handle& h, const uint8_t* packet, uint64_t length, uint32_t key) {
  if (!key && h.error_flag) return;
  packet_head head{};
  head.header = h.header;
  const size_t bounded = length > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(length);
  const int32_t kind = read_packet_head(packet, bounded, h.log2_partitions, head);
  // The coded size is a multiple of 16, so a width of 1918 passes against 1920: 1918 + 15 = 1933,
  // masked to 1920.
  const bool size_matches =
      kind != packet_with_header || (((head.width + 15) & ~15u) == h.settings.width &&
                                     ((head.height + 15) & ~15u) == h.settings.height);
  if (kind != (key ? packet_with_header : packet_without_header) || !size_matches ||
      head.total > length - head.after_total) {
    h.error_flag = 1;
    return;
  }

  if (kind == packet_with_header) {
    h.header = head.header;
    h.log2_partitions = head.header.log2_partitions;
    if (head.partitions != h.partitions[0].partition_count) {
      resplit_partition_decoders(h.partitions, static_cast<int32_t>(h.log2_partitions));
      h.ops->split_side_info_decoder_regions(h.side_info, static_cast<int32_t>(head.partitions));
      // Must follow the re-split, which writes the group count passed here.
      build_decoder_thread_map(h, static_cast<int32_t>(h.partitions[0].group_count));
    }
  }
  partition_sizes& sizes = h.sizes;
  sizes.total = head.total;
  const uint8_t* start = packet + head.after_total + head.size_field_bytes;
  uint32_t rest = head.total - head.size_field_bytes;
  for (uint32_t i = 0; i < head.partitions; ++i) {
    // With a total of 100, 3 size-field bytes and a first size of 40, the second of two partitions
    // gets 57.
    sizes.sizes[i] = i + 1 < head.partitions ? head.sizes[i] : rest;
    sizes.starts[i] = start;
    start += sizes.sizes[i];
    rest -= sizes.sizes[i];
  }
  h.error_flag = 0;
}

}  // namespace vuk
