// The headphone front in the eight-lane processors' encoding: the same SSE
// operations with three-operand forms, which spare the register copies.
#include "headphone/front_pass.h"

#if SUR_WIDE_LANES

#include "base/float_mode.h"
#include "headphone/front_pass_body.h"

namespace sur {

SUR_WIDE_TARGET void front_sections_wide(IirFilter* highpass, IirFilter* lowpass, IirFilter* shelf,
                                         IirFilter* peak, IirFilter* side_filter, float input_gain,
                                         float mid_gain, float side_gain, float* left, float* right,
                                         float* bass, int32_t n, float* stage) {
    if (n < 1) return;
    const BlockFloatMode mode;
    front_pass(highpass, lowpass, shelf, peak, side_filter, input_gain, mid_gain, side_gain, left,
               right, bass, n, stage);
}

}  // namespace sur

#endif
