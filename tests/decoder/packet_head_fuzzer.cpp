// libFuzzer entry for the packet-head readers (built where the compiler
// offers libFuzzer).
#include <cstddef>
#include <cstdint>

#include "tests/decoder/packet_head_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vuk::packet_fuzz::run_head_case(data, size);
  return 0;
}
