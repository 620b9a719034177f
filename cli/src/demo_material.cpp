/*
 * Synthesises the demo signal in two mono buses, one for drums and bass and one for the voice,
 * then pans, mixes and normalises them to 16-bit stereo. Each sound is a function of time that
 * add_event() samples and adds to a bus, so overlapping events sum. Many of those functions carry
 * phase or filter state from sample to sample and rely on being called once per sample in order.
 * The noise generator starts from a fixed seed, which keeps the result repeatable.
 */
#include "demo_material.h"

#include <algorithm>
#include <cmath>

namespace qcli {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeat = 0.5;          // seconds at 120 bpm
constexpr double kStep = kBeat / 4.0;  // a sixteenth

// Deterministic white noise in [-1, 1].
struct Noise {
    // The seed must not be zero, since shifts and xors would keep a zero state at zero for good.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    double next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // The top 53 bits fit a double exactly. Dividing by 2^52 gives 0 up to just under 2, and
        // subtracting 1 centres that on zero.
        return static_cast<double>(s >> 11) / static_cast<double>(1ull << 52) - 1.0;
    }
};

// Twelve semitones double the frequency around note 69 at 440 Hz, so note 57 gives 220 Hz.
double midi_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Adds `gain` x the event rendered by `f(t)` for t in [0, length) at `start`.
template <typename F>
void add_event(std::vector<double>& bus, double rate, double start, double length, double gain,
               F f) {
    const std::size_t a = static_cast<std::size_t>(start * rate);
    const std::size_t n = static_cast<std::size_t>(length * rate);
    // Events running past the end of the bus are cut off there. At 48000 Hz a start of 0.125 s is
    // index 6000.
    for (std::size_t i = 0; i < n && a + i < bus.size(); ++i) bus[a + i] += gain * f(i / rate);
}

