// Entropy coding: 10^8 decisions through the back-off coding over the twelve
// plane context sets, encoded and then decoded back. The decision stream is
// realistic: a few hot indices per set, each with its own fixed probability,
// and a share of extreme ones. Prints decisions per second each way.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench.h"
#include "entropy/plane_context_sets.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"

namespace vuk::bench {

namespace {

constexpr uint64_t decision_count = 100'000'000;

// The same stream of (set, index, symbol) draws for both directions.
struct decision_source {
  uint64_t state = 0x9E3779B97F4A7C15u;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  // Returns the set; fills the index and the symbol the stream wants.
  const context_set& draw(uint32_t& index, uint32_t& symbol) {
    const uint32_t r = next();
    const context_set& s = *plane_context_sets[r % 12];
    index = ((r >> 4) % 48) * 97 % s.fine_size;
    const uint32_t h = (index * 2654435761u + (r % 12) * 40503u) >> 20;
    const uint32_t p = h % 7 == 0 ? 4090 : (h % 7 == 1 ? 6 : 200 + h % 3600);
    symbol = (next() & 4095) < p ? symbol_low : symbol_high;
    return s;
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// No portable twin: no summary rows.
std::vector<stage_row> bench_entropy_coding(double) {
  std::unique_ptr<adaptive_context[]> contexts(new adaptive_context[plane_context_count]);
  std::vector<uint8_t> out(decision_count / 2);

  reset_contexts(contexts.get(), plane_context_count);
  range_encoder e;
  start_range_encoder(e, out.data(), out.size());
  decision_source src;
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < decision_count; ++i) {
    uint32_t index, symbol;
    const context_set& s = src.draw(index, symbol);
    encode_in_set(e, contexts.get(), s, index, symbol);
  }
  flush_range_encoder(e);
  const double enc_s = seconds_since(t0);
  const uint64_t bytes = range_encoder_bytes(e);

  reset_contexts(contexts.get(), plane_context_count);
  range_decoder d;
  start_range_decoder(d, out.data(), static_cast<size_t>(e.out - e.start));
  src = decision_source{};
  uint64_t wrong = 0;
  t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < decision_count; ++i) {
    uint32_t index, symbol;
    const context_set& s = src.draw(index, symbol);
    wrong += decode_in_set(d, contexts.get(), s, index) != symbol;
  }
  const double dec_s = seconds_since(t0);

  std::printf("%llu decisions through the back-off coding, %.3f bits per decision%s\n",
              static_cast<unsigned long long>(decision_count),
              8.0 * static_cast<double>(bytes) / static_cast<double>(decision_count),
              e.overflow || wrong || d.overrun ? " (MISMATCH)" : "");
  std::printf("%10s %14s %12s\n", "direction", "decisions/s", "ns each");
  std::printf("%10s %14.3g %12.2f\n", "encode", decision_count / enc_s,
              enc_s * 1e9 / decision_count);
  std::printf("%10s %14.3g %12.2f\n", "decode", decision_count / dec_s,
              dec_s * 1e9 / decision_count);
  return {};
}

}  // namespace vuk::bench
