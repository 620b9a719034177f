// Cascades of two-lane order-2 sections skewed across vector lanes.
//
// A second-order section is a latency-bound recursion (about four dependent
// operations per sample), so running sections one after another leaves most
// of the processor idle. Here cascaded sections are skewed across lanes
// (section k works on sample t - k while section 0 takes sample t), so that
// no section waits for the one before it. Each product is still rounded
// before it is summed, in the plain kernels' grouping, and every record ends
// with the state the plain kernels leave. The engines' fused passes build on
// run_skewed; the eight-lane form is in kernels/wide_cascade.h.
//
// Internal to the library: nothing here is exported.
#ifndef SUR_SKEWED_CASCADE_H
#define SUR_SKEWED_CASCADE_H

#include <stdint.h>

#include "base/lanes.h"
#include "base/v4.h"
#include "filters/iir_filter.h"
#include "kernels/section_step.h"

namespace sur {

/** Runs the order-2 records sections[0 .. count-1] one after another over n
 *  frames of the pair (in_a, in_b) into (out_a, out_b): bit-identical, in
 *  the outputs and in every record's state, to iir_filter_twochan for each
 *  section in turn (subnormals flushed as there). n is the records'
 *  frame_length; n < 1 does nothing. in_a may be out_a and in_b out_b; the
 *  two outputs are distinct. */
void cascade_twochan(IirFilter* const* sections, int count, const float* in_a, const float* in_b,
                     float* out_a, float* out_b, int32_t n);

// ---- skewed cascade of two-lane order-2 sections ---------------------------
//
// Up to six sections in V vectors, two sections per vector: lanes {A, B} of
// section 2j and {A, B} of section 2j+1 in vector j. At step t section k
// takes sample t - k: section 0 the input, section k > 0 the output section
// k-1 produced at step t-1, which is one lane pair down (a two-lane shift
// across the vectors). So each step runs one sample through every section at
// once, and the recursions no longer wait for each other. Per lane the
// operations are those of the two-lane kernel (section_step.h).
// In the first and last count-1 steps some sections have no sample; their
// lanes keep their state (whatever they compute only ever reaches lanes
// that have no sample either).

constexpr int kMaxSkewed = 6;

// The lane tables of `count` two-lane sections, section k in lanes 2k and
// 2k + 1 of W lanes: coef = b0, b1, b2, a1, a2 and state = the two delay
// values; lanes past the last section are zero.
template <int W>
inline void section_lanes(IirFilter* const* f, int count, float (*coef)[W], float (*state)[W]) {
    for (int lane = 0; lane < W; ++lane) {
        for (int r = 0; r < 5; ++r) coef[r][lane] = 0.0f;
        state[0][lane] = state[1][lane] = 0.0f;
    }
    for (int k = 0; k < count; ++k) {
        const IirFilter* s = f[k];
        for (int lane = 0; lane < 2; ++lane) {
            const int at = 2 * k + lane;
            coef[0][at] = s->b[0];
            coef[1][at] = s->b[1];
            coef[2][at] = s->b[2];
            coef[3][at] = s->a[1];
            coef[4][at] = s->a[2];
            state[0][at] = s->state[lane];
            state[1][at] = s->state[2 + lane];
        }
    }
}

// The sections' delay values back from their lane table.
template <int W>
inline void save_section_lanes(IirFilter* const* f, int count, const float (*state)[W]) {
    for (int k = 0; k < count; ++k)
        for (int lane = 0; lane < 2; ++lane) {
            f[k]->state[lane] = state[0][2 * k + lane];
            f[k]->state[2 + lane] = state[1][2 * k + lane];
        }
}

template <int V>
struct SkewedCascade {
    v4 b0[V], b1[V], b2[V], a1[V], a2[V];
    v4 s0[V], s1[V], y[V];
    IirFilter* const* sections;
    int count;

    SkewedCascade(IirFilter* const* f, int c) : sections(f), count(c) {
        float t[5][4 * V];
        float st[2][4 * V];
        section_lanes<4 * V>(f, c, t, st);
        for (int j = 0; j < V; ++j) {
            b0[j] = v4_load(t[0] + 4 * j);
            b1[j] = v4_load(t[1] + 4 * j);
            b2[j] = v4_load(t[2] + 4 * j);
            a1[j] = v4_load(t[3] + 4 * j);
            a2[j] = v4_load(t[4] + 4 * j);
            s0[j] = v4_load(st[0] + 4 * j);
            s1[j] = v4_load(st[1] + 4 * j);
            y[j] = v4_dup(0.0f);
        }
    }

    void save() const {
        float st[2][4 * V];
        for (int j = 0; j < V; ++j) {
            v4_store(st[0] + 4 * j, s0[j]);
            v4_store(st[1] + 4 * j, s1[j]);
        }
        save_section_lanes<4 * V>(sections, count, st);
    }

    // One step with section 0 taking (xa, xb). Masked: only lanes whose
    // mask is set keep their new state.
    template <bool Masked>
    inline void step(float xa, float xb, const v4mask* mask) {
        v4 x[V];
        x[0] = v4_join(xa, xb, y[0]);
        for (int j = 1; j < V; ++j) x[j] = v4_shift2(y[j - 1], y[j]);
        for (int j = 0; j < V; ++j) {
            v4 n0, n1;
            y[j] = section_next(x[j], b0[j], b1[j], b2[j], a1[j], a2[j], s0[j], s1[j], n0, n1);
            if (Masked) {
                s0[j] = v4_select(mask[j], n0, s0[j]);
                s1[j] = v4_select(mask[j], n1, s1[j]);
            } else {
                s0[j] = n0;
                s1[j] = n1;
            }
        }
    }

    // Output of the last section after the latest step.
    inline float out(int lane) const { return v4_get(y[V - 1], ((count - 1) & 1) * 2 + lane); }
};

// Runs the cascade over n samples: in(t, a, b) gives section 0's input of
// sample t, out(t, ya, yb) takes the last section's output of sample t.
// Returns `out` as the run left it.
template <int V, typename In, typename Out>
Out run_skewed(IirFilter* const* f, int count, int32_t n, In in, Out out) {
    SkewedCascade<V> c(f, count);
    const int lag = count - 1;
    const int32_t steps = n + lag;
    // Ramp steps: section k has a sample at step t when 0 <= t - k < n.
    auto ramp = [&](int32_t t) {
        uint32_t m[4 * V];
        for (int lane = 0; lane < 4 * V; ++lane) {
            const int32_t k = lane / 2;
            m[lane] = (k < count && t - k >= 0 && t - k < n) ? 0xffffffffu : 0u;
        }
        v4mask mask[V];
        for (int j = 0; j < V; ++j) mask[j] = v4_mask(m + 4 * j);
        float a = 0.0f, b = 0.0f;
        if (t < n) in(t, a, b);
        c.template step<true>(a, b, mask);
        if (t >= lag) out(t - lag, c.out(0), c.out(1));
    };
    int32_t t = 0;
    const int32_t steady_end = n;  // steps lag .. n-1 have every section busy
    for (; t < lag && t < steps; ++t) ramp(t);
    for (; t < steady_end; ++t) {
        float a, b;
        in(t, a, b);
        c.template step<false>(a, b, nullptr);
        out(t - lag, c.out(0), c.out(1));
    }
    for (; t < steps; ++t) ramp(t);
    c.save();
    return out;
}

}  // namespace sur

#endif
