/*
 * Predicts a node value from neighbouring grid cells, rebuilds it from a coded magnitude and sign,
 * and updates the activity that gates inter predictions.
 */
#include "entropy/node_values.h"

#include "core/sample_arith.h"
#include "entropy/value_tables.h"

namespace vuk {

int16_t predict_value(const int16_t* cell) {
  return wrap16((2 * cell[-8] + 2 * cell[-1] + cell[-7] - cell[-9] + 2) >> 2);
}

int16_t reconstruct_value(int32_t prediction, uint32_t m, bool negative, uint32_t q) {
  // m < 2^15 and the shift at most 11: the product stays well inside 32 bits.
  uint32_t scaled = m << (q >> 2);
  if (scaled > value_index_limit) scaled = value_index_limit;
  const int32_t d = dequant_table[q & 3][scaled];
  return wrap16(negative ? prediction - d : prediction + d);
}

int32_t update_value_activity(int32_t activity, int32_t r, int32_t prediction) {
  const int32_t error = r > prediction ? r - prediction : prediction - r;
  // With activity 20, r 10 and prediction 6 the error is 4: 20 + 10 - 7 - 3 = 20.
  return activity + (r < 0 ? -r : r) - ((7 * error) >> 2) - ((activity + 4) >> 3);
}

}  // namespace vuk
