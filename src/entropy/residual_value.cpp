/*
 * Holds the class lookup behind residual_node_of.
 */
#include "entropy/residual_value.h"

namespace vuk {

// Entries must stay below 16, because the level index has other bits from bit 13 up.
const uint8_t value_class_table[64] = {
    4,  0, 1,  2,  3,  3,  0,  0,  4,  0, 1,  2,  3,  3,  0,  0,   // level 0
    9,  0, 8,  7,  6,  6,  5,  5,  9,  0, 8,  7,  6,  6,  5,  5,   // level 1
    12, 0, 11, 11, 11, 11, 10, 10, 12, 0, 11, 11, 11, 11, 10, 10,  // level 2
    15, 0, 14, 14, 14, 14, 13, 13, 15, 0, 14, 14, 14, 14, 13, 13,  // level 3
};

}  // namespace vuk
