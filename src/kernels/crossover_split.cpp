// Three-band crossover split in one pass, states in registers.
//
// Single precision: see crossover_split_lanes.h.
//
// Double precision (88200 Hz and up): two-lane double vectors {L, R} in the
// processor's default mode, one per stage of each band. On ARMv7 these are
// VFP double operations; nowhere do they change rounding or subnormal
// behaviour.
#include "kernels/crossover_split.h"

#include <stddef.h>

#include "kernels/crossover_split_lanes.h"
#include "kernels/iir_kernels.h"
#include "kernels/section_step.h"

namespace sur {
namespace {

using namespace split;

typedef double v2df __attribute__((vector_size(16)));

// The plain split's sink: the six planes of `out`, `stride` floats apart,
// written as the bands come.
struct PlaneSink {
    float* out;  // plane 0 at the next frame
    PlaneStep plane;
    int32_t span(int32_t remaining) const { return remaining; }
    inline void operator()(v4 y, v4 ym) {
        float* p = out;
        v4_store_lane<0>(p, y);
        v4_store_lane<1>(p = plane.next(p), y);
        v4_store_lane<0>(p = plane.next(p), ym);
        v4_store_lane<1>(p = plane.next(p), ym);
        v4_store_lane<2>(p = plane.next(p), y);
        v4_store_lane<3>(p = plane.next(p), y);
        out = plane.next_frame(out, p);
    }
};

void split_single(IirFilter* lo, IirFilter* mi, IirFilter* hi, const float* left,
                  const float* right, float* out, int32_t n) {
    split_single_each(lo, mi, hi, left, right, n, PlaneSink{out, PlaneStep(n, 6)});
}

// One band of order N in double precision: lanes {L, R} of every stage.
template <int N>
struct DoubleBand {
    v2df a[N + 1], b[N + 1], s[N];
    double* state;
    explicit DoubleBand(IirFilter* f) : state(f->state_double) {
        for (int k = 0; k <= N; ++k) {
            a[k] = v2df{f->a_double[k], f->a_double[k]};
            b[k] = v2df{f->b_double[k], f->b_double[k]};
        }
        for (int k = 0; k < N; ++k) s[k] = v2df{state[2 * k], state[2 * k + 1]};
    }
    inline v2df step(v2df x) {
        const v2df y = section_out(s[0], b[0], x);
#pragma GCC unroll 8
        for (int k = 1; k < N; ++k) s[k - 1] = section_stage(b[k], x, a[k], y, s[k]);
        s[N - 1] = section_last(b[N], x, a[N], y);
        return y;
    }
    void save() const {
        for (int k = 0; k < N; ++k) {
            state[2 * k] = s[k][0];
            state[2 * k + 1] = s[k][1];
        }
    }
};

void split_double(IirFilter* lo, IirFilter* mi, IirFilter* hi, const float* left,
                  const float* right, float* out, int32_t n) {
    const SplitPlanes o = split_planes(out, n);
    DoubleBand<4> low(lo);
    DoubleBand<6> mid(mi);
    DoubleBand<4> high(hi);
    for (int32_t i = 0; i < n; ++i) {
        const v2df x = v2df{static_cast<double>(left[i]), static_cast<double>(right[i])};
        const v2df yl = low.step(x);
        const v2df ym = mid.step(x);
        const v2df yh = high.step(x);
        o.low_l[i] = static_cast<float>(yl[0]);
        o.low_r[i] = static_cast<float>(yl[1]);
        o.mid_l[i] = static_cast<float>(ym[0]);
        o.mid_r[i] = static_cast<float>(ym[1]);
        o.high_l[i] = static_cast<float>(yh[0]);
        o.high_r[i] = static_cast<float>(yh[1]);
    }
    low.save();
    mid.save();
    high.save();
}

}  // namespace

void crossover_split(IirFilter* low, IirFilter* mid, IirFilter* high, bool double_precision,
                     const float* left, const float* right, float* out, int32_t n) {
    if (n < 1) return;
    if (!standard_orders(low, mid, high)) {
        // Any other orders: the band kernels one after the other.
        const size_t stride = static_cast<size_t>(n);
        auto band = double_precision ? iir_filter_xttwochan_double : iir_filter_xttwochan;
        band(low, left, out, right, out + stride);
        band(mid, left, out + 2 * stride, right, out + 3 * stride);
        band(high, left, out + 4 * stride, right, out + 5 * stride);
        return;
    }
    if (double_precision)
        split_double(low, mid, high, left, right, out, n);
    else
        split_single(low, mid, high, left, right, out, n);
}

}  // namespace sur
