// The programs' large blocks: the libraries' work memory and handle blocks.
#pragma once

#include <cstddef>

namespace vuk {

// malloc(bytes), asking the system to back the block with large pages where
// it allows that on request: set-up then takes a few hundred page faults
// instead of one per 4 KiB of a block of hundreds of megabytes. Free with
// std::free. Null when the block cannot be allocated.
void* allocate_large_block(size_t bytes);

}  // namespace vuk
