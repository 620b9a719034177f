// The tone chain's fused pass; see tone_chain.h.
#include "headphone/tone_chain.h"

#include "base/float_mode.h"
#include "headphone/tone_chain_step.h"
#include "kernels/mix_kernels.h"
#include "kernels/section_step.h"
#include "kernels/skewed_cascade.h"

namespace sur {
namespace {

// ---- six sections in chunks -------------------------------------------------
//
// The chain as the engine runs it: six sections skewed over three vectors
// (kernels/skewed_cascade.h), section k on sample t - k at step t. The
// mixing around the cascade is taken out of the recursion's loop: per chunk
// of steps the inputs x = (a, b) + (ra, rb)*reflection_gain are formed four
// samples per vector into interleaved pairs, the loop replaces each pair by
// the last section's output, and the outputs y*output_gain +
// common*common_gain are formed four samples per vector again. The loop
// then carries nothing but the three vectors' states and outputs; the
// fifteen coefficient vectors do not fit in sixteen registers beside them,
// so each step loads them from an aligned table, two vectors per
// instruction, rather than leave the compiler to spill and reload them one
// half at a time. With 32 vector registers (AArch64) they stay in
// registers. Each value is the skewed cascade's, operation for operation.

// The pass is for vector lanes; with the portable lanes (scalar code, 32
// single registers) the skewed run as it is keeps more in registers.
#if SUR_NEON_LANES || defined(__SSE2__)
#define SUR_TONE_SIX 1
#else
#define SUR_TONE_SIX 0
#endif

#if SUR_TONE_SIX
constexpr int kSix = 6;
constexpr int kSixLag = kSix - 1;
// Steps per chunk: a block of 256 frames, the common size, with the steps
// that drain the cascade in one.
constexpr int32_t kChunk = 256 + kSixLag;

// The lanes of the sections that have a sample at step t: section k (lanes
// 2k and 2k + 1) when 0 <= t - k < n.
inline void six_masks(int32_t t, int32_t n, v4mask (&mask)[3]) {
    uint32_t m[4 * 3];
    for (int k = 0; k < kSix; ++k) m[2 * k] = m[2 * k + 1] = (t >= k && t - k < n) ? ~0u : 0u;
    for (int j = 0; j < 3; ++j) mask[j] = v4_mask(m + 4 * j);
}

// The lane masks of the steps in which some sections have no sample, for
// blocks of at least five samples: the first five steps (sections 0 .. t
// have one) and the last five (step n + t: sections t + 1 .. 5).
struct SixRamps {
    alignas(16) uint32_t head[kSixLag][4 * 3];
    alignas(16) uint32_t tail[kSixLag][4 * 3];
    constexpr SixRamps() : head(), tail() {
        for (int t = 0; t < kSixLag; ++t)
            for (int lane = 0; lane < 4 * 3; ++lane) {
                head[t][lane] = lane / 2 <= t ? ~0u : 0u;
                tail[t][lane] = lane / 2 > t ? ~0u : 0u;
            }
    }
};
constexpr SixRamps kSixRamps{};

// The three vectors' coefficients in the order the step takes them, two
// vectors to a pair (the last pair's second vector unused).
struct alignas(16) SixTable {
    float pair[8][8];
    explicit SixTable(const SkewedCascade<3>& c) {
        const v4 z = v4_dup(0.0f);
        v4_store_pair(pair[0], c.b0[2], c.b1[2]);
        v4_store_pair(pair[1], c.b2[2], c.a1[2]);
        v4_store_pair(pair[2], c.a2[2], c.b0[1]);
        v4_store_pair(pair[3], c.b1[1], c.b2[1]);
        v4_store_pair(pair[4], c.a1[1], c.a2[1]);
        v4_store_pair(pair[5], c.b0[0], c.b1[0]);
        v4_store_pair(pair[6], c.b2[0], c.a1[0]);
        v4_store_pair(pair[7], c.a2[0], z);
    }
};

// The next two coefficient vectors of the table, k moved past them. With
// sixteen quad registers (ARMv7 NEON) the empty asm (no instruction) hands
// the loads a pointer the compiler cannot see through, so they stay where
// they are used, one VLD2 per pair, instead of being hoisted out of the
// loop and spilled and reloaded one half at a time. With 32 registers
// (AArch64) the coefficients stay in registers; on SSE the arithmetic takes
// them straight from the table where registers run short.
SUR_LANE_INLINE void next_coefficients(const float*& k, v4& a, v4& b) {
#if SUR_NEON_LANES && !defined(__aarch64__)
    __asm__ volatile("" : "+r"(k));
#endif
    v4_load_pair(k, a, b);
    k += 8;
}

// The three vectors' delay values and outputs.
struct SixLanes {
    v4 s0[3], s1[3], y[3];
};

// The new delay values of vector j; masked, only in the lanes whose mask is
// set.
template <bool Masked>
SUR_LANE_INLINE void six_settle(SixLanes& l, int j, const v4& n0, const v4& n1,
                                const v4mask* mask) {
    l.s0[j] = Masked ? v4_select(mask[j], n0, l.s0[j]) : n0;
    l.s1[j] = Masked ? v4_select(mask[j], n1, l.s1[j]) : n1;
}

// One step: section 0 takes the pair at p, sections 1 .. 5 the outputs of
// the step before, one lane pair down; the last section's output pair
// replaces the pair at p. Vector 2 first, so that each vector's input is
// formed before the vector below it moves on.
template <bool Masked>
SUR_LANE_INLINE void six_step(const SixTable& table, SixLanes& l, float* p, const v4mask* mask) {
    const float* k = table.pair[0];
    v4 b0, b1, b2, a1, a2, next, n0, n1;
    const v4 x2 = v4_shift2(l.y[1], l.y[2]);
    next_coefficients(k, b0, b1);
    next_coefficients(k, b2, a1);
    next_coefficients(k, a2, next);
    l.y[2] = section_next(x2, b0, b1, b2, a1, a2, l.s0[2], l.s1[2], n0, n1);
    six_settle<Masked>(l, 2, n0, n1, mask);
    const v4 x1 = v4_shift2(l.y[0], l.y[1]);
    b0 = next;
    next_coefficients(k, b1, b2);
    next_coefficients(k, a1, a2);
    l.y[1] = section_next(x1, b0, b1, b2, a1, a2, l.s0[1], l.s1[1], n0, n1);
    six_settle<Masked>(l, 1, n0, n1, mask);
    const v4 x0 = v4_join_pair(p, l.y[0]);
    next_coefficients(k, b0, b1);
    next_coefficients(k, b2, a1);
    next_coefficients(k, a2, next);
    l.y[0] = section_next(x0, b0, b1, b2, a1, a2, l.s0[0], l.s1[0], n0, n1);
    six_settle<Masked>(l, 0, n0, n1, mask);
    v4_store_high(p, l.y[2]);
}

// `len` steps with every section busy, on the pairs at xy. The lanes in
// locals for the run: in memory, every store to xy could reach them.
SUR_LANE_INLINE void six_run(const SixTable& table, SixLanes& lanes, float* xy, int32_t len) {
    SixLanes l = lanes;
    for (int32_t i = 0; i < len; ++i) six_step<false>(table, l, xy + 2 * i, nullptr);
    lanes = l;
}

// The common plane's values for the outputs of a chunk, four at a time
// (four(m)) or one (one(m)), m counted from the chunk's first output: by
// default the plane the common step's block() leaves.
struct ChunkCommon {
    const float* h;
    SUR_LANE_INLINE v4 four(int32_t m) const { return v4_load(h + m); }
    SUR_LANE_INLINE float one(int32_t m) const { return h[m]; }
};
template <typename Common>
SUR_LANE_INLINE ChunkCommon chunk_common(Common& common, int32_t s, int32_t count, float* room) {
    return ChunkCommon{common.block(s, count, room)};
}

#if defined(__aarch64__)
// AArch64: the harmonics formed where the output step takes them, from the
// envelopes in `room` and the bass, rather than stored and loaded back.
struct ChunkHarmonics {
    const float* e;
    const float* x;
    v4 off, scale;
    float offset;
    SUR_LANE_INLINE v4 four(int32_t m) const {
        return harmonic_of(v4_load(e + m), v4_load(x + m), off, scale);
    }
    SUR_LANE_INLINE float one(int32_t m) const { return harmonic_of(e[m], x[m], offset); }
};
SUR_LANE_INLINE ChunkHarmonics chunk_common(Harmonics& common, int32_t s, int32_t count,
                                            float* room) {
    common.envelopes(s, count, room);
    return ChunkHarmonics{room, common.in + s, v4_dup(common.offset),
                          v4_dup(kHarmonicInverseFullScale), common.offset};
}
#endif

// The pass over steps 0 .. n + 4 in chunks: the chunk's inputs (zero past
// the block), its steps (masked while the cascade fills and drains), then
// the outputs of the samples its steps completed.
template <typename Common>
void tone_pass_six(IirFilter* const* sections, float* a, float* b, const float* ra,
                   const float* rb, float reflection_gain, Common& common, float output_gain,
                   float common_gain, int32_t n) {
    SkewedCascade<3> c(sections, kSix);
    const SixTable table(c);
    SixLanes lanes;
    for (int j = 0; j < 3; ++j) {
        lanes.s0[j] = c.s0[j];
        lanes.s1[j] = c.s1[j];
        lanes.y[j] = c.y[j];
    }
    alignas(16) float xy[2 * kChunk];
    alignas(16) float room[kChunk];
    const v4 rg = v4_dup(reflection_gain);
    const v4 og = v4_dup(output_gain), cg = v4_dup(common_gain);
    const int32_t steps = n + kSixLag;
    for (int32_t t = 0; t < steps;) {
        const int32_t len = steps - t < kChunk ? steps - t : kChunk;
        const int32_t inputs = n - t < len ? n - t : len;
        int32_t i = 0;
        for (; i + 4 <= inputs; i += 4)
            v4_interleave(xy + 2 * i, tone_input(v4_load(a + t + i), v4_load(ra + t + i), rg),
                          tone_input(v4_load(b + t + i), v4_load(rb + t + i), rg));
        for (; i < inputs; ++i) {
            xy[2 * i] = tone_input(a[t + i], ra[t + i], reflection_gain);
            xy[2 * i + 1] = tone_input(b[t + i], rb[t + i], reflection_gain);
        }
        for (; i < len; ++i) xy[2 * i] = xy[2 * i + 1] = 0.0f;

        for (i = 0; i < len;) {
            if (t + i >= kSixLag && t + i < n) {
                const int32_t run = (n - t < len ? n - t : len) - i;
                six_run(table, lanes, xy + 2 * i, run);
                i += run;
            } else {
                const int32_t at = t + i;
                v4mask mask[3];
                if (n >= kSixLag) {
                    const uint32_t* m = at < kSixLag ? kSixRamps.head[at] : kSixRamps.tail[at - n];
                    for (int j = 0; j < 3; ++j) mask[j] = v4_mask(m + 4 * j);
                } else {
                    six_masks(at, n, mask);
                }
                six_step<true>(table, lanes, xy + 2 * i, mask);
                ++i;
            }
        }

        i = t < kSixLag ? kSixLag - t : 0;  // the first step with an output
        if (i < len) {
            const int32_t s = t + i - kSixLag;
            const int32_t count = len - i;
            const auto h = chunk_common(common, s, count, room);
            const float* y = xy + 2 * i;
            int32_t m = 0;
            for (; m + 4 <= count; m += 4) {
                v4 ya, yb;
                v4_deinterleave(y + 2 * m, ya, yb);
                const v4 hc = h.four(m);
                v4_store(a + s + m, tone_output(ya, og, hc, cg));
                v4_store(b + s + m, tone_output(yb, og, hc, cg));
            }
            for (; m < count; ++m) {
                const float hc = h.one(m);
                a[s + m] = tone_output(y[2 * m], output_gain, hc, common_gain);
                b[s + m] = tone_output(y[2 * m + 1], output_gain, hc, common_gain);
            }
        }
        t += len;
    }
    for (int j = 0; j < 3; ++j) {
        c.s0[j] = lanes.s0[j];
        c.s1[j] = lanes.s1[j];
    }
    c.save();
}

#endif  // SUR_TONE_SIX

// The output step holds `common` by value: its state can stay in registers,
// where a reference would have it reloaded after every store to the planes.
template <typename Common>
void tone_pass(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
               const float* rb, float reflection_gain, Common common, float output_gain,
               float common_gain, int32_t n) {
    const BlockFloatMode mode;
    const ToneIn in{a, b, ra, rb, lanes_dup(reflection_gain), n};
#if SUR_TONE_SIX
    if (count == kSix) {
        tone_pass_six(sections, a, b, ra, rb, reflection_gain, common, output_gain, common_gain,
                      n);
        common.save();
        return;
    }
#endif
    ToneOut<Common> out{a, b, lanes_dup(output_gain), lanes_dup(common_gain), common};
    if (count <= 2)
        run_skewed<1>(sections, count, n, in, out).common.save();
    else if (count <= 4)
        run_skewed<2>(sections, count, n, in, out).common.save();
    else
        run_skewed<3>(sections, count, n, in, out).common.save();
}

}  // namespace

void tone_chain_narrow(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
                       const float* rb, float reflection_gain, const float* common,
                       float output_gain, float common_gain, int32_t n) {
    if (n < 1) return;
    if (count < 1 || count > kMaxSkewed) {
        headp_mul_add2_neon(ra, a, rb, b, reflection_gain, n);
        cascade_twochan(sections, count, a, b, a, b, n);
        headp_mul_add3_neon(a, b, common, output_gain, common_gain, n);
        return;
    }
    tone_pass(sections, count, a, b, ra, rb, reflection_gain, Plane{common}, output_gain,
              common_gain, n);
}

void tone_chain_harmonics_narrow(IirFilter* const* sections, int count, float* a, float* b,
                                 const float* ra, const float* rb, float reflection_gain,
                                 HarmonicGenerator* harmonics, const float* bass, float* scratch,
                                 float output_gain, float common_gain, int32_t n, float* stage) {
    (void)stage;  // only the eight-lane form stages
    if (n < 1) return;
    if (count < 1 || count > kMaxSkewed || harmonics->frame_length != n) {
        harmonic_generation(harmonics, bass, scratch);
        tone_chain_narrow(sections, count, a, b, ra, rb, reflection_gain, scratch, output_gain,
                          common_gain, n);
        return;
    }
    tone_pass(sections, count, a, b, ra, rb, reflection_gain, Harmonics(harmonics, bass),
              output_gain, common_gain, n);
}

void tone_chain(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
                const float* rb, float reflection_gain, const float* common, float output_gain,
                float common_gain, int32_t n) {
#if SUR_WIDE_LANES
    if (wide_lanes()) {
        tone_chain_wide(sections, count, a, b, ra, rb, reflection_gain, common, output_gain,
                        common_gain, n);
        return;
    }
#endif
    tone_chain_narrow(sections, count, a, b, ra, rb, reflection_gain, common, output_gain,
                      common_gain, n);
}

void tone_chain_harmonics(IirFilter* const* sections, int count, float* a, float* b,
                          const float* ra, const float* rb, float reflection_gain,
                          HarmonicGenerator* harmonics, const float* bass, float* scratch,
                          float output_gain, float common_gain, int32_t n, float* stage) {
#if SUR_WIDE_LANES
    if (wide_lanes()) {
        tone_chain_harmonics_wide(sections, count, a, b, ra, rb, reflection_gain, harmonics, bass,
                                  scratch, output_gain, common_gain, n, stage);
        return;
    }
#endif
    tone_chain_harmonics_narrow(sections, count, a, b, ra, rb, reflection_gain, harmonics, bass,
                                scratch, output_gain, common_gain, n, stage);
}

}  // namespace sur
