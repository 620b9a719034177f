// The per-sample steps of the tone chain (tone_chain.h), shared by its
// encodings.
#ifndef SUR_TONE_CHAIN_STEP_H
#define SUR_TONE_CHAIN_STEP_H

#include <math.h>
#include <stdint.h>

#include "base/lane_math.h"
#include "base/lanes.h"
#include "base/v4.h"
#include "dynamics/dynamics.h"
#include "dynamics/harmonic_step.h"

namespace sur {

// The cascade's input, x + r*reflection_gain, and the output step,
// y*output_gain + common*common_gain, on any lane type.
template <typename T>
SUR_LANE_INLINE T tone_input(const T& x, const T& r, const T& reflection_gain) {
    return lane_add(x, lane_mul(r, reflection_gain));
}
template <typename T>
SUR_LANE_INLINE T tone_output(const T& y, const T& output_gain, const T& common,
                              const T& common_gain) {
    return lane_add(lane_mul(y, output_gain), lane_mul(common, common_gain));
}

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
    // The harmonics of samples s .. s + len - 1, in order, into room (len
    // floats); returns room. The envelopes first (envelopes()), then the
    // scaling four samples per vector.
    SUR_LANE_INLINE const float* block(int32_t s, int32_t len, float* room) {
        envelopes(s, len, room);
        const float* x = in + s;
        const v4 off = v4_dup(offset), scale = v4_dup(kHarmonicInverseFullScale);
        int32_t i = 0;
        for (; i + 4 <= len; i += 4)
            v4_store(room + i, harmonic_of(v4_load(room + i), v4_load(x + i), off, scale));
        for (; i < len; ++i) room[i] = harmonic_of(room[i], x[i], offset);
        return room;
    }
    // The envelopes alone of samples s .. s + len - 1, in order, into room,
    // one after another (four per turn of the loop; two with clang on ARMv7,
    // whose loop takes more with four).
    SUR_LANE_INLINE void envelopes(int32_t s, int32_t len, float* room) {
        const float* x = in + s;
        float e = envelope;
        int32_t i = 0;
#if defined(__clang__) && defined(__arm__)
        for (; i + 2 <= len; i += 2) {
            e = follow_envelope(e, x[i], attack, release);
            room[i] = e;
            e = follow_envelope(e, x[i + 1], attack, release);
            room[i + 1] = e;
        }
        if (i < len) room[i] = e = follow_envelope(e, x[i], attack, release);
#else
        for (; i + 4 <= len; i += 4)
            for (int32_t k = 0; k < 4; ++k)
                room[i + k] = e = follow_envelope(e, x[i + k], attack, release);
        for (; i < len; ++i) room[i] = e = follow_envelope(e, x[i], attack, release);
#endif
        envelope = e;
    }
    void save() const { h->envelope = envelope; }
};

// A plane read as it is.
struct Plane {
    const float* p;
    inline float operator()(int32_t t) const { return p[t]; }
    const float* block(int32_t s, int32_t, float*) const { return p + s; }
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
        const f32x2 z = tone_output(lanes_pair(ya, yb), og, lanes_dup(common(t)), cg);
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
        const f32x2 x = tone_input(lanes_load2(a + t, b + t), lanes_load2(ra + t, rb + t), rg);
        xa = lanes_get0(x);
        xb = lanes_get1(x);
    }
};

}  // namespace sur

#endif
