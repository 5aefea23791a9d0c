// The decoder's eight side-information decoders over their one field pair,
// kept as the decoder's frame loop keeps them (reset at key frames, the
// pool's ages copied before each inter frame, the pair exchanged after it),
// optionally with every map of both fields in an allocation of its exact
// size, so that AddressSanitizer sees any access outside a map; and a
// direction that writes the symbols a policy picks, to make side
// information that no encoder would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/block_maps.h"
#include "decoder/side_info_decoder.h"
#include "decoder/side_info_decoding.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"
#include "entropy/side_info_directions.h"
#include "tests/entropy/syntax_trace.h"

namespace vuk::test {

// Partitions, each copied into a block of exactly its own size.
struct exact_partitions {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<size_t> sizes;
  explicit exact_partitions(const std::vector<std::vector<uint8_t>>& parts) {
    for (const std::vector<uint8_t>& p : parts) {
      blocks.emplace_back(new uint8_t[p.size()]);
      if (!p.empty()) std::memcpy(blocks.back().get(), p.data(), p.size());
      sizes.push_back(p.size());
    }
  }
};

// Wraps a direction and logs every decision with the symbol it gave.
template <class inner>
struct recorded {
  inner& dir;
  std::vector<decision> log;
  uint32_t decide(const context_set& set, uint32_t index, uint32_t symbol) {
    const uint32_t s = dir.decide(set, index, symbol);
    log.push_back({&set, index, s});
    return s;
  }
};

struct side_info_decoders_rig {
  int32_t width, height, partitions;
  std::unique_ptr<side_info_decoder[]> decoders{new side_info_decoder[max_partitions]};
  std::vector<uint8_t> memory;
  // The pool's ages in list order, then its filled count.
  uint32_t pool_ages[max_ref_slots + 1] = {};
  std::vector<std::unique_ptr<uint8_t[]>> own_maps;
  // Per partition of the last decode: the result, the bytes left unread and
  // the range decoder's overrun.
  std::vector<uint32_t> results, overrun;
  std::vector<size_t> unread;

  side_info_decoders_rig(int32_t w, int32_t h, int32_t log2p, bool exact_maps = false)
      : width(w), height(h), partitions(1 << log2p) {
    memory.assign(static_cast<size_t>(side_info_decoders_mem_size(w, h)) + 64, 0);
    init_side_info_decoders(decoders.get(), memory.data(), w, h, log2p);
    set_reference_ages_source(decoders.get(), pool_ages);
    if (exact_maps) {
      for (block_maps_layout& f : pair().maps) move_to_exact_maps(f);
    }
  }
  side_info_field_pair& pair() { return *decoders[0].fields; }
  block_maps_layout& current() { return pair().maps[pair().current]; }
  block_maps_layout& previous() { return pair().maps[pair().current ^ 1]; }

  // Every map of field f into an allocation of its own, of the size the
  // layout gives it (borders included), contents kept.
  void move_to_exact_maps(block_maps_layout& f) {
    const block_map_geometry g = get_block_map_geometry(width, height);
    auto move = [&](uint8_t*& map, int64_t front, int64_t bytes) {
      own_maps.emplace_back(new uint8_t[static_cast<size_t>(bytes)]);
      std::memcpy(own_maps.back().get(), map - front, static_cast<size_t>(bytes));
      map = own_maps.back().get() + front;
    };
    uint8_t** outlines[3] = {&f.outline_map4, &f.outline_map8, &f.outline_map16};
    for (int l = 0; l < 3; ++l)
      move(*outlines[l], g.stride[l] + 4, int64_t{g.rows[l]} * g.stride[l]);
    const int64_t units = int64_t{g.rows[0]} * g.stride[0];
    move(f.reference_map, g.stride[0] + 4, units);
    uint8_t* vectors = reinterpret_cast<uint8_t*>(f.vector_map);
    move(vectors, 4 * (g.stride[0] + 4), 4 * units);
    f.vector_map = reinterpret_cast<uint32_t*>(vectors);
    uint8_t** nodes[5] = {&f.node_map_8, &f.node_map_16, &f.node_map_32, &f.node_map_64,
                          &f.superblock_map};
    for (int k = 0; k < 5; ++k) {
      const int m = k < 4 ? k : 3;
      move(*nodes[k], 0, int64_t{g.node_w[m]} * g.node_h[m]);
    }
  }

  void key_frame() {
    for (int32_t p = 0; p < partitions; ++p) reset_side_info_contexts(&decoders[p]);
  }
  // The pool's list for the next inter frame.
  void set_pool_ages(const uint32_t* ages, uint32_t count) {
    std::copy(ages, ages + max_ref_slots, pool_ages);
    pool_ages[max_ref_slots] = count;
  }
  // Decodes the partitions of one inter frame, each from a block of its own
  // size on a fresh range decoder, then exchanges the pair. With `logs`,
  // through the pass's reader with every decision recorded, one log per
  // partition.
  void decode(const std::vector<std::vector<uint8_t>>& parts,
              std::vector<std::vector<decision>>* logs = nullptr) {
    const exact_partitions own(parts);
    load_reference_ages(decoders.get());
    results.assign(static_cast<size_t>(partitions), 0);
    unread.assign(static_cast<size_t>(partitions), 0);
    overrun.assign(static_cast<size_t>(partitions), 0);
    if (logs) logs->clear();
    for (int32_t p = 0; p < partitions; ++p) {
      const size_t i = static_cast<size_t>(p);
      range_decoder d{};
      start_range_decoder(d, own.blocks[i].get(), own.sizes[i]);
      if (logs) {
        side_info_decoder& sd = decoders[p];
        begin_side_info_decoding(sd, &d);
        side_info_decoding inner(sd.state, d);
        recorded<side_info_decoding> rec{inner, {}};
        results[i] = read_side_info_region(sd, rec);
        logs->push_back(std::move(rec.log));
      } else {
        results[i] = decode_partition_side_info(&decoders[p], &d);
      }
      unread[i] = static_cast<size_t>(d.end - d.next);
      overrun[i] = d.overrun;
    }
    swap_motion_fields(decoders.get());
  }
  // Reads an encoder's inter frame with the list's ages (16) and count:
  // every partition decodes without error, and exactly to its last byte
  // unless the residual follows (whole packets).
  void read(const std::vector<std::vector<uint8_t>>& parts, const uint32_t* ages, uint32_t count,
            std::vector<std::vector<decision>>* logs = nullptr, bool residual_follows = false) {
    set_pool_ages(ages, count);
    decode(parts, logs);
    for (int32_t p = 0; p < partitions; ++p) {
      const size_t i = static_cast<size_t>(p);
      EXPECT_EQ(results[i], 0u) << "partition " << p;
      EXPECT_EQ(overrun[i], 0u) << "partition " << p;
      if (!residual_follows) {
        EXPECT_EQ(unread[i], 0u) << "partition " << p;
      }
    }
  }
  // The field the last decode wrote.
  block_maps_layout& last_read() { return previous(); }
};

// Codes the symbol that pick(set, index) gives at every decision a reader
// asks for, on a range encoder with the reader's contexts: side information
// written decision by decision, valid or not.
struct steering {
  range_encoder* coder;
  adaptive_context* group;
  std::function<uint32_t(const context_set&, uint32_t)> pick;
  std::vector<decision> log;
  uint32_t decide(const context_set& set, uint32_t index, uint32_t) {
    const uint32_t symbol = pick(set, index);
    encode_in_set(*coder, group, set, index, symbol);
    log.push_back({&set, index, symbol});
    return symbol;
  }
};

}  // namespace vuk::test
