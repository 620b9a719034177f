// sur_log10 and sur_exp10: errors against high-precision values, agreement
// with the C library over millions of arguments, special values, and one
// digest of results that every target must reproduce bit for bit.
#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "dynamics/det_math.h"
#include "support/bit_casts.h"
#include "support/signals.h"

namespace {

using sur::detail::bits_of;
using sur::detail::double_of;
using sur::sur_exp10;
using sur::sur_log10;
using testsig::float_bits;
using testsig::float_of;

// Distance in representable doubles between two finite doubles.
uint64_t ulp_distance(double a, double b) {
    const auto ordinal = [](double x) {
        const uint64_t u = bits_of(x);
        return (u >> 63) ? static_cast<int64_t>(0x8000000000000000ull - u) : static_cast<int64_t>(u);
    };
    const int64_t d = ordinal(a) - ordinal(b);
    return static_cast<uint64_t>(d < 0 ? -d : d);
}

// The spacing of doubles in the binade of v (v normal, nonzero).
double ulp_at(double v) { return std::ldexp(1.0, std::ilogb(v) - 52); }

bool same_bits(double a, double b) { return bits_of(a) == bits_of(b); }

// Argument, correctly rounded value, and the rest of the exact value to 24
// bits (the rows, generated, are included at the end of this file).
struct RefRow {
    double x, value, rest;
};
extern const RefRow kLog10Refs[];
extern const size_t kLog10RefCount;
extern const RefRow kExp10Refs[];
extern const size_t kExp10RefCount;

struct Accuracy {
    double worst_ulp = 0;    // largest |f(x) - exact| in ulps of the result
    double worst_x = 0;
    size_t correctly_rounded = 0;
    size_t count = 0;
    size_t failures = 0;     // errors above 1 ulp
};

Accuracy measure(const RefRow* rows, size_t count, double (*f)(double), const char* name) {
    Accuracy a;
    for (size_t i = 0; i < count; ++i) {
        const RefRow& row = rows[i];
        const double y = f(row.x);
        double err;
        if (row.value == 0.0) {
            err = same_bits(y, 0.0) ? 0.0 : INFINITY;
        } else {
            // y - value is exact: the two are a few ulps apart at most.
            err = std::fabs(((y - row.value) - row.rest) / ulp_at(row.value));
        }
        if (!(err <= 1.0) && ++a.failures <= 10)
            ADD_FAILURE() << name << "(" << std::hexfloat << row.x << ") = " << y << ", exact "
                          << row.value << " + " << row.rest;
        if (err > a.worst_ulp || err != err) {
            a.worst_ulp = err;
            a.worst_x = row.x;
        }
        a.correctly_rounded += same_bits(y, row.value);
        ++a.count;
    }
    EXPECT_EQ(a.failures, 0u) << name;
    printf("[ accuracy ] %s: %zu arguments, max error %.4f ulp at %a, correctly rounded %.4f%%\n",
           name, a.count, a.worst_ulp, a.worst_x, 100.0 * a.correctly_rounded / a.count);
    return a;
}

// ------------------------------------------------------------ accuracy

TEST(DetMathAccuracy, Log10AgainstHighPrecision) {
    ASSERT_GT(kLog10RefCount, 1000u);
    const Accuracy a = measure(kLog10Refs, kLog10RefCount, sur_log10, "sur_log10");
    // The final rounding contributes 0.5 ulp; everything before it is kept
    // to about 0.01 ulp (0.509 is the worst seen over 10^8 random arguments).
    EXPECT_LT(a.worst_ulp, 0.52) << std::hexfloat << a.worst_x;
    EXPECT_GE(a.correctly_rounded, a.count * 995 / 1000);
}

TEST(DetMathAccuracy, Exp10AgainstHighPrecision) {
    ASSERT_GT(kExp10RefCount, 1000u);
    const Accuracy a = measure(kExp10Refs, kExp10RefCount, sur_exp10, "sur_exp10");
    EXPECT_LT(a.worst_ulp, 0.52) << std::hexfloat << a.worst_x;
    EXPECT_GE(a.correctly_rounded, a.count * 995 / 1000);
}

// ------------------------------------------------------------ the C library
//
// The C library's log10 is off by up to about 1.6 ulp (its pow, used for
// 10^x, by about 0.52), so a difference of two ulps means the library is the
// one that is wrong; where a wider long double exists, it decides every
// difference. ARM targets run under an emulator here: they step further.

#if defined(__x86_64__)
constexpr uint32_t kFloatStride = 251;
#else
constexpr uint32_t kFloatStride = 251 * 16;
#endif

struct Agreement {
    size_t count = 0, one_ulp = 0, two_ulps = 0, float_differs = 0;
};

void compare(Agreement& g, double x, double ours, double libm, double (*wide_reference)(double x, double y)) {
    ++g.count;
    const uint64_t d = ulp_distance(ours, libm);
    if (d == 1) ++g.one_ulp;
    if (d > 1) ++g.two_ulps;
    EXPECT_LE(d, 2u) << std::hexfloat << x << ": " << ours << " vs " << libm;
    if (d != 0 && wide_reference) {
        const double err = wide_reference(x, ours);
        EXPECT_LT(err, 0.52) << std::hexfloat << x << ": " << ours << " vs " << libm;
    }
    g.float_differs += static_cast<float>(ours) != static_cast<float>(libm);
}

// |y - f(x)| in ulps of f(x), f evaluated in long double.
#if LDBL_MANT_DIG > DBL_MANT_DIG + 8
double log10_error(double x, double y) {
    const long double v = log10l(static_cast<long double>(x));
    return static_cast<double>(fabsl((static_cast<long double>(y) - v) / ulp_at(static_cast<double>(v))));
}
double exp10_error(double x, double y) {
    const long double v = powl(10.0L, static_cast<long double>(x));
    return static_cast<double>(fabsl((static_cast<long double>(y) - v) / ulp_at(static_cast<double>(v))));
}
#else
constexpr double (*log10_error)(double, double) = nullptr;
constexpr double (*exp10_error)(double, double) = nullptr;
#endif

void report(const char* what, const Agreement& g) {
    printf("[ libm     ] %s: %zu arguments, %zu differ by 1 ulp, %zu by 2, %zu differ as floats\n",
           what, g.count, g.one_ulp, g.two_ulps, g.float_differs);
}

TEST(DetMathLibm, Log10OverFloatsFrom1e38To40000) {
    Agreement g;
    const uint32_t first = float_bits(1e-38f), last = float_bits(40000.0f);
    for (uint32_t u = first; u <= last; u += kFloatStride) {
        const double x = float_of(u);
        compare(g, x, sur_log10(x), std::log10(x), log10_error);
    }
    report("log10 vs log10", g);
    EXPECT_GT(g.count, 4000000u / (kFloatStride / 251));
    EXPECT_LT(g.two_ulps, g.count / 10000);
    EXPECT_LT(g.float_differs, g.count / 100000 + 1);
}

TEST(DetMathLibm, Exp10OverFloatsWithin45) {
    Agreement g;
    const uint32_t last = float_bits(45.0f);
    for (uint32_t u = 0; u <= last; u += 2 * kFloatStride) {
        const double x = float_of(u);
        compare(g, x, sur_exp10(x), std::pow(10.0, x), exp10_error);
        compare(g, -x, sur_exp10(-x), std::pow(10.0, -x), exp10_error);
    }
    // The limiter's range once more, on a finer grid.
    const uint32_t two = float_bits(2.0f);
    for (uint32_t u = 7; u <= two; u += 2 * kFloatStride + 2) {
        const double x = -static_cast<double>(float_of(u));
        compare(g, x, sur_exp10(x), std::pow(10.0, x), exp10_error);
    }
    report("exp10 vs pow(10, x)", g);
    EXPECT_GT(g.count, 6000000u / (kFloatStride / 251));
    EXPECT_EQ(g.two_ulps, 0u);
    EXPECT_LT(g.float_differs, g.count / 100000 + 1);
}

// ------------------------------------------------------------ special values

constexpr double kInf = INFINITY;
constexpr uint64_t kQuietBit = 0x0008000000000000ull;

struct Special {
    double x;
    double expected;  // compared bit for bit; NaN: any quiet NaN
};

void check_specials(const char* name, double (*f)(double), const Special* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Special& c = cases[i];
        const double y = f(c.x);
        if (c.expected != c.expected) {
            EXPECT_TRUE(y != y && (bits_of(y) & kQuietBit)) << name << "(" << std::hexfloat << c.x << ") = " << y;
        } else {
            EXPECT_TRUE(same_bits(y, c.expected))
                << name << "(" << std::hexfloat << c.x << ") = " << y << ", expected " << c.expected;
        }
    }
}

