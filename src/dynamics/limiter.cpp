// Stereo-linked feed-forward peak limiter in the log-amplitude domain, and
// the release routine shared by the limiter and harmonic generator records.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "base/lanes.h"
#include "base/sur_alloc.h"
#include "dynamics/clip_curve.h"
#include "dynamics/det_math.h"
#include "dynamics/dynamics.h"
#include "dynamics/dynamics_fused.h"
#include "dynamics/limiter_gain.h"

namespace sur {

// The release routine of every dynamics record (limiter and harmonic
// generator): both are single blocks from sur_calloc.
void release_dynamics_record(void* record) { sur_free(record); }

}  // namespace sur

namespace {

using namespace sur::limiter_gain;

const double kLog10FullScale = 4.515449934959718;  // log10(32768)
const float kLevelFloor = 2.2250739e-38f;          // keeps log10 finite on silence

DrcLimiter* build_limiter(float threshold_db, int32_t sample_rate, float knee_width) {
    DrcLimiter* d = sur_calloc_array<DrcLimiter>(1);
    if (d == nullptr) return nullptr;
    d->sample_rate = sample_rate;
    // At 88200 Hz and above the threshold sits 0.8 dB lower, computed in double.
    if (sample_rate >= 88200)
        d->threshold = static_cast<float>((static_cast<double>(threshold_db) - 0.8) / 20.0);
    else
        d->threshold = threshold_db / 20.0f;
    d->knee_width = knee_width;
    d->attack_time = 0.0002f;
    d->release_time = 0.06f;
    const float rate = static_cast<float>(sample_rate);
    // The exponents are single precision (-5000 = -1/attack_time), exp double.
    d->attack_coefficient = static_cast<float>(exp(static_cast<double>(-5000.0f / rate)));
    d->release_coefficient =
        static_cast<float>(exp(static_cast<double>((-1.0f / d->release_time) / rate)));
    d->release_state = 0.0f;
    d->attack_state = 0.0f;
    return d;
}

// The per-sample work splits into three passes over chunks of the block:
//   1. the gain reduction g of each frame from its level: independent across
//      frames (one log10 each);
//   2. the peak-hold release and the attack smoother: the only recursion,
//      a few float operations per frame;
//   3. the gain 10^-attack of each frame and the two products: independent
//      across frames again (one 10^x each).
// Every frame goes through exactly the operations of the plain per-frame
// loop, so the outputs and states are the same bits; only the order in which
// independent frames are evaluated changes.
//
// Two shortcuts skip a transcendental where its result is known anyway:
//   * a peak below the knee by a wide margin (0.001 log units, 0.02 dB, far
//     beyond the float rounding of the level) gives g = 0 without its log10;
//   * an attack state of magnitude below 4e-9 gives the gain 1: 10^-a then
//     lies within 1e-8 of 1, and the float nearest to anything within 2^-25
//     of 1 is 1.

struct Knee {
    float threshold, knee, base, inverse;
    double quiet_peak;  // peaks below this lie under the knee: g = 0
};

inline float reduction(const Knee& k, float level) {
    const float over = level - k.threshold;
    // Unlimited ratio with a quadratic knee centred on the threshold.
    if (2.0f * over < -k.knee) return 0.0f;
    if (2.0f * over <= k.knee) {
        const float t = level - k.base;
        return (t * t) * k.inverse;
    }
    return over;
}

// log10 and 10^x in double precision through the library's own routines:
// as accurate as the C library's, much faster, and the same bits on every
// target.
inline float level_of(float peak) {
    return static_cast<float>(sur::sur_log10(static_cast<double>(peak)) - kLog10FullScale);
}

// Pairs of double lanes where the target has them: SSE2 on x86, NEON on
// AArch64. ARMv7 has no double-precision vector unit, so there the levels
// are taken one at a time.
#if defined(__SSE2__) || defined(__aarch64__)
#define SUR_LIMITER_LEVEL_PAIRS 1
#else
#define SUR_LIMITER_LEVEL_PAIRS 0
#endif

#if SUR_LIMITER_LEVEL_PAIRS
inline bool finite_peak(float peak) {
    uint32_t u;
    memcpy(&u, &peak, sizeof u);
    return (u & 0x7fffffffu) < 0x7f800000u;
}
#endif

// Pass 1: g for `m` frames. Returns true, leaving g unwritten, when no frame
// can reach the knee (every g is 0). kBlock: the caller runs in the block
// mode (subnormals flushed), where the peaks may be taken four at a time.
template <bool kBlock>
__attribute__((noinline)) bool reduction_pass(const Knee& k, const float* left, const float* right,
                                              float* g, int32_t m) {
    // The peaks first, noting whether any frame can reach the knee; a chunk
    // where none can is done. Otherwise the levels of the frames that can,
    // two at a time where double lanes exist.
    const float quiet = static_cast<float>(k.quiet_peak);
    int32_t any_loud = 0;  // NaN peaks count as loud
    int32_t i = 0;
#if SUR_NEON_LANES
    // Four frames per vector (elsewhere the compiler vectorises the loop
    // below). VMAX gives a > b ? a : b for magnitudes that are not NaN (equal
    // ones have equal bits; a subnormal one, flushed here as in the block's
    // scalar code, only ever meets the floor). The peaks are not negative,
    // so their bits order as they do and a NaN's lie above all others: the
    // largest bits tell a chunk below the knee, and a chunk with a NaN
    // magnitude is taken again below as the scalar loop takes it.
    if (kBlock) {
        const float32x4_t floor = vdupq_n_f32(kLevelFloor);
        uint32x4_t top = vdupq_n_u32(0);
        for (; i + 4 <= m; i += 4) {
            const float32x4_t a = vabsq_f32(vld1q_f32(left + i));
            const float32x4_t b = vabsq_f32(vld1q_f32(right + i));
            const float32x4_t peak = vaddq_f32(vmaxq_f32(a, b), floor);
            vst1q_f32(g + i, peak);
            top = vmaxq_u32(top, vreinterpretq_u32_f32(peak));
        }
        const uint32x2_t half = vpmax_u32(vget_low_u32(top), vget_high_u32(top));
        const uint32_t largest = vget_lane_u32(vpmax_u32(half, half), 0);
        uint32_t bound;
        memcpy(&bound, &quiet, sizeof bound);
        if (largest > 0x7f800000u)
            i = 0;  // a NaN: the scalar loop decides
        else if (largest >= bound || !(quiet > 0.0f))
            any_loud = 1;
    }
#endif
    for (; i < m; ++i) {
        const float a = fabsf(left[i]);
        const float b = fabsf(right[i]);
        const float peak = (a > b ? a : b) + kLevelFloor;
        g[i] = peak;
        any_loud |= peak < quiet ? 0 : 1;
    }
    if (any_loud == 0) return true;
    // The frames that need a level, listed without branches; the others get
    // g = 0 at once. NaN peaks are listed.
    int32_t loud[kChunk];
    float loud_peak[kChunk];
    int32_t n = 0;
    for (int32_t i = 0; i < m; ++i) {
        const float peak = g[i];
        loud[n] = i;
        loud_peak[n] = peak;
        g[i] = 0.0f;
        n += peak < quiet ? 0 : 1;
    }
    int32_t j = 0;
#if SUR_LIMITER_LEVEL_PAIRS
    for (; j + 1 < n; j += 2) {
        const int32_t i0 = loud[j], i1 = loud[j + 1];
        const float p0 = loud_peak[j], p1 = loud_peak[j + 1];
        if (finite_peak(p0) && finite_peak(p1)) {
            // Finite peaks are at least kLevelFloor: normal as doubles.
            const v2df x = v2df{static_cast<double>(p0), static_cast<double>(p1)};
            const v2df level = sur::detail::log10_normal_pair((v2du)x) - kLog10FullScale;
            g[i0] = reduction(k, static_cast<float>(level[0]));
            g[i1] = reduction(k, static_cast<float>(level[1]));
        } else {
            g[i0] = reduction(k, level_of(p0));
            g[i1] = reduction(k, level_of(p1));
        }
    }
#endif
    for (; j < n; ++j) g[loud[j]] = reduction(k, level_of(loud_peak[j]));
    return false;
}

// The clipper's constants, in both lane widths.
struct Clip {
    sur::f32x2 scale_in, scale_out, one, minus_one, three;
#if SUR_CLIP_QUADS
    sur::v4 q_scale_in, q_scale_out, q_one, q_minus_one, q_three;
#endif
    Clip(float si, float so)
        : scale_in(sur::lanes_dup(si)),
          scale_out(sur::lanes_dup(so)),
          one(sur::lanes_dup(1.0f)),
          minus_one(sur::lanes_dup(-1.0f)),
          three(sur::lanes_dup(3.0f))
#if SUR_CLIP_QUADS
          ,
          q_scale_in(sur::v4_dup(si)),
          q_scale_out(sur::v4_dup(so)),
          q_one(sur::v4_dup(1.0f)),
          q_minus_one(sur::v4_dup(-1.0f)),
          q_three(sur::v4_dup(3.0f))
#endif
    {
    }
};

// Both channels of frames [0, m) multiplied by their gains and, with kClip,
// the limited pair through the clipper into out_left/out_right. The fused
// form runs in the block mode, where vector and scalar products agree, and
// takes four frames per vector where four lanes exist (the same products and
// the same curve, lane by lane); the plain limiter runs in the caller's mode,
// where ARMv7 NEON would flush what scalar code keeps, so it stays scalar
// (which x86 compilers may still vectorise: SSE follows MXCSR like scalar).
// With kUnity every gain is `unit`, which is 1 (gain is not read): the
// same products. The caller hides its value from the compiler, which would
// otherwise drop a product by 1 and with it the flush of a subnormal.
// Without kKeep (kClip only) the limited pair goes only into the clipper and
// left/right are not written; with every gain 1 the product by 1 is then left
// out too: in the block mode the clipper's first product flushes a subnormal
// input to the zero of its sign, as the product by 1 would have.
template <bool kClip, bool kUnity = false, bool kKeep = true>
void apply_gains(const Clip& c, const float* gain, float* left, float* right, float* out_left,
                 float* out_right, int32_t m, float unit = 1.0f) {
    static_assert(kKeep || kClip, "the limited pair is the plain limiter's only output");
    constexpr bool kScale = kKeep || !kUnity;
    int32_t i = 0;
#if SUR_CLIP_QUADS
    namespace q = sur::clip;
    // The constants in locals: the stores below cannot reach them.
    const sur::v4 scale_in = c.q_scale_in, scale_out = c.q_scale_out, one = c.q_one,
                  minus_one = c.q_minus_one, three = c.q_three;
    for (; kClip && i + 4 <= m; i += 4) {
        const sur::v4 g = kUnity ? sur::v4_dup(unit) : sur::v4_load(gain + i);
        sur::v4 l = sur::v4_load(left + i), r = sur::v4_load(right + i);
        if (kScale) l = sur::v4_mul(l, g), r = sur::v4_mul(r, g);
        if (kKeep) {
            sur::v4_store(left + i, l);
            sur::v4_store(right + i, r);
        }
        sur::v4_store(out_left + i, q::quad_cubic(l, scale_in, scale_out, one, minus_one, three));
        sur::v4_store(out_right + i, q::quad_cubic(r, scale_in, scale_out, one, minus_one, three));
    }
#endif
    for (; i < m; ++i) {
        const float gi = kUnity ? unit : gain[i];
        const float l = kScale ? left[i] * gi : left[i];
        const float r = kScale ? right[i] * gi : right[i];
        if (kKeep) {
            left[i] = l;
            right[i] = r;
        }
        if (kClip) {
            const sur::f32x2 y = sur::clip::cubic(sur::lanes_pair(l, r), c.scale_in, c.scale_out,
                                                  c.one, c.minus_one, c.three);
            out_left[i] = sur::lanes_get0(y);
            out_right[i] = sur::lanes_get1(y);
        }
    }
}

// apply_gains with every gain 1, kept out of line so that the loud path's
// code stays as it is without this case.
template <bool kClip, bool kKeep>
__attribute__((noinline)) void apply_unit_gains(const Clip& c, float* left, float* right,
                                                float* out_left, float* out_right, int32_t m,
                                                float unit) {
    apply_gains<kClip, true, kKeep>(c, nullptr, left, right, out_left, out_right, m, unit);
}

#if SUR_NEON_LANES
// Pass 1 and the gains of 1 in one pass, for a chunk that starts on settled
// states: the clipped pair of every frame as apply_unit_gains<true, kKeep>
// forms it, and true when no frame can reach
// the knee (reduction_pass would return true). On false the outputs are
// written but not yet right: the caller takes the chunk the usual way, which
// writes them again. Every peak is below the bound exactly when the largest
// magnitude is (the peaks are that magnitude plus the floor, and a rounded
// sum keeps the order), and the largest magnitude's bits are the largest
// bits (magnitudes are not negative); a NaN magnitude, whose bits lie above
// all others, leaves the decision to reduction_pass, which takes it as the
// scalar loop does.
// With kKeep the pair is also limited in place by the gains of 1, as
// apply_unit_gains<true, true> leaves it. Taken again, it then holds the
// products by 1: the same values but that a subnormal has become the zero of
// its sign, which every step of the usual way (the peaks' sum with the
// floor, the products by the gains) flushes to anyway in the block mode.
template <bool kKeep>
__attribute__((noinline)) bool clip_if_quiet(const Knee& k, const Clip& c, float* left,
                                             float* right, float* out_left, float* out_right,
                                             int32_t m, float unit) {
    namespace q = sur::clip;
    const sur::v4 scale_in = c.q_scale_in, scale_out = c.q_scale_out, one = c.q_one,
                  minus_one = c.q_minus_one, three = c.q_three;
    const sur::v4 unit4 = sur::v4_dup(unit);
    uint32x4_t top = vdupq_n_u32(0);
    int32_t i = 0;
    for (; i + 4 <= m; i += 4) {
        float32x4_t l = vld1q_f32(left + i), r = vld1q_f32(right + i);
        if (kKeep) {
            l = sur::v4_mul(l, unit4);
            r = sur::v4_mul(r, unit4);
            vst1q_f32(left + i, l);
            vst1q_f32(right + i, r);
        }
        top = vmaxq_u32(top, vmaxq_u32(vreinterpretq_u32_f32(vabsq_f32(l)),
                                       vreinterpretq_u32_f32(vabsq_f32(r))));
        vst1q_f32(out_left + i, q::quad_cubic(l, scale_in, scale_out, one, minus_one, three));
        vst1q_f32(out_right + i, q::quad_cubic(r, scale_in, scale_out, one, minus_one, three));
    }
    const uint32x2_t half = vpmax_u32(vget_low_u32(top), vget_high_u32(top));
    uint32_t largest = vget_lane_u32(vpmax_u32(half, half), 0);
    if (i < m)
        apply_gains<true, true, kKeep>(c, nullptr, left + i, right + i, out_left + i, out_right + i,
                                       m - i, unit);
    for (int32_t j = i; j < m; ++j) {
        uint32_t a, b;
        memcpy(&a, left + j, sizeof a);
        memcpy(&b, right + j, sizeof b);
        a &= 0x7fffffffu;
        b &= 0x7fffffffu;
        largest = largest > a ? largest : a;
        largest = largest > b ? largest : b;
    }
    if (largest > 0x7f800000u) return false;
    float magnitude;
    memcpy(&magnitude, &largest, sizeof magnitude);
    return magnitude + kLevelFloor < static_cast<float>(k.quiet_peak);
}
#endif

// The gains of frames [0, m) into gain[], then applied.
template <bool kClip, bool kKeep>
void smooth_and_gain(Smoother& s, const Clip& c, const float* g, float* left, float* right,
                     float* out_left, float* out_right, int32_t m, bool quads) {
    float gain[kChunk];
#if SUR_WIDE_LANES
    if (quads)
        gains_by_quads(s, g, gain, m);
    else
#endif
        gains_by_pairs(s, g, gain, 0, m);
    (void)quads;
    apply_gains<kClip, false, kKeep>(c, gain, left, right, out_left, out_right, m);
}

void prepare_knee(const DrcLimiter* d, Knee& k) {
    k.threshold = d->threshold;
    k.knee = d->knee_width;
    k.base = k.threshold - 0.5f * k.knee;
    k.inverse = 1.0f / (k.knee + k.knee);
    // The quiet bound: 0.001 below the knee's lower end, as a magnitude (its
    // rounding to float in the comparison moves it by far less than that).
    k.quiet_peak = 0.0;
    if (k.knee > 0.0f && k.knee < 4.0f && k.threshold > -4.0f && k.threshold < 4.0f)
        k.quiet_peak = sur::sur_exp10(static_cast<double>(k.base) + kLog10FullScale - 0.001);
}

// With `quads` (only where wide_lanes()), the gains go four frames at a time
// (the same bits). Without kKeep, left/right are only read.
template <bool kClip, bool kKeep = true>
void limit_block(DrcLimiter* d, float* left, float* right, float* out_left, float* out_right,
                 float scale_in, float scale_out, int32_t count, bool quads) {
    if (count <= 0) return;
    Knee k;
    prepare_knee(d, k);
    Smoother s{d->release_coefficient, d->attack_coefficient, d->release_state, d->attack_state};
    const Clip c(scale_in, scale_out);
    float g[kChunk];
    volatile float one = 1.0f;
    const float unit = one;
    int32_t start = 0;
#if SUR_NEON_LANES
    // On settled states the next chunk is most likely quiet too: clipped at
    // once, and taken again the usual way below if it was not.
    if (kClip) {
        while (start < count && s.release == 0.0f && s.attack == 0.0f) {
            const int32_t m = count - start < kChunk ? count - start : kChunk;
            if (!clip_if_quiet<kKeep>(k, c, left + start, right + start, out_left + start,
                                      out_right + start, m, unit))
                break;
            s.release = s.attack = 0.0f;
            start += m;
        }
    }
#endif
    for (; start < count; start += kChunk) {
        const int32_t m = count - start < kChunk ? count - start : kChunk;
        if (reduction_pass<kClip>(k, left + start, right + start, g, m)) {
            // Below the knee on settled states: the recursion keeps both
            // states at +0, and every gain is 10^-0 = 1.
            if (s.release == 0.0f && s.attack == 0.0f) {
                s.release = s.attack = 0.0f;
                apply_unit_gains<kClip, kKeep>(c, left + start, right + start,
                                               kClip ? out_left + start : nullptr,
                                               kClip ? out_right + start : nullptr, m, unit);
                continue;
            }
            for (int32_t i = 0; i < m; ++i) g[i] = 0.0f;
        }
        smooth_and_gain<kClip, kKeep>(s, c, g, left + start, right + start,
                                      kClip ? out_left + start : nullptr,
                                      kClip ? out_right + start : nullptr, m, quads);
    }
    d->release_state = s.release;
    d->attack_state = s.attack;
}

void limit_block(DrcLimiter* d, float* left, float* right, int32_t count) {
    limit_block<false>(d, left, right, nullptr, nullptr, 0.0f, 0.0f, count, sur::wide_lanes());
}

}  // namespace

