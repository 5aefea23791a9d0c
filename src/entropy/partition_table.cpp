#include "entropy/partition_table.h"

namespace vuk {

int64_t partition_output_bytes(int64_t block_rows, int32_t coded_width) {
  // The coder's buffer covers its rows plus one above and one below.
  const int64_t v = 16 * (block_rows + 2) * coded_width;
  return 16 * v + 512;
}

}  // namespace vuk
