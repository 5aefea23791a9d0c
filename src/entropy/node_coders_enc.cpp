#include <cassert>

#include "entropy/node_coders.h"

namespace vuk {

namespace {

// Stand-in for the mode coders, which "Entropy coding III" installs slot by
// slot: it codes nothing, and a debug build stops at once if a node reaches
// it.
void node_coder_not_built(mb_level_context* ctx) {
  ctx->node_bits = 0;
  assert(!"node coder not built yet");
}

}  // namespace

const node_coder_fn pattern_coder_table[node_coder_slots] = {
    node_coder_not_built, node_coder_not_built, node_coder_not_built, node_coder_not_built,
    node_coder_not_built, node_coder_not_built, node_coder_not_built, node_coder_not_built,
    node_coder_not_built, node_coder_not_built, node_coder_not_built, node_coder_not_built,
    node_coder_not_built, node_coder_not_built, node_coder_not_built, node_coder_not_built,
    node_coder_not_built, node_coder_not_built, node_coder_not_built, node_coder_not_built,
    node_coder_not_built, node_coder_not_built, node_coder_not_built, node_coder_not_built,
    node_coder_not_built, node_coder_not_built, node_coder_not_built, node_coder_not_built,
    node_coder_not_built, node_coder_not_built, node_coder_not_built, node_coder_not_built,
};

}  // namespace vuk