namespace sur {

void limit_and_soft_clip(DrcLimiter* limiter, float* left, float* right, float* out_left,
                         float* out_right, float scale_in, float scale_out, int32_t count) {
    limit_block<true>(limiter, left, right, out_left, out_right, scale_in, scale_out, count,
                      wide_lanes());
}

void limit_and_soft_clip_out(DrcLimiter* limiter, const float* left, const float* right,
                             float* out_left, float* out_right, float scale_in, float scale_out,
                             int32_t count) {
    // Never written without kKeep.
    limit_block<true, false>(limiter, const_cast<float*>(left), const_cast<float*>(right), out_left,
                             out_right, scale_in, scale_out, count, wide_lanes());
}

void limit_and_soft_clip_narrow(DrcLimiter* limiter, float* left, float* right, float* out_left,
                                float* out_right, float scale_in, float scale_out, int32_t count) {
    limit_block<true>(limiter, left, right, out_left, out_right, scale_in, scale_out, count, false);
}

void limit_two_frames_at_a_time(DrcLimiter* limiter, float* left, float* right, int32_t count) {
    limit_block<false>(limiter, left, right, nullptr, nullptr, 0.0f, 0.0f, count, false);
}

}  // namespace sur

extern "C" {

SUR_API DrcLimiter* drc_limiter_init(DrcLimiter* previous, float threshold_db,
                                     int32_t sample_rate) {
    (void)previous;
    return build_limiter(threshold_db, sample_rate, 0.45f);
}
SUR_API DrcLimiter* spk_drc_limiter_init(DrcLimiter* previous, float threshold_db,
                                         int32_t sample_rate) {
    (void)previous;
    return build_limiter(threshold_db, sample_rate, 0.5f);
}

SUR_API void drc_limiter(DrcLimiter* limiter, float* left, float* right, int32_t count) {
    limit_block(limiter, left, right, count);
}
SUR_API void spk_drc_limiter(DrcLimiter* limiter, float* left, float* right, int32_t count) {
    limit_block(limiter, left, right, count);
}

SUR_API void drc_exit(DrcLimiter* limiter) { sur::release_dynamics_record(limiter); }
SUR_API void spk_drc_exit(DrcLimiter* limiter) { sur::release_dynamics_record(limiter); }
}
