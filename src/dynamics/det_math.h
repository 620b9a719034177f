// Deterministic double-precision log10 and 10^x.
//
// sur_log10 and sur_exp10 use nothing but IEEE-754 double +, -, *, the exact
// int32 -> double conversion and integer operations on the bit patterns, in a
// fixed order, so they return the same bits on every target that evaluates
// double expressions in double (no x87, no contraction into fused
// multiply-adds: the build uses -ffp-contract=off, and fast-math is refused
// below). They do not depend on the C library.
//
// Accuracy (round to nearest, the default mode):
//   sur_log10: every positive double, error < 0.52 ulp (0.509 the worst
//     found in 10^8 random arguments, 99.9% correctly rounded); log10(10^n) = n for 0 <= n <= 22 and
//     log10(1) = +0. +0 and -0 -> -inf, +inf -> +inf, negative -> NaN,
//     NaN -> the same NaN made quiet.
//   sur_exp10: normal results (x > -307.65), error < 0.52 ulp (0.508 the
//     worst found, 99.9% correctly rounded); 10^n exact for 0 <= n <= 22. Subnormal results
//     are rounded once from the same approximation (< 1 ulp of the
//     subnormal grid); x <= -323.6073 -> +0, x >= 308.2547155599167 -> +inf
//     (as for the correctly rounded function), -inf -> +0, +inf -> +inf,
//     NaN -> the same NaN made quiet.
//
// Both evaluate a table step and a short polynomial on one branch-free path
// for every argument the limiter produces (log10 of any normal double,
// 10^x for 2^-60 <= |x| < 256); anything else leaves through one compare to
// an out-of-line function. The constants come from tools/gen_det_math.py,
// which also checks the exactness conditions noted below.
#ifndef SUR_DET_MATH_H
#define SUR_DET_MATH_H

#include <float.h>
#include <stdint.h>
#include <string.h>

#if defined(__FAST_MATH__)
#error "det_math.h needs IEEE semantics: build without -ffast-math"
#endif
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "det_math.h needs double expressions evaluated in double (FLT_EVAL_METHOD 0)"
#endif

#if defined(__GNUC__)
#define SUR_DET_MATH_COLD __attribute__((noinline, cold))
#else
#define SUR_DET_MATH_COLD
#endif
// Clang contracts a * b + c into a fused multiply-add by default where the
// target has one; the pragma keeps every product rounded even without the
// build's -ffp-contract=off. GCC contracts only in GNU modes (the build uses
// ISO C++17) or when asked to.
#if defined(__clang__)
#define SUR_DET_MATH_NO_CONTRACT _Pragma("clang fp contract(off)")
#else
#define SUR_DET_MATH_NO_CONTRACT
#endif

