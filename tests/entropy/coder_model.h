// Test-side models of the range coder: a plain arithmetic model of the
// encoder's output (carries propagate through the bytes already produced),
// and decision sequences built from target byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"

namespace vuk::testing_entropy {

using bytes = std::vector<uint8_t>;

struct decision {
  uint32_t prob;
  uint32_t symbol;  // mask
};

// The interval kept exactly: `low` is the 24-bit window, every byte shifted
// out is appended, and a carry adds one to the bytes already out. The partition
// is every byte but the last, which is always zero.
struct model_encoder {
  uint32_t low = 0, range = 0xFFFFFF, range_hi = 0xFFFF;
  bytes out;
  void carry() {
    for (size_t i = out.size(); i-- > 0;) {
      if (++out[i] != 0) return;
    }
  }
  void shift() {
    out.push_back(static_cast<uint8_t>(low >> 16));
    low = (low << 8) & 0xFFFFFF;
  }
  void code(uint32_t p, uint32_t symbol) {
    const uint32_t bound = (p * range_hi) >> 4;
    if (symbol) {
      range = bound;
    } else {
      low += bound;
      range -= bound;
      if (low >> 24) {
        low &= 0xFFFFFF;
        carry();
      }
    }
    while (range < 0x10000) {
      range <<= 8;
      shift();
    }
    range_hi = range >> 8;
  }
  bytes finish() {
    for (int i = 0; i < 4; ++i) shift();
    bytes b = out;
    b.pop_back();
    return b;
  }
};

// The decisions that code (a prefix of) `target`: decoding the target with
// a constant probability gives symbols that the encoder turns back into it.
inline std::vector<decision> decisions_towards(const bytes& target, uint32_t p, int count) {
  range_decoder d;
  start_range_decoder(d, target.data(), target.size());
  std::vector<decision> out;
  for (int i = 0; i < count; ++i) out.push_back({p, range_decode_bit(d, p)});
  return out;
}

// The partition that the range encoder writes for `ds`, with the residual
// switch before decision `switch_at`. The buffer is large enough for any
// sequence, so the hard end is never reached.
inline bytes encode_decisions(const std::vector<decision>& ds, size_t switch_at = SIZE_MAX) {
  bytes buf(16 + ds.size() * 2);
  range_encoder e;
  start_range_encoder(e, buf.data(), buf.size());
  for (size_t i = 0; i < ds.size(); ++i) {
    if (i == switch_at) switch_range_to_residual(e);
    range_encode_bit(e, ds[i].prob, ds[i].symbol);
  }
  flush_range_encoder(e);
  buf.resize(static_cast<size_t>(e.out - e.start));
  return buf;
}

// Random probabilities, mostly realistic with a share of the extremes.
inline uint32_t random_prob(std::mt19937& rng) {
  const uint32_t k = rng() % 8;
  if (k == 0) return prob_min + rng() % 4;
  if (k == 1) return prob_max - rng() % 4;
  return prob_min + rng() % (prob_max - prob_min + 1);
}

// A symbol that follows its probability (so that the stream stays realistic).
inline uint32_t random_symbol(std::mt19937& rng, uint32_t p) {
  return (rng() % 4096) < p ? symbol_low : symbol_high;
}

}  // namespace vuk::testing_entropy
