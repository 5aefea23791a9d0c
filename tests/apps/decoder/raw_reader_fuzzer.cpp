// libFuzzer entry for the decoder program's raw stream reader (built where
// the compiler offers libFuzzer).
#include <cstddef>
#include <cstdint>

#include "raw_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vuk::raw_fuzz::run_reader_case(data, size);
  return 0;
}