namespace sur {
namespace detail {

inline uint64_t bits_of(double x) {
    uint64_t u;
    memcpy(&u, &x, sizeof u);
    return u;
}

inline double double_of(uint64_t u) {
    double x;
    memcpy(&x, &u, sizeof x);
    return x;
}

// A NaN argument comes back with its payload and the quiet bit set; invalid
// arguments give this one NaN. Both are built from bits, so the result does
// not depend on the target's default NaN.
inline double quiet(uint64_t ix) { return double_of(ix | 0x0008000000000000ull); }
constexpr uint64_t kDefaultNanBits = 0x7ff8000000000000ull;
constexpr uint64_t kInfBits = 0x7ff0000000000000ull;

// ------------------------------------------------------------------ log10
//
// x = 2^k z, z in [a, 2a), a = 0x1.6aaaaaaaaaaabp-1 (0.7083), found from the
// bits alone: t = bits(x) - kLog10Off, k = t >> 52, bits(z) = bits(x) - (k << 52).
// Bits 45..51 of t select one of 128 cells of z (width 2^-8 below 1, 2^-7
// above); the centre cell straddles 1 by 0.0026 on each side and has c = 1.
//
//   log10 x = k log10(2) + log10(c) + log10(1 + r),   r = z/c - 1,
//   |r| < 0.00389,
//   log10(1 + r) = r/ln 10 + r^2 P(r),  P of degree 5.
//
// Without a fused multiply-add, the leading r/ln 10 must come out nearly
// exact; the rest tolerates rounding:
//   * 1/c is rounded to 26 bits and z = zh + zl with zh the top 27 bits of z
//     (all of z in the centre cell, where 1/c = 1), so zh/c and zl/c are
//     exact products and a = zh/c - 1 is exact (Sterbenz); r = a + zl/c.
//   * a is a multiple of 2^-53 below 2^-8, at most 45 significant bits, so
//     t1 = a kInvLn10Hi is exact for the 8-bit head; what t1 leaves out of
//     r/ln 10 is below 2^-10 of it and is rounded into the low part.
//   * log10(c) is tabulated as a head on the 2^-43 grid plus a remainder, and
//     log10(2) likewise, so w = k log10(2)_hi + log10(c)_hi is exact
//     (|k| < 2^11), and |w| >= |t1| whenever w != 0, so a fast two-sum
//     splits hi = w + t1 exactly.
// The result is hi + lo, where lo collects the rounding error of hi, the
// remainders and r^2 P(r); lo is at most 2^-7.5 of the result, so its own
// roundings add about 0.01 ulp to the final one. Outside the centre cell
// |log10 x| > 0.0011, which bounds the effect of the rounded zl/c; in it
// w = 0, zl = 0 and the result is r/ln 10 + ... with no cancellation.

struct Log10Cell {
    double invc;     // 1/c, 26 significant bits
    double logc_hi;  // log10(c) = -log10(invc), multiple of 2^-43
    double logc_lo;  // the rest, rounded
};
extern const Log10Cell kLog10Cells[128];

// Generated by tools/gen_det_math.py constants.
constexpr uint64_t kLog10Off = 0x3fe6aaaaaaaaaaabull;
constexpr double kInvLn10Hi = 0x1.bcp-2;
constexpr double kInvLn10Lo = 0x1.6f62a4dca1c65p-11;
constexpr double kInvLn10 = 0x1.bcb7b1526e50ep-2;
constexpr double kLog10Of2Hi = 0x1.34413509f78p-2;
constexpr double kLog10Of2Lo = 0x1.fef311f12b358p-46;
constexpr double kLog10P0 = -0x1.bcb7b1526e50ep-3;
constexpr double kLog10P1 = 0x1.287a7636f435fp-3;
constexpr double kLog10P2 = -0x1.bcb7b151f4712p-4;
constexpr double kLog10P3 = 0x1.63c62774b83acp-4;
constexpr double kLog10P4 = -0x1.287bbf74d5fdcp-4;
constexpr double kLog10P5 = 0x1.fc41f0652ddf7p-5;
constexpr int kLog10CentreCell = 74;

// log10 of bits(x), x positive and normal; ix may also carry an exponent
// below the normal range (bits(2^52 x) - (52 << 52) for a subnormal x): the
// wrap-around of the subtraction is undone by the arithmetic shift for k.
// Written once for both widths below (log10_lanes).
inline double log10_normal(uint64_t ix);

// Zero, subnormal, negative, infinite and NaN arguments.
SUR_DET_MATH_COLD inline double log10_special(double x) {
    SUR_DET_MATH_NO_CONTRACT
    const uint64_t ix = bits_of(x);
    if ((ix << 1) == 0) return -double_of(kInfBits);
    if (ix == kInfBits) return x;
    if ((ix << 1) > (kInfBits << 1)) return quiet(ix);
    if (ix >> 63) return double_of(kDefaultNanBits);
    // Positive subnormal: 2^52 x is normal and exact.
    return log10_normal(bits_of(x * 0x1p52) - (uint64_t{52} << 52));
}

// ------------------------------------------------------------------ exp10
//
//   10^x = 2^(n/128) 10^r,   n = round(x 128 log2 10),
//   r = x - n log10(2)/128,  |r| <= log10(2)/256,
//   10^r = e^y = 1 + y + y^2 P(y),  y = r ln 10 (|y| < 0.00271), P of degree 3.
//
// The step log10(2)/128 is split into a 35-bit head and a remainder: for
// |n| < 2^18 the product n head is exact and so is x - n head (Sterbenz), so
// r carries no error. y = r ln 10 - n (remainder ln 10) is kept as a double
// plus its two-sum error ye, which joins the low-order terms; only the
// product r ln10_hi is rounded, at most 2^-62 relative to the result (the
// remainder term reaches 2^-27, so it must be part of the argument of
// y^2 P(y)). 2^(j/128) = s (1 + tail) is tabulated as the bits of s less
// j << 45, so that adding n << 45 both cancels j and puts n >> 7 into the
// exponent (n's offset from the rounding shift falls off the top of the 64
// bits). The result is s + s tmp with |tmp| < 2^-8.5: one final rounding
// plus below 0.01 ulp.

struct Exp2Step {
    double tail;          // (2^(j/128) - s) / s, rounded
    uint64_t scale_bits;  // bits(s) - (j << 45)
};
extern const Exp2Step kExp2Steps[128];

constexpr double kExp10InvStep = 0x1.a934f0979a371p+8;  // 128 log2(10)
constexpr double kExp10Shift = 0x1.8p+52;                // rounds to an integer
constexpr double kExp10StepHi = 0x1.3441350ap-9;         // log10(2)/128, 35 bits
constexpr double kExp10StepLoLn10 = -0x1.348e4c44056f6p-45;
constexpr double kLn10Hi = 0x1.26bb1bbb55516p+1;
constexpr double kLn10Lo = -0x1.f48ad494ea3e9p-53;
constexpr double kExp10P0 = 0x1.fffffffffff58p-2;
constexpr double kExp10P1 = 0x1.5555555555525p-3;
constexpr double kExp10P2 = 0x1.55555accc11b8p-5;
constexpr double kExp10P3 = 0x1.11111430bc5c6p-7;

// 10^x = s + s tmp with s = double_of(scale_bits); the exponent of s is only
// meaningful mod 2^11 (the caller rescales when |x| >= 256).
struct Exp10Parts {
    uint64_t scale_bits;
    double tmp;
};

// The main path written once for every width: D is double or a GCC vector
// of N doubles, U the matching uint64_t type. Each lane takes exactly the
// operations of the scalar form, in its order and precision (a constant
// beside a vector stands in every lane); only the table is read lane by
// lane. Puts 10^x = scale + scale tmp, scale the double of scale_bits, in
// (scale_bits, tmp). Results by reference and forced inline, so that a
// four-lane instantiation never passes a 32-byte vector by value outside
// the AVX bodies that inline it.
template <int N, typename D, typename U>
inline __attribute__((always_inline)) void exp10_lanes(const D& x, U& scale_bits, D& tmp) {
    SUR_DET_MATH_NO_CONTRACT
    const D kd_shifted = x * kExp10InvStep + kExp10Shift;
    U ki;
    if constexpr (N == 1)
        ki = bits_of(kd_shifted);
    else
        ki = (U)kd_shifted;  // the bits, as a vector cast
    const D kd = kd_shifted - kExp10Shift;
    const D r = x - kd * kExp10StepHi;
    // y + ye = r ln 10 - n (step remainder) ln 10, to the rounding of r kLn10Hi.
    const D yh = r * kLn10Hi;
    const D yc = r * kLn10Lo - kd * kExp10StepLoLn10;
    const D y = yh + yc;
    const D ye = (yh - y) + yc;
    D tail;
    U steps;
    if constexpr (N == 1) {
        const Exp2Step& s = kExp2Steps[ki & 127];
        tail = s.tail;
        steps = s.scale_bits;
    } else if constexpr (N == 2) {
        const Exp2Step& s0 = kExp2Steps[ki[0] & 127];
        const Exp2Step& s1 = kExp2Steps[ki[1] & 127];
        tail = D{s0.tail, s1.tail};
        steps = U{s0.scale_bits, s1.scale_bits};
    } else {
        static_assert(N == 4, "one, two or four lanes");
        const Exp2Step& s0 = kExp2Steps[ki[0] & 127];
        const Exp2Step& s1 = kExp2Steps[ki[1] & 127];
        const Exp2Step& s2 = kExp2Steps[ki[2] & 127];
        const Exp2Step& s3 = kExp2Steps[ki[3] & 127];
        tail = D{s0.tail, s1.tail, s2.tail, s3.tail};
        steps = U{s0.scale_bits, s1.scale_bits, s2.scale_bits, s3.scale_bits};
    }
    const D y2 = y * y;
    const D p = (kExp10P0 + y * kExp10P1) + y2 * (kExp10P2 + y * kExp10P3);
    scale_bits = steps + (ki << 45);
    tmp = (tail + ye) + y + y2 * p;
}

// 10^x on the main path (2^-60 <= |x| < 256 in every lane): scale + scale
// tmp, one rounding.
template <int N, typename D, typename U>
inline __attribute__((always_inline)) void exp10_main(const D& x, D& result) {
    SUR_DET_MATH_NO_CONTRACT
    U scale_bits;
    D tmp;
    exp10_lanes<N>(x, scale_bits, tmp);
    D scale;
    if constexpr (N == 1)
        scale = double_of(scale_bits);
    else
        scale = (D)scale_bits;
    result = scale + scale * tmp;
}

inline Exp10Parts exp10_parts(double x) {
    Exp10Parts parts;
    exp10_lanes<1>(x, parts.scale_bits, parts.tmp);
    return parts;
}

// |x| < 2^-60, |x| >= 256, infinities and NaN.
SUR_DET_MATH_COLD inline double exp10_special(double x) {
    SUR_DET_MATH_NO_CONTRACT
    const uint64_t ix = bits_of(x);
    const uint32_t abstop = static_cast<uint32_t>(ix >> 52) & 0x7ff;
    if (abstop < 0x3c3) return 1.0;  // |10^x - 1| < 2^-58: rounds to 1
    if (abstop == 0x7ff) {
        if ((ix << 1) != (kInfBits << 1)) return quiet(ix);
        return (ix >> 63) ? 0.0 : x;
    }
    if (x > 310.0) return double_of(kInfBits);
    if (x < -330.0) return 0.0;
    const Exp10Parts parts = exp10_parts(x);
    if (x > 0.0) {
        // 2^1009 s is the true scale; the product overflows to +inf exactly
        // when the rounded result is past the largest double.
        const double s = double_of(parts.scale_bits - (uint64_t{1009} << 52));
        return (s + s * parts.tmp) * 0x1p1009;
    }
    const double s = double_of(parts.scale_bits + (uint64_t{1022} << 52));
    double y = s + s * parts.tmp;
    if (y < 1.0) {
        // The result 2^-1022 y is subnormal: round y + (its rounding error)
        // once, to the 2^-52 grid of [1, 2), so that the scaling is exact.
        const double y_lo = (s - y) + s * parts.tmp;
        const double one_y = 1.0 + y;
        const double one_y_lo = ((1.0 - one_y) + y) + y_lo;
        y = (one_y + one_y_lo) - 1.0;
    }
    return y * 0x1p-1022;
}

// ------------------------------------------------------------ two lanes
//
// log10_normal on two arguments at once, in GCC/Clang two-lane double
// vectors (SSE2 on x86, NEON on AArch64; pairs of scalar operations where
// the target has no such unit): the same operations lane by lane, in the
// same order and precision, so each lane is the bits of log10_normal. The
// one change is how k becomes a double: for |k| < 2^11 the bits of
// 2^52 + (k + 2048) less the double 2^52 + 2048 give k exactly, as the
// conversion does. For positive normal arguments no operation of the path
// has a subnormal operand or result, so flush-to-zero leaves the bits alone.
typedef double v2df __attribute__((vector_size(16)));
typedef uint64_t v2du __attribute__((vector_size(16)));

// The constants of the two-lane form, each in both lanes. The function reads
// them through a pointer the compiler cannot see through, so that they stay
// 16-byte memory operands instead of being rebuilt from scalars at each use.

struct Log10PairConstants {
    v2du off, exp_mask, k_bias_flip, k_bits;
    v2df one, k_shift;
    v2df kInvLn10Hi;
    v2df kInvLn10Lo;
    v2df kInvLn10;
    v2df kLog10Of2Hi;
    v2df kLog10Of2Lo;
    v2df kLog10P0;
    v2df kLog10P1;
    v2df kLog10P2;
    v2df kLog10P3;
    v2df kLog10P4;
    v2df kLog10P5;
};
inline const Log10PairConstants kLog10PairConstants = {
    {kLog10Off, kLog10Off},
    {0xfff0000000000000ull, 0xfff0000000000000ull},
    {0x800, 0x800},
    {0x4330000000000000ull, 0x4330000000000000ull},
    {1.0, 1.0},
    {0x1.00000000008p52, 0x1.00000000008p52},
    {kInvLn10Hi, kInvLn10Hi},
    {kInvLn10Lo, kInvLn10Lo},
    {kInvLn10, kInvLn10},
    {kLog10Of2Hi, kLog10Of2Hi},
    {kLog10Of2Lo, kLog10Of2Lo},
    {kLog10P0, kLog10P0},
    {kLog10P1, kLog10P1},
    {kLog10P2, kLog10P2},
    {kLog10P3, kLog10P3},
    {kLog10P4, kLog10P4},
    {kLog10P5, kLog10P5},
};

// The constants of the scalar form under the two-lane form's names; read
// directly, the compiler folds them into the instructions.
struct Log10ScalarConstants {
    uint64_t off, exp_mask;
    double one;
    double kInvLn10Hi;
    double kInvLn10Lo;
    double kInvLn10;
    double kLog10Of2Hi;
    double kLog10Of2Lo;
    double kLog10P0;
    double kLog10P1;
    double kLog10P2;
    double kLog10P3;
    double kLog10P4;
    double kLog10P5;
};
inline constexpr Log10ScalarConstants kLog10ScalarConstants = {
    kLog10Off,   0xfff0000000000000ull,
    1.0,         kInvLn10Hi,
    kInvLn10Lo,  kInvLn10,
    kLog10Of2Hi, kLog10Of2Lo,
    kLog10P0,    kLog10P1,
    kLog10P2,    kLog10P3,
    kLog10P4,    kLog10P5,
};

// log10 of the positive normal doubles whose bits are ix, written once for
// one lane (D double, U uint64_t, C Log10ScalarConstants) and two (v2df,
// v2du, Log10PairConstants): the same operations in the same order, the
// table read lane by lane; only k's conversion differs (see above).
template <int N, typename D, typename U, typename C>
inline __attribute__((always_inline)) void log10_lanes(const U& ix, const C* kc, D& result) {
    SUR_DET_MATH_NO_CONTRACT
    if constexpr (N > 1) __asm__("" : "+r"(kc));
    const U t = ix - kc->off;
    const uint64_t low_bits = ~((uint64_t{1} << 26) - 1);
    U iz, zh_mask;
    D invc, logc_hi, logc_lo;
    [[maybe_unused]] int32_t k;
    if constexpr (N == 1) {
        const int cell = static_cast<int>((t >> 45) & 127);
        k = static_cast<int32_t>(static_cast<int64_t>(t) >> 52);
        iz = ix - (t & kc->exp_mask);
        zh_mask = cell == kLog10CentreCell ? ~uint64_t{0} : low_bits;
        const Log10Cell& c = kLog10Cells[cell];
        invc = c.invc;
        logc_hi = c.logc_hi;
        logc_lo = c.logc_lo;
    } else {
        static_assert(N == 2, "one or two lanes");
        const int cell0 = static_cast<int>((t[0] >> 45) & 127);
        const int cell1 = static_cast<int>((t[1] >> 45) & 127);
        zh_mask = U{cell0 == kLog10CentreCell ? ~uint64_t{0} : low_bits,
                    cell1 == kLog10CentreCell ? ~uint64_t{0} : low_bits};
        const Log10Cell& c0 = kLog10Cells[cell0];
        const Log10Cell& c1 = kLog10Cells[cell1];
        invc = D{c0.invc, c1.invc};
        logc_hi = D{c0.logc_hi, c1.logc_hi};
        logc_lo = D{c0.logc_lo, c1.logc_lo};
        iz = ix - (t & kc->exp_mask);
    }

    D z, zh;
    if constexpr (N == 1) {
        z = double_of(iz);
        zh = double_of(iz & zh_mask);
    } else {
        z = (D)iz;
        zh = (D)(iz & zh_mask);
    }
    const D a = zh * invc - kc->one;  // exact
    const D b = (z - zh) * invc;      // exact
    const D r = a + b;

    // r/ln 10 = t1 + t2 with t1 exact.
    const D t1 = a * kc->kInvLn10Hi;
    const D t2 = a * kc->kInvLn10Lo + b * kc->kInvLn10;

    D kd;
    if constexpr (N == 1) {
        kd = static_cast<double>(k);
    } else {
        const U k_biased = (t >> 52) ^ kc->k_bias_flip;  // k + 2048
        kd = (D)(k_biased | kc->k_bits) - kc->k_shift;
    }
    const D w = kd * kc->kLog10Of2Hi + logc_hi;
    const D hi = w + t1;
    const D e = (w - hi) + t1;

    const D r2 = r * r;
    const D r4 = r2 * r2;
    const D tail = r2 * (kc->kLog10P0 + r * kc->kLog10P1) + r4 * (kc->kLog10P2 + r * kc->kLog10P3) +
                   (r4 * r2) * (kc->kLog10P4 + r * kc->kLog10P5);
    const D lo = (e + (t2 + (kd * kc->kLog10Of2Lo + logc_lo))) + tail;
    result = hi + lo;
}

inline double log10_normal(uint64_t ix) {
    double y;
    log10_lanes<1, double>(ix, &kLog10ScalarConstants, y);
    return y;
}

inline v2df log10_normal_pair(v2du ix) {
    v2df y;
    log10_lanes<2, v2df>(ix, &kLog10PairConstants, y);
    return y;
}

}  // namespace detail

/** log10(x) for a double x; see the top of this file. */
inline double sur_log10(double x) {
    SUR_DET_MATH_NO_CONTRACT
    const uint64_t ix = detail::bits_of(x);
    // One unsigned compare: true for zero, subnormals, negatives, inf, NaN.
    if (ix - 0x0010000000000000ull >= 0x7fe0000000000000ull) return detail::log10_special(x);
    return detail::log10_normal(ix);
}

/** 10^x for a double x; see the top of this file. */
inline double sur_exp10(double x) {
    SUR_DET_MATH_NO_CONTRACT
    const uint32_t abstop = static_cast<uint32_t>(detail::bits_of(x) >> 52) & 0x7ff;
    // One unsigned compare: 2^-60 <= |x| < 256 stays on the main path.
    if (abstop - 0x3c3u >= 0x407u - 0x3c3u) return detail::exp10_special(x);
    double y;
    detail::exp10_main<1, double, uint64_t>(x, y);
    return y;
}

}  // namespace sur

#undef SUR_DET_MATH_COLD
#undef SUR_DET_MATH_NO_CONTRACT

#endif
