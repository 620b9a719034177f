// The limiter's gains four frames at a time, in AVX2 vectors.
#include "dynamics/limiter_gain.h"

#if SUR_WIDE_LANES

namespace sur {
namespace limiter_gain {
namespace {

typedef double v4df __attribute__((vector_size(32)));
typedef uint64_t v4du __attribute__((vector_size(32)));
typedef float v4sf __attribute__((vector_size(16)));

// exp10_pair on four arguments, in four-lane double vectors (AVX2): the same
// operations lane by lane.
SUR_WIDE_TARGET inline v4df exp10_quad(v4df x) {
    v4df y;
    sur::detail::exp10_main<4, v4df, v4du>(x, y);
    return y;
}

// The gains of four frames from their attack states, in one AVX2 vector
// when all four take the main path of the exponential (pair_gain_ok, four
// lanes at a time: ordered comparisons, so a NaN is not one). The widening,
// the negation and the rounding back to float are those of gain_pair, lane
// by lane.
SUR_WIDE_TARGET inline __attribute__((always_inline)) void gain_quad(v4sf a, float* gain) {
    const __m128 q = (__m128)a;
    const __m128 m = _mm_andnot_ps(_mm_set1_ps(-0.0f), q);
    const __m128 ok = _mm_and_ps(_mm_cmpge_ps(m, _mm_set1_ps(kUnityAttack)),
                                 _mm_cmple_ps(m, _mm_set1_ps(200.0f)));
    // Lane 0 alone first: on quiet input the attack states lie below the
    // unity bound and the scalar test turns them away soonest.
    if (pair_gain_ok(a[0]) && _mm_movemask_ps(ok) == 0xF) {
        const __m256d x = _mm256_xor_pd(_mm256_cvtps_pd(q), _mm256_set1_pd(-0.0));
        const v4df y = exp10_quad((v4df)x);
        _mm_storeu_ps(gain, _mm256_cvtpd_ps((__m256d)y));
    } else {
        gain_pair(a[0], a[1], gain);
        gain_pair(a[2], a[3], gain + 2);
    }
}

}  // namespace

// The gains of frames [0, m), four frames per step, on processors with
// AVX2. The recursion's steps are the same; only the gains are evaluated
// four at a time, each quad one step after its attack states: those are
// ready by then, so the exponential's operations do not queue behind the
// recursion's.
SUR_WIDE_TARGET void gains_by_quads(Smoother& smoother, const float* g, float* gain, int32_t m) {
    // A local copy keeps the states in registers: through the reference,
    // every store to gain[] would force them out to memory and back.
    Smoother s = smoother;
    v4sf pending = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t i = 0;
    for (; i + 3 < m; i += 4) {
        const float a0 = s.step(g[i]);
        const float a1 = s.step(g[i + 1]);
        const float a2 = s.step(g[i + 2]);
        const float a3 = s.step(g[i + 3]);
        if (i > 0) gain_quad(pending, gain + i - 4);
        pending = v4sf{a0, a1, a2, a3};
    }
    if (i > 0) gain_quad(pending, gain + i - 4);
    gains_by_pairs(s, g, gain, i, m);
    smoother = s;
}

}  // namespace limiter_gain
}  // namespace sur

#endif
