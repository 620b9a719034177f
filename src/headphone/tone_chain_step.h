// The per-sample steps of the tone chain (tone_chain.h), shared by its
// encodings.
#ifndef SUR_TONE_CHAIN_STEP_H
#define SUR_TONE_CHAIN_STEP_H

#include <math.h>
#include <stdint.h>

#include "base/lanes.h"
#include "dynamics/dynamics.h"
#include "dynamics/harmonic_step.h"

namespace sur {

// The bass harmonics of one sample: the envelope follows |x| (attack while
// rising, release while falling) and the sample is scaled by
// envelope/32768 - offset, as harmonic_generation does (harmonic_step.h).
struct Harmonics {
    HarmonicGenerator* h;
    const float* in;
    float attack, release, offset, envelope;
    Harmonics(HarmonicGenerator* g, const float* x)
        : h(g),
          in(x),
          attack(g->attack_coefficient),
          release(g->release_coefficient),
          offset(g->offset),
          envelope(g->envelope) {}
    inline float operator()(int32_t t) {
        const float x = in[t];
        envelope = follow_envelope(envelope, x, attack, release);
        return harmonic_of(envelope, x, offset);
    }
    void save() const { h->envelope = envelope; }
};

// A plane read as it is.
struct Plane {
    const float* p;
    inline float operator()(int32_t t) const { return p[t]; }
    void save() const {}
};

// The tone chain's output step: (a, b)[t] = y*output_gain + common*common_gain.
template <typename Common>
struct ToneOut {
    float* a;
    float* b;
    f32x2 og, cg;
    Common common;
    inline void operator()(int32_t t, float ya, float yb) {
        const f32x2 c = lanes_dup(common(t)) * cg;
        const f32x2 z = lanes_pair(ya, yb) * og + c;
        lanes_store0(a + t, z);
        lanes_store1(b + t, z);
    }
};

// The cascade's input of sample t: x = (a, b) + (ra, rb)*reflection_gain.
struct ToneIn {
    const float* a;
    const float* b;
    const float* ra;
    const float* rb;
    f32x2 rg;
    int32_t n;
    inline void operator()(int32_t t, float& xa, float& xb) const {
        if ((t & 15) == 0 && n - t > 64) {
            lanes_prefetch(a + t + 64);
            lanes_prefetch(b + t + 64);
            lanes_prefetch(ra + t + 64);
            lanes_prefetch(rb + t + 64);
        }
        const f32x2 x = lanes_load2(a + t, b + t) + lanes_load2(ra + t, rb + t) * rg;
        xa = lanes_get0(x);
        xb = lanes_get1(x);
    }
};

}  // namespace sur

#endif
