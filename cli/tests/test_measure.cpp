// The measurement behind 'response' and 'demo', on systems whose response
// is known, and the demo material.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "demo_material.h"
#include "fft.h"
#include "plot.h"
#include "response.h"

using namespace qcli;

// Checks the measurement chain from the bottom up, starting with the transform and ending with
// what is built on the measurement. Small fake stereo systems with a response worked out by hand
// go through measure_response, and each resulting point is compared in dB for the direct path
// (left in to left out) and the cross path (left in to right out). The CSV and plot tests skip the
// measurement and format hand-written points. The last test checks the generated demo signal for
// length, repeatability and channel balance.
TEST(Fft, MatchesADirectTransformAndInvertsExactly) {
    // Powers of two, other composite sizes and primes.
    for (std::size_t n : {1u, 2u, 7u, 8u, 12u, 64u, 1000u, 1024u, 4099u, 180000u}) {
        std::mt19937 rng(static_cast<unsigned>(n));
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<std::complex<double>> x(n);
        for (auto& v : x) v = {u(rng), u(rng)};
        std::vector<std::complex<double>> y = x;
        fft(y);
        // A direct sum costs n steps per bin, so only a spread of bins is compared: every bin for
        // n below 32, but steps of 11250 for n = 180000, which is 16 bins.
        for (std::size_t k = 0; k < n; k += std::max<std::size_t>(1, n / 16)) {
            std::complex<double> direct = 0;
            for (std::size_t t = 0; t < n; ++t)
                direct += x[t] * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * t) /
                                                     static_cast<double>(n));
            // The tolerance grows with n because the direct sum gathers rounding error over n
            // terms.
            EXPECT_NEAR(std::abs(y[k] - direct), 0.0, 1e-9 * static_cast<double>(n))
                << n << " " << k;
        }
        // The result is compared with x without dividing by n, so the inverse itself must apply
        // the 1/n scaling.
        fft(y, true);
        for (std::size_t t = 0; t < n; ++t) EXPECT_NEAR(std::abs(y[t] - x[t]), 0.0, 1e-12) << n;
    }
    std::vector<std::complex<double>> empty;
    fft(empty);
    EXPECT_TRUE(empty.empty());
}

namespace {

// A linear stereo system given by two FIR filters from the left input, the
// right input ignored.
StereoSystem fir(std::vector<double> to_left, std::vector<double> to_right) {
    // Captures by value, since the returned function outlives the two tap vectors.
    return [=](const std::vector<int16_t>& in) {
        std::vector<int16_t> out(in.size());
        const std::size_t frames = in.size() / 2;
        for (std::size_t i = 0; i < frames; ++i) {
            double l = 0, r = 0;
            // The k <= i bound treats input before the first frame as zero. An empty tap list
            // leaves the sum at 0, which makes that output silent.
            for (std::size_t k = 0; k < to_left.size() && k <= i; ++k)
                l += to_left[k] * in[2 * (i - k)];
            for (std::size_t k = 0; k < to_right.size() && k <= i; ++k)
                r += to_right[k] * in[2 * (i - k)];
            // The cast does not clamp, so taps and sweep level must keep the sum within 16 bits.
            out[2 * i] = static_cast<int16_t>(std::lround(l));
            out[2 * i + 1] = static_cast<int16_t>(std::lround(r));
        }
        return out;
    };
}

// With smoothing at 0 each point can be held against the exact curve, and -20 dBFS (a peak near
// 3277) leaves headroom for gain.
SweepSettings raw(int rate) {
    SweepSettings s;
    s.sample_rate = rate;
    s.level_dbfs = -20.0;
    s.smoothing = 0.0;
    return s;
}

}  // namespace

