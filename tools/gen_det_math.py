#!/usr/bin/env python3
"""Constants of sur_log10 and sur_exp10 (src/dynamics/det_math.h).

    python3 tools/gen_det_math.py tables    > src/dynamics/det_math_tables.cpp
    python3 tools/gen_det_math.py constants   # the scalar block of det_math.h
    python3 tools/gen_det_math.py refs      > tests/reference/det_math_refs.inc

The reference rows are the generated include of tests/test_det_math.cpp.

Everything is computed with mpmath at 320 bits and rounded to double once;
the output is a pure function of this file (fixed seeds, no dates), so the
committed files can be regenerated and compared byte for byte. The checks of
the exactness conditions the evaluation relies on run every time and abort
the script when a condition fails; the polynomial errors go to stderr.
"""

import random
import struct
import sys

import mpmath
from mpmath import mpf

mpmath.mp.prec = 320

# ----------------------------------------------------------------- helpers


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def dbl(u):
    return struct.unpack("<d", struct.pack("<Q", u & 0xFFFFFFFFFFFFFFFF))[0]


def f32(x):
    """The float nearest to the double x, widened back to double."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits_to_double(u):
    return struct.unpack("<f", struct.pack("<I", u))[0]


def rn(v):
    """v (mpf) rounded to the nearest double, ties to even."""
    d = float(v)
    best = d
    for c in (d, next_up(d), next_down(d)):
        if abs(mpf(c) - v) < abs(mpf(best) - v):
            best = c
    return best


def next_up(d):
    if d != d or d == float("inf"):
        return d
    if d == 0.0:
        return dbl(1)
    u = bits(d)
    return dbl(u + 1) if d > 0 else dbl(u - 1)


def next_down(d):
    return -next_up(-d)


def round_bits(v, nbits):
    """v (mpf, nonzero) rounded to nbits significant bits, as a double."""
    e = int(mpmath.floor(mpmath.log(abs(v), 2)))
    q = mpf(2) ** (e - nbits + 1)
    d = float(mpmath.nint(v / q) * q)
    assert significant_bits(d) <= nbits
    return d


def round_grid(v, exponent):
    """v rounded to a multiple of 2^exponent, as a double (must be exact)."""
    q = mpf(2) ** exponent
    m = mpmath.nint(v / q) * q
    d = float(m)
    assert mpf(d) == m
    return d


def significant_bits(d):
    if d == 0.0:
        return 0
    m, _ = mpmath.frexp(mpf(d))
    n = int(abs(m) * mpf(2) ** 64)
    while n % 2 == 0:
        n //= 2
    return n.bit_length()


def hexf(d):
    """A C++ hex-float literal."""
    if d == 0.0:
        return "-0x0p+0" if str(d).startswith("-") else "0x0p+0"
    s = float.hex(d)  # like 0x1.8000000000000p+1
    sign = "-" if s.startswith("-") else ""
    s = s.lstrip("-")
    mant, exp = s[2:].split("p")
    if "." in mant:
        mant = mant.rstrip("0").rstrip(".")
    return "%s0x%sp%s" % (sign, mant, exp)


def check(cond, what):
    if not cond:
        sys.exit("gen_det_math.py: condition failed: " + what)


def cheb_fit(f, lo, hi, degree):
    """Coefficients (lowest first, rounded to double) of a near-minimax
    polynomial for f on [lo, hi] (Chebyshev interpolation), and the maximum
    error of the rounded polynomial over a dense sample."""
    poly, _ = mpmath.chebyfit(f, [lo, hi], degree + 1, error=True)
    coeffs = [rn(c) for c in reversed(poly)]
    worst = mpf(0)
    samples = 4000
    for k in range(samples + 1):
        t = lo + (hi - lo) * k / samples
        p = mpf(0)
        for c in reversed(coeffs):
            p = p * t + mpf(c)
        worst = max(worst, abs(p - f(t)))
    return coeffs, worst


LN10 = mpmath.log(10)
LOG10_2 = mpmath.log10(2)

# ----------------------------------------------------------------- log10
#
# x = 2^k z with z in [a, 2a), a = asdouble(LOG_OFF) = 0.70833; the index of
# the cell of z is bits 45..51 of bits(x) - LOG_OFF (128 cells, width 2^-8
# below 1 and 2^-7 above). The low bits of LOG_OFF put the cell boundaries so
# that the cell holding 1 reaches equally far to both sides of it; that cell
# has invc = 1 and log c = 0, which keeps tiny results near x = 1 free of
# cancellation.

LOG_BITS = 7
LOG_N = 1 << LOG_BITS
LOG_CELL = 1 << (52 - LOG_BITS)
ONE = bits(1.0)
# Integer steps of bits(x) below 1 are 2^-53 wide, above it 2^-52: the
# centre cell spends 2/3 of its steps below 1.
_below = (2 * LOG_CELL) // 3
LOG_OFF = (bits(0.7071067811865476) & ~(LOG_CELL - 1)) | ((ONE - _below) & (LOG_CELL - 1))
LOG_CENTRE = (ONE - LOG_OFF) >> (52 - LOG_BITS)

Z_SPLIT = 26     # low mantissa bits of z moved to zl outside the centre cell
INVC_BITS = 26   # zh * invc (27 x 26 bits) and zl * invc are then exact
LOGC_GRID = -43  # k*log10(2)_hi + log(c)_hi exact for |k| < 2^11
# a = zh/c - 1 has at most 45 significant bits (checked per cell below), so
# its product with an 8-bit head of 1/ln 10 is exact.
INV_LN10_BITS = 8

INV_LN10_HI = round_bits(1 / LN10, INV_LN10_BITS)
INV_LN10_LO = rn(1 / LN10 - mpf(INV_LN10_HI))
INV_LN10 = rn(1 / LN10)
LOG10_2_HI = round_grid(LOG10_2, LOGC_GRID)
LOG10_2_LO = rn(LOG10_2 - mpf(LOG10_2_HI))
check(significant_bits(LOG10_2_HI) + 11 <= 53, "k * log10(2)_hi exact")

log_cells = []
r_min, r_max = mpf(0), mpf(0)
a_all = mpf(0)
for i in range(LOG_N):
    z0 = dbl(LOG_OFF + i * LOG_CELL)
    z1 = dbl(LOG_OFF + (i + 1) * LOG_CELL)  # first z past the cell
    zlast = dbl(LOG_OFF + (i + 1) * LOG_CELL - 1)
    if i == LOG_CENTRE:
        check(z0 < 1.0 < z1, "centre cell holds 1")
        invc = 1.0
    else:
        invc = round_bits(2 / (mpf(z0) + mpf(z1)), INVC_BITS)
    logc = -mpmath.log10(mpf(invc))
    hi = round_grid(logc, LOGC_GRID)
    lo = rn(logc - mpf(hi))
    ra = mpf(z0) * mpf(invc) - 1
    rb = mpf(zlast) * mpf(invc) - 1
    r_min, r_max = min(r_min, ra), max(r_max, rb)
    check(significant_bits(invc) <= INVC_BITS, "invc bits")
    # a = zh * invc - 1 is a multiple of ulp(zh) * ulp(invc) (in the centre
    # cell zh = z and invc = 1) and below max |r| + that grid.
    def ulp(d, nbits):
        return mpf(2) ** (int(mpmath.floor(mpmath.log(mpf(d), 2))) - nbits + 1)
    grid = ulp(z0, 53) if i == LOG_CENTRE else min(ulp(z0, 27), ulp(zlast, 27)) * ulp(invc, INVC_BITS)
    a_max = max(abs(ra), abs(rb)) + grid * 2 ** 27
    check(a_max / grid < mpf(2) ** (53 - significant_bits(INV_LN10_HI)), "a * kInvLn10Hi exact in cell %d" % i)
    # The sum w + t1 is split exactly (fast two-sum) only if |w| >= |t1|:
    # with k = 0 that is |log(c)| >= |a| kInvLn10Hi over the whole cell.
    if i != LOG_CENTRE:
        check(abs(mpf(hi)) > a_max * mpf(INV_LN10_HI), "fast two-sum order in cell %d" % i)
    a_all = max(a_all, a_max)
    log_cells.append((invc, hi, lo))
check(abs(mpf(log_cells[0][1])) < 0.16 and abs(mpf(log_cells[-1][1])) < 0.16, "|log c| < 0.16")
# With k != 0, |w| >= log10(2) - 0.16 > max |t1|.
check(LOG10_2 - mpf("0.16") > a_all * mpf(INV_LN10_HI), "fast two-sum order for k != 0")

LOG_POLY_DEGREE = 5  # in r, of (log10(1+r) - r/ln 10) / r^2: log10 to r^7


def log_g(r):
    if r == 0:
        return -1 / (2 * LN10)
    return (mpmath.log1p(r) - r) / (r * r * LN10)


log_poly, log_poly_err = cheb_fit(log_g, r_min, r_max, LOG_POLY_DEGREE)

# ----------------------------------------------------------------- exp10
#
# 10^x = 2^(n/128) 10^r with n = round(x 128 log2(10)) and
# r = x - n log10(2)/128, |r| <= log10(2)/256; y = r ln 10 and
# 10^r = e^y = 1 + y + y^2 P(y).

EXP_BITS = 7
EXP_N = 1 << EXP_BITS
EXP_INV_STEP = rn(EXP_N * mpmath.log(10, 2))
SHIFT = float.fromhex("0x1.8p52")
EXP_KD_BITS = 18  # |n| < 2^18 for |x| <= 330 (the scaled path included)
STEP = LOG10_2 / EXP_N
STEP_HI = round_bits(STEP, 53 - EXP_KD_BITS)
STEP_LO_LN10 = rn((STEP - mpf(STEP_HI)) * LN10)
LN10_HI = rn(LN10)
LN10_LO = rn(LN10 - mpf(LN10_HI))
check(330 * float(EXP_INV_STEP) + 1 < 2 ** EXP_KD_BITS, "n fits the bits of the step split")

# Half a step, enlarged for the rounding of x * kExp10InvStep (|x| < 330).
y_max = (STEP / 2 * (1 + mpf(2) ** -40) + 330 * mpf(2) ** -52 * STEP) * LN10

EXP_POLY_DEGREE = 3  # in y, of (e^y - 1 - y) / y^2: e^y to y^5


def exp_h(y):
    if y == 0:
        return mpf(1) / 2
    return (mpmath.expm1(y) - y) / (y * y)


exp_poly, exp_poly_err = cheb_fit(exp_h, -y_max, y_max, EXP_POLY_DEGREE)

exp_steps = []
for j in range(EXP_N):
    v = mpf(2) ** (mpf(j) / EXP_N)
    hi = rn(v)
    tail = rn((v - mpf(hi)) / mpf(hi))
    exp_steps.append((tail, (bits(hi) - (j << (52 - EXP_BITS))) & 0xFFFFFFFFFFFFFFFF))

# ----------------------------------------------------------------- output


def emit_tables():
    out = []
    w = out.append
    w("// Constant tables of sur_log10 and sur_exp10 (dynamics/det_math.h).")
    w("// Generated by tools/gen_det_math.py; regenerate instead of editing:")
    w("//     python3 tools/gen_det_math.py tables > src/dynamics/det_math_tables.cpp")
    w('#include "dynamics/det_math.h"')
    w("")
    w("namespace sur {")
    w("namespace detail {")
    w("")
    w("// Cell i of z in [0x1.6aaaaaaaaaaabp-1, 2 * that): {1/c rounded to %d bits," % INVC_BITS)
    w("// -log10(1/c) rounded to a multiple of 2^%d, the remainder}." % LOGC_GRID)
    w("const Log10Cell kLog10Cells[%d] = {" % LOG_N)
    for i, (invc, hi, lo) in enumerate(log_cells):
        w("    {%s, %s, %s},  // %d" % (hexf(invc), hexf(hi), hexf(lo), i))
    w("};")
    w("")
    w("// Step j: {(2^(j/%d) - s) / s, bits(s) - (j << %d)}, s = 2^(j/%d) rounded." % (EXP_N, 52 - EXP_BITS, EXP_N))
    w("const Exp2Step kExp2Steps[%d] = {" % EXP_N)
    for j, (tail, sb) in enumerate(exp_steps):
        w("    {%s, 0x%016xull},  // %d" % (hexf(tail), sb, j))
    w("};")
    w("")
    w("}  // namespace detail")
    w("}  // namespace sur")
    return "\n".join(out) + "\n"


def emit_constants():
    out = []
    w = out.append
    w("// Generated by tools/gen_det_math.py constants.")
    w("constexpr uint64_t kLog10Off = 0x%016xull;" % LOG_OFF)
    w("constexpr double kInvLn10Hi = %s;" % hexf(INV_LN10_HI))
    w("constexpr double kInvLn10Lo = %s;" % hexf(INV_LN10_LO))
    w("constexpr double kInvLn10 = %s;" % hexf(INV_LN10))
    w("constexpr double kLog10Of2Hi = %s;" % hexf(LOG10_2_HI))
    w("constexpr double kLog10Of2Lo = %s;" % hexf(LOG10_2_LO))
    for n, c in enumerate(log_poly):
        w("constexpr double kLog10P%d = %s;" % (n, hexf(c)))
    w("constexpr int kLog10CentreCell = %d;" % LOG_CENTRE)
    w("constexpr double kExp10InvStep = %s;" % hexf(EXP_INV_STEP))
    w("constexpr double kExp10Shift = %s;" % hexf(SHIFT))
    w("constexpr double kExp10StepHi = %s;" % hexf(STEP_HI))
    w("constexpr double kExp10StepLoLn10 = %s;" % hexf(STEP_LO_LN10))
    w("constexpr double kLn10Hi = %s;" % hexf(LN10_HI))
    w("constexpr double kLn10Lo = %s;" % hexf(LN10_LO))
    for n, c in enumerate(exp_poly):
        w("constexpr double kExp10P%d = %s;" % (n, hexf(c)))
    return "\n".join(out) + "\n"


# ----------------------------------------------------------------- references


def ref_row(x, v):
    # The remainder only serves to measure errors in fractions of an ulp:
    # 24 bits of it are plenty.
    hi = rn(v)
    lo = round_bits(v - mpf(hi), 24) if v != mpf(hi) else 0.0
    return "    {%s, %s, %s}," % (hexf(x), hexf(hi), hexf(lo))


def log10_arguments():
    rng = random.Random(20240611)
    xs = []
    # Powers of ten and of two, the float limits, the limiter's full scale.
    xs += [float(10 ** n) for n in range(0, 23)]
    xs += [float(mpf(10) ** n) for n in range(-38, 39)]
    xs += [2.0 ** e for e in range(-149, 128, 3)]
    xs += [f32_bits_to_double(u) for u in (0x00000001, 0x00000002, 0x007FFFFF, 0x00800000,
                                          0x00800001, 0x7F7FFFFF, 0x7F7FFFFE)]
    xs += [32768.0, 32767.0, 32769.0, 16384.0, 0.5, 2.0, 1.0]
    # Around 1: the centre cell and its neighbours.
    for e in range(1, 53):
        xs += [1.0 + 2.0 ** -e, 1.0 - 2.0 ** -(e + 1)]
    for k in range(1, 9):
        xs += [dbl(ONE + k), dbl(ONE - k)]
    # The centre cell, where w = 0, and its two neighbours, where |log10 x|
    # is smallest for w != 0.
    centre_lo = dbl(LOG_OFF + LOG_CENTRE * LOG_CELL)
    centre_hi = dbl(LOG_OFF + (LOG_CENTRE + 1) * LOG_CELL)
    for _ in range(120):
        xs.append(rng.uniform(centre_lo, centre_hi))
    for _ in range(60):
        xs.append(rng.uniform(dbl(LOG_OFF + (LOG_CENTRE - 1) * LOG_CELL), centre_lo))
        xs.append(rng.uniform(centre_hi, dbl(LOG_OFF + (LOG_CENTRE + 2) * LOG_CELL)))
    # Every cell boundary, on both sides, in a few binades.
    for i in range(LOG_N):
        b = LOG_OFF + i * LOG_CELL
        for scale in (1, 2.0 ** 15):
            xs += [dbl(b) * scale, dbl(b - 1) * scale]
    # Floats widened to double, with and without a tiny offset in the low
    # mantissa bits (the limiter adds a floor to the peak).
    lo_f, hi_f = 0x00000001, 0x7F7FFFFF
    for _ in range(400):
        u = rng.randint(lo_f, hi_f)
        xs.append(f32_bits_to_double(u))
    for _ in range(250):
        u = rng.randint(lo_f, hi_f)
        x = f32_bits_to_double(u)
        xs.append(dbl(bits(x) + rng.randint(1, (1 << 29) - 1)))
    # Log-uniform doubles over the float range.
    for _ in range(250):
        xs.append(rn(mpf(10) ** (mpf(rng.uniform(-38.0, 38.5)))))
    # Subnormal doubles.
    xs += [dbl(1), dbl(0x000FFFFFFFFFFFFF), dbl(0x0000000123456789), 2.2250738585072014e-308,
           1.7976931348623157e308]
    out = []
    seen = set()
    for x in xs:
        if x > 0 and x not in seen:
            seen.add(x)
            out.append(x)
    return out


def exp10_arguments():
    rng = random.Random(20240612)
    xs = [float(n) for n in range(-45, 46)]
    xs += [float(n) for n in (-300, -200, -100, 100, 200, 300, 308)]
    xs += [0.5, -0.5, 0.25, -0.25, 0.1, -0.1, 0.05, -0.05, 1e-3, -1e-3, 1e-10, -1e-10,
           2.0 ** -59, -2.0 ** -59, 2.0 ** -61, -2.0 ** -61, 2.0 ** -30, -2.0 ** -30]
    xs += [float.fromhex("-0x1.dd2f1ap+0")]  # 1 ulp apart between glibc targets
    # Near the reduction grid n log10(2)/128 and halfway between steps.
    for _ in range(150):
        n = rng.randint(-45 * 426, 45 * 426)
        g = float(n * STEP)
        xs += [g, next_up(g), next_down(g)]
        xs.append(float((n + mpf("0.5")) * STEP))
    # The limiter's range, floats and doubles.
    for _ in range(400):
        xs.append(f32(rng.uniform(-2.0, 0.0)))
    for _ in range(300):
        xs.append(rng.uniform(-2.0, 0.0))
    for _ in range(250):
        xs.append(rng.uniform(-45.0, 45.0))
    for _ in range(100):
        xs.append(rng.uniform(-307.0, 308.0))
    out = []
    seen = set()
    for x in xs:
        if x not in seen:
            seen.add(x)
            out.append(x)
    return out


def emit_refs():
    out = []
    w = out.append
    w("// Generated by tools/gen_det_math.py refs: {x, f(x) rounded, remainder}.")
    w("const RefRow kLog10Refs[] = {")
    for x in log10_arguments():
        w(ref_row(x, mpmath.log10(mpf(x))))
    w("};")
    w("const size_t kLog10RefCount = sizeof kLog10Refs / sizeof kLog10Refs[0];")
    w("const RefRow kExp10Refs[] = {")
    for x in exp10_arguments():
        w(ref_row(x, mpf(10) ** mpf(x)))
    w("};")
    w("const size_t kExp10RefCount = sizeof kExp10Refs / sizeof kExp10Refs[0];")
    w("// End of generated rows.")
    return "\n".join(out) + "\n"


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "tables"
    sys.stderr.write("log10: r in [%s, %s], |g - P| <= 2^%.1f\n"
                     % (mpmath.nstr(r_min, 6), mpmath.nstr(r_max, 6),
                        float(mpmath.log(log_poly_err, 2))))
    sys.stderr.write("exp10: |y| <= %s, |h - P| <= 2^%.1f\n"
                     % (mpmath.nstr(y_max, 6), float(mpmath.log(exp_poly_err, 2))))
    if what == "tables":
        sys.stdout.write(emit_tables())
    elif what == "constants":
        sys.stdout.write(emit_constants())
    elif what == "refs":
        sys.stdout.write(emit_refs())
    else:
        sys.exit("usage: gen_det_math.py tables|constants|refs")


if __name__ == "__main__":
    main()
