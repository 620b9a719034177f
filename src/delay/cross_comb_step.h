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

// The combed pair of input pair x from the feedback pair fb = {B's output,
// A's output} L frames earlier: x - g*fb.
inline f32x2 cross_comb_out(f32x2 x, f32x2 g, f32x2 fb) { return x - g * fb; }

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
        const f32x2 y = cross_comb_out(x, g, lanes_load2(b, a));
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

// The same comb for a pass that stores its outputs to two planes of the
// block anyway (A's to plane_a, B's to plane_b): the first L frames read
// their feedback from the line (from the position to its end, then from
// its start), every later frame from the planes L frames back, and the line
// takes the block's last outputs only once, at the end (save()), in the
// layout and position xt_delay_filter leaves. The spans (span()) end where
// the feedback moves from one source to the next; no frame writes the line.
struct CrossCombOnPlanes {
    const float* fa;  // A's feedback for the next frame
    const float* fb;  // B's
    float* u;         // the line: A's outputs, then B's
    const float* plane_a;
    const float* plane_b;
    int32_t L, p, phase;
    f32x2 g;

    CrossCombOnPlanes(const DelayLine* line, const float* plane_a_, const float* plane_b_)
        : fa(nullptr),
          fb(nullptr),
          u(line->buffer),
          plane_a(plane_a_),
          plane_b(plane_b_),
          L(line->length),
          p(line->position),
          phase(0),
          g(lanes_dup(line->gain)) {}

    // The frames, at most `remaining` (>= 1), that run() may take with the
    // feedback from one source; `done` frames of the block are combed.
    inline int32_t span(int32_t remaining, int32_t done) {
        int32_t room = remaining;
        if (phase == 0) {  // from the position to the line's end
            fa = u + p;
            fb = u + L + p;
            room = L - p;
            phase = p > 0 ? 1 : 2;
        } else if (phase == 1) {  // from the line's start up to the position
            fa = u;
            fb = u + L;
            room = p;
            phase = 2;
        } else {  // from the planes, L frames back
            fa = plane_a + (done - L);
            fb = plane_b + (done - L);
        }
        return remaining < room ? remaining : room;
    }

    // The combed pair of input pair x.
    inline f32x2 run(f32x2 x) {
        const f32x2 y = cross_comb_out(x, g, lanes_load2(fb, fa));
        ++fa;
        ++fb;
        return y;
    }

    // The line after the block's n frames (its outputs in the planes).
    void save(DelayLine* line, int32_t n) const {
        float* v = u + L;
        int32_t t = n > L ? n - L : 0;
        int32_t slot = static_cast<int32_t>((static_cast<int64_t>(p) + t) % L);
        for (; t < n; ++t) {
            u[slot] = plane_a[t];
            v[slot] = plane_b[t];
            if (++slot == L) slot = 0;
        }
        line->position = static_cast<int32_t>((static_cast<int64_t>(p) + n) % L);
    }
};

}  // namespace sur

#endif
