// IIR filter kernels: an IirFilter run over planar blocks as one transposed
// direct-form II section, on one channel, on two channels in the two lanes of
// one vector, or on two channels in double precision.
#include "kernels/iir_kernels.h"

#include "base/float_mode.h"
#include "base/lanes.h"
#include "kernels/section_step.h"

namespace {

using sur::f32x2;

// The recurrence is that of kernels/section_step.h, for float, double and
// the two-lane type: for order N with delay values s0 .. s(N-1), each input
// sample x gives
//   y      = s0 + b0*x
//   s(k-1) = (bk*x - ak*y) + s(k)     for k = 1 .. N-1, ascending
//   s(N-1) = bN*x - aN*y
// Every product is rounded before it is summed, in exactly these groupings;
// a[0] counts as 1 and is never read.
using sur::section_last;
using sur::section_out;
using sur::section_stage;

// Input planes are prefetched one 64-byte line per 16 samples, 64 samples
// ahead of use, and never beyond the last sample of the block.
constexpr int32_t kPrefetchChunk = 16;
constexpr int32_t kPrefetchAhead = 64;

// Calls step(i) for i = 0 .. n-1 in order, prefetching the input planes.
template <typename Step, typename... Planes>
inline void for_each_sample(int32_t n, Step step, const Planes*... planes) {
    for (int32_t start = 0; start < n; start += kPrefetchChunk) {
        if (n - start > kPrefetchAhead) (sur::lanes_prefetch(planes + start + kPrefetchAhead), ...);
        const int32_t end = n - start < kPrefetchChunk ? n : start + kPrefetchChunk;
        for (int32_t i = start; i < end; ++i) step(i);
    }
}

// Order-2 section on one plane, scalar, in the processor's own floating-point
// mode (IEEE subnormals on every supported target). state[0] = s0,
// state[1] = s1: loaded once, kept in locals through the block, stored once.
void biquad_one_channel(IirFilter* f, const float* in, float* out) {
    const float b0 = f->b[0], b1 = f->b[1], b2 = f->b[2];
    const float a1 = f->a[1], a2 = f->a[2];
    float s0 = f->state[0];
    float s1 = f->state[1];
    for_each_sample(
        f->frame_length,
        [&](int32_t i) { out[i] = sur::section_step(in[i], b0, b1, b2, a1, a2, s0, s1); }, in);
    f->state[0] = s0;
    f->state[1] = s1;
}

// Order-2 section on two planes: lane 0 = channel A, lane 1 = channel B.
// state = {s0A, s0B, s1A, s1B}, i.e. the pairs s0 and s1: loaded once, kept
// in registers through the block, stored once. Subnormals flush to zero.
void biquad_two_lanes(IirFilter* f, const float* xa, float* ya, const float* xb, float* yb) {
    sur::FlushSubnormals flush;
    const f32x2 b0 = sur::lanes_dup(f->b[0]), b1 = sur::lanes_dup(f->b[1]),
                b2 = sur::lanes_dup(f->b[2]);
    const f32x2 a1 = sur::lanes_dup(f->a[1]), a2 = sur::lanes_dup(f->a[2]);
    f32x2 s0 = sur::lanes_load(f->state);
    f32x2 s1 = sur::lanes_load(f->state + 2);
    for_each_sample(
        f->frame_length,
        [&](int32_t i) {
            const f32x2 x = sur::lanes_load2(xa + i, xb + i);
            const f32x2 y = sur::section_step(x, b0, b1, b2, a1, a2, s0, s1);
            sur::lanes_store0(ya + i, y);
            sur::lanes_store1(yb + i, y);
        },
        xa, xb);
    sur::lanes_store(f->state, s0);
    sur::lanes_store(f->state + 2, s1);
}

// How the general-order loop moves a delay value: both channels' s(k) as one
// pair at state[2k] (two lanes), or one channel's s(k) at state_double[2k]
// (double; channel B goes through the array shifted by one).
struct TwoLaneArith {
    typedef f32x2 Value;
    typedef float Stored;
    static f32x2 splat(float c) { return sur::lanes_dup(c); }
    static f32x2 load(const float* s) { return sur::lanes_load(s); }
    static void store(float* s, f32x2 v) { sur::lanes_store(s, v); }
};
struct DoubleArith {
    typedef double Value;
    typedef double Stored;
    static double splat(double c) { return c; }
    static double load(const double* s) { return *s; }
    static void store(double* s, double v) { *s = v; }
};

// Coefficients of the general-order loop. A fixed order N copies them into
// locals once per call, where the unrolled loop keeps them in registers;
// N = 0 stands for any order and reads each one from the record where used.
template <class Arith, int N>
struct Coefficients {
    typedef typename Arith::Value V;
    V a[N + 1], b[N + 1];
    Coefficients(const typename Arith::Stored* ra, const typename Arith::Stored* rb, int32_t) {
        a[0] = b[0] = Arith::splat(rb[0]);  // a[0] stands in for 1 and is never used
        for (int k = 1; k <= N; ++k) {
            a[k] = Arith::splat(ra[k]);
            b[k] = Arith::splat(rb[k]);
        }
    }
    static constexpr int32_t order() { return N; }
    V den(int32_t k) const { return a[k]; }
    V num(int32_t k) const { return b[k]; }
};
template <class Arith>
struct Coefficients<Arith, 0> {
    typedef typename Arith::Value V;
    const typename Arith::Stored* a;
    const typename Arith::Stored* b;
    int32_t n;
    Coefficients(const typename Arith::Stored* ra, const typename Arith::Stored* rb, int32_t order)
        : a(ra), b(rb), n(order) {}
    int32_t order() const { return n; }
    V den(int32_t k) const { return Arith::splat(a[k]); }
    V num(int32_t k) const { return Arith::splat(b[k]); }
};

// One sample through a section whose delay values stay in the record: y from
// stage 0, then for k = 1 .. N-1 stage k is read and stage k-1 overwritten,
// last stage N-1 is written. s points at stage 0 of the channel (pair).
template <class Arith, class C>
inline typename Arith::Value record_step(const C& c, typename Arith::Stored* s,
                                         typename Arith::Value x) {
    typedef typename Arith::Value V;
    const int32_t n = c.order();
    const V y = section_out<V>(Arith::load(s), c.num(0), x);
#pragma GCC unroll 8
    for (int32_t k = 1; k < n; ++k) {
        Arith::store(s + 2 * (k - 1),
                     section_stage<V>(c.num(k), x, c.den(k), y, Arith::load(s + 2 * k)));
    }
    Arith::store(s + 2 * (n - 1), section_last<V>(c.num(n), x, c.den(n), y));
    return y;
}

// Section of order N >= 2 on two planes: lane 0 = channel A, lane 1 = channel
// B. state[2k], state[2k+1] = s(k) of A and B, read and written as one pair
// on every sample, so the record is current whenever the call returns.
// Subnormals flush to zero. N = 0 takes the order from the record.
template <int N>
void section_two_lanes(IirFilter* f, const float* xa, float* ya, const float* xb, float* yb) {
    sur::FlushSubnormals flush;
    const Coefficients<TwoLaneArith, N> c(f->a, f->b, f->order);
    float* const s = f->state;
    for_each_sample(
        f->frame_length,
        [&](int32_t i) {
            const f32x2 x = sur::lanes_load2(xa + i, xb + i);
            const f32x2 y = record_step<TwoLaneArith>(c, s, x);
            sur::lanes_store0(ya + i, y);
            sur::lanes_store1(yb + i, y);
        },
        xa, xb);
}

void general_two_lanes(IirFilter* f, const float* xa, float* ya, const float* xb, float* yb) {
    switch (f->order) {
        case 2:
            section_two_lanes<2>(f, xa, ya, xb, yb);
            break;
        case 4:
            section_two_lanes<4>(f, xa, ya, xb, yb);
            break;
        case 6:
            section_two_lanes<6>(f, xa, ya, xb, yb);
            break;
        default:
            section_two_lanes<0>(f, xa, ya, xb, yb);
            break;
    }
}

// Section of order N >= 1 on two planes in double precision, scalar, in the
// processor's own floating-point mode. state_double has the pair layout of
// the two-lane kernel: s(k) of A at [2k], of B at [2k+1]. Both inputs are
// read before either output is written; each x is widened exactly and each y
// narrowed to nearest.
template <int N>
void section_double(IirFilter* f, const float* xa, float* ya, const float* xb, float* yb) {
    const Coefficients<DoubleArith, N> c(f->a_double, f->b_double, f->order);
    double* const s = f->state_double;
    for_each_sample(
        f->frame_length,
        [&](int32_t i) {
            const double x0 = xa[i];
            const double x1 = xb[i];
            const double y0 = record_step<DoubleArith>(c, s, x0);
            const double y1 = record_step<DoubleArith>(c, s + 1, x1);
            ya[i] = static_cast<float>(y0);
            yb[i] = static_cast<float>(y1);
        },
        xa, xb);
}

void general_double(IirFilter* f, const float* xa, float* ya, const float* xb, float* yb) {
    if (f->frame_length < 1) return;
    switch (f->order) {
        case 4:
            section_double<4>(f, xa, ya, xb, yb);
            break;
        case 6:
            section_double<6>(f, xa, ya, xb, yb);
            break;
        default:
            section_double<0>(f, xa, ya, xb, yb);
            break;
    }
}

}  // namespace

