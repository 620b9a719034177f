#include "response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "fft.h"

namespace qcli {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSweepStartHz = 5.0;
constexpr double kHighPassHz = 8.0;     // lower band limit of the deconvolution
constexpr double kTailSeconds = 0.75;   // silence after the sweep, for the system's tail
constexpr double kWindowSeconds = 0.5;  // causal part of the impulse response kept
// Kept before time zero: the top band limit of the deconvolution rings on
// both sides of time zero. The second harmonic's response sits
// 3 s x ln 2 / ln(f2 / 5 Hz) earlier: 0.25 s at 48 kHz, 0.2 s at 384 kHz.
constexpr double kPreSeconds = 0.1;

double sweep_end_hz(int32_t rate) { return 0.49 * rate; }

// Fourth-order Butterworth high-pass at kHighPassHz, as a response.
std::complex<double> highpass(double f) {
    const std::complex<double> s(0.0, f / kHighPassHz);
    return (s * s * s * s) /
           ((s * s + 0.7653668647301796 * s + 1.0) * (s * s + 1.8477590650225735 * s + 1.0));
}

double to_db(double power) {
    if (!(power > 0.0)) return kFloorDb;
    return std::max(kFloorDb, 10.0 * std::log10(power));
}

}  // namespace

double highest_reported_hz(int32_t sample_rate) { return std::min(20000.0, 0.45 * sample_rate); }

