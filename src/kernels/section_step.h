// One order-2 section run sample by sample on scalars, with its record's
// coefficients and state held in registers: the recurrence of iir_filter,
//   y = s0 + b0*x;  s0 = (b1*x - a1*y) + s1;  s1 = b2*x - a2*y,
// in the caller's mode. The fused passes use it wherever a mono section
// runs beside other work in one loop.
#ifndef SUR_SECTION_STEP_H
#define SUR_SECTION_STEP_H

#include "filters/iir_filter.h"

namespace sur {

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
    inline float run(float x) {
        const float y = s0 + b0 * x;
        s0 = (b1 * x - a1 * y) + s1;
        s1 = b2 * x - a2 * y;
        return y;
    }
    void save(IirFilter* f) const {
        f->state[0] = s0;
        f->state[1] = s1;
    }
};

}  // namespace sur

#endif