TEST(Measure, KnownLinearSystems) {
    struct Case {
        std::string name;
        StereoSystem system;
        std::function<double(double)> direct_db;  // nullptr: the path is silent
        std::function<double(double)> cross_db;
    };
    const double rate = 48000;
    auto flat = [](double db) { return [db](double) { return db; }; };
    // Averaging two neighbouring samples has the magnitude |cos(pi f / rate)|: at 12000 Hz that is
    // cos(pi/4) = 0.707, or -3.01 dB.
    auto two_tap = [rate](double f) {
        return 20 * std::log10(std::fabs(std::cos(M_PI * f / rate)));
    };
    // Only the last of 101 taps is set, so the output lags by 100 samples while its magnitude
    // stays at 0 dB. The cross path of that case lags by just one sample, so the two paths peak at
    // different times.
    std::vector<double> delay(101, 0.0);
    delay[100] = 1.0;
    const std::vector<Case> cases = {
        {"identity", fir({1.0}, {}), flat(0.0), nullptr},
        {"swap at half gain", fir({}, {0.5}), nullptr, flat(20 * std::log10(0.5))},
        {"delay of 100 samples", fir(delay, {0.0, 0.25}), flat(0.0), flat(20 * std::log10(0.25))},
        {"two-tap average", fir({0.5, 0.5}, {1.0}), two_tap, flat(0.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Response r = measure_response(c.system, raw(48000));
        // Stops the test here if there are no points, because front() and back() need at least
        // one.
        ASSERT_FALSE(r.points.empty());
        EXPECT_DOUBLE_EQ(r.points.front().frequency_hz, 20.0);
        EXPECT_DOUBLE_EQ(r.points.back().frequency_hz, 20000.0);
        for (const ResponsePoint& p : r.points) {
            if (c.direct_db) {
                const double want = c.direct_db(p.frequency_hz);
                // Near a null a tiny error becomes many dB, so such points would be skipped. The
                // deepest value wanted here is about -11.7 dB, at 20 kHz.
                if (want > -40) {
                    EXPECT_NEAR(p.direct_db, want, 0.05) << p.frequency_hz;
                }
            } else {
                // Exact equality is intended: a silent path must report the floor constant itself,
                // not some very low computed level.
                EXPECT_EQ(p.direct_db, kFloorDb) << p.frequency_hz;
            }
            if (c.cross_db) {
                EXPECT_NEAR(p.cross_db, c.cross_db(p.frequency_hz), 0.05) << p.frequency_hz;
            } else {
                EXPECT_EQ(p.cross_db, kFloorDb) << p.frequency_hz;
            }
        }
    }
}

TEST(Measure, HarmonicDistortionIsLeftOut) {
    // A strong square-law term (its second harmonic about -20 dB below the
    // fundamental at the sweep's peak) on a low-passed copy of the input,
    // as the engines' bass generator does: no linear part of its own, so
    // the linear response stays what the linear term gives, on both paths.
    // (The low-pass keeps the harmonics below half the rate; folded-back
    // harmonics would not sort by time.)
    const StereoSystem bent = [](const std::vector<int16_t>& in) {
        std::vector<int16_t> out(in.size());
        double s1 = 0, s2 = 0;
        // Coefficient of a one-pole low-pass at 800 Hz, about 0.099; s1 and s2 are two such stages
        // in series.
        const double a = 1.0 - std::exp(-2.0 * M_PI * 800.0 / 48000.0);
        for (std::size_t i = 0; i < in.size(); i += 2) {
            const double x = in[i] / 3277.0;  // 1.0 at the sweep's peak
            s1 += a * (x - s1);
            s2 += a * (s1 - s2);
            // Squaring a sine of peak 1 gives 0.5 of offset and 0.5 at twice the frequency, so the
            // factor 0.2 leaves a second harmonic of 0.1, or -20 dB, where the low-pass does not
            // yet bite.
            const double bent_part = 0.2 * s2 * s2;
            out[i] = static_cast<int16_t>(std::lround(3277.0 * (x + bent_part)));
            // The square term enters with the opposite sign and beside a linear gain of only 0.5,
            // so it is relatively stronger on this path.
            out[i + 1] = static_cast<int16_t>(std::lround(3277.0 * (0.5 * x - bent_part)));
        }
        return out;
    };
    const Response r = measure_response(bent, raw(48000));
    for (const ResponsePoint& p : r.points) {
        EXPECT_NEAR(p.direct_db, 0.0, 0.05) << p.frequency_hz;
        EXPECT_NEAR(p.cross_db, 20 * std::log10(0.5), 0.05) << p.frequency_hz;
    }
}

TEST(Measure, RangeFollowsTheRateAndSmoothingKeepsFlatResponsesFlat) {
    struct Case {
        int rate;
        double top;
    };
    // The expected top is 0.45 of the rate, capped at 20000 Hz: 32000 gives 14400, 44100 gives
    // 19845, and 96000 would give 43200 but stops at the cap.
    for (const Case& c : std::vector<Case>{{32000, 14400.0}, {44100, 19845.0}, {96000, 20000.0}}) {
        SweepSettings s = raw(c.rate);
        s.smoothing = 3.0;
        // The one-sample delay changes only the phase of the direct path, so both magnitudes are
        // flat and smoothing has nothing to alter.
        const Response r = measure_response(fir({0.0, 1.0}, {0.5}), s);
        EXPECT_NEAR(r.points.back().frequency_hz, c.top, 1e-9) << c.rate;
        for (const ResponsePoint& p : r.points) {
            EXPECT_NEAR(p.direct_db, 0.0, 0.05) << c.rate << " " << p.frequency_hz;
            EXPECT_NEAR(p.cross_db, -6.02, 0.05) << c.rate << " " << p.frequency_hz;
        }
    }
}

TEST(Measure, OutputPeakIsReported) {
    SweepSettings s = raw(48000);
    s.level_dbfs = -12.0;
    // A gain of 2 on a peak near 8231 gives about 16462, which still fits 16 bits, so the reported
    // peak must be that of the output, 6.02 dB above the sweep level.
    const Response r = measure_response(fir({2.0}, {}), s);
    EXPECT_NEAR(r.output_peak_dbfs, -12.0 + 6.02, 0.05);
}

TEST(Measure, CsvHasTheDocumentedColumns) {
    Response r;
    // All the dB values are exact in binary, so the expected text does not depend on how ties are
    // rounded.
    r.points = {{20.0, -1.5, -200.0}, {1000.0, 3.25, -12.125}};
    EXPECT_EQ(response_csv(r),
              "frequency_hz,direct_db,cross_db\n20.00,-1.500,-200.000\n1000.00,3.250,-12.125\n");
}

TEST(Plot, ScriptHasLogAxisLabelsAndLegend) {
    Response r;
    r.points = {{20.0, -3.0, -10.0}, {20000.0, 4.0, -20.0}};
    const std::string s = plot_script(r, "Title's", "sub", "/tmp/d.csv", "/out/it's.png");
    // Only the presence of each piece is checked, not its order. The space after "set terminal png
    // " keeps "set terminal pngcairo" from matching it. The apostrophe is doubled in the
    // single-quoted path but left alone in the double-quoted title, where gnuplot also turns \n
    // into a line break.
    for (const char* want :
         {"set logscale x", "set xrange [20:20000]", "set xlabel 'Frequency (Hz)'",
          "set ylabel 'Magnitude (dB re input)'", "title 'direct: left in -> left out'",
          "title 'cross: left in -> right out'", "pngcairo", "set terminal png ",
          "set output '/out/it''s.png'", "set title \"Title's\\nsub\"", "set key"})
        EXPECT_NE(s.find(want), std::string::npos) << want << "\n" << s;
}

TEST(DemoMaterial, StereoEightSecondsRepeatable) {
    for (int rate : {32000, 48000}) {
        const std::vector<int16_t> a = demo_material(rate);
        EXPECT_EQ(a.size(), static_cast<std::size_t>(2 * 8 * rate));
        // A second call must give identical samples, so no generator state may carry over between
        // calls.
        EXPECT_EQ(a, demo_material(rate));
        // Rhythm left, voice right: more energy on the left (the rhythm is
        // louder), and the right channel far from a scaled copy of the left.
        double low_l = 0, low_r = 0, lr = 0;
        // Despite the names, no filter is applied: these sums cover the whole signal.
        for (std::size_t i = 0; i < a.size(); i += 2) {
            low_l += std::pow(a[i], 2.0);
            low_r += std::pow(a[i + 1], 2.0);
            lr += static_cast<double>(a[i]) * a[i + 1];
        }
        // The least-squares gain that best maps left onto right. The residual is the right
        // channel's energy left after subtracting that copy: with right = 0.5 x left and energies
        // 4 and 1, lr is 2, scale 0.5 and the residual 1 - 2 + 1 = 0. Unrelated channels keep all
        // of low_r. A silent left channel gives NaN, which fails the check below.
        const double scale = lr / low_l;
        const double residual = low_r - 2 * scale * lr + scale * scale * low_l;
        EXPECT_GT(residual, 0.2 * low_r) << rate;
        EXPECT_GT(low_l, 1.5 * low_r) << rate;
    }
}