std::vector<int16_t> make_sweep(const SweepSettings& s, std::size_t* sweep_frames) {
    const double rate = s.sample_rate;
    const std::size_t n = static_cast<std::size_t>(std::llround(s.sweep_seconds * rate));
    const std::size_t tail = static_cast<std::size_t>(std::llround(kTailSeconds * rate));
    const double f1 = kSweepStartHz;
    const double f2 = sweep_end_hz(s.sample_rate);
    const double amplitude = 32768.0 * std::pow(10.0, s.level_dbfs / 20.0);
    const double k = std::log(f2 / f1);
    const double duration = static_cast<double>(n) / rate;
    // Fades: 50 ms in (below 20 Hz at this start), 5 ms out.
    const std::size_t fade_in = static_cast<std::size_t>(0.05 * rate);
    const std::size_t fade_out = static_cast<std::size_t>(0.005 * rate);
    std::vector<int16_t> out(2 * (n + tail), 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double phase = 2.0 * kPi * f1 * duration / k * (std::exp(t * k / duration) - 1.0);
        double g = 1.0;
        if (i < fade_in) g = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / fade_in);
        if (n - 1 - i < fade_out)
            g = std::min(g, 0.5 - 0.5 * std::cos(kPi * static_cast<double>(n - 1 - i) / fade_out));
        const double v = std::lround(amplitude * g * std::sin(phase));
        out[2 * i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    if (sweep_frames) *sweep_frames = n;
    return out;
}

double magnitude_db_at(const std::vector<double>& power, std::size_t fft_size, int32_t sample_rate,
                       double frequency, double smoothing, double max_hz) {
    const double bin_hz = static_cast<double>(sample_rate) / static_cast<double>(fft_size);
    const double last = static_cast<double>(power.size() - 1);
    if (smoothing > 0.0) {
        const double half = std::pow(2.0, 0.5 / smoothing);
        const double lo = std::clamp(frequency / half / bin_hz, 0.0, last);
        const double hi = std::clamp(std::min(frequency * half, max_hz) / bin_hz, 0.0, last);
        const std::size_t a = static_cast<std::size_t>(std::ceil(lo));
        const std::size_t b = static_cast<std::size_t>(std::floor(hi));
        if (b >= a + 1) {
            double sum = 0.0;
            for (std::size_t i = a; i <= b; ++i) sum += power[i];
            return to_db(sum / static_cast<double>(b - a + 1));
        }
    }
    // Linear interpolation of power between the two neighbouring bins.
    const double x = std::clamp(frequency / bin_hz, 0.0, last);
    const std::size_t i = static_cast<std::size_t>(std::floor(x));
    const std::size_t j = std::min(i + 1, power.size() - 1);
    const double f = x - static_cast<double>(i);
    return to_db(power[i] * (1.0 - f) + power[j] * f);
}

Response measure_response(const StereoSystem& system, const SweepSettings& s) {
    std::size_t sweep_frames = 0;
    const std::vector<int16_t> input = make_sweep(s, &sweep_frames);
    const std::vector<int16_t> output = system(input);
    const std::size_t frames = input.size() / 2;
    const int32_t rate = s.sample_rate;

    Response r;
    r.low_hz = 20.0;
    r.high_hz = highest_reported_hz(rate);
    int peak = 0;
    for (int16_t v : output) peak = std::max(peak, std::abs(static_cast<int>(v)));
    r.output_peak_dbfs = peak > 0 ? 20.0 * std::log10(peak / 32768.0) : kFloorDb;

    // The sweep and the system's tail fit in `frames` (the capture ends in
    // silence), so a transform of that size deconvolves exactly;
    // harmonics land at most one sweep length before time zero, which
    // keeps them clear of the window's far end after the wrap.
    const std::size_t n = frames;
    std::vector<std::complex<double>> x(n), yl(n), yr(n);
    for (std::size_t i = 0; i < frames; ++i) {
        x[i] = input[2 * i];
        yl[i] = output.size() > 2 * i ? output[2 * i] : 0;
        yr[i] = output.size() > 2 * i + 1 ? output[2 * i + 1] : 0;
    }
    fft(x);
    fft(yl);
    fft(yr);

    // Regularised division of the transforms, band-limited: at the top by a short
    // cosine taper just inside the sweep's end (its ringing is short and
    // falls inside the window), at the bottom by a causal high-pass, so
    // that no long ringing lands before time zero; its known magnitude is
    // divided out of the result.
    const double bin_hz = static_cast<double>(rate) / static_cast<double>(n);
    const double top = sweep_end_hz(rate), band_hi = top * 0.98;
    double max_power = 0.0;
    for (std::size_t k = 0; k <= n / 2; ++k) max_power = std::max(max_power, std::norm(x[k]));
    const double epsilon = max_power * 1e-9;
    auto band_weight = [&](double f) -> std::complex<double> {
        if (f <= 0.0 || f >= top) return 0.0;
        const double taper =
            f > band_hi ? 0.5 - 0.5 * std::cos(kPi * (top - f) / (top - band_hi)) : 1.0;
        return taper * highpass(f);
    };
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const std::complex<double> inv = band_weight(static_cast<double>(k) * bin_hz) *
                                         std::conj(x[k]) / (std::norm(x[k]) + epsilon);
        yl[k] *= inv;
        yr[k] *= inv;
        if (k != 0 && k != n / 2) {  // Hermitian symmetry: real responses
            yl[n - k] = std::conj(yl[k]);
            yr[n - k] = std::conj(yr[k]);
        }
    }
    fft(yl, true);
    fft(yr, true);

    // Window: from -pre to post, flat but for half-Hann fades over its
    // first and last fifths.
    const std::size_t pre = static_cast<std::size_t>(kPreSeconds * rate);
    const std::size_t post = std::min(static_cast<std::size_t>(kWindowSeconds * rate), n / 2 - pre);
    auto fade = [](std::size_t i, std::size_t length) {
        return i >= length ? 1.0
                           : 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) /
                                                  static_cast<double>(length));
    };
    std::vector<std::complex<double>> hl(n), hr(n);
    for (std::size_t i = 0; i < pre; ++i) {
        const double w = fade(i, pre / 5);
        const std::size_t src = n - pre + i;
        hl[src] = w * yl[src].real();
        hr[src] = w * yr[src].real();
    }
    for (std::size_t i = 0; i < post; ++i) {
        const double w = fade(post - i, post / 5);
        hl[i] = w * yl[i].real();
        hr[i] = w * yr[i].real();
    }
    fft(hl);
    fft(hr);
    std::vector<double> pl(n / 2 + 1), pr(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        pl[k] = std::norm(hl[k]);
        pr[k] = std::norm(hr[k]);
    }

    const double octaves = std::log2(r.high_hz / r.low_hz);
    const int count = static_cast<int>(std::floor(octaves * s.points_per_octave + 1e-9)) + 1;
    auto point = [&](double f) {
        // The high-pass's own magnitude (-0.003 dB at 20 Hz) taken out.
        const double correction = -20.0 * std::log10(std::abs(highpass(f)));
        auto corrected = [&](double db) {
            return db <= kFloorDb ? db : std::max(kFloorDb, db + correction);
        };
        return ResponsePoint{f, corrected(magnitude_db_at(pl, n, rate, f, s.smoothing, band_hi)),
                             corrected(magnitude_db_at(pr, n, rate, f, s.smoothing, band_hi))};
    };
    for (int i = 0; i < count; ++i)
        r.points.push_back(point(std::min(
            r.high_hz, r.low_hz * std::pow(2.0, static_cast<double>(i) / s.points_per_octave))));
    if (r.points.back().frequency_hz < r.high_hz - 1e-6) r.points.push_back(point(r.high_hz));
    return r;
}

std::string response_csv(const Response& r) {
    std::string out = "frequency_hz,direct_db,cross_db\n";
    char line[96];
    for (const ResponsePoint& p : r.points) {
        std::snprintf(line, sizeof line, "%.2f,%.3f,%.3f\n", p.frequency_hz, p.direct_db,
                      p.cross_db);
        out += line;
    }
    return out;
}

}  // namespace qcli
