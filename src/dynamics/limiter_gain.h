// The limiter's gain stage, shared by its two encodings: the attack
// smoother (the limiter's only recursion) and the gain 10^-attack of each
// frame, two frames per step; limiter_avx.cpp takes four.
#ifndef SUR_LIMITER_GAIN_H
#define SUR_LIMITER_GAIN_H

#include <math.h>
#include <stdint.h>

#include "base/cpu_dispatch.h"
#include "dynamics/det_math.h"

namespace sur {
namespace limiter_gain {

// The block is processed in chunks of this many frames.
constexpr int32_t kChunk = 256;
constexpr float kUnityAttack = 4e-9f;

inline float gain_of(float attack) {
    return static_cast<float>(sur::sur_exp10(-static_cast<double>(attack)));
}

typedef double v2df __attribute__((vector_size(16)));
typedef uint64_t v2du __attribute__((vector_size(16)));

inline float scalar_gain(float a) { return fabsf(a) < kUnityAttack ? 1.0f : gain_of(a); }

// 10^x for two arguments at once, both with 2^-60 <= |x| < 256 (where
// sur_exp10 takes its main path): the operations of sur_exp10 lane by lane,
// in two-lane double vectors (SSE2 on x86-64, NEON on AArch64, VFP pairs on
// ARMv7), in the processor's own mode like the scalar form.
inline v2df exp10_pair(v2df x) {
    v2df y;
    sur::detail::exp10_main<2, v2df, v2du>(x, y);
    return y;
}

// Attack states whose gain comes from the main path of sur_exp10 and is not
// the unity shortcut; NaN is not one.
inline bool pair_gain_ok(float a) {
    const float m = fabsf(a);
    return m >= kUnityAttack && m <= 200.0f;
}

// Passes 2 and 3 in one loop, two frames per step: the peak hold with
// exponential release and the attack smoother (the only recursion), then the
// gain 10^-attack of the two frames and both channels multiplied by it. The
// gains depend on the recursion but nothing in it depends on them, so their
// evaluation overlaps the recursion's latency. g[i] enters as the reduction
// of frame i; the states are carried in and out.
struct Smoother {
    float release_c, attack_c;
    float release, attack;
    inline float step(float gi) {
        if (gi > release)
            release = gi;
        else
            release = gi + (release - gi) * release_c;
        attack = release + (attack - release) * attack_c;
        return attack;
    }
};

// The gains of two frames from their attack states.
inline void gain_pair(float a0, float a1, float* gain) {
    if (pair_gain_ok(a0) && pair_gain_ok(a1)) {
        const v2df y = exp10_pair(v2df{-static_cast<double>(a0), -static_cast<double>(a1)});
        gain[0] = static_cast<float>(y[0]);
        gain[1] = static_cast<float>(y[1]);
    } else {
        gain[0] = scalar_gain(a0);
        gain[1] = scalar_gain(a1);
    }
}

// Inlined on ARM, where compilers would otherwise keep it out of line for
// the several passes that use it and carry the recursion's states through
// memory; on x86 the compiler's own choice measures as well or better.
#if defined(__arm__) || defined(__aarch64__)
#define SUR_GAIN_LOOP_INLINE inline __attribute__((always_inline))
#else
#define SUR_GAIN_LOOP_INLINE inline
#endif

// The gains of frames [start, m) into gain[], two frames per step.
SUR_GAIN_LOOP_INLINE void gains_by_pairs(Smoother& s, const float* g, float* gain, int32_t start,
                                         int32_t m) {
    int32_t i = start;
    for (; i + 1 < m; i += 2) {
        const float a0 = s.step(g[i]);
        const float a1 = s.step(g[i + 1]);
        gain_pair(a0, a1, gain + i);
    }
    if (i < m) gain[i] = scalar_gain(s.step(g[i]));
}

#if SUR_WIDE_LANES
// The gains of frames [0, m), four frames per step (limiter_avx.cpp); only
// where wide_lanes().
void gains_by_quads(Smoother& smoother, const float* g, float* gain, int32_t m);
#endif

}  // namespace limiter_gain
}  // namespace sur

#endif