// The second argument pair of iir_filter (count, channel) is not read.
SUR_API void iir_filter(IirFilter* f, const float* in, float* out, int32_t, int32_t) {
    biquad_one_channel(f, in, out);
}
SUR_API void spk_iir_filter(IirFilter* f, const float* in, float* out, int32_t, int32_t) {
    biquad_one_channel(f, in, out);
}

SUR_API void iir_filter_twochan(IirFilter* f, const float* xa, float* ya, const float* xb,
                                float* yb) {
    biquad_two_lanes(f, xa, ya, xb, yb);
}
SUR_API void spk_iir_filter_twochan(IirFilter* f, const float* xa, float* ya, const float* xb,
                                    float* yb) {
    biquad_two_lanes(f, xa, ya, xb, yb);
}

SUR_API void iir_filter_xttwochan(IirFilter* f, const float* xa, float* ya, const float* xb,
                                  float* yb) {
    general_two_lanes(f, xa, ya, xb, yb);
}
SUR_API void spk_iir_filter_xttwochan(IirFilter* f, const float* xa, float* ya, const float* xb,
                                      float* yb) {
    general_two_lanes(f, xa, ya, xb, yb);
}

SUR_API void iir_filter_xttwochan_double(IirFilter* f, const float* xa, float* ya, const float* xb,
                                         float* yb) {
    general_double(f, xa, ya, xb, yb);
}
SUR_API void spk_iir_filter_xttwochan_double(IirFilter* f, const float* xa, float* ya,
                                             const float* xb, float* yb) {
    general_double(f, xa, ya, xb, yb);
}
