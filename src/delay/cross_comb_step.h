// One frame of the crossed comb as xt_delay_filter runs it, for the fused
// passes that comb the middle band on the way: lane 0 is fed back from
// channel B's output L frames earlier, lane 1 from A's; the line's first
// half holds A's outputs, its second half B's, and its position advances
// and wraps exactly as xt_delay_filter leaves it. Runs in the caller's
// (block) mode. The line's length must be at least 1.
//
// The ring is walked by two pointers, one per half, that only move forward:
// a pass runs the comb in spans that end where the ring wraps (span()), so
// that no frame tests for the wrap.
#ifndef SUR_CROSS_COMB_STEP_H
#define SUR_CROSS_COMB_STEP_H

#include <stdint.h>

#include "base/lanes.h"
#include "delay/delay_line.h"

namespace sur {

struct CrossCombStep {
    float* u;    // channel A's outputs, L of them
    float* a;    // A's slot at the position, u <= a <= u + L
    float* b;    // B's slot at the position, a + L
    int32_t L;
    f32x2 g;

    explicit CrossCombStep(const DelayLine* line)
        : u(line->buffer),
          a(line->buffer + line->position),
          b(line->buffer + line->position + (line->length > 0 ? line->length : 0)),
          L(line->length),
          g(lanes_dup(line->gain)) {}

    // The frames, at most `remaining` (>= 1), that run() may take before the
    // ring wraps; at the ring's end it wraps first.
    inline int32_t span(int32_t remaining) {
        if (a == u + L) {
            a = u;
            b = u + L;
        }
        const int32_t room = static_cast<int32_t>(u + L - a);
        return remaining < room ? remaining : room;
    }

    // The combed pair of input pair x; the position moves on by one.
    inline f32x2 run(f32x2 x) {
        const f32x2 fb = lanes_load2(b, a);
        const f32x2 y = x - g * fb;
        lanes_store0(a, y);
        lanes_store1(b, y);
        ++a;
        ++b;
        return y;
    }

    void save(DelayLine* line) const {
        const int32_t p = static_cast<int32_t>(a - u);
        line->position = p == L ? 0 : p;
    }
};

}  // namespace sur

#endif