// Naive saw corrected with polyBLEP at its reset, so it does not alias much.
double poly_blep(double t, double dt) {
    // Here t is the phase in [0, 1) and dt its advance per sample; only the sample on either side
    // of the reset is corrected. At t = 0 this returns -1, which lifts the saw from -1 to 0.
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    // Just below 1 the result nears +1, pulling the saw from 1 down to 0, so both sides of the
    // jump meet in the middle.
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

void drums_and_bass(std::vector<double>& bus, double rate) {
    // All bursts draw from this one generator, so adding, moving or lengthening a noise event
    // changes the noise in every later one.
    Noise noise;
    const int bars = static_cast<int>(kDemoSeconds / (4 * kBeat));
    for (int bar = 0; bar < bars; ++bar) {
        const double t0 = bar * 4 * kBeat;
        // Kick: a sine falling from 150 Hz to 50 Hz.
        for (int step : {0, 6, 8, 11}) {
            // The pitch changes during the sound, so phase is summed sample by sample; the sine of
            // frequency times time would sweep wrongly. Each kick starts again from zero.
            double phase = 0.0;
            add_event(bus, rate, t0 + step * kStep, 0.45, 0.9, [&](double t) {
                const double f = 50.0 + 100.0 * std::exp(-t / 0.03);
                phase += 2.0 * kPi * f / rate;
                return std::sin(phase) * std::exp(-t / 0.22) * std::min(1.0, t * rate / 8.0);
            });
        }
        // Snare-like bursts: high-passed noise plus a short 190 Hz body.
        for (int step : {4, 12}) {
            // A one-pole high-pass needs the previous input and output, and both restart at zero
            // with each burst.
            double prev = 0.0, hp = 0.0;
            add_event(bus, rate, t0 + step * kStep, 0.3, 0.55, [&](double t) {
                const double x = noise.next();
                hp = 0.85 * (hp + x - prev);
                prev = x;
                return hp * std::exp(-t / 0.07) +
                       0.6 * std::sin(2 * kPi * 190.0 * t) * std::exp(-t / 0.04);
            });
        }
        // Closed hi-hat on the eighths.
        for (int step = 0; step < 16; step += 2) {
            double prev = 0.0, hp = 0.0;
            // Steps divisible by 4 fall on the beat and get the louder 0.18; the eighths between
            // get 0.12.
            add_event(bus, rate, t0 + step * kStep, 0.06, step % 4 ? 0.12 : 0.18, [&](double t) {
                const double x = noise.next();
                hp = 0.5 * (hp + x - prev);
                prev = x;
                return hp * std::exp(-t / 0.012);
            });
        }
        // Bass line: low-passed saw, one note an eighth.
        static const int kLines[4][8] = {{28, 28, 40, 28, 31, 31, 33, 35},
                                         {28, 28, 40, 28, 38, 36, 35, 31},
                                         {24, 24, 36, 24, 26, 26, 28, 31},
                                         {26, 26, 38, 26, 35, 33, 31, 33}};
        for (int i = 0; i < 8; ++i) {
            const double f = midi_hz(kLines[bar % 4][i]);
            double phase = 0.0, lp = 0.0;
            // One-pole low-pass coefficient for a 420 Hz cutoff, derived from the rate so the tone
            // stays similar at other rates; at 48000 Hz it is about 0.053.
            const double alpha = 1.0 - std::exp(-2.0 * kPi * 420.0 / rate);
            add_event(bus, rate, t0 + i * 2 * kStep, 0.23, 0.5, [&](double t) {
                const double dt = f / rate;
                const double saw = 2.0 * phase - 1.0 - poly_blep(phase, dt);
                phase += dt;
                if (phase >= 1.0) phase -= 1.0;
                lp += alpha * (saw - lp);
                // A 4 ms attack and a 10 ms release avoid clicks. The 0.23 here must match the
                // event length above, or the note ends before reaching zero; notes start 0.25 s
                // apart, leaving a short gap.
                const double env = std::min(1.0, t / 0.004) * (0.55 + 0.45 * std::exp(-t / 0.06)) *
                                   std::min(1.0, (0.23 - t) / 0.01);
                return lp * env;
            });
        }
    }
}

void voice(std::vector<double>& bus, double rate) {
    struct Formant {
        double hz, bandwidth, gain;
    };
    static const Formant kVowel[3] = {
        {730.0, 90.0, 1.0}, {1090.0, 110.0, 0.5}, {2440.0, 170.0, 0.3}};
    static const int kNotes[4] = {57, 60, 59, 55};  // A3 C4 B3 G3
    const double note_length = 1.8;
    for (int n = 0; n < 4; ++n) {
        const double f0 = midi_hz(kNotes[n]);
        // The 3 % margin keeps the top harmonic under the limit even at the 1.2 % vibrato peak.
        // For 220 Hz at a 48000 Hz rate, 5000 / 226.6 gives 22 harmonics.
        const int harmonics =
            std::max(1, static_cast<int>(std::min(5000.0, 0.45 * rate) / (f0 * 1.03)));
        std::vector<double> amp(static_cast<std::size_t>(harmonics));
        for (int k = 1; k <= harmonics; ++k) {
            double a = 0.0;
            for (const Formant& fm : kVowel) {
                // Distance from the formant centre in bandwidths: the contribution halves at one
                // bandwidth away, so 820 Hz gets 0.5 from the 730 Hz formant.
                const double d = (k * f0 - fm.hz) / fm.bandwidth;
                a += fm.gain / (1.0 + d * d);
            }
            // The 0.02 keeps harmonics between formants audible, and dividing by k makes higher
            // ones weaker.
            amp[static_cast<std::size_t>(k - 1)] = (a + 0.02) / k;
        }
        double phase = 0.0;
        add_event(bus, rate, n * 2.0 + 0.1, note_length, 0.6, [&](double t) {
            // Vibrato: 5.5 Hz, +-1.2 %, fading in after the onset.
            const double depth = 0.012 * std::min(1.0, std::max(0.0, (t - 0.25) / 0.4));
            // One shared phase, multiplied by k below, keeps the harmonics locked together through
            // the vibrato.
            phase += 2.0 * kPi * f0 * (1.0 + depth * std::sin(2.0 * kPi * 5.5 * t)) / rate;
            double s = 0.0;
            for (int k = 1; k <= harmonics; ++k)
                s += amp[static_cast<std::size_t>(k - 1)] * std::sin(k * phase);
            const double env = std::min(1.0, t / 0.08) * std::min(1.0, (note_length - t) / 0.15);
            return s * env;
        });
    }
}

}  // namespace

std::vector<int16_t> demo_material(int32_t sample_rate) {
    const double rate = sample_rate;
    const std::size_t frames = static_cast<std::size_t>(kDemoSeconds * rate);
    std::vector<double> rhythm(frames, 0.0), sung(frames, 0.0);
    drums_and_bass(rhythm, rate);
    voice(sung, rate);
    // Constant-power pans: rhythm 50 % left, voice 50 % right.
    const double left_of_rhythm = std::cos(0.25 * kPi * 0.5),
                 right_of_rhythm = std::sin(0.25 * kPi * 0.5);
    std::vector<double> mix(2 * frames);
    double peak = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        mix[2 * i] = rhythm[i] * left_of_rhythm + sung[i] * right_of_rhythm;
        mix[2 * i + 1] = rhythm[i] * right_of_rhythm + sung[i] * left_of_rhythm;
        peak = std::max({peak, std::fabs(mix[2 * i]), std::fabs(mix[2 * i + 1])});
    }
    // One scale for both channels preserves the panning. The largest sample lands near 16423, well
    // inside 16 bits, and a silent mix gets 0 instead of a division by zero.
    const double scale = peak > 0.0 ? 32768.0 * std::pow(10.0, -6.0 / 20.0) / peak : 0.0;
    std::vector<int16_t> out(2 * frames);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(mix[i] * scale));
    return out;
}

}  // namespace qcli
