// The two-lane log10 against the scalar one, bit for bit: every lane must
// be sur_log10 of its argument, for floats across their whole positive
// normal range (the limiter's arguments), random normal doubles, powers of
// ten and the cell edges, with subnormals kept and with them flushed.
#include <float.h>
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "base/float_mode.h"
#include "dynamics/det_math.h"
#include "support/signals.h"

namespace {

using sur::detail::bits_of;
using sur::detail::double_of;
using sur::detail::v2df;
using sur::detail::v2du;

// Compares both lanes of the pair (a, b) with sur_log10; returns false (and
// reports) on the first difference.
bool same_pair(double a, double b) {
    const v2df y = sur::detail::log10_normal_pair(v2du{bits_of(a), bits_of(b)});
    const double want_a = sur::sur_log10(a), want_b = sur::sur_log10(b);
    const double got_a = y[0], got_b = y[1];
    if (memcmp(&got_a, &want_a, sizeof(double)) != 0 ||
        memcmp(&got_b, &want_b, sizeof(double)) != 0) {
        ADD_FAILURE() << "log10 pair of " << a << ", " << b << ": " << got_a << ", " << got_b
                      << " instead of " << want_a << ", " << want_b;
        return false;
    }
    return true;
}

void check_all(const char* mode) {
    SCOPED_TRACE(mode);
    // Positive normal floats, every 1021st bit pattern, paired with the
    // pattern 7 steps on (so the lanes hit different cells).
    for (uint32_t u = 0x00800000u; u < 0x7f800000u; u += 1021u) {
        float f, g;
        const uint32_t v = u + 7u * 1021u < 0x7f800000u ? u + 7u * 1021u : u;
        memcpy(&f, &u, sizeof f);
        memcpy(&g, &v, sizeof g);
        if (!same_pair(static_cast<double>(f), static_cast<double>(g))) return;
    }
    // Random normal doubles over the whole exponent range.
    testsig::Rng rng(2024);
    for (int i = 0; i < 300000; ++i) {
        uint64_t a = (static_cast<uint64_t>(rng.next()) << 32) | rng.next();
        uint64_t b = (static_cast<uint64_t>(rng.next()) << 32) | rng.next();
        a &= 0x7fffffffffffffffull;
        b &= 0x7fffffffffffffffull;
        if (a < 0x0010000000000000ull) a += 0x0010000000000000ull;
        if (a >= 0x7ff0000000000000ull) a -= 0x0010000000000000ull;
        if (b < 0x0010000000000000ull) b += 0x0010000000000000ull;
        if (b >= 0x7ff0000000000000ull) b -= 0x0010000000000000ull;
        if (!same_pair(double_of(a), double_of(b))) return;
    }
    // Powers of ten, the extremes, 1 and its neighbours, and both ends of
    // every cell.
    double p = 1.0;
    for (int n = 0; n <= 22; ++n, p *= 10.0)
        if (!same_pair(p, 1.0 / p)) return;
    if (!same_pair(DBL_MIN, DBL_MAX)) return;
    if (!same_pair(static_cast<double>(FLT_MIN), static_cast<double>(FLT_MAX))) return;
    if (!same_pair(double_of(bits_of(1.0) - 1), double_of(bits_of(1.0) + 1))) return;
    for (uint64_t cell = 0; cell < 128; ++cell) {
        const uint64_t start = sur::detail::kLog10Off + (cell << 45);
        for (int k = -3; k <= 3; ++k) {
            const uint64_t shift = static_cast<uint64_t>(static_cast<int64_t>(k)) << 52;
            const double lo = double_of(start + shift);
            const double hi = double_of(start + shift + (uint64_t{1} << 45) - 1);
            if (!same_pair(lo, hi)) return;
            if (!same_pair(double_of(start + shift - 1), double_of(start + shift + 1))) return;
        }
    }
}

TEST(DetMathPair, Log10PairMatchesScalarWithSubnormalsKept) {
    sur::DesignFloatMode mode;
    check_all("IEEE mode");
}

TEST(DetMathPair, Log10PairMatchesScalarWithSubnormalsFlushed) {
    sur::BlockFloatMode mode;
    check_all("flush-to-zero mode");
}

}  // namespace
