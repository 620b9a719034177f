// The loop of the reflection bank (reflection_bank.h), inlined into each of
// its encodings: the four-lane form every processor takes and the eight-lane
// processors'.
#ifndef SUR_REFLECTION_BANK_PASS_H
#define SUR_REFLECTION_BANK_PASS_H

#include <stdint.h>
#include <string.h>

#include "base/cpu_dispatch.h"
#include "base/float_mode.h"
#include "base/lanes.h"
#include "base/v4.h"
#include "base/v4_runs.h"
#include "delay/allpass_step.h"
#include "delay/delay_line.h"

namespace sur {

// ---- the early reflections -------------------------------------------------
//
// Eighteen streams, stream s = 2i + c for reflection i and delay channel c
// (c = 0 the channel whose direct part goes to the left output). The block
// is cut into chunks of a whole number of eight or sixteen samples
// (kBankChunkStep); within a chunk
// every stream's path-delayed input is one contiguous run: of the line's
// history, of the source, or, in the one chunk where the path's length
// falls, a staging copy of the two. Per chunk:
//   1. the eighteen allpasses run side by side, four streams per vector
//      (samples transposed into lanes four at a time), and each stream's
//      diffused signal u = 1.5*x - 0.5*y goes to its plane in scratch,
//      after the stream's last interaural-delay values;
//   2. the outputs gather, four samples per vector, the direct and diffused
//      parts and the interaural parts in the plain order (reflection by
//      reflection, direct before interaural);
//   3. each plane's last interaural-delay values move to its front.
// The histories of the path lines are brought up to date after the block,
// those of the interaural lines from the planes.

constexpr int kReflectionCount = 9;
constexpr int kStreams = 2 * kReflectionCount;
constexpr int kGroups = (kStreams + 3) / 4;
constexpr int kWideGroups = 6;  // the eight-lane form's groups, in pairs

// Copies count floats from src down to dst, front to back: exact for
// disjoint runs and for dst below src (each step loads its four values before
// it stores any, and never reads what an earlier step stored). Disjoint runs
// of four floats or more may finish with the last four values over again
// instead of one at a time: nothing they read has been stored to. On AArch64
// every run goes through v4_move_whole (the runs here are disjoint or a
// chunk, at least sixteen floats, apart); on ARMv7 NEON through v4_move_down
// (its 32-float structure moves first); elsewhere short runs (the interaural
// histories, a few dozen floats) stay inline and long ones go to
// v4_move_down, a call there.
inline bool floats_disjoint(const float* a, const float* b, int32_t count) {
    const uintptr_t d = reinterpret_cast<uintptr_t>(a), s = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = static_cast<uintptr_t>(count) * sizeof(float);
    return d + bytes <= s || s + bytes <= d;
}
inline void move_floats_down(float* dst, const float* src, int32_t count) {
#if SUR_NEON_LANES && defined(__aarch64__)
    // Every run here is disjoint or sixteen floats apart.
    v4_move_whole(dst, src, count);
    return;
#elif SUR_NEON_LANES
    const int32_t body = count & ~3;
    if (body == count || count < 4 || !floats_disjoint(dst, src, count)) {
        v4_move_down(dst, src, count);
        return;
    }
    v4_move_down(dst, src, body);
#else
    if (count > 64) {
        v4_move_down(dst, src, count);
        return;
    }
    int32_t k = 0;
    const float* from = src;
    float* to = dst;
    for (; k + 4 <= count; k += 4) v4_store_step(to, v4_load_step(from));
    if (k == count) return;
    if (count < 4 || !floats_disjoint(dst, src, count)) {
        for (; k < count; ++k) dst[k] = src[k];
        return;
    }
#endif
    v4_store(dst + count - 4, v4_load(src + count - 4));
}

// Rows r0..r3 become columns, in four zips where that counts fewer
// instructions than v4_transpose's transposes and half-register combines:
// on ARMv7 (GCC makes register moves of the combines, clang spends more
// too) and with GCC on AArch64; clang on AArch64 does the combines better.
inline void bank_transpose(v4& r0, v4& r1, v4& r2, v4& r3) {
#if SUR_NEON_LANES && (defined(__arm__) || !defined(__clang__))
    const float32x4x2_t p = vzipq_f32(r0, r2);               // a0 c0 a1 c1 | a2 c2 a3 c3
    const float32x4x2_t q = vzipq_f32(r1, r3);               // b0 d0 b1 d1 | b2 d2 b3 d3
    const float32x4x2_t lo = vzipq_f32(p.val[0], q.val[0]);  // a0 b0 c0 d0 | a1 b1 c1 d1
    const float32x4x2_t hi = vzipq_f32(p.val[1], q.val[1]);  // a2 b2 c2 d2 | a3 b3 c3 d3
    r0 = lo.val[0];
    r1 = lo.val[1];
    r2 = hi.val[0];
    r3 = hi.val[1];
#else
    v4_transpose(r0, r1, r2, r3);
#endif
}

// Whether a group's four streams move in single-lane structure loads and
// stores, which transpose as they move (v4_load_across), instead of whole
// vectors and zips: where the compiler keeps the structures in registers,
// GCC on ARMv7 (39 instructions per four samples and group, was 47) and
// clang on AArch64; GCC on AArch64 takes them through the stack and clang
// on ARMv7 copies them from register to register, so those keep the zips.
#if SUR_NEON_LANES && (defined(__arm__) ? !defined(__clang__) : defined(__clang__))
constexpr bool kBankAcross = true;
#else
constexpr bool kBankAcross = false;
#endif

// Whether the mix takes each reflection output by output (mix_side: the
// left sum's three runs, then the right's), each run's four vectors in one
// load: on AArch64, where the 32 registers hold a side's twelve loaded
// vectors beside the eight sums.
// With GCC there, eight vectors per step (the sides' loads in halves of
// four): half the address arithmetic per sample, and GCC keeps the sixteen
// sums in registers (mix 42.4 -> 39.4 per frame); clang spills them (41.8 ->
// 46.7) and keeps four.
#if SUR_NEON_LANES && defined(__aarch64__)
constexpr bool kBankMixSides = true;
#else
constexpr bool kBankMixSides = false;
#endif
#if SUR_NEON_LANES && defined(__aarch64__) && !defined(__clang__)
constexpr bool kBankMixEight = true;
#else
constexpr bool kBankMixEight = false;
#endif
// With clang there, the mix's whole sixteen-sample steps reflection by
// reflection instead, three reflections per pass over the chunk (their
// eighteen runs' pointers held in registers and stepped by their loads, no
// address arithmetic per step; the sums through dl and dr between passes):
// mix 41.8 -> 35.8 per frame. GCC takes the structures through the stack
// there (46 to 61 per frame) and keeps the eight-vector steps.
#if SUR_NEON_LANES && defined(__aarch64__) && defined(__clang__)
#define SUR_BANK_MIX_PASS 3
#else
#define SUR_BANK_MIX_PASS 0
#endif

// The chunks' step: sixteen samples where the mix takes sixteen at a time
// (NEON but clang on ARMv7: 256-sample blocks then run in two chunks of 128
// without the mix's shorter steps; AArch64 clang 310.1 -> 308.6, GCC 338.7
// -> 337.2, ARMv7 GCC 352.3 -> 351.4 per frame), eight elsewhere (where the
// mix takes twelve, sixteen counts more: ARMv7 clang +1.2, SSE +0.9).
#if SUR_NEON_LANES && !(defined(__arm__) && defined(__clang__))
constexpr int32_t kBankChunkStep = 16;
#else
constexpr int32_t kBankChunkStep = 8;
#endif

// The bank's state over one block. With `octets` (only where wide_lanes()),
// the allpasses and the mix take eight lanes per vector in the functions
// of reflection_bank_avx.cpp.
struct Bank;
#if SUR_WIDE_LANES
int32_t mix_octets(const Bank& bank, const float* a, const float* b, float* dl, float* dr,
                   int32_t len);
int32_t allpass_octets(Bank& bank, int32_t len);
#endif

struct Bank {
    const float* x[kWideGroups * 4];  // per stream: input at chunk start
    float* u[kWideGroups * 4];        // per stream: diffused plane at chunk start
    const float* e[kStreams];         // per stream: u less its interaural delay
    int32_t delay[kStreams];          // interaural delay of the stream
    v4 w[kGroups], c[kGroups];
    bool octets;  // the mix may take eight samples per vector
    bool fresh;   // the mix overwrites the destination instead of adding
    float dummy[256];

