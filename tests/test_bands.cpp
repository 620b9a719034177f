// Crossover band records: the rate classes, the constant Chebyshev sets they
// point into, the responses of those sets, and the record's life cycle.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <complex>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "filters/iir_filter.h"
#include "support/gtest_helpers.h"

namespace {

constexpr double kPi = 3.141592653589793;
// The first four rates have single-precision sets and the others double ones; the tests rely on
// that split at index 4. Each index also selects a row of kSignatures.
constexpr int kDesignRates[8] = {32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000};
// Filter order by band: low, middle, high. A set holds order + 1 denominator values and as many
// numerator values.
constexpr int kOrder[3] = {4, 6, 4};

// Frees the record and its states; the coefficients it points to are shared constants and must
// survive.
struct Free {
    void operator()(IirFilter* f) const { iir_filter_free(f); }
};
using Record = std::unique_ptr<IirFilter, Free>;

// The frame length has no bearing on the coefficients, so most tests leave it at the default. The
// result is null when bands_init fails.
Record band(int32_t rate, int32_t which, int32_t frames = 128) {
    return Record(bands_init(nullptr, frames, rate, which));
}

// A record has exactly one precision's pointers set, which RateClassesPickTheirSet checks, so one
// null test is enough.
bool is_double(const IirFilter* f) { return f->a_double != nullptr; }

// a[0..N] and b[0..N] of a record, widened, whichever precision it holds.
std::vector<double> coeffs(const IirFilter* f, bool numerator) {
    // Widening a float to double is exact, so the same checks can serve both precisions without
    // adding an error of their own.
    std::vector<double> v(static_cast<size_t>(f->order) + 1);
    for (size_t k = 0; k < v.size(); ++k) {
        if (is_double(f))
            v[k] = numerator ? f->b_double[k] : f->a_double[k];
        else
            v[k] = numerator ? f->b[k] : f->a[k];
    }
    return v;
}

// |H(e^jw)| in dB at `hz` for a stream of `fs` Hz, evaluated in double.
double gain_db(const IirFilter* f, double hz, double fs) {
    // Sums each polynomial directly on the unit circle. At 0 Hz every factor is 1, so the gain is
    // the sum of b over the sum of a; at half the stream rate the factors alternate between 1 and
    // -1. Where the numerator vanishes, as for the middle band at 0 Hz, the result is minus
    // infinity.
    const std::vector<double> a = coeffs(f, false), b = coeffs(f, true);
    const double w = 2.0 * kPi * hz / fs;
    std::complex<double> num(0.0, 0.0), den(0.0, 0.0);
    for (size_t k = 0; k < a.size(); ++k) {
        const std::complex<double> e = std::polar(1.0, -w * static_cast<double>(k));
        num += b[k] * e;
        den += a[k] * e;
    }
    return 20.0 * log10(std::abs(num) / std::abs(den));
}

// Lowest and highest gain over [lo, hi] Hz on a fine grid.
std::pair<double, double> gain_range(const IirFilter* f, double lo, double hi, double fs) {
    // Start values far outside the gains in question, so the first finite one replaces both.
    double mn = 1e9, mx = -1e9;
    // 4001 points including both ends, which matters because the extremes of a ripple band often
    // lie on its edges. From 438 to 3400 Hz the step is about 0.74 Hz.
    for (int i = 0; i <= 4000; ++i) {
        const double g = gain_db(f, lo + (hi - lo) * i / 4000.0, fs);
        mn = std::min(mn, g);
        mx = std::max(mx, g);
    }
    return {mn, mx};
}

// Frequency in [lo, hi] where fn changes sign (fn(lo) and fn(hi) differ in sign).
template <typename Fn>
double bisect(Fn fn, double lo, double hi) {
    // Remembering the sign at lo lets the search work on rising and falling functions alike.
    const bool lo_positive = fn(lo) > 0;
    // A hundred halvings take an interval of some hundred hertz down to the resolution of a
    // double, so the result depends on fn and not on the loop count.
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        if ((fn(mid) > 0) == lo_positive)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// Counts the float steps between x and y. Suited to values close together: for numbers of one sign
// the subtraction cannot overflow.
int32_t ulp_distance(float x, float y) {
    int32_t ix, iy;
    memcpy(&ix, &x, 4);
    memcpy(&iy, &y, 4);
    // Negative floats grow in magnitude as their bits count up, so they are mirrored to make the
    // integers follow the order of the values. -0.0 becomes 0, the same as +0.0, and the subnormal
    // next to it becomes -1.
    if (ix < 0) ix = INT32_MIN - ix;
    if (iy < 0) iy = INT32_MIN - iy;
    return ix > iy ? ix - iy : iy - ix;
}

// Reference values of seven of the sets, a[0..N] then b[0..N]: nine digits
// for the single-precision sets, seventeen for the double ones.
struct TellingRow {
    // The middle band fills all 14 values. The order-4 bands give ten, and the remaining four are
    // zero and never read.
    int32_t rate, band;
    double v[14];
};
const TellingRow kTellingRows[] = {
    {48000, 0, {1, -3.94944668, 5.85123777, -3.85406542, 0.952275336,
                6.07283965e-08, 2.42913586e-07, 3.64370379e-07, 2.42913586e-07, 6.07283965e-08}},
    {48000, 1, {1, -5.34937763, 12.0725842, -14.7312708, 10.2589264, -3.86719894, 0.616350293,
                0.00413254835, 0, -0.012397645, 0, 0.012397645, 0, -0.00413254835}},
    {48000, 2, {1, -2.28947663, 2.25747371, -1.04162693, 0.225856274,
                0.402077496, -1.60830998, 2.4124651, -1.60830998, 0.402077496}},
    {96000, 0, {1, -3.9751340514673781, 5.9261223843767628, -3.9268338583770248, 0.97584559057885734,
                3.8418095738138882e-09, 1.536723829525555e-08, 2.3050857442883329e-08,
                1.536723829525555e-08, 3.8418095738138882e-09}},
    {96000, 1, {1, -5.7128475572220108, 13.643744600497021, -17.43824531498953, 12.58120099563097,
                -4.8583972053926017, 0.78454471159247563, 0.00057869264054956685, 0, -0.0017360779216487,
                0, 0.0017360779216487, 0, -0.00057869264054956685}},
    {96000, 2, {1, -3.1581583327071301, 3.840103472633257, -2.124176431688102, 0.4557426760358943,
                0.62415292139366185, -2.496611685574647, 3.744917528361972, -2.496611685574647,
                0.62415292139366185}},
    {32000, 2, {1, -1.4266119, 1.26781905, -0.420682311, 0.141390607,
                0.251149923, -1.00459969, 1.50689948, -1.00459969, 0.251149923}},
};

TEST(BandTables, ReferenceSetsAreStored) {
    for (const TellingRow& row : kTellingRows) {
        SCOPED_TRACE(testing::Message() << row.rate << " Hz band " << row.band);
        Record f = band(row.rate, row.band);
        ASSERT_TRUE(f);
        const int n = kOrder[row.band];
        // Walks the row as one run of values: with n = 4, k = 0 to 4 are a[0..4] and k = 5 is
        // b[0].
        for (int k = 0; k < 2 * (n + 1); ++k) {
            const bool numerator = k > n;
            const double expect = row.v[k];
            const double got = coeffs(f.get(), numerator)[numerator ? k - n - 1 : k];
            // The leading 1 and the zeros are structural, so no rounding is allowed for; a
            // relative tolerance around zero would be zero anyway.
            if (expect == 0.0 || k == 0) {
                EXPECT_EQ(got, expect) << "value " << k;
            } else if (!is_double(f.get())) {
                // Nine digits pin a float down; the stored value must be it.
                EXPECT_EQ(static_cast<float>(got), static_cast<float>(expect)) << "value " << k;
            } else {
                // The gain factor g rests on a sum of the denominator with
                // heavy cancellation, so it may differ from the reference in
                // the seventh digit; the poles may not.
                const double tol = numerator ? 1e-6 : 1e-13;
                // The tolerance is relative, because the values of one set run from about 4e-9 to
                // nearly 6.
                EXPECT_NEAR(got, expect, tol * fabs(expect)) << "value " << k;
            }
        }
    }
}

// a[1] and b[0] of every set, from an independent 40-digit evaluation of the
// same design (digital poles formed directly, then expanded).
struct SetSignature {
    // a1 stands for the poles and b0 for the gain factor. Together they tell the sets apart; the
    // rest of the numerator follows from b0 and is checked by its shape.
    double a1, b0;
};
// Indexed by design rate, then by band.
const SetSignature kSignatures[8][3] = {
    {{-3.9229502837863952253, 3.0375493779246713003e-7},
     {-4.9269302218333151488, 0.012525504757947213607},
     {-1.4266118717230785534, 0.25114991928537835338}},
    {{-3.9448187191682981419, 8.5050039321455743298e-8},
     {-5.278486323341969506, 0.0052259915674324535251},
     {-2.1361430947995118237, 0.37091400484067696902}},
    {{-3.9494466228640690435, 6.0728395288153158729e-8},
     {-5.3493776602693174705, 0.0041325484125274639124},
     {-2.2894767373171559593, 0.40207750655230009782}},
    {{-3.9623922382048100686, 1.9331478001151676331e-8},
     {-5.5395278705102863222, 0.0018439522231921893012},
     {-2.723960454059075839, 0.50259352069433110395}},
    {{-3.9728953024100824217, 5.3861652425159101166e-9},
     {-5.6835151352417087484, 0.00073857599799685344873},
     {-3.0815430327221097049, 0.600962087679980776}},
    {{-3.9751340514673758106, 3.8418095488229873495e-9},
     {-5.7128475572220090676, 0.00057869264029500361047},
     {-3.1581583327071283339, 0.62415292139366153445}},
    {{-3.9865701467580973344, 3.388720585243458791e-10},
     {-5.854289547972651999, 0.000098410864419537064146},
     {-3.5496713903869608361, 0.75631345741157896417}},
    {{-3.9876704935351633154, 2.4157903611354733324e-10},
     {-5.8671041014589275093, 0.000076721709827778085933},
     {-3.587183312351346366, 0.77031733653830177174}},
};

// Whether `f` holds the set designed for kDesignRates[rate_index].
testing::AssertionResult holds_set(const IirFilter* f, int rate_index, int which) {
    // A float set may be one step off the rounded reference in either value, while a double set
    // gets the same relative limits as the reference rows. Both are far too tight to confuse two
    // sets: the low band's a1 differs by 0.0046 between 44100 and 48000 Hz, about 19000 float
    // steps.
    const SetSignature& s = kSignatures[rate_index][which];
    const double a1 = coeffs(f, false)[1], b0 = coeffs(f, true)[0];
    bool ok;
    if (rate_index < 4)
        ok = ulp_distance(static_cast<float>(a1), static_cast<float>(s.a1)) <= 1 &&
             ulp_distance(static_cast<float>(b0), static_cast<float>(s.b0)) <= 1;
    else
        ok = fabs(a1 - s.a1) <= 1e-13 * fabs(s.a1) && fabs(b0 - s.b0) <= 1e-6 * fabs(s.b0);
    if (ok) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "a1 " << a1 << " b0 " << b0 << " instead of the "
                                       << kDesignRates[rate_index] << " Hz set (" << s.a1 << ", "
                                       << s.b0 << ")";
}

TEST(BandTables, EveryDesignRateHoldsItsOwnSet) {
    for (int r = 0; r < 8; ++r) {
        for (int which = 0; which < 3; ++which) {
            Record f = band(kDesignRates[r], which);
            ASSERT_TRUE(f);
            EXPECT_EQ(is_double(f.get()), r >= 4) << kDesignRates[r];
            EXPECT_TRUE(holds_set(f.get(), r, which)) << kDesignRates[r] << " Hz band " << which;
            // Numerator shapes g(1,4,6,4,1), g(1,0,-3,0,3,0,-1), g(1,-4,6,-4,1).
            const std::vector<double> b = coeffs(f.get(), true);
            // These are the expansions of (1 + x)^4, (1 - x^2)^3 and (1 - x)^4, which put the
            // zeros at half the stream rate, at both ends, and at 0 Hz. The order-4 rows have two
            // unused zeros at their end.
            const double shape[3][7] = {{1, 4, 6, 4, 1}, {1, 0, -3, 0, 3, 0, -1}, {1, -4, 6, -4, 1}};
            // Allows for b[0] and b[k] having been rounded separately. Where the shape is 0 the
            // tolerance is 0 too, so those coefficients must be exactly zero.
            const double rounding = r < 4 ? 2e-7 : 1e-15;
            for (size_t k = 0; k < b.size(); ++k)
                EXPECT_NEAR(b[k], b[0] * shape[which][k], rounding * fabs(b[0] * shape[which][k])) << k;
        }
    }
}

TEST(BandsInit, RateClassesPickTheirSet) {
    struct Row {
        int32_t rate;
        int design_index;
    };
    // A rate takes the set of the highest design rate not above it: 47999 still gets the 44100 set
    // and 48000 gets its own. Anything under 44100, zero and negative rates included, falls to the
    // first set, and anything above 192000 to the last. The pairs one hertz apart catch a
    // comparison that is off by one.
    const Row rows[] = {
        {44099, 0},  {44100, 1},  {47999, 1},  {48000, 2},  {63999, 2},  {64000, 3},  {88199, 3},
        {88200, 4},  {95999, 4},  {96000, 5},  {176399, 5}, {176400, 6}, {191999, 6}, {192000, 7},
        {384000, 7}, {8000, 0},   {22050, 0},  {0, 0},      {-1, 0},     {INT32_MIN, 0}, {INT32_MAX, 7},
    };
    for (const Row& row : rows) {
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(testing::Message() << row.rate << " Hz band " << which);
            Record f = band(row.rate, which);
            // A record made at the design rate itself, for comparing addresses.
            Record ref = band(kDesignRates[row.design_index], which);
            ASSERT_TRUE(f && ref);
            EXPECT_TRUE(holds_set(f.get(), row.design_index, which));
            // Records share the constant set: the same addresses.
            EXPECT_EQ(f->a, ref->a);
            EXPECT_EQ(f->b, ref->b);
            EXPECT_EQ(f->a_double, ref->a_double);
            EXPECT_EQ(f->b_double, ref->b_double);
            // The pointers of the precision not in use must be null, as is_double and the choice
            // of kernel depend on it.
            const bool dbl = row.design_index >= 4;
            EXPECT_EQ(f->a == nullptr, dbl);
            EXPECT_EQ(f->b == nullptr, dbl);
            EXPECT_EQ(f->a_double != nullptr, dbl);
            EXPECT_EQ(f->b_double != nullptr, dbl);
        }
    }
}

TEST(BandsInit, RecordFields) {
    for (int32_t rate : {48000, 96000}) {
        for (int which = 0; which < 3; ++which) {
            // Zero and negative frame lengths are stored as given; they neither fail nor change
            // the size of the state arrays, which depends on the order alone.
            for (int32_t frames : {1, 256, 0, -7}) {
                Record f = band(rate, which, frames);
                ASSERT_TRUE(f);
                const int n = kOrder[which];
                EXPECT_EQ(f->frame_length, frames);
                EXPECT_EQ(f->order, n);
                EXPECT_EQ(f->channels, 2);
                EXPECT_EQ(f->shared_coefficients, 1);
                // Both state arrays exist at every rate, also the one whose precision the record
                // does not use.
                ASSERT_NE(f->state, nullptr);
                ASSERT_NE(f->state_double, nullptr);
                // 2N zeroed values in each state array (the sanitizer build
                // checks the extent).
                for (int k = 0; k < 2 * n; ++k) {
                    EXPECT_EQ(f->state[k], 0.0f);
                    EXPECT_EQ(f->state_double[k], 0.0);
                }
                // The numerator follows the denominator in one set.
                if (is_double(f.get()))
                    EXPECT_EQ(f->b_double, f->a_double + n + 1);
                else
                    EXPECT_EQ(f->b, f->a + n + 1);
                // The denominator is normalised, so a filter step needs no division.
                EXPECT_EQ(coeffs(f.get(), false)[0], 1.0);
            }
        }
    }
}

TEST(BandsInit, SpeakerNameBuildsTheSameRecord) {
    // Includes 22050, which is no design rate, so the fallback to the lowest set is compared as
    // well.
    for (int32_t rate : {22050, 44100, 48000, 64000, 88200, 96000, 176400, 192000}) {
        for (int which = 0; which < 3; ++which) {
            Record f = band(rate, which, 480);
            Record g(spk_bands_init(nullptr, 480, rate, which));
            ASSERT_TRUE(f && g);
            EXPECT_EQ(g->frame_length, f->frame_length);
            EXPECT_EQ(g->order, f->order);
            EXPECT_EQ(g->channels, f->channels);
            EXPECT_EQ(g->shared_coefficients, f->shared_coefficients);
            EXPECT_EQ(g->a, f->a);
            EXPECT_EQ(g->b, f->b);
            EXPECT_EQ(g->a_double, f->a_double);
            EXPECT_EQ(g->b_double, f->b_double);
            // Coefficients are shared but states are not, so two records can run different streams
            // side by side.
            EXPECT_NE(g->state, f->state);
            EXPECT_NE(g->state_double, f->state_double);
        }
    }
}

TEST(BandsInit, BandOutsideTheTableGivesNullAndKeepsNothing) {
    // The nearest values on either side of 0 to 2, and both ends of the integer range.
    for (int32_t which : {3, -1, 7, INT32_MAX, INT32_MIN}) {
        for (auto init : {bands_init, spk_bands_init}) {
            // With 0 no allocation is made to fail; the hook is here only to count blocks left
            // behind.
            alloc_hook::begin(0);
            IirFilter* f = init(nullptr, 128, 48000, which);
            const alloc_hook::Report r = alloc_hook::end();
            EXPECT_EQ(f, nullptr) << which;
            EXPECT_EQ(r.live, 0) << which;
            // Does nothing for the expected null, and releases the record if one came back after
            // all.
            iir_filter_free(f);
        }
    }
}

TEST(BandsInit, AllocationFailureReleasesEverything) {
    for (int32_t rate : {44100, 192000}) {
        for (int which = 0; which < 3; ++which) {
            for (auto init : {bands_init, spk_bands_init}) {
                // Every constructor is paired with every release function, so a record may be
                // freed under either name.
                for (auto release : {iir_filter_free, spk_iir_filter_free}) {
                    // The sweep fails the first, second and third allocation in turn and expects
                    // null with nothing left each time. The fourth attempt is never interrupted
                    // and succeeds, so its count of 3 is returned.
                    const long calls = sweep_allocation_failures(
                        [&] { return init(nullptr, 64, rate, which); }, release, report_alloc_failure);
                    EXPECT_EQ(calls, 3) << rate << " Hz band " << which;  // record, state, state_double
                }
            }
        }
    }
}

TEST(BandsInit, ReleaseLeavesTheConstantSetsIntact) {
    // Releasing null must be harmless under both names.
    iir_filter_free(nullptr);
    spk_iir_filter_free(nullptr);
    for (int r = 0; r < 8; ++r) {
        for (int which = 0; which < 3; ++which) {
            // Held as a plain pointer because the release function alternates with the rate index
            // below.
            IirFilter* first = bands_init(nullptr, 64, kDesignRates[r], which);
            ASSERT_NE(first, nullptr);
            const std::vector<double> a = coeffs(first, false), b = coeffs(first, true);
            first->state[0] = 1.0f;  // a used record
            first->state_double[1] = -2.0;
            (r % 2 ? spk_iir_filter_free : iir_filter_free)(first);
            // This allocation may well receive the memory just freed, so the zero checks on its
            // states show that they are cleared on creation and not left from the first record.
            Record second = band(kDesignRates[r], which);
            ASSERT_TRUE(second);
            // Compared exactly: the values were copied before the release, and a constant set must
            // not change by a single bit.
            EXPECT_EQ(coeffs(second.get(), false), a);
            EXPECT_EQ(coeffs(second.get(), true), b);
            EXPECT_EQ(second->state[0], 0.0f);
            EXPECT_EQ(second->state_double[1], 0.0);
            EXPECT_TRUE(holds_set(second.get(), r, which));
        }
    }
}

// Pre-warped geometric centre of the middle band at design rate fs.
double mid_band_centre(double fs) {
    // The bilinear transform bends the frequency axis, so the band edges are first mapped to
    // analog frequencies, their geometric mean is taken there, and the result is mapped back. At
    // 96000 Hz this gives about 1222 Hz, where the plain mean of 438 and 3400 is about 1220.
    const double w1 = 2.0 * fs * tan(kPi * 438.0 / fs), w2 = 2.0 * fs * tan(kPi * 3400.0 / fs);
    return fs / kPi * atan(sqrt(w1 * w2) / (2.0 * fs));
}

TEST(BandResponse, DoubleSetsPassTheirEdgesAtHalfADecibel) {
    // Double evaluation of poles this close to z = 1 is good to a few 1e-6 dB.
    const double tol = 2e-5;
    for (int32_t fs : {88200, 96000, 176400, 192000}) {
        SCOPED_TRACE(fs);
        const double nyquist = fs / 2.0;
        Record low = band(fs, 0), mid = band(fs, 1), high = band(fs, 2);
        ASSERT_TRUE(low && mid && high);
        // A Chebyshev response of even order starts at the bottom of its ripple, hence -0.5 dB at
        // 0 Hz as well as at the edge. The high band mirrors this at half the stream rate. The
        // middle band comes from a third-order prototype, and an odd order peaks at its centre
        // with 0 dB.
        EXPECT_NEAR(gain_db(low.get(), 0.0, fs), -0.5, tol);
        EXPECT_NEAR(gain_db(low.get(), 312.0, fs), -0.5, tol);
        EXPECT_NEAR(gain_db(mid.get(), 438.0, fs), -0.5, tol);
        EXPECT_NEAR(gain_db(mid.get(), 3400.0, fs), -0.5, tol);
        EXPECT_NEAR(gain_db(mid.get(), mid_band_centre(fs), fs), 0.0, tol);
        EXPECT_NEAR(gain_db(high.get(), 4500.0, fs), -0.5, tol);
        EXPECT_NEAR(gain_db(high.get(), nyquist, fs), -0.5, tol);
        const std::pair<double, double> ranges[3] = {gain_range(low.get(), 0.0, 312.0, fs),
                                                     gain_range(mid.get(), 438.0, 3400.0, fs),
                                                     gain_range(high.get(), 4500.0, nyquist, fs)};
        // Between the edges the gain must keep to the half-decibel ripple, from -0.5 to 0 dB.
        for (const auto& [mn, mx] : ranges) {
            EXPECT_GE(mn, -0.5 - tol);
            EXPECT_LE(mx, tol);
        }
        // An octave past its edges each band is well down.
        for (double db : {gain_db(low.get(), 624.0, fs), gain_db(mid.get(), 219.0, fs),
                          gain_db(mid.get(), 6800.0, fs), gain_db(high.get(), 2250.0, fs)})
            EXPECT_LT(db, -20.0);
    }
}

TEST(BandResponse, CrossoverPointsAt96000) {
    // -3 dB points and crossings of the 96000 Hz reference sets, solved at 30
    // digits: 340.958 Hz (low), 387.369 and 3840.052 Hz (mid), 4122.609 Hz
    // (high); low meets mid at 359.599 Hz, -5.391 dB, mid meets high at
    // 4002.281 Hz, -4.294 dB.
    const double fs = 96000;
    Record low = band(96000, 0), mid = band(96000, 1), high = band(96000, 2);
    ASSERT_TRUE(low && mid && high);
    // Builds a function that is zero where the gain is exactly -3 dB. It keeps the bare pointer,
    // so the record has to outlive it.
    auto at_minus_3 = [&](const IirFilter* f) { return [=](double hz) { return gain_db(f, hz, fs) + 3.0; }; };
    // Each bracket has one end inside the band, at -0.5 dB or better, and the other well outside,
    // so the sign change bisect needs is there. Here 312 Hz gives 2.5 and 1000 Hz a negative
    // value.
    EXPECT_NEAR(bisect(at_minus_3(low.get()), 312.0, 1000.0), 340.958, 0.002);
    EXPECT_NEAR(bisect(at_minus_3(mid.get()), 100.0, 438.0), 387.369, 0.002);
    EXPECT_NEAR(bisect(at_minus_3(mid.get()), 3400.0, 6000.0), 3840.052, 0.002);
    EXPECT_NEAR(bisect(at_minus_3(high.get()), 2000.0, 4500.0), 4122.609, 0.002);
    // At 312 Hz the low band is the louder and at 438 Hz the middle band, so the difference of the
    // gains changes sign once the two curves meet.
    const double low_mid = bisect(
        [&](double hz) { return gain_db(low.get(), hz, fs) - gain_db(mid.get(), hz, fs); }, 312.0, 438.0);
    const double mid_high = bisect(
        [&](double hz) { return gain_db(mid.get(), hz, fs) - gain_db(high.get(), hz, fs); }, 3400.0, 4500.0);
    EXPECT_NEAR(low_mid, 359.599, 0.002);
    EXPECT_NEAR(gain_db(low.get(), low_mid, fs), -5.391, 0.001);
    EXPECT_NEAR(mid_high, 4002.281, 0.002);
    EXPECT_NEAR(gain_db(mid.get(), mid_high, fs), -4.294, 0.001);
}

TEST(BandResponse, SingleSetsCarryTheRoundingOfTheirCoefficients) {
    // Reference gains to 0.01 dB.
    struct Row {
        int32_t fs, band;
        const char* what;
        double lo_hz, hi_hz;  // a point when equal, else the range's extreme
        // Chooses which end of the range is compared; it has no effect on a single point.
        bool maximum;
        double expect_db;
    };
    // Near 0 Hz the low band's denominator almost cancels: at 48000 Hz the five values sum to
    // about 1e-6, while floats near 4 are 2.4e-7 apart. Rounding one coefficient can therefore
    // move the gain by about a decibel. These rows hold the resulting gains fixed, so more exact
    // coefficients would fail here too.
    const Row rows[] = {
        {64000, 0, "gain at 0 Hz", 0, 0, false, 2.26},
        {64000, 0, "highest below 312 Hz", 0, 312, true, 2.26},
        {64000, 0, "lowest below 312 Hz", 0, 312, false, -2.45},
        {64000, 1, "peak", 100, 10000, true, 2.74},
        {44100, 0, "gain at 0 Hz", 0, 0, false, -0.79},
        {32000, 0, "gain at 0 Hz", 0, 0, false, -0.36},
        {48000, 0, "gain at 0 Hz", 0, 0, false, -0.36},
    };
    for (const Row& row : rows) {
        Record f = band(row.fs, row.band);
        ASSERT_TRUE(f);
        double got;
        if (row.lo_hz == row.hi_hz) {
            got = gain_db(f.get(), row.lo_hz, row.fs);
        } else {
            const auto [mn, mx] = gain_range(f.get(), row.lo_hz, row.hi_hz, row.fs);
            got = row.maximum ? mx : mn;
        }
        // Half of the last digit given, plus a little room for the evaluation.
        EXPECT_NEAR(got, row.expect_db, 0.006) << row.fs << " Hz band " << row.band << ": " << row.what;
    }
}

// The single-precision sets can meet this limit because the high band's denominator does not
// cancel in the same way: at 48000 Hz it sums to about 0.15 even at 0 Hz, so rounding hardly moves
// the gain.
TEST(BandResponse, HighBandStaysWithinTheRippleAtEveryDesignRate) {
    for (int32_t fs : kDesignRates) {
        Record high = band(fs, 2);
        ASSERT_TRUE(high);
        // The upper end is half the stream rate, where this band's response ends.
        const auto [mn, mx] = gain_range(high.get(), 4500.0, fs / 2.0, fs);
        EXPECT_GE(mn, -0.5 - 1e-4) << fs;
        EXPECT_LE(mx, 1e-4) << fs;
    }
}

}  // namespace
