// The step of a first-order allpass section, H(z) = (c + z^-L) / (1 + c z^-L)
// with w the delay value L samples back, written once over the lane type
// (base/lane_math.h): scalars, the two-lane pair, four lanes, eight lanes
// inside the wide bodies.
//   y = w + x*c;  w = x - y*c
// Runs in the caller's mode; every pass that runs an allpass takes its
// arithmetic from here.
#ifndef SUR_ALLPASS_STEP_H
#define SUR_ALLPASS_STEP_H

#include "base/lane_math.h"

namespace sur {

// One step on x with coefficient c: returns y and replaces w by the value
// to feed back.
template <typename T>
SUR_LANE_INLINE T allpass_step(const T& x, const T& c, T& w) {
    const T y = lane_add(w, lane_mul(x, c));
    w = lane_sub(x, lane_mul(y, c));
    return y;
}

}  // namespace sur

#endif
