// What both libraries' handles share: the version they report and the life
// cycle of a handle.
#pragma once

#include <cstdint>

#include "vuk1_version.h"

namespace vuk {

// major << 24 | minor << 8 | patch, generated from the project's version.
constexpr uint32_t version_number = VUK1_VERSION;

// unset -> sized (size query succeeded) -> running (set-up succeeded,
// workers alive) -> stopped; a new pass starts again with the size query.
enum handle_state : uint32_t {
  handle_unset = 0,
  handle_sized = 1,
  handle_running = 2,
  handle_stopped = 3,
};

}  // namespace vuk