TEST(DetMathSpecial, Log10) {
    const Special cases[] = {
        {0.0, -kInf},
        {-0.0, -kInf},
        {kInf, kInf},
        {-kInf, NAN},
        {-1.0, NAN},
        {-0x1p-1074, NAN},
        {-DBL_MAX, NAN},
        {NAN, NAN},
        {1.0, 0.0},  // +0, not -0
        {DBL_MAX, 0x1.34413509f79ffp+8},
        {DBL_MIN, -0x1.33a7146f72a42p+8},
        {0x1p-1074, -0x1.434e6420f4374p+8},
        {0x1p-1022 - 0x1p-1074, -0x1.33a7146f72a42p+8},
    };
    check_specials("sur_log10", sur_log10, cases, sizeof cases / sizeof cases[0]);

    // Exact at powers of ten and of two.
    double p = 1.0;
    for (int n = 0; n <= 22; ++n, p *= 10.0) EXPECT_EQ(sur_log10(p), n) << n;
    // Powers of two, subnormal ones included: increasing, and odd in k.
    double previous = -kInf;
    for (int k = -1074; k <= 1023; ++k) {
        const double y = sur_log10(std::ldexp(1.0, k));
        EXPECT_GT(y, previous) << k;
        if (k >= -1022 && k <= 1022) {
            EXPECT_EQ(-y, sur_log10(std::ldexp(1.0, -k))) << k;
        }
        previous = y;
    }
}