    // Step 1 for the G groups from g0 over len samples: their recursions
    // step side by side, so that G dependency chains overlap instead of
    // waiting for each other.
    template <int G>
    inline void allpass_set(int g0, int32_t t0, int32_t len) {
        const v4 k15 = v4_dup(1.5f), k05 = v4_dup(0.5f);
        v4 w[G], c[G];
        for (int j = 0; j < G; ++j) {
            w[j] = this->w[g0 + j];
            c[j] = this->c[g0 + j];
        }
        // Each stream's input and plane through a pointer of its own that
        // every access steps (on ARMv7 a VLD1/VST1 [rN]!, one group's eight
        // pointers held in core registers).
        const float* in[G][4];
        float* out[G][4];
        for (int j = 0; j < G; ++j)
            for (int q = 0; q < 4; ++q) {
                in[j][q] = x[4 * (g0 + j) + q] + t0;
                out[j][q] = u[4 * (g0 + j) + q] + t0;
            }
        // The across loads' registers, written by those loads alone (their
        // first contents never reach a result).
        v4x4 raw[G];
        if (kBankAcross)
            for (int j = 0; j < G; ++j)
                for (int k = 0; k < 4; ++k) raw[j].val[k] = v4_dup(0.0f);
        int32_t t = t0;
        // Every loop over the groups and samples unrolled: row[][] then lives
        // in registers (clang otherwise keeps it in memory).
#if defined(__aarch64__)
        // AArch64: the turns counted down, one subtraction and a branch (the
        // compilers would form t + 4 and t + 8 and compare on every turn).
        const int32_t turns = len - t >= 4 ? (len - t) / 4 : 0;
        for (int32_t turn = turns; turn > 0; --turn) {
#else
        for (; t + 4 <= len; t += 4) {
#endif
            v4 row[G][4];
#pragma GCC unroll 4
            for (int j = 0; j < G; ++j) {
                if (kBankAcross) {
                    v4_load_across(raw[j], in[j]);
                    for (int k = 0; k < 4; ++k) row[j][k] = raw[j].val[k];
                    continue;
                }
                row[j][0] = v4_load_step(in[j][0]);
                row[j][1] = v4_load_step(in[j][1]);
                row[j][2] = v4_load_step(in[j][2]);
                row[j][3] = v4_load_step(in[j][3]);
                bank_transpose(row[j][0], row[j][1], row[j][2], row[j][3]);
            }
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
#pragma GCC unroll 4
                for (int j = 0; j < G; ++j) {
                    const v4 y = allpass_step(row[j][k], c[j], w[j]);
                    row[j][k] = v4_sub(v4_mul(row[j][k], k15), v4_mul(y, k05));
                }
#pragma GCC unroll 4
            for (int j = 0; j < G; ++j) {
                if (kBankAcross) {
                    v4x4 o;
                    for (int k = 0; k < 4; ++k) o.val[k] = row[j][k];
                    v4_store_across(out[j], o);
                    continue;
                }
                bank_transpose(row[j][0], row[j][1], row[j][2], row[j][3]);
                v4_store_step(out[j][0], row[j][0]);
                v4_store_step(out[j][1], row[j][1]);
                v4_store_step(out[j][2], row[j][2]);
                v4_store_step(out[j][3], row[j][3]);
            }
        }
#if defined(__aarch64__)
        t += 4 * turns;
#endif
        // The last one to three samples stream by stream, each with its
        // lane's operations.
        if (t < len) {
            float ws[4 * G], cs[4 * G];
            for (int j = 0; j < G; ++j) {
                v4_store(ws + 4 * j, w[j]);
                v4_store(cs + 4 * j, c[j]);
            }
            for (int k = 0; k < 4 * G; ++k) {
                const int s = 4 * g0 + k;
                float wk = ws[k];
                for (int32_t i = t; i < len; ++i) {
                    const float xi = x[s][i];
                    const float y = allpass_step(xi, cs[k], wk);
                    u[s][i] = xi * 1.5f - y * 0.5f;
                }
                ws[k] = wk;
            }
            for (int j = 0; j < G; ++j) w[j] = v4_load(ws + 4 * j);
        }
        for (int j = 0; j < G; ++j) this->w[g0 + j] = w[j];
    }

    // Step 1 over len samples of the chunk: the groups in sets of up to
    // three (as many chains as the registers hold, or as the compiler
    // handles best; one on ARMv7).
    void allpasses(int32_t len) {
        static_assert(kGroups == 5, "group sets below assume five groups");
        int32_t t0 = 0;
#if SUR_WIDE_LANES
        if (octets) t0 = allpass_octets(*this, len);
        if (t0 >= len) return;  // the eight-lane form took every sample
#endif
#if defined(__arm__)
        // One group at a time (NEON or the portable lanes): its eight
        // stepped pointers fit the core registers, where two groups' sixteen
        // made every access a pointer load and an add (47 instructions per
        // four samples and group, was 59; 39 where the loads and stores go
        // across, kBankAcross). The one recursion per set does not slow the
        // cores with 64-bit NEON datapaths (Cortex-A7/A9/A53: a quad
        // operation issues in two cycles, so the group's 28 quad operations
        // take as long as its four steps' dependency chain).
        for (int g = 0; g < kGroups; ++g) allpass_set<1>(g, t0, len);
#elif SUR_NEON_LANES && defined(__clang__)
        // AArch64 with clang: the across loads and stores in sets of two
        // groups (444.4 per frame; sets of three 447.8, single groups 463.2).
        allpass_set<2>(0, t0, len);
        allpass_set<2>(2, t0, len);
        allpass_set<1>(4, t0, len);
#else
        allpass_set<3>(0, t0, len);
        allpass_set<2>(3, t0, len);
#endif
    }

    // An output's sum plus a stream's direct and diffused parts, and plus a
    // stream's interaurally delayed diffused part.
    static inline v4 mix_direct(v4 acc, v4 x, v4 u, v4 a, v4 b) {
        return v4_add(acc, v4_add(v4_mul(x, a), v4_mul(u, b)));
    }
    static inline v4 mix_cross(v4 acc, v4 e, v4 a) { return v4_add(acc, v4_mul(e, a)); }

    // One output's part of reflection i over K vectors: its own stream's
    // direct and diffused parts (x*a + u*b), then the other stream's
    // interaurally delayed diffused part (e*a), as in the interleaved form
    // below, each output's sum in the same order.
    template <int K>
    static inline __attribute__((always_inline)) void mix_side(v4* acc, const float* x,
                                                               const float* u, const float* e, v4 a,
                                                               v4 b) {
        if constexpr (K > 4) {
            mix_side<4>(acc, x, u, e, a, b);
            mix_side<K - 4>(acc + 4, x + 16, u + 16, e + 16, a, b);
        } else {
            V4Run<K> xs = v4_run_at<K>(x);
            V4Run<K> us = v4_run_at<K>(u);
            for (int k = 0; k < K; ++k)
                acc[k] = mix_direct(acc[k], v4_run_get(xs, k), v4_run_get(us, k), a, b);
            V4Run<K> es = v4_run_at<K>(e);
            for (int k = 0; k < K; ++k) acc[k] = mix_cross(acc[k], v4_run_get(es, k), a);
        }
    }

    // Step 2: dl, dr += the nine reflections over len samples. K vectors
    // of four samples at a time, so that K accumulation chains (each
    // eighteen additions long, in the plain order) overlap.
    template <int K>
    inline void mix_step(const float* a, const float* b, float* dl, float* dr, int32_t t) {
        v4 l[K], r[K];
        for (int k = 0; k < K; ++k) {
            l[k] = fresh ? v4_dup(0.0f) : v4_load(dl + t + 4 * k);
            r[k] = fresh ? v4_dup(0.0f) : v4_load(dr + t + 4 * k);
        }
        for (int i = 0; i < kReflectionCount; ++i) {
            const v4 ai = v4_dup(a[i]), bi = v4_dup(b[i]);
            const int s0 = 2 * i, s1 = 2 * i + 1;
            if (kBankMixSides) {
                mix_side<K>(l, x[s0] + t, u[s0] + t, e[s1] + t, ai, bi);
                mix_side<K>(r, x[s1] + t, u[s1] + t, e[s0] + t, ai, bi);
                continue;
            }
            const float* x0 = x[s0] + t;
            const float* x1 = x[s1] + t;
            const float* u0 = u[s0] + t;
            const float* u1 = u[s1] + t;
            const float* e0 = e[s0] + t;
            const float* e1 = e[s1] + t;
            for (int k = 0; k < K; ++k) {
                const v4 xl = v4_load_run(x0, k), ul = v4_load_run(u0, k);
                l[k] = mix_direct(l[k], xl, ul, ai, bi);
                const v4 xr = v4_load_run(x1, k), ur = v4_load_run(u1, k);
                r[k] = mix_direct(r[k], xr, ur, ai, bi);
                l[k] = mix_cross(l[k], v4_load_run(e1, k), ai);
                r[k] = mix_cross(r[k], v4_load_run(e0, k), ai);
            }
        }
        for (int k = 0; k < K; ++k) {
            v4_store(dl + t + 4 * k, l[k]);
            v4_store(dr + t + 4 * k, r[k]);
        }
    }

    // Step 2 over the chunk's whole sixteen samples, reflection by
    // reflection: R reflections per pass over the samples, their eighteen
    // runs through pointers of their own that each load steps; the sums go
    // through dl and dr between passes (each output's sum still in the plain
    // order).
#if SUR_BANK_MIX_PASS > 0
    template <int R>
    inline __attribute__((always_inline)) void mix_reflections(const float* a, const float* b,
                                                               float* dl, float* dr, int32_t body,
                                                               int i0) {
        // Each reflection's coefficients side by side (the multiplies take
        // them as lanes), and its runs in the order they are read.
        float cf[2 * R];
        for (int j = 0; j < R; ++j) {
            cf[2 * j] = a[i0 + j];
            cf[2 * j + 1] = b[i0 + j];
        }
        const float* run[R][6];
        for (int j = 0; j < R; ++j) {
            const int s0 = 2 * (i0 + j), s1 = s0 + 1;
            run[j][0] = x[s0];
            run[j][1] = u[s0];
            run[j][2] = e[s1];
            run[j][3] = x[s1];
            run[j][4] = u[s1];
            run[j][5] = e[s0];
        }
        const bool from_zero = fresh && i0 == 0;
        const float* from_l = dl;
        const float* from_r = dr;
        for (int32_t t = 0; t < body; t += 16) {
            v4 l[4], r[4];
            if (from_zero) {
                for (int k = 0; k < 4; ++k) l[k] = r[k] = v4_dup(0.0f);
            } else {
                const float32x4x4_t ls = v4_load16_step(from_l);
                const float32x4x4_t rs = v4_load16_step(from_r);
                for (int k = 0; k < 4; ++k) {
                    l[k] = ls.val[k];
                    r[k] = rs.val[k];
                }
            }
            for (int j = 0; j < R; ++j) {
                const v4 aj = v4_dup(cf[2 * j]), bj = v4_dup(cf[2 * j + 1]);
                mix_stepped_side(l, run[j][0], run[j][1], run[j][2], aj, bj);
                mix_stepped_side(r, run[j][3], run[j][4], run[j][5], aj, bj);
            }
            float32x4x4_t ol, orr;
            for (int k = 0; k < 4; ++k) {
                ol.val[k] = l[k];
                orr.val[k] = r[k];
            }
            v4_store16_step(dl, ol);
            v4_store16_step(dr, orr);
        }
    }
    // One output's part of a reflection over sixteen samples (as mix_side),
    // each run's pointer stepped past them by its load.
    static inline __attribute__((always_inline)) void mix_stepped_side(
        v4 (&acc)[4], const float*& x, const float*& u, const float*& e, v4 a, v4 b) {
        const float32x4x4_t xs = v4_load16_step(x);
        const float32x4x4_t us = v4_load16_step(u);
        for (int k = 0; k < 4; ++k) acc[k] = mix_direct(acc[k], xs.val[k], us.val[k], a, b);
        const float32x4x4_t es = v4_load16_step(e);
        for (int k = 0; k < 4; ++k) acc[k] = mix_cross(acc[k], es.val[k], a);
    }
    // The whole sixteen-sample steps of len through mix_reflections; returns
    // the samples taken.
    int32_t mix_by_reflections(const float* a, const float* b, float* dl, float* dr, int32_t len) {
        static_assert(kReflectionCount % SUR_BANK_MIX_PASS == 0, "whole passes");
        const int32_t body = len & ~15;
        if (body > 0)
            for (int i0 = 0; i0 < kReflectionCount; i0 += SUR_BANK_MIX_PASS)
                mix_reflections<SUR_BANK_MIX_PASS>(a, b, dl, dr, body, i0);
        return body;
    }
#endif

    void mix(const float* a, const float* b, float* dl, float* dr, int32_t len) {
        int32_t t = 0;
#if SUR_WIDE_LANES
        if (octets && len >= 8) t = mix_octets(*this, a, b, dl, dr, len);
#endif
#if SUR_BANK_MIX_PASS > 0
        t = mix_by_reflections(a, b, dl, dr, len);
#endif
#if SUR_NEON_LANES && !(defined(__arm__) && defined(__clang__))
        // Four vectors per step where that counts fewer instructions: GCC on
        // ARMv7 and both compilers on AArch64 keep the eight sums and the
        // loads in registers; clang on ARMv7 and SSE spill.
        if (kBankMixEight)
            for (; t + 32 <= len; t += 32) mix_step<8>(a, b, dl, dr, t);
        for (; t + 16 <= len; t += 16) mix_step<4>(a, b, dl, dr, t);
        for (; t + 8 <= len; t += 8) mix_step<2>(a, b, dl, dr, t);
#else
        for (; t + 12 <= len; t += 12) mix_step<3>(a, b, dl, dr, t);
#endif
        for (; t + 4 <= len; t += 4) mix_step<1>(a, b, dl, dr, t);
        // The last one to three samples one at a time, each lane's sum in
        // the same order as above.
        for (; t < len; ++t) {
            float l = fresh ? 0.0f : dl[t], r = fresh ? 0.0f : dr[t];
            for (int i = 0; i < kReflectionCount; ++i) {
                const int s0 = 2 * i, s1 = 2 * i + 1;
                l = l + (x[s0][t] * a[i] + u[s0][t] * b[i]);
                r = r + (x[s1][t] * a[i] + u[s1][t] * b[i]);
                l = l + u[s1][t - delay[s1]] * a[i];
                r = r + u[s0][t - delay[s0]] * a[i];
            }
            dl[t] = l;
            dr[t] = r;
        }
    }
};

inline __attribute__((always_inline)) bool bank_pass(
    DelayLine* const* path, DelayLine* const* interaural, AllpassFilter* const* allpass,
    const bool* from_right, const float* direct, const float* diffused, const float* s_left,
    const float* s_right, float* d_left, float* d_right, float* scratch, int32_t scratch_floats,
    int32_t n, bool octets, bool overwrite) {
    if (n < 1) return false;
    for (int i = 0; i < kReflectionCount; ++i)
        if (allpass[i]->length != 1 || path[i]->length < 0 || interaural[i]->length < 0)
            return false;
    // Each plane: room for its stream's interaural delay (rounded up to four
    // floats), then a chunk. A stream whose path is shorter than the block
    // also gets a staging run of a chunk, for the chunk in which its input
    // passes from the line's history to the source.
    int64_t heads = 0;
    int staged = 0;
    for (int i = 0; i < kReflectionCount; ++i) {
        heads += 2 * ((static_cast<int64_t>(interaural[i]->length) + 3) & ~int64_t{3});
        if (path[i]->length > 0 && path[i]->length < n) staged += 2;
    }
    const int64_t room = static_cast<int64_t>(scratch_floats) - heads;
    int64_t fit = room > 0 ? room / (kStreams + staged) : 0;
    if (fit > 256) fit = 256;  // the dummy plane's size
    // Whole multiples of kBankChunkStep samples, so that only the block's
    // last chunk can leave samples for the mix's shorter steps and the
    // one-at-a-time tails.
    const int32_t chunk = static_cast<int32_t>(fit) & ~(kBankChunkStep - 1);
    if (chunk < 16) return false;

#if SUR_NEON_LANES && defined(__arm__)
    // The chunks' last samples run through scalar VFP code, which flushes
    // and rounds like NEON only when the control register says so.
    const BlockFloatMode flush;
#else
    FlushSubnormals flush;
#endif
    Bank bank;
    bank.fresh = overwrite;
    bank.octets = SUR_WIDE_LANES && octets;
    float slot[kGroups * 4] = {}, coef[kGroups * 4] = {};
    // Per stream, kept here for the chunks: its source, its line's history
    // and length, and its staging run (null where the path is no shorter
    // than the block or is 0).
    const float* src[kStreams];
    const float* history[kStreams];
    int32_t path_length[kStreams];
    float* stage[kStreams];
    float* plane[kStreams];
    float* next_plane = scratch;
    float* head_of[kStreams];  // the stream's interaural history in its record
    for (int i = 0; i < kReflectionCount; ++i) {
        const DelayLine* const line = path[i];
        const int32_t N = interaural[i]->length;
        float* const held = interaural[i]->buffer;
        const int32_t head = (N + 3) & ~3;
        const float coefficient = allpass[i]->coefficient;
        for (int c = 0; c < 2; ++c) {
            const int s = 2 * i + c;
            src[s] = (from_right[i] != (c == 1)) ? s_right : s_left;
            plane[s] = next_plane + head;
            next_plane += head + chunk;
            bank.delay[s] = N;
            bank.u[s] = plane[s];
            bank.e[s] = plane[s] - N;
            head_of[s] = held + (c == 1 ? N : 0);
            slot[s] = allpass[i]->buffer[c];
            coef[s] = coefficient;
            history[s] = delay_history(line, c);
            path_length[s] = line->length;
        }
    }
    // The records are read before the first store to the planes.
    for (int s = 0; s < kStreams; ++s)
        move_floats_down(plane[s] - bank.delay[s], head_of[s], bank.delay[s]);
    for (int s = 0; s < kStreams; ++s) {
        const int32_t L = path_length[s];
        stage[s] = nullptr;
        if (L > 0 && L < n) {
            stage[s] = next_plane;
            next_plane += chunk;
        }
    }
    // Padding lanes repeat the last reflection and write into a dummy plane.
    for (int s = kStreams; s < kGroups * 4; ++s) {
        slot[s] = slot[s - 2];
        coef[s] = coef[s - 2];
    }
    for (int s = kStreams; s < kWideGroups * 4; ++s) bank.u[s] = bank.dummy;
    for (int g = 0; g < kGroups; ++g) {
        bank.w[g] = v4_load(slot + 4 * g);
        bank.c[g] = v4_load(coef + 4 * g);
    }

    int32_t c0 = 0, last_len = 0;
    while (c0 < n) {
        const int32_t c1 = n - c0 < chunk ? n : c0 + chunk;
        const int32_t len = c1 - c0;
        // Each stream's input over the chunk as one run: the line's history,
        // the source, or, in the chunk where the path length falls, the two
        // copied one after the other into the stream's staging run.
        for (int s = 0; s < kStreams; ++s) {
            const int32_t L = path_length[s];
            if (c1 <= L) {
                bank.x[s] = history[s] + c0;
            } else if (c0 >= L) {
                bank.x[s] = src[s] + (c0 - L);
            } else {
                v4_copy_whole(stage[s], history[s] + c0, L - c0);
                v4_copy_whole(stage[s] + (L - c0), src[s], c1 - L);
                bank.x[s] = stage[s];
            }
        }
        // Padding streams repeat the last group's (any readable run will do).
        for (int s = kStreams; s < kWideGroups * 4; ++s)
            bank.x[s] = bank.x[s - 4 < kStreams ? s - 2 : s - 4];
        bank.allpasses(len);
        bank.mix(direct, diffused, d_left + c0, d_right + c0, len);
        last_len = len;
        // Each plane's last values in front for the next chunk; after the
        // block's last chunk they go to the records instead (below).
        if (c1 < n)
            for (int s = 0; s < kStreams; ++s) {
                const int32_t N = bank.delay[s];
                move_floats_down(plane[s] - N, plane[s] + len - N, N);
            }
        c0 = c1;
    }

    for (int g = 0; g < kGroups; ++g) v4_store(slot + 4 * g, bank.w[g]);
    for (int i = 0; i < kReflectionCount; ++i)
        for (int c = 0; c < 2; ++c) allpass[i]->buffer[c] = slot[2 * i + c];
    for (int s = 0; s < kStreams; ++s) {
        const int32_t N = bank.delay[s];
        move_floats_down(head_of[s], plane[s] + last_len - N, N);
    }
    for (int i = 0; i < kReflectionCount; ++i)
        for (int c = 0; c < 2; ++c)
            delay_advance(path[i], c, src[2 * i + c], n);  // as delay_pro leaves it
    return true;
}

}  // namespace sur

#endif
