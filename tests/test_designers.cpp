// Parametric designers: worked responses, exact coefficient bits against an
// independent evaluation, record layout, allocation failure, and one digest
// of every coefficient the engines' calls produce, shared by all targets.
#include <math.h>
#include <string.h>

#include <array>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filters/iir_filter.h"
#include "support/gtest_helpers.h"
#include "support/signals.h"

namespace {

// Calls the four filter designers through one small argument record and checks the coefficients
// and the record they return. design() maps an Args to the right designer of either engine, make()
// wraps the result so that it is freed, and coefficients(), bits() and gain_db() turn it into
// values to compare. Frequency response checks allow a tolerance in dB, while the table and digest
// tests compare float bits exactly. The digest depends on the order in which engine_calls() lists
// its calls.
constexpr double kPi = 3.141592653589793;

// Records from the spk_ designers are released through iir_filter_free too when they are held in a
// Record. unique_ptr skips the deleter for a null pointer, so a failed design can be held and
// tested.
struct Free {
    void operator()(IirFilter* f) const { iir_filter_free(f); }
};
using Record = std::unique_ptr<IirFilter, Free>;

// The values index kKindNames, so a new designer needs its name at the same position there and a
// case in design().
enum Kind { kButterworth, kResonant, kFirstOrder, kSecondOrder };
const char* const kKindNames[] = {"filter_design", "high_pass_filter", "first_order_hf_shelving_design",
                                  "second_order_filter_design"};

// One designer call. `bandwidth` is the resonant high-pass's bandwidth
// parameter or the peaking filter's bandwidth in Hz; `gain_db` and `type`
// are unused where a designer takes none.
struct Args {
    Kind kind;
    float frequency;
    int32_t rate;
    float gain_db;
    // Butterworth takes 0 for low-pass and 2 for high-pass. The shelving designers take 0 for a
    // shelf at the low end and 2 for one at the high end, and the second-order designer also takes
    // 1 for a peak.
    int32_t type;
    float bandwidth;
};

std::string describe(const Args& a) {
    char s[160];
    snprintf(s, sizeof s, "%s(%g Hz, %d Hz, %g dB, type %d, bw %g)", kKindNames[a.kind], a.frequency, a.rate,
             a.gain_db, a.type, a.bandwidth);
    return s;
}

// Returns a raw pointer that the caller must free, which lets the allocation sweep pair it with
// its own free function. The trailing arguments differ in order: the resonant designer takes the
// bandwidth before the frame count, the second-order one takes it last.
IirFilter* design(const Args& a, bool speaker, int32_t frames = 256) {
    switch (a.kind) {
        case kButterworth:
            return (speaker ? spk_filter_design : filter_design)(nullptr, a.frequency, a.rate, frames, a.type);
        case kResonant:
            return (speaker ? spk_high_pass_filter : high_pass_filter)(nullptr, a.frequency, a.rate, a.bandwidth,
                                                                       frames);
        case kFirstOrder:
            return (speaker ? spk_first_order_hf_shelving_design : first_order_hf_shelving_design)(
                nullptr, a.frequency, a.rate, a.gain_db, frames, a.type);
        case kSecondOrder:
            return (speaker ? spk_second_order_filter_design : second_order_filter_design)(
                nullptr, a.frequency, a.rate, a.gain_db, frames, a.type, a.bandwidth);
    }
    // Reached only if kind holds none of the four values; the null then fails the callers'
    // assertions.
    return nullptr;
}

Record make(const Args& a, bool speaker = false) { return Record(design(a, speaker)); }

// b0 b1 b2 a0 a1 a2.
using Coefficients = std::array<float, 6>;
// Reads three entries from each array without a null check, so callers assert the record first.
Coefficients coefficients(const IirFilter* f) { return {f->b[0], f->b[1], f->b[2], f->a[0], f->a[1], f->a[2]}; }

// Comparing bits is stricter than comparing floats: +0 and -0 differ here although they compare
// equal as floats.
std::array<uint32_t, 6> bits(const Coefficients& c) {
    std::array<uint32_t, 6> u;
    memcpy(u.data(), c.data(), sizeof u);
    return u;
}

// |H(e^jw)| in dB at `hz`, evaluated in double from the stored floats.
double gain_db(const IirFilter* f, double hz, double fs) {
    // Radians per sample: hz = fs / 2 gives pi, and 1000 Hz at 48000 gives about 0.131.
    const double w = 2.0 * kPi * hz / fs;
    std::complex<double> num(0.0, 0.0), den(0.0, 0.0);
    for (int k = 0; k < 3; ++k) {
        const std::complex<double> e = std::polar(1.0, -w * k);
        num += static_cast<double>(f->b[k]) * e;
        // The denominator is a0 + a1 z^-1 + a2 z^-2 with the stored signs, so a1 is normally
        // negative. For the 1000 Hz low-pass at 0 Hz it is 1 - 1.815341 + 0.8310056 = 0.0156646,
        // which equals b0 + b1 + b2 and gives 0 dB.
        den += static_cast<double>(f->a[k]) * e;
    }
    return 20.0 * log10(std::abs(num) / std::abs(den));
}

TEST(FilterDesign, ButterworthAt1000HzOf48000) {
    Record lp = make({kButterworth, 1000.0f, 48000, 0, 0, 0});
    Record hp = make({kButterworth, 1000.0f, 48000, 0, 2, 0});
    ASSERT_TRUE(lp && hp);
    // Reference values to seven digits.
    const double reference[6] = {0.003916127, 0.007832253, 0.003916127, 1.0, -1.815341, 0.8310056};
    const Coefficients c = coefficients(lp.get());
    // The tolerance is relative because b0 is about 250 times smaller than a0; it covers the
    // rounding of the seven-digit references and of the floats.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(c[k], reference[k], 6e-7 * fabs(reference[k])) << k;
    EXPECT_EQ(lp->b[0], lp->b[2]);
    EXPECT_EQ(hp->b[0], hp->b[2]);
    // Low-pass and high-pass at the same corner share their poles, so the feedback coefficients
    // must agree exactly and not just closely.
    EXPECT_EQ(hp->a[1], lp->a[1]);
    EXPECT_EQ(hp->a[2], lp->a[2]);
    EXPECT_EQ(hp->a[0], 1.0f);
    // At the corner a Butterworth filter passes half the power, and 10 * log10(1/2) is -3.01 dB.
    EXPECT_NEAR(gain_db(lp.get(), 1000.0, 48000), -3.01, 0.005);
    EXPECT_NEAR(gain_db(hp.get(), 1000.0, 48000), -3.01, 0.005);
    EXPECT_NEAR(gain_db(lp.get(), 0.0, 48000), 0.0, 1e-3);
    EXPECT_NEAR(gain_db(hp.get(), 24000.0, 48000), 0.0, 1e-3);
    EXPECT_LT(gain_db(lp.get(), 23000.0, 48000), -60.0);
    EXPECT_LT(gain_db(hp.get(), 10.0, 48000), -60.0);
}

// Coefficient bits from an independent evaluation of the design formulas
// (Python doubles, each single-precision step rounded through binary32).
struct BitsRow {
    Args args;
    std::array<uint32_t, 6> expect;  // b0 b1 b2 a0 a1 a2
};
// Each row ends with b0 b1 b2 a0 a1 a2 as binary32 patterns; 0x3f800000 is 1.0, the normalised a0.
// The first-order rows have zeros for b2 and a2. A mismatch in one bit fails, so reordering float
// operations in a designer can break a row even when the response is unchanged to the ear.
const BitsRow kBitsRows[] = {
    {{kButterworth, 1000, 48000, 0, 0, 0}, {0x3b8052da, 0x3c0052da, 0x3b8052da, 0x3f800000, 0xbfe85d19, 0x3f54bcc8}},
    {{kButterworth, 1000, 48000, 0, 2, 0}, {0x3f695dbe, 0xbfe95dbe, 0x3f695dbe, 0x3f800000, 0xbfe85d19, 0x3f54bcc8}},
    {{kButterworth, 60, 44100, 0, 2, 0}, {0x3f7e750c, 0xbffe750c, 0x3f7e750c, 0x3f800000, 0xbffe73db, 0x3f7cec79}},
    {{kResonant, 1000, 48000, 0, 0, 1.0f}, {0x3f740dfd, 0xbff40dfd, 0x3f740dfd, 0x3f800000, 0xbff30197, 0x3f6a34c8}},
    {{kResonant, 1000, 48000, 0, 0, 0.5f}, {0x3f794767, 0xbff94767, 0x3f794767, 0x3f800000, 0xbff83542, 0x3f74b31a}},
    {{kFirstOrder, 500, 44100, 12, 0, 0}, {0x3f8d2119, 0xbf541fe4, 0, 0x3f800000, 0xbf6e6215, 0}},
    {{kFirstOrder, 500, 44100, -12, 0, 0}, {0x3f682f2c, 0xbf5834d0, 0, 0x3f800000, 0xbf4063fc, 0}},
    {{kFirstOrder, 8000, 48000, 5, 2, 0}, {0x3fbf2809, 0xbf42e865, 0, 0x3f800000, 0xbe8930a3, 0}},
    {{kFirstOrder, 8000, 48000, -5, 2, 0}, {0x3f2b6b7b, 0xbe37ba2c, 0, 0x3f800000, 0xbf028310, 0}},
    {{kSecondOrder, 200, 48000, 7.5f, 0, 0}, {0x3f814917, 0xbffb33d0, 0x3f743e05, 0x3f800000, 0xbffb42ef, 0x3f76b1f6}},
    {{kSecondOrder, 300, 96000, -8, 0, 0}, {0x3f7dee07, 0xbffa678a, 0x3f76f9c5, 0x3f800000, 0xbffa5e33, 0x3f74fa7c}},
    {{kSecondOrder, 2700, 44100, 4, 2, 0}, {0x3fbff45a, 0xc016c4d4, 0x3f78bcf1, 0x3f800000, 0xbfbb8774, 0x3f14a141}},
    {{kSecondOrder, 1500, 48000, -6, 2, 0}, {0x3f0598b4, 0xbf664a5b, 0x3eca6946, 0x3f800000, 0xbfe6de15, 0x3f523f26}},
    {{kSecondOrder, 125, 48000, 4.5f, 1, 220}, {0x3f813bb8, 0xbffc5524, 0x3f764424, 0x3f800000, 0xbffc5524, 0x3f78bb93}},
    {{kSecondOrder, 7000, 44100, -6, 1, 3000}, {0x3f5e419a, 0xbf4c6113, 0x3f1a728e, 0x3f800000, 0xbf4c6113, 0x3ef1684e}},
    // Higher frequencies, where V*K*K and V*K2 or 1/Q and bandwidth/frequency
    // round differently.
    {{kSecondOrder, 5000, 44100, 12, 0, 0}, {0x3fc80017, 0xbf0a1380, 0x3e9a2c4a, 0x3f800000, 0xbf84807d, 0x3ebc51af}},
    {{kSecondOrder, 6250, 44100, -3, 0, 0}, {0x3f655774, 0xbf3a2fff, 0x3e854973, 0x3f800000, 0xbf238a28, 0x3e7a8813}},
    {{kSecondOrder, 9000, 48000, 6, 2, 0}, {0x3fca2302, 0xbfa5cc7a, 0x3eecff78, 0x3f800000, 0xbeed0639, 0x3e56bfa0}},
    {{kSecondOrder, 9000, 48000, -6, 2, 0}, {0x3f221bab, 0xbe96178e, 0x3e07fc79, 0x3f800000, 0xbf51faa1, 0x3e961348}},
    {{kSecondOrder, 400, 44100, 3, 1, 3000}, {0x3f894b3b, 0xbfd299bc, 0x3f134c5a, 0x3f800000, 0xbfd299bc, 0x3f25e2cf}},
    {{kSecondOrder, 400, 44100, -3, 1, 3000}, {0x3f6eaba8, 0xbfc45824, 0x3f1aa818, 0x3f800000, 0xbfc45824, 0x3f0953c1}},
    {{kResonant, 12000, 44100, 0, 0, 1.5f}, {0x3e789eb6, 0xbef89eb6, 0x3e789eb6, 0x3f800000, 0x3e1fd5cf, 0x3e0250a6}},
};

TEST(DesignBits, MatchAnIndependentEvaluationOfTheFormulas) {
    for (const BitsRow& row : kBitsRows) {
        Record f = make(row.args);
        // A null record ends the whole test here, since the reads below would dereference it.
        ASSERT_TRUE(f);
        const std::array<uint32_t, 6> got = bits(coefficients(f.get()));
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(got[k], row.expect[k]) << describe(row.args) << " coefficient " << k << " (b0 b1 b2 a0 a1 a2)";
    }
}

TEST(ShelfDesign, SixDecibelShelvesAt1000HzOf48000) {
    struct Row {
        Kind kind;
        int32_t type;
        float gain_db;
        // Expected gains in dB at 0 Hz, at the design frequency and at half the sample rate.
        double at_0, at_1000, at_nyquist;
    };
    // The 3.96 follows from a power gain of (1 + V*V) / 2 at the transition: V = 10^(6/20) =
    // 1.995, V*V = 3.981, half of 4.981 is 2.491, and 10 * log10(2.491) = 3.96. A cut gives the
    // same value negated. A peak reaches the full 6 dB at its centre and returns to 0 at both
    // ends.
    const Row rows[] = {
        {kFirstOrder, 2, 6, 0, 3.96, 6},   {kFirstOrder, 0, 6, 6, 3.96, 0},
        {kFirstOrder, 2, -6, 0, -3.96, -6}, {kFirstOrder, 0, -6, -6, -3.96, 0},
        {kSecondOrder, 0, 6, 6, 3.96, 0},  {kSecondOrder, 2, 6, 0, 3.96, 6},
        {kSecondOrder, 0, -6, -6, -3.96, 0}, {kSecondOrder, 2, -6, 0, -3.96, -6},
        {kSecondOrder, 1, 6, 0, 6, 0},     {kSecondOrder, 1, -6, 0, -6, 0},
    };
    for (const Row& row : rows) {
        // The bandwidth of 500 matters only for the type 1 rows. Row lists type before gain, Args
        // the other way round.
        const Args args{row.kind, 1000, 48000, row.gain_db, row.type, 500};
        Record f = make(args);
        ASSERT_TRUE(f);
        SCOPED_TRACE(describe(args));
        // The shelf gain is 10^(6/20), i.e. 6 dB exactly; about 3.96 at the
        // transition is a reference value to 0.01 dB.
        EXPECT_NEAR(gain_db(f.get(), 0.0, 48000), row.at_0, 1e-3);
        // A peak's centre gain is exact, so it gets the tight limit. The shelf reference has two
        // decimals and may be off by 0.005 by itself.
        EXPECT_NEAR(gain_db(f.get(), 1000.0, 48000), row.at_1000, row.type == 1 ? 1e-3 : 0.006);
        EXPECT_NEAR(gain_db(f.get(), 24000.0, 48000), row.at_nyquist, 1e-3);
        // A first-order design still fills an order-two record, so its unused second-order terms
        // must be zero.
        if (row.kind == kFirstOrder) {
            EXPECT_EQ(f->b[2], 0.0f);
            EXPECT_EQ(f->a[2], 0.0f);
        }
    }
}

TEST(ShelfDesign, CutMirrorsTheBoostOfTheSameSize) {
    for (int32_t type : {0, 1, 2}) {
        for (float db : {3.0f, 6.0f, 13.0f}) {
            for (int32_t rate : {44100, 96000}) {
                const Args boost{kSecondOrder, 800, rate, db, type, 400};
                Args cut = boost;
                // Only the sign of the gain changes, so boost and cut in series should cancel at
                // every frequency.
                cut.gain_db = -db;
                Record up = make(boost), down = make(cut);
                ASSERT_TRUE(up && down);
                // Exact in the formulas; single-precision coefficients keep
                // it to within 1e-3 dB even where the poles crowd z = 1.
                for (double hz : {0.0, 100.0, 400.0, 800.0, 1600.0, 6000.0, rate / 2.0})
                    EXPECT_NEAR(gain_db(down.get(), hz, rate), -gain_db(up.get(), hz, rate), 2e-3)
                        << describe(cut) << " at " << hz << " Hz";
            }
        }
    }
}

TEST(ShelfDesign, ZeroDecibelsGiveTheIdentity) {
    // The -0.0f rows cover a zero gain whose sign bit is set; it must give the identity as +0
    // does.
    const Args rows[] = {
        {kFirstOrder, 1000, 48000, 0, 0, 0},   {kFirstOrder, 8000, 44100, 0, 2, 0},
        {kFirstOrder, 500, 192000, -0.0f, 2, 0}, {kSecondOrder, 1000, 48000, 0, 0, 0},
        {kSecondOrder, 300, 32000, 0, 2, 0},   {kSecondOrder, 2700, 96000, -0.0f, 2, 0},
        {kSecondOrder, 125, 48000, 0, 1, 220}, {kSecondOrder, 7000, 44100, 0, 1, 3000},
    };
    for (const Args& args : rows) {
        Record f = make(args);
        ASSERT_TRUE(f);
        // Equal numerator and denominator cancel to H(z) = 1. The poles need not vanish, so b is
        // compared with a and not with 1, 0, 0.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f->b[k], f->a[k]) << describe(args) << " coefficient " << k;
        EXPECT_EQ(f->a[0], 1.0f);
    }
}

TEST(ShelfDesign, ShelvesIgnoreTheBandwidth) {
    for (int32_t type : {0, 2}) {
        for (float db : {-8.0f, 0.0f, 7.5f}) {
            const Args narrow{kSecondOrder, 300, 48000, db, type, 0};
            Args wide = narrow;
            wide.bandwidth = 500;
            Record f = make(narrow), g = make(wide);
            ASSERT_TRUE(f && g);
            // Compares all six bit patterns, so even a rounding difference caused by the bandwidth
            // would show.
            EXPECT_EQ(bits(coefficients(f.get())), bits(coefficients(g.get()))) << describe(wide);
        }
    }
}

// An unknown type is not reported as a null pointer: the caller gets a complete record whose a[0]
// is 0 as well. The response would be 0/0, so the coefficients are checked directly. Type 1 is
// unknown to the Butterworth and first-order designers but valid for the second-order one.
TEST(DesignTypes, CodesWithoutAnEntryGiveAllZeroCoefficients) {
    const Args rows[] = {
        {kButterworth, 1000, 48000, 0, 1, 0},   {kButterworth, 1000, 48000, 0, 3, 0},
        {kButterworth, 1000, 48000, 0, -1, 0},  {kFirstOrder, 1000, 48000, 6, 1, 0},
        {kFirstOrder, 1000, 48000, -6, 3, 0},   {kFirstOrder, 1000, 48000, 0, -2, 0},
        {kSecondOrder, 1000, 48000, 6, 3, 500}, {kSecondOrder, 1000, 48000, -6, -1, 500},
        {kSecondOrder, 1000, 48000, 0, 100, 500},
    };
    for (const Args& args : rows) {
        for (bool speaker : {false, true}) {
            Record f = make(args, speaker);
            ASSERT_TRUE(f) << describe(args);
            for (float c : coefficients(f.get())) EXPECT_EQ(c, 0.0f) << describe(args);
            EXPECT_EQ(f->order, 2);
        }
    }
}

TEST(HighPassDesign, ResonanceSetByTheBandwidth) {
    struct Row {
        float bandwidth;
        double at_1000;
    };
    // A smaller bandwidth means a stronger resonance: 0.5 lifts 1000 Hz by 9.22 dB, while 2.0
    // leaves it below unity gain.
    const Row rows[] = {{1.0f, 3.33}, {0.5f, 9.22}, {2.0f, -2.15}};
    for (const Row& row : rows) {
        const Args args{kResonant, 1000, 48000, 0, 0, row.bandwidth};
        Record f = make(args);
        ASSERT_TRUE(f);
        SCOPED_TRACE(describe(args));
        EXPECT_NEAR(gain_db(f.get(), 1000.0, 48000), row.at_1000, 0.006);
        EXPECT_NEAR(gain_db(f.get(), 24000.0, 48000), 0.0, 1e-3);
        // A double zero falls by 40 dB per decade, so three decades below 1000 Hz the gain is near
        // -120 dB and the limit leaves ample room.
        EXPECT_LT(gain_db(f.get(), 1.0, 48000), -90.0);  // double zero at 0 Hz
        EXPECT_EQ(f->b[0], f->b[2]);
    }
    // Bandwidth 1: the peak lies above the resonance frequency.
    Record f = make({kResonant, 1000, 48000, 0, 0, 1.0f});
    ASSERT_TRUE(f);
    double peak_db = -1e9, peak_hz = 0;
    // The step of 0.25 is exact in binary, so the sum does not drift and 1600 Hz is included.
    for (double hz = 800; hz <= 1600; hz += 0.25) {
        const double g = gain_db(f.get(), hz, 48000);
        if (g > peak_db) peak_db = g, peak_hz = hz;
    }
    EXPECT_NEAR(peak_db, 3.87, 0.006);
    EXPECT_NEAR(peak_hz, 1140.0, 10.0);
}

// A call of each designer, one per branch of its formulas.
const Args kOnePerBranch[] = {
    {kButterworth, 60, 48000, 0, 2, 0},  {kButterworth, 5500, 48000, 0, 0, 0},
    {kButterworth, 300, 48000, 0, 1, 0},  {kResonant, 1000, 48000, 0, 0, 1},
    {kFirstOrder, 500, 48000, 12, 2, 0}, {kFirstOrder, 500, 48000, -3, 0, 0},
    {kSecondOrder, 200, 48000, 7.5f, 2, 0}, {kSecondOrder, 300, 48000, -8, 0, 0},
    {kSecondOrder, 600, 48000, -5, 1, 400},
};

TEST(DesignRecord, OwnsOrderTwoCoefficientsAndZeroState) {
    for (const Args& args : kOnePerBranch) {
        // A frame length of 0 must still produce a complete record; the length is stored as given.
        for (int32_t frames : {1, 480, 0}) {
            Record f(design(args, false, frames));
            ASSERT_TRUE(f);
            SCOPED_TRACE(describe(args));
            EXPECT_EQ(f->frame_length, frames);
            EXPECT_EQ(f->order, 2);
            EXPECT_EQ(f->channels, 2);
            EXPECT_EQ(f->shared_coefficients, 0);
            ASSERT_NE(f->a, nullptr);
            ASSERT_NE(f->b, nullptr);
            ASSERT_NE(f->state, nullptr);
            EXPECT_NE(f->a, f->b);
            // Four values match order 2 times 2 channels.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(f->state[k], 0.0f);
            EXPECT_EQ(f->a_double, nullptr);
            EXPECT_EQ(f->b_double, nullptr);
            EXPECT_EQ(f->state_double, nullptr);
        }
    }
}

TEST(DesignRecord, AllocationFailureReleasesEverything) {
    for (const Args& args : kOnePerBranch) {
        for (bool speaker : {false, true}) {
            // The lambda returns the raw pointer because the sweep is given the free function
            // itself, here the one that belongs to the same engine.
            const long calls = sweep_allocation_failures([&] { return design(args, speaker); },
                                                         speaker ? spk_iir_filter_free : iir_filter_free,
                                                         report_alloc_failure);
            // A designer that gains or drops an allocation changes this count and must be matched
            // here.
            EXPECT_EQ(calls, 4) << describe(args);  // record, a, b, state
        }
    }
}

// The engines' calls, each at the rates they run at, plus the resonant
// high-pass and both shelf types. All targets must design these bit for bit
// alike: the digest of every coefficient is one committed constant.
std::vector<Args> engine_calls() {
    // Args without the rate, which is filled in below; note that gain_db directly follows the
    // frequency here.
    struct Call {
        Kind kind;
        float frequency, gain_db;
        int32_t type;
        float bandwidth;
    };
    std::vector<Call> calls = {
        {kButterworth, 60, 0, 2, 0},     {kButterworth, 60, 0, 0, 0},     {kButterworth, 300, 0, 0, 0},
        {kButterworth, 300, 0, 2, 0},    {kButterworth, 5500, 0, 0, 0},   {kButterworth, 5500, 0, 2, 0},
        {kButterworth, 40, 0, 2, 0},     {kButterworth, 250, 0, 0, 0},    {kButterworth, 1000, 0, 0, 0},
        {kResonant, 1000, 0, 0, 0.5f},   {kResonant, 1000, 0, 0, 1},      {kResonant, 1000, 0, 0, 2},
        {kResonant, 60, 0, 0, 1},        {kSecondOrder, 200, 7.5f, 2, 0}, {kSecondOrder, 200, 7.5f, 0, 0},
        {kSecondOrder, 7000, -6, 1, 3000}, {kSecondOrder, 125, 4.5f, 1, 220}, {kSecondOrder, 600, -5, 1, 400},
        {kSecondOrder, 1000, 6, 1, 500}, {kFirstOrder, 500, 12, 2, 0},    {kFirstOrder, 500, 12, 0, 0},
        {kFirstOrder, 500, -12, 0, 0},   {kFirstOrder, 8000, -3, 2, 0},
    };
    for (float db : {13.0f, 6.0f, -8.0f})
        for (int32_t type : {0, 2}) calls.push_back({kSecondOrder, 300, db, type, 0});
    for (float db : {-6.0f, 8.0f, 4.0f})
        for (int32_t type : {0, 2})
            for (float f : {1500.0f, 800.0f, 2700.0f}) calls.push_back({kSecondOrder, f, db, type, 0});
    // The definition control sweeps the treble shelf through 0..5 dB.
    for (int step = 0; step <= 20; ++step) calls.push_back({kFirstOrder, 8000, 0.25f * step, 2, 0});
    std::vector<Args> out;
    // The list holds 23 fixed calls, 6 and 18 shelves and 21 sweep steps, 68 in all, so six rates
    // give 408 designs. The rate is the outer loop, and swapping the loops would change the
    // digest.
    for (int32_t rate : {32000, 44100, 48000, 88200, 96000, 192000})
        for (const Call& c : calls) out.push_back({c.kind, c.frequency, rate, c.gain_db, c.type, c.bandwidth});
    return out;
}

// Digest of every coefficient bit of engine_calls(), in order.
constexpr uint64_t kEngineCallsDigest = 0x8f3f36edcd8d54f9ull;

TEST(DesignDigest, EveryTargetDesignsTheEngineCallsAlike) {
    const std::vector<Args> calls = engine_calls();
    uint64_t h = 0xcbf29ce484222325ull;
    std::string listing;
    for (const Args& args : calls) {
        Record plain = make(args, false), speaker = make(args, true);
        ASSERT_TRUE(plain && speaker);
        const Coefficients c = coefficients(plain.get());
        // The speaker engine's name is the same designer.
        EXPECT_EQ(bits(coefficients(speaker.get())), bits(c)) << describe(args);
        // Passing h back in chains the calls into one running value. Only the plain engine's
        // coefficients are hashed, as the speaker's were just compared with them.
        h = testsig::digest(c.data(), sizeof c, h);
        char line[128];
        const std::array<uint32_t, 6> u = bits(c);
        // Six groups of a space and eight digits, a newline and the terminator take 56 characters,
        // well within the buffer.
        snprintf(line, sizeof line, " %08x %08x %08x %08x %08x %08x\n", u[0], u[1], u[2], u[3], u[4], u[5]);
        listing += describe(args) + line;
    }
    // The listing shows the arguments and bits of every call, so output from two targets can be
    // compared to find the first design that differs.
    EXPECT_EQ(h, kEngineCallsDigest) << "digest 0x" << std::hex << h << " of\n" << listing;
}

}  // namespace