TEST(DetMathSpecial, Log10KeepsNanPayload) {
    const uint64_t payload = 0x7ff4000000012345ull;  // signalling
    const uint64_t y = bits_of(sur_log10(double_of(payload)));
    EXPECT_EQ(y, payload | kQuietBit);
    EXPECT_EQ(bits_of(sur_log10(double_of(0xfff8000000000abcull))), 0xfff8000000000abcull);
}

TEST(DetMathSpecial, Exp10) {
    const Special cases[] = {
        {0.0, 1.0},
        {-0.0, 1.0},
        {0x1p-61, 1.0},
        {-0x1p-61, 1.0},
        {0x1p-1074, 1.0},
        {kInf, kInf},
        {-kInf, 0.0},
        {NAN, NAN},
        {0x1.34413509f79fep+8, 0x1.ffffffffffba1p+1023},  // the last finite result
        {0x1.34413509f79ffp+8, kInf},
        {400.0, kInf},
        {1e300, kInf},
        {DBL_MAX, kInf},
        {-400.0, 0.0},
        {-1e300, 0.0},
        {-DBL_MAX, 0.0},
        // Subnormal results: each rounded once.
        {-307.7, 0x0.e58f44875ba97p-1022},
        {-308.0, 0x0.730d67819e8d2p-1022},
        {-310.0, 0x0.012688b70e62bp-1022},
        {-315.5, 0x0.0000003d0a45cp-1022},
        {-320.0, 0x0.00000000007e8p-1022},
        {-323.0, 0x0.0000000000002p-1022},
        {-0x1.439b746e36b52p+8, 0x1p-1074},  // just above half the least subnormal
        {-0x1.439b746e36b53p+8, 0.0},
    };
    check_specials("sur_exp10", sur_exp10, cases, sizeof cases / sizeof cases[0]);

    double p = 1.0;
    for (int n = 0; n <= 22; ++n, p *= 10.0) EXPECT_EQ(sur_exp10(n), p) << n;
    EXPECT_EQ(bits_of(sur_exp10(double_of(0x7ff4000000012345ull))), 0x7ffc000000012345ull);
}

