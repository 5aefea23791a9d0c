// libFuzzer entry for the decoder library (built where the compiler offers
// libFuzzer). The seeds in tests/decoder/decoder_seeds are runs of packets
// from the encoder library.
#include <cstddef>
#include <cstdint>

#include "tests/decoder/decoder_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vuk::decoder_fuzz::run_packets(data, size);
  return 0;
}
