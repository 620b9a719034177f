// The step of an order-2 section (and of each stage of a higher-order one),
// written once over the lane type (base/lane_math.h): scalars, the two-lane
// pair, four lanes, eight lanes inside the wide bodies. The recurrence of
// iir_filter in its transposed form,
//   y = s0 + b0*x;  s0 = (b1*x - a1*y) + s1;  s1 = b2*x - a2*y,
// and for order N the same with s(k-1) = (bk*x - ak*y) + s(k) for every
// stage and s(N-1) = bN*x - aN*y. Runs in the caller's mode; every pass that
// runs a section, whatever it does around it, takes its arithmetic from here.
#ifndef SUR_SECTION_STEP_H
#define SUR_SECTION_STEP_H

#include "base/lane_math.h"
#include "filters/iir_filter.h"

namespace sur {

// The output: s0 + b0*x.
template <typename T>
SUR_LANE_INLINE T section_out(const T& s0, const T& b0, const T& x) {
    return lane_add(s0, lane_mul(b0, x));
}

// A stage's new delay value: (b*x - a*y) + next, next being the following
// stage's old value.
template <typename T>
SUR_LANE_INLINE T section_stage(const T& b, const T& x, const T& a, const T& y, const T& next) {
    return lane_add(lane_sub(lane_mul(b, x), lane_mul(a, y)), next);
}

// The last stage's new delay value: b*x - a*y.
template <typename T>
SUR_LANE_INLINE T section_last(const T& b, const T& x, const T& a, const T& y) {
    return lane_sub(lane_mul(b, x), lane_mul(a, y));
}

// One order-2 step on x from the delay values (s0, s1): returns y and puts
// the new delay values in (n0, n1), which may be s0 and s1 themselves.
template <typename T>
SUR_LANE_INLINE T section_next(const T& x, const T& b0, const T& b1, const T& b2, const T& a1,
                               const T& a2, const T& s0, const T& s1, T& n0, T& n1) {
    const T y = section_out(s0, b0, x);
    n0 = section_stage(b1, x, a1, y, s1);
    n1 = section_last(b2, x, a2, y);
    return y;
}

// The same in place.
template <typename T>
SUR_LANE_INLINE T section_step(const T& x, const T& b0, const T& b1, const T& b2, const T& a1,
                               const T& a2, T& s0, T& s1) {
    return section_next(x, b0, b1, b2, a1, a2, s0, s1, s0, s1);
}

// One mono section with its record's coefficients and state held in
// registers, sample by sample on scalars.
struct ScalarSection {
    float b0, b1, b2, a1, a2, s0, s1;
    explicit ScalarSection(const IirFilter* f)
        : b0(f->b[0]),
          b1(f->b[1]),
          b2(f->b[2]),
          a1(f->a[1]),
          a2(f->a[2]),
          s0(f->state[0]),
          s1(f->state[1]) {}
    inline float run(float x) { return section_step(x, b0, b1, b2, a1, a2, s0, s1); }
    void save(IirFilter* f) const {
        f->state[0] = s0;
        f->state[1] = s1;
    }
};

}  // namespace sur

#endif