// Both functions are monotonic across every table cell and step boundary.
TEST(DetMathSpecial, MonotonicAcrossBoundaries) {
    for (int i = 0; i < 128; ++i) {
        for (double scale : {1.0, 0x1p-100, 0x1p+15, 0x1p+100}) {
            const double b = double_of(sur::detail::kLog10Off + (uint64_t{static_cast<unsigned>(i)} << 45)) * scale;
            const double below = std::nextafter(b, 0.0), above = std::nextafter(b, kInf);
            EXPECT_LE(sur_log10(below), sur_log10(b)) << std::hexfloat << b;
            EXPECT_LE(sur_log10(b), sur_log10(above)) << std::hexfloat << b;
        }
    }
    const double step = 0x1.34413509f79ffp-9;  // log10(2)/128
    for (int n = -45 * 426; n <= 45 * 426; n += 7) {
        const double b = (n + 0.5) * step;
        const double below = std::nextafter(b, -kInf), above = std::nextafter(b, kInf);
        EXPECT_LE(sur_exp10(below), sur_exp10(b)) << std::hexfloat << b;
        EXPECT_LE(sur_exp10(b), sur_exp10(above)) << std::hexfloat << b;
    }
}

// ------------------------------------------------------------ every target

// Results over a fixed pseudo-random set, arguments built from integers only:
// the digest must be this constant on x86-64, ARMv7 and AArch64.
constexpr uint64_t kCrossTargetDigest = 0x90e44a83d9d4a758ull;

TEST(DetMathDigest, SameOnEveryTarget) {
    testsig::Rng rng(0xde7);
    std::vector<double> out;
    for (int i = 0; i < 4096; ++i) {
        // A positive finite float, subnormals included, widened; every other
        // one with random low bits added.
        const uint32_t u = rng.next() % 0x7f7fffffu + 1u;
        double x = float_of(u);
        if (i & 1) x = double_of(bits_of(x) + (rng.next() & ((1u << 29) - 1)));
        out.push_back(sur_log10(x));
        // Any positive finite double.
        const uint64_t v = ((static_cast<uint64_t>(rng.next()) << 32) | rng.next()) & 0x7fefffffffffffffull;
        out.push_back(sur_log10(double_of(v)));
        // 10^x on [-45, 45], on the limiter's [-2, 0] and on [-330, 330].
        out.push_back(sur_exp10(rng.range(1 << 30) * 0x1.68p-25));
        out.push_back(sur_exp10(-static_cast<double>(rng.next() >> 1) * 0x1p-30));
        out.push_back(sur_exp10(rng.range(1 << 30) * 0x1.4a0p-22));
    }
    const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, -1.0, NAN, double_of(0x7ff4000000012345ull)};
    for (double s : specials) {
        out.push_back(sur_log10(s));
        out.push_back(sur_exp10(s));
    }
    const uint64_t h = testsig::digest(out);
    EXPECT_EQ(h, kCrossTargetDigest) << "digest 0x" << std::hex << h;
}

// ------------------------------------------------------------ reference rows
//
// Arguments: powers of ten and two, the float limits, values around 1, every
// log10 table cell boundary, random floats (some with low bits added), random
// doubles; for 10^x integers, the reduction grid and its midpoints, random
// floats and doubles on [-2, 0], [-45, 45] and [-307, 308].
#include "reference/det_math_refs.inc"

}  // namespace

