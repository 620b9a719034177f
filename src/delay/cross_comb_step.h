// One frame of the crossed comb as xt_delay_filter runs it, for the fused
// passes that comb the middle band on the way: lane 0 is fed back from
// channel B's output L frames earlier, lane 1 from A's; the line's first
// half holds A's outputs, its second half B's, and its position advances
// and wraps exactly as xt_delay_filter leaves it. Runs in the caller's
// (block) mode. The line's length must be at least 1.
#ifndef SUR_CROSS_COMB_STEP_H
#define SUR_CROSS_COMB_STEP_H

#include <stdint.h>

#include "base/lanes.h"
#include "delay/delay_line.h"

namespace sur {

struct CrossCombStep {
    float* u;  // channel A's outputs
    float* v;  // channel B's
    int32_t L, p;
    f32x2 g;

    explicit CrossCombStep(const DelayLine* line)
        : u(line->buffer),
          v(line->buffer + (line->length > 0 ? line->length : 0)),
          L(line->length),
          p(line->position),
          g(lanes_dup(line->gain)) {}

    // The combed pair of input pair x.
    inline f32x2 run(f32x2 x) {
        const f32x2 fb = lanes_pair(v[p], u[p]);
        const f32x2 y = x - g * fb;
        u[p] = lanes_get0(y);
        v[p] = lanes_get1(y);
        if (++p == L) p = 0;
        return y;
    }

    void save(DelayLine* line) const { line->position = p; }
};

}  // namespace sur

#endif
