// The limiter's gains four frames at a time, in AVX2 vectors.
#include "dynamics/limiter_gain.h"

#if SUR_WIDE_LANES

namespace sur {
namespace limiter_gain {
namespace {

typedef double v4df __attribute__((vector_size(32)));
typedef uint64_t v4du __attribute__((vector_size(32)));
typedef float v4sf __attribute__((vector_size(16)));

SUR_WIDE_TARGET inline v4df quad_of(double c) { return v4df{c, c, c, c}; }

// exp10_pair on four arguments, in four-lane double vectors (AVX2): the same
// operations lane by lane.
SUR_WIDE_TARGET inline v4df exp10_quad(v4df x) {
    namespace dm = sur::detail;
    const v4df kd_shifted = x * quad_of(dm::kExp10InvStep) + quad_of(dm::kExp10Shift);
    const v4du ki = (v4du)kd_shifted;
    const v4df kd = kd_shifted - quad_of(dm::kExp10Shift);
    const v4df r = x - kd * quad_of(dm::kExp10StepHi);
    const v4df yh = r * quad_of(dm::kLn10Hi);
    const v4df yc = r * quad_of(dm::kLn10Lo) - kd * quad_of(dm::kExp10StepLoLn10);
    const v4df y = yh + yc;
    const v4df ye = (yh - y) + yc;
    const dm::Exp2Step& s0 = dm::kExp2Steps[ki[0] & 127];
    const dm::Exp2Step& s1 = dm::kExp2Steps[ki[1] & 127];
    const dm::Exp2Step& s2 = dm::kExp2Steps[ki[2] & 127];
    const dm::Exp2Step& s3 = dm::kExp2Steps[ki[3] & 127];
    const v4df tail = v4df{s0.tail, s1.tail, s2.tail, s3.tail};
    const v4du scale_bits =
        v4du{s0.scale_bits, s1.scale_bits, s2.scale_bits, s3.scale_bits} + (ki << 45);
    const v4df y2 = y * y;
    const v4df p = (quad_of(dm::kExp10P0) + y * quad_of(dm::kExp10P1)) +
                   y2 * (quad_of(dm::kExp10P2) + y * quad_of(dm::kExp10P3));
    const v4df tmp = (tail + ye) + y + y2 * p;
    const v4df scale = (v4df)scale_bits;
    return scale + scale * tmp;
}

// The gains of four frames from their attack states, in one AVX2 vector
// when all four take the main path of the exponential.
SUR_WIDE_TARGET inline __attribute__((always_inline)) void gain_quad(v4sf a, float* gain) {
    if (pair_gain_ok(a[0]) && pair_gain_ok(a[1]) && pair_gain_ok(a[2]) && pair_gain_ok(a[3])) {
        const v4df y = exp10_quad(v4df{-static_cast<double>(a[0]), -static_cast<double>(a[1]),
                                       -static_cast<double>(a[2]), -static_cast<double>(a[3])});
        gain[0] = static_cast<float>(y[0]);
        gain[1] = static_cast<float>(y[1]);
        gain[2] = static_cast<float>(y[2]);
        gain[3] = static_cast<float>(y[3]);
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
