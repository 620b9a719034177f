// Redesign of an existing shelf record in place: the same coefficients the
// designers would give a new record, written into the record's own arrays,
// its state kept. Allocates nothing, so a control can move a filter while
// audio runs. Not exported.
#ifndef SUR_REDESIGN_H
#define SUR_REDESIGN_H

#include <stdint.h>

#include "filters/iir_filter.h"

namespace sur {

// As second_order_filter_design / first_order_hf_shelving_design. The record
// must own its order-2 coefficient arrays (a designed record). Returns false,
// leaving the record unchanged, when a coefficient would not be finite.
bool redesign_second_order(IirFilter* filter, float frequency, int32_t sample_rate, float gain_db,
                           int32_t type, float bandwidth_hz);
bool redesign_first_order_shelf(IirFilter* filter, float frequency, int32_t sample_rate,
                                float gain_db, int32_t type);

}  // namespace sur

#endif
