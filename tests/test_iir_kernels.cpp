// IIR filter kernels: impulse responses against the difference equation,
// equivalences between names, buffers, block splits and kernels, channel
// independence, subnormal handling, and bit-identical output on every target.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "kernels/iir_kernels.h"
#include "support/signals.h"

namespace {

constexpr int kMaxOrder = 8;

// An IirFilter record laid out by hand, with both the single- and the
// double-precision arrays filled from the same values. Not copyable: the
// record points into its own arrays.
struct Record {
    float a[kMaxOrder + 1] = {};
    float b[kMaxOrder + 1] = {};
    float state[2 * kMaxOrder] = {};
    double ad[kMaxOrder + 1] = {};
    double bd[kMaxOrder + 1] = {};
    double state_d[2 * kMaxOrder] = {};
    IirFilter f = {};

    Record(int order, int32_t frames, const double* num, const double* den) {
        for (int k = 0; k <= order; ++k) {
            bd[k] = num[k];
            ad[k] = den[k];
            b[k] = static_cast<float>(num[k]);
            a[k] = static_cast<float>(den[k]);
        }
        f.frame_length = frames;
        f.order = order;
        f.channels = 2;
        f.shared_coefficients = 1;
        f.a = a;
        f.b = b;
        f.state = state;
        f.a_double = ad;
        f.b_double = bd;
        f.state_double = state_d;
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

typedef void (*TwoPlaneKernel)(IirFilter*, const float*, float*, const float*, float*);

// The one-channel kernels in the two-plane shape; plane B is left alone.
void one_channel(IirFilter* f, const float* xa, float* ya, const float*, float*) {
    iir_filter(f, xa, ya, f->frame_length, 1);
}
void one_channel_spk(IirFilter* f, const float* xa, float* ya, const float*, float*) {
    spk_iir_filter(f, xa, ya, f->frame_length, 1);
}

struct KernelRow {
    const char* name;
    TwoPlaneKernel plain;
    TwoPlaneKernel twin;
    bool two_channels;
    bool double_precision;
    int min_order, max_order;  // orders the kernel accepts
};

const KernelRow kKernels[] = {
    {"iir_filter", one_channel, one_channel_spk, false, false, 2, 2},
    {"iir_filter_twochan", iir_filter_twochan, spk_iir_filter_twochan, true, false, 2, 2},
    {"iir_filter_xttwochan", iir_filter_xttwochan, spk_iir_filter_xttwochan, true, false, 2,
     kMaxOrder},
    {"iir_filter_xttwochan_double", iir_filter_xttwochan_double, spk_iir_filter_xttwochan_double,
     true, true, 1, kMaxOrder},
};

bool accepts(const KernelRow& k, int order) { return order >= k.min_order && order <= k.max_order; }

struct Coefs {
    const char* name;
    int order;
    double b[kMaxOrder + 1], a[kMaxOrder + 1];
};

// Filters with exactly representable coefficients (worked values) and
// well-conditioned sections of orders 1 to 6 (products of simple poles).
const Coefs kFilters[] = {
    {"identity", 2, {1, 0, 0}, {1, 0, 0}},
    {"two-sample delay", 2, {0, 0, 1}, {1, 0, 0}},
    {"one pole at 0.5", 2, {1, 0, 0}, {1, -0.5, 0}},
    {"binomial FIR", 2, {0.25, 0.5, 0.25}, {1, 0, 0}},
    {"resonator", 2, {0.2, -0.1, 0.05}, {1, -1.2, 0.72}},
    {"order 1", 1, {0.25, 0.75}, {1, -0.6}},
    {"order 3", 3, {0.5, 0.25, -0.125, 0.0625}, {1, -0.9, 0.26, -0.024}},
    {"order 4", 4, {0.1, 0.4, 0.6, 0.4, 0.1}, {1, -1.4, 0.95, -0.315, 0.04}},
    {"order 6", 6, {0.05, 0, -0.15, 0, 0.15, 0, -0.05}, {1, -2.1, 2.3, -1.64, 0.77, -0.22, 0.03}},
    {"order 4 identity", 4, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
};

// h[0] = b0, h[n] = b[n] - (a1 h[n-1] + ... + am h[n-m]): the direct form
// rather than the transposed one, in double precision.
std::vector<double> impulse_response(const Coefs& c, int n) {
    std::vector<double> h(n);
    for (int i = 0; i < n; ++i) {
        double v = i <= c.order ? c.b[i] : 0.0;
        for (int k = 1; k <= c.order && k <= i; ++k) v -= c.a[k] * h[i - k];
        h[i] = v;
    }
    return h;
}

void check_impulse(const KernelRow& k, const Coefs& c) {
    constexpr int kFrames = 96;
    Record r(c.order, kFrames, c.b, c.a);
    // Impulse of 1 on A and of -2 on B (an exact scaling), one block.
    std::vector<float> xa(kFrames, 0.0f), xb(kFrames, 0.0f), ya(kFrames, NAN), yb(kFrames, NAN);
    xa[0] = 1.0f;
    xb[0] = -2.0f;
    k.plain(&r.f, xa.data(), ya.data(), xb.data(), yb.data());
    const std::vector<double> h = impulse_response(c, kFrames);
    double peak = 0;
    for (double v : h) peak = fmax(peak, fabs(v));
    // Single precision drifts by a few ulps of the peak; the double kernel
    // is off by its final rounding alone.
    const double tol = k.double_precision ? 6e-8 * peak : 2e-6 * peak;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_NEAR(ya[i], h[i], tol) << k.name << " / " << c.name << " sample " << i;
        if (k.two_channels) {
            ASSERT_NEAR(yb[i], -2.0 * h[i], 2 * tol) << k.name << " / " << c.name << " B " << i;
        }
    }
}

TEST(IirKernels, ImpulseResponseMatchesDifferenceEquation) {
    for (const KernelRow& k : kKernels)
        for (const Coefs& c : kFilters)
            if (accepts(k, c.order)) check_impulse(k, c);
}

TEST(IirKernels, IdentityPassesInputBitForBit) {
    constexpr int kFrames = 131;
    const std::vector<float> xa = testsig::noise(kFrames, 7, 32768.0f);
    const std::vector<float> xb = testsig::noise(kFrames, 8, 1.0e-3f);
    for (const KernelRow& k : kKernels)
        for (const Coefs& c : kFilters) {
            if (!accepts(k, c.order) || strstr(c.name, "identity") == nullptr) continue;
            Record r(c.order, kFrames, c.b, c.a);
            std::vector<float> ya(kFrames), yb(kFrames);
            k.plain(&r.f, xa.data(), ya.data(), xb.data(), yb.data());
            EXPECT_EQ(0, memcmp(ya.data(), xa.data(), sizeof(float) * kFrames))
                << k.name << " / " << c.name;
            if (k.two_channels) {
                EXPECT_EQ(0, memcmp(yb.data(), xb.data(), sizeof(float) * kFrames))
                    << k.name << " / " << c.name;
            }
        }
}

// A kernel run over noise in blocks of the given sizes through a fresh record
// of the given filter: the outputs of both planes and the final state.
struct Outcome {
    std::vector<float> ya, yb, state;
    std::vector<double> state_d;
};

enum class Buffers { kSeparate, kInPlace };

Outcome run_blocks(TwoPlaneKernel kernel, const Coefs& c, std::initializer_list<int> blocks,
                   Buffers buffers = Buffers::kSeparate, float amplitude_b = 32768.0f) {
    int total = 0;
    for (int n : blocks) total += n;
    const std::vector<float> xa = testsig::noise(total, 21, 32768.0f);
    const std::vector<float> xb = testsig::noise(total, 22, amplitude_b);
    Outcome out;
    out.ya.assign(total, 0.0f);
    out.yb.assign(total, 0.0f);
    if (buffers == Buffers::kInPlace) {
        out.ya = xa;
        out.yb = xb;
    }
    Record r(c.order, 0, c.b, c.a);
    int start = 0;
    for (int n : blocks) {
        r.f.frame_length = n;
        const float* ia = buffers == Buffers::kInPlace ? out.ya.data() + start : xa.data() + start;
        const float* ib = buffers == Buffers::kInPlace ? out.yb.data() + start : xb.data() + start;
        kernel(&r.f, ia, out.ya.data() + start, ib, out.yb.data() + start);
        start += n;
    }
    out.state.assign(r.state, r.state + 2 * kMaxOrder);
    out.state_d.assign(r.state_d, r.state_d + 2 * kMaxOrder);
    return out;
}

void expect_same_bits(const Outcome& x, const Outcome& y, const char* what, const char* kernel,
                      const char* filter, bool two_channels = true) {
    EXPECT_EQ(x.ya.size(), y.ya.size());
    EXPECT_EQ(0, memcmp(x.ya.data(), y.ya.data(), sizeof(float) * x.ya.size()))
        << what << ": " << kernel << " / " << filter << " A";
    if (two_channels) {
        EXPECT_EQ(0, memcmp(x.yb.data(), y.yb.data(), sizeof(float) * x.yb.size()))
            << what << ": " << kernel << " / " << filter << " B";
    }
    EXPECT_EQ(0, memcmp(x.state.data(), y.state.data(), sizeof(float) * x.state.size()))
        << what << ": " << kernel << " / " << filter << " state";
    EXPECT_EQ(0, memcmp(x.state_d.data(), y.state_d.data(), sizeof(double) * x.state_d.size()))
        << what << ": " << kernel << " / " << filter << " double state";
}

const Coefs& filter_named(const char* name) {
    for (const Coefs& c : kFilters)
        if (strcmp(c.name, name) == 0) return c;
    ADD_FAILURE() << "no filter " << name;
    return kFilters[0];
}

// Twin names, in-place filtering, and block splits, against one block into
// separate buffers under the plain name: all bit for bit.
TEST(IirKernels, TwinInPlaceAndSplitRunsAreBitIdentical) {
    const char* filters[] = {"resonator", "order 1", "order 3", "order 4", "order 6"};
    for (const KernelRow& k : kKernels)
        for (const char* name : filters) {
            const Coefs& c = filter_named(name);
            if (!accepts(k, c.order)) continue;
            const Outcome whole = run_blocks(k.plain, c, {300});
            const bool two = k.two_channels;
            expect_same_bits(whole, run_blocks(k.twin, c, {300}), "twin name", k.name, name, two);
            expect_same_bits(whole, run_blocks(k.plain, c, {300}, Buffers::kInPlace), "in place",
                             k.name, name, two);
            expect_same_bits(whole, run_blocks(k.plain, c, {17, 283}), "split 17 + 283", k.name,
                             name, two);
            expect_same_bits(whole, run_blocks(k.plain, c, {1, 1, 64, 3, 231}),
                             "split 1+1+64+3+231", k.name, name, two);
        }
}

TEST(IirKernels, OrderTwoGivesSameBitsThroughTwochanAndXttwochan) {
    for (const char* name : {"resonator", "binomial FIR", "one pole at 0.5"}) {
        const Coefs& c = filter_named(name);
        expect_same_bits(run_blocks(iir_filter_twochan, c, {100, 157}),
                         run_blocks(iir_filter_xttwochan, c, {100, 157}), "twochan vs xttwochan",
                         "order 2", name);
    }
}

// A signal on one channel leaves the other channel's output and state at
// zero, and does not change what the other channel computes.
TEST(IirKernels, ChannelsDoNotInfluenceEachOther) {
    for (const KernelRow& k : kKernels) {
        if (!k.two_channels) continue;
        for (const char* name : {"resonator", "order 4", "order 6"}) {
            const Coefs& c = filter_named(name);
            if (!accepts(k, c.order)) continue;
            const Outcome silent_b = run_blocks(k.plain, c, {50, 150}, Buffers::kSeparate, 0.0f);
            const Outcome loud_b = run_blocks(k.plain, c, {50, 150});
            for (float v : silent_b.yb) ASSERT_EQ(v, 0.0f) << k.name << " / " << name;
            for (int s = 0; s < c.order; ++s) {
                EXPECT_EQ(silent_b.state[2 * s + 1], 0.0f)
                    << k.name << " / " << name << " stage " << s;
                EXPECT_EQ(silent_b.state_d[2 * s + 1], 0.0)
                    << k.name << " / " << name << " stage " << s;
            }
            EXPECT_EQ(
                0, memcmp(silent_b.ya.data(), loud_b.ya.data(), sizeof(float) * loud_b.ya.size()))
                << k.name << " / " << name;
        }
    }
}

// iir_filter takes its length from the record and its state from state[0],
// state[1] whatever its count argument says.
TEST(IirFilterOneChannel, ProcessesFrameLengthWithFirstChannelState) {
    const Coefs& c = filter_named("resonator");
    const std::vector<float> x = testsig::noise(200, 31, 32768.0f);
    for (int32_t count : {1, 100, 200, 5000}) {
        Record r(2, 100, c.b, c.a);
        r.state[2] = 123.0f;
        r.state[3] = -456.0f;
        std::vector<float> y(200, 789.0f);
        iir_filter(&r.f, x.data(), y.data(), count, 1);
        const std::vector<double> h = impulse_response(c, 100);
        double expect = 0;  // y[99] by convolution with the impulse response
        for (int j = 0; j < 100; ++j) expect += h[j] * x[99 - j];
        EXPECT_NEAR(y[99], expect, 0.05) << "count " << count;
        for (int i = 100; i < 200; ++i)
            ASSERT_EQ(y[i], 789.0f) << "count " << count << " sample " << i;
        EXPECT_EQ(r.state[2], 123.0f);
        EXPECT_EQ(r.state[3], -456.0f);
        EXPECT_NE(r.state[0], 0.0f);
    }
}

// Below one frame the double kernel returns without touching anything: null
// planes and coefficient arrays would fault if it did.
TEST(IirDoubleKernel, EmptyBlockTouchesNothing) {
    for (int32_t frames : {0, -1, -1000}) {
        double state[12];
        for (int i = 0; i < 12; ++i) state[i] = 0.5 * i;
        IirFilter f = {};
        f.frame_length = frames;
        f.order = 6;
        f.state_double = state;
        iir_filter_xttwochan_double(&f, nullptr, nullptr, nullptr, nullptr);
        spk_iir_filter_xttwochan_double(&f, nullptr, nullptr, nullptr, nullptr);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(state[i], 0.5 * i) << "frames " << frames;
    }
}

bool is_subnormal(float v) { return fpclassify(v) == FP_SUBNORMAL; }

// The two-lane kernels flush subnormal inputs, states and results to zero,
// as NEON does; the scalar kernels keep IEEE arithmetic, and so does the
// caller once a two-lane kernel has returned.
TEST(IirKernels, SubnormalsFlushInTwoLaneKernelsOnly) {
    const float tiny = 1e-40f;
    ASSERT_TRUE(is_subnormal(tiny));
    const double pass[3] = {1, 0, 0};
    for (const KernelRow& k : kKernels) {
        const bool flushes = k.two_channels && !k.double_precision;
        // An input sample.
        {
            Record r(2, 3, pass, pass);
            const float xa[3] = {tiny, 1.0f, -tiny}, xb[3] = {-tiny, tiny, 2.0f};
            float ya[3], yb[3];
            k.plain(&r.f, xa, ya, xb, yb);
            EXPECT_EQ(ya[0], flushes ? 0.0f : tiny) << k.name;
            EXPECT_EQ(ya[2], flushes ? 0.0f : -tiny) << k.name;
            if (k.two_channels) {
                EXPECT_EQ(yb[1], flushes ? 0.0f : tiny) << k.name;
            }
        }
        // A state value: y = s0 + b0*0.
        if (!k.double_precision) {
            Record r(2, 1, pass, pass);
            r.state[0] = tiny;
            r.state[1] = tiny;
            const float x[1] = {0.0f};
            float ya[1], yb[1];
            k.plain(&r.f, x, ya, x, yb);
            EXPECT_EQ(ya[0], flushes ? 0.0f : tiny) << k.name;
        }
        // A decaying resonance runs down through the subnormal range.
        if (!k.double_precision) {
            const double b[3] = {1, 0, 0}, a[3] = {1, -1.2, 0.72};
            constexpr int kFrames = 4000;
            Record r(2, kFrames, b, a);
            std::vector<float> x(kFrames, 0.0f), ya(kFrames), yb(kFrames);
            x[0] = 1e-30f;
            int subnormal_outputs = 0;
            for (int block = 0; block < 2; ++block) {
                k.plain(&r.f, x.data(), ya.data(), x.data(), yb.data());
                x[0] = 0.0f;
                for (int i = 0; i < kFrames; ++i) subnormal_outputs += is_subnormal(ya[i]);
                for (int s = 0; flushes && s < 4; ++s) {
                    EXPECT_FALSE(is_subnormal(r.state[s])) << k.name << " state " << s;
                }
            }
            if (flushes) {
                EXPECT_EQ(subnormal_outputs, 0) << k.name;
                EXPECT_EQ(ya[kFrames - 1], 0.0f) << k.name;
                for (int s = 0; s < 4; ++s) EXPECT_EQ(r.state[s], 0.0f) << k.name << " state " << s;
            } else {
                EXPECT_GT(subnormal_outputs, 0) << k.name;
            }
        }
        volatile float small = 1e-38f;
        EXPECT_TRUE(is_subnormal(small * 0.01f))
            << "floating-point mode not restored after " << k.name;
    }
}

// Cross-target bit identity. Each row runs a kernel over three blocks of 300
// frames of noise (A: seeds 1, 3, 5; B: seeds 2, 4, 6; full 16-bit scale)
// and digests every output block (A then B) and then the final state. The
// expected digests come from an independent model of the same arithmetic in
// Python, which rounds every product, sum and difference to single
// precision (or keeps double precision) in the kernels' groupings; x86-64,
// ARMv7 NEON, ARMv7 VFP and AArch64 must all reproduce them.
const double kBiquadB[] = {0.0200834433, 0.0401668866, 0.0200834433};
const double kBiquadA[] = {1, -1.56101808, 0.641351854};
const double kOrder3B[] = {0.0207878016, 0.0415756032, 0.0207878016, 0.0103939008};
const double kOrder3A[] = {1, -1.97369759, 1.3768488, -0.32};
const double kOrder4B[] = {1.20746023e-07, 4.82984092e-07, 7.24476138e-07, 4.82984092e-07,
                           1.20746023e-07};
const double kOrder4A[] = {1, -3.88897533, 5.67225084, -3.67743294, 0.89415936};
const double kOrder6B[] = {0.00109071261, 0, -0.00327213807, 0, 0.00327213807, 0, -0.00109071261};
const double kOrder6A[] = {1,          -5.54962032, 12.8758408, -15.9870666,
                           11.2043508, -4.20266721, 0.659165372};
// Double-precision sets of the same two band shapes, and a first-order one.
const double kOrder1DB[] = {0.05, 0.05};
const double kOrder1DA[] = {1, -0.9};
const double kOrder4DB[] = {1.207460217714229e-07, 4.829840870856916e-07, 7.244761306285374e-07,
                            4.829840870856916e-07, 1.207460217714229e-07};
const double kOrder4DA[] = {1, -3.8889753281443773, 5.6722508406592462, -3.6774329405785204,
                            0.89415935999999985};
const double kOrder6DB[] = {0.0010907126686904866, 0, -0.00327213800607146,  0,
                            0.00327213800607146,   0, -0.0010907126686904866};
const double kOrder6DA[] = {1,
                            -5.549620316272998,
                            12.875840820614023,
                            -15.987066557540972,
                            11.204350806252492,
                            -4.2026672114943064,
                            0.65916537209999992};

struct DigestRow {
    const char* name;
    TwoPlaneKernel kernel;
    int order;
    const double* b;
    const double* a;
    uint64_t expected;
};

const DigestRow kDigests[] = {
    {"iir_filter order 2", one_channel, 2, kBiquadB, kBiquadA, 0xcce612d9e608712cull},
    {"iir_filter_twochan order 2", iir_filter_twochan, 2, kBiquadB, kBiquadA,
     0x53363ad2700aa78bull},
    {"iir_filter_xttwochan order 2", iir_filter_xttwochan, 2, kBiquadB, kBiquadA,
     0x53363ad2700aa78bull},
    {"iir_filter_xttwochan order 3", iir_filter_xttwochan, 3, kOrder3B, kOrder3A,
     0xa8bf45b3e9e2675aull},
    {"iir_filter_xttwochan order 4", iir_filter_xttwochan, 4, kOrder4B, kOrder4A,
     0x957fcb97929dcbcdull},
    {"iir_filter_xttwochan order 6", iir_filter_xttwochan, 6, kOrder6B, kOrder6A,
     0xb1fb3683c2bedb02ull},
    {"iir_filter_xttwochan_double order 1", iir_filter_xttwochan_double, 1, kOrder1DB, kOrder1DA,
     0x9babc554b10b7bf5ull},
    {"iir_filter_xttwochan_double order 4", iir_filter_xttwochan_double, 4, kOrder4DB, kOrder4DA,
     0x13aa57cdbc36a7f2ull},
    {"iir_filter_xttwochan_double order 6", iir_filter_xttwochan_double, 6, kOrder6DB, kOrder6DA,
     0x6da88b59ce076ce1ull},
};

TEST(IirKernels, NoiseDigestIsTheSameOnEveryTarget) {
    constexpr int kFrames = 300;
    for (const DigestRow& row : kDigests) {
        Record r(row.order, kFrames, row.b, row.a);
        const bool one = row.kernel == one_channel;
        const bool dbl = row.kernel == iir_filter_xttwochan_double;
        uint64_t h = testsig::digest(nullptr, 0);
        for (int block = 0; block < 3; ++block) {
            const std::vector<float> xa = testsig::noise(kFrames, 1 + 2 * block, 32768.0f);
            const std::vector<float> xb = testsig::noise(kFrames, 2 + 2 * block, 32768.0f);
            std::vector<float> ya(kFrames), yb(kFrames);
            row.kernel(&r.f, xa.data(), ya.data(), xb.data(), yb.data());
            h = testsig::digest(ya, h);
            if (!one) h = testsig::digest(yb, h);
        }
        const int state_values = one ? 4 : 2 * row.order;
        h = dbl ? testsig::digest(r.state_d, sizeof(double) * state_values, h)
                : testsig::digest(r.state, sizeof(float) * state_values, h);
        EXPECT_EQ(h, row.expected) << row.name << ": got 0x" << std::hex << h;
    }
}

}  // namespace
